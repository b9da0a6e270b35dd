// KaExpected<T>: a value or a failure. A failure carries no value and no
// number; a value of a number or a pointer costs what the pair of an
// out-parameter and a status did, and an owner in it is freed exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "foundation/kadiscard.h"
#include "foundation/kaexpected.h"
#include "foundation/kaowner.h"

// A release build's result is its storage alone; a debug build adds the
// record of whether it was asked for, which has a destructor of its own.
static_assert(std::is_trivially_copyable_v<kaexpected::Storage<int32_t>>, "a number's result travels in registers");
static_assert(std::is_trivially_copyable_v<kaexpected::Storage<const char*>>, "so does a pointer's");
static_assert(std::is_empty_v<kaexpected::Asking<false>> && std::is_trivially_copyable_v<kaexpected::Asking<false>>,
              "a release build keeps no record of the asking");
static_assert(kaexpected::kChecked || std::is_trivially_copyable_v<KaExpected<int32_t>>, "nothing added in release");
static_assert(sizeof(kaexpected::Storage<int32_t>) <= 2 * sizeof(int32_t), "no larger than the number and a flag");
static_assert(!std::is_default_constructible_v<KaExpected<int32_t>>, "a result says which it is");
static_assert(!std::is_convertible_v<KaStatus, KaExpected<int32_t>>, "a status holds no value to give");
static_assert(!std::is_convertible_v<KaExpected<int32_t>, int32_t>, "the value is taken only after asking");
static_assert(!std::is_copy_constructible_v<KaExpected<RamPtr<char>>>, "an owner is moved, never shared");

namespace {

// Counts the objects alive, to see an owner freed once on every path.
struct Counted {
    static inline int alive = 0;
    int id;
    explicit Counted(int i) noexcept : id(i) { ++alive; }
    Counted(Counted&& other) noexcept : id(other.id) { ++alive; }
    Counted(const Counted&) = delete;
    ~Counted() { --alive; }
};

KaExpected<uint16_t> parsePort(const char* text) noexcept
{
    uint32_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return KaExpected<uint16_t>::failure();
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > UINT16_MAX)
            return KaExpected<uint16_t>::failure();
    }
    if (*text == 0)
        return KaExpected<uint16_t>::failure();
    return static_cast<uint16_t>(value);
}

// A caller that passes a failure on as a status and uses the value otherwise.
KaStatus addPorts(const char* a, const char* b, uint32_t* sum) noexcept
{
    const KaExpected<uint16_t> first = parsePort(a);
    if (first.failed())
        return first.status();
    const KaExpected<uint16_t> second = parsePort(b);
    if (second.failed())
        return second.status();
    *sum = uint32_t{*first} + second.value();
    return KaStatus::success();
}

TEST(KaExpected, CarriesTheValueOrTheFailure)
{
    struct Case {
        const char* text;
        bool ok;
        uint16_t value;
    };
    const Case cases[] = {
        {"0", true, 0},      {"10000", true, 10000}, {"65535", true, 65535},
        {"65536", false, 0}, {"", false, 0},         {"12a", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KaExpected<uint16_t> got = parsePort(c.text);
        EXPECT_EQ(got.ok(), c.ok);
        EXPECT_EQ(got.failed(), !c.ok);
        EXPECT_EQ(got.status().ok(), c.ok);
        EXPECT_EQ(got.valueOr(7), c.ok ? c.value : 7);
        if (c.ok) {
            EXPECT_EQ(got.value(), c.value);
        }
    }
}

TEST(KaExpected, AFailurePassesOnAsAStatusAndLeavesTheOutputAlone)
{
    uint32_t sum = 99;
    EXPECT_TRUE(addPorts("1", "2", &sum).ok());
    EXPECT_EQ(sum, 3u);
    sum = 99;
    EXPECT_TRUE(addPorts("1", "x", &sum).failed());
    EXPECT_TRUE(addPorts("x", "1", &sum).failed());
    EXPECT_EQ(sum, 99u);
}

TEST(KaExpected, ANullPointerIsTheFailure)
{
    int target = 5;
    const KaExpected<int*> found = KaExpected<int*>::nonNull(&target);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, &target);
    EXPECT_TRUE(KaExpected<int*>::nonNull(nullptr).failed());
    // Made from a value, a null pointer is a value: only nonNull says it failed.
    EXPECT_TRUE(KaExpected<int*>(nullptr).ok());
}

TEST(KaExpected, AnOwnerInsideIsFreedOnceWhetherTakenOrNot)
{
    Counted::alive = 0;
    {
        KaExpected<Counted> kept = Counted(4);
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(kept->id, 4);
        KaExpected<Counted> moved = std::move(kept);
        EXPECT_EQ(moved->id, 4);
        Counted taken = std::move(moved).value();
        EXPECT_EQ(taken.id, 4);
    }
    EXPECT_EQ(Counted::alive, 0);
    {
        KaExpected<Counted> none = KaExpected<Counted>::failure();
        KaExpected<Counted> alsoNone = std::move(none);
        EXPECT_TRUE(alsoNone.failed());
        EXPECT_EQ(Counted::alive, 0);
    }
    EXPECT_EQ(Counted::alive, 0);
    {
        RamPtr<char> block = ramMake<char>(16);
        ASSERT_NE(block, nullptr);
        KaExpected<RamPtr<char>> owner = std::move(block);
        ASSERT_TRUE(owner.ok());
        owner->get()[0] = 'x';
        RamPtr<char> out = std::move(owner).value();
        EXPECT_EQ(out.get()[0], 'x');
    }
}

// A debug build stops at a misused result: the value of a failure read,
// or a result let go without asking whether it failed. Each is seen on its
// own, moved or copied ones included, while the uses beside them pass.
TEST(KaExpected, ADebugBuildAbortsAtAMisusedResult)
{
    if (!kaexpected::kChecked)
        GTEST_SKIP() << "a release build checks nothing";
    const char* const kRead = "the value of a failed KaExpected was read";
    const char* const kDropped = "dropped without asking whether it failed";
    EXPECT_DEATH(kaForEffect(*KaExpected<int32_t>::failure()), kRead);
    EXPECT_DEATH(kaForEffect(KaExpected<Counted>::failure()->id), kRead);
    EXPECT_DEATH(kaForEffect(KaExpected<RamPtr<char>>::failure().value()), kRead);
    EXPECT_DEATH({ const KaExpected<uint16_t> unasked = parsePort("1"); }, kDropped);
    EXPECT_DEATH({ const KaExpected<uint16_t> unasked = parsePort("x"); }, kDropped);
    EXPECT_DEATH(
        {
            KaExpected<Counted> first = Counted(1);
            KaExpected<Counted> second = std::move(first);
        },
        kDropped);
    EXPECT_DEATH(
        {
            KaExpected<uint16_t> first = parsePort("1");
            kaForEffect(first.ok());
            first = parsePort("2");
        },
        kDropped);
    // Asked once, in any of the ways, a result goes quietly; a move hands
    // the asking on, and the one moved from owes nothing.
    kaForEffect(parsePort("1").ok());
    kaForEffect(parsePort("x").failed());
    kaForEffect(parsePort("x").status());
    EXPECT_EQ(parsePort("x").valueOr(3), 3);
    EXPECT_EQ(parsePort("4").value(), 4);
    KaExpected<Counted> first = Counted(5);
    KaExpected<Counted> second = std::move(first);
    EXPECT_TRUE(second.ok());
}

}  // namespace
