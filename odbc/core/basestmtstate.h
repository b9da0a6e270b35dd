// BaseStmtState: the states a statement goes through. Used by the statement,
// its failover and the drivers above it.
#pragma once
#include <cstdint>

// Statement states (StatementState), in the order a statement goes through
// them: the failover and the entry steps compare them.
enum class BaseStmtState : int32_t {
    allocated = 0,
    prepared = 1,
    needData = 2,
    mustPutData = 3,
    puttingData = 4,
    executed = 5,
    cursorOpen = 6,
};
