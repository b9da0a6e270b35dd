// BaseFailoverState: what a statement keeps so that a reconnect of its
// handle can restore it: the events recorded for replay, the stage of a
// failover under way, and for select failover the checksums of the rows
// delivered, the fetch positions and a private copy of the parameters. Part
// of BaseStatement; the failover, the fetch and execute cores and the entry
// step use it.
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/kaowner.h"
#include "odbc/basestmtstate.h"

class BaseAXD;
class BaseResultHash;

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

struct BaseFailoverState {
    // The stage fields cleared once a failover is over for the statement;
    // the checksums and positions belong to the cursor, which goes on.
    void reset() noexcept;
    // The stored checksums are dropped (a new result, or a closed one).
    void releaseResultHash() noexcept;

    // The statement's recorded events, one slot per replay level.
    void* eventSlots[kBaseReplayLevels] = {};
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
    // The private APD copy and, while it stands in, the APD it replaced. The
    // copy owns the value buffers its records point at.
    struct SavedApdDeleter {
        void operator()(BaseAXD* apd) const noexcept;
    };
    std::unique_ptr<BaseAXD, SavedApdDeleter> savedApd;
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
