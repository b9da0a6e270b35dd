// The fetch core and bound columns: SQLFetch, SQLFetchScroll and
// SQLExtendedFetch turn an orientation into a rowset start, walk the rowset
// through the driver's row hooks, move each row into the bound columns and
// keep the row statuses; SQLGetData reads a column of the current row, a
// long value in pieces.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <optional>

#include "convert/basecvt.h"
#include "convert/basestring.h"
#include "convert/sqltypes.h"
#include "convert/textcvt.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/kascope.h"
#include "kamessages.h"
#include "odbc/statement/basecatalog.h"
#include "odbc/connection/baseconn.h"
#include "odbc/result/basecursorcaps.h"
#include "odbc/result/basecursortype.h"
#include "odbc/desc/basedesc.h"
#include "odbc/desc/basedescribe.h"
#include "odbc/connection/baseenv.h"
#include "odbc/result/basefetchsteps.h"
#include "odbc/statement/basebookmark.h"
#include "odbc/statement/basestmt.h"
#include "odbc/core/basestmterr.h"
#include "odbc/statement/basegetdata.h"
#include "odbc/statement/basestmtsettings.h"
#include "odbc/statement/basestream.h"
#include "odbc/statement/basetextroads.h"

namespace {

// The highest row the last-row search looks at.
constexpr int64_t kLastRowSearchLimit = INT32_MAX;

KaErrorList* currentList() noexcept
{
    return KaErrorCurrentList();
}

}  // namespace

void baseMarkDiagnosticsFrom(KaErrorList* list, size_t start, int64_t row, int64_t column) noexcept
{
    for (size_t i = start; list != nullptr && i < list->recordCount(); ++i) {
        KaError* e = list->recordAt(i);
        if (e == nullptr || e->isStatic())
            continue;
        if (e->row == SQL_NO_ROW_NUMBER)
            e->row = row;
        if (column != SQL_NO_COLUMN_NUMBER && e->column == SQL_NO_COLUMN_NUMBER)
            e->column = column;
    }
}

void baseMarkDiagnostics(const KaDiagMark& mark, int64_t row, int64_t column) noexcept
{
    baseMarkDiagnosticsFrom(mark.list(), mark.start(), row, column);
}

namespace {

using baserows::forwardOnly;
using baserows::rowStatusOf;

}  // namespace

// The driver's answer on row `row` of a scrollable cursor, within
// SQL_ATTR_MAX_ROWS; a locked row that is there is remembered.
KaStatus baseProbeRow(BaseStatement* stmt, int64_t row, uint16_t* status, bool lock) noexcept
{
    const int64_t maxRows = stmt->attributeValues[kBaseAttrMaxRows];
    if (maxRows != 0 && maxRows < row) {
        *status = SQL_ROW_NOROW;
        return KaStatus::success();
    }
    if (stmt->statementText.executionMode() == kBaseExecCatalog && stmt->catalogResults.currentHolder() != nullptr) {
        // A catalog result is held in memory: positioning is a row number.
        int16_t where = kCatalogNoRow;
        if (stmt->catalogResults.currentHolder()->setPosition(row, &where).failed())
            return KaStatus::failure();
        *status = where == kCatalogRowAvailable && row > 0 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
        return KaStatus::success();
    }
    // An emulated static cursor is positioned in the framework's row cache.
    const KaStatus probed = baseStaticCursorEmulated(stmt) ? stmt->cachedRowStatus(row, status, lock)
                                                           : stmt->positionRow(row, status, lock);
    if (probed.failed())
        return KaStatus::failure();
    if (lock && (*status == SQL_ROW_SUCCESS || *status == SQL_ROW_UPDATED))
        stmt->resultSet.rowsetState().rememberPositionedRow(row);
    return KaStatus::success();
}

namespace {

bool catalogColumnHidden(const BaseStatement* stmt, uint16_t column) noexcept
{
    const uint64_t wa = stmt->connection != nullptr ? stmt->connection->options().workarounds : 0;
    const int32_t kind = stmt->catalogResults.currentHolder()->kind;
    if ((wa & kBaseWaNoCatalogs) != 0) {
        if (column == 1 && kind != kCatalogKindTypeInfo && kind != kCatalogKindSpecialColumns)
            return true;
        if (column == 5 && (kind == kCatalogKindForeignKeys || kind == kCatalogKindStatistics))
            return true;
    }
    return (wa & kBaseWaStatisticsSchemaNull) != 0 && column == 5 && kind == kCatalogKindStatistics;
}

// The next row of a forward-only cursor: rows when one was read, noData at
// the end of the result or past SQL_ATTR_MAX_ROWS.
BaseFetchOutcome fetchNextRow(BaseStatement* stmt, int64_t index) noexcept
{
    const int64_t maxRows = stmt->attributeValues[kBaseAttrMaxRows];
    if (maxRows != 0 && stmt->resultSet.rowsetState().currentRow() != 0 &&
        stmt->resultSet.rowsetState().currentRow() + index > maxRows)
        return BaseFetchOutcome::noData;
    if (stmt->resultSet.rowsetState().endOfDataReached())
        return BaseFetchOutcome::noData;
    int16_t noMore = 0;
    if (stmt->statementText.executionMode() == kBaseExecCatalog && stmt->catalogResults.currentHolder() != nullptr) {
        if (stmt->catalogResults.currentHolder()->fetchNext(&noMore).failed())
            return BaseFetchOutcome::failure;
    } else if (stmt->fetchRow(&noMore).failed()) {
        return BaseFetchOutcome::failure;
    }
    if (noMore == 0)
        return BaseFetchOutcome::rows;
    stmt->resultSet.rowsetState().markEndOfData();
    return BaseFetchOutcome::noData;
}

}  // namespace

// ---- The three fetch calls -------------------------------------------------------------------

// The common work of the fetch calls: state checks, the core, the answer.
static int16_t runFetch(BaseStatement* stmt, const BaseFetchRequest& request) noexcept
{
    if (stmt->statementState() != BaseStmtState::cursorOpen) {
        basePostError(stmt->statementState() == BaseStmtState::executed ? kBaseIdxCursorState : kBaseIdxSequence);
        return SQL_ERROR;
    }
    return baseFetchReturnCode(stmt->fetchCore(request));
}

int16_t baseFetchReturnCode(BaseFetchOutcome outcome) noexcept
{
    switch (outcome) {
    case BaseFetchOutcome::rows: return SQL_SUCCESS;
    case BaseFetchOutcome::noData: return SQL_NO_DATA;
    case BaseFetchOutcome::failure: break;
    }
    return SQL_ERROR;
}

int16_t BaseStatement::fetch() noexcept
{
    int64_t n = currentArd != nullptr ? currentArd->arraySize : 1;
    if (n <= 0)
        n = 1;
    return runFetch(this,
                    {SQL_FETCH_NEXT, 0, n, BaseFetchCall::next, ird != nullptr ? ird->rowsProcessedPtr : nullptr});
}

