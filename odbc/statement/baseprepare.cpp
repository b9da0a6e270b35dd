// Prepare: SQLPrepare and the prepare core that SQLExecDirect shares. The
// text is analysed (statement kind, clauses, parameter markers), the
// implicit transaction starts, and the driver prepares it.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "foundation/kastringw.h"
#include "odbc/statement/basealias.h"
#include "odbc/connection/baseconn.h"
#include "odbc/desc/basedesc.h"
#include "odbc/statement/basestmt.h"
#include "odbc/core/basestmterr.h"
#include "sql/basesql.h"
#include "sql/escape.h"

KaStatus BaseStatementText::checkSqlText(const uint16_t* text, int32_t length) noexcept
{
    if (text == nullptr) {
        basePostError(kBaseIdxNullPointer);
        return KaStatus::failure();
    }
    // An empty text has nothing to run: ODBC refuses a length of 0 as well.
    if (length <= 0 && length != SQL_NTS) {
        basePostErrorMsg(kBaseIdxBadLength, MSG_SQL_TEXT_LENGTH_INVALID)->addParamSigned(length);
        return KaStatus::failure();
    }
    return KaStatus::success();
}

KaStatus BaseStatementText::aliasLiterals(const BaseStatement& stmt, const uint16_t** text, int64_t* n,
                                          KaStringW* aliased) const noexcept
{
    if (stmt.connection == nullptr || !stmt.connection->numericLiteralAliasing)
        return KaStatus::success();
    *n = baseTextUnits(*text, *n);
    bool unchanged = true;
    if (baseAliasNumericLiterals(*text, *n, aliased, &unchanged).failed())
        return KaStatus::failure();
    if (!unchanged) {
        *text = aliased->data;
        *n = static_cast<int64_t>(aliased->len);
    }
    return KaStatus::success();
}

void BaseStatementText::reset() noexcept
{
    sqlTextCopy_.reset();
    savedSqlText_.reset();
    givenSqlText_.reset();
    givenSqlLength_ = 0;
    savedSqlLength_ = 0;
    preparedSinceExecute_ = false;
    forUpdateClause_ = false;
    executionMode_ = kBaseExecNone;
    statementKind_ = 0;
    objectKind_ = 0;
    refersToCursor_ = 0;
    callEscape_ = false;
}

KaStatus BaseStatementText::saveText(const BaseSqlStringW& text) noexcept
{
    if (savedSqlText_ != nullptr)
        return KaStatus::success();
    const auto n = static_cast<size_t>(text.len);
    savedSqlText_ = ramMake<uint16_t>(n + 1);
    if (savedSqlText_ == nullptr)
        return KaStatus::failure();
    uint16_t* saved = savedSqlText_.get();
    for (size_t i = 0; i < n; ++i)
        saved[i] = text.data[i];
    saved[n] = 0;
    savedSqlLength_ = static_cast<int64_t>(n);
    return KaStatus::success();
}

void BaseStatementText::forgetSavedText() noexcept
{
    savedSqlText_.reset();
    savedSqlLength_ = 0;
    givenSqlText_.reset();
    givenSqlLength_ = 0;
}

KaStatus BaseStatementText::keepGivenText(const uint16_t* text, int64_t n) noexcept
{
    givenSqlText_.reset();
    givenSqlLength_ = 0;
    if (text == nullptr || n < 0)
        return KaStatus::success();
    const uint16_t* saved = savedSqlText_.get();
    if (saved != nullptr && n == savedSqlLength_ && std::memcmp(saved, text, static_cast<size_t>(n) * 2) == 0)
        return KaStatus::success();
    givenSqlText_ = ramMake<uint16_t>(static_cast<size_t>(n) + 1);
    if (givenSqlText_ == nullptr)
        return KaStatus::failure();
    std::memcpy(givenSqlText_.get(), text, static_cast<size_t>(n) * 2);
    givenSqlText_.get()[n] = 0;
    givenSqlLength_ = n;
    return KaStatus::success();
}

