// The time-outs of a connection (BaseConnTimeouts), which the driver's open,
// the pools and the sockets read by name on the connection; BaseConnection
// derives from it and sets their defaults.
#pragma once
#include <cstdint>

struct BaseConnTimeouts {
    int64_t loginTimeout = 0;
    // While a connect retries: the end of its login time-out (bosMonotonicMs),
    // which each open ends by however long its own time-out; 0 none.
    int64_t connectDeadlineMs = 0;
    int64_t connectionTimeout = 0;
};
