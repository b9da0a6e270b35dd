// KaStatus: a success or a failure and nothing else: no integer goes in or
// comes out, so an ODBC return code cannot pass for one, and it costs what
// the int16_t it replaces cost.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "foundation/kastatus.h"

static_assert(!std::is_convertible_v<int, KaStatus>, "an integer is not a status");
static_assert(!std::is_convertible_v<int16_t, KaStatus>, "an ODBC return code is not a status");
static_assert(!std::is_convertible_v<bool, KaStatus>, "a truth value is not a status");
static_assert(!std::is_constructible_v<KaStatus, int>, "a status is not made from a number");
static_assert(!std::is_convertible_v<KaStatus, int>, "a status is not a number");
static_assert(!std::is_convertible_v<KaStatus, bool>, "a status is asked ok() or failed()");
static_assert(!std::is_default_constructible_v<KaStatus>, "a status says which it is");
static_assert(std::is_trivially_copyable_v<KaStatus>, "a status travels in a register");
static_assert(sizeof(KaStatus) <= sizeof(int16_t), "no larger than the integer status");

namespace {

KaStatus checkPositive(int value) noexcept
{
    return KaStatus::failureIf(value <= 0);
}

TEST(KaStatus, SaysWhichItIs)
{
    constexpr KaStatus ok = KaStatus::success();
    constexpr KaStatus bad = KaStatus::failure();
    static_assert(ok.ok() && !ok.failed());
    static_assert(bad.failed() && !bad.ok());
    EXPECT_TRUE(checkPositive(1).ok());
    EXPECT_TRUE(checkPositive(0).failed());
}

}  // namespace
