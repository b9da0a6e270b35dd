// Statement failover: the replay events a statement keeps for the states it
// reaches, its move onto the connection that replaced a lost one (settings
// kept, prepared text prepared again), the check at the end of a call
// whether a link failure is to be repaired by a reconnect, and the private
// copy of parameter values a select failover re-executes with.
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <utility>

#include "convert/basestring.h"
#include "foundation/kadiscard.h"
#include "foundation/kaencode.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"
#include "kamessages.h"
#include "odbc/connection/basebufferedevent.h"
#include "odbc/connection/basereplayevents.h"
#include "odbc/connection/basecalllock.h"
#include "odbc/connection/baseconn.h"
#include "odbc/result/basecursortype.h"
#include "odbc/desc/basedesc.h"
#include "odbc/result/basefetchsteps.h"
#include "odbc/core/baselinkfailure.h"
#include "odbc/result/baseresulthash.h"
#include "odbc/statement/basestmt.h"
#include "odbc/core/basestmterr.h"
#include "odbc/connection/basestubconn.h"
#include "sql/basesql.h"

namespace {

// failoverState: moved to the new connection, and the statement that
// cannot be restored.
constexpr int32_t kFailoverMoved = 1;

// The replay level of a statement state; -1 for the states that keep none.
int replayLevelOf(BaseStmtState state) noexcept
{
    switch (state) {
    case BaseStmtState::allocated: return kBaseReplayAllocatedLevel;
    case BaseStmtState::prepared: return kBaseReplayPreparedLevel;
    case BaseStmtState::executed: return kBaseReplayExecutedLevel;
    case BaseStmtState::cursorOpen: return kBaseReplayCursorLevel;
    default: return -1;
    }
}

// Bytes of a parameter value the replay copy keeps: what the value holds,
// never more than its buffer.
int64_t replayValueBytes(const void* data, int64_t bufferLength, int64_t valueLength, int64_t indicator,
                         int64_t unit) noexcept
{
    if (indicator == SQL_NULL_DATA || indicator == SQL_DEFAULT_PARAM || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET)
        return 0;
    int64_t n = valueLength;
    if (n == SQL_NTS || indicator == SQL_NTS) {
        // Text up to its terminator, looked for only inside the buffer (in
        // whole units); a buffer of unknown length gives the text as far as
        // its terminator, as ODBC reads it.
        const auto* bytes = static_cast<const uint8_t*>(data);
        const int64_t limit = bufferLength > 0 ? bufferLength - bufferLength % unit : INT32_MAX;
        auto terminator = [bytes, unit](int64_t at) noexcept {
            for (int64_t k = 0; k < unit; ++k)
                if (bytes[at + k] != 0)
                    return false;
            return true;
        };
        n = 0;
        while (n + unit <= limit && !terminator(n))
            n += unit;
        // Its terminator too, when it lies inside the buffer.
        if (n + unit <= limit)
            n += unit;
        return n;
    }
    if (n <= 0)
        n = bufferLength;
    if (bufferLength > 0 && n > bufferLength)
        n = bufferLength;
    return n > 0 ? n : 0;
}

// A query that select failover executes again: FailoverMode 2, a SELECT
// run without a parameter array, on a connection in autocommit mode (in a
// transaction the rows could differ for reasons of its own).
bool selectReplayable(const BaseStatement* stmt) noexcept
{
    const BaseConnection* c = stmt->connection;
    return c != nullptr && c->failover.mode() == kBaseFailoverModeQueries && stmt->failover.canReplay() &&
           stmt->failover.lastExecutedKind() == KA_STMT_SELECT && c->autocommit != 0;
}

// The call that ended may run once more on the new connection: select
// failover is on and the statement's query can run again (a prepared or
// directly executed text, or a call that just prepared or executed one).
bool callRepeatable(const BaseStatement* stmt) noexcept
{
    const BaseConnection* c = stmt->connection;
    if (c == nullptr || c->failover.mode() != kBaseFailoverModeQueries || !stmt->failover.canReplay())
        return false;
    // Only a query runs twice: a statement that changes data may have done
    // so before the link broke. An execute call still knows its kind; a
    // fetch asks the execution it reads.
    const int32_t kind = stmt->statementText.statementKind() != 0 ? stmt->statementText.statementKind()
                                                                  : stmt->failover.lastExecutedKind();
    if (kind != KA_STMT_SELECT && stmt->failover.lastCall() != SQL_API_SQLPREPARE)
        return false;
    return stmt->statementText.executionMode() == kBaseExecPrepared ||
           stmt->statementText.executionMode() == kBaseExecDirect ||
           (stmt->statementText.executionMode() == kBaseExecNone &&
            (stmt->failover.lastCall() == SQL_API_SQLEXECDIRECT || stmt->failover.lastCall() == SQL_API_SQLPREPARE));
}

// The calls that only read what an execution made: when one meets the lost
// link, the statement had run.
bool readsResult(uint16_t apiId) noexcept
{
    switch (apiId) {
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
    case SQL_API_SQLEXTENDEDFETCH:
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLMORERESULTS: return true;
    default: return false;
    }
}

// A fetch of more than one row reports a link failure met after its first
// rows as a warning. Select failover repairs it at once and repeats the
// whole rowset; without it the next fetch meets the failure.
bool afterArrayFetch(const BaseStatement* stmt) noexcept
{
    if (stmt->connection == nullptr || stmt->connection->failover.mode() != kBaseFailoverModeQueries)
        return false;
    switch (stmt->failover.lastCall()) {
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL: return stmt->currentArd != nullptr && stmt->currentArd->arraySize > 1;
    case SQL_API_SQLEXTENDEDFETCH: return stmt->attributeValues[kBaseAttrRowsetSize] > 1;
    default: return false;
    }
}

// The copy of a byte value of the select failover's parameter copy.
template <class T>
RamPtr<T> duplicate(const T* from, size_t count) noexcept
{
    RamPtr<T> to = ramMake<T>(count);
    if (to != nullptr)
        std::memcpy(to.get(), from, count * sizeof(T));
    return to;
}

bool isPositionEvent(const BaseBufferedEvent* e, const BaseStatement* stmt) noexcept
{
    return e->kind == kBaseEventStmtState && e->code == kBaseReplayPositionLevel + 1 && e->owner == stmt;
}

}  // namespace

