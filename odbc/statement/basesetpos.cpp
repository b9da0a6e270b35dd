// SQLSetPos and SQLBulkOperations: the checks of a call, the work loop over
// the rows it names, and the two ways of doing a row operation: through the
// driver's row hooks, or by an INSERT, or an UPDATE or DELETE WHERE CURRENT
// OF the cursor, that a work statement of the same connection runs with the
// row's bound buffers as its parameters.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <memory>
#include <utility>

#include "convert/basecvt.h"
#include "foundation/kadiscard.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/kastringw.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "odbc/statement/basecatalog.h"
#include "odbc/connection/baseconn.h"
#include "odbc/result/basecursortype.h"
#include "odbc/desc/basedesc.h"
#include "odbc/result/basecursorcaps.h"
#include "odbc/desc/basedescribe.h"
#include "odbc/result/basefetchsteps.h"
#include "odbc/result/basesetposcall.h"
#include "odbc/result/basesetposops.h"
#include "odbc/statement/basegetdata.h"
#include "odbc/statement/basesetpos.h"
#include "odbc/statement/basestmt.h"
#include "odbc/core/basestmterr.h"
#include "sql/basesql.h"
#include "sql/kascanne.h"

namespace {

// The driver's capability bit of each operation, SQL_POSITION to SQL_ADD;
// the framework's is the same bit shifted.
constexpr uint64_t kNativeBits[] = {kBaseCapPosition, kBaseCapRefresh, kBaseCapUpdate, kBaseCapDelete, kBaseCapAdd};
// Lock types SQL_LOCK_NO_CHANGE, SQL_LOCK_EXCLUSIVE, SQL_LOCK_UNLOCK.
constexpr uint64_t kLockBits[] = {kBaseCapLockNoChange | kBaseCapEmulatedLockNoChange, kBaseCapLockExclusive,
                                  kBaseCapLockUnlock};
// Every operation bit, native or emulated.
constexpr uint64_t kNativeOperations =
    kBaseCapUpdate | kBaseCapDelete | kBaseCapRefresh | kBaseCapPosition | kBaseCapAdd;
constexpr uint64_t kAnyOperation = kNativeOperations | (kNativeOperations << kBaseCapEmulatedShift);
constexpr uint64_t kPositionOrRefresh =
    kBaseCapPosition | kBaseCapRefresh | kBaseCapEmulatedPosition | kBaseCapEmulatedRefresh;
constexpr uint64_t kAnyAdd = kBaseCapAdd | kBaseCapEmulatedAdd;

// The longest table name the emulation writes into its text, in UTF-16 units.
constexpr size_t kMaxEmulatedTableName = 256;
// Room for a converted column value of a fixed-size C type; character and
// binary values get room from their length.
constexpr int64_t kColumnValueRoom = 512;
// The most bytes one byte of a character or binary value can become when
// converted for its column: hexadecimal digits take two, a single-byte
// character up to three of UTF-8 or four of UTF-32.
constexpr int64_t kMaxConversionGrowth = 4;

// What a call left waiting (BaseSetPosCall::begin starts with none).
constexpr int32_t kPendingNone = 0;
constexpr int32_t kPendingColumn = 1;  // a native operation waits for a column value
constexpr int32_t kPendingWork = 2;    // the work statement waits for a parameter value

// How the work on one row ended.
enum class RowOutcome { done, failed, refused, skipped, stop, waits };

// The work loop over the rows of the statement's SetPos call. A
// resumeColumn from SQLParamData continues the native row operation after
// that column. *needData is set when a value is asked for at execution. A
// failure is posted.
KaStatus setPosCore(BaseStatement& stmt, uint16_t resumeColumn, int16_t* needData) noexcept;
// The emulated row operations on rowset row `index`: an INSERT, or an
// UPDATE or DELETE WHERE CURRENT OF this cursor, run on a work statement.
// *rowsAffected is set when the server changed a row.
KaStatus positionedInsert(BaseStatement& stmt, int64_t index, int16_t* needData) noexcept;
KaStatus positionedUpdateDelete(BaseStatement& stmt, int64_t index, int16_t* needData, int16_t* rowsAffected) noexcept;
// The driver may no longer use the row it last positioned with a lock: a
// failure after marking that row SQL_ROW_ERROR; a success when it may go on.
KaStatus checkPositionedRow(BaseStatement& stmt) noexcept;
// The status of rowset row `index` into the internal array and the
// application's one, for an index below the rowset size.
void setRowStatusBoth(BaseStatement& stmt, int64_t index, uint16_t status) noexcept;

bool changesRows(uint16_t operation) noexcept
{
    return operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
}

// The rowset size: SQL_ROWSET_SIZE after SQLExtendedFetch, else the ARD's
// array size; at least 1.
int64_t rowsetSizeOf(const BaseStatement* stmt) noexcept
{
    int64_t n = stmt->resultSet.rowReports().extendedFetchMode()
                    ? stmt->attributeValues[kBaseAttrRowsetSize]
                    : (stmt->currentArd != nullptr ? stmt->currentArd->arraySize : 1);
    return n > 0 ? n : 1;
}

bool lockRows(const BaseStatement* stmt) noexcept
{
    return stmt->statementText.forUpdateClause() || stmt->attributeValues[kBaseAttrConcurrency] == SQL_CONCUR_LOCK;
}

// Where a bound column's value of rowset row `index` is, as the fetch moves
// rows into it: by the bind offset and one row step per row.
struct BoundValue {
    int16_t cType = SQL_C_DEFAULT;
    void* data = nullptr;
    int64_t* octets = nullptr;
    int64_t* indicator = nullptr;
    int64_t length = SQL_NTS;  // from the indicator or octet length
};

BoundValue boundValue(const BaseStatement* stmt, const BaseAXDRecord* rec, int16_t sqlType, int64_t index) noexcept
{
    BoundValue v;
    const BaseAXD* ard = stmt->currentArd;
    const int64_t offset = ard != nullptr && ard->bindOffsetPtr != nullptr ? *ard->bindOffsetPtr : 0;
    const int64_t rowSize = ard != nullptr ? ard->bindType : 0;
    v.cType = rec->conciseType == SQL_C_DEFAULT ? baseDefaultCType(sqlType, 0) : rec->conciseType;
    const int64_t fixed = baseFixedCTypeSize(v.cType);
    const int64_t stride = rowSize != SQL_BIND_BY_COLUMN ? rowSize : fixed != 0 ? fixed : rec->octetLength;
    const int64_t lengthStride = rowSize != SQL_BIND_BY_COLUMN ? rowSize : static_cast<int64_t>(sizeof(SQLLEN));
    if (rec->dataPtr != nullptr)
        v.data = static_cast<uint8_t*>(rec->dataPtr) + offset + index * stride;
    auto shift = [&](int64_t* p) noexcept {
        return p == nullptr ? nullptr
                            : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(p) + offset + index * lengthStride);
    };
    v.octets = shift(rec->octetLengthPtr);
    v.indicator = shift(rec->indicatorPtr);
    // Row-wise arrays need not align their length elements.
    int64_t flag = 0;
    if (v.indicator != nullptr)
        std::memcpy(&flag, v.indicator, sizeof flag);
    if (v.indicator != nullptr && flag == SQL_NULL_DATA)
        v.length = SQL_NULL_DATA;
    else if (v.octets != nullptr)
        std::memcpy(&v.length, v.octets, sizeof v.length);
    return v;
}

