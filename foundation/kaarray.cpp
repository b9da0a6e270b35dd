// Growable arrays, sorted arrays and alignment helpers.
#include "foundation/kaarray.h"

#include <cstring>

#include "foundation/fast.h"
#include "foundation/kasortcore.h"
#include "foundation/ram.h"

namespace {

// Each slot holds one pointer, so every byte count for slots is a multiple of this size.
constexpr size_t kSlotSize = sizeof(void*);
// Sorted arrays grow by this many slots whenever they are full.
constexpr size_t kSortedGrowStep = 16;
constexpr uint16_t kLargestAlignment = 4096;

// Bytes for n slots, or 0 when that cannot be had (after the diagnostic).
size_t slotBytes(size_t n) noexcept
{
    // A count above this quotient would make n * kSlotSize wrap, so it is reported as out of
    // memory and 0 is returned, which callers treat as failure.
    if (n > SIZE_MAX / kSlotSize) {
        ramOutOfMemory();
        return 0;
    }
    return n * kSlotSize;
}

// Binary search of the sorted slots 0..count-1; order(i) compares the wanted
// element with slot i (<0 before it). 1 with *position at an equal slot, else
// 0 with *position where the element belongs.
template <typename Order>
int searchSlots(size_t count, size_t* position, Order order) noexcept
{
    *position = 0;
    // An empty array, or one whose first slot already sorts after the element, gives position 0 at
    // once; this also keeps count - 1 below from wrapping.
    if (count == 0 || order(0) < 0)
        return 0;
    size_t lo = 0;
    size_t hi = count - 1;
    size_t mid = 0;
    int r = 0;
    // Example: slots 10, 20, 30 and wanted 25. mid 1 gives r > 0, so lo becomes 2; mid 2 gives r <
    // 0, so hi becomes 1; the loop ends with r < 0 and position 2, before 30. Wanted 35 ends with
    // r > 0 at mid 2, so position 3.
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        r = order(mid);
        if (r == 0) {
            *position = mid;
            return 1;
        }
        if (r > 0) {
            lo = mid + 1;
        } else {
            // At mid 0, hi = mid - 1 would wrap to SIZE_MAX and keep the loop going, so the search
            // stops here.
            if (mid == 0)
                break;
            hi = mid - 1;
        }
    }
    *position = r > 0 ? mid + 1 : mid;
    return 0;
}

}  // namespace

// ---- KaArray -------------------------------------------------------------

KaArray::KaArray() noexcept : items(nullptr), capacity(0), count(0), growStep(0), flags(0), sortFlags(0) {}

KaArray::KaArray(size_t step, uint8_t f) noexcept
    : items(nullptr), capacity(0), count(0), growStep(step), flags(f), sortFlags(0)
{}

KaArray::~KaArray()
{
    // Elements are deleted before the slot block is freed, since deleteAll reads the slots.
    if (flags & ownsElements)
        deleteAll();
    // The array's own slot block.
    if ((flags & ownsBuffer) && items != nullptr)
        ramFree(items);
    items = nullptr;
}

KaStatus KaArray::allocate(size_t n) noexcept
{
    // A request for zero slots still takes a one-byte block, so items is non-null; nothing is
    // cleared in that case.
    size_t bytes = n == 0 ? 1 : slotBytes(n);
    if (bytes == 0)
        return KaStatus::failure();
    auto* block = static_cast<void**>(ramAlloc(bytes));
    if (block == nullptr)
        return KaStatus::failure();
    if (n > 0)
        std::memset(block, 0, bytes);
    // The array's own slot block.
    if ((flags & ownsBuffer) && items != nullptr)
        ramFree(items);
    items = block;
    capacity = n;
    // The old slots are not copied, so the new block starts all null whatever the array held; a
    // count larger than the new capacity is cut down to it.
    if (count > n)
        count = n;
    flags |= ownsBuffer;
    return KaStatus::success();
}

KaStatus KaArray::reserve(size_t n, int keep) noexcept
{
    size_t grown;
    // A zero step doubles the capacity, and the first growth gives 1 slot; any other n adds n
    // slots, e.g. capacity 16 with step 16 gives 32.
    if (n == 0)
        grown = capacity == 0 ? 1 : capacity * 2;
    else
        grown = capacity + n;
    // A wrapped sum comes out smaller than capacity and is reported as out of memory.
    if (grown < capacity || grown == 0) {
        ramOutOfMemory();
        return KaStatus::failure();
    }
    size_t bytes = slotBytes(grown);
    if (bytes == 0)
        return KaStatus::failure();
    auto* block = static_cast<void**>(ramAlloc(bytes));
    if (block == nullptr)
        return KaStatus::failure();
    // With keep, the old slots are copied and only the new tail is zeroed; without it, every slot
    // is zeroed. Either way unused slots hold null, which deleteAll and freeAll rely on when they
    // walk the whole capacity.
    if (keep) {
        if (capacity > 0 && items != nullptr)
            fastMemcpy8(block, items, capacity * kSlotSize);
        std::memset(block + capacity, 0, (grown - capacity) * kSlotSize);
    } else {
        fastMemzero(block, bytes);
    }
    // The array's own slot block.
    if ((flags & ownsBuffer) && items != nullptr)
        ramFree(items);
    items = block;
    capacity = grown;
    flags |= ownsBuffer;
    return KaStatus::success();
}

