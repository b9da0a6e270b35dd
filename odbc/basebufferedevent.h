// A setting recorded on a physical connection (BaseBufferedEvent) and its
// kinds; the connection's and the statements' attribute calls record them
// and the reconnect replays them.
#pragma once
#include <cstdint>

#include "foundation/kalist.h"

// Kinds of recorded settings (BaseBufferedEvent::kind).
constexpr int32_t kBaseEventConnectAttr = 0;  // code: the attribute
constexpr int32_t kBaseEventConnected = 1;    // code 0: the connected marker
constexpr int32_t kBaseEventStmtAttr = 2;     // code: the statement attribute
constexpr int32_t kBaseEventStmtState = 3;    // code: the statement event

// A setting recorded on a physical connection, replayed after a reconnect
// and carried to the next connect of the handle.
class BaseBufferedEvent : public KaDNode {
public:
    BaseBufferedEvent(int32_t kind, int32_t code, intptr_t value, void* owner, int32_t length, int32_t owned) noexcept;
    ~BaseBufferedEvent() override;

    int32_t kind;
    int32_t code;
    intptr_t value;
    void* owner;  // the connection (kinds 0, 1) or the statement (2, 3)
    int32_t length;
    int32_t owned;
};

class BaseConnection;

// Deletes the events of one owner from every physical connection of conn's
// handle (from conn's own list when it has no handle): a statement's events
// may stand on a connection a failover moved it from, or on the one a
// failover under way records on. Under the handle list lock.
void baseRemoveEventsEverywhere(BaseConnection* conn, void* owner) noexcept;
