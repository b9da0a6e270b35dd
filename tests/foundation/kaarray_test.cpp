/*
 * Tests KaArray, a growable array of pointer slots; its typed forms for integers, sizes and raw
 * blocks; and KaSortedArray, which keeps its elements ordered by their compare method. Every test
 * runs in the ArrayTest fixture, which attaches the thread and installs an error list, so
 * out-of-memory reports can be read from list. Item counts its destructions in g_deleted, which
 * SetUp resets, and this shows which calls delete elements (ownsElements) and which only detach
 * them. Other tests cover how capacity grows, how arrays behave on borrowed blocks and failed
 * allocations, stable sorted insertion, search positions, duplicate removal and the alignment
 * helpers.
 */
#include "foundation/kaarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/kaerror.h"
#include "foundation/kathread.h"
#include "foundation/ram.h"

// Huge requests must come back as null rather than abort the test.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer reads this hook at startup, so it only matters in sanitized builds.
    return "allocator_may_return_null=1";
}

namespace {

// The number of Item destructors run since the current test's SetUp.
int g_deleted = 0;

// An element ordered by its key; the tag tells equal keys apart.
class Item : public KaObject {
public:
    Item(int k, int t = 0) : key(k), tag(t) {}
    ~Item() override { ++g_deleted; }
    // Compares keys only and ignores tag, so items with equal keys compare as 0 and tag shows
    // their order. other is cast to Item without a check, so these arrays must hold only Items.
    int16_t compare(const KaObject& other) const override
    {
        int o = static_cast<const Item&>(other).key;
        return static_cast<int16_t>(key < o ? -1 : key > o ? 1 : 0);
    }
    int key;
    int tag;
};

class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_deleted = 0;
        // Attaching the thread must succeed first; the error list pushed next is popped in
        // TearDown in reverse order.
        ASSERT_EQ(threadAttach(), 1);
        KaErrorPushList(&list);
    }
    void TearDown() override
    {
        KaErrorPopList();
        threadDetach();
    }
    // Receives the errors raised during the test; the out-of-memory test reads outOfMemoryMark
    // from it.
    KaErrorList list;
};

// Reads each used slot as an Item, so it suits only arrays that hold Items.
std::vector<int> keys(const KaArray& a)
{
    std::vector<int> out;
    for (size_t i = 0; i < a.count; ++i)
        out.push_back(static_cast<Item*>(a.at(i))->key);
    return out;
}

std::vector<int> tags(const KaArray& a)
{
    std::vector<int> out;
    for (size_t i = 0; i < a.count; ++i)
        out.push_back(static_cast<Item*>(a.at(i))->tag);
    return out;
}

TEST_F(ArrayTest, AllocateNullsEverySlot)
{
    KaArray a;
    ASSERT_TRUE(a.allocate(70000).ok());
    EXPECT_EQ(a.capacity, 70000u);
    EXPECT_EQ(a.count, 0u);
    EXPECT_NE(a.flags & KaArray::ownsBuffer, 0);
    for (size_t i = 0; i < a.capacity; ++i)
        ASSERT_EQ(a.items[i], nullptr) << i;
}

TEST_F(ArrayTest, GrowthFollowsTheStep)
{
    struct Case {
        size_t step;
        std::vector<size_t> capacities;  // after each of the insertions
    } cases[] = {
        {0, {1, 2, 4, 4, 8, 8, 8, 8, 16}},
        {16, {16, 16, 16}},
    };
    for (const auto& c : cases) {
        KaArray a(c.step, 0);
        for (size_t i = 0; i < c.capacities.size(); ++i) {
            // The values i + 1 keep every slot non-null and different from the others.
            ASSERT_TRUE(a.append(reinterpret_cast<void*>(i + 1)).ok());
            EXPECT_EQ(a.capacity, c.capacities[i]) << "step " << c.step << " insertion " << i;
        }
    }
    KaArray a(16, 0);
    for (size_t i = 0; i < 17; ++i)
        ASSERT_TRUE(a.append(reinterpret_cast<void*>(i + 1)).ok());
    // The 17th append to a step-16 array grows it to 32 and keeps all earlier values.
    EXPECT_EQ(a.capacity, 32u);
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ(a.items[i], reinterpret_cast<void*>(i + 1));
}

