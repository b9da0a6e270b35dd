// The set of live handle objects: every environment, connection handle,
// statement and descriptor enters it when made and leaves it when destroyed,
// so that the exported entry points can tell a live handle of the right kind
// from a freed or foreign pointer without touching its memory.
#pragma once
#include <atomic>
#include <cstdint>

enum class BaseHandleKind : uint8_t { none = 0, env = 1, connection = 2, statement = 3, descriptor = 4 };

// Records the object at address as a handle of the kind. False when the set
// could not grow (the object then is refused as a handle).
[[nodiscard]] bool baseHandleAdd(const void* address, BaseHandleKind kind) noexcept;
// Forgets the object at address; nothing when it is not recorded.
void baseHandleRemove(const void* address) noexcept;
// The kind recorded for address, none when it is no live handle.
[[nodiscard]] BaseHandleKind baseHandleKindOf(const void* address) noexcept;

// What the usual answer is read from (odbc/core/basehandles.cpp keeps them):
// the count of the set's changes, and the answer the last look-up found,
// shared by every thread, an address with its kind in the low bits and the
// low bits of the count it was found at in the high bits a user-space
// address leaves free.
namespace basehandleset {
// Handle objects come from the allocator, aligned to at least 8 bytes: the
// kind rides in the low bits of the stored address.
inline constexpr uintptr_t kKindMask = 0x7;
inline constexpr unsigned kStampShift = 47;
inline constexpr uintptr_t kAddressMask = (uintptr_t{1} << kStampShift) - 1;
extern std::atomic<uint64_t> changes;
extern std::atomic<uintptr_t> sharedFound;
}  // namespace basehandleset

// Whether address is a live handle of the kind, as baseHandleKindOf answers;
// the shared answer's road inline, for the exports called once a row or a
// cell.
[[nodiscard]] [[gnu::always_inline]] inline bool baseHandleIs(const void* address, BaseHandleKind kind) noexcept
{
    using namespace basehandleset;
    const auto key = reinterpret_cast<uintptr_t>(address);
    const uint64_t count = changes.load(std::memory_order_acquire);
    const uintptr_t shared = sharedFound.load(std::memory_order_relaxed);
    // An address with bits in the stamp's or the kind's place is never the
    // shared answer, nor is null: only a live handle's address is shared.
    if ((key & (~kAddressMask | kKindMask)) == 0 &&
        shared == (key | static_cast<uintptr_t>(kind) | (static_cast<uintptr_t>(count) << kStampShift)))
        return true;
    return baseHandleKindOf(address) == kind;
}