void basePostFailoverStage(BaseConnection* conn, uint16_t index, bool lost, bool warning) noexcept
{
    const bool named = conn != nullptr && conn->serverNames.listed();
    uint16_t msg = 0;
    if (lost)
        msg = named ? MSG_RECONNECT_FAILED_SERVERS : MSG_RECONNECT_FAILED;
    else
        msg = named ? MSG_CONNECTION_REESTABLISHED_TO : MSG_CONNECTION_REESTABLISHED;
    KaError* record = warning ? basePostWarningMsg(index, msg) : basePostErrorMsg(index, msg);
    if (record == nullptr || !named)
        return;
    if (lost)
        record->addParamW(conn->serverNames.alternates());
    else
        record->addParamText(conn->serverNames.reached());
}

void basePostPreparedAgain(BaseConnection* conn) noexcept
{
    const bool named = conn != nullptr && conn->serverNames.listed();
    KaError* record = basePostWarningMsg(kBaseIdxGeneralWarning, named ? MSG_PREPARED_AGAIN_AFTER_RECONNECT_TO
                                                                       : MSG_PREPARED_AGAIN_AFTER_RECONNECT);
    if (record != nullptr && named)
        record->addParamText(conn->serverNames.reached());
}

void BaseStatement::setExecState(BaseStmtState state) noexcept
{
    // The cursor a cancel met is gone or behind this state.
    callState.forgetCancelMetCursor();
    failover.recordStateChange(*this, state);
}

void BaseFailoverState::recordStateChange(BaseStatement& stmt, BaseStmtState state) noexcept
{
    // A new result replaces the one the failover lost.
    if (state >= BaseStmtState::executed)
        failoverCloseFlag = false;
    const int level = replayLevelOf(state);
    BaseConnection* conn = stmt.connection;
    if (level < 0 || conn == nullptr || conn->failover.mode() == 0) {
        stmt.statementState_.store(state, std::memory_order_relaxed);
        return;
    }
    // While a failover is under way the events go to the handle's current
    // connection, which the statement is being moved to.
    BaseConnection* target = conn;
    if (failoverState != kBaseFailoverNone && conn->handle != nullptr && conn->handle->current != nullptr)
        target = conn->handle->current;
    KaLockGuard<KaCriticalSection> guard(*baseHandleListLock());
    // A state drops every event of the levels above it: their state is gone.
    for (int l = level + 1; l < kBaseReplayLevels; ++l) {
        BaseBufferedEvent* e = eventSlots[l];
        eventSlots[l] = nullptr;
        if (e == nullptr || failoverState != kBaseFailoverNone)
            continue;
        // A cursor has many fetch positions; the slot holds the last. Every
        // one goes, under the handle list lock: the cursor is gone.
        if (l == kBaseReplayPositionLevel)
            conn->events.dropPositions(&stmt, kBaseReplayPositionLevel + 1);
        else
            conn->events.drop(e);
    }
    BaseBufferedEvent* mine = eventSlots[level];
    if (mine != nullptr) {
        // The latest state comes last, so that a replay reaches it after
        // what it builds on; the allocation stays where it was.
        if (level != kBaseReplayAllocatedLevel)
            target->events.moveLast(mine);
    } else if (!(failoverState != kBaseFailoverNone && state == BaseStmtState::allocated &&
                 (stmt.statementText.executionMode() == kBaseExecPrepared ||
                  stmt.statementText.executionMode() == kBaseExecDirect))) {
        eventSlots[level] = target->events.record(kBaseEventStmtState, level + 1, 0, 0, &stmt);
    }
    stmt.statementState_.store(state, std::memory_order_relaxed);
}

void BaseFailoverState::recordAllocation(BaseStatement& stmt, BaseConnection* conn) noexcept
{
    eventSlots[kBaseReplayAllocatedLevel] =
        conn->events.record(kBaseEventStmtState, kBaseReplayAllocatedLevel + 1, 0, 0, &stmt);
}

