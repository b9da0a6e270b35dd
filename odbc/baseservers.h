// The alternate-servers list of a connect (one BaseServerAttr per
// attribute of a server) and the seed of load-balanced connects.
#pragma once
#include <cstddef>
#include <cstdint>

// Sets the process-wide seed from which load-balanced connects choose the
// server they start at (negative: drawn anew on the next connect). For
// tests that need a given start.
void baseSetBalanceSeed(int64_t seed) noexcept;

// One server of the alternate-servers list: its attributes (long keyword,
// value, short keyword), the values pointing into the list text or into
// the entry's own copy.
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
    uint16_t* owned;  // the primary server's values
};
