// The operations the bulk layer registers for the bulk exports
// (odbc/api/bulkapi.h), the connection's table load body and the
// statement's result-set export, kept in basebulkops.cpp. The connection and
// the statement reach the bulk layer through here, so that they need nothing
// of the exports themselves.
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

class BaseConnection;
class BaseStatement;

// The export and validation bodies live in the bulk layer above this one;
// the driver library registers them at load time. Each runs inside the
// connection's frame of the call that the exported entry point makes
// (baseRunApi) and returns the call's SQLRETURN. Without a registration the
// connection's own operations answer.
struct BaseBulkOperations {
    int16_t (*exportTable)(BaseConnection* conn, const char* table, const uint16_t* tableW, const char* file,
                           const uint16_t* fileW, int64_t codePage, int64_t errorTolerance, int64_t warningTolerance,
                           const char* log, const uint16_t* logW) noexcept;
    int16_t (*validateTable)(BaseConnection* conn, const char* table, const uint16_t* tableW, const char* description,
                             const uint16_t* descriptionW, char* messages, uint16_t* messagesW, int32_t bufferLength,
                             int32_t* messageCount) noexcept;
    // The statement's export of its open result set (statement attribute
    // 1055), inside the statement's own call; a failure is posted.
    KaStatus (*exportResultSet)(BaseStatement* stmt, const uint16_t* fileName, int64_t codePage, int64_t errorTolerance,
                                int64_t warningTolerance, const uint16_t* logName) noexcept;
    // The table load body (BaseConnection::loadTableFromFileBody).
    int16_t (*loadTableBody)(BaseConnection* conn, const uint16_t* table, const uint16_t* dataFile,
                             int64_t errorTolerance, int64_t warningTolerance, const uint16_t* description,
                             const uint16_t* log, const uint16_t* discard, int64_t firstRecord, int64_t recordCount,
                             int64_t readBufferKb) noexcept;
};
// ops must outlive every connection (a static table); null removes it.
void baseSetBulkOperations(const BaseBulkOperations* ops) noexcept;
// The registered operations; null when none are.
const BaseBulkOperations* baseBulkOperations() noexcept;
// The statement's export through the registered operations; without them
// the not-capable diagnostic and a failure.
KaStatus baseBulkExportResultSet(BaseStatement* stmt, const uint16_t* fileName, int64_t codePage,
                                 int64_t errorTolerance, int64_t warningTolerance, const uint16_t* logName) noexcept;