int16_t BaseStatement::fetchScroll(int16_t orientation, int64_t offset) noexcept
{
    // A rowset size of 0 reads one row, as SQLFetch does, rather than
    // writing a status into an array of none.
    int64_t n = currentArd != nullptr ? currentArd->arraySize : 1;
    if (n <= 0)
        n = 1;
    return runFetch(this,
                    {orientation, offset, n, BaseFetchCall::scroll, ird != nullptr ? ird->rowsProcessedPtr : nullptr});
}

int16_t BaseStatement::extendedFetch(uint16_t fetchType, int64_t row, uint64_t* rowCountOut,
                                     uint16_t* rowStatusArray) noexcept
{
    resultSet.rowReports().beginExtendedFetch(rowStatusArray);
    int64_t n = attributeValues[kBaseAttrRowsetSize];
    if (n <= 0)
        n = 1;
    return runFetch(this, {static_cast<int16_t>(fetchType), row, n, BaseFetchCall::extended, rowCountOut});
}

// ---- The core --------------------------------------------------------------------------------

// Bound columns beyond the result fail the fetch; the driver may refuse a
// changed binding.
KaStatus baseCheckBindings(BaseStatement* stmt, int64_t rowsetSize) noexcept
{
    const bool ignoreExtra =
        stmt->connection != nullptr && (stmt->connection->options().workarounds2 & kBaseWa2IgnoreExtraBindings) != 0;
    stmt->refreshBoundColumns();
    for (uint16_t c = 1; c <= stmt->highestBoundColumn; ++c) {
        const BaseAXDRecord* rec = stmt->ardRecord(c);
        if (rec == nullptr || rec->dataPtr == nullptr)
            continue;
        if (c > stmt->resultSet.columnCount()) {
            if (ignoreExtra)
                break;
            basePostErrorMsg(kBaseIdxBadDescIndex, MSG_BOUND_COLUMN_BEYOND_RESULT)
                ->addParamUnsigned(c)
                ->addParamUnsigned(stmt->resultSet.columnCount());
            return KaStatus::failure();
        }
        if (!stmt->bindingsChanged)
            continue;
        if (rec->conciseType != SQL_C_DEFAULT && stmt->ird != nullptr) {
            const BaseIRDRecord* col = stmt->ird->irdRecord(c);
            if (col != nullptr && baseCheckSqlToC(c, col->conciseType, rec->conciseType).failed())
                return KaStatus::failure();
        }
        if (rowsetSize == 1 && stmt->validateBinding(c).failed())
            return KaStatus::failure();
    }
    stmt->bindingsChanged = false;
    return KaStatus::success();
}

// The cursor moved to the start of the rowset an orientation asks for:
// rows, or noData when there is none (the cursor then stands before the
// first or after the last row).
static BaseFetchOutcome computeStart(BaseStatement* stmt, int16_t orientation, int64_t offset, int64_t n,
                                     BaseFetchCall call) noexcept
{
    int64_t start = 0;
    bool relative = false;
    int64_t move = 0;
    auto last = [stmt](int64_t* out) noexcept {
        return stmt->resultSet.rowsetState().lastRowNumber(
            [stmt](int64_t* row) noexcept { return stmt->findLastRow(row); }, out);
    };
    switch (orientation) {
    case SQL_FETCH_NEXT:
        if (stmt->resultSet.rowsetState().currentRow() == 0) {
            start = 1;
        } else {
            relative = true;
            move = static_cast<int64_t>(stmt->resultSet.rowsetState().rowsetRowCount());
        }
        break;
    case SQL_FETCH_FIRST: start = 1; break;
    case SQL_FETCH_LAST: {
        int64_t l = 0;
        if (last(&l).failed())
            return BaseFetchOutcome::failure;
        start = l - n + 1;
        break;
    }
    case SQL_FETCH_PRIOR:
        if (stmt->resultSet.rowsetState().currentRow() == -1) {
            int64_t l = 0;
            if (last(&l).failed())
                return BaseFetchOutcome::failure;
            start = l - n + 1;
        } else {
            relative = true;
            move = -n;
        }
        break;
    case SQL_FETCH_ABSOLUTE:
        if (offset == 0) {
            stmt->resultSet.rowsetState().moveBeforeStart();
            return BaseFetchOutcome::noData;
        }
        if (offset > 0) {
            start = offset;
        } else {
            int64_t l = 0;
            if (last(&l).failed())
                return BaseFetchOutcome::failure;
            start = l + offset + 1;
            if (start <= 0) {
                stmt->resultSet.rowsetState().moveBeforeStart();
                return BaseFetchOutcome::noData;
            }
        }
        break;
    case SQL_FETCH_RELATIVE:
        relative = true;
        move = offset;
        break;
    case SQL_FETCH_BOOKMARK: {
        if (stmt->attributeValues[kBaseAttrUseBookmarks] == SQL_UB_OFF) {
            basePostError(kBaseIdxFetchType);
            return BaseFetchOutcome::failure;
        }
        int64_t bookmark = 0;
        if ((baseCursorCapabilities(stmt) & kBaseCapEmulatedBookmarks) != 0 && call == BaseFetchCall::scroll) {
            const auto* ptr = reinterpret_cast<const int64_t*>(stmt->attributeValues[kBaseAttrFetchBookmarkPtr]);
            if (ptr == nullptr) {
                basePostError(kBaseIdxBadBookmark);
                return BaseFetchOutcome::failure;
            }
            bookmark = *ptr;
        }
        start = offset + bookmark;
        if (start <= 0) {
            stmt->resultSet.rowsetState().moveBeforeStart();
            return BaseFetchOutcome::noData;
        }
        break;
    }
    default: start = stmt->resultSet.rowsetState().currentRow(); break;
    }
    if (relative) {
        if (stmt->resultSet.rowsetState().currentRow() == 0) {
            if (move <= 0) {
                return BaseFetchOutcome::noData;
            }
            start = move;
        } else if (stmt->resultSet.rowsetState().currentRow() == -1) {
            if (move >= 0) {
                return BaseFetchOutcome::noData;
            }
            int64_t l = 0;
            if (last(&l).failed())
                return BaseFetchOutcome::failure;
            start = l + move + 1;
        } else {
            start = stmt->resultSet.rowsetState().currentRow() + move;
        }
    }
    if (start <= 0) {
        const bool beforeStart = (orientation == SQL_FETCH_PRIOR && stmt->resultSet.rowsetState().currentRow() == 1) ||
                                 (orientation == SQL_FETCH_RELATIVE && (offset < 0 ? -offset : offset) > n) ||
                                 orientation == SQL_FETCH_ABSOLUTE;
        if (beforeStart) {
            stmt->resultSet.rowsetState().moveBeforeStart();
            return BaseFetchOutcome::noData;
        }
        start = 1;
        if (orientation != SQL_FETCH_LAST)
            basePostWarning(kBaseIdxFetchBeforeFirst);
    }
    stmt->resultSet.rowsetState().moveTo(start);
    return BaseFetchOutcome::rows;
}