KaStatus BaseFailoverState::beginExecution(BaseStatement& stmt, int32_t kind, bool paramArray, bool hasParams) noexcept
{
    executedKind = kind;
    replayable = paramArray ? 0 : 1;
    savingParams = false;
    const BaseConnection* c = stmt.connection;
    if (c != nullptr && c->failover.mode() == kBaseFailoverModeQueries && kind == KA_STMT_SELECT && replayable == 1 &&
        (failoverState == kBaseFailoverNone || failoverState == kBaseFailoverReported) && hasParams) {
        if (makeReplayParamCopy(stmt).failed())
            return KaStatus::failure();
        savingParams = savedApd != nullptr;
    }
    return KaStatus::success();
}

void BaseFailoverState::releaseResult(BaseStatement& stmt) noexcept
{
    rowsFetched = 0;
    releaseResultHash();
    freeSavedApd(stmt);
}

void BaseFailoverState::takePositions(const BaseReplayEvents* events, const BaseStatement& stmt) noexcept
{
    replayPositions.reset();
    replayPositionCount = 0;
    if (events == nullptr)
        return;
    int64_t count = 0;
    for (const BaseBufferedEvent* e : *events)
        if (isPositionEvent(e, &stmt))
            ++count;
    if (count == 0)
        return;
    RamPtr<int64_t> pairs = ramMake<int64_t>(static_cast<size_t>(count) * 2);
    if (pairs == nullptr)
        return;
    int64_t k = 0;
    for (const BaseBufferedEvent* e : *events) {
        if (k >= count)
            break;
        if (!isPositionEvent(e, &stmt))
            continue;
        pairs.get()[2 * k] = static_cast<int64_t>(e->value);
        pairs.get()[2 * k + 1] = e->length;
        ++k;
    }
    replayPositions = std::move(pairs);
    replayPositionCount = k;
}

KaStatus BaseFailoverState::restoreQuery(BaseStatement& stmt, bool cursor) noexcept
{
    // The interrupted fetch is repeated from where it began; any other
    // call goes on from where the cursor stands.
    const uint16_t call = lastApiId;
    const bool interrupted =
        stmt.connection->handle != nullptr && stmt.connection->handle->failoverStatement == &stmt &&
        (call == SQL_API_SQLFETCH || call == SQL_API_SQLFETCHSCROLL || call == SQL_API_SQLEXTENDEDFETCH);
    // Without an open result the cursor stood before the first row.
    const BaseOpenResult* open = stmt.resultSet.open();
    const int64_t row = interrupted ? rowBeforeFetch : open != nullptr ? open->rowsetState.currentRow() : 0;
    const uint64_t rowset = interrupted ? rowsetBeforeFetch : open != nullptr ? open->rowsetState.rowsetRowCount() : 0;
    if (stmt.statementState() != BaseStmtState::cursorOpen && reexecuteForFailover(stmt).failed())
        return KaStatus::failure();
    if (!cursor || stmt.resultSet.columnCount() == 0)
        return KaStatus::success();
    if (repositionAfterFailover(stmt).failed())
        return KaStatus::failure();
    stmt.resultSet.rowsetState().restoreRowset(row, rowset);
    return KaStatus::success();
}

