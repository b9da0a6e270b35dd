// BaseFailoverState: what a statement keeps so that a reconnect of its
// handle can restore it: the events recorded for replay, the stage of a
// failover under way, and for select failover the checksums of the rows
// delivered, the fetch positions and a private copy of the parameters. Part
// of BaseStatement, whose failover work its functions do; the fetch and
// execute cores, the entry and exit steps and the reconnect call them.
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/kaowner.h"
#include "foundation/kastatus.h"
#include "odbc/core/basestmtstate.h"
#include "odbc/statement/basereplayapd.h"

class BaseAXD;
class BaseAXDRecord;
class BaseBufferedEvent;
class BaseConnection;
class BaseReplayEvents;
class BaseResultHash;
class BaseStatement;

// Replay levels of a statement's recorded events: allocated, prepared,
// executed, cursor open, fetch positions. An event's code is its level + 1.
constexpr int kBaseReplayLevels = 5;
constexpr int kBaseReplayAllocatedLevel = 0;
constexpr int kBaseReplayPreparedLevel = 1;
constexpr int kBaseReplayExecutedLevel = 2;
constexpr int kBaseReplayCursorLevel = 3;
// One event per fetch of a scrollable cursor: the row its rowset began at
// (value) and the rows it delivered (length).
constexpr int kBaseReplayPositionLevel = 4;

// Stages of a statement's failover (failoverState) that the entry step
// reports.
constexpr int32_t kBaseFailoverNone = 0;
constexpr int32_t kBaseFailoverReplay = 2;
constexpr int32_t kBaseFailoverReplaying = 3;
constexpr int32_t kBaseFailoverRestored = 4;
constexpr int32_t kBaseFailoverReported = 5;
constexpr int32_t kBaseFailoverNotRestored = 6;
constexpr int32_t kBaseFailoverDone = 7;
constexpr int32_t kBaseFailoverLost = 8;
constexpr int32_t kBaseFailoverFailed = 9;

class BaseFailoverState {
public:
    // The stage fields cleared once a failover is over for the statement;
    // the checksums and positions belong to the cursor, which goes on.
    void reset() noexcept;
    // The stored checksums are dropped (a new result, or a closed one).
    void releaseResultHash() noexcept;
    // The statement's query is being executed again for a failover (by the
    // reconnect that moves it, or at its own next call): what select
    // failover compares the new result with stays while its cursor closes.
    bool reexecuting() const noexcept;

    // ---- Failover (odbc/statement/basefailover.cpp) --------------------------------
    // What the end of a call is to do after a link failure.
    enum class Answer : uint8_t {
        stands,          // the call's return code stands
        failed,          // the call ends in SQL_ERROR (the link was or could not be repaired)
        repeat,          // the call runs once more where a repeat is granted; else its code stands
        failedOrRepeat,  // the call runs once more where a repeat is granted; else it ends in SQL_ERROR
    };
    // At the end of a call that ended in rc with a link failure: reconnects
    // the handle (unless another statement did) and answers what the call's
    // end is to do.
    [[nodiscard]] Answer checkFailover(BaseStatement& stmt, int16_t rc) noexcept;
    // Moves the statement onto newConnection while the handle reconnects,
    // for its replay event of level (a kBaseReplay*Level): settings and
    // descriptors go along, a prepared text is prepared again, a result is
    // reported as not restored. A failure when the text could not be
    // prepared again or the query not restored.
    KaStatus moveToConnection(BaseStatement& stmt, BaseConnection* newConnection, BaseReplayEvents* events,
                              int32_t level) noexcept;
    // After a reconnect of the handle: the statements moved to conn learn
    // whether they were restored (prepared at most) or not; after a failed
    // reconnect (reconnected false) the statements of conn learn the link
    // is lost. Each reports it at its next call.
    static void settleMovedStatements(BaseConnection* conn, bool reconnected) noexcept;
    // This statement's part of it.
    void settleMove(bool reconnected) noexcept;
    // Copies the value of a parameter for a re-execution after a reconnect:
    // what the value holds (its length, or up to its terminator for
    // SQL_NTS), never more than its buffer, and its indicator and octet
    // length, each at bindOffset. The copy's pointers are its own (earlier
    // copies are freed). A failure without memory.
    KaStatus saveParamForReplay(BaseReplayParamRecord* copy, const BaseAXDRecord* source, int64_t valueLength,
                                int64_t bindOffset) noexcept;

