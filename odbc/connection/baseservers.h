// The server passes of a connect: the alternate-servers list (one
// BaseServerAttr per attribute of a server), the order its attempts are
// made in, and the seed of load-balanced connects. Used by the connect
// (odbc/connection/baseservers.cpp) and its tests.
#pragma once
#include <cstddef>
#include <cstdint>

// Sets the process-wide seed from which load-balanced connects choose the
// server they start at (negative: drawn anew on the next connect). For
// tests that need a given start.
void baseSetBalanceSeed(int64_t seed) noexcept;

// One server of the alternate-servers list: its attributes (long keyword,
// value, short keyword), the values pointing into the list text or into
// the primary server's own copy.
struct BaseServerAttr {
    const uint16_t* longKey;
    size_t longLength;
    const uint16_t* value;
    size_t valueLength;
    const uint16_t* shortKey;
    size_t shortLength;
};
constexpr size_t kBaseServerMaxAttrs = 16;
struct ServerEntry {
    BaseServerAttr attrs[kBaseServerMaxAttrs];
    size_t count;
};

// What the passes over the servers follow.
struct BaseServerPlan {
    size_t serverCount = 0;    // the servers listed, the primary first; 0: no list
    uint64_t retryCount = 0;   // passes after the first
    bool loadBalance = false;  // each pass starts at a server of chance
    // A reconnect: every attempt goes on from the handle's next server,
    // which starts at nextServer.
    bool reconnecting = false;
    uint64_t nextServer = 0;
};

// How the step the order asked for ended.
enum class BaseServerEvent : uint8_t {
    begin,      // nothing asked yet
    connected,  // the attempt connected
    failed,     // another server, or a later pass, may answer
    refused,    // the server refused the login: the pass under way goes on, no pass follows
    hopeless,   // no other server could mend it (the credentials are missing)
    paused,     // the pause between two passes is over
};

// What the passes do next.
struct BaseServerStep {
    enum class Kind : uint8_t {
        attempt,    // try server
        drawStart,  // a balanced pass begins: startAt a drawn number
        pause,      // the retry delay between two passes
        connected,
        exhausted,  // every attempt the passes allow failed
        stopped,    // a failure no server could mend ended the passes
        outOfTime,  // the login time-out ran out before the passes ended
    };
    Kind kind = Kind::exhausted;
    size_t server = 0;   // attempt: its index in the list (0 without one)
    bool fresh = false;  // attempt: the server's options are read afresh before it
    bool first = false;  // attempt: the connect's first
};

// The order of a connect's attempts: from the plan and how each step
// ended, the next step. No clock, no connection and no randomness of its
// own: the caller says whether time is left and draws a balanced start.
class BaseServerOrder {
public:
    explicit BaseServerOrder(const BaseServerPlan& plan) noexcept;

    // The step after `event`; timeLeft: the login time-out has time left.
    BaseServerStep next(BaseServerEvent event, bool timeLeft) noexcept;
    // The first attempt of a balanced pass, which starts at the server
    // `drawn` (not negative) picks.
    BaseServerStep startAt(int64_t drawn) noexcept;

    // Whether an attempt went to the server.
    bool tried(size_t server) const noexcept;
    // Where a reconnect goes on from after the attempts so far.
    uint64_t nextServer() const noexcept { return next_; }

private:
    size_t attemptsPerPass() const noexcept;
    BaseServerStep attempt() noexcept;
    BaseServerStep beginPass() noexcept;

    BaseServerPlan plan_;
    uint64_t pass_ = 0;
    size_t made_ = 0;   // attempts made in the pass under way
    size_t start_ = 0;  // where a balanced pass starts
    uint64_t next_;
    bool refused_ = false;
};