bool dataAtExecution(int64_t length) noexcept
{
    return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// A negative length that is none of the ones a bound value may carry.
bool badLength(int64_t length) noexcept
{
    return length < 0 && length != SQL_NULL_DATA && length != SQL_NTS && length != SQL_COLUMN_IGNORE &&
           !dataAtExecution(length);
}

bool isTextOrBinaryCType(int16_t t) noexcept
{
    return t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY;
}

// A value of cType and `length` bytes converted for column `column` and
// handed to the driver. The room follows the value: a character or binary
// value may grow when it becomes the column's text or bytes.
KaStatus sendConverted(BaseStatement* stmt, uint16_t column, int16_t cType, const void* data, int64_t length) noexcept
{
    BaseSetPosValue value{nullptr, SQL_NULL_DATA, 0, 1};
    if (length == SQL_NULL_DATA)
        return stmt->setPosColumnData(column, &value);
    int64_t room = kColumnValueRoom;
    if (isTextOrBinaryCType(cType) && length > (kColumnValueRoom - 16) / kMaxConversionGrowth)
        room = length > (INT64_MAX - 16) / kMaxConversionGrowth ? INT64_MAX : length * kMaxConversionGrowth + 16;
    RamPtr<uint8_t> buffer = ramMake<uint8_t>(static_cast<size_t>(room));
    if (!buffer)
        return KaStatus::failure();
    int32_t kind = 0;
    int64_t produced = 0;
    if (stmt->convertToColumnType(column, cType, data, length, buffer.get(), &kind, &produced, room).failed())
        return KaStatus::failure();
    value = {buffer.get(), produced, kind, 0};
    return stmt->setPosColumnData(column, &value);
}

// The table a cursor's text reads: the tokens after the first FROM up to a
// clause word, the end, or a token followed by a space (which still belongs
// to the name). Empty without FROM.
KaStatus tableNameOf(const uint16_t* sql, int64_t length, KaStringW* name) noexcept
{
    if (sql == nullptr || length <= 0)
        return KaStatus::success();
    static const char* const kEnds[] = {"WHERE", "ORDER", "FOR", "GROUP", "INTERSECT", "MINUS", "HAVING"};
    KaScannerW scanner(sql, static_cast<uint64_t>(length));
    scanner.backslashQuotes = 1;
    KaTokenW token;
    bool inName = false;
    for (;;) {
        scanner.nextToken(token, KA_SCAN_PLAIN);
        if (token.kind == KA_TOKEN_END || token.kind == KA_TOKEN_NONE)
            return KaStatus::success();
        if (!inName) {
            inName = sqlWordIs(token, "FROM");
            continue;
        }
        for (const char* end : kEnds)
            if (sqlWordIs(token, end))
                return KaStatus::success();
        if (name->append(token.data, token.len).failed())
            return KaStatus::failure();
        const auto after = static_cast<uint64_t>(token.start) + token.len;
        if (after < static_cast<uint64_t>(length) && sql[after] == u' ')
            return KaStatus::success();
    }
}

KaStatus appendAscii(KaStringW* out, const char* text) noexcept
{
    return out->appendNarrow(text, std::strlen(text));
}

// The identifier quote character of the connection; a space when it has none.
uint16_t quoteCharOf(BaseConnection* conn) noexcept
{
    uint16_t text[8] = {};
    int16_t length = 0;
    if (conn == nullptr || conn->getInfoValue(SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length) != SQL_SUCCESS)
        return u' ';
    return text[0] != 0 ? text[0] : u' ';
}

// A work statement is reset before it goes, so that what it holds goes back
// to the connection first.
struct WorkStatementDeleter {
    void operator()(BaseStatement* work) const noexcept
    {
        kaBestEffort(work->resetStatement(true, 0));
        delete work;  // the owner's own deleter
    }
};
using WorkStatement = std::unique_ptr<BaseStatement, WorkStatementDeleter>;

// The outcome of a work statement that finished its execution: the cursor
// is open again and, for UPDATE and DELETE, the row count is the work's.
void completeEmulation(BaseStatement* stmt, WorkStatement work, uint16_t operation, int16_t* rowsAffected) noexcept
{
    const bool failover = stmt->connection != nullptr && stmt->connection->failover.mode() != 0;
    if (failover)
        stmt->setExecState(BaseStmtState::cursorOpen);
    else
        stmt->returnToRecordedState(BaseStmtState::cursorOpen);
    if (operation != SQL_ADD) {
        stmt->resultSet.rowReports().recordRowCount(work->resultSet.rowReports().rowCount());
        if (rowsAffected != nullptr && work->resultSet.rowReports().rowCountValid() &&
            work->resultSet.rowReports().rowCount() != 0)
            *rowsAffected = 1;
    }
}

// One emulated operation on rowset row `index`.
KaStatus runEmulation(BaseStatement* stmt, int64_t index, uint16_t operation, int16_t* needData,
                      int16_t* rowsAffected) noexcept
{
    *needData = 0;
    if (rowsAffected != nullptr)
        *rowsAffected = 0;
    // The work statement waited for data and has finished since.
    if (stmt->resultSet.setPosCall().work() != nullptr) {
        bool failed = false;
        WorkStatement work(stmt->resultSet.setPosCall().takeWork(&failed));
        if (failed) {
            stmt->returnToRecordedState(BaseStmtState::cursorOpen);
            return KaStatus::failure();
        }
        completeEmulation(stmt, std::move(work), operation, rowsAffected);
        return KaStatus::success();
    }
    BaseConnection* conn = stmt->connection;
    if (conn == nullptr)
        return KaStatus::failure();
    KaExpected<BaseStatementOwner> made = conn->createStatement();
    if (made.failed())
        return KaStatus::failure();
    WorkStatement work(made->release());
    work->charCodePage = stmt->charCodePage;
    work->inheritConversionSettings(*stmt);
    KaStringW text;
    if (baseBuildEmulationText(*stmt, work.get(), index, operation, &text).failed())
        return KaStatus::failure();
    BaseSqlStringW sql(text.data, static_cast<int64_t>(text.len));
    // The positioned statement finds this cursor updatable while it is
    // prepared.
    const bool forUpdate = stmt->statementText.forUpdateClause();
    if (operation != SQL_ADD)
        stmt->statementText.recordForUpdateClause(true);
    const KaStatus prepared = work->prepareInternal(&sql);
    stmt->statementText.recordForUpdateClause(forUpdate);
    if (prepared.failed())
        return KaStatus::failure();
    int16_t need = 0;
    if (work->executeCore(0, &need, nullptr).failed())
        return KaStatus::failure();
    if (need != 0) {
        // The call holds the work statement until its data has come.
        BaseStatement* held = work.release();
        stmt->resultSet.setPosCall().holdWork(held);
        stmt->setExecState(BaseStmtState::needData);
        stmt->execution.paramProgress().askForParam(held->execution.paramProgress().paramAskedFor());
        *needData = 1;
        return KaStatus::success();
    }
    completeEmulation(stmt, std::move(work), operation, rowsAffected);
    return KaStatus::success();
}

// The refusals of SQLSetPos before the driver is asked, in their order.
KaStatus checkSetPos(BaseStatement* stmt, uint64_t row, uint16_t operation, uint16_t lockType) noexcept
{
    if (operation != SQL_ADD &&
        (stmt->resultSet.rowsetState().currentRow() == 0 || stmt->resultSet.rowsetState().currentRow() == -1)) {
        basePostError(kBaseIdxCursorState);
        return KaStatus::failure();
    }
    if (stmt->attributeValues[kBaseAttrCursorType] == SQL_CURSOR_FORWARD_ONLY && operation != SQL_ADD) {
        basePostErrorMsg(kBaseIdxCursorPosition, MSG_SETPOS_FORWARD_ONLY);
        return KaStatus::failure();
    }
    const uint64_t caps = baseCursorCapabilities(stmt);
    if (operation > SQL_ADD ||
        (caps & (kNativeBits[operation] | kNativeBits[operation] << kBaseCapEmulatedShift)) == 0 ||
        lockType > SQL_LOCK_UNLOCK || (caps & kLockBits[lockType]) == 0) {
        basePostError(kBaseIdxNotSupported);
        return KaStatus::failure();
    }
    if (changesRows(operation)) {
        if (stmt->attributeValues[kBaseAttrConcurrency] == SQL_CONCUR_READ_ONLY) {
            basePostErrorMsg(MSG_SQLSTATE_INVALID_ATTRIBUTE_IDENTIFIER, MSG_SETPOS_READ_ONLY_CURSOR);
            return KaStatus::failure();
        }
        if (stmt->statementText.executionMode() == kBaseExecCatalog) {
            basePostError(kBaseIdxNotSupported);
            return KaStatus::failure();
        }
    }
    stmt->refreshBoundColumns();
    if (stmt->highestBoundColumn == 0 && (operation == SQL_ADD || operation == SQL_UPDATE)) {
        basePostErrorMsg(MSG_SQLSTATE_DEGREE_MISMATCH, MSG_SETPOS_NO_BOUND_COLUMN);
        return KaStatus::failure();
    }
    if (row == 0 && operation == SQL_POSITION) {
        basePostError(kBaseIdxCursorPosition);
        return KaStatus::failure();
    }
    if (operation != SQL_ADD && row > stmt->resultSet.rowsetState().rowsetRowCount()) {
        basePostError(kBaseIdxRowValue);
        return KaStatus::failure();
    }
    return KaStatus::success();
}

// What every SetPos call needs first: a result, and no data at execution
// under way.
KaStatus checkCursor(BaseStatement* stmt) noexcept
{
    const BaseStmtState state = stmt->statementState();
    if (state == BaseStmtState::needData || state == BaseStmtState::mustPutData ||
        state == BaseStmtState::puttingData) {
        basePostError(kBaseIdxSequence);
        return KaStatus::failure();
    }
    if (state != BaseStmtState::cursorOpen) {
        basePostError(state == BaseStmtState::executed ? kBaseIdxCursorState : kBaseIdxSequence);
        return KaStatus::failure();
    }
    return KaStatus::success();
}

// The work loop run for a call and its answer.
int16_t runSetPos(BaseStatement* stmt, uint16_t resumeColumn) noexcept
{
    int16_t needData = 0;
    if (setPosCore(*stmt, resumeColumn, &needData).failed())
        return SQL_ERROR;
    return needData != 0 ? SQL_NEED_DATA : SQL_SUCCESS;
}

// The native column sending of rowset row `index` from column `from` on.
// *waits when a value is asked for at execution; a failure with the
// diagnostic posted (the driver's operation aborted).
KaStatus sendColumns(BaseStatement* stmt, int64_t index, uint16_t from, bool* waits) noexcept
{
    *waits = false;
    for (uint16_t c = from; c != 0 && c <= stmt->highestBoundColumn; ++c) {
        BaseIRDRecord* col = stmt->ird != nullptr ? stmt->ird->irdRecord(c) : nullptr;
        const BaseAXDRecord* rec = stmt->ardRecord(c);
        if (col == nullptr || rec == nullptr || rec->dataPtr == nullptr || col->updatable == SQL_ATTR_READONLY)
            continue;
        const KaDiagMark mark;
        const BoundValue v = boundValue(stmt, rec, col->conciseType, index);
        if (v.length == SQL_COLUMN_IGNORE)
            continue;
        if (dataAtExecution(v.length)) {
            const int16_t t = col->conciseType;
            if (t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY) {
                if (v.length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
                    col->dataAtExecLimit = SQL_LEN_DATA_AT_EXEC_OFFSET - v.length;
                } else {
                    // The column's size, within the long-data length the
                    // connection assumes for values of unknown length.
                    const auto size = static_cast<int64_t>(col->length > INT64_MAX ? INT64_MAX : col->length);
                    const uint64_t assumed =
                        stmt->connection != nullptr ? stmt->connection->options().defaultLongDataBuffLen : 0;
                    const auto placeholder = static_cast<int64_t>(assumed > INT64_MAX ? INT64_MAX : assumed);
                    col->dataAtExecLimit = placeholder > 0 && placeholder < size ? placeholder : size;
                }
            }
            col->dataAtExec.drop();
            stmt->setExecState(BaseStmtState::needData);
            stmt->resultSet.setPosCall().awaitColumn(index, c);
            *waits = true;
            return KaStatus::success();
        }
        KaStatus sent = KaStatus::failure();
        if (badLength(v.length)) {
            basePostError(kBaseIdxBadLength);
        } else {
            int64_t length = v.length;
            bool measured = true;
            if (length == SQL_NTS && v.cType == SQL_C_BINARY) {
                // Bytes have no terminator to measure them by.
                basePostError(kBaseIdxBadLength);
                measured = false;
            } else if (length == SQL_NTS) {
                length = v.cType == SQL_C_WCHAR  ? baseTerminatedLength(v.data, 2)
                         : v.cType == SQL_C_CHAR ? baseTerminatedLength(v.data, 1)
                                                 : baseFixedCTypeSize(v.cType);
            } else if (length != SQL_NULL_DATA && !isTextOrBinaryCType(v.cType)) {
                length = baseFixedCTypeSize(v.cType);
            }
            if (measured)
                sent = sendConverted(stmt, c, v.cType, v.data, length);
        }
        baseMarkDiagnostics(mark, index + 1, c);
        if (sent.failed()) {
            kaBestEffort(stmt->setPosAbort());
            return KaStatus::failure();
        }
        stmt->resultSet.setPosCall().columnSent();
    }
    if (!stmt->resultSet.setPosCall().anyColumnSent()) {
        kaBestEffort(stmt->setPosAbort());
        basePostErrorMsg(MSG_SQLSTATE_DEGREE_MISMATCH, MSG_SETPOS_NO_USABLE_COLUMN);
        return KaStatus::failure();
    }
    return KaStatus::success();
}

// The driver's row operation after its columns were sent.
KaStatus executeNative(BaseStatement* stmt, int64_t index, uint16_t operation) noexcept
{
    if (operation == SQL_UPDATE) {
        if (stmt->setPosUpdateExecute().failed())
            return KaStatus::failure();
        setRowStatusBoth(*stmt, index, SQL_ROW_UPDATED);
        return KaStatus::success();
    }
    if (stmt->setPosAddExecute().failed())
        return KaStatus::failure();
    setRowStatusBoth(*stmt, index, SQL_ROW_ADDED);
    return KaStatus::success();
}

// A native update or add of rowset row `index`, its columns from `from` on.
RowOutcome nativeChange(BaseStatement* stmt, int64_t index, uint16_t operation, uint16_t from) noexcept
{
    if (from == 1) {
        stmt->resultSet.setPosCall().startColumns();
        if ((operation == SQL_UPDATE ? stmt->setPosUpdateBegin() : stmt->setPosAddBegin()).failed())
            return RowOutcome::failed;
    }
    bool waits = false;
    if (sendColumns(stmt, index, from, &waits).failed())
        return RowOutcome::failed;
    if (waits) {
        stmt->resultSet.setPosCall().waitFor(kPendingColumn);
        return RowOutcome::waits;
    }
    return executeNative(stmt, index, operation).failed() ? RowOutcome::failed : RowOutcome::done;
}

// An emulated operation's answer as a row outcome.
RowOutcome emulated(BaseStatement* stmt, int64_t index, uint16_t operation, KaStatus status, int16_t needData,
                    int16_t rowsAffected) noexcept
{
    if (status.failed())
        return RowOutcome::failed;
    if (needData != 0) {
        stmt->resultSet.setPosCall().waitAt(index, kPendingWork);
        return RowOutcome::waits;
    }
    if (operation == SQL_ADD)
        setRowStatusBoth(*stmt, index, SQL_ROW_ADDED);
    else if (rowsAffected != 0)
        setRowStatusBoth(*stmt, index, operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED);
    return RowOutcome::done;
}

// The row operation itself, once the row stands.
RowOutcome operateOnRow(BaseStatement* stmt, int64_t index, uint64_t caps) noexcept
{
    const uint16_t operation = stmt->resultSet.setPosCall().operation();
    int16_t needData = 0;
    int16_t affected = 0;
    switch (operation) {
    case SQL_POSITION: return RowOutcome::done;
    case SQL_REFRESH:
        if (baseTransferBoundColumns(*stmt, index).failed())
            return RowOutcome::failed;
        setRowStatusBoth(*stmt, index, SQL_ROW_SUCCESS);
        return RowOutcome::done;
    case SQL_UPDATE:
        if ((caps & kBaseCapEmulatedUpdate) != 0) {
            const KaStatus status = positionedUpdateDelete(*stmt, index, &needData, &affected);
            return emulated(stmt, index, operation, status, needData, affected);
        }
        return nativeChange(stmt, index, operation, 1);
    case SQL_DELETE:
        if ((caps & kBaseCapEmulatedDelete) != 0) {
            const KaStatus status = positionedUpdateDelete(*stmt, index, &needData, &affected);
            return emulated(stmt, index, operation, status, needData, affected);
        }
        if (stmt->setPosDelete().failed())
            return RowOutcome::failed;
        setRowStatusBoth(*stmt, index, SQL_ROW_DELETED);
        return RowOutcome::done;
    default:
        if ((caps & kBaseCapEmulatedAdd) != 0) {
            const KaStatus status = positionedInsert(*stmt, index, &needData);
            return emulated(stmt, index, operation, status, needData, 0);
        }
        return nativeChange(stmt, index, operation, 1);
    }
}

// The row operation array entry of rowset row `index` (SQL_ROW_PROCEED
// without an array).
uint16_t rowOperationOf(const BaseStatement* stmt, int64_t index) noexcept
{
    const uint16_t* ops = stmt->resultSet.rowReports().extendedFetchMode()
                              ? stmt->resultSet.rowReports().extendedFetchStatusArray()
                              : (stmt->currentArd != nullptr ? stmt->currentArd->arrayStatusPtr : nullptr);
    return ops != nullptr ? ops[index] : SQL_ROW_PROCEED;
}

// One row of the loop, from its checks to its operation.
RowOutcome workOnRow(BaseStatement* stmt, int64_t index, uint64_t caps) noexcept
{
    const uint16_t operation = stmt->resultSet.setPosCall().operation();
    const bool whole = stmt->resultSet.setPosCall().wholeRowset();
    const bool wholeRefresh = whole && operation == SQL_REFRESH;
    if (stmt->resultSet.rowsetState().lastPositionedRow() != 0 && operation != SQL_ADD && !wholeRefresh &&
        checkPositionedRow(*stmt).failed())
        return RowOutcome::skipped;
    if (operation == SQL_ADD) {
        // An application that marks a row SQL_ROW_IGNORE wants it left out,
        // however the row is added.
        if (whole && rowOperationOf(stmt, index) == SQL_ROW_IGNORE)
            return RowOutcome::skipped;
        return operateOnRow(stmt, index, caps);
    }
    const uint16_t known = stmt->resultSet.rowsetState().getRowStatus(baseRowStatuses(*stmt), index);
    if (known == SQL_ROW_DELETED || known == SQL_ROW_NOROW || known == SQL_ROW_ERROR) {
        // Positioning on such a row would leave SQLGetData reading another
        // one, so it is refused as a single-row change is.
        if (!whole && (operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_POSITION)) {
            basePostErrorMsg(kBaseIdxCursorPosition, MSG_SETPOS_ROW_UNUSABLE)->addParamSigned(index + 1);
            return RowOutcome::refused;
        }
        return RowOutcome::skipped;
    }
    stmt->resultSet.rowsetState().positionInRowset(static_cast<uint64_t>(index));
    // Positioned on a row, the cursor reads it from its start, as after a
    // fetch: the same row positioned again included.
    stmt->resultSet.longData().resetForRow(*stmt);
    uint16_t status = SQL_ROW_NOROW;
    if (baseProbeRow(stmt, stmt->resultSet.rowsetState().currentRow() + index, &status, !wholeRefresh && lockRows(stmt))
            .failed())
        return RowOutcome::failed;
    if (status == SQL_ROW_DELETED) {
        setRowStatusBoth(*stmt, index, SQL_ROW_DELETED);
        basePostErrorMsg(kBaseIdxCursorPosition, MSG_SETPOS_ROW_UNUSABLE)->addParamSigned(index + 1);
        return RowOutcome::refused;
    }
    if (operation == SQL_REFRESH) {
        setRowStatusBoth(*stmt, index, status);
        if (status == SQL_ROW_NOROW)
            return RowOutcome::stop;
    } else if (status == SQL_ROW_NOROW) {
        basePostErrorMsg(kBaseIdxCursorPosition, MSG_SETPOS_ROW_UNUSABLE)->addParamSigned(index + 1);
        return RowOutcome::refused;
    }
    return operateOnRow(stmt, index, caps);
}

// A row that waited goes on where it stopped.
RowOutcome resumeRow(BaseStatement* stmt, uint16_t resumeColumn, uint64_t caps) noexcept
{
    const int32_t pending = stmt->resultSet.setPosCall().takePending();
    const int64_t index = stmt->resultSet.setPosCall().index();
    const uint16_t operation = stmt->resultSet.setPosCall().operation();
    if (pending == kPendingColumn)
        return nativeChange(stmt, index, operation, static_cast<uint16_t>(resumeColumn + 1));
    if (pending == kPendingWork) {
        int16_t needData = 0;
        int16_t affected = 0;
        const KaStatus status = operation == SQL_ADD ? positionedInsert(*stmt, index, &needData)
                                                     : positionedUpdateDelete(*stmt, index, &needData, &affected);
        return emulated(stmt, index, operation, status, needData, affected);
    }
    return workOnRow(stmt, index, caps);
}

}  // namespace

