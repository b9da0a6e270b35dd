// The SetPos and bulk row operations as a driver sees them: the value it
// is handed per column, and whether the operations are offered at all
// (odbc/statement/basesetpos.cpp).
#pragma once
#include <cstdint>

class BaseConnection;

// A column value of a native SetPos row operation, converted to the
// column's SQL type: its bytes, their length, the value kind and whether it
// is NULL (length SQL_NULL_DATA then).
struct BaseSetPosValue {
    const void* data;
    int64_t length;
    int32_t kind;
    int32_t isNull;
};

// Whether SQLSetPos (resp. SQLBulkOperations) can do anything on conn: some
// cursor type positions or refreshes rows, or changes them while the driver
// offers a concurrency other than read-only.
bool baseSetPosOffered(BaseConnection* conn, uint16_t functionId) noexcept;
