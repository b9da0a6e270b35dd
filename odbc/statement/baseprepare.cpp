// Prepare: SQLPrepare and the prepare core that SQLExecDirect shares. The
// text is analysed (statement kind, clauses, parameter markers), the
// implicit transaction starts, and the driver prepares it.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "foundation/kadiscard.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "foundation/kastringw.h"
#include "odbc/connection/baseconn.h"
#include "odbc/desc/basedesc.h"
#include "odbc/statement/basestmt.h"
#include "odbc/core/basestmterr.h"
#include "sql/basesql.h"
#include "sql/escape.h"

namespace {

// prepareInternal's steps; a failure leaves the reset to it.
KaStatus prepareSteps(BaseStatement& stmt, BaseSqlStringW* text) noexcept
{
    // The driver's own rewriting, then the escape clauses in the server's
    // form, unless the application or the bulk loader switched scanning off.
    if (stmt.connection != nullptr && stmt.connection->preprocessSql(text).failed())
        return KaStatus::failure();
    stmt.execution.paramProgress().noteReturnValue(false);
    bool callEscape = false;
    if (stmt.connection != nullptr && (stmt.attributeValues[kBaseAttrFlags] & kBaseStmtFlagNoScan) == 0) {
        uint32_t seen = 0;
        int32_t found = 0;
        if (stmt.connection->translateEscapes(text, 0, &seen, &found).failed())
            return KaStatus::failure();
        stmt.execution.paramProgress().noteReturnValue((found & kEscapeFoundReturnValue) != 0);
        callEscape = (found & kEscapeFoundCall) != 0;
    }
    if (stmt.statementText.saveText(*text).failed())
        return KaStatus::failure();
    const uint32_t kind = text->getStatementKind();
    if (text->scanClauses(kSqlRecordMarkers, nullptr).failed())
        return KaStatus::failure();
    // The application's markers are its parameters, however often the
    // server's form repeats one.
    if (text->parameterCount() + (stmt.execution.paramProgress().hasReturnValue() ? 1 : 0) > INT16_MAX) {
        basePostErrorMsg(kBaseIdxGeneralError, MSG_TOO_MANY_PARAMETER_MARKERS);
        return KaStatus::failure();
    }
    // A call escape's return value is a parameter without a marker.
    stmt.execution.paramProgress().countMarkers(static_cast<uint16_t>(text->parameterCount()));
    stmt.statementText.recordAnalysis(static_cast<int32_t>(kind), static_cast<int32_t>(text->objectKind),
                                      text->currentOfLength != 0, callEscape);
    if (stmt.connection != nullptr && stmt.connection->beginTransaction().failed())
        return KaStatus::failure();
    stmt.statementText.recordForUpdateClause(text->forUpdatePos != 0);
    if (stmt.statementText.refersToCursor() != 0 &&
        stmt.statementText.preparePositioned(stmt.connection, text).failed())
        return KaStatus::failure();
    if (stmt.prepareHook(text).failed())
        return KaStatus::failure();
    if (stmt.resultSet.columnsDescribed())
        stmt.fixColumnSizes();
    if (stmt.execution.paramProgress().markers() != 0) {
        if (stmt.statementText.keepAnalysedText(*text).failed())
            return KaStatus::failure();
    }
    stmt.setExecState(BaseStmtState::prepared);
    stmt.statementText.notePrepared();
    if (stmt.attributeValues[kBaseAttrUseBookmarks] != SQL_UB_OFF && stmt.ird != nullptr) {
        BaseIRDRecord* bookmark = stmt.ird->irdRecord(0);
        if (bookmark != nullptr) {
            bookmark->setConciseType(SQL_BIGINT);
            bookmark->octetLength = 8;
            bookmark->precision = 8;
            bookmark->scale = 0;
            bookmark->flags = 0;
            bookmark->searchable = SQL_PRED_NONE;
        }
    }
    return KaStatus::success();
}

}  // namespace

KaStatus BaseStatement::prepareInternal(BaseSqlStringW* text) noexcept
{
    if (prepareSteps(*this, text).ok())
        return KaStatus::success();
    kaBestEffort(resetStatement());
    return KaStatus::failure();
}

int16_t BaseStatement::prepare(const uint16_t* text, int32_t length) noexcept
{
    if (BaseStatementText::checkSqlText(text, length).failed())
        return SQL_ERROR;
    const uint64_t workarounds2 = connection != nullptr ? connection->options().workarounds2 : 0;
    const bool closes = (workarounds2 & kBaseWa2CloseOpenCursor) != 0 && statementState() == BaseStmtState::cursorOpen;
    if ((closes ? endCursor() : endResultACancelClosed(BaseStmtState::cursorOpen)).failed())
        return SQL_ERROR;
    if ((workarounds2 & kBaseWa2AlwaysPrepare) != 0) {
        statementText.forgetSavedText();
    }
    int64_t n = baseTextUnits(text, length);
    RamPtr<uint16_t> mended;
    if (statementText.acceptWellFormed(connection, &text, &n, &mended).failed())
        return SQL_ERROR;
    const uint16_t* given = text;
    const int64_t givenUnits = n;
    KaStringW aliased;
    if (statementText.aliasLiterals(connection, &text, &n, &aliased).failed())
        return SQL_ERROR;
    // The same text prepared again keeps its preparation, unless a commit
    // deletes prepared statements. The whole texts must match: a prefix of
    // the saved text is another statement.
    if (statementText.savedText() != nullptr && statementState() != BaseStmtState::allocated &&
        n == statementText.savedTextLength() && statementText.executionMode() == kBaseExecPrepared &&
        connection != nullptr) {
        // Room for a wider answer than the 16 bits asked for.
        uint64_t answer = SQL_CB_DELETE;
        const KaDiagMark mark;
        uint16_t behavior = SQL_CB_DELETE;
        if (connection->getInfoValue(SQL_CURSOR_COMMIT_BEHAVIOR, &answer, sizeof behavior, nullptr) == SQL_SUCCESS) {
            std::memcpy(&behavior, &answer, sizeof behavior);
        } else {
            // Not knowing the answer only costs the shortcut.
            mark.drop();
        }
        bool same = behavior != SQL_CB_DELETE;
        for (int64_t i = 0; same && i < n; ++i)
            same = text[i] == statementText.savedText()[i];
        if (same)
            return SQL_SUCCESS;
    }
    if (statementState() != BaseStmtState::allocated && resetStatement().failed())
        return SQL_ERROR;
    statementText.enterExecutionMode(kBaseExecPrepared);
    BaseSqlStringW sql(text, n);
    if (prepareInternal(&sql).failed() || statementText.keepGivenText(given, givenUnits).failed())
        return SQL_ERROR;
    attributeValues[kBaseAttrFlags] &= ~kBaseStmtFlagScrollChanged;
    return SQL_SUCCESS;
}