bool baseSetPosOffered(BaseConnection* conn, uint16_t functionId) noexcept
{
    if (conn == nullptr)
        return false;
    const uint64_t words[] = {conn->options().cursor.forwardCursorOps, conn->options().cursor.keysetCursorOps,
                              conn->options().cursor.dynamicCursorOps, conn->options().cursor.staticCursorOps};
    uint64_t all = 0;
    for (uint64_t w : words)
        all |= w;
    uint64_t answer = 0;
    uint32_t concurrency = SQL_SCCO_READ_ONLY;
    if (conn->getInfoValue(SQL_SCROLL_CONCURRENCY, &answer, sizeof concurrency, nullptr) == SQL_SUCCESS)
        std::memcpy(&concurrency, &answer, sizeof concurrency);
    const bool changes = (concurrency & ~static_cast<uint32_t>(SQL_SCCO_READ_ONLY)) != 0;
    if (functionId == SQL_API_SQLBULKOPERATIONS)
        return changes && (all & kAnyAdd) != 0;
    return (all & kPositionOrRefresh) != 0 || (changes && (all & kAnyOperation) != 0);
}

namespace {

void setRowStatusBoth(BaseStatement& stmt, int64_t index, uint16_t status) noexcept
{
    if (index < 0 || index >= rowsetSizeOf(&stmt))
        return;
    stmt.resultSet.rowsetState().setRowStatus(baseRowStatuses(stmt), index, status);
    stmt.resultSet.rowReports().setRowOperation(baseRowStatuses(stmt), index, status);
}

KaStatus checkPositionedRow(BaseStatement& stmt) noexcept
{
    const auto at = static_cast<int64_t>(stmt.resultSet.rowsetState().rowsetPosition());
    const uint16_t status = stmt.resultSet.rowsetState().getRowStatus(baseRowStatuses(stmt), at);
    const int64_t last = stmt.resultSet.rowsetState().takeLastPositionedRow();
    if (status == SQL_ROW_DELETED || status == SQL_ROW_ADDED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR)
        return KaStatus::success();
    if (stmt.setPosValidateBookmark(last, status != SQL_ROW_NOROW, status) == 0)
        return KaStatus::success();
    setRowStatusBoth(stmt, at, SQL_ROW_ERROR);
    return KaStatus::failure();
}

}  // namespace