KaStatus KaArray::insertAt(void* item, size_t index) noexcept
{
    // Growth happens before the index is clamped, so a full array grows even for an out-of-range
    // index; a growStep of 0 doubles the capacity.
    if (count >= capacity && reserve(growStep, 1).failed())
        return KaStatus::failure();
    // An index past the end appends.
    if (index > count)
        index = count;
    if (index < count)
        std::memmove(items + index + 1, items + index, (count - index) * kSlotSize);
    items[index] = item;
    ++count;
    return KaStatus::success();
}

void KaArray::removeAt(size_t index) noexcept
{
    if (index >= count)
        return;
    std::memmove(items + index, items + index + 1, (count - index - 1) * kSlotSize);
    --count;
    // Clearing the vacated slot keeps every slot from count up to capacity null.
    items[count] = nullptr;
}

void KaArray::deleteAt(size_t index) noexcept
{
    if (index >= count)
        return;
    // An array that owns its elements deletes them.
    delete static_cast<KaObject*>(items[index]);
    removeAt(index);
}

void KaArray::deleteAll() noexcept
{
    // With destroyAllSlots, every slot up to capacity is visited; slots past count are null, so
    // deleting them does nothing.
    size_t n = (flags & destroyAllSlots) ? capacity : count;
    for (size_t i = 0; i < n && items != nullptr; ++i) {
        auto* element = static_cast<KaObject*>(items[i]);
        items[i] = nullptr;
        // An array that owns its elements deletes them.
        delete element;
    }
    count = 0;
}

KaStatus KaArray::setSize(size_t n) noexcept
{
    // A size of zero frees an owned block; a borrowed block is only forgotten and left to its
    // owner.
    if (n == 0) {
        if ((flags & ownsBuffer) && items != nullptr) {
            // The array's own slot block.
            ramFree(items);
            items = nullptr;
        }
        capacity = 0;
        count = 0;
        return KaStatus::success();
    }
    if (n != capacity || items == nullptr) {
        size_t bytes = slotBytes(n);
        if (bytes == 0)
            return KaStatus::failure();
        if ((flags & ownsBuffer) && items != nullptr) {
            void* block = items;
            // On failure the array is left as it was, still holding its old block.
            if (ramRealloc(&block, bytes).failed())
                return KaStatus::failure();
            items = static_cast<void**>(block);
        } else if (n > capacity || items == nullptr) {
            // A borrowed block cannot hold more than it has: the array
            // moves to a block of its own and leaves the caller's untouched.
            auto* block = static_cast<void**>(ramAlloc(bytes));
            if (block == nullptr)
                return KaStatus::failure();
            if (items != nullptr && capacity > 0)
                fastMemcpy8(block, items, capacity * kSlotSize);
            items = block;
            flags |= ownsBuffer;
        }
        // New slots are counted as used, so they must not hold stray pointers.
        if (n > capacity)
            std::memset(items + capacity, 0, (n - capacity) * kSlotSize);
    }
    // For a borrowed block with n no larger than the capacity, the block is kept and only the
    // bookkeeping shrinks.
    capacity = n;
    // Every slot becomes counted, so count equals capacity after any successful call.
    count = n;
    return KaStatus::success();
}

int KaArray::contains(const void* pointer) const noexcept
{
    // Compares addresses only, never element contents, in a linear scan.
    for (size_t i = 0; i < count; ++i) {
        if (items[i] == pointer)
            return 1;
    }
    return 0;
}

KaArrayKASIZE_T::~KaArrayKASIZE_T() = default;
KaArrayKASSIZE_T::~KaArrayKASSIZE_T() = default;
KaArrayS32::~KaArrayS32() = default;
KaArrayU32::~KaArrayU32() = default;

// ---- KaArrayPVoid --------------------------------------------------------

KaArrayPVoid::~KaArrayPVoid()
{
    if (flags & ownsElements)
        freeAll();
    // The blocks are not objects: the base must not delete them.
    flags &= static_cast<uint8_t>(~ownsElements);
}

void KaArrayPVoid::freeAll() noexcept
{
    // Same walk as deleteAll, but each slot is released with ramFree instead of delete.
    size_t n = (flags & destroyAllSlots) ? capacity : count;
    for (size_t i = 0; i < n && items != nullptr; ++i) {
        // An array of blocks that owns them frees them.
        ramFree(items[i]);
        items[i] = nullptr;
    }
    count = 0;
}