namespace {

// The start of a fetch on the thread's error list with the settings an
// earlier fetch gathered, while they stand.
void keepFetchSettings(BaseStatement& stmt, KaErrorList* list) noexcept
{
    // As valueContext leaves the context: its statement part, no parameter.
    BaseColumnPlan& plan = stmt.resultSet.columnPlan();
    plan.beginFetch(list);
    BaseConvertContext& ctx = plan.fetchValuePart();
    stmt.statementPart(&ctx);
    ctx.param = 0;
    ctx.paramRow = 0;
}

// What a rowset's walk over its rows keeps for every row.
struct RowsetWalk {
    BaseFetchCall call;
    bool forward;  // forward-only: the driver's rows in order
    bool cached;   // the row cache reads the row the walk stands on
    // SQL_ATTR_RETRIEVE_DATA, and a column bound (or the bookmark while
    // bookmarks are on): the bound columns are filled. Without one, as
    // beside SQLGetData, no row asks for a transfer.
    bool retrieve;
    bool lock;   // a row of a one-row rowset is locked as it is read
    bool odbc2;  // an ODBC 2 application: no SQL_ROW_SUCCESS_WITH_INFO
};

// What reading one row of a rowset came to.
enum class RowOutcome : uint8_t {
    served,      // the row is the rowset's, its status set
    failed,      // the row is the rowset's, as SQL_ROW_ERROR
    end,         // no row: the rowset ends before it
    unreadable,  // a forward-only row that could not be read: the rowset ends
                 // before it, and so do the rows after it
};

// Rowset row `index`: read (a forward-only cursor's next row, else the row
// the cursor stands on plus index) and, when asked, moved into the bound
// columns; *status its row status. mark counts the row's diagnostics.
RowOutcome fetchRowsetRow(BaseStatement* stmt, const RowsetWalk& walk, int64_t index, const KaDiagMark& mark,
                          uint16_t* status) noexcept
{
    *status = SQL_ROW_SUCCESS;
    if (walk.cached)
        stmt->resultSet.rowsetState().positionInRowset(static_cast<uint64_t>(index));
    bool failed = false;
    if (walk.forward) {
        switch (fetchNextRow(stmt, index)) {
        case BaseFetchOutcome::rows: break;
        case BaseFetchOutcome::noData: return RowOutcome::end;
        case BaseFetchOutcome::failure: return RowOutcome::unreadable;
        }
    } else if (baseProbeRow(stmt, stmt->resultSet.rowsetState().currentRow() + index, status, walk.lock).failed()) {
        failed = true;
    } else if (*status == SQL_ROW_NOROW) {
        return RowOutcome::end;
    }
    if (!failed && walk.retrieve && *status != SQL_ROW_DELETED && baseTransferBoundColumns(*stmt, index).failed())
        failed = true;
    if (failed) {
        *status = SQL_ROW_ERROR;
        return RowOutcome::failed;
    }
    if (*status == SQL_ROW_SUCCESS && mark.posted() != 0 && !walk.odbc2)
        *status = SQL_ROW_SUCCESS_WITH_INFO;
    return RowOutcome::served;
}

// SQLExtendedFetch keeps a failed row's truncations and bad values as
// warnings (the rowset still counts it); true when no error of the row is
// left.
bool demoteRowDiagnostics(const KaDiagMark& mark) noexcept
{
    bool allDemoted = true;
    for (KaError* e : mark.records()) {
        if (e == nullptr || e->isWarning())
            continue;
        const uint16_t idx = e->sqlstateMsg;
        if (idx >= kBaseIdxRightTruncation && idx <= kBaseIdxBadCharValue)
            e->setWarning();
        else
            allDemoted = false;
    }
    return allDemoted;
}

// One row of a forward-only cursor with no column bound and bookmarks
// off, as SQLGetData's callers fetch (pyodbc every row): nothing is moved
// into the application's buffers, so the rowset walk below has one row and
// no transfer. The same steps as that walk, in its order, without its
// rowset bookkeeping.
bool fetchesOneUnboundRow(const BaseStatement& stmt, const BaseFetchRequest& request) noexcept
{
    // An ARD with no record past the bookmark's has nothing bound: the
    // bindings' check would find none, whoever changed the descriptor.
    return request.rowsetSize == 1 && request.orientation == SQL_FETCH_NEXT &&
           request.call != BaseFetchCall::extended && stmt.highestBoundColumn == 0 &&
           (stmt.currentArd == nullptr || stmt.currentArd->records.count <= 1) && stmt.ird != nullptr &&
           stmt.resultSet.columnCount() != 0 && stmt.resultSet.rowsetState().currentRow() != -1 && forwardOnly(&stmt) &&
           stmt.attributeValues[kBaseAttrUseBookmarks] == SQL_UB_OFF;
}

// The row's status into the application's array and the count of rows
// into SQL_ATTR_ROWS_FETCHED_PTR's variable, as the rowset walk leaves them.
void reportOneRow(BaseStatement& stmt, const BaseFetchRequest& request, uint64_t rows) noexcept
{
    uint16_t* appStatus = stmt.resultSet.rowReports().extendedFetchMode()
                              ? stmt.resultSet.rowReports().extendedFetchStatusArray()
                              : stmt.ird->arrayStatusPtr;
    if (appStatus != nullptr)
        appStatus[0] = stmt.resultSet.rowsetState().getRowStatus(baseRowStatuses(stmt), 0);
    if (request.rowsFetched != nullptr)
        std::memcpy(request.rowsFetched, &rows, sizeof rows);
}

// list: the call's diagnostics list, which the row's values use.
BaseFetchOutcome fetchOneUnboundRow(BaseStatement& stmt, const BaseFetchRequest& request, KaErrorList* list) noexcept
{
    BaseRowsetState& rowset = stmt.resultSet.rowsetState();
    stmt.failover.markFetchStart(rowset.currentRow(), rowset.rowsetRowCount());
    stmt.bindingsChanged = false;
    BaseIRD& ird = *stmt.ird;
    if (ird.rowStatus != nullptr && ird.rowStatusCapacity >= 1) {
        ird.rowStatus[0] = SQL_ROW_NOROW;
        ird.rowStatusSize = 1;
    } else if (ird.resizeRowStatus(1, 0).failed()) {
        return BaseFetchOutcome::failure;
    }
    // The status is none now, whatever the fetch comes to.
    rowset.rowStatusesChanged();
    if (stmt.prepareFetch(request.orientation, request.offset).failed())
        return BaseFetchOutcome::failure;
    stmt.resultSet.longData().resetForRow(stmt);
    if (rowset.endOfDataReached()) {
        rowset.moveAfterEnd();
        return BaseFetchOutcome::noData;
    }
    rowset.moveToNextRowset();
    rowset.beginRowset(1);
    BaseColumnPlan& plan = stmt.resultSet.columnPlan();
    const KaScopeExit fetchEnds([&plan]() noexcept {
        plan.stopRowsAhead();
        plan.endFetch();
    });
    if (plan.fetchList() != nullptr || (baseTextRoads(stmt) & kBaseTextKeptSettings) == 0)
        baseGatherFetchSettings(stmt, list);
    else
        keepFetchSettings(stmt, list);
    plan.newRowset();
    plan.allowRowsAhead(1);
    const KaDiagMark mark(list);
    const BaseFetchOutcome read = fetchNextRow(&stmt, 0);
    if (read != BaseFetchOutcome::rows) {
        // No row: the rowset is empty, and a row that could not be read
        // fails the fetch.
        reportOneRow(stmt, request, 0);
        if (read == BaseFetchOutcome::failure)
            return BaseFetchOutcome::failure;
        rowset.endEmptyRowset(true);
        return BaseFetchOutcome::noData;
    }
    uint16_t status = SQL_ROW_SUCCESS;
    if (mark.posted() != 0) {
        if (!baseOdbc2Application(stmt.connection))
            status = SQL_ROW_SUCCESS_WITH_INFO;
        baseMarkDiagnostics(mark, 1, -1);
    }
    rowset.setRowStatus(baseRowStatuses(stmt), 0, status);
    if (stmt.failover.hashDeliveredRow(stmt, 0, false).failed())
        return BaseFetchOutcome::failure;
    reportOneRow(stmt, request, 1);
    return BaseFetchOutcome::rows;
}

}  // namespace