    // The entry step's report of the failover stage the statement is in; a
    // failure (reported) ends the call.
    KaStatus enterFailoverStage(BaseStatement& stmt, uint16_t function, bool ownerThread) noexcept;
    // The application closes the statement's cursor (SQLCloseCursor,
    // SQLFreeStmt SQL_CLOSE): a cursor a failover lost is given up, with
    // its replay still to run or its loss still to report, and what select
    // failover kept of it.
    void closeLostCursor(BaseStatement& stmt) noexcept;
    // The statement's cursor closed: with select failover what it kept of
    // the result goes, unless it is running the query again and compares
    // the new result with it.
    void cursorClosed(BaseStatement& stmt) noexcept;
    // The statement reset: a failover that executes the query again keeps
    // what it compares with; anything else, and a statement that goes
    // (drop), starts a new result. A statement that goes leaves the replay
    // records too.
    void statementReset(BaseStatement& stmt, bool drop) noexcept;

    // ---- Select failover (odbc/statement/basefailover.cpp) ----------------------------
    // With FailoverMode 2 a query whose link dropped is executed again on the
    // new connection, the rows already delivered are read again and compared
    // by checksum, and the cursor goes on where it stood.
    //
    // The fetch core's step for one delivered row of rowset row `index`
    // (errorRow: it failed): its checksum stored, the counts kept. A
    // failure, posted, when the store cannot be made.
    KaStatus hashDeliveredRow(BaseStatement& stmt, int64_t index, bool errorRow) noexcept;
    // hashDeliveredRow has work to do for the rows of a statement on conn:
    // rows it would only return on may skip it.
    [[nodiscard]] bool hashesRows(const BaseConnection* conn) const noexcept;
    // The checksum of the current row's values (CRC-32 over each column's
    // length and bytes, read as binary). A failure (checksum -1) when a
    // column cannot be read.
    KaStatus readRowColumns(BaseStatement& stmt, int64_t* checksum) noexcept;
    // CRC-32 step over bytes, as the row checksum uses it.
    static uint32_t crc32Wrap(int64_t ignored, uint32_t crc, const void* bytes, uint32_t length) noexcept;
    // After the query ran again: the rows delivered before are fetched
    // again and compared. A failure is posted (the cursor closed, or the
    // link reported lost).
    KaStatus repositionAfterFailover(BaseStatement& stmt) noexcept;
    // The query executed again on the statement's current connection with
    // the saved parameter values.
    KaStatus reexecuteForFailover(BaseStatement& stmt) noexcept;
    // The deferred replay of a statement moved by another one's reconnect.
    KaStatus replayBufferedEvents(BaseStatement& stmt) noexcept;
    // The execute core's private copy of the APD for a re-execution, its
    // value pointers cleared for saveParamForReplay to fill; a failure
    // without memory.
    KaStatus makeReplayParamCopy(BaseStatement& stmt) noexcept;
    // The copy's record of parameter `param`; null when this execution keeps
    // no copy.
    BaseReplayParamRecord* replayParamRecord(uint16_t param) noexcept;
    // The copy stands in for the APD while the query is executed again (a
    // failure, posting nothing, when there is no copy to swap).
    KaStatus swapInSavedApd(BaseStatement& stmt) noexcept;
    KaStatus restoreApd(BaseStatement& stmt) noexcept;
    void freeSavedApd(BaseStatement& stmt) noexcept;
    // A fetch of a scrollable cursor under select failover: where its
    // rowset began and how many rows it delivered, as an event of the
    // statement's connection.
    void recordFetchPosition(BaseStatement& stmt, int64_t row, int64_t rows) noexcept;