KaStatus BaseStatementText::keepAnalysedText(const BaseSqlStringW& text) noexcept
{
    if (sqlTextCopy_ == nullptr)
        sqlTextCopy_.reset(new BaseSqlStringW());
    if (sqlTextCopy_ == nullptr)
        return KaStatus::failure();
    return sqlTextCopy_->copy(text);
}

KaStatus BaseStatement::prepareInternal(BaseSqlStringW* text) noexcept
{
    if (prepareSteps(text).ok())
        return KaStatus::success();
    (void)resetStatement();
    return KaStatus::failure();
}

KaStatus BaseStatement::prepareSteps(BaseSqlStringW* text) noexcept
{
    // The driver's own rewriting, then the escape clauses in the server's
    // form, unless the application or the bulk loader switched scanning off.
    if (connection != nullptr && connection->preprocessSql(text).failed())
        return KaStatus::failure();
    paramProgress.noteReturnValue(false);
    bool callEscape = false;
    if (connection != nullptr && (attributeValues[kBaseAttrFlags] & kBaseStmtFlagNoScan) == 0) {
        uint32_t seen = 0;
        int32_t found = 0;
        if (connection->translateEscapes(text, 0, &seen, &found).failed())
            return KaStatus::failure();
        paramProgress.noteReturnValue((found & kEscapeFoundReturnValue) != 0);
        callEscape = (found & kEscapeFoundCall) != 0;
    }
    if (statementText.saveText(*text).failed())
        return KaStatus::failure();
    const uint32_t kind = text->getStatementKind();
    if (text->scanClauses(kSqlRecordMarkers, nullptr).failed())
        return KaStatus::failure();
    if (text->markerCount() + (paramProgress.hasReturnValue() ? 1 : 0) > INT16_MAX) {
        basePostErrorMsg(kBaseIdxGeneralError, MSG_TOO_MANY_PARAMETER_MARKERS);
        return KaStatus::failure();
    }
    // A call escape's return value is a parameter without a marker.
    paramProgress.countMarkers(static_cast<uint16_t>(text->markerCount()));
    statementText.recordAnalysis(static_cast<int32_t>(kind), static_cast<int32_t>(text->objectKind),
                                 text->currentOfLength != 0, callEscape);
    if (connection != nullptr && connection->beginTransaction().failed())
        return KaStatus::failure();
    statementText.recordForUpdateClause(text->forUpdatePos != 0);
    if (statementText.refersToCursor() != 0 && statementText.preparePositioned(*this, text).failed())
        return KaStatus::failure();
    if (prepareHook(text).failed())
        return KaStatus::failure();
    if (resultSet.columnsDescribed())
        fixColumnSizes();
    if (paramProgress.markers() != 0) {
        if (statementText.keepAnalysedText(*text).failed())
            return KaStatus::failure();
    }
    setExecState(BaseStmtState::prepared);
    statementText.notePrepared();
    if (attributeValues[kBaseAttrUseBookmarks] != SQL_UB_OFF && ird != nullptr) {
        BaseIRDRecord* bookmark = ird->irdRecord(0);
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

int16_t BaseStatement::prepare(const uint16_t* text, int32_t length) noexcept
{
    if (BaseStatementText::checkSqlText(text, length).failed())
        return SQL_ERROR;
    const uint64_t workarounds2 = connection != nullptr ? connection->options().workarounds2 : 0;
    if (statementState() == BaseStmtState::cursorOpen) {
        if ((workarounds2 & kBaseWa2CloseOpenCursor) == 0) {
            basePostError(kBaseIdxCursorState);
            return SQL_ERROR;
        }
        if ((statementText.executionMode() == kBaseExecPrepared ? closeCursor() : resetStatement()).failed())
            return SQL_ERROR;
    }
    if ((workarounds2 & kBaseWa2AlwaysPrepare) != 0) {
        statementText.forgetSavedText();
    }
    int64_t n = baseTextUnits(text, length);
    const uint16_t* given = text;
    const int64_t givenUnits = n;
    KaStringW aliased;
    if (statementText.aliasLiterals(*this, &text, &n, &aliased).failed())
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
