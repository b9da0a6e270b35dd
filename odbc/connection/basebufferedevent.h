// A setting recorded on a physical connection (BaseBufferedEvent) and its
// kinds; the connection's and the statements' attribute calls record them
// and the reconnect replays them.
#pragma once
#include <cstdint>

#include "foundation/kalist.h"
#include "foundation/ramptr.h"

// Kinds of recorded settings (BaseBufferedEvent::kind).
constexpr int32_t kBaseEventConnectAttr = 0;  // code: the attribute
constexpr int32_t kBaseEventConnected = 1;    // code 0: the connected marker
constexpr int32_t kBaseEventStmtAttr = 2;     // code: the statement attribute
constexpr int32_t kBaseEventStmtState = 3;    // code: the statement event

// A setting recorded on a physical connection, replayed after a reconnect
// and carried to the next connect of the handle.
class BaseBufferedEvent : public KaDNode {
public:
    BaseBufferedEvent(int32_t kind, int32_t code, intptr_t value, void* owner, int32_t length) noexcept;

    int32_t kind;
    int32_t code;
    // A number, or a pointer: the application's, or the record's own text
    // (held below); the replay passes either on unchanged.
    intptr_t value;
    void* owner;  // the connection (kinds 0, 1) or the statement (2, 3)
    int32_t length;
    RamPtr<uint16_t> text;  // the block value points at when the record owns it
};

class BaseConnection;
class BaseStatement;
class BaseStubConnection;

// Holds the handle's reconnect lock for a scope, and knows the thread that
// holds it: a statement the reconnecting thread frees (one of the driver's
// own, inside a replay) does not wait for the lock its own thread holds.
class [[nodiscard]] BaseReconnectHold {
public:
    explicit BaseReconnectHold(BaseStubConnection* handle) noexcept;
    ~BaseReconnectHold();
    BaseReconnectHold(const BaseReconnectHold&) = delete;
    BaseReconnectHold& operator=(const BaseReconnectHold&) = delete;

private:
    BaseStubConnection* taken;  // null when none was taken here
    const BaseStubConnection* outer;
};

// Deletes the statement's events from every physical connection of its
// connection's handle (from its connection's own list when there is no
// handle): they may stand on a connection a failover moved it from, or on
// the one a failover under way records on. With unlink the statement also
// leaves its connection's list. A reconnect adds connections and moves
// statements and their events under the handle's reconnect lock, taking
// the handle list lock inside it; this takes the two in the same order, so
// that it finds the statement wholly before a move or wholly after it. The
// caller holds neither lock.
void baseForgetStatement(BaseStatement* stmt, bool unlink) noexcept;