// ---- The two calls ----------------------------------------------------------------------------

int16_t BaseStatement::setPos(uint64_t row, uint16_t operation, uint16_t lockType) noexcept
{
    if (checkCursor(this).failed() || checkSetPos(this, row, operation, lockType).failed())
        return SQL_ERROR;
    const int16_t hook = setPosHook(row, operation, lockType);
    if (hook == 0 || hook == 1)
        return hook == 0 ? SQL_SUCCESS : SQL_ERROR;
    if (row == 0 && (operation == SQL_UPDATE || operation == SQL_DELETE) && rowsetSizeOf(this) >= 2) {
        basePostError(kBaseIdxNotSupported);
        return SQL_ERROR;
    }
    resultSet.setPosCall().begin(row, operation);
    return runSetPos(this, 0);
}

int16_t BaseStatement::bulkOperations(int16_t operation) noexcept
{
    if (checkCursor(this).failed())
        return SQL_ERROR;
    if (operation != SQL_ADD || (baseCursorCapabilities(this) & kAnyAdd) == 0) {
        basePostError(kBaseIdxNotSupported);
        return SQL_ERROR;
    }
    if (attributeValues[kBaseAttrConcurrency] == SQL_CONCUR_READ_ONLY) {
        basePostErrorMsg(MSG_SQLSTATE_INVALID_ATTRIBUTE_IDENTIFIER, MSG_SETPOS_READ_ONLY_CURSOR);
        return SQL_ERROR;
    }
    if (statementText.executionMode() == kBaseExecCatalog) {
        basePostError(kBaseIdxNotSupported);
        return SQL_ERROR;
    }
    refreshBoundColumns();
    if (highestBoundColumn == 0) {
        basePostErrorMsg(MSG_SQLSTATE_DEGREE_MISMATCH, MSG_SETPOS_NO_BOUND_COLUMN);
        return SQL_ERROR;
    }
    resultSet.setPosCall().begin(0, SQL_ADD);
    return runSetPos(this, 0);
}