KaStatus BaseFailoverState::moveToConnection(BaseStatement& stmt, BaseConnection* newConnection,
                                             BaseReplayEvents* events, int32_t level) noexcept
{
    // The fetch positions were taken along at the statement's first move;
    // the restore of its cursor reads them.
    if (level == kBaseReplayPositionLevel)
        return KaStatus::success();
    KaErrorListScope scope(&stmt.diagnostics);
    bool failed = false;
    // The statement's first event of this replay moves it, whatever stage an
    // earlier failover left it in: a statement left behind would go on with
    // the replaced connection.
    const int32_t pending = failoverState;
    if (stmt.connection != newConnection || pending == kBaseFailoverNone) {
        // What an earlier move left for the statement's next call goes
        // along: its cursor, still to be run again or reported lost, is the
        // one the application holds, not the empty state the move left.
        const bool carried = pending == kBaseFailoverReplay || pending == kBaseFailoverNotRestored;
        if (!carried) {
            savedState = stmt.statementState();
            failoverCloseFlag = stmt.statementState() == BaseStmtState::cursorOpen;
        }
        failoverState = kFailoverMoved;
        kaBestEffort(stmt.unprepare());
        BaseConnection* old = stmt.connection;
        {
            KaLockGuard<KaCriticalSection> guard(*baseHandleListLock());
            if (old != nullptr)
                baseUnlinkNode(&old->statements, &stmt);
            newConnection->statements.addLast(&stmt);
            takePositions(events, stmt);
        }
        // The records of another statement's last call stay: its own
        // thread may be reading them, and its next call clears them. The
        // statement whose call reconnects reports the move in its place.
        stmt.diagnostics.setOwningConnection(newConnection);
        if (old != nullptr && old->handle != nullptr && old->handle->failoverStatement == &stmt)
            stmt.diagnostics.clear();
        // The descriptors the statement made itself follow it; explicit
        // ones are the application's and stay with the handle.
        for (BaseDescriptor* d :
             {static_cast<BaseDescriptor*>(stmt.implicitArd.get()),
              static_cast<BaseDescriptor*>(stmt.implicitApd.get()), static_cast<BaseDescriptor*>(stmt.ird.get()),
              static_cast<BaseDescriptor*>(stmt.ipd.get()), static_cast<BaseDescriptor*>(stmt.procedureIpd.get())})
            if (d != nullptr)
                __atomic_store_n(&d->connection, newConnection, __ATOMIC_RELEASE);
        // The driver moves its own parts while it still sees the old
        // connection. Where threads may share a connection, the move runs
        // under the call lock that all its statements' calls take (the
        // handle's or the driver's, the same for the new connection); a
        // call of another thread that reads the connection to choose that
        // lock reads it whole and checks it again once it holds the lock.
        kaCantFail(stmt.rebindConverterCache(newConnection));  // moves a pointer only
        __atomic_store_n(&stmt.connection, newConnection, __ATOMIC_RELEASE);
        for (BaseBufferedEvent*& slot : eventSlots)
            slot = nullptr;
        // The statement is on the new connection's list from its allocation
        // on, so that a later reconnect moves it again.
        {
            KaLockGuard<KaCriticalSection> guard(*baseHandleListLock());
            eventSlots[kBaseReplayAllocatedLevel] =
                newConnection->events.record(kBaseEventStmtState, kBaseReplayAllocatedLevel + 1, 0, 0, &stmt);
        }
        // The rows the interrupted call delivered are delivered again by
        // its repetition; any other statement's call is over.
        if (stmt.connection->handle == nullptr || stmt.connection->handle->failoverStatement != &stmt)
            rowsHashed = 0;
        // A replay still to run runs on the new connection; its events
        // were not recorded again after the earlier move.
        if (pending == kBaseFailoverReplay) {
            failoverState = kBaseFailoverReplay;
            return KaStatus::success();
        }
    }
    if (level > 0 && stmt.statementState() == BaseStmtState::allocated &&
        stmt.statementText.executionMode() != kBaseExecDirect && stmt.statementText.savedText() != nullptr) {
        // The text is prepared again from the application's own copy; its
        // analysis starts afresh.
        BaseSqlStringW text(stmt.statementText.savedText(), stmt.statementText.savedTextLength());
        if (stmt.prepareInternal(&text).failed()) {
            if (stmt.connection->options().failoverGranularity == kBaseFailoverGranularityPrepare ||
                stmt.connection->options().failoverGranularity == kBaseFailoverGranularityPosition) {
                basePostFailoverStage(stmt.connection, kBaseIdxLinkFailure, true, false);
                failoverState = kBaseFailoverFailed;
                if (stmt.connection->handle != nullptr)
                    stmt.connection->handle->reconnecting = 1;
            }
            failed = true;
        } else {
            stmt.statementText.enterExecutionMode(kBaseExecPrepared);
        }
    }
    const bool trigger = stmt.connection->handle != nullptr && stmt.connection->handle->failoverStatement == &stmt;
    if (!failed && level >= kBaseReplayExecutedLevel && selectReplayable(&stmt)) {
        // A cursor's executed state comes before its cursor state in the
        // list: the query runs once, for the cursor.
        const bool cursor = level == kBaseReplayCursorLevel || savedState == BaseStmtState::cursorOpen;
        if (level == kBaseReplayExecutedLevel && savedState == BaseStmtState::cursorOpen) {
            // Nothing to do until the cursor's own event.
        } else if (cursor && !trigger &&
                   stmt.connection->options().failoverGranularity != kBaseFailoverGranularityPosition) {
            // Another statement's call reconnected: this one's query runs
            // again at its own next call, on its own thread.
            failoverState = kBaseFailoverReplay;
        } else {
            if (restoreQuery(stmt, cursor).failed())
                return KaStatus::failure();
            failoverState = kBaseFailoverReported;
        }
        return KaStatus::success();
    }
    if (!failed && level >= kBaseReplayExecutedLevel) {
        // The result of an execution is not restored: the application is
        // told at its next call and executes again.
        if (trigger) {
            basePostFailoverStage(stmt.connection, kBaseIdxReconnected, false, false);
            failoverState = kBaseFailoverDone;
        } else {
            failoverState = kBaseFailoverNotRestored;
        }
    }
    return KaStatus::failureIf(failed);
}

namespace {

// A link the failover could not repair: the call's first record says so,
// before the records of how the link was found gone.
void leadWithReconnectFailure(BaseStatement& stmt, BaseConnection* conn) noexcept
{
    KaErrorListScope scope(&stmt.diagnostics);
    basePostFailoverStage(conn, kBaseIdxLinkFailure, true, false);
    stmt.diagnostics.moveLastTo(0);
}

}  // namespace

