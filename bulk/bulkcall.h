// What the export and the validation share inside one connection call: the
// text arguments in UTF-16, file names in UTF-8, an internal statement of
// the connection, and the move of its diagnostics to the call's list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bulk/bulkfiles.h"
#include "foundation/kaowner.h"
#include "foundation/kastatus.h"
#include "foundation/kastringw.h"

class BaseConnection;
class BaseStatement;
class KaErrorList;

// A UTF-16 argument: the wide one (in the connection's wide encoding) or the
// narrow one (in its application code page), as a terminated copy.
struct BulkText {
    RamPtr<uint16_t> text;
    size_t length = 0;

    // 0 (also when both are null: text stays null), or 1 after the
    // conversion's diagnostic.
    [[nodiscard]] int take(BaseConnection* conn, const char* narrow, const uint16_t* wide) noexcept;
    // A terminated copy of UTF-16 text already in the driver's form (null
    // leaves text null); 1 without memory.
    [[nodiscard]] int copy(const uint16_t* wide) noexcept;
};

// UTF-16 file name to UTF-8; 1 after the name diagnostic.
[[nodiscard]] int bulkPathOf(const uint16_t* name, char out[KA_BULK_PATH_SIZE]) noexcept;

// What an execution's parameter rows and parameters are in a load: row k
// (from 1) of the array is the data file's row fileRows[k - 1], parameter p
// the table's column columns[p - 1] (from 1).
struct BulkParamRows {
    const int64_t* fileRows = nullptr;
    int64_t rowCount = 0;
    const uint16_t* columns = nullptr;
    uint16_t paramCount = 0;
};

// An internal statement of the connection, dropped with the object, or an
// application's statement borrowed for one call (adopt), left as it is.
struct BulkStatement {
    BaseStatement* stmt = nullptr;

    BulkStatement() noexcept = default;
    BulkStatement(const BulkStatement&) = delete;
    BulkStatement& operator=(const BulkStatement&) = delete;
    KaStatus create(BaseConnection* conn) noexcept;
    void adopt(BaseStatement* given) noexcept;
    // The diagnostics posted since the last call of this (on the
    // statement's list, or on the current list that the statement's
    // frame-free calls post to inside the connection call) end on the
    // current list, each stamped with row and column (-1: not set);
    // truncation warnings of pieces are dropped when dropTruncation is set.
    // True when a truncation warning was among them (the statement's own
    // return code does not show it). With params, the rows and parameters
    // an execution's diagnostics name become the data file's rows and the
    // table's columns; one that names none gets row and column.
    bool moveDiagnostics(int64_t row, int64_t column, bool dropTruncation,
                         const BulkParamRows* params = nullptr) noexcept;

private:
    // An internal statement is dropped before it goes.
    struct Dropping {
        void operator()(BaseStatement* statement) const noexcept;
    };
    size_t mark_ = 0;
    std::unique_ptr<BaseStatement, Dropping> own_;
};

// "SELECT * FROM " with the table quoted part by part, and tail.
KaStatus bulkTableQuery(const BulkText& table, const char16_t* tail, KaStringW& out) noexcept;

// The error and warning tolerances of a bulk operation as limits on the
// current list's counts from the moment they are taken: bit 63 of a
// tolerance does not count, so -1 is no limit.
struct BulkTolerances {
    uint64_t errorLimit = 0;
    uint64_t warningLimit = 0;

    void take(const KaErrorList* list, int64_t errorTolerance, int64_t warningTolerance) noexcept;
    // True after posting the tolerance error (errors first) when the list
    // holds more errors or warnings than the limits allow.
    [[nodiscard]] bool exceeded(const KaErrorList* list) const noexcept;
};