// ---- The work loop ------------------------------------------------------------------------------

namespace {

KaStatus setPosCore(BaseStatement& stmt, uint16_t resumeColumn, int16_t* needData) noexcept
{
    BaseSetPosCall& call = stmt.resultSet.setPosCall();
    *needData = 0;
    const int64_t width = rowsetSizeOf(&stmt);
    if (stmt.resultSet.rowsetState().lastPositionedRow() != 0 && call.pending() == kPendingNone &&
        checkPositionedRow(stmt).failed())
        return KaStatus::failure();
    if (stmt.ird == nullptr || stmt.ird->resizeRowStatus(width, 1).failed())
        return KaStatus::failure();
    stmt.resultSet.rowsetState().rowStatusesChanged();
    call.stopAwaiting();
    const uint16_t operation = call.operation();
    const bool whole = call.wholeRowset();
    const uint64_t caps = baseCursorCapabilities(&stmt);
    KaErrorList* list = KaErrorCurrentList();
    int64_t i = 0;
    int64_t end = 0;
    bool resuming = call.pending() != kPendingNone;
    if (!resuming) {
        if (baseCheckBindings(&stmt, width).failed())
            return KaStatus::failure();
        if (whole) {
            int64_t n = static_cast<int64_t>(stmt.resultSet.rowsetState().rowsetRowCount());
            if (operation == SQL_ADD && !stmt.resultSet.rowReports().extendedFetchMode())
                n = stmt.currentArd != nullptr && stmt.currentArd->arraySize > 0 ? stmt.currentArd->arraySize : 1;
            i = 0;
            end = n;
        } else {
            i = static_cast<int64_t>(call.row()) - 1;
            end = i + 1;
        }
        call.startRows(end, stmt.resultSet.rowsetState().rowsetPosition());
        if (changesRows(operation) && stmt.connection != nullptr && stmt.connection->beginTransaction().failed())
            return KaStatus::failure();
    } else {
        i = call.index();
    }
    for (; i < call.end(); ++i) {
        const KaDiagMark mark;
        RowOutcome outcome = resuming ? resumeRow(&stmt, resumeColumn, caps) : workOnRow(&stmt, i, caps);
        resuming = false;
        if (outcome == RowOutcome::waits) {
            *needData = 1;
            return KaStatus::success();
        }
        baseMarkDiagnostics(mark, i + 1, -1);
        if (outcome == RowOutcome::stop)
            break;
        if (outcome == RowOutcome::skipped)
            continue;
        call.rowWorked();
        if (outcome == RowOutcome::done)
            continue;
        if (outcome == RowOutcome::failed)
            setRowStatusBoth(stmt, i, SQL_ROW_ERROR);
        if (!whole)
            return KaStatus::failure();
        if (outcome == RowOutcome::failed)
            call.rowFailed();
        if (stmt.resultSet.rowReports().extendedFetchMode()) {
            basePostWarning(kBaseIdxErrorInRow);
            if (mark.list() != nullptr)
                mark.list()->moveLastTo(mark.start());
        }
        call.noteError(mark.start());
    }
    if (!whole)
        return KaStatus::success();
    // The cursor stands where the call found it.
    stmt.resultSet.rowsetState().positionInRowset(call.startPosition());
    const auto at = static_cast<int64_t>(stmt.resultSet.rowsetState().rowsetPosition());
    if (operation == SQL_ADD) {
        if (stmt.resultSet.rowsetState().lastPositionedRow() != 0) {
            uint16_t status = SQL_ROW_NOROW;
            const KaDiagMark mark;
            if (baseProbeRow(&stmt, stmt.resultSet.rowsetState().currentRow() + at, &status, lockRows(&stmt))
                    .failed()) {
                setRowStatusBoth(stmt, at, SQL_ROW_ERROR);
                baseMarkDiagnostics(mark, at + 1, -1);
                call.noteError(mark.start());
            }
        }
    } else if (stmt.resultSet.rowsetState().getRowStatus(baseRowStatuses(stmt), at) == SQL_ROW_SUCCESS &&
               stmt.resultSet.rowsetState().currentRow() > 0) {
        uint16_t status = SQL_ROW_NOROW;
        if (baseProbeRow(&stmt, stmt.resultSet.rowsetState().currentRow() + at, &status, lockRows(&stmt)).failed())
            return KaStatus::failure();
    }
    const bool allFailed = call.allRowsFailed();
    // Failing rows do not stop the rowset: while some row came through,
    // their errors are reported as warnings.
    if (!allFailed && call.firstError() >= 0 && list != nullptr)
        list->demoteFrom(static_cast<size_t>(call.firstError()));
    return KaStatus::failureIf(allFailed);
}

// ---- The emulation -------------------------------------------------------------------------------

KaStatus positionedInsert(BaseStatement& stmt, int64_t index, int16_t* needData) noexcept
{
    return runEmulation(&stmt, index, SQL_ADD, needData, nullptr);
}

KaStatus positionedUpdateDelete(BaseStatement& stmt, int64_t index, int16_t* needData, int16_t* rowsAffected) noexcept
{
    return runEmulation(&stmt, index, stmt.resultSet.setPosCall().operation(), needData, rowsAffected);
}

}  // namespace

