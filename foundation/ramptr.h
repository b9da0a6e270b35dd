// The owner of a block from ramAlloc, apart from the other owners so that
// the error list's own headers can hold blocks in it too.
#pragma once
#include <cstddef>
#include <memory>

#include "foundation/ram.h"

struct RamDeleter {
    // The owner's free: the one place its blocks go back.
    void operator()(void* block) const noexcept { ramFree(block); }
};

// A block from ramAlloc (or a ramDup* copy) with one owner.
template <class T>
using RamPtr = std::unique_ptr<T, RamDeleter>;

// The typed block of count elements from ramAlloc, owned; empty when the
// allocation failed (ramAlloc has reported it).
template <class T>
RamPtr<T> ramMake(size_t count) noexcept
{
    return RamPtr<T>(static_cast<T*>(ramAlloc(count * sizeof(T))));
}

// An array of count elements from ramAlloc with one owner, indexed in place.
template <class T>
using RamArray = std::unique_ptr<T[], RamDeleter>;