BaseFetchOutcome BaseStatement::fetchCore(const BaseFetchRequest& request) noexcept
{
    if (fetchesOneUnboundRow(*this, request))
        return fetchOneUnboundRow(*this, request, callList());
    failover.markFetchStart(resultSet.rowsetState().currentRow(), resultSet.rowsetState().rowsetRowCount());
    if (resultSet.columnCount() == 0) {
        basePostError(kBaseIdxCursorState);
        return BaseFetchOutcome::failure;
    }
    const int64_t rowsetSize = request.rowsetSize <= 0 ? 1 : request.rowsetSize;
    if (baseCheckBindings(this, rowsetSize).failed())
        return BaseFetchOutcome::failure;
    if (request.call == BaseFetchCall::next && resultSet.rowsetState().currentRow() == -1)
        return BaseFetchOutcome::noData;
    if (attributeValues[kBaseAttrCursorType] == SQL_CURSOR_KEYSET_DRIVEN && attributeValues[kBaseAttrKeysetSize] != 0 &&
        attributeValues[kBaseAttrKeysetSize] < rowsetSize) {
        basePostError(kBaseIdxRowValue);
        return BaseFetchOutcome::failure;
    }
    const bool forward = forwardOnly(this);
    if (request.orientation != SQL_FETCH_NEXT && forward) {
        basePostErrorMsg(kBaseIdxFetchType, MSG_FETCH_FORWARD_ONLY);
        return BaseFetchOutcome::failure;
    }
    if (ird == nullptr || ird->resizeRowStatus(rowsetSize, 0).failed())
        return BaseFetchOutcome::failure;
    // The statuses are none now, whatever the fetch comes to.
    resultSet.rowsetState().rowStatusesChanged();
    if (prepareFetch(request.orientation, request.offset).failed())
        return BaseFetchOutcome::failure;
    // A new row: whatever SQLGetData read of the last one is over.
    resultSet.longData().resetForRow(*this);

    if (forward) {
        if (resultSet.rowsetState().endOfDataReached()) {
            resultSet.rowsetState().moveAfterEnd();
            return BaseFetchOutcome::noData;
        }
        resultSet.rowsetState().moveToNextRowset();
    } else if (const BaseFetchOutcome start =
                   computeStart(this, request.orientation, request.offset, rowsetSize, request.call);
               start != BaseFetchOutcome::rows) {
        return start;
    }

    resultSet.rowsetState().beginRowset(static_cast<uint64_t>(rowsetSize));
    // The row cache reads the row the walk stands on; a driver keeps its
    // own position.
    const RowsetWalk walk{
        request.call,
        forward,
        baseStaticCursorEmulated(this),
        (attributeValues[kBaseAttrFlags] & kBaseStmtFlagRetrieveData) != 0 && currentArd != nullptr &&
            (highestBoundColumn != 0 || attributeValues[kBaseAttrUseBookmarks] != SQL_UB_OFF),
        rowsetSize < 2 && (statementText.forUpdateClause() || attributeValues[kBaseAttrConcurrency] == SQL_CONCUR_LOCK),
        baseOdbc2Application(connection),
    };
    bool allFailed = true;
    // The diagnostics from the first failed row on, demoted to warnings
    // when another row came through.
    std::optional<KaDiagMark> firstError;
    int64_t rows = 0;
    bool readFailed = false;
    KaErrorList* list = callList();
    // The list stays the thread's for the whole rowset: its rows and values
    // use it without looking the thread's record up again.
    const KaScopeExit fetchListEnds([this]() noexcept { resultSet.columnPlan().endFetch(); });
    // The settings an earlier fetch gathered serve while they stand: a
    // fetch of one row (SQLGetData's usual partner) need not gather them.
    if (resultSet.columnPlan().fetchList() != nullptr || (baseTextRoads(*this) & kBaseTextKeptSettings) == 0)
        baseGatherFetchSettings(*this, list);
    else
        keepFetchSettings(*this, list);
    resultSet.columnPlan().newRowset();
    // The driver's readers may fill the rows ahead of the one fetched only
    // while the rows come in order, each the one after the last.
    resultSet.columnPlan().allowRowsAhead(forward && !walk.cached ? rowsetSize : 0);
    const KaScopeExit fillEnds([this]() noexcept { resultSet.columnPlan().stopRowsAhead(); });
    const KaScopeExit rowsetStart([this, &walk]() noexcept {
        if (walk.cached)
            resultSet.rowsetState().positionInRowset(0);
    });
    // Rows the readers filled ahead in every bound column come by the
    // driver's steps alone: no transfer, nothing posted, each served as
    // SQL_ROW_SUCCESS, as the row-by-row road below serves them. Only
    // while the rows come in order and no failover checksum wants them.
    const bool stepFilled =
        forward && !walk.cached && walk.retrieve && !failover.hashesRows(connection) &&
        !(statementText.executionMode() == kBaseExecCatalog && catalogResults.currentHolder() != nullptr);
    for (int64_t i = 0; i < rowsetSize; ++i) {
        const KaDiagMark mark(list);
        uint16_t status = SQL_ROW_SUCCESS;
        const RowOutcome row = fetchRowsetRow(this, walk, i, mark, &status);
        if (row == RowOutcome::end)
            break;
        if (row == RowOutcome::unreadable) {
            // A row that could not be read is no row of the rowset, and the
            // rows after it cannot be read either: the rowset ends before
            // it. The rows before it are served, with the failure as a
            // warning; the next fetch reports it as an error.
            readFailed = true;
            if (rows > 0)
                mark.demote();
            break;
        }
        if (row == RowOutcome::served) {
            allFailed = false;
        } else if (walk.call == BaseFetchCall::extended) {
            if (demoteRowDiagnostics(mark))
                allFailed = false;
            basePostWarning(kBaseIdxErrorInRow);
            mark.moveLastToStart();
        } else if (!firstError) {
            firstError = mark;
        }
        if (mark.posted() != 0)
            baseMarkDiagnostics(mark, i + 1, -1);
        resultSet.rowsetState().setRowStatus(baseRowStatuses(*this), i, status);
        if (failover.hashDeliveredRow(*this, i, row == RowOutcome::failed).failed())
            return BaseFetchOutcome::failure;
        ++rows;
        if (stepFilled) {
            const int64_t filled = resultSet.columnPlan().rowsFilledAhead();
            const int64_t ahead = (filled < rowsetSize ? filled : rowsetSize) - (i + 1);
            const int64_t stepped = ahead > 0 ? stepFilledRows(ahead) : 0;
            if (stepped > 0) {
                resultSet.rowsetState().setRowStatuses(baseRowStatuses(*this), i + 1, stepped, SQL_ROW_SUCCESS);
                allFailed = false;
                rows += stepped;
                i += stepped;
            }
        }
    }
    // Select failover reads a scrollable cursor's rows again where they
    // were fetched.
    if (!forward)
        failover.recordFetchPosition(*this, resultSet.rowsetState().currentRow(), rows);
    // A failing row never stops the rowset: when some row came through,
    // the errors of the others are reported as warnings.
    if (firstError && !allFailed)
        firstError->demote();
    uint16_t* appStatus = resultSet.rowReports().extendedFetchMode() ? resultSet.rowReports().extendedFetchStatusArray()
                                                                     : ird->arrayStatusPtr;
    if (appStatus != nullptr)
        for (int64_t k = 0; k < rowsetSize; ++k)
            appStatus[k] = resultSet.rowsetState().getRowStatus(baseRowStatuses(*this), k);
    if (request.rowsFetched != nullptr) {
        // The application's variable need not be aligned (R's RODBC keeps
        // it beside 32-bit fields).
        const auto count = static_cast<uint64_t>(rows);
        std::memcpy(request.rowsFetched, &count, sizeof count);
    }
    if (rows == 0 && readFailed)
        return BaseFetchOutcome::failure;
    if (rows == 0) {
        resultSet.rowsetState().endEmptyRowset(forward);
        return BaseFetchOutcome::noData;
    }
    if (allFailed)
        return BaseFetchOutcome::failure;
    // Scrollable cursors stand on the first row of the rowset.
    if (!forward && rows > 1) {
        uint16_t status = 0;
        const bool relock = statementText.forUpdateClause() || attributeValues[kBaseAttrConcurrency] == SQL_CONCUR_LOCK;
        if (baseProbeRow(this, resultSet.rowsetState().currentRow(), &status, relock).failed())
            return BaseFetchOutcome::failure;
    }
    return BaseFetchOutcome::rows;
}

