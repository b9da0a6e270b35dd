// BaseCallState: the statement call under way: its function id, the locks
// the call takes, the cancel request other threads post, the argument stack
// of a re-entered call and the thread record of the thread inside it. Part
// of BaseStatement; the entry and exit steps, SQLCancel and the re-entered
// (asynchronous) calls use it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/kaarray.h"
#include "foundation/kalock.h"
#include "foundation/kaowner.h"
#include "foundation/kastatus.h"

class KaThreadInfo;

// The thread id of a statement no thread has entered yet.
constexpr uint64_t kBaseNoThread = 0xfedcba89;
// The word pushed for a null text on the argument stack.
constexpr size_t kBaseAsyncNullText = static_cast<size_t>(-1);

class BaseCallState {
public:
    // locksOff: the connection's thread model leaves the statement's locks
    // out.
    explicit BaseCallState(int32_t locksOff) noexcept
        : statementLock(locksOff, kKaLockPlain), cancelLock(locksOff, kKaLockPlain)
    {
        asyncArgumentStack.growStep = kAsyncStackGrowStep;
    }

    // The argument stack of re-entered calls: a failure when the stack
    // cannot grow.
    KaStatus pushAsyncString(const uint16_t* text, int64_t length) noexcept;
    // A new copy of the text pushed last, its length stored with the width
    // given (1, 2, 4 or 8 bytes); empty for a null text, an unknown width or
    // no memory (length 1 then).
    RamPtr<uint16_t> popAsyncString(void* length, int width) noexcept;
    // The last pushed words holding `bytes` bytes, in pushing order; empty
    // after the out-of-memory diagnostic.
    RamPtr<uint8_t> popAsyncWords(int64_t bytes) noexcept;

    // ---- The call running ----------------------------------------------------
    // The call running (-1: none); any thread may ask. These and the
    // accessors below are forced inline: the statement's short call frame,
    // a large function, would otherwise call them.
    [[gnu::always_inline]] int16_t runningApi() const noexcept { return apiId.load(); }
    // The entry step, holding the call lock, makes `function` the call
    // running; the exit step ends it.
    [[gnu::always_inline]] void beginCall(uint16_t function) noexcept
    {
        apiId.store(static_cast<int16_t>(function), std::memory_order_release);
    }
    [[gnu::always_inline]] void endCall() noexcept { apiId.store(-1); }
    // SQLCancel, under the cancel lock, runs as `function` in place of the
    // call it found running, which it returns.
    int16_t replaceRunningApi(int16_t function) noexcept
    {
        const int16_t previous = apiId.load();
        apiId.store(function);
        return previous;
    }

    // ---- Locks and cancel ----------------------------------------------------
    [[gnu::always_inline]] KaCriticalSection* statementCallLock() noexcept { return &statementLock; }
    // A call waits for the call lock another call holds: marked from its
    // first failed try until its wait ends, the lock taken or the wait
    // given up. A cancel that finds the mark leaves its request for the
    // wait to see and does not wait for the lock itself. Set and cleared by
    // the entering thread only, and only by one that waited: a call that
    // takes a free lock never touches it.
    void markEntering() noexcept { entering.store(true); }
    // Sequentially consistent, as the cancel's request and its reading of
    // the mark are: a cancel that saw the mark set made its request before
    // this clear, so the entry step's test of the request, which follows
    // the clear on this thread, sees it.
    void clearEntering() noexcept { entering.store(false); }
    [[nodiscard]] bool callEntering() const noexcept { return entering.load(); }
    KaCriticalSection& cancelRequestLock() noexcept { return cancelLock; }
    // Read by every call's entry without the cancel lock.
    [[gnu::always_inline]] bool cancelPending() const noexcept { return cancelRequested.load() != 0; }
    void requestCancel() noexcept { cancelRequested = 1; }
    void withdrawCancel() noexcept { cancelRequested.store(0); }
    // The entry step's clear before it waits for the call lock: the flag
    // alone orders its stores.
    [[gnu::always_inline]] void withdrawCancelBeforeWait() noexcept
    {
        cancelRequested.store(0, std::memory_order_relaxed);
    }