BaseFailoverState::Answer BaseFailoverState::checkFailover(BaseStatement& stmt, int16_t rc) noexcept
{
    BaseConnection* conn = stmt.connection;
    if (conn == nullptr || conn->handle == nullptr)
        return Answer::stands;
    if (failoverState == kBaseFailoverFailed) {
        // Each later call that meets the lost link says the reconnect
        // failed, not only how the link went.
        if (rc == SQL_ERROR && baseListHasLinkFailure(&stmt.diagnostics))
            leadWithReconnectFailure(stmt, conn);
        return Answer::stands;
    }
    // A transaction's earlier work is gone with the link: the call is not
    // repeated on its own.
    const bool repeatable = (conn->connectionFlags & kBaseConnTransactionActive) == 0;
    if ((rc != SQL_ERROR && !afterArrayFetch(&stmt)) || !baseListHasLinkFailure(&stmt.diagnostics))
        return Answer::stands;
    BaseStubConnection* owner = conn->handle;
    const BaseReconnectHold guard(owner);
    switch (failoverState) {
    case kBaseFailoverLost:
        basePostFailoverStage(conn, kBaseIdxLinkFailure, true, false);
        failoverState = kBaseFailoverFailed;
        return Answer::stands;
    case kBaseFailoverNotRestored:
        basePostFailoverStage(conn, kBaseIdxReconnected, false, false);
        failoverState = kBaseFailoverDone;
        return Answer::stands;
    case kBaseFailoverRestored:
        basePostFailoverStage(conn, kBaseIdxGeneralWarning, false, true);
        failoverState = kBaseFailoverReported;
        return Answer::stands;
    case kBaseFailoverDone: return Answer::stands;
    case kBaseFailoverReported:
        // Restored and told earlier: this is a new loss, repaired afresh.
        reset();
        break;
    default: break;
    }
    // Another statement may have reconnected the handle meanwhile; when this
    // one was moved then to have its query run again, its repeated call
    // does that first.
    if (owner->current != conn || failoverState != kBaseFailoverNone)
        return failoverState == kBaseFailoverReplay && repeatable && callRepeatable(&stmt) ? Answer::repeat
                                                                                           : Answer::stands;
    owner->failoverStatement = &stmt;
    // The reconnect replays on this thread: the nested calls it makes must
    // neither wait for the handle nor change the current list, and a link
    // lost inside its own connect is not repaired from there, under the
    // reconnect lock this thread holds.
    const bool unsent = baseLinkFailureUnsent(&stmt.diagnostics);
    const BaseLostCall outcome = baseLostCallOutcome(&stmt.diagnostics, readsResult(lastApiId));
    const uint32_t fromPool = conn->failover.fresh();
    const uint32_t keptDisabled = owner->failoverDisabled;
    owner->failoverDisabled = 1;
    owner->markOwner();
    const uint16_t endedCall = lastApiId;
    const KaStatus reconnected = owner->reconnect();
    lastApiId = endedCall;
    owner->clearOwner();
    owner->failoverDisabled = keptDisabled;
    // A failed reconnect ends what the pool's hand-out allowed; a new link
    // takes it over.
    conn->failover.endFresh();
    if (reconnected.failed()) {
        failoverState = kBaseFailoverFailed;
        owner->failoverStatement = nullptr;
        // Moving this statement onto the new connection cleared the lost
        // call's records, for the report of the move to take their place; a
        // replay that failed after the move must still leave the call one.
        if (!stmt.diagnostics.hasErrors()) {
            const bool moved = stmt.connection != conn && owner->current == stmt.connection;
            KaErrorListScope scope(&stmt.diagnostics);
            basePostFailoverStage(moved ? stmt.connection : conn, moved ? kBaseIdxReconnected : kBaseIdxLinkFailure,
                                  !moved, false);
        }
        return Answer::failed;
    }
    stmt.diagnostics.clear();
    basePostFailoverStage(stmt.connection, kBaseIdxReconnected, false, false);
    baseTellLostCall(stmt.diagnostics.last(), outcome);
    // The call that found a pooled link dead is still the first on it, and
    // whether its request may be sent again goes with the record.
    if (stmt.connection != nullptr && fromPool != 0)
        stmt.connection->failover.markFresh();
    if (unsent)
        baseMarkRequestUnsent(&stmt.diagnostics, 0, kBaseIdxReconnected);
    failoverState = kBaseFailoverDone;
    owner->failoverStatement = nullptr;
    // The first call on a pooled link is repeated by the pool's own rule.
    return fromPool == 0 && repeatable && callRepeatable(&stmt) ? Answer::failedOrRepeat : Answer::failed;
}

bool BaseFailoverState::reexecuting() const noexcept
{
    return failoverState == kFailoverMoved || failoverState == kBaseFailoverReplaying;
}

void BaseFailoverState::closeLostCursor(BaseStatement& stmt) noexcept
{
    failoverCloseFlag = false;
    if (failoverState != kBaseFailoverReplay && failoverState != kBaseFailoverNotRestored)
        return;
    // Left pending, the replay would run the closed query again at the
    // next execution, in its place.
    reset();
    releaseResult(stmt);
}

void BaseFailoverState::cursorClosed(BaseStatement& stmt) noexcept
{
    if (stmt.connection != nullptr && stmt.connection->failover.mode() == kBaseFailoverModeQueries && !reexecuting())
        releaseResult(stmt);
}

void BaseFailoverState::statementReset(BaseStatement& stmt, bool drop) noexcept
{
    if (stmt.connection == nullptr || stmt.connection->failover.mode() == 0)
        return;
    if (!reexecuting() || drop)
        releaseResult(stmt);
    if (drop)
        baseForgetStatement(&stmt, false);
}

void BaseFailoverState::settleMovedStatements(BaseConnection* conn, bool reconnected) noexcept
{
    if (conn == nullptr)
        return;
    KaLockGuard<KaCriticalSection> guard(*baseHandleListLock());
    KaNode* node = conn->statements.first();
    for (size_t i = 0; i < conn->statements.count && node != nullptr; ++i, node = node->next) {
        static_cast<BaseStatement*>(node)->failover.settleMove(reconnected);
    }
}