namespace {

// Column c's binding and its description, when it is bound and described;
// the planned and the column-by-column transfers skip every other column.
bool boundAndDescribed(const BaseAXD& ard, const BaseIRD& ird, uint16_t c, const BaseAXDRecord** rec,
                       const BaseIRDRecord** col) noexcept
{
    *rec = ard.axdRecord(c);
    if (*rec == nullptr || (*rec)->dataPtr == nullptr)
        return false;
    *col = ird.irdRecord(c);
    return *col != nullptr;
}

}  // namespace

void baseGatherFetchSettings(BaseStatement& stmt, KaErrorList* list) noexcept
{
    BaseColumnPlan& plan = stmt.resultSet.columnPlan();
    // conversionContext takes the settings from the plan once the fetch's
    // list is set.
    baseConvertSettingsOf(&stmt, &plan.fetchSettingsToGather());
    plan.beginFetch(list);
    stmt.conversionContext(&plan.fetchValuePart());
    plan.settingsGathered();
}

void baseWorkOutTextRoads(BaseStatement& stmt) noexcept
{
    const BaseConnection* conn = stmt.connection;
    BaseTextRoadSource from{};
    from.charCodePage = stmt.charCodePage;
    from.wideCharCodePage = conn != nullptr ? conn->wideCharCodePage : 0;
    from.wholeLong =
        stmt.attributeValues[kBaseAttrMaxLength] == 0 && (conn == nullptr || conn->translator.library() == nullptr);
    from.connected = conn != nullptr && conn->env != nullptr;
    if (from.connected) {
        from.odbc2 = conn->env->odbc2Mode;
        from.wideCodePage =
            conn->wideCharCodePage != 0 ? conn->wideCharCodePage : stmt.conversionSettings().wideCodePage;
    }
    stmt.resultSet.columnPlan().workOutTextRoads(from);
}