    // ---- The statement's calls ------------------------------------------------
    // The statement enters state: its replay event recorded when failover
    // is on (an event of a level above the state's dropped), the state set
    // under the handle list lock then.
    void recordStateChange(BaseStatement& stmt, BaseStmtState state) noexcept;
    // The new statement's allocation, the first event a replay runs, on
    // conn's list.
    void recordAllocation(BaseStatement& stmt, BaseConnection* conn) noexcept;
    // The execute core's start of an execution of a statement of `kind`
    // (with an array of parameter rows, or with markers): whether select
    // failover may run it again, and the private copy of its parameter
    // values when it may. A failure without memory.
    KaStatus beginExecution(BaseStatement& stmt, int32_t kind, bool paramArray, bool hasParams) noexcept;
    // The result goes (a new one, or the cursor closed): the rows
    // delivered, their checksums and the parameter copy with it.
    void releaseResult(BaseStatement& stmt) noexcept;
    // Where the cursor stood when the running fetch began.
    void markFetchStart(int64_t row, uint64_t rowset) noexcept
    {
        rowBeforeFetch = row;
        rowsetBeforeFetch = rowset;
    }
    // The exit step's record of the call that ended, which the failover
    // reads afterwards.
    void noteEndedCall(uint16_t function) noexcept { lastApiId = function; }
    uint16_t lastCall() const noexcept { return lastApiId; }
    // The call is to run once more after a failover: true only the first
    // time until the failover is over.
    bool takeRepeat() noexcept
    {
        if (replayDone != 0)
            return false;
        replayDone = 1;
        return true;
    }
    // The stage of a failover under way (a kBaseFailover* stage).
    int32_t failoverStage() const noexcept { return failoverState; }
    // The statement kind of the last execution and whether select failover
    // may run it again.
    int32_t lastExecutedKind() const noexcept { return executedKind; }
    bool canReplay() const noexcept { return replayable == 1; }
    // A cursor the statement had open was lost with its connection.
    bool cursorLost() const noexcept { return failoverCloseFlag; }

    // ---- Tests only ------------------------------------------------------------
    BaseBufferedEvent* replayEventForTest(int level) const noexcept { return eventSlots[level]; }
    void setStageForTest(int32_t stage) noexcept { failoverState = stage; }
    int32_t replayDoneForTest() const noexcept { return replayDone; }
    void setReplayDoneForTest(int32_t done) noexcept { replayDone = done; }
    int64_t rowsFetchedForTest() const noexcept { return rowsFetched; }
    int64_t hashSkipForTest() const noexcept { return hashSkip; }
    void setRowsHashedForTest(int64_t rows) noexcept { rowsHashed = rows; }
    BaseResultHash* resultHashForTest() const noexcept { return resultHash.get(); }
    const int64_t* replayPositionsForTest() const noexcept { return replayPositions.get(); }
    int64_t replayPositionCountForTest() const noexcept { return replayPositionCount; }
    const BaseAXD* savedApdForTest() const noexcept { return savedApd.get(); }

private:
    // The query executed again and, for a cursor, brought back to the rows
    // it had delivered; the fetch position the application knows is kept.
    KaStatus restoreQuery(BaseStatement& stmt, bool cursor) noexcept;
    // The statement's fetch positions of the replaced connection's list,
    // kept for the restore: the list goes with the replay. Under the handle
    // list lock.
    void takePositions(const BaseReplayEvents* events, const BaseStatement& stmt) noexcept;

    // The statement's recorded events, one slot per replay level.
    BaseBufferedEvent* eventSlots[kBaseReplayLevels] = {};
    int64_t hashSkip = 0;
    int64_t rowsFetched = 0;
    int64_t rowsHashed = 0;
    uint16_t lastApiId = 0;
    int32_t failoverState = kBaseFailoverNone;
    int32_t replayDone = 0;
    BaseStmtState savedState = BaseStmtState::allocated;
    int32_t replayable = 1;
    // A cursor the statement had open was lost with its connection: the
    // application's next SQLCloseCursor closes it without complaint.
    bool failoverCloseFlag = false;
    // The positions this statement's cursor was fetched at, taken from the
    // replaced connection's events at its move: (row, rows) pairs in fetch
    // order, read again by repositionAfterFailover.
    RamPtr<int64_t> replayPositions;
    int64_t replayPositionCount = 0;
    std::unique_ptr<BaseResultHash> resultHash;
    // The row reader's buffer for readRowColumns.
    RamPtr<uint8_t> rowReaderBuffer;
    int64_t rowReaderSize = 0;
    // The private APD copy and, while it stands in, the APD it replaced.
    std::unique_ptr<BaseReplayApd> savedApd;
    BaseAXD* replacedApd = nullptr;
    // The parameter copy is being made by the running execution.
    bool savingParams = false;
    // The statement kind of the last execution: the exit step clears
    // statementKind, the failover needs it afterwards.
    int32_t executedKind = 0;
    // Where the cursor stood when the running fetch began: a fetch the
    // link broke is repeated from there.
    int64_t rowBeforeFetch = 0;
    uint64_t rowsetBeforeFetch = 0;
};
