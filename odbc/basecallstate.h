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

class KaThreadInfo;

// The thread id of a statement no thread has entered yet.
constexpr uint64_t kBaseNoThread = 0xfedcba89;
// The word pushed for a null text on the argument stack.
constexpr size_t kBaseAsyncNullText = static_cast<size_t>(-1);

struct BaseCallState {
    // locksOff: the connection's thread model leaves the statement's locks
    // out.
    explicit BaseCallState(int32_t locksOff) noexcept
        : statementLock(locksOff, kKaLockPlain), cancelLock(locksOff, kKaLockPlain)
    {}

    // The argument stack of re-entered calls: 0, or 1 when the stack cannot
    // grow.
    [[nodiscard]] int16_t pushAsyncString(const uint16_t* text, int64_t length) noexcept;
    // A new copy (ramFree) of the text pushed last, its length stored with
    // the width given (1, 2, 4 or 8 bytes); null for a null text, an unknown
    // width or no memory (length 1 then).
    uint16_t* popAsyncString(void* length, int width) noexcept;
    // The last pushed words holding `bytes` bytes, in pushing order; null
    // after the out-of-memory diagnostic.
    uint8_t* popAsyncWords(int64_t bytes) noexcept;

    // The call running (-1: none), read by SQLCANCEL from another thread.
    std::atomic<int16_t> apiId{-1};
    bool reentryPending = false;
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
};