namespace {

// The first column a rowset transfer moves: 0 (the bookmark, described
// here) while bookmarks are on, else 1.
int32_t firstTransferredColumn(BaseStatement& stmt) noexcept
{
    // Column 0, the bookmark, goes along while bookmarks are on.
    if (stmt.attributeValues[kBaseAttrUseBookmarks] == SQL_UB_OFF)
        return 1;
    baseDescribeBookmarkColumn(stmt);
    return 0;
}

// The plan of the current rowset from the ARD's bindings, the IRD's
// descriptions and the driver's readers, made on its first transfer (a
// failure after the out-of-memory diagnostic); fetchCore clears it.
KaStatus planBoundColumns(BaseStatement& stmt, BaseColumnPlan& plan) noexcept
{
    BaseAXD* ard = stmt.currentArd;
    const uint16_t k =
        stmt.highestBoundColumn < stmt.resultSet.columnCount() ? stmt.highestBoundColumn : stmt.resultSet.columnCount();
    if (plan.beginPlan(uint32_t(k) + 1).failed())
        return KaStatus::failure();
    const int64_t offset = ard->bindOffsetPtr != nullptr ? *ard->bindOffsetPtr : 0;
    const int64_t rowSize = ard->bindType;
    const int32_t from = firstTransferredColumn(stmt);
    const bool general =
        (stmt.statementText.executionMode() == kBaseExecCatalog && stmt.catalogResults.currentHolder() != nullptr) ||
        baseStaticCursorEmulated(&stmt);
    for (int32_t column = from; column <= k; ++column) {
        const auto c = static_cast<uint16_t>(column);
        const BaseAXDRecord* rec = nullptr;
        const BaseIRDRecord* col = nullptr;
        if (!boundAndDescribed(*ard, *stmt.ird, c, &rec, &col))
            continue;
        BaseBoundColumn p{};
        int16_t cType = rec->conciseType;
        if (cType == SQL_C_DEFAULT)
            cType = stmt.checkColumnCType(col->conciseType, c, const_cast<BaseIRDRecord*>(col));
        // Row-wise binding strides by the row size; column-wise by the
        // value's size: a fixed-size type's own (SQL_C_DEFAULT resolved at
        // fetch), else the buffer length.
        const int64_t fixed = baseFixedCTypeSize(cType);
        p.stride = rowSize != SQL_BIND_BY_COLUMN ? rowSize : fixed != 0 ? fixed : rec->octetLength;
        p.lengthStride = rowSize != SQL_BIND_BY_COLUMN ? rowSize : static_cast<int64_t>(sizeof(SQLLEN));
        p.data = static_cast<uint8_t*>(rec->dataPtr) + offset;
        auto shift = [&](int64_t* q) noexcept {
            return q == nullptr ? nullptr : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(q) + offset);
        };
        p.octets = shift(rec->octetLengthPtr);
        p.indicator = shift(rec->indicatorPtr);
        p.lengthAt = p.octets != nullptr ? p.octets : p.indicator;
        p.indicatorAt = p.indicator != p.lengthAt ? p.indicator : nullptr;
        p.room = fixed != 0 ? fixed : rec->octetLength;
        p.sqlType = col->conciseType;
        p.cType = cType;
        p.column = c;
        // A refused conversion is refused again, with its diagnostic, on
        // every row.
        p.allowed = true;
        if (c != 0) {
            const KaDiagMark check(plan.fetchList());
            p.allowed = baseCheckSqlToC(c, col->conciseType, cType).ok();
            check.drop();
        }
        const bool streamable = baseStreamsColumnType(stmt, col->conciseType) &&
                                (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY);
        p.route = c == 0 ? 0 : general ? 3 : streamable ? 2 : 1;
        p.direct = BaseColumnReader{};
        if ((p.route == 1 || p.route == 2) && p.allowed && !stmt.boundColumnReader(c, cType, p.route == 2, &p.direct))
            p.direct = BaseColumnReader{};
        p.movesValue = p.direct.value != nullptr && p.allowed;
        plan.planColumn(p);
    }
    plan.planMade();
    return KaStatus::success();
}

}  // namespace

BaseReadOutcome baseReadByRoute(BaseStatement& stmt, const BaseBoundColumn& p, BaseOutString* out,
                                int64_t index) noexcept
{
    switch (p.route) {
    case 0: return baseReadOutcome(baseBookmarkData(stmt, p.cType, out, index));
    case 1: return baseReadOutcome(stmt.getColumnData(p.column, p.cType, out));
    case 2:
        // Short values are taken whole; the driver says which.
        return baseReadOutcome(
            stmt.columnDataAvailable(p.column, p.cType == SQL_C_CHAR || p.cType == SQL_C_WCHAR, p.sqlType, false, 0) ==
                    0
                ? stmt.getColumnData(p.column, p.cType, out)
                : baseStreamColumnValue(stmt, stmt.resultSet.longData(), p.column, p.cType, out, false, 0, false));
    default: return baseReadOutcome(stmt.getDataQuick(p.column, p.cType, out, false, 0));
    }
}

KaStatus baseTransferBoundColumns(BaseStatement& stmt, int64_t index) noexcept
{
    BaseAXD* ard = stmt.currentArd;
    // Nothing bound, as beside SQLGetData: no plan to make, no cell to fill.
    if (ard == nullptr || (stmt.highestBoundColumn == 0 && stmt.attributeValues[kBaseAttrUseBookmarks] == SQL_UB_OFF))
        return KaStatus::success();
    BaseColumnPlan& plan = stmt.resultSet.columnPlan();
    if (plan.fetchList() != nullptr) {
        if (!plan.planReady() && planBoundColumns(stmt, plan).failed())
            return KaStatus::failure();
        return plan.transferPlanned(stmt, stmt.resultSet, stmt.attributeValues[kBaseAttrMaxRows], index);
    }
    const uint16_t k =
        stmt.highestBoundColumn < stmt.resultSet.columnCount() ? stmt.highestBoundColumn : stmt.resultSet.columnCount();
    const int64_t offset = ard->bindOffsetPtr != nullptr ? *ard->bindOffsetPtr : 0;
    const int64_t rowSize = ard->bindType;
    KaErrorList* list = currentList();
    bool failed = false;
    const int32_t from = firstTransferredColumn(stmt);
    for (int32_t column = from; column <= k; ++column) {
        const auto c = static_cast<uint16_t>(column);
        const BaseAXDRecord* rec = nullptr;
        const BaseIRDRecord* col = nullptr;
        if (!boundAndDescribed(*ard, *stmt.ird, c, &rec, &col))
            continue;
        const KaDiagMark mark(list);
        int16_t cType = rec->conciseType;
        if (cType == SQL_C_DEFAULT)
            cType = stmt.checkColumnCType(col->conciseType, c, const_cast<BaseIRDRecord*>(col));
        // Row-wise binding strides by the row size; column-wise by the
        // value's size: a fixed-size type's own (SQL_C_DEFAULT resolved at
        // fetch), else the buffer length.
        const int64_t fixed = baseFixedCTypeSize(cType);
        const int64_t stride = rowSize != SQL_BIND_BY_COLUMN ? rowSize : fixed != 0 ? fixed : rec->octetLength;
        const int64_t lengthStride = rowSize != SQL_BIND_BY_COLUMN ? rowSize : static_cast<int64_t>(sizeof(SQLLEN));
        auto* data = static_cast<uint8_t*>(rec->dataPtr) + offset + index * stride;
        auto shift = [&](int64_t* p) noexcept {
            return p == nullptr
                       ? nullptr
                       : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(p) + offset + index * lengthStride);
        };
        int64_t* octets = shift(rec->octetLengthPtr);
        int64_t* indicator = shift(rec->indicatorPtr);
        int64_t room = fixed != 0 ? fixed : rec->octetLength;
        BaseOutString out(data, room, octets != nullptr ? octets : indicator, indicator);
        stmt.resultSet.longData().resetLongData(stmt);
        bool bad = c != 0 && baseCheckSqlToC(c, col->conciseType, cType).failed();
        if (!bad)
            bad = (c == 0 ? baseBookmarkData(stmt, cType, &out, index) : stmt.getDataQuick(c, cType, &out, false, 0))
                      .failed();
        stmt.resultSet.longData().resetLongData(stmt);
        baseMarkDiagnostics(mark, index + 1, c);
        if (bad)
            failed = true;
    }
    return KaStatus::failureIf(failed);
}

// ---- The last row -------------------------------------------------------------------------------