KaStatus baseBuildEmulationText(BaseStatement& stmt, BaseStatement* work, int64_t index, uint16_t operation,
                                KaStringW* text) noexcept
{
    KaStringW table;
    if (tableNameOf(stmt.statementText.savedText(), stmt.statementText.savedTextLength(), &table).failed())
        return KaStatus::failure();
    if (table.len > kMaxEmulatedTableName) {
        basePostErrorMsg(kBaseIdxGeneralError,
                         operation == SQL_ADD ? MSG_SETPOS_ADD_TABLE_TOO_LONG : MSG_SETPOS_OP_TABLE_TOO_LONG);
        return KaStatus::failure();
    }
    const char* head = operation == SQL_ADD ? " INSERT INTO " : operation == SQL_UPDATE ? " UPDATE " : " DELETE FROM ";
    if (appendAscii(text, head).failed() || text->append(table.data, table.len).failed())
        return KaStatus::failure();
    if (operation == SQL_ADD || operation == SQL_UPDATE) {
        if (appendAscii(text, operation == SQL_ADD ? "(" : " SET ").failed())
            return KaStatus::failure();
        const uint16_t k = stmt.highestBoundColumn < stmt.resultSet.columnCount() ? stmt.highestBoundColumn
                                                                                  : stmt.resultSet.columnCount();
        if (work->currentApd == nullptr || work->ipd == nullptr || work->currentApd->setRecordCount(k).failed() ||
            work->ipd->setRecordCount(k).failed())
            return KaStatus::failure();
        const uint16_t quote = quoteCharOf(stmt.connection);
        uint16_t p = 0;
        for (uint16_t c = 1; c <= k; ++c) {
            const BaseAXDRecord* rec = stmt.ardRecord(c);
            const BaseIRDRecord* col = stmt.ird != nullptr ? stmt.ird->irdRecord(c) : nullptr;
            if (rec == nullptr || rec->dataPtr == nullptr || col == nullptr)
                continue;
            const BoundValue v = boundValue(&stmt, rec, col->conciseType, index);
            if (v.length == SQL_COLUMN_IGNORE)
                continue;
            if (badLength(v.length)) {
                const KaDiagMark mark;
                basePostError(kBaseIdxBadLength);
                baseMarkDiagnostics(mark, index + 1, c);
                return KaStatus::failure();
            }
            const uint16_t* name =
                col->baseColumnName != nullptr && col->baseColumnName[0] != 0 ? col->baseColumnName : col->name;
            if (name == nullptr || name[0] == 0 || col->updatable == SQL_ATTR_READONLY)
                continue;
            ++p;
            BaseIPDRecord* param = work->ipd->ipdRecord(p);
            BaseAXDRecord* app = work->currentApd->axdRecord(p);
            if (param == nullptr || app == nullptr || param->copyFrom(*col).failed() || app->copyFrom(*rec).failed())
                return KaStatus::failure();
            // The IRD's value buffers are its own; the parameter reads the
            // application's row.
            param->octetLengthPtr = nullptr;
            param->indicatorPtr = nullptr;
            param->paramType = SQL_PARAM_INPUT;
            param->checked = 0;
            app->dataPtr = v.data;
            app->octetLengthPtr = v.octets;
            app->indicatorPtr = v.indicator;
            size_t n = 0;
            while (name[n] != 0)
                ++n;
            if ((p > 1 && text->appendChar(u',').failed()) || (quote != u' ' && text->appendChar(quote).failed()) ||
                text->append(name, n).failed() || (quote != u' ' && text->appendChar(quote).failed()) ||
                (operation == SQL_UPDATE && appendAscii(text, "=?").failed()))
                return KaStatus::failure();
        }
        if (p == 0) {
            basePostErrorMsg(MSG_SQLSTATE_DEGREE_MISMATCH, MSG_SETPOS_NO_USABLE_COLUMN);
            return KaStatus::failure();
        }
        if (work->currentApd->setRecordCount(p).failed() || work->ipd->setRecordCount(p).failed())
            return KaStatus::failure();
        if (operation == SQL_ADD) {
            if (appendAscii(text, ")values(?").failed())
                return KaStatus::failure();
            for (uint16_t q = 2; q <= p; ++q)
                if (appendAscii(text, ",?").failed())
                    return KaStatus::failure();
            return text->appendChar(u')');
        }
    }
    const uint16_t* cursor = stmt.cursorNameText();
    if (cursor == nullptr) {
        if (stmt.generateCursorName().failed())
            return KaStatus::failure();
        cursor = stmt.cursorNameText();
    }
    size_t n = 0;
    while (cursor != nullptr && cursor[n] != 0)
        ++n;
    if (appendAscii(text, " WHERE CURRENT OF ").failed() || text->append(cursor, n).failed())
        return KaStatus::failure();
    return KaStatus::success();
}