void BaseFailoverState::settleMove(bool reconnected) noexcept
{
    if (!reconnected)
        failoverState = kBaseFailoverLost;
    else if (failoverState == kFailoverMoved)
        failoverState = savedState <= BaseStmtState::prepared ? kBaseFailoverRestored : kBaseFailoverNotRestored;
}

KaStatus BaseFailoverState::saveParamForReplay(BaseReplayParamRecord* copy, const BaseAXDRecord* source,
                                               int64_t valueLength, int64_t bindOffset) noexcept
{
    copy->keep(nullptr, nullptr, nullptr);
    auto at = [bindOffset](const void* p) noexcept -> const uint8_t* {
        return p != nullptr ? static_cast<const uint8_t*>(p) + bindOffset : nullptr;
    };
    const auto* indicator = reinterpret_cast<const int64_t*>(at(source->indicatorPtr));
    const auto* octets = reinterpret_cast<const int64_t*>(at(source->octetLengthPtr));
    const uint8_t* data = at(source->dataPtr);
    RamPtr<uint8_t> kept;
    if (data != nullptr) {
        const int64_t unit = source->conciseType == SQL_C_WCHAR ? 2 : 1;
        const int64_t bytes = replayValueBytes(data, source->octetLength, valueLength,
                                               indicator != nullptr ? *indicator : valueLength, unit);
        if (bytes > 0) {
            // Zeros after the value: text read up to its terminator stops
            // inside the copy even when the buffer held none.
            kept = ramMake<uint8_t>(static_cast<size_t>(bytes) + 4);
            if (kept == nullptr)
                return KaStatus::failure();
            std::memcpy(kept.get(), data, static_cast<size_t>(bytes));
            std::memset(kept.get() + bytes, 0, 4);
        }
    }
    RamPtr<int64_t> indicatorCell;
    RamPtr<int64_t> octetsCell;
    for (const auto& [from, to] : {std::pair{indicator, &indicatorCell}, std::pair{octets, &octetsCell}}) {
        if (from == nullptr)
            continue;
        *to = duplicate(from, 1);
        if (*to == nullptr)
            return KaStatus::failure();
    }
    copy->keep(std::move(kept), std::move(indicatorCell), std::move(octetsCell));
    return KaStatus::success();
}

// ---- Select failover ---------------------------------------------------------

uint32_t BaseFailoverState::crc32Wrap(int64_t, uint32_t crc, const void* bytes, uint32_t length) noexcept
{
    return crc32Update(crc, bytes, length);
}

KaStatus BaseFailoverState::readRowColumns(BaseStatement& stmt, int64_t* checksum) noexcept
{
    *checksum = -1;
    const int64_t want =
        static_cast<int64_t>(stmt.connection != nullptr ? stmt.connection->options().cursor.staticCursorLongColBuffLen
                                                        : 0) +
        int64_t{8};
    if (rowReaderSize < want) {
        rowReaderBuffer.reset();
        rowReaderSize = 0;
        rowReaderBuffer = ramMake<uint8_t>(static_cast<size_t>(want));
        if (rowReaderBuffer == nullptr)
            return KaStatus::failure();
        rowReaderSize = want;
    }
    const bool cached = baseStaticCursorEmulated(&stmt);
    uint32_t crc = 0;
    for (uint16_t c = 1; c <= stmt.resultSet.columnCount(); ++c) {
        const KaDiagMark mark;
        stmt.resultSet.longData().resetForRow(stmt);
        int64_t length = 0;
        BaseOutString out(rowReaderBuffer.get(), rowReaderSize, &length, &length);
        const KaStatus status =
            cached ? stmt.getCachedData(c, SQL_C_BINARY, &out) : stmt.getDataQuick(c, SQL_C_BINARY, &out, false, 0);
        stmt.resultSet.longData().resetLongData(stmt);
        if (status.failed())
            return KaStatus::failure();
        // A value cut to the reader is no fault here: its first bytes and
        // its length stand for it.
        while (mark.posted() != 0)
            mark.list()->discardLast();
        crc = crc32Wrap(0, crc, &length, sizeof length);
        if (length != SQL_NULL_DATA) {
            const int64_t n = length == SQL_NO_TOTAL || length > rowReaderSize || length < 0 ? rowReaderSize : length;
            crc = crc32Wrap(0, crc, rowReaderBuffer.get(), static_cast<uint32_t>(n));
        }
    }
    stmt.resultSet.longData().leaveColumn();
    *checksum = crc;
    return KaStatus::success();
}

bool BaseFailoverState::hashesRows(const BaseConnection* conn) const noexcept
{
    return conn != nullptr && conn->failover.mode() == kBaseFailoverModeQueries && replayable == 1;
}