void KaArrayPVoid::freeAt(size_t index) noexcept
{
    if (index >= count)
        return;
    // An array of blocks that owns them frees them.
    ramFree(items[index]);
    removeAt(index);
}

// ---- KaSortedArray -------------------------------------------------------

KaSortedArray::KaSortedArray() noexcept : KaArray(kSortedGrowStep, 0) {}

KaSortedArray::~KaSortedArray() = default;

int KaSortedArray::search(const KaObject& element, size_t* position) const noexcept
{
    // The wanted element is the left side of compare, so a negative result places it before slot
    // i.
    return searchSlots(count, position, [&](size_t i) { return element.compare(*at(i)); });
}

size_t KaSortedArray::lastEqual(const KaObject& element, size_t position) const noexcept
{
    // Walks forward past a run of equal elements; position must already be a valid slot.
    while (position + 1 < count && element.compare(*at(position + 1)) == 0)
        ++position;
    return position;
}

KaStatus KaSortedArray::insertSorted(KaObject* element) noexcept
{
    // With either no-sort flag set, elements are appended in arrival order and the array stays
    // unsorted until sort is called.
    if (count == 0 || (sortFlags & (noSort1 | noSort2)))
        return insertAt(element, count);
    size_t position = 0;
    // An equal element goes after the last of its run, so equal elements keep their insertion
    // order.
    if (search(*element, &position))
        position = lastEqual(*element, position) + 1;
    return insertAt(element, position);
}

int KaSortedArray::findEqual(const KaObject& key, size_t* index) const noexcept
{
    // A linear scan that does not rely on order, so it also works while the no-sort flags keep the
    // array unsorted; here compare is called on the stored element with the key. On a miss *index
    // is count.
    for (size_t i = 0; i < count; ++i) {
        if (at(i)->compare(key) == 0) {
            *index = i;
            return 1;
        }
    }
    *index = count;
    return 0;
}

KaStatus KaSortedArray::sort() noexcept
{
    return KaSortCore::sortObjects(items, count);
}

void KaSortedArray::removeDuplicates() noexcept
{
    // Both passes assume a sorted array, so equal elements sit side by side; i stays put after a
    // removal because the next element has moved into slot i. This pass deletes each later
    // duplicate, whatever ownsElements says.
    size_t i = 1;
    while (i < count) {
        if (at(i - 1)->compare(*at(i)) == 0)
            deleteAt(i);
        else
            ++i;
    }
}

void KaSortedArray::dropDuplicates() noexcept
{
    // Unlinks duplicates without deleting them, for arrays whose elements are held elsewhere.
    size_t i = 1;
    while (i < count) {
        if (at(i - 1)->compare(*at(i)) == 0)
            removeAt(i);
        else
            ++i;
    }
}

// ---- KaSortedArrayKASIZE_T -----------------------------------------------

KaSortedArrayKASIZE_T::KaSortedArrayKASIZE_T() noexcept
{
    // Uses the same growth step as KaSortedArray.
    growStep = kSortedGrowStep;
}

KaSortedArrayKASIZE_T::~KaSortedArrayKASIZE_T() = default;

int KaSortedArrayKASIZE_T::search(size_t value, size_t* position) const noexcept
{
    return searchSlots(count, position, [&](size_t i) {
        size_t v = at(i);
        // Yields -1, 0 or 1 without subtracting, since a difference of two size_t values would
        // wrap.
        return (value > v) - (value < v);
    });
}

size_t KaSortedArrayKASIZE_T::lastEqual(size_t position) const noexcept
{
    if (position >= count)
        return position;
    size_t value = at(position);
    while (position + 1 < count && at(position + 1) == value)
        ++position;
    return position;
}

KaStatus KaSortedArrayKASIZE_T::insertSorted(size_t value) noexcept
{
    size_t position = 0;
    if (search(value, &position))
        position = lastEqual(position) + 1;
    return insertAt(value, position);
}

// ---- Alignment -------------------------------------------------------------

int isValidAlignment(uint16_t alignment) noexcept
{
    // Only powers of two from 2 to 4096 pass; 0, 1 and odd values make the helpers below leave
    // sizes untouched.
    return alignment >= 2 && alignment <= kLargestAlignment && (alignment & (alignment - 1)) == 0;
}

size_t alignUp(size_t* size, uint16_t alignment) noexcept
{
    if (isValidAlignment(alignment)) {
        // Rounds up by adding a - 1 and clearing the low bits, e.g. size 13 with alignment 8 gives
        // (13 + 7) & ~7 = 16; with an invalid alignment *size is returned unchanged.
        size_t a = alignment;
        *size = (*size + a - 1) & ~(a - 1);
    }
    return *size;
}

uint16_t alignUp16(uint16_t* size, uint16_t alignment) noexcept
{
    if (isValidAlignment(alignment)) {
        // Same rounding, done in unsigned width and then cast back to 16 bits.
        unsigned a = alignment;
        *size = static_cast<uint16_t>((*size + a - 1) & ~(a - 1));
    }
    return *size;
}
