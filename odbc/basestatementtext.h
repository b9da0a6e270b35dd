// BaseStatementText: the SQL text a statement was given, the analysed copy
// kept for later executions, and what its analysis found (the kinds of
// statement and object, a CURRENT OF or FOR UPDATE clause). Part of
// BaseStatement; prepare, execute, the dynamic function of the diagnostics
// and the failover read it.
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/kaowner.h"

class BaseSqlStringW;
class BaseStatement;
class KaStringW;

// How the statement's text came to run (executionMode): not yet, prepared
// and executed, executed directly, or a catalog function's result.
constexpr int32_t kBaseExecNone = 0;
constexpr int32_t kBaseExecPrepared = 1;
constexpr int32_t kBaseExecDirect = 2;
constexpr int32_t kBaseExecCatalog = 3;

struct BaseStatementText {
    // The analysed text kept for later executions of a text with markers.
    std::unique_ptr<BaseSqlStringW> sqlTextCopy;
    // The text as the application gave it (NUL-terminated) and its length.
    RamPtr<uint16_t> savedSqlText;
    int64_t savedSqlLength = 0;
    bool preparedSinceExecute = false;
    bool rerunAfterExecute = false;
    bool forUpdateClause = false;
    bool positionedKeys = false;
    int32_t executionMode = kBaseExecNone;
    // The analysis of the text: its statement and object kinds, whether it
    // names a cursor (CURRENT OF), and what the escape translation gave.
    int32_t statementKind = 0;
    int32_t objectKind = 0;
    int32_t refersToCursor = 0;
    int32_t escapeResult = 0;

    // The SQL text argument of SQLPrepare and SQLExecDirect: 0, or 1 after
    // HY009 (no text) or HY090 (a length of 0, or a negative one other than
    // SQL_NTS).
    [[nodiscard]] static int16_t checkSqlText(const uint16_t* text, int32_t length) noexcept;
    // The text (n units, or SQL_NTS) with its numeric literals aliased when
    // the connection asks for it: *text and *n then describe aliased, and
    // *n is measured. 0, or 1 after the diagnostic.
    [[nodiscard]] int16_t aliasLiterals(const BaseStatement& stmt, const uint16_t** text, int64_t* n,
                                        KaStringW* aliased) const noexcept;
    // A positioned UPDATE or DELETE: finds the statement whose cursor its
    // CURRENT OF clause names. 0, or 1 after posting.
    [[nodiscard]] int16_t preparePositioned(const BaseStatement& stmt, BaseSqlStringW* text) const noexcept;
};