    // The entry's wait for the call lock ended at the query time-out, the
    // lock not taken; the entry step reads (and clears) the mark.
    void markLockWaitExpired() noexcept { lockWaitExpired = true; }
    [[nodiscard]] bool takeLockWaitExpired() noexcept
    {
        const bool expired = lockWaitExpired;
        lockWaitExpired = false;
        return expired;
    }
    // When the running call began, where its query time-out bounds its wait
    // for the call lock (0: it did not wait under one): the call's query
    // clock counts from there, so that the wait and the work share the
    // time-out. Taken once, by the first query clock the call starts.
    void noteTimedCallBegan(int64_t monotonicMs) noexcept
    {
        timedCallBeganMs.store(monotonicMs, std::memory_order_relaxed);
    }
    [[nodiscard]] int64_t takeTimedCallBegan() noexcept
    {
        return timedCallBeganMs.exchange(0, std::memory_order_relaxed);
    }
    // The last call gave up its wait for the call lock (a time-out or a
    // cancel) and did nothing: its records are its own, and reading them
    // waits for no other statement's call (the driver manager reads them
    // inside the call's export). The next call that takes the lock ends it.
    void markEndedWithoutLock(bool ended) noexcept { endedWithoutLock.store(ended, std::memory_order_relaxed); }
    [[nodiscard]] bool lastCallEndedWithoutLock() const noexcept
    {
        return endedWithoutLock.load(std::memory_order_relaxed);
    }

    // A cancel with no call met the statement's result (an open cursor, or
    // an executed statement that has none), which unixODBC then counts closed
    // in its own states: the next call it lets through that needs the result
    // gone ends it instead of refusing. Set by
    // SQLCancel without the call lock; taken, or forgotten at any change of
    // the statement's state, by the statement's calls under it.
    void noteCancelMetCursor() noexcept { cancelMetCursor.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool takeCancelMetCursor() noexcept
    {
        return cancelMetCursor.exchange(false, std::memory_order_relaxed);
    }
    void forgetCancelMetCursor() noexcept { cancelMetCursor.store(false, std::memory_order_relaxed); }

    // ---- The thread inside ---------------------------------------------------
    // The record kept is the one of thread `self`.
    [[gnu::always_inline]] bool keepsThreadRecordOf(uint64_t self) const noexcept
    {
        return self == threadRecordId && threadRecord != nullptr;
    }
    [[gnu::always_inline]] KaThreadInfo* threadRecordInUse() const noexcept { return threadRecord; }
    // The record is kept, with a use of it, from call to call on one thread.
    void keepThreadRecord(uint64_t self, KaThreadInfo* record) noexcept
    {
        threadRecordId = self;
        threadRecord = record;
    }
    // Gives the kept record's use back; none is kept then.
    void releaseThreadRecord() noexcept;
    // The entry of the running call made the statement's list current on
    // its thread; the exit clears it.
    [[gnu::always_inline]] void markListCurrent() noexcept { ownListCurrent = true; }
    [[gnu::always_inline]] void clearListCurrent() noexcept { ownListCurrent = false; }
    [[gnu::always_inline]] bool listCurrent() const noexcept { return ownListCurrent; }

    // ---- Tests only ------------------------------------------------------------
    void setRunningApiForTest(int16_t function) noexcept { apiId = function; }
    size_t asyncStackDepthForTest() const noexcept { return asyncArgumentStack.count; }
    size_t asyncStackWordForTest(size_t at) const noexcept { return asyncArgumentStack.at(at); }

private:
    static constexpr size_t kAsyncStackGrowStep = 16;

    // The call running (-1: none), read by SQLCANCEL from another thread.
    std::atomic<int16_t> apiId{-1};
    KaArrayKASIZE_T asyncArgumentStack;
    KaCriticalSection statementLock;
    KaCriticalSection cancelLock;
    // Read by every call's entry without the cancel lock.
    std::atomic<int32_t> cancelRequested{0};
    uint64_t threadRecordId = kBaseNoThread;
    KaThreadInfo* threadRecord = nullptr;
    // The entry of the running call made the statement's list current on
    // its thread (cleared by the exit).
    bool ownListCurrent = false;
    bool lockWaitExpired = false;
    std::atomic<bool> endedWithoutLock{false};
    std::atomic<bool> entering{false};
    std::atomic<bool> cancelMetCursor{false};
    // Written by the thread that waits for the call lock, while another
    // thread may hold it on the same statement.
    std::atomic<int64_t> timedCallBeganMs{0};
};