KaStatus BaseStatement::findLastRow(int64_t* lastRow) noexcept
{
    // Doubles the probe until a row is missing, then halves the gap: the
    // highest row that exists.
    auto exists = [this](int64_t row, bool* present) noexcept {
        uint16_t status = SQL_ROW_NOROW;
        if (baseProbeRow(this, row, &status, false).failed())
            return KaStatus::failure();
        *present = status != SQL_ROW_NOROW;
        return KaStatus::success();
    };
    int64_t low = 0;
    int64_t high = 1;
    for (;;) {
        bool present = false;
        if (exists(high, &present).failed())
            return KaStatus::failure();
        if (!present)
            break;
        low = high;
        if (high >= kLastRowSearchLimit) {
            *lastRow = low;
            return KaStatus::success();
        }
        high = high * 2 > kLastRowSearchLimit ? kLastRowSearchLimit : high * 2;
    }
    while (high - low > 1) {
        const int64_t mid = low + (high - low) / 2;
        bool present = false;
        if (exists(mid, &present).failed())
            return KaStatus::failure();
        (present ? low : high) = mid;
    }
    *lastRow = low;
    return KaStatus::success();
}

// ---- SQLGetData -----------------------------------------------------------------------------------

int16_t BaseStatement::getData(uint16_t column, int16_t cType, void* value, int64_t bufferLength,
                               int64_t* indicator) noexcept
{
    return valueOnPlan(column, cType, value, bufferLength, indicator);
}

namespace {

// A new value of column `column` (not 0) of a plain result whole from the
// driver's reader into out as cType; left when the general value step is
// to give it (nothing read then). plan: the column's plan as cType
// (odbc/result/baselongdata.h), or null: then it is made here where the
// value may come this way. Apart, so that SQLGetData's general road keeps
// few registers.
[[gnu::noinline]] BaseReadOutcome directColumnValue(BaseStatement& stmt, uint16_t column, int16_t cType,
                                                    int16_t sqlType, BaseOutString* out,
                                                    const BaseLongData::KeptReader* plan) noexcept
{
    // The general value step goes through the catalog holder, the emulated
    // static cursor or the driver's value in whole or in pieces; a plain
    // result's whole value comes straight from the driver's reader of the
    // column, which leaves what it would not give whole.
    // Of the values of variable length only text comes this way, and only
    // whole: the reader leaves a value it would cut to the general step,
    // which cuts it as the pieces that follow expect. A maximum length
    // and a translation library keep them all on the general step; an
    // attribute may set either between two calls.
    const bool varLength = plan != nullptr ? plan->varLength : baseIsVarLengthType(sqlType);
    if (varLength && (baseTextRoads(stmt) & kBaseTextWholeLong) == 0)
        return BaseReadOutcome::left;
    // The column's plan was made only where the rest held, and it holds for
    // the result.
    if (plan == nullptr) {
        if (varLength && (!baseSqlTypeFacts(sqlType).character || (cType != SQL_C_CHAR && cType != SQL_C_WCHAR)))
            return BaseReadOutcome::left;
        if ((stmt.statementText.executionMode() == kBaseExecCatalog &&
             stmt.catalogResults.currentHolder() != nullptr) ||
            baseStaticCursorEmulated(&stmt))
            return BaseReadOutcome::left;
        // The reader a column's first SQLGetData found serves its later rows.
        const bool mayStream = baseStreamsColumnType(stmt, sqlType) &&
                               (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY);
        BaseColumnReader found;
        if (!stmt.boundColumnReader(column, cType, mayStream, &found))
            found = BaseColumnReader{};
        plan = stmt.resultSet.longData().keepReader(column, stmt.resultSet.columnCount(), cType, sqlType, varLength,
                                                    found);
        if (plan == nullptr)
            return BaseReadOutcome::failed;
    }
    const BaseColumnReader* reader = &plan->reader;
    if (reader->read == nullptr)
        return BaseReadOutcome::left;
    return reader->read(reader->reader, cType, out);
}

// The value step SQLGetData's two paths share: the bookmark, a catalog
// result and the emulated static cursor answer first; then the driver's
// value, streamed when the connection streams the column's type (the lean
// path asks the driver per value), else whole.
KaStatus columnValue(BaseStatement& stmt, uint16_t column, int16_t cType, BaseOutString* out, bool continuing,
                     int32_t passThrough, bool lean) noexcept
{
    // The bookmark column is the framework's, not the driver's.
    if (column == 0)
        return baseBookmarkData(stmt, cType, out, static_cast<int64_t>(stmt.resultSet.rowsetState().rowsetPosition()));
    // A catalog result answers from its holder; the driver's hooks read the
    // driver's own result, which a catalog function reads while it builds.
    if (stmt.statementText.executionMode() == kBaseExecCatalog && stmt.catalogResults.currentHolder() != nullptr) {
        if (catalogColumnHidden(&stmt, column))
            return stmt.catalogResults.currentHolder()->putNull(cType, out);
        return stmt.catalogResults.currentHolder()->putColumn(column, cType, out);
    }
    if (baseStaticCursorEmulated(&stmt))
        return stmt.getCachedData(column, cType, out);
    return baseStreamColumnValue(stmt, stmt.resultSet.longData(), column, cType, out, continuing, passThrough, lean);
}

}  // namespace

KaStatus BaseStatement::getDataQuick(uint16_t column, int16_t cType, BaseOutString* out, bool continuing,
                                     int32_t passThrough) noexcept
{
    return columnValue(*this, column, cType, out, continuing, passThrough, true);
}

KaStatus BaseStatement::getDataCore(uint16_t column, int16_t cType, BaseOutString* out, bool continuing,
                                    int32_t passThrough) noexcept
{
    const BaseIRDRecord* col = ird != nullptr ? ird->irdRecord(column) : nullptr;
    const int64_t maxLength = attributeValues[kBaseAttrMaxLength];
    const int16_t type = col != nullptr ? col->conciseType : 0;
    const bool longColumn = type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
    if (maxLength == 0 || !longColumn)
        return columnValue(*this, column, cType, out, continuing, passThrough, false);
    // SQL_ATTR_MAX_LENGTH cuts long values silently: the buffer is narrowed
    // to what is left of the allowance, and the cut is no truncation.
    int64_t remaining = maxLength - resultSet.longData().consumedBytes();
    if (remaining < 0)
        remaining = 0;
    const bool character = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
    int64_t limit = remaining;
    if (character)
        limit = (type == SQL_LONGVARBINARY ? 2 * remaining : remaining) + baseTerminatorBytes(*this, cType);
    const bool limited = out->bufferLength >= limit;
    if (limited)
        out->bufferLength = limit;
    const KaDiagMark mark;
    if (columnValue(*this, column, cType, out, continuing, passThrough, false).failed())
        return KaStatus::failure();
    KaErrorList* list = mark.list();
    if (!limited || list == nullptr || !list->hasOnlyWarnings() || mark.posted() == 0)
        return KaStatus::success();
    KaError* last = list->last();
    if (last == nullptr || last->sqlstateMsg != kBaseIdxTruncated)
        return KaStatus::success();
    const bool cutAtSource = last->nativeCode == MSG_VALUE_CUT_AT_SOURCE;
    list->discardLast();
    if (!cutAtSource) {
        const int64_t shown = limit - (character ? baseTerminatorBytes(*this, cType) : 0);
        if (out->length64 != nullptr)
            *out->length64 = shown;
        // The allowance is used up: nothing more of the value is given.
        resultSet.longData().useUpAllowance(maxLength, shown);
    }
    return KaStatus::success();
}

