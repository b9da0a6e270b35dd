// BasePoolPlace: where a connection stands in the connection pools: whether
// it belongs to one, and the pool and the slot that hold it. Embedded in
// BaseConnection; the pool manager (odbc/pool/basepool.cpp) places it.
#pragma once
#include <cstdint>

class BasePoolPlace {
public:
    bool pooled() const noexcept { return pooled_; }
    // The pool and the slot, -1 when it belongs to none.
    int64_t pool() const noexcept { return pool_; }
    int64_t slot() const noexcept { return slot_; }
    // The connection belongs to slot `slot` of pool `pool`.
    void place(int64_t pool, int64_t slot) noexcept
    {
        pooled_ = true;
        pool_ = pool;
        slot_ = slot;
    }
    // It left every pool.
    void leave() noexcept
    {
        pooled_ = false;
        pool_ = -1;
        slot_ = -1;
    }

private:
    bool pooled_ = false;
    int64_t pool_ = -1;
    int64_t slot_ = -1;
};