void baseSetPosDropWaiting(BaseStatement& stmt, uint16_t column, BaseStatement* work) noexcept
{
    BaseIRDRecord* col = column != 0 && stmt.ird != nullptr ? stmt.ird->irdRecord(column) : nullptr;
    if (col != nullptr)
        col->dataAtExec.drop();
    WorkStatement(work).reset();
}

bool baseCancelSetPosWait(BaseStatement& stmt) noexcept
{
    if (!stmt.resultSet.setPosAwaitsData())
        return false;
    BaseSetPosCall& call = stmt.resultSet.setPosCall();
    // A native operation has the driver's row under way; an emulated one's
    // work statement goes with it.
    if (call.work() == nullptr)
        kaBestEffort(stmt.setPosAbort());
    call.dropSetPosWork(stmt);
    stmt.returnToRecordedState(BaseStmtState::cursorOpen);
    return true;
}

// ---- Data at execution -----------------------------------------------------------------------------

int16_t baseSetPosPutData(BaseStatement& stmt, void* data, int64_t length) noexcept
{
    BaseStatement* work = stmt.resultSet.setPosCall().work();
    if (work != nullptr) {
        const int16_t rc = work->execution.paramProgress().putDataCore(*work, data, length);
        stmt.setExecState(work->statementState());
        return rc;
    }
    return stmt.execution.paramProgress().putDataCore(stmt, data, length);
}