KaStatus BaseFailoverState::hashDeliveredRow(BaseStatement& stmt, int64_t, bool errorRow) noexcept
{
    if (!hashesRows(stmt.connection))
        return KaStatus::success();
    BaseConnection* c = stmt.connection;
    if (resultHash == nullptr) {
        resultHash.reset(new BaseResultHash(c->options().allowDiskCaching ? 1 : 0, c->options().failoverCacheSize));
        if (resultHash == nullptr)
            return KaStatus::failure();
        if (resultHash->clear().failed()) {
            resultHash.reset();
            return KaStatus::failure();
        }
    }
    if (c->options().failoverGranularity != kBaseFailoverGranularityNoCompare) {
        int64_t sum = -1;
        if (!errorRow && readRowColumns(stmt, &sum).failed())
            sum = -1;
        if (sum == -1) {
            // A row lost with the link matches whatever the new one reads.
            KaErrorList* list = KaErrorCurrentList();
            KaError* last = list != nullptr ? list->last() : nullptr;
            if (last != nullptr && last->sqlstateMsg == kBaseIdxLinkFailure)
                sum = -2;
        }
        if (resultHash->put(sum, hashSkip).failed())
            return KaStatus::failure();
        if (hashSkip > 0)
            --hashSkip;
    }
    ++rowsHashed;
    ++rowsFetched;
    return KaStatus::success();
}

void BaseFailoverState::releaseResultHash() noexcept
{
    // The store's destructor closes and deletes its spill file.
    resultHash.reset();
    hashSkip = 0;
    replayPositions.reset();
    replayPositionCount = 0;
}

void BaseFailoverState::recordFetchPosition(BaseStatement& stmt, int64_t row, int64_t rows) noexcept
{
    BaseConnection* c = stmt.connection;
    if (c == nullptr || c->failover.mode() != kBaseFailoverModeQueries || replayable != 1 || rows <= 0)
        return;
    // While a failover is under way the events go to the connection the
    // statement is being moved to, as its states' do.
    BaseConnection* target = c;
    if (failoverState != kBaseFailoverNone && c->handle != nullptr && c->handle->current != nullptr)
        target = c->handle->current;
    const auto count = static_cast<int32_t>(rows < INT32_MAX ? rows : INT32_MAX);
    KaLockGuard<KaCriticalSection> guard(*baseHandleListLock());
    BaseBufferedEvent* e = target->events.record(kBaseEventStmtState, kBaseReplayPositionLevel + 1,
                                                 static_cast<intptr_t>(row), count, &stmt);
    if (e != nullptr)
        eventSlots[kBaseReplayPositionLevel] = e;
}

KaStatus BaseFailoverState::reexecuteForFailover(BaseStatement& stmt) noexcept
{
    if (savedApd != nullptr && swapInSavedApd(stmt).failed())
        return KaStatus::failure();
    // The query runs again inside the failed call, frame-free: it takes no
    // lock and its records join the call's list.
    int16_t rc = SQL_ERROR;
    if (stmt.statementText.executionMode() == kBaseExecPrepared) {
        rc = stmt.execute();
    } else if (stmt.statementText.savedText() != nullptr) {
        // The application's own text: the execution replaces the statement's
        // copy of it.
        const int64_t n = stmt.statementText.savedTextLength();
        const RamPtr<uint16_t> text = ramMake<uint16_t>(static_cast<size_t>(n + 1));
        if (text != nullptr) {
            std::memcpy(text.get(), stmt.statementText.savedText(), static_cast<size_t>(n) * sizeof(uint16_t));
            text.get()[n] = 0;
            rc = stmt.execDirect(text.get(), static_cast<int32_t>(n));
        }
    }
    if (savedApd != nullptr)
        kaForEffect(restoreApd(stmt));  // fails only where none was swapped in
    return baseReturnStatus(rc);
}

