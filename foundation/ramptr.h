// The owners of a block from ramAlloc, apart from the other owners so that
// the error list's own headers (and the strings below them) can hold blocks
// in them too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/fast.h"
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

// A terminated text from ramAlloc (a strDup*/ramDup* copy) that may hold a
// secret, with one owner: the text is wiped up to its terminator before it
// goes back, so it needs no byte count beside it.
struct RamWipedTextDeleter {
    void operator()(char* text) const noexcept
    {
        fastMemzero(text, std::strlen(text));
        ramFree(text);
    }
};
using RamWipedText = std::unique_ptr<char, RamWipedTextDeleter>;

// Its UTF-16 twin (a strDupNW copy), wiped up to its terminator.
struct RamWipedTextWDeleter {
    void operator()(uint16_t* text) const noexcept
    {
        size_t units = 0;
        while (text[units] != 0)
            ++units;
        fastMemzero(text, units * sizeof(uint16_t));
        ramFree(text);
    }
};
using RamWipedTextW = std::unique_ptr<uint16_t, RamWipedTextWDeleter>;