TEST_F(ArrayTest, InsertRemoveAndDelete)
{
    KaArray a(4, KaArray::ownsElements);
    ASSERT_TRUE(a.insertAt(new Item(2), 0).ok());
    ASSERT_TRUE(a.insertAt(new Item(4), 1).ok());
    ASSERT_TRUE(a.insertAt(new Item(1), 0).ok());
    ASSERT_TRUE(a.insertAt(new Item(3), 2).ok());
    EXPECT_EQ(keys(a), (std::vector<int>{1, 2, 3, 4}));

    auto* kept = static_cast<Item*>(a.at(1));
    // removeAt detaches without deleting, so the test deletes kept by hand. That one deletion,
    // plus deleteAt, makes g_deleted 2 below.
    a.removeAt(1);
    EXPECT_EQ(keys(a), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(g_deleted, 0);
    EXPECT_TRUE(a.contains(a.at(2)));
    EXPECT_FALSE(a.contains(kept));
    delete kept;

    a.deleteAt(0);
    EXPECT_EQ(g_deleted, 2);
    EXPECT_EQ(keys(a), (std::vector<int>{3, 4}));

    a.deleteAll();
    EXPECT_EQ(g_deleted, 4);
    EXPECT_EQ(a.count, 0u);
}

TEST_F(ArrayTest, DestructorDeletesOnlyOwnedElements)
{
    Item keep(9);
    {
        KaArray borrowed;
        // An array without ownsElements leaves keep alone when it is destroyed.
        ASSERT_TRUE(borrowed.append(&keep).ok());
    }
    EXPECT_EQ(g_deleted, 0);
    {
        KaArray owned(0, KaArray::ownsElements);
        ASSERT_TRUE(owned.append(new Item(1)).ok());
        // The null slot is skipped, so only the two Items are deleted.
        ASSERT_TRUE(owned.append(nullptr).ok());
        ASSERT_TRUE(owned.append(new Item(2)).ok());
    }
    EXPECT_EQ(g_deleted, 2);
}

TEST_F(ArrayTest, DestroyAllSlotsVisitsScatteredSlots)
{
    KaArray table(0, KaArray::ownsElements | KaArray::destroyAllSlots);
    ASSERT_TRUE(table.allocate(8).ok());
    // count stays 0 because the slots are set directly. Only destroyAllSlots makes deleteAll look
    // at the whole capacity, and it nulls each slot it clears.
    table.items[2] = new Item(1);
    table.items[7] = new Item(2);
    table.deleteAll();
    EXPECT_EQ(g_deleted, 2);
    EXPECT_EQ(table.items[7], nullptr);
}

TEST_F(ArrayTest, BorrowedBlockIsLeftUntouchedOnGrowth)
{
    void* block[3] = {reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
    KaArray a;
    // A borrowed block: its third slot lies outside the capacity of 2, so an append that writes
    // there would overwrite the 3.
    a.items = block;
    a.capacity = 2;
    a.count = 2;
    ASSERT_TRUE(a.append(reinterpret_cast<void*>(9)).ok());
    EXPECT_NE(a.items, block);
    EXPECT_NE(a.flags & KaArray::ownsBuffer, 0);
    EXPECT_EQ(block[2], reinterpret_cast<void*>(3));
    EXPECT_EQ(a.items[0], reinterpret_cast<void*>(1));
    EXPECT_EQ(a.items[2], reinterpret_cast<void*>(9));
}

TEST_F(ArrayTest, SetSizeOnBorrowedBlockNeverWritesPastIt)
{
    void* block[4] = {reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(0x77),
                      reinterpret_cast<void*>(0x77)};
    KaArray a;
    a.items = block;
    a.capacity = 2;
    a.count = 2;
    // Growing a borrowed block moves it to a new owned block. The new block keeps the first two
    // values, its added slots are null, and the 0x77 markers in block stay untouched.
    ASSERT_TRUE(a.setSize(6).ok());
    EXPECT_EQ(a.capacity, 6u);
    EXPECT_EQ(a.count, 6u);
    EXPECT_NE(a.items, block);
    EXPECT_NE(a.flags & KaArray::ownsBuffer, 0);
    a.items[5] = reinterpret_cast<void*>(5);  // within the array's own block
    EXPECT_EQ(a.items[0], reinterpret_cast<void*>(1));
    EXPECT_EQ(a.items[1], reinterpret_cast<void*>(2));
    EXPECT_EQ(a.items[2], nullptr);
    EXPECT_EQ(block[2], reinterpret_cast<void*>(0x77));
    EXPECT_EQ(block[3], reinterpret_cast<void*>(0x77));

    // Shrinking a borrowed block keeps it.
    KaArray b;
    b.items = block;
    b.capacity = 4;
    ASSERT_TRUE(b.setSize(1).ok());
    EXPECT_EQ(b.items, block);
    EXPECT_EQ(b.capacity, 1u);
}

TEST_F(ArrayTest, SetSizeOfOwnedBlock)
{
    KaArray a(0, KaArray::ownsElements);
    ASSERT_TRUE(a.append(new Item(1)).ok());
    // The grown slots count as used: the destructor must find them null.
    ASSERT_TRUE(a.setSize(5).ok());
    EXPECT_EQ(a.count, 5u);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(a.items[i], nullptr);
    a.deleteAll();
    // Size zero frees the block, and a later append starts again from nothing.
    ASSERT_TRUE(a.setSize(0).ok());
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    ASSERT_TRUE(a.append(new Item(2)).ok());
    EXPECT_EQ(a.count, 1u);
}

TEST_F(ArrayTest, ReserveWithoutKeepZeroesTheBlock)
{
    KaArray a;
    ASSERT_TRUE(a.append(reinterpret_cast<void*>(5)).ok());
    // Growing from 1 to 4 without keeping the contents zeroes every slot, so the value 5 is gone
    // too.
    ASSERT_TRUE(a.reserve(3, 0).ok());
    EXPECT_EQ(a.capacity, 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(a.items[i], nullptr);
    // Asking for zero extra slots with keep set still doubles the capacity from 4 to 8.
    ASSERT_TRUE(a.reserve(0, 1).ok());
    EXPECT_EQ(a.capacity, 8u);
}

TEST_F(ArrayTest, OutOfMemoryLeavesTheArrayAsItWas)
{
    KaArray a;
    ASSERT_TRUE(a.append(reinterpret_cast<void*>(5)).ok());
    void** before = a.items;
    // On a 64-bit build, SIZE_MAX/16 pointer slots come to about half the address space, so the
    // allocation fails and the failure is marked in the error list.
    EXPECT_TRUE(a.reserve(SIZE_MAX / 16, 1).failed());
    EXPECT_EQ(list.outOfMemoryMark, 1);
    EXPECT_TRUE(a.reserve(SIZE_MAX, 1).failed());  // the slot count itself overflows
    EXPECT_TRUE(a.allocate(SIZE_MAX / 16).failed());
    EXPECT_TRUE(a.setSize(SIZE_MAX / 16).failed());
    EXPECT_EQ(a.items, before);
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(a.count, 1u);
    EXPECT_EQ(a.items[0], reinterpret_cast<void*>(5));

    // With a step this large, even the first append asks for the huge block and fails, and count
    // stays 0.
    KaArray full(SIZE_MAX / 16, 0);
    ASSERT_TRUE(full.append(reinterpret_cast<void*>(1)).failed());
    EXPECT_EQ(full.count, 0u);
}

TEST_F(ArrayTest, TypedArraysHoldValues)
{
    KaArrayS32 s;
    ASSERT_TRUE(s.append(-5).ok());
    ASSERT_TRUE(s.insertAt(INT32_MIN, 0).ok());
    EXPECT_EQ(s.at(0), INT32_MIN);
    EXPECT_EQ(s.at(1), -5);

    KaArrayU32 u;
    ASSERT_TRUE(u.append(UINT32_MAX).ok());
    EXPECT_EQ(u.at(0), UINT32_MAX);

    KaArrayKASIZE_T z;
    ASSERT_TRUE(z.append(SIZE_MAX).ok());
    z.setAt(0, 42);
    EXPECT_EQ(z.at(0), 42u);

    KaArrayKASSIZE_T n;
    ASSERT_TRUE(n.append(-1).ok());
    EXPECT_EQ(n.at(0), -1);
}

TEST_F(ArrayTest, RawBlockArrayFreesItsBlocks)
{
    KaArrayPVoid a;
    a.flags |= KaArray::ownsElements;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(a.append(ramAlloc(16)).ok());
    // freeAt releases the block in slot 1 and closes the gap.
    a.freeAt(1);
    EXPECT_EQ(a.count, 2u);
    // The destructor frees the remaining blocks (the leak checker holds it to that).
}

TEST_F(ArrayTest, SortedInsertKeepsEqualKeysInInsertionOrder)
{
    KaSortedArray a;
    a.flags |= KaArray::ownsElements;
    // KaSortedArray starts with a grow step of 16.
    EXPECT_EQ(a.growStep, 16u);
    // Each equal key goes after the ones already there. Key 5 gets tags 1, 3, 5 in that order, and
    // key 3 gets tags 2, 7.
    int inputs[][2] = {{5, 1}, {3, 2}, {5, 3}, {7, 4}, {5, 5}, {1, 6}, {3, 7}};
    for (auto& in : inputs)
        ASSERT_TRUE(a.insertSorted(new Item(in[0], in[1])).ok());
    EXPECT_EQ(keys(a), (std::vector<int>{1, 3, 3, 5, 5, 5, 7}));
    EXPECT_EQ(tags(a), (std::vector<int>{6, 2, 7, 1, 3, 5, 4}));
    ASSERT_TRUE(a.insertSorted(new Item(0, 8)).ok());
    EXPECT_EQ(keys(a).front(), 0);
}

TEST_F(ArrayTest, SearchGivesFoundFlagAndPosition)
{
    KaSortedArray a;
    a.flags |= KaArray::ownsElements;
    for (int k : {10, 20, 30, 40})
        ASSERT_TRUE(a.insertSorted(new Item(k)).ok());
    struct Case {
        int key;
        int found;
        size_t position;
    } cases[] = {{5, 0, 0}, {10, 1, 0}, {15, 0, 1}, {30, 1, 2}, {35, 0, 3}, {40, 1, 3}, {45, 0, 4}};
    for (const auto& c : cases) {
        size_t position = 99;
        EXPECT_EQ(a.search(Item(c.key), &position), c.found) << c.key;
        EXPECT_EQ(position, c.position) << c.key;
    }
    size_t index = 99;
    EXPECT_EQ(a.findEqual(Item(30), &index), 1);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(a.findEqual(Item(31), &index), 0);
}

TEST_F(ArrayTest, NoSortBitKeepsPostingOrderUntilSort)
{
    KaSortedArray a;
    a.flags |= KaArray::ownsElements;
    // With noSort2 set, insertSorted appends in arrival order until sort is called.
    a.sortFlags |= KaSortedArray::noSort2;
    for (int k : {3, 1, 4, 1, 5, 9, 2, 6})
        ASSERT_TRUE(a.insertSorted(new Item(k)).ok());
    EXPECT_EQ(keys(a), (std::vector<int>{3, 1, 4, 1, 5, 9, 2, 6}));
    ASSERT_TRUE(a.sort().ok());
    EXPECT_EQ(keys(a), (std::vector<int>{1, 1, 2, 3, 4, 5, 6, 9}));
}

TEST_F(ArrayTest, SortOfFewElementsIsHarmless)
{
    KaSortedArray empty;
    EXPECT_TRUE(empty.sort().ok());
    KaSortedArray one;
    one.flags |= KaArray::ownsElements;
    ASSERT_TRUE(one.insertSorted(new Item(1)).ok());
    EXPECT_TRUE(one.sort().ok());
    EXPECT_EQ(keys(one), (std::vector<int>{1}));
}

TEST_F(ArrayTest, RemoveDuplicatesKeepsTheFirstOfEachRun)
{
    KaSortedArray a;
    a.flags |= KaArray::ownsElements;
    // Five items with key 7: removeDuplicates deletes the four after tag 1, and the 8 stays.
    for (int t = 1; t <= 5; ++t)
        ASSERT_TRUE(a.insertSorted(new Item(7, t)).ok());
    ASSERT_TRUE(a.insertSorted(new Item(8, 6)).ok());
    a.removeDuplicates();
    EXPECT_EQ(g_deleted, 4);
    EXPECT_EQ(keys(a), (std::vector<int>{7, 8}));
    EXPECT_EQ(tags(a), (std::vector<int>{1, 6}));
}

TEST_F(ArrayTest, DropDuplicatesDeletesNothing)
{
    // These Items live on the stack, so dropDuplicates must only remove a2 from the array, without
    // deleting it.
    Item a1(1, 1), a2(1, 2), b(2, 3);
    KaSortedArray a;
    ASSERT_TRUE(a.insertSorted(&a1).ok());
    ASSERT_TRUE(a.insertSorted(&a2).ok());
    ASSERT_TRUE(a.insertSorted(&b).ok());
    a.dropDuplicates();
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(tags(a), (std::vector<int>{1, 3}));
}

TEST_F(ArrayTest, SortedSizeArrayOrdersRawValues)
{
    KaSortedArrayKASIZE_T a;
    // Values compare as unsigned, so SIZE_MAX sorts last.
    for (size_t v : {size_t{5}, SIZE_MAX, size_t{0}, size_t{5}, size_t{3}})
        ASSERT_TRUE(a.insertSorted(v).ok());
    std::vector<size_t> got;
    for (size_t i = 0; i < a.count; ++i)
        got.push_back(a.at(i));
    EXPECT_EQ(got, (std::vector<size_t>{0, 3, 5, 5, SIZE_MAX}));
    size_t position = 0;
    EXPECT_EQ(a.search(5, &position), 1);
    // lastEqual moves from the found position to the last equal value, index 3.
    EXPECT_EQ(a.lastEqual(position), 3u);
    EXPECT_EQ(a.search(4, &position), 0);
    EXPECT_EQ(position, 2u);
}

TEST_F(ArrayTest, AlignmentHelpers)
{
    struct Case {
        uint16_t alignment;
        int valid;
    } validity[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {8, 1}, {4096, 1}, {8192, 0}, {6, 0}};
    for (const auto& c : validity)
        EXPECT_EQ(isValidAlignment(c.alignment), c.valid) << c.alignment;

    size_t size = 13;
    // alignUp rounds the value in place and returns it: 13 becomes 16, and 16 stays 16.
    EXPECT_EQ(alignUp(&size, 8), 16u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(alignUp(&size, 8), 16u);
    size = 13;
    EXPECT_EQ(alignUp(&size, 0), 13u);  // no alignment to round to
    uint16_t small = 1;
    // 1 rounded to 4096 still fits in 16 bits.
    EXPECT_EQ(alignUp16(&small, 4096), 4096);
    EXPECT_EQ(small, 4096);
}

}  // namespace