int16_t BaseStatement::generalValue(uint16_t column, int16_t cType, void* value, int64_t bufferLength,
                                    int64_t* indicator) noexcept
{
    if (statementState() != BaseStmtState::cursorOpen || resultSet.rowsetState().currentRow() <= 0) {
        basePostError(statementState() < BaseStmtState::executed ? kBaseIdxSequence : kBaseIdxCursorState);
        return SQL_ERROR;
    }
    if (bufferLength < 0) {
        basePostError(kBaseIdxBadLength);
        return SQL_ERROR;
    }
    if (value == nullptr) {
        basePostError(kBaseIdxNullPointer);
        return SQL_ERROR;
    }
    // The column's plan, once a call as this C type made it: the checks of
    // the C type, the column number, the column's record and the conversion
    // passed then, on the same result, and would pass again.
    const BaseLongData::KeptReader* plan =
        cType != SQL_ARD_TYPE ? resultSet.longData().keptReader(column, cType) : nullptr;
    if (plan == nullptr) {
        if (cType != SQL_C_DEFAULT && cType != SQL_ARD_TYPE && !baseIsKnownCType(cType) &&
            baseCheckKnownCType(cType).failed())
            return SQL_ERROR;
        if ((column == 0 && attributeValues[kBaseAttrUseBookmarks] == SQL_UB_OFF) || column > resultSet.columnCount()) {
            basePostError(kBaseIdxBadDescIndex);
            return SQL_ERROR;
        }
    }
    if (forwardOnly(this) && resultSet.rowsetState().rowsetRowCount() > 1) {
        basePostError(kBaseIdxCursorPosition);
        return SQL_ERROR;
    }
    const uint16_t status = rowStatusOf(*this, static_cast<int64_t>(resultSet.rowsetState().rowsetPosition()));
    if (status == SQL_ROW_NOROW) {
        basePostError(kBaseIdxCursorState);
        return SQL_ERROR;
    }
    if (status == SQL_ROW_DELETED || status == SQL_ROW_ERROR) {
        basePostError(kBaseIdxCursorPosition);
        return SQL_ERROR;
    }
    resultSet.longData().stampRow(resultSet.rowsetState().rowSerial());
    int16_t asked = cType;
    int16_t sqlType = 0;
    if (plan != nullptr) {
        sqlType = plan->sqlType;
    } else {
        BaseIRDRecord* col = ird->irdRecord(column);
        if (col == nullptr) {
            basePostError(kBaseIdxBadDescIndex);
            return SQL_ERROR;
        }
        sqlType = col->conciseType;
        // The C type asked for: the ARD's for SQL_ARD_TYPE, the column's
        // default for SQL_C_DEFAULT.
        if (asked == SQL_ARD_TYPE) {
            const BaseAXDRecord* rec = ardRecord(column);
            asked = rec != nullptr ? rec->conciseType : SQL_C_DEFAULT;
        }
        if (baseOdbc2Application(connection) && asked >= SQL_C_DATE && asked <= SQL_C_TIMESTAMP)
            asked = static_cast<int16_t>(asked + (SQL_C_TYPE_DATE - SQL_C_DATE));
        if (asked == SQL_C_DEFAULT)
            asked = checkColumnCType(sqlType, column, col);
        // A plan made for the type this one resolved to serves its reader.
        plan = resultSet.longData().keptReader(column, asked);
    }
    bool continuing = false;
    if (column != resultSet.longData().valueColumn()) {
        const bool boundRange = column <= highestBoundColumn;
        if ((boundRange || column < resultSet.longData().valueColumn()) && connection != nullptr) {
            // What SQLGetData may do beyond the unbound columns in order.
            uint64_t answer = 0;
            uint32_t extensions = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
            if (connection->getInfoValue(SQL_GETDATA_EXTENSIONS, &answer, sizeof extensions, nullptr) == SQL_SUCCESS)
                std::memcpy(&extensions, &answer, sizeof extensions);
            const BaseAXDRecord* bound = boundRange ? ardRecord(column) : nullptr;
            const bool allowed =
                (column >= resultSet.longData().valueColumn() || (extensions & SQL_GD_ANY_ORDER) != 0) &&
                (!boundRange || (extensions & SQL_GD_ANY_COLUMN) != 0) &&
                (bound == nullptr || bound->dataPtr == nullptr || (extensions & SQL_GD_BOUND) != 0);
            if (!allowed) {
                basePostError(kBaseIdxBadDescIndex);
                return SQL_ERROR;
            }
        }
    }
    switch (resultSet.longData().beginValue(*this, column, asked)) {
    case BaseLongData::ValueStart::over:
        if (indicator != nullptr)
            *indicator = 0;
        return SQL_NO_DATA;
    case BaseLongData::ValueStart::retyped: basePostError(kBaseIdxBufferType); return SQL_ERROR;
    case BaseLongData::ValueStart::continuing: continuing = true; break;
    case BaseLongData::ValueStart::fresh: break;
    }
    if (plan == nullptr && !resultSet.longData().conversionAllowed(column, sqlType, asked))
        return SQL_ERROR;
    BaseOutString out(value, bufferLength, indicator, indicator);
    out.piecesFollow = true;
    KaErrorList* list = callList();
    const KaDiagMark mark(list);
    BaseReadOutcome read = BaseReadOutcome::left;
    if (!continuing && cType != SQL_ARD_TYPE && !resultSet.longData().fullPath() && column != 0 &&
        resultSet.longData().streamingConverter() == nullptr) {
        // A planned value of fixed length goes straight to its reader, as
        // directColumnValue would send it, without the call.
        if (plan != nullptr && !plan->varLength && plan->reader.read != nullptr)
            read = plan->reader.read(plan->reader.reader, asked, &out);
        else
            read = directColumnValue(*this, column, asked, sqlType, &out, plan);
    }
    if (read == BaseReadOutcome::left)
        read = baseReadOutcome(cType == SQL_ARD_TYPE || resultSet.longData().fullPath()
                                   ? getDataCore(column, asked, &out, continuing, 0)
                                   : getDataQuick(column, asked, &out, continuing, 0));
    if (read != BaseReadOutcome::written) {
        resultSet.longData().abandonValue(*this, continuing);
        return SQL_ERROR;
    }
    return baseSqlReturn(resultSet.longData().finishPiece(*this, column, asked, sqlType, bufferLength, mark, 0));
}
