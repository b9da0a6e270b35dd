// BaseFailoverMode: the failover mode a connection's calls run under: the
// one the user configured and the one in force, which a connection fresh
// from a pool raises until its first call is over. Embedded in
// BaseConnection; the exports' repeat loop, the statement calls and the
// pools read and mark it.
#pragma once
#include <atomic>
#include <cstdint>

#include "odbc/options/baseconnconst.h"

class BaseFailoverMode {
public:
    // The mode in force. Threads sharing the connection read it while the
    // end of the first call writes it.
    // Inline, the load itself too (the conversion to int32_t is a call where
    // the caller is large): every statement call asks on its way in and out.
    [[gnu::always_inline]] int32_t mode() const noexcept { return mode_.load(); }
    // Only the mode in force: a connect carries it over the close between
    // two servers, a disconnect ends it.
    void setMode(int32_t mode) noexcept { mode_ = mode; }
    // The mode the user configured, in force from now on.
    int32_t configured() const noexcept { return configured_; }
    void configure(int32_t mode) noexcept
    {
        mode_ = mode;
        configured_ = mode;
    }

    // 1 while the connection is fresh from a pool: from the hand-out (a
    // take of the driver's pool, or the dead-connection question of
    // unixODBC's answered "alive") until the server's first reply, the
    // repeat of a call after a re-established link, a failed reconnect or
    // the give-back. Threads sharing the connection read and write it, the
    // exports' loop outside the connection's lock, so every access is
    // atomic.
    uint32_t fresh() const noexcept
    {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(fresh_)).load(std::memory_order_relaxed);
    }
    // A restart between a pool's hand-out and the first call would fail a
    // call the server never ran: a connection fresh from a pool fails over
    // whatever the user chose, so that the call runs once on a new link.
    void markFresh() noexcept
    {
        // FailoverMode 2 already does all that 1 does.
        if (configured_ == 0)
            mode_ = kBaseFailoverModeConnect;
        std::atomic_ref<uint32_t>(fresh_).store(1, std::memory_order_relaxed);
    }
    // The first call is over: the configured mode is in force again.
    // Inline: every server reply ends the mark, nearly always unset.
    void endFresh() noexcept
    {
        if (fresh() == 0)
            return;
        std::atomic_ref<uint32_t>(fresh_).store(0, std::memory_order_relaxed);
        mode_ = configured_;
    }

private:
    std::atomic<int32_t> mode_{0};
    uint32_t fresh_ = 0;
    int32_t configured_ = 0;
};