int16_t baseSetPosParamData(BaseStatement& stmt, void** value) noexcept
{
    BaseSetPosCall& call = stmt.resultSet.setPosCall();
    if (stmt.statementState() != BaseStmtState::needData && stmt.statementState() != BaseStmtState::puttingData) {
        basePostError(kBaseIdxSequence);
        return SQL_ERROR;
    }
    if (call.work() != nullptr) {
        BaseStatement* work = call.work();
        const int16_t rc = work->execution.paramProgress().paramDataCore(*work, value);
        if (rc == SQL_NEED_DATA) {
            stmt.setExecState(work->statementState());
            stmt.execution.paramProgress().askForParam(work->execution.paramProgress().paramAskedFor());
            call.awaitWork();
            return SQL_NEED_DATA;
        }
        // The work statement is through: the row's outcome is settled and
        // the loop goes on.
        call.finishWork(rc == SQL_ERROR);
        return runSetPos(&stmt, 0);
    }
    const uint16_t c = call.column();
    BaseIRDRecord* col = stmt.ird != nullptr ? stmt.ird->irdRecord(c) : nullptr;
    const BaseAXDRecord* rec = stmt.ardRecord(c);
    if (col == nullptr || rec == nullptr) {
        basePostError(kBaseIdxGeneralError);
        return SQL_ERROR;
    }
    if (stmt.statementState() == BaseStmtState::puttingData) {
        const int16_t cType =
            rec->conciseType == SQL_C_DEFAULT ? baseDefaultCType(col->conciseType, 0) : rec->conciseType;
        static const uint8_t kNoBytes = 0;
        const void* bytes = col->dataAtExec.hasRoom() ? col->dataAtExec.bytes() : &kNoBytes;
        const KaDiagMark mark;
        const KaStatus sent = sendConverted(&stmt, c, cType, bytes, col->dataAtExec.length());
        col->dataAtExec.drop();
        stmt.execution.paramProgress().putDataBufferFreed();
        baseMarkDiagnostics(mark, call.index() + 1, c);
        if (sent.failed()) {
            kaBestEffort(stmt.setPosAbort());
            setRowStatusBoth(stmt, call.index(), SQL_ROW_ERROR);
            call.dropSetPosWork(stmt);
            stmt.returnToRecordedState(BaseStmtState::cursorOpen);
            return SQL_ERROR;
        }
        stmt.returnToRecordedState(BaseStmtState::cursorOpen);
        return runSetPos(&stmt, c);
    }
    // The column's value is asked for: its token is the bound buffer of the
    // row.
    col->dataAtExec.begin();
    if (value != nullptr)
        *value = boundValue(&stmt, rec, col->conciseType, call.index()).data;
    stmt.setExecState(BaseStmtState::mustPutData);
    return SQL_NEED_DATA;
}