KaStatus BaseFailoverState::repositionAfterFailover(BaseStatement& stmt) noexcept
{
    int64_t n = rowsFetched;
    rowsFetched = 0;
    const int64_t k = n < rowsHashed ? n : rowsHashed;
    rowsHashed -= k;
    hashSkip += k;
    n -= k;
    const uint16_t granularity = stmt.connection->options().failoverGranularity;
    const bool forward = stmt.attributeValues[kBaseAttrCursorType] == SQL_CURSOR_FORWARD_ONLY;
    const bool lock = stmt.attributeValues[kBaseAttrConcurrency] == SQL_CONCUR_LOCK;
    BaseStubConnection* h = stmt.connection->handle;
    const bool owned = h != nullptr && h->ownedByCaller();
    if (h != nullptr && !owned)
        h->markOwner();
    bool rowsDiffer = false;
    bool unreadable = false;
    // A scrollable cursor's rows are read again where it was fetched, in
    // the order they were delivered, each made the current row so that the
    // driver and the row cache alike answer for it.
    int64_t position = 0;
    int64_t withinPosition = 0;
    while (rowsFetched < n) {
        if (forward) {
            int16_t noMore = 0;
            if (stmt.fetchRow(&noMore).failed() || noMore != 0) {
                rowsDiffer = true;
                break;
            }
        } else {
            if (position >= replayPositionCount) {
                rowsDiffer = true;
                break;
            }
            stmt.resultSet.rowsetState().standOnRow(replayPositions.get()[2 * position] + withinPosition);
            uint16_t status = SQL_ROW_NOROW;
            if (baseProbeRow(&stmt, stmt.resultSet.rowsetState().currentRow(), &status, lock).failed() ||
                status == SQL_ROW_NOROW) {
                rowsDiffer = true;
                break;
            }
        }
        ++rowsFetched;
        if (granularity != kBaseFailoverGranularityNoCompare) {
            int64_t stored = 0;
            if (resultHash == nullptr || resultHash->get(rowsFetched, &stored).failed()) {
                unreadable = true;
                break;
            }
            int64_t now = -1;
            kaForEffect(readRowColumns(stmt, &now));  // unread, now stays -1: as an unread row was hashed
            if (stored != now && !(stored == -2 && now != -2)) {
                rowsDiffer = true;
                break;
            }
        }
        if (forward) {
            stmt.resultSet.rowsetState().stepToNextRow();
        } else if (++withinPosition >= replayPositions.get()[2 * position + 1]) {
            // The fetch is read again whole: the new connection keeps its
            // position for a later failover.
            recordFetchPosition(stmt, replayPositions.get()[2 * position], withinPosition);
            ++position;
            withinPosition = 0;
        }
    }
    replayPositions.reset();
    replayPositionCount = 0;
    if (h != nullptr && !owned)
        h->clearOwner();
    if (!rowsDiffer && !unreadable)
        return KaStatus::success();
    // The new result is not known to be the one the application read: none
    // of its rows may be delivered after the report, whichever report it is
    // (the overflowed store has posted its own).
    const bool overflowed = resultHash != nullptr && resultHash->overflow != 0;
    releaseResultHash();
    kaBestEffort(stmt.closeCursor());
    // The driver hears of a cursor reported lost with the link.
    if (overflowed) {
        kaForEffect(stmt.connection->statementFailoverHook(&stmt));  // a notice: the cursor is lost all the same
        return KaStatus::failure();
    }
    const bool named = stmt.connection->serverNames.listed();
    if (granularity == kBaseFailoverGranularityPosition) {
        kaForEffect(stmt.connection->statementFailoverHook(&stmt));  // a notice: the cursor is lost all the same
        KaError* record =
            basePostErrorMsg(kBaseIdxLinkFailure, named ? MSG_CURSOR_NOT_RESTORED_SERVERS : MSG_CURSOR_NOT_RESTORED);
        if (record != nullptr && named)
            record->addParamW(stmt.connection->serverNames.alternates());
        return KaStatus::failure();
    }
    KaError* record =
        basePostErrorMsg(kBaseIdxGeneralError, named ? MSG_ROWS_CHANGED_AFTER_RECONNECT_TO : MSG_CURSOR_NOT_RESTORED);
    if (record != nullptr) {
        if (named)
            record->addParamText(stmt.connection->serverNames.reached());
        record->setSqlstate("40003");
    }
    return KaStatus::failure();
}

KaStatus BaseFailoverState::replayBufferedEvents(BaseStatement& stmt) noexcept
{
    if (stmt.connection == nullptr)
        return KaStatus::failure();
    return restoreQuery(stmt, true);
}

KaStatus BaseFailoverState::makeReplayParamCopy(BaseStatement& stmt) noexcept
{
    freeSavedApd(stmt);
    BaseAXD* apd = stmt.currentApd;
    if (apd == nullptr)
        return KaStatus::success();
    auto* copy = new BaseReplayApd(stmt.connection);
    if (copy == nullptr)
        return KaStatus::failure();
    savedApd.reset(copy);
    if (copy->copyFrom(*apd).failed())
        return KaStatus::failure();
    copy->arraySize = 1;
    copy->bindOffsetPtr = nullptr;
    copy->bindType = 0;
    copy->rowsProcessedPtr = nullptr;
    copy->arrayStatusPtr = nullptr;
    for (int64_t i = 0; i <= copy->count(); ++i)
        if (BaseAXDRecord* r = copy->axdRecord(i); r != nullptr)
            r->dataPtr = nullptr, r->indicatorPtr = nullptr, r->octetLengthPtr = nullptr;
    // The operation of the one row goes along: an ignored row stays ignored.
    if (apd->arrayStatusPtr != nullptr) {
        RamPtr<uint16_t> status = duplicate(apd->arrayStatusPtr, 1);
        if (status == nullptr)
            return KaStatus::failure();
        copy->keepRowStatus(std::move(status));
    }
    return KaStatus::success();
}

BaseReplayParamRecord* BaseFailoverState::replayParamRecord(uint16_t param) noexcept
{
    if (!savingParams || savedApd == nullptr || param > savedApd->count())
        return nullptr;
    return savedApd->replayRecord(param);
}

KaStatus BaseFailoverState::swapInSavedApd(BaseStatement& stmt) noexcept
{
    if (savedApd == nullptr)
        return KaStatus::failure();
    replacedApd = stmt.currentApd;
    savedApd->connection = stmt.connection;
    stmt.currentApd = savedApd.get();
    return KaStatus::success();
}

KaStatus BaseFailoverState::restoreApd(BaseStatement& stmt) noexcept
{
    if (savedApd == nullptr || replacedApd == nullptr)
        return KaStatus::failure();
    stmt.currentApd = replacedApd;
    stmt.currentApd->connection = stmt.connection;
    replacedApd = nullptr;
    return KaStatus::success();
}

void BaseFailoverState::freeSavedApd(BaseStatement& stmt) noexcept
{
    if (savedApd == nullptr)
        return;
    if (stmt.currentApd == savedApd.get())
        kaForEffect(restoreApd(stmt));  // fails only where none was swapped in
    savedApd.reset();
    savingParams = false;
}
