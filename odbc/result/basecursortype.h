// What the statement's cursor type offers: the capability word its
// connection keeps for it, and whether the framework emulates it.
#pragma once
#include <cstdint>

class BaseStatement;

// Cursor types with a capability word each.
constexpr int kBaseCursorTypes = 4;

// The connection's capability word of the statement's cursor type; 0
// without a connection.
uint64_t baseCursorCapabilities(const BaseStatement* stmt) noexcept;
// Whether the statement's cursor is the static one the framework emulates
// with its row cache.
bool baseStaticCursorEmulated(const BaseStatement* stmt) noexcept;
