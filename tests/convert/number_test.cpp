// The number engine: parsing, range checks, rounding, decimal and exponent
// text, doubles with 15 and reals with 7 digits, packed decimals and the
// numeric structure's magnitude. Expected values come from strtod/printf
// and from Python's decimal module (exact binary values rounded half up).
#include <gtest/gtest.h>

#include <sqltypes.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/basecvt.h"
#include "convert/datetime.h"
#include "convert/number.h"
#include "kamessages.h"
#include "support/diagscope.h"
#include "support/guarded.h"

using katest::DiagScope;

// Both asserts stop the build if the engine's numeric structure or its magnitude length stops
// matching the ODBC header's SQL_NUMERIC_STRUCT. The magnitude tests below build and compare
// 16-byte magnitudes and depend on that match.
static_assert(sizeof(BaseNumeric) == sizeof(SQL_NUMERIC_STRUCT), "numeric structure");
static_assert(kBaseNumericMagnitude == SQL_MAX_NUMERIC_LEN, "numeric magnitude");

namespace {

// kLatin1 is the code page that every narrow source and target text in this file is read and
// written in. The expectations count one byte per character for it.
constexpr int64_t kLatin1 = 4;
// Each of these flag sets joins the ODBC 3 flag with a direction, fetch or parameter. The
// direction alone changes the outcome of a lost digit. Under kFetch3 an integer part that does not
// fit gives NUMERIC_OUT_OF_RANGE, and under kParam3 it gives STRING_TRUNCATION (see
// IntegerPartThatDoesNotFit).
constexpr uint32_t kFetch3 = kBaseFlagOdbc3 | kBaseFlagFetch;
constexpr uint32_t kParam3 = kBaseFlagOdbc3 | kBaseFlagParam;
// Room bytes start as this, which no number text holds.
constexpr uint8_t kUnwritten = 0xFF;

// rc is the engine's status. text holds only the bytes actually written. produced is the length
// the engine reports, which is longer than text when the value was cut, as in 123.456 in a room of
// 5: text "123.4", produced 7.
struct Result {
    KaStatus rc;
    std::string text;
    int64_t produced;
};

// Converts into a text target with guard bytes around the buffer.
Result toText(int32_t kind, const void* src, int64_t len, int64_t room, int16_t scale = 0,
              int32_t trunc = kBaseTruncSilent, uint32_t flags = kFetch3, const BaseConvertContext* ctx = nullptr)
{
    // Room may be zero. The guard bytes on both sides catch any write past room, and the fill lets
    // the written part be found afterwards.
    katest::Guarded<> buf(static_cast<size_t>(room), kUnwritten);
    int64_t produced = -1;
    // ctx may be null, and the engine then runs with its default settings. The source and target
    // are both narrow kLatin1 text, so text lengths are byte counts.
    const KaStatus rc = baseConvertNumeric(ctx, kind, kLatin1, src, len, kBaseKindText, kLatin1, buf.data(), &produced,
                                           room, scale, trunc, flags);
    // This check runs whether or not the conversion succeeded. A failed conversion must not write
    // outside the room either.
    EXPECT_TRUE(buf.guardsIntact());
    // A cut text reports its full length: what was written ends at the first
    // untouched byte.
    size_t written = 0;
    // The written part counts only when rc is ok, so a failed conversion yields an empty text. The
    // count stops at the first byte still holding kUnwritten, so a number text that contained that
    // byte would be measured short.
    while (rc.ok() && written < buf.size() && buf.data()[written] != kUnwritten)
        ++written;
    return {rc, buf.str(written), produced};
}

// s.size() is passed as the length, so the text needs no terminating NUL and may hold any byte.
Result textToText(const std::string& s, int64_t room, int16_t scale = 0, int32_t trunc = kBaseTruncSilent,
                  uint32_t flags = kFetch3)
{
    return toText(kBaseKindText, s.data(), static_cast<int64_t>(s.size()), room, scale, trunc, flags);
}

// The 8 is the double's byte size. Scale is always 0 and the flags always kFetch3 here, so only
// the truncation policy and the settings vary between callers.
Result doubleText(double d, int64_t room, int32_t trunc = kBaseTruncSilent, const BaseConvertContext* ctx = nullptr)
{
    return toText(kBaseKindDouble, &d, 8, room, 0, trunc, kFetch3, ctx);
}

// out receives as many bytes as the target kind holds, however large T is. The integer tests pass
// a zeroed uint64_t for every integer kind, so the bytes a narrow kind leaves alone stay zero.
template <typename T>
KaStatus fromText(const std::string& s, int32_t kind, T* out, int32_t trunc = kBaseTruncWarn, uint32_t flags = kFetch3,
                  const BaseConvertContext* ctx = nullptr, int16_t scale = 0, int64_t maxLength = 0)
{
    // produced is discarded. maxLength is passed in the room position: for decimal and packed
    // targets the tests use it as the digit limit (6, 5, 38), and for the other kinds it stays 0.
    int64_t produced = 0;
    return baseConvertNumeric(ctx, kBaseKindText, kLatin1, s.data(), static_cast<int64_t>(s.size()), kind, 0, out,
                              &produced, maxLength, scale, trunc, flags);
}

// digits is not NUL-terminated, so the string is built from digitCount.
std::string digitsOf(const BaseNumber& n)
{
    return std::string(n.digits, static_cast<size_t>(n.digitCount));
}

// The text baseFormatDouble writes for v (a double, or a real's value for
// kBaseKindReal) carries the sign, digits and power of ten of the C++
// library's shortest text of it.
void expectTheLibrarysShortestDigits(int32_t kind, double v)
{
    // A scientific shortest text of a double is at most about two dozen characters, so 64 bytes
    // always suffice and r.ec is expected to be clear.
    char want[64];
    // With no precision argument, scientific to_chars gives the fewest digits that read back as
    // the same value. For a real the value is first cast back to float, so the digits are the
    // float's shortest, not those of its wider double.
    const std::to_chars_result r =
        kind == kBaseKindReal
            ? std::to_chars(want, want + sizeof want, static_cast<float>(v), std::chars_format::scientific)
            : std::to_chars(want, want + sizeof want, v, std::chars_format::scientific);
    ASSERT_EQ(r.ec, std::errc());
    const std::string wanted(want, r.ptr);
    BaseNumber expected{};
    // Both texts are parsed into BaseNumber before comparing. That way the engine's plain or E
    // form, its upper-case E and its dropped leading zero make no difference, and only sign, digit
    // string and power of ten are compared.
    ASSERT_TRUE(baseParseNumberText(want, r.ptr - want, &expected).ok()) << wanted;
    char out[400];
    int64_t len = 0;
    BaseNumber form{};
    int32_t ok = 0;
    // The trailing true selects shortest round-trip digits. Without it the formatter keeps its
    // fixed 15 or 7 significant digits, as DigitsMatchExactValuesRoundedHalfUp shows.
    baseFormatDouble(kind, out, sizeof out, &len, kLatin1, &form, v, &ok, true);
    // ok of 1 means the whole text fit in the 400-byte buffer. A 0 here would mean the formatter
    // declined to write it.
    ASSERT_EQ(ok, 1) << wanted;
    const std::string got(out, size_t(len));
    BaseNumber n{};
    ASSERT_TRUE(baseParseNumberText(out, len, &n).ok()) << got;
    // The sign is rebuilt as a prefix because BaseNumber keeps it apart from digits. A mismatch
    // prints the library text beside the engine's for diagnosis.
    EXPECT_EQ((n.negative ? "-" : "") + digitsOf(n), (expected.negative ? "-" : "") + digitsOf(expected))
        << wanted << " as " << got;
    EXPECT_EQ(n.exponent, expected.exponent) << wanted << " as " << got;
}

// A fixed sequence of 64-bit patterns from seed (xorshift), so that every
// run sees the same values.
auto bitPatterns(uint64_t seed)
{
    // This is xorshift64 with shifts 13, 7 and 17. From a non-zero seed it never reaches zero.
    // Each returned lambda owns its state, so two generators made from the same seed yield the
    // same sequence independently.
    return [state = seed]() mutable {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
}

}  // namespace

TEST(NumberParse, DecimalForm)
{
    // BaseNumber reads as 0.digits times 10^exponent with trailing and leading zeros stripped.
    // "1200" gives digits 12 and exponent 4, that is 0.12 × 10^4. "1.25E-7" gives 125 and -6, that
    // is 0.125 × 10^-6. A zero of any spelling becomes digits "0", exponent 1 and not negative, as
    // "-0.000" shows.
    struct Case {
        const char* text;
        const char* digits;
        int32_t exponent;
        bool negative;
        bool exponentForm;
    } cases[] = {
        {" -0012.50 ", "125", 2, true, false},
        {"0.05", "5", -1, false, false},
        {".5", "5", 0, false, false},
        {"5.", "5", 1, false, false},
        {"1200", "12", 4, false, false},
        {"+ 7", "7", 1, false, false},
        {"0", "0", 1, false, false},
        {"-0.000", "0", 1, false, false},
        {"1.25E-7", "125", -6, false, true},
        {"-3e+2", "3", 3, true, true},
        {"000100.0010", "100001", 3, false, false},
        {"\t42\n", "42", 2, false, false},
    };
    // Each case gets its own DiagScope, so d.size() counts only what that parse posted. A
    // successful parse is expected to post nothing at all.
    for (const Case& c : cases) {
        DiagScope d;
        BaseNumber n{};
        ASSERT_TRUE(baseParseNumberText(c.text, static_cast<int64_t>(std::strlen(c.text)), &n).ok()) << c.text;
        EXPECT_EQ(digitsOf(n), c.digits) << c.text;
        EXPECT_EQ(n.exponent, c.exponent) << c.text;
        EXPECT_EQ(n.negative, c.negative) << c.text;
        EXPECT_EQ(n.fromExponentForm, c.exponentForm) << c.text;
        EXPECT_EQ(d.size(), 0u);
    }
}

TEST(NumberParse, NotANumberIs22018)
{
    // 1001 digits is one past the parser's limit and fails like any non-number. 1000 digits is the
    // most that is accepted, as checked below.
    std::string tooMany(1001, '7');
    std::string enough(1000, '7');
    // Every text here, including an exponent too large for 16 bits ("1e99999") and a second sign
    // ("--1"), must fail with exactly one diagnostic. That diagnostic is INVALID_CAST, not an
    // out-of-range error.
    for (std::string text :
         {std::string(""), std::string("   "), std::string("."), std::string("abc"), std::string("1.2.3"),
          std::string("12 3"), std::string("1e"), std::string("1e+"), std::string("e5"), std::string("1e99999"),
          std::string("--1"), std::string("1x"), std::string("1e5x"), tooMany}) {
        DiagScope d;
        BaseNumber n{};
        EXPECT_TRUE(baseParseNumberText(text.data(), static_cast<int64_t>(text.size()), &n).failed()) << text;
        ASSERT_EQ(d.size(), 1u) << text;
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_INVALID_CAST);
    }
    DiagScope d;
    BaseNumber n{};
    // n is reused below without being cleared. The 1000-digit parse sets digitCount to 1000, and
    // the next parse is expected to keep that count.
    EXPECT_TRUE(baseParseNumberText(enough.data(), 1000, &n).ok());
    EXPECT_EQ(n.digitCount, 1000);
    // Held-back zeros count only when stored: 1000 digits then zeros still fit.
    std::string zeros = enough + "000";
    EXPECT_TRUE(baseParseNumberText(zeros.data(), static_cast<int64_t>(zeros.size()), &n).ok());
    // 1000 sevens then "000" keeps 1000 stored digits. The three trailing zeros raise the exponent
    // from 1000 to 1003 instead of being stored, so the limit is not exceeded.
    EXPECT_EQ(n.exponent, 1003);
}

TEST(NumberParse, Exponent)
{
    // used is how many characters baseParseExponent consumed. It is 0 on failure, and then value
    // is not checked. "+3x" stops after 2 characters at the x. "32768" and "-32769" fail because
    // they leave the int16 range.
    struct Case {
        const char* text;
        int32_t used;
        int16_t value;
    } cases[] = {{"12", 2, 12},    {"+3x", 2, 3}, {"-32768", 6, -32768}, {"32767", 5, 32767}, {"32768", 0, 0},
                 {"-32769", 0, 0}, {"", 0, 0},    {"-", 0, 0},           {"007", 3, 7}};
    for (const Case& c : cases) {
        int16_t v = 0;
        EXPECT_EQ(baseParseExponent(c.text, static_cast<int32_t>(std::strlen(c.text)), &v), c.used) << c.text;
        // A failed parse makes no promise about v, so its value is compared only when something
        // was consumed.
        if (c.used != 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(NumberParse, Utf16TextIsTrimmedAndMustBeAscii)
{
    // U+3000 ideographic space around the digits is white space.
    const uint16_t ok[] = {0x3000, '-', '1', '2', '.', '5', 0x3000, ' '};
    double d = 0;
    int64_t produced = 0;
    DiagScope scope;
    // The leading and trailing non-ASCII space and the trailing ASCII space are trimmed, leaving
    // "-12.5".
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindText, 1014, ok, sizeof ok, kBaseKindDouble, 0, &d, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(d, -12.5);
    EXPECT_EQ(produced, 8);
    // Big-endian units.
    const uint8_t be[] = {0, '4', 0, '2'};
    int32_t i = 0;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindText, 1013, be, sizeof be, kBaseKindInteger, 0, &i, &produced, 0,
                                   0, kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(i, 42);
    // An Arabic-Indic digit is no digit here.
    const uint16_t arabic[] = {'1', 0x0661};
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindText, 1014, arabic, sizeof arabic, kBaseKindInteger, 0, &i,
                                   &produced, 0, 0, kBaseTruncWarn, kFetch3)
                    .failed());
    ASSERT_EQ(scope.size(), 1u);
    EXPECT_EQ(scope.index(0), MSG_SQLSTATE_INVALID_CAST);
}

TEST(NumberRange, IntegerTargets)
{
    // bits is compared against the whole zeroed uint64_t. Only the target kind's bytes get
    // written, so -128 as a tiny int shows as 0x80 and -2147483648 as an integer as 0x80000000.
    struct Case {
        const char* text;
        int32_t kind;
        bool ok;
        uint64_t bits;  // the stored value's bits
    } cases[] = {
        {"127", kBaseKindTinyInt, true, 127},
        {"128", kBaseKindTinyInt, false, 0},
        {"-128", kBaseKindTinyInt, true, 0x80},
        {"-129", kBaseKindTinyInt, false, 0},
        {"255", kBaseKindUTinyInt, true, 255},
        {"256", kBaseKindUTinyInt, false, 0},
        {"-1", kBaseKindUTinyInt, false, 0},
        {"32767", kBaseKindSmallInt, true, 32767},
        {"-32769", kBaseKindSmallInt, false, 0},
        {"65535", kBaseKindUSmallInt, true, 65535},
        {"2147483647", kBaseKindInteger, true, 2147483647},
        {"-2147483648", kBaseKindInteger, true, 0x80000000},
        {"2147483648", kBaseKindInteger, false, 0},
        {"4294967295", kBaseKindUInteger, true, 4294967295u},
        {"4294967296", kBaseKindUInteger, false, 0},
        {"9223372036854775807", kBaseKindBigInt, true, 0x7FFFFFFFFFFFFFFFull},
        {"-9223372036854775808", kBaseKindBigInt, true, 0x8000000000000000ull},
        {"9223372036854775808", kBaseKindBigInt, false, 0},
        {"18446744073709551615", kBaseKindUBigInt, true, 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", kBaseKindUBigInt, false, 0},
        {"99999999999999999999", kBaseKindUBigInt, false, 0},
        {"-1", kBaseKindUBigInt, false, 0},
        {"1e3", kBaseKindSmallInt, true, 1000},
        {"1", kBaseKindBit, true, 1},
        {"2", kBaseKindBit, false, 0},
        {"12345678901", kBaseKindInteger, false, 0},
    };
    // Every rejected case must post exactly one NUMERIC_OUT_OF_RANGE: a value one past a limit,
    // "-1" into an unsigned kind, or "2" into a bit. "1e3" shows that exponent text is accepted
    // for an integer target when the value fits.
    for (const Case& c : cases) {
        DiagScope d;
        uint64_t out = 0;
        const KaStatus rc = fromText(c.text, c.kind, &out);
        EXPECT_EQ(rc.ok(), c.ok) << c.text << " kind " << c.kind;
        if (c.ok) {
            EXPECT_EQ(out, c.bits) << c.text;
            EXPECT_EQ(d.size(), 0u);
        } else {
            ASSERT_EQ(d.size(), 1u) << c.text;
            EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE) << c.text;
        }
    }
}

TEST(NumberRange, DroppedFractionWarnsUnderPolicy)
{
    {
        DiagScope d;
        int32_t v = 0;
        // Under kBaseTruncWarn "2.5" still converts to 2, and the lost .5 is reported as a
        // FRACTIONAL_TRUNCATION warning, not an error.
        ASSERT_TRUE(fromText("2.5", kBaseKindInteger, &v, kBaseTruncWarn).ok());
        EXPECT_EQ(v, 2);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_FRACTIONAL_TRUNCATION);
        EXPECT_TRUE(d.warning(0));
    }
    {
        DiagScope d;
        int32_t v = 0;
        // kBaseTruncSilent cuts toward zero, so -2.9 becomes -2, not -3, and posts nothing.
        ASSERT_TRUE(fromText("-2.9", kBaseKindInteger, &v, kBaseTruncSilent).ok());
        EXPECT_EQ(v, -2);
        EXPECT_EQ(d.size(), 0u);
    }
    {
        // Strict policy: an ODBC 3 parameter that loses digits fails.
        DiagScope d;
        int32_t v = 0;
        // The same "2.5" that only warned above now fails. The diagnostic is STRING_TRUNCATION
        // rather than FRACTIONAL_TRUNCATION.
        EXPECT_TRUE(fromText("2.5", kBaseKindInteger, &v, kBaseTruncStrict, kParam3).failed());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_STRING_TRUNCATION);
    }
    {
        DiagScope d;
        uint8_t bit = 9;
        // bit starts at 9 so the check proves 0 was written. The dropped .5 posts one diagnostic
        // under the warn policy.
        ASSERT_TRUE(fromText("0.5", kBaseKindBit, &bit).ok());
        EXPECT_EQ(bit, 0);
        EXPECT_EQ(d.size(), 1u);
    }
}

TEST(NumberRange, DoublesIntoIntegers)
{
    // 2^63 is exactly representable as a double and is one past the int64 maximum, so it fails.
    // The largest double below it is 2^63 - 1024 = 9223372036854774784, which fits. -0.5 into an
    // unsigned kind is cut to 0 before the range check, while -1.0 is out of range.
    struct Case {
        double value;
        int32_t kind;
        bool ok;
        int64_t result;
    } cases[] = {
        {9223372036854775808.0, kBaseKindBigInt, false, 0},  // 2^63 itself overflows
        {-9223372036854775808.0, kBaseKindBigInt, true, INT64_MIN},
        {9223372036854774784.0, kBaseKindBigInt, true, 9223372036854774784},
        {18446744073709551616.0, kBaseKindUBigInt, false, 0},
        {-0.5, kBaseKindUBigInt, true, 0},
        {-1.0, kBaseKindUBigInt, false, 0},
        {2147483647.9, kBaseKindInteger, true, 2147483647},
        {2147483648.0, kBaseKindInteger, false, 0},
        {-2147483648.5, kBaseKindInteger, true, INT32_MIN},
        {4294967295.0, kBaseKindUInteger, true, 4294967295},
        {300.0, kBaseKindUTinyInt, false, 0},
        {-3.0, kBaseKindBit, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), kBaseKindInteger, false, 0},
        {std::numeric_limits<double>::infinity(), kBaseKindBigInt, false, 0},
    };
    for (const Case& c : cases) {
        DiagScope d;
        int64_t out = 0;
        int64_t produced = 0;
        // The source length 8 is the double's size. out is a zeroed int64_t, and a narrower target
        // writes only its own bytes into it.
        const KaStatus rc = baseConvertNumeric(nullptr, kBaseKindDouble, 0, &c.value, 8, c.kind, 0, &out, &produced, 0,
                                               0, kBaseTruncWarn, kFetch3);
        EXPECT_EQ(rc.ok(), c.ok) << c.value << " kind " << c.kind;
        if (!c.ok) {
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
            continue;
        }
        int64_t got = out;
        // For 4-byte targets only the low half was written, so it is re-read as int32_t or
        // uint32_t before the comparison. INT32_MIN then compares as a negative number, and
        // 4294967295 as a positive one.
        if (c.kind == kBaseKindInteger)
            got = static_cast<int32_t>(out);
        else if (c.kind == kBaseKindUInteger)
            got = static_cast<uint32_t>(out);
        EXPECT_EQ(got, c.result) << c.value;
    }
}

TEST(NumberRange, TextToDouble)
{
    // Each text must give exactly the double strtod gives. This covers the smallest subnormal, the
    // smallest normal value, "1e-400" (which strtod underflows to zero) and 9007199254740993, one
    // past 2^53, which has to round to the nearest double.
    for (const char* text : {"1e308", "-1.7976931348623157e308", "0.1", "123.456", "4.9e-324",
                             "2.2250738585072014e-308", "1e-400", "9007199254740993"}) {
        DiagScope d;
        double v = 0;
        ASSERT_TRUE(fromText(text, kBaseKindDouble, &v).ok()) << text;
        EXPECT_EQ(v, std::strtod(text, nullptr)) << text;
    }
    // These texts lie beyond the largest finite double. They must fail with NUMERIC_OUT_OF_RANGE
    // rather than convert to infinity.
    for (const char* text : {"1e400", "-1e309", "2e308"}) {
        DiagScope d;
        double v = 0;
        EXPECT_TRUE(fromText(text, kBaseKindDouble, &v).failed()) << text;
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    }
    DiagScope d;
    float f = 0;
    // 3.5e38 exceeds the largest finite float (about 3.4028235e38), so a real target rejects it.
    // 3.14159274 fits and must land on the same float the compiler gives the literal.
    EXPECT_TRUE(fromText("3.5e38", kBaseKindReal, &f).failed());
    ASSERT_TRUE(fromText("3.14159274", kBaseKindReal, &f).ok());
    EXPECT_EQ(f, 3.14159274f);
}

TEST(NumberRange, SecondsAndDayNumbers)
{
    DiagScope d;
    int64_t produced = 0;
    // 86400 seconds is one full day and is not a time of day, so it fails. 86399 is the last
    // second, 23:59:59. produced 6 is the time structure's size.
    uint32_t seconds = 86400;
    BaseTime t{};
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindUInteger, 0, &seconds, 4, kBaseKindTime, 0, &t, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .failed());
    seconds = 86399;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindUInteger, 0, &seconds, 4, kBaseKindTime, 0, &t, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(produced, 6);

    // A date converts to an integer day number and back. 2000-01-01 is day 2451545, and the
    // reverse conversion must recover the same year, month and day.
    BaseDate date{2000, 1, 1};
    int64_t day = 0;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindDate, 0, &date, 6, kBaseKindBigInt, 0, &day, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(day, 2451545);
    BaseDate back{};
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindBigInt, 0, &day, 8, kBaseKindDate, 0, &back, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(back.year, 2000);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 1);

    BaseTimestamp noon{2000, 1, 1, 12, 0, 0, 0};
    // A timestamp into a double adds the time as a fraction of a day. Noon is half a day, so
    // 2000-01-01 12:00 becomes 2451545.5, and converting back restores hour 12 with produced 16,
    // the timestamp structure's size.
    double asDouble = 0;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindTimestamp, 0, &noon, 16, kBaseKindDouble, 0, &asDouble, &produced,
                                   0, 0, kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(asDouble, 2451545.5);
    BaseTimestamp ts{};
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindDouble, 0, &asDouble, 8, kBaseKindTimestamp, 0, &ts, &produced, 0,
                                   0, kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(ts.year, 2000);
    EXPECT_EQ(ts.hour, 12);
    EXPECT_EQ(produced, 16);
    // A day number far beyond any 16-bit year is out of range, not a wrapped year.
    int64_t far = 2000000000;
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindBigInt, 0, &far, 8, kBaseKindDate, 0, &back, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .failed());
}

TEST(DoubleText, TableRows)
{
    struct Row {
        int32_t e;
        int16_t m;
        uint64_t t;
    } rows[] = {
        // 10^M x 2^(e - 1068) rounded half up, computed exactly with Python's fractions.
        {0, 340, 0x2BE1C08EE6FC3B9BULL},     {6, 338, 0x1C1599F50EB5E8B5ULL},     {58, 323, 0x7E7B160EF71C1621ULL},
        {500, 190, 0x8FA475791A569D11ULL},   {1000, 39, 0x2F050FE938943ACCULL},   {1068, 19, 0x8AC7230489E80000ULL},
        {1080, 15, 0x38D7EA4C68000000ULL},   {1131, 0, 0x8000000000000000ULL},    {1132, -1, 0x199999999999999AULL},
        {1133, -1, 0x3333333333333333ULL},   {1500, -111, 0x99EA0196163FA42EULL}, {2000, -262, 0x3261D0D1D12B21D4ULL},
        {2103, -293, 0x3317F065BFBF5F43ULL},
    };
    // Rows are checked through the same entry point as the full-table test below. e = 1068 means k
    // = 0, giving M = floor(64·log10 2) = 19 and T = 10^19. e = 1131, k = 63, gives M = 0 and T =
    // 2^63.
    for (const Row& r : rows) {
        int16_t m = 0;
        uint64_t t = 0;
        baseDoubleTableEntry(r.e, &m, &t);
        EXPECT_EQ(m, r.m) << r.e;
        EXPECT_EQ(t, r.t) << r.e;
    }
}

// The double formatter's tables as they were built at the first double
// formatted, before the compiler built them: exact big numbers, 10^M by
// repeated multiplication, the rows below M = 0 each divided from scratch.
struct RuntimeTables {
    // Row e stands for the binary power k = e - kBias, so rows 0..2103 cover k from -1068 to 1035.
    // The 40 limbs give 1280 bits, which holds 10^340 (about 1130 bits) and 2^(k+1) for every k
    // used.
    static constexpr int kSize = 2104;
    static constexpr int kBias = 1068;
    static constexpr int kLimbs = 40;
    struct Big {
        uint32_t limb[kLimbs];
    };
    int16_t m[kSize];
    uint64_t t[kSize];

    // b is cleared to 2^bit. bit must lie in 0..1279, which holds for 0 and for the k+1 values of
    // 65 to 1036 that the constructor passes.
    static void setPow2(Big* b, int bit)
    {
        std::memset(b->limb, 0, sizeof b->limb);
        b->limb[bit / 32] = uint32_t{1} << (bit % 32);
    }
    // Multiplies in place limb by limb. A carry out of the top limb is dropped, so the product
    // must fit in 1280 bits, as 10 raised to every power used does.
    static void mulSmall(Big* b, uint32_t f)
    {
        uint64_t carry = 0;
        for (uint32_t& l : b->limb) {
            uint64_t v = uint64_t{l} * f + carry;
            l = static_cast<uint32_t>(v);
            carry = v >> 32;
        }
    }
    // Long division from the top limb down. The remainder is discarded, so the result is the
    // truncated quotient. Dividing an exact power of ten by 10 therefore stays exact.
    static void divSmall(Big* b, uint32_t d)
    {
        uint64_t rem = 0;
        for (int i = kLimbs - 1; i >= 0; --i) {
            uint64_t v = (rem << 32) | b->limb[i];
            b->limb[i] = static_cast<uint32_t>(v / d);
            rem = v % d;
        }
    }
    // Returns bits shift..shift+63 of b, which is floor(b / 2^shift) mod 2^64. It also reports
    // through roundBit the bit just below them, so adding that bit rounds half up. Bits outside
    // the 1280 read as zero, which allows negative or large shifts.
    static uint64_t bits(const Big& b, int shift, bool* roundBit)
    {
        auto bit = [&b](int i) -> uint64_t {
            if (i < 0 || i >= kLimbs * 32)
                return 0;
            return (b.limb[i / 32] >> (i % 32)) & 1u;
        };
        uint64_t v = 0;
        for (int i = 63; i >= 0; --i)
            v = (v << 1) | bit(shift + i);
        *roundBit = bit(shift - 1) != 0;
        return v;
    }
    // The lowest 64 bits, which is the whole value when b < 2^64.
    static uint64_t low64(const Big& b) { return uint64_t{b.limb[1]} << 32 | b.limb[0]; }

    RuntimeTables()
    {
        // pow10 is carried from row to row, and currentPow records which power of ten it holds (-1
        // for none yet). Most rows then cost a single division by 10 rather than a fresh product.
        Big pow10{};
        const long double log10of2 = 0.301029995663981195213738894724493027L;
        int currentPow = -1;
        for (int e = 0; e < kSize; ++e) {
            int k = e - kBias;
            // M is the largest power with 10^M × 2^k below 2^64. k = 0 gives floor(19.27) = 19,
            // and k = -1068 gives 340. At k = 64 the formula gives 0, but 2^64 does not fit, so M
            // is forced to -1.
            int mm = k == 64 ? -1 : static_cast<int>(std::floor((64 - k) * log10of2));
            m[e] = static_cast<int16_t>(mm);
            if (mm >= 0) {
                // As e rises, k rises and M can only fall. So only the first row builds 10^M from
                // scratch, and each later row divides the held power down to the new M.
                if (currentPow < 0 || mm > currentPow) {
                    setPow2(&pow10, 0);
                    for (int i = 0; i < mm; ++i)
                        mulSmall(&pow10, 10);
                } else {
                    for (int i = mm; i < currentPow; ++i)
                        divSmall(&pow10, 10);
                }
                currentPow = mm;
                // For k from 0 to 63 with M ≥ 0, 10^M × 2^k is below 2^64 by the choice of M, so
                // shifting the low word left is exact.
                if (k >= 0) {
                    t[e] = low64(pow10) << k;
                } else {
                    // For negative k, T is 10^M divided by 2^-k and rounded half up. bits() takes
                    // the 64 bits above the cut together with the first bit below it.
                    bool half = false;
                    uint64_t v = bits(pow10, -k, &half);
                    t[e] = v + (half ? 1 : 0);
                }
            } else {
                // For M < 0 the quotient 2^(k+1) / 10^-M carries one extra bit, which is then
                // halved and rounded half up. At k = 64, 2^65/10 truncates to the odd
                // 3689348814741910323, and (v >> 1) + 1 gives 0x199999999999999A, matching row
                // 1132. The doubled quotient can need 65 bits, hence bit 64 from limb[2].
                Big q;
                setPow2(&q, k + 1);
                for (int i = 0; i < -mm; ++i)
                    divSmall(&q, 10);
                unsigned __int128 v = static_cast<unsigned __int128>(q.limb[2] & 1u) << 64 | low64(q);
                t[e] = static_cast<uint64_t>((v >> 1) + (v & 1));
            }
        }
    }
};

TEST(DoubleTables, TheCompilersTableEqualsTheOneComputedAtRunTimeInEveryRow)
{
    // The table is static, so it is built once per process, not on each run of the test.
    static const RuntimeTables runtime;
    int16_t m = 0;
    uint64_t t = 0;
    for (int32_t e = 0; e < RuntimeTables::kSize; ++e) {
        baseDoubleTableEntry(e, &m, &t);
        // ASSERT, not EXPECT, so a wrong table reports only its first differing row and not
        // hundreds of rows after it.
        ASSERT_EQ(runtime.m[e], m) << "row " << e;
        ASSERT_EQ(runtime.t[e], t) << "row " << e;
    }
    // No row past either end.
    for (const int32_t e : {-1, RuntimeTables::kSize}) {
        // m and t are preset to 7 so the check proves the call writes zeros for a row outside the
        // table rather than leaving the outputs untouched.
        m = 7;
        t = 7;
        baseDoubleTableEntry(e, &m, &t);
        EXPECT_EQ(0, m);
        EXPECT_EQ(0u, t);
    }
}

TEST(DoubleText, DigitsMatchExactValuesRoundedHalfUp)
{
    // bits is the double's exact bit pattern, so no literal rounding can shift the tested value.
    // Each expected digit string is the exact binary value rounded half up to the kept length,
    // with trailing zeros dropped. 2.675 is stored as 2.67499999999999982..., which at 15 digits
    // rounds up to 2.67500000000000 and reads "2675". 999999999999999.5 rounds to 10^15 and reads
    // "1" with exponent 16.
    struct Case {
        uint64_t bits;
        int32_t kind;
        const char* digits;  // with a leading '-' for negative values
        int32_t exponent;
    } cases[] = {
        {0x3FB999999999999AULL, 14, "1", 0},                    // 0.1
        {0x3FD5555555555555ULL, 14, "333333333333333", 0},      // 0.3333333333333333
        {0x3FE5555555555555ULL, 14, "666666666666667", 0},      // 0.6666666666666666
        {0x4415AF1D78B58C40ULL, 14, "1", 21},                   // 1e+20
        {0x3EE4F8B588E368F1ULL, 14, "1", -4},                   // 1e-05
        {0x0000000000000001ULL, 14, "494065645841247", -323},   // 5e-324
        {0x0010000000000000ULL, 14, "22250738585072", -307},    // 2.2250738585072014e-308
        {0x7FEFFFFFFFFFFFFFULL, 14, "179769313486232", 309},    // 1.7976931348623157e+308
        {0x437B69B4BA630F35ULL, 14, "123456789012346", 18},     // 1.2345678901234568e+17
        {0x3FE0000000000000ULL, 14, "5", 0},                    // 0.5
        {0x4004000000000000ULL, 14, "25", 1},                   // 2.5
        {0xC0934A456D5CFAADULL, 14, "-12345678", 4},            // -1234.5678
        {0x430C6BF52633FFFCULL, 14, "1", 16},                   // 999999999999999.5
        {0x4341C37937E07FFEULL, 14, "1", 17},                   // 9999999999999996.0
        {0x4011666666666666ULL, 14, "435", 1},                  // 4.35
        {0x3FF0147AE147AE14ULL, 14, "1005", 1},                 // 1.005
        {0x4005666666666666ULL, 14, "2675", 1},                 // 2.675
        {0xBF201F31F46ED246ULL, 14, "-123", -3},                // -0.000123
        {0x44DFE185CA57C517ULL, 14, "602214076", 24},           // 6.02214076e+23
        {0x00000000000007E8ULL, 14, "999988867182683", -320},   // 1e-320
        {0x400921FB60000000ULL, 13, "3141593", 1},              // 3.1415927410125732
        {0x415EB27120000000ULL, 13, "8047045", 7},              // 8047044.5
        {0x47D2CED320000000ULL, 13, "1", 39},                   // 9.999999680285692e+37
        {0x3810000000000000ULL, 13, "1175494", -37},            // 1.1754943508222875e-38
        {0x36A0000000000000ULL, 13, "1401298", -44},            // 1.401298464324817e-45
        {0x3FB99999A0000000ULL, 13, "1", 0},                    // 0.10000000149011612
        {0xC004000000000000ULL, 13, "-25", 1},                  // -2.5
        {0x4170000000000000ULL, 13, "1677722", 8},              // 16777216.0
        {0x47EFFFFFE0000000ULL, 13, "3402823", 39},             // 3.4028234663852886e+38
        {0xDDA1494C73CF256DULL, 14, "-105397564855307", 144},   // -1.0539756485530688e+143
        {0xDB5B5FAB8F4D3E27ULL, 14, "-121437216663525", 133},   // -1.2143721666352482e+132
        {0xC7FDE805EC99108DULL, 14, "-636037518499332", 39},    // -6.360375184993316e+38
        {0x73AB48767734D7C1ULL, 14, "152608762973031", 250},    // 1.526087629730313e+249
        {0xDAE445508201E2BDULL, 14, "-702551513787579", 130},   // -7.02551513787579e+129
        {0x309D6B79965EDA32ULL, 14, "162607717857267", -73},    // 1.6260771785726701e-74
        {0xCDCC69292F45E678ULL, 14, "-598400968509366", 67},    // -5.984009685093657e+66
        {0x79CB9E86830C71C2ULL, 14, "489595852645769", 279},    // 4.8959585264576934e+278
        {0x9D2C67EDA13FFE79ULL, 14, "-376341448280299", -167},  // -3.7634144828029947e-168
        {0x2FA91425CB008853ULL, 14, "423015419548372", -78},    // 4.2301541954837196e-79
        {0x7253EDC618187993ULL, 14, "531542208846255", 243},    // 5.315422088462547e+242
        {0x244CAF9C4DABB481ULL, 14, "789335454806146", -133},   // 7.893354548061464e-134
        {0x89E7D15F17362F25ULL, 14, "-605112961290967", -260},  // -6.0511296129096725e-261
        {0xE3EFF9C0CF44DD3FULL, 14, "-247141798838365", 174},   // -2.471417988383651e+173
        {0xA26B7F62B1852F27ULL, 14, "-704671737627971", -142},  // -7.046717376279707e-143
        {0x986E86CB0AB8AB67ULL, 14, "-535266770251267", -190},  // -5.352667702512672e-191
        {0x656ABD72FB710734ULL, 14, "34674435816113", 181},     // 3.467443581611296e+180
        {0x73F778AAF6FA5DB8ULL, 14, "420121241924993", 251},    // 4.201212419249933e+250
        {0xBD299753A7677796ULL, 14, "-454589614086099", -13},   // -4.545896140860994e-14
        {0xA66B0D389D95847EULL, 14, "-127880837686644", -122},  // -1.278808376866442e-123
        {0x9F8558A628518867ULL, 14, "-77738217566588", -156},   // -7.773821756658801e-157
        {0xD4EA65D003D71684ULL, 14, "-115476800130767", 102},   // -1.1547680013076696e+101
        {0x102B938B8743FEB6ULL, 14, "888116792998917", -230},   // 8.88116792998917e-231
        {0x09208A650F3EBDD3ULL, 14, "102594764441423", -263},   // 1.0259476444142278e-264
        {0xE12B2B8F30B17D0BULL, 14, "-11937126864957", 161},    // -1.1937126864956989e+160
        {0x998092253DEFFA38ULL, 14, "-761690039492239", -185},  // -7.616900394922395e-186
        {0xC7321CC007B37E14ULL, 14, "-940444651131201", 35},    // -9.404446511312006e+34
        {0x5387F61376C468AEULL, 14, "249906671134116", 95},     // 2.4990667113411633e+94
        {0x97491E2370C6A5B8ULL, 14, "-168009251919724", -195},  // -1.6800925191972358e-196
        {0x320094EAD7A94DEDULL, 14, "768812185340044", -67},    // 7.688121853400444e-68
        {0x3BD0334684E55160ULL, 14, "137221834393465", -19},    // 1.3722183439346506e-20
        {0x4B4D8474A3EA284DULL, 14, "565441140225084", 55},     // 5.654411402250841e+54
        {0x012D0EA67FF12229ULL, 14, "529649488793037", -302},   // 5.2964948879303666e-303
        {0x15C1D2DFA9964AEFULL, 14, "710610180002806", -203},   // 7.106101800028059e-204
        {0xA7A1149075139237ULL, 14, "-846657855142261", -117},  // -8.466578551422606e-118
        {0x6822A6B24735AF1CULL, 14, "425473999764627", 194},    // 4.254739997646274e+193
        {0x8D1FE1DAFF666589ULL, 14, "-182394811931708", -244},  // -1.82394811931708e-245
        {0xEE82EC3FFEE5A5B2ULL, 14, "-218883673151127", 225},   // -2.1888367315112703e+224
        {0x154CD2AAD7185DDAULL, 14, "448880712297644", -205},   // 4.48880712297644e-206
        {0x4105CCA7B53302FCULL, 14, "178580963476203", 6},      // 178580.96347620327
    };
    for (const Case& c : cases) {
        double d;
        // memcpy moves the pattern into a double without conversion, so NaN payloads and
        // subnormals keep their exact bits.
        std::memcpy(&d, &c.bits, 8);
        char out[400];
        int64_t len = 0;
        BaseNumber form{};
        int32_t ok = 0;
        // The text is parsed back rather than compared as a string. The check then holds whether
        // the formatter picked the plain or the exponent form for the value.
        baseFormatDouble(c.kind, out, sizeof out, &len, kLatin1, &form, d, &ok);
        ASSERT_EQ(ok, 1) << d;
        BaseNumber n{};
        ASSERT_TRUE(baseParseNumberText(out, len, &n).ok()) << std::string(out, len);
        EXPECT_EQ((n.negative ? "-" : "") + digitsOf(n), c.digits) << d;
        EXPECT_EQ(n.exponent, c.exponent) << d;
    }
}

// The digits of doubles and reals of every magnitude, spread over the whole
// range of bit patterns (a fixed sequence, so every run sees the same
// values), against the C library's correctly rounded digits: 15 significant
// digits of a double, 7 of a real, trailing zeros dropped. Counting the
// digits and cutting them off must not change a single one.
TEST(DoubleText, DigitsAgreeWithTheLibraryOverTheWholeRange)
{
    auto next = bitPatterns(0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < 40000; ++i) {
        // Every fourth value is a real made from the pattern's low 32 bits. The other three take
        // all 64 bits as a double, so both kinds span their whole exponent range.
        const bool real = i % 4 == 3;
        uint64_t bits = next();
        double d;
        if (real) {
            auto f32 = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &f32, sizeof f);
            d = f;
        } else {
            std::memcpy(&d, &bits, sizeof d);
        }
        // Infinities, NaNs and zeros have texts of their own with no digits to compare, so they
        // are skipped.
        if (!std::isfinite(d) || d == 0.0)
            continue;
        // A tie at the cut is rounded up here and to even by the library,
        // and the formatter's 64-bit scaling (exact to about the 19th digit)
        // may take a value a hair below a tie for one: values within a
        // thousandth of a unit of the last digit kept from a tie are left out.
        const int keep = real ? 7 : 15;
        char exact[900];
        // 770 fraction digits exceed the longest exact decimal expansion of any double (767
        // significant digits), so mantissa holds the value's exact digits.
        std::snprintf(exact, sizeof exact, "%.770e", d);
        std::string mantissa;
        // The sign, the point and everything from the 'e' onward are left out, leaving only the
        // digit string.
        for (const char* p = exact; *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9')
                mantissa += *p;
        // rest is the exact expansion after the kept digits. Its first three digits tell how close
        // the value sits to a rounding tie at the cut.
        const std::string rest = mantissa.substr(size_t(keep));
        if (rest.compare(0, 3, "499") == 0 || rest.compare(0, 3, "500") == 0)
            continue;
        char out[400];
        int64_t len = 0;
        BaseNumber form{};
        int32_t ok = 0;
        baseFormatDouble(real ? kBaseKindReal : kBaseKindDouble, out, sizeof out, &len, kLatin1, &form, d, &ok);
        ASSERT_EQ(ok, 1) << d;
        BaseNumber n{};
        ASSERT_TRUE(baseParseNumberText(out, len, &n).ok()) << std::string(out, size_t(len));
        char library[64];
        // keep - 1 digits after the point gives keep significant digits, correctly rounded by the
        // C library. Parsing that text drops its trailing zeros, so it compares directly with the
        // engine's digits.
        std::snprintf(library, sizeof library, "%.*e", keep - 1, d);
        BaseNumber expected{};
        ASSERT_TRUE(baseParseNumberText(library, int64_t(std::strlen(library)), &expected).ok()) << library;
        EXPECT_EQ((n.negative ? "-" : "") + digitsOf(n), (expected.negative ? "-" : "") + digitsOf(expected))
            << library << " exact " << mantissa.substr(0, 40) << " as " << std::string(out, size_t(len));
        EXPECT_EQ(n.exponent, expected.exponent) << library;
    }
}

TEST(DoubleText, PlainAndExponentForms)
{
    struct Case {
        double value;
        int64_t room;
        const char* text;
    } cases[] = {
        {0.1, 30, ".1"},
        {1e20, 21, "100000000000000000000"},
        {1e20, 4, "1E20"},
        {1.0, 30, "1"},
        {-0.0, 30, "-0"},
        {0.0, 30, "0"},
        {1.5e20, 5, "1.5E20"},  // does not fit: cut by the decimal rules below
        {1e-5, 30, ".00001"},
        {1e-5, 4, "1E-5"},
        {-1234.5678, 30, "-1234.5678"},
        {123456789012345678.0, 30, "123456789012346000"},
        {1.7976931348623157e308, 30, "1.79769313486232E308"},
        {5e-324, 30, "4.94065645841247E-324"},
    };
    for (const Case& c : cases) {
        DiagScope d;
        char out[64];
        int64_t len = 0;
        BaseNumber form{};
        int32_t ok = 0;
        // out has 64 bytes, but c.room is passed as its size. That makes the formatter choose a
        // form, or give up, as if only room bytes were there.
        baseFormatDouble(kBaseKindDouble, out, c.room, &len, kLatin1, &form, c.value, &ok);
        // The formatter itself does not cut. When the expected text is longer than room, it must
        // report ok = 0 and leave cutting to the conversion, which ThroughTheEngine tests. 1.5e20
        // in 5 is such a case.
        if (std::string(c.text).size() <= static_cast<size_t>(c.room)) {
            ASSERT_EQ(ok, 1) << c.value;
            EXPECT_EQ(std::string(out, len), c.text) << c.value;
        } else {
            EXPECT_EQ(ok, 0) << c.value;
        }
    }
    char out[16];
    int64_t len = 0;
    BaseNumber form{};
    int32_t ok = 0;
    float real = 3.14159274f;
    // The real's text keeps 7 significant digits, so 3.14159274f shows as "3.141593" rather than
    // its shortest round-trip "3.1415927".
    baseFormatDouble(kBaseKindReal, out, sizeof out, &len, kLatin1, &form, real, &ok);
    EXPECT_EQ(std::string(out, len), "3.141593");
}

TEST(DoubleText, SpecialValues)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), "1.#INF"},
        {-std::numeric_limits<double>::infinity(), "-1.#INF"},
        {std::numeric_limits<double>::quiet_NaN(), "1.#QNAN"},
        {-std::numeric_limits<double>::quiet_NaN(), "-1.#QNAN"},
        {std::numeric_limits<double>::signaling_NaN(), "1.#SNAN"},
    };
    for (const Case& c : cases) {
        // Room 20 holds every special text whole, so the comparison is of the full text.
        Result r = doubleText(c.value, 20);
        ASSERT_TRUE(r.rc.ok());
        EXPECT_EQ(r.text, c.text);
    }
    // Cut: the start of the special text, and its full length reported.
    Result cut = doubleText(std::numeric_limits<double>::infinity(), 3);
    ASSERT_TRUE(cut.rc.ok());
    EXPECT_EQ(cut.text, "1.#");
    EXPECT_EQ(cut.produced, 6);
}

TEST(DoubleText, ThroughTheEngine)
{
    // Neither "150000000000000000000" nor "1.5E20" fits in 5. Dropping mantissa digits from the
    // exponent form gives "1E20", while produced reports the 6 characters of "1.5E20".
    Result r = doubleText(1.5e20, 5);  // neither form fits: fewer mantissa digits, cut
    ASSERT_TRUE(r.rc.ok());
    EXPECT_EQ(r.text, "1E20");
    EXPECT_EQ(r.produced, 6);
    // Plain "123.456" is cut after its fifth character. The fraction digits are simply cut, not
    // rounded, so the result is "123.4", with 7 reported as the full length.
    r = doubleText(123.456, 5);
    ASSERT_TRUE(r.rc.ok());
    EXPECT_EQ(r.text, "123.4");
    EXPECT_EQ(r.produced, 7);
    {
        DiagScope d;
        // With the warn policy the same cut reports produced 5, the written length, and posts one
        // FRACTIONAL_TRUNCATION warning instead of staying silent.
        r = doubleText(123.456, 5, kBaseTruncWarn);
        ASSERT_TRUE(r.rc.ok());
        EXPECT_EQ(r.produced, 5);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_FRACTIONAL_TRUNCATION);
    }
    {
        DiagScope d;
        // Losing integer digits is never a truncation. It fails with NUMERIC_OUT_OF_RANGE whatever
        // the policy.
        r = doubleText(123456.0, 3);  // the integer part does not fit
        EXPECT_TRUE(r.rc.failed());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    }
    {
        DiagScope d;
        r = doubleText(1.0, 0);  // no room at all
        EXPECT_TRUE(r.rc.failed());
    }
    BaseConvertContext ctx;
    // With precision 17, 0.1 shows 17 significant digits, exposing its binary error as
    // ".10000000000000001". The fraction still drops its leading zero.
    ctx.settings.doubleToStringPrecision = 17;
    r = doubleText(0.1, 30, kBaseTruncSilent, &ctx);
    ASSERT_TRUE(r.rc.ok());
    EXPECT_EQ(r.text, ".10000000000000001");
    // UTF-16LE and UTF-32BE targets hold the same characters.
    double v = -2.5;
    uint8_t wide[32];
    int64_t produced = 0;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindDouble, 0, &v, 8, kBaseKindText, 1014, wide, &produced,
                                   sizeof wide, 0, 0, kFetch3)
                    .ok());
    EXPECT_EQ(produced, 8);
    // The adjacent literals are split so that a hex-looking run cannot join with the next
    // character. The comparison covers exactly the 8 bytes produced.
    EXPECT_EQ(std::memcmp(wide,
                          "-\0"
                          "2\0"
                          ".\0"
                          "5\0",
                          8),
              0);
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindDouble, 0, &v, 8, kBaseKindText, 1018, wide, &produced,
                                   sizeof wide, 0, 0, kFetch3)
                    .ok());
    EXPECT_EQ(produced, 16);
    EXPECT_EQ(std::memcmp(wide,
                          "\0\0\0-\0\0\0"
                          "2\0\0\0.\0\0\0"
                          "5",
                          16),
              0);
}

// A parameter's double or real reaches the server as the shortest text that
// reads back as the same value, whatever the display text keeps; the texts
// are Python's repr (of the value, resp. of its float32 rounding) in this
// engine's plain or exponent form.
TEST(DoubleText, ParametersCarryTheShortestTextThatReadsBack)
{
    struct Case {
        double value;
        bool real;
        const char* text;
    } cases[] = {
        {123456789012345.6, false, "123456789012345.6"},
        {0.1 + 0.2, false, "0.30000000000000004"},
        {1152921504606847488.0, false, "1152921504606847500"},  // 2^60 + 512
        {5e-324, false, "5E-324"},
        {1.7976931348623157e308, false, "1.7976931348623157E308"},
        {-1.2345678901234568e-300, false, "-1.2345678901234568E-300"},
        {2.2250738585072014e-308, false, "2.2250738585072014E-308"},
        {1e23, false, "100000000000000000000000"},
        {-2.5, false, "-2.5"},
        {3.14159274, true, "3.1415927"},
        {16777216.0, true, "16777216"},
        {-1.17549435e-38, true, "-1.1754944E-38"},
        {3.4028234663852886e38, true, "3.4028235E38"},
        {1.401298464324817e-45, true, "1E-45"},
        {0.1, true, "0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const float f = static_cast<float>(c.value);
        // Room for the longest such text, as the parameter conversion gives.
        const int64_t room = c.real ? kBaseRealParamTextWidth : kBaseDoubleParamTextWidth;
        DiagScope d;
        Result r = c.real ? toText(kBaseKindReal, &f, 4, room, 0, kBaseTruncStrict, kParam3)
                          : toText(kBaseKindDouble, &c.value, 8, room, 0, kBaseTruncStrict, kParam3);
        ASSERT_TRUE(r.rc.ok());
        EXPECT_EQ(d.size(), 0u);
        // The text as the engine writes it: a fraction without its zero.
        std::string want = c.text;
        // The engine writes a fraction with no zero before the point, so "0.1" is expected as
        // ".1". Longer texts that do not start with "0." are compared unchanged.
        if (want.compare(0, 2, "0.") == 0)
            want.erase(0, 1);
        EXPECT_EQ(r.text, want);
        EXPECT_EQ(r.produced, static_cast<int64_t>(want.size()));
        // Reading the written text back with strtof or strtod must recover the exact value, which
        // is what a parameter sent as text relies on.
        if (c.real)
            EXPECT_EQ(std::strtof(r.text.c_str(), nullptr), f);
        else
            EXPECT_EQ(std::strtod(r.text.c_str(), nullptr), c.value);
    }
    // Display text reads back as the value too: a double's as the double, a
    // real's as the real, with the digits it needs (8 for this one).
    Result shown = doubleText(0.1 + 0.2, 30);
    // Display text of a double keeps all 17 digits here, because 0.1 + 0.2 needs that many to read
    // back.
    EXPECT_EQ(shown.text, ".30000000000000004");
    const float real = 3.14159274f;
    shown = toText(kBaseKindReal, &real, 4, 30);
    // The real needs eight digits to read back as itself. Its display text therefore shows
    // "3.1415927", while the 7-digit formatting above gave "3.141593".
    EXPECT_EQ(shown.text, "3.1415927");
}

// A double's shortest text, against the C++ library's shortest round-trip
// digits (std::to_chars): the same digits and the same power of ten for
// values of every kind. Short decimals take a road of their own, so the
// table holds them, their neighbours one unit in the last place away (which
// need all 17 digits), the powers of ten where exact reading back ends, the
// plain and exponent forms' boundaries, whole numbers, subnormals and the
// range's ends; random bit patterns and random short decimals follow.
TEST(DoubleText, ShortestDigitsAgreeWithTheLibrarysShortest)
{
    std::vector<double> values = {
        0.1,
        0.2,
        0.3,
        0.1 + 0.2,
        1.0 / 3,
        2.0 / 3,
        0.25,
        1234.25,
        123.456,
        1e15,
        1e16,
        1e17,
        999999999999999.0,
        9999999999999998.0,
        123456789012345.0,
        1234567890123456.0,
        12345678901234567.0,
        9007199254740992.0,
        9007199254740993.0,
        1e21,
        1e22,
        1e23,
        1e-7,
        1e-6,
        1.5e-7,
        1e-22,
        1e-23,
        1e-21,
        4.35e-22,
        8.41e21,
        123456789012345e-22,
        123456789012345e22,
        5e-324,
        2.2250738585072014e-308,
        2.2250738585072009e-308,
        1.7976931348623157e308,
        4.9406564584124654e-310,
        1.0,
        2.0,
        7.0,
        42.0,
        65536.0,
        4294967296.0,
        0.5,
        0.125,
        3.14159265358979,
        2.718281828459045,
        1.0 / 7,
        100.0 / 7,
        50000.0 / 7,
        1.2345e-5,
        6.02214076e23,
        1.602176634e-19,
        299792458.0,
        0.30000000000000004,
        0.1 * 3,
        1.1,
        2.2,
        3.3,
        1e308,
        1e-308,
    };
    // Multiples of a quarter are exact in binary and short in decimal, so they take the
    // short-decimal path.
    for (int k = 0; k < 4000; k += 7)
        values.push_back(k * 0.25);
    // i + 0.1 and i / 7 are not exact in binary. They mix short decimals with values that need up
    // to 17 digits.
    for (int i = 1; i < 2000; i += 3) {
        values.push_back(i + 0.1);
        values.push_back(i / 7.0);
    }
    auto next = bitPatterns(0x2545F4914F6CDD1DULL);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = next();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        // A decimal of 1 to 15 digits at a power of ten from 10^-30 to 10^30.
        const uint64_t digits = next() % 1000000000000000ULL >> (next() % 40);
        const int exponent = static_cast<int>(next() % 61) - 30;
        char text[48];
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(digits), exponent);
        // strtod returns the double nearest the short decimal, so the library's shortest text is
        // usually that same decimal.
        values.push_back(std::strtod(text, nullptr));
    }
    // listed is fixed before the loop, so the neighbours and negations appended below are not
    // expanded again. Indexing by i stays valid while push_back grows the vector.
    const size_t listed = values.size();
    for (size_t i = 0; i < listed; ++i) {
        // These are the neighbours one unit in the last place toward zero and toward +infinity,
        // along with the negation of each listed value. The neighbours of a short decimal usually
        // need all 17 digits.
        values.push_back(std::nextafter(values[i], 0.0));
        values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
        values.push_back(-values[i]);
    }
    for (double v : values) {
        if (!std::isfinite(v) || v == 0.0)
            continue;
        expectTheLibrarysShortestDigits(kBaseKindDouble, v);
    }
    // Zeros and the values that are not numbers keep their own texts.
    struct Special {
        double value;
        const char* text;
    } specials[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "1.#INF"},
        {-std::numeric_limits<double>::infinity(), "-1.#INF"},
        {std::numeric_limits<double>::quiet_NaN(), "1.#QNAN"},
    };
    for (const Special& c : specials) {
        char out[64];
        int64_t len = 0;
        BaseNumber form{};
        int32_t ok = 0;
        // The shortest flag must not change the special texts. Zeros keep their sign, and
        // infinities and NaNs keep the same texts as in display formatting.
        baseFormatDouble(kBaseKindDouble, out, sizeof out, &len, kLatin1, &form, c.value, &ok, true);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(std::string(out, size_t(len)), c.text);
    }
}

// Values that are exactly a short decimal (an odd m times 2^e: integers,
// and fractions of m x 5^-e / 10^-e) have their digits read off their
// bits. Over every power of two that road can take and beyond it on both
// sides, with significands of every length, the text of a double carries
// the digits and the power of ten of the library's shortest, and a real's
// reads back through strtof as the real with the fewest digits that do.
TEST(DoubleText, ExactDecimalValuesTakeTheLibrarysShortestDigits)
{
    auto next = bitPatterns(0xD1B54A32D192ED03ULL);
    std::vector<double> values;
    // Binary exponents from -30 to 66 span the values whose exact decimal is short, plus some
    // values beyond it on both sides.
    for (int e = -30; e <= 66; ++e) {
        // Odd significands of 1 to 53 bits, the largest of each length, and
        // a few that put the digits right at 10^6 and 10^15.
        for (int bitsLong = 1; bitsLong <= 53; ++bitsLong) {
            const uint64_t top = uint64_t{1} << (bitsLong - 1);
            // For each length, the significands are the smallest odd value (top | 1), the all-ones
            // value, and a random odd value. Each is odd, so ldexp gives exactly m × 2^e with no
            // lower power of two hidden in m.
            for (uint64_t m : {top | 1, (top << 1) - 1, (top | (next() & (top - 1))) | 1})
                values.push_back(std::ldexp(static_cast<double>(m), e));
        }
        // These significands put the digit count at or just across 10^6 and 10^15, near a real's 7
        // and a double's 15 digits.
        for (uint64_t m : {999999ULL, 1000001ULL, 999999999999999ULL, 1000000000000001ULL, 476837158203125ULL})
            values.push_back(std::ldexp(static_cast<double>(m), e));
    }
    // Decimals of every length up to 17 digits with up to 30 fraction
    // digits, many of them exact in binary (quarters, eighths, ...).
    for (int i = 0; i < 20000; ++i) {
        // The value is up to 18 digits, shortened by a right shift of 0 to 59 bits. Dividing by
        // 2^shift through ldexp is exact, so the value keeps a short exact decimal with up to 30
        // fraction digits.
        const uint64_t whole = next() % 1000000000000000000ULL >> (next() % 60);
        const int shift = static_cast<int>(next() % 31);
        values.push_back(std::ldexp(static_cast<double>(whole), -shift));
        // A quarter of an integer plus a whole number of eighths is always exact in binary.
        values.push_back(static_cast<double>(whole) / 4.0 + 0.125 * static_cast<double>(next() % 8));
    }
    for (double v : values) {
        for (const double d : {v, -v}) {
            if (!std::isfinite(d) || d == 0.0)
                continue;
            expectTheLibrarysShortestDigits(kBaseKindDouble, d);
            // The float cast may overflow to infinity or round to zero. Such values have no digits
            // to compare and are skipped for the real check.
            const auto f = static_cast<float>(d);
            if (std::isfinite(f) && f != 0.0f)
                expectTheLibrarysShortestDigits(kBaseKindReal, static_cast<double>(f));
        }
    }
}

// Display text of a real, over floats spread across every exponent, reads
// back through glibc's strtof as the same float, with no more digits than
// the fewest that do, and fits the real's display size.
TEST(DoubleText, RealDisplayTextIsTheShortestThatReadsBack)
{
    // The step walks from the smallest subnormal pattern up to just below 0x7F800000, the
    // +infinity pattern, visiting about 16,800 finite floats across every exponent.
    for (uint64_t bits = 1; bits < 0x7F800000u; bits += 0x0001F0E1u) {
        float f = 0;
        const auto b32 = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b32, sizeof f);
        for (const float v : {f, -f}) {
            DiagScope d;
            // The room is exactly the real's display width. The EXPECT_LE below then restates the
            // same bound on the returned text.
            Result r = toText(kBaseKindReal, &v, 4, kBaseRealTextWidth);
            ASSERT_TRUE(r.rc.ok()) << v;
            EXPECT_EQ(d.size(), 0u) << r.text;
            EXPECT_LE(r.text.size(), size_t(kBaseRealTextWidth)) << r.text;
            const float back = std::strtof(r.text.c_str(), nullptr);
            // memcmp compares bit patterns, so the test also catches a text whose read-back value
            // loses the sign.
            ASSERT_EQ(0, std::memcmp(&back, &v, sizeof v)) << r.text << " reads back as " << back;
            // Significant digits: from the first non-zero to the last.
            std::string mantissa;
            // Only the part before any 'E' holds significant digits. Leading zeros such as those
            // in ".00012" and trailing zeros are excluded by the two finds below.
            for (char c : r.text.substr(0, r.text.find('E')))
                if (c >= '0' && c <= '9')
                    mantissa += c;
            const size_t first = mantissa.find_first_not_of('0');
            const size_t last = mantissa.find_last_not_of('0');
            const int digits = first == std::string::npos ? 0 : int(last - first + 1);
            // One digit fewer than written never reads back as v.
            int fewest = 1;
            // fewest ends as the smallest digit count from 1 to 9 whose correctly rounded text
            // reads back as v. Nine significant digits always suffice for a float, so the loop
            // never runs past 9.
            for (; fewest < 9; ++fewest) {
                char text[32];
                std::snprintf(text, sizeof text, "%.*e", fewest - 1, double(v));
                if (std::strtof(text, nullptr) == v)
                    break;
            }
            EXPECT_LE(digits, fewest) << r.text;
        }
    }
}

// Into the decimal form (the numeric structure's source, and decimal
// parameters) a double or real keeps every digit it holds.
TEST(DecimalKind12, FloatingValuesKeepEveryDigit)
{
    struct Case {
        double value;
        bool real;
        const char* digits;
        int32_t exponent;
    } cases[] = {
        {123456789012345680.0, false, "12345678901234568", 18},
        {0.1 + 0.2, false, "30000000000000004", 0},
        {-5e-324, false, "-5", -323},
        {16777216.0, true, "16777216", 8},
        {9.876543, true, "9876543", 1},
        {-0.1, true, "-1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        const float f = static_cast<float>(c.value);
        BaseDecimal out{};
        // With keepAllDigits set, the target takes the value's full digits and ignores the
        // precision limit. kBaseMaxDigits is passed as the room.
        out.keepAllDigits = 1;
        int64_t produced = 0;
        DiagScope d;
        ASSERT_TRUE(baseConvertNumeric(nullptr, c.real ? kBaseKindReal : kBaseKindDouble, 0,
                                       c.real ? static_cast<const void*>(&f) : &c.value, c.real ? 4 : 8,
                                       kBaseKindDecimal, 0, &out, &produced, kBaseMaxDigits, 0, kBaseTruncWarn, kFetch3)
                        .ok());
        EXPECT_EQ(d.size(), 0u);
        // A double keeps the digits that read back as it, such as 17 for 0.1 + 0.2. A real keeps
        // the digits that read back as the real, so -0.1f gives just "1" with exponent 0, not the
        // longer expansion of its double.
        EXPECT_EQ((out.negative != 0 ? "-" : "") + std::string(out.digits, out.digitCount), c.digits);
        EXPECT_EQ(out.exponent, c.exponent);
    }
}

TEST(DecimalText, PlainForm)
{
    struct Case {
        const char* in;
        int64_t room;
        int16_t scale;
        const char* out;
        int64_t produced;
    } cases[] = {
        {"-0.05", 10, 0, "-.05", 4},
        {"0.05", 10, 0, ".05", 3},
        {"-0.5", 10, 0, "-0.5", 4},
        {"12.5", 10, 3, "12.500", 6},
        {"100", 10, 3, "100.000", 7},
        {"12.5", 5, 3, "12.50", 5},
        {"1200", 10, 0, "1200", 4},
        {"-7", 10, 0, "-7", 2},
        {"0", 10, 0, "0", 1},
        {"1.25E-7", 20, 0, ".000000125", 10},
        {"1.25E-7", 8, 0, "1.25E-7", 7},
        {"1.2345E-7", 6, 0, "1.2E-7", 9},  // cut: the smaller full length is remembered
        {"12.345", 4, 0, "12.3", 6},
        {"0.05", 1, 0, "0", 3},
        {"123E20", 10, 0, "1.23E22", 7},
        // DECIMAL text as Spark writes it (BigDecimal.toString).
        {"1.2E-7", 20, 8, ".00000012", 9},
        {"-1.000E-7", 20, 10, "-.0000001000", 12},
        {"0E-8", 20, 8, "0.00000000", 10},
        {"-1E-10", 20, 10, "-.0000000001", 12},
    };
    // Each case gets a fresh scope. Every case here, including the cut ones, must succeed with no
    // diagnostic under the default silent policy.
    for (const Case& c : cases) {
        DiagScope d;
        // A scale pads the text with zeros to that many fraction digits, as "100" at scale 3
        // becomes "100.000". When the room cuts only padding, the reported length is the written
        // one: "12.500" in room 5 gives produced 5. When the room cuts the value's own digits, the
        // full length is reported: "12.345" in room 4 gives 6.
        Result r = textToText(c.in, c.room, c.scale);
        ASSERT_TRUE(r.rc.ok()) << c.in;
        // When the plain form does not fit the room, the exponent form is written instead.
        // ".000000125" needs 10 characters, so in room 8 the output is "1.25E-7". "123E20" would
        // need 23 plain digits and becomes "1.23E22".
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.produced, c.produced) << c.in;
        EXPECT_EQ(d.size(), 0u) << c.in;
    }
}

TEST(DecimalText, IntegerPartThatDoesNotFit)
{
    {
        DiagScope d;
        // Fetch flags by default: the lost integer digit fails with NUMERIC_OUT_OF_RANGE.
        Result r = textToText("123456", 5);
        EXPECT_TRUE(r.rc.failed());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    }
    {
        DiagScope d;
        // The same text with parameter flags fails with STRING_TRUNCATION instead.
        Result r = textToText("123456", 5, 0, kBaseTruncWarn, kParam3);
        EXPECT_TRUE(r.rc.failed());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d.index(0), MSG_SQLSTATE_STRING_TRUNCATION);
    }
    {
        DiagScope d;
        int64_t big = -1234567;
        // "-1234567" needs 8 characters counting the sign. Room 7 fails, and room 8 holds it
        // whole.
        Result r = toText(kBaseKindBigInt, &big, 8, 7);
        EXPECT_TRUE(r.rc.failed());
        r = toText(kBaseKindBigInt, &big, 8, 8);
        ASSERT_TRUE(r.rc.ok());
        EXPECT_EQ(r.text, "-1234567");
    }
}

TEST(DecimalKind12, RoundingModeAndScale)
{
    struct Case {
        const char* in;
        int16_t scale;
        uint16_t rounding;
        const char* digits;  // rounded with Python's decimal (half up, or cut)
        int16_t exponent;
    } cases[] = {
        {"2.675", 2, 1, "268", 1}, {"2.675", 2, 0, "267", 1}, {"-2.675", 2, 1, "268", 1},
        {"9.995", 2, 1, "1", 2},   {"9.995", 2, 0, "999", 1}, {"0.005", 2, 1, "1", -1},
        {"0.004", 2, 1, "0", 1},   {"99.5", 0, 1, "1", 3},    {"123.4567", 0, 0, "123", 3},
    };
    for (const Case& c : cases) {
        BaseConvertContext ctx;
        // The expected digits say rounding 1 rounds half up and rounding 0 cuts. At scale 2, 9.995
        // half up becomes 10.00, digits "1" with exponent 2, while the cut keeps "999" with
        // exponent 1. 0.004 rounds to zero, which takes zero's form, digits "0" with exponent 1.
        ctx.settings.roundingMode = c.rounding;
        DiagScope d;
        BaseDecimal out{};
        // maxLength 38 is the digit limit, so no case fails on precision. The sign is kept outside
        // digits, which is why "-2.675" also yields "268".
        ASSERT_TRUE(fromText(c.in, kBaseKindDecimal, &out, kBaseTruncSilent, kFetch3, &ctx, c.scale, 38).ok()) << c.in;
        EXPECT_EQ(std::string(out.digits, out.digitCount), c.digits) << c.in << " rm " << c.rounding;
        EXPECT_EQ(out.exponent, c.exponent) << c.in;
    }
}

TEST(DecimalKind12, RangeAndNegativeScale)
{
    DiagScope d;
    BaseDecimal out{};
    // With a digit limit of 6 and scale 2, 12345 becomes 12345.00, which needs 7 digits and fails.
    // 1234.00 needs 6 and fits.
    EXPECT_TRUE(fromText("12345", kBaseKindDecimal, &out, kBaseTruncWarn, kFetch3, nullptr, 2, 6).failed());
    EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    ASSERT_TRUE(fromText("1234", kBaseKindDecimal, &out, kBaseTruncWarn, kFetch3, nullptr, 2, 6).ok());
    // Scale -2: hundreds only.
    ASSERT_TRUE(fromText("1200", kBaseKindDecimal, &out, kBaseTruncWarn, kFetch3, nullptr, -2, 6).ok());
    EXPECT_EQ(std::string(out.digits, out.digitCount), "12");
    EXPECT_TRUE(fromText("1250", kBaseKindDecimal, &out, kBaseTruncWarn, kFetch3, nullptr, -2, 6).failed());
    EXPECT_TRUE(fromText("50", kBaseKindDecimal, &out, kBaseTruncWarn, kFetch3, nullptr, -2, 6).failed());
    // The keep-all-digits flag takes the value as it is.
    BaseDecimal all{};
    all.keepAllDigits = 1;
    // keepAllDigits overrides the digit limit of 1 here, so all six digits of 3.14159 are stored.
    ASSERT_TRUE(fromText("3.14159", kBaseKindDecimal, &all, kBaseTruncWarn, kFetch3, nullptr, 0, 1).ok());
    EXPECT_EQ(std::string(all.digits, all.digitCount), "314159");
    // And back to text from the stored form.
    Result r = toText(kBaseKindDecimal, &all, kBaseDecimalHeader + all.digitCount, 20);
    ASSERT_TRUE(r.rc.ok());
    EXPECT_EQ(r.text, "3.14159");
}

TEST(Packed, WriteAndRead)
{
    DiagScope d;
    uint8_t packed[3] = {};
    // Precision 5 at scale 2 packs 12345 into two digits per byte, with the sign in the last
    // nibble: 12 34 5C. -1.5 is 00150 with the negative nibble D, giving 00 15 0D.
    ASSERT_TRUE(fromText("123.45", kBaseKindPacked, packed, kBaseTruncWarn, kFetch3, nullptr, 2, 5).ok());
    EXPECT_EQ(packed[0], 0x12);
    EXPECT_EQ(packed[1], 0x34);
    EXPECT_EQ(packed[2], 0x5C);
    ASSERT_TRUE(fromText("-1.5", kBaseKindPacked, packed, kBaseTruncWarn, kFetch3, nullptr, 2, 5).ok());
    EXPECT_EQ(packed[0], 0x00);
    EXPECT_EQ(packed[1], 0x15);
    EXPECT_EQ(packed[2], 0x0D);
    // 1234 at scale 2 would need 6 digits, one more than the precision of 5, so it fails.
    EXPECT_TRUE(fromText("1234", kBaseKindPacked, packed, kBaseTruncWarn, kFetch3, nullptr, 2, 5).failed());
    const uint8_t source[3] = {0x98, 0x76, 0x5D};
    double v = 0;
    int64_t produced = 0;
    // Reading packed 98765 with sign nibble D at scale 3 gives -98.765 as a double.
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindPacked, 0, source, 3, kBaseKindDouble, 0, &v, &produced, 5, 3,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(v, -98.765);
}

TEST(NumericMagnitude, TextAndDigits)
{
    uint8_t max[16];
    std::memset(max, 0xFF, sizeof max);
    char text[kBaseU128TextSize];
    // Sixteen 0xFF bytes are 2^128 - 1, the largest magnitude. Its text is 39 digits long, and the
    // return value counts them without the NUL.
    EXPECT_EQ(baseNumericValToText(max, text), 39);
    EXPECT_STREQ(text, "340282366920938463463374607431768211455");
    uint8_t zero[16] = {};
    EXPECT_EQ(baseNumericValToText(zero, text), 1);
    EXPECT_STREQ(text, "0");
    uint8_t back[16];
    DiagScope d;
    ASSERT_TRUE(baseDigitsToNumericVal("340282366920938463463374607431768211455", 39, back).ok());
    EXPECT_EQ(std::memcmp(back, max, 16), 0);
    // One more than the largest magnitude must fail with NUMERIC_OUT_OF_RANGE, not wrap. Its
    // native code names a value that does not fit.
    EXPECT_TRUE(baseDigitsToNumericVal("340282366920938463463374607431768211456", 39, back).failed());
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    EXPECT_EQ(d.at(0)->nativeCode, MSG_VALUE_DOES_NOT_FIT);
    // Round trips of values of every width.
    unsigned __int128 v = 1;
    for (int i = 0; i < 127; ++i) {
        // v roughly triples each round, so its width grows from a few bits up to nearly 128. The
        // bytes are stored low byte first, in the magnitude's order.
        v = v * 3 + static_cast<unsigned>(i);
        uint8_t mag[16];
        unsigned __int128 t = v;
        for (auto& b : mag) {
            b = static_cast<uint8_t>(t);
            t >>= 8;
        }
        int32_t n = baseU128ToText(mag, 16, text);
        uint8_t again[16];
        ASSERT_TRUE(baseDigitsToNumericVal(text, n, again).ok()) << text;
        EXPECT_EQ(std::memcmp(again, mag, 16), 0) << text;
        // Once v passes a quarter of the maximum, the next 3v + i could wrap, so the loop stops
        // there. Up to that point 3v + 126 stays below 2^128.
        if (v > (~static_cast<unsigned __int128>(0)) / 4)
            break;
    }
    // Both helpers take an explicit digit count, and the texts are the plain digits with no sign
    // or NUL needed.
    EXPECT_EQ(baseDigitsToU32("123456789", 9), 123456789u);
    EXPECT_EQ(baseDigitsToU64("123456789012345678", 18), 123456789012345678ull);
}

TEST(IntegerText, EveryEncoding)
{
    int32_t v = -42;
    uint8_t out[32];
    int64_t produced = 0;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindInteger, 0, &v, 4, kBaseKindText, 1014, out, &produced, sizeof out,
                                   0, 0, kFetch3)
                    .ok());
    // "-42" is three characters, so 6 bytes in two-byte units.
    EXPECT_EQ(produced, 6);
    EXPECT_EQ(std::memcmp(out,
                          "-\0"
                          "4\0"
                          "2\0",
                          6),
              0);
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindInteger, 0, &v, 4, kBaseKindText, 1013, out, &produced, sizeof out,
                                   0, 0, kFetch3)
                    .ok());
    EXPECT_EQ(std::memcmp(out,
                          "\0-\0"
                          "4\0"
                          "2",
                          6),
              0);
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindInteger, 0, &v, 4, kBaseKindText, 1019, out, &produced, sizeof out,
                                   0, 0, kFetch3)
                    .ok());
    // Here each character takes four bytes, low byte first as the expected bytes show, so "-42"
    // produces 12.
    EXPECT_EQ(produced, 12);
    EXPECT_EQ(std::memcmp(out,
                          "-\0\0\0"
                          "4\0\0\0"
                          "2\0\0\0",
                          12),
              0);
    // Room is counted in characters of the target: 5 bytes of UTF-16 hold 2.
    DiagScope d;
    // Room 5 bytes holds only 2 two-byte characters, and "-42" needs 3. The integer part would be
    // cut, so the conversion fails.
    EXPECT_TRUE(
        baseConvertNumeric(nullptr, kBaseKindInteger, 0, &v, 4, kBaseKindText, 1014, out, &produced, 5, 0, 0, kFetch3)
            .failed());
}

TEST(NumberSources, BitAndOtherKinds)
{
    DiagScope d;
    uint8_t bit = 2;
    int32_t out = 0;
    int64_t produced = 0;
    // A bit source holding 2 is not a valid bit. It fails as INVALID_CAST, not
    // NUMERIC_OUT_OF_RANGE.
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindBit, 0, &bit, 1, kBaseKindInteger, 0, &out, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .failed());
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.index(0), MSG_SQLSTATE_INVALID_CAST);
    uint16_t us = 65535;
    int64_t wide = 0;
    // The unsigned source keeps its value as 65535 in the wider signed target, not -1. produced 8
    // is the BigInt size.
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindUSmallInt, 0, &us, 2, kBaseKindBigInt, 0, &wide, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(wide, 65535);
    EXPECT_EQ(produced, 8);
    float f = 1.5f;
    float back = 0;
    ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindReal, 0, &f, 4, kBaseKindReal, 0, &back, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .ok());
    EXPECT_EQ(back, 1.5f);
    double big = 1e39;
    // 1e39 is beyond the largest finite float, so narrowing a double to a real fails rather than
    // giving infinity.
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindDouble, 0, &big, 8, kBaseKindReal, 0, &back, &produced, 0, 0,
                                   kBaseTruncWarn, kFetch3)
                    .failed());
}

TEST(NumberRange, NegativeFractionIsNoBit)
{
    // A bit holds 0 and 1; any value below 0 is out of its range, even one
    // whose integer part is 0.
    DiagScope d;
    uint8_t bit = 0x5A;
    int64_t produced = -1;
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindText, 106, "-0.5", 4, kBaseKindBit, 0, &bit, &produced, 0, 0,
                                   kBaseTruncWarn, 6)
                    .failed());
    double negative = -0.25;
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindDouble, 0, &negative, 8, kBaseKindBit, 0, &bit, &produced, 0, 0,
                                   kBaseTruncWarn, 6)
                    .failed());
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.index(0), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    EXPECT_EQ(d.index(1), MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
    // bit started at 0x5A. Both failed conversions must leave it unchanged.
    EXPECT_EQ(bit, 0x5A);
    // A fraction between 0 and 1 is cut to 0 with 01S07; -0 is 0.
    DiagScope d2;
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindText, 106, "0.5", 3, kBaseKindBit, 0, &bit, &produced, 0, 0,
                                   kBaseTruncWarn, 6)
                    .ok());
    EXPECT_EQ(bit, 0);
    double negZero = -0.0;
    EXPECT_TRUE(baseConvertNumeric(nullptr, kBaseKindDouble, 0, &negZero, 8, kBaseKindBit, 0, &bit, &produced, 0, 0,
                                   kBaseTruncWarn, 6)
                    .ok());
    EXPECT_EQ(bit, 0);
}

// Number text already in the form the conversion writes is copied; the
// copy must give exactly what the general conversion gives (bytes, full
// and written lengths, result, diagnostics) for every text, scale, room and
// target code page, and take the texts it should.
TEST(NumberTextCopy, CopyEqualsTheGeneralConversion)
{
    struct Case {
        const char* text;
        int16_t scale;
        bool copied;  // in a room that holds it whole
    };
    const Case cases[] = {
        {"12345.6789", 4, true},
        {"-987654321.0100", 4, true},
        {"10.0000", 4, true},
        {"1.50", 2, true},
        {"7", 0, true},
        {"-120", 0, true},
        {"-120", -2, true},
        {"3.25", 1, true},
        {"99999999999999.9999", 4, true},
        {"1.5", 0, true},
        // Not in the written form: padded, trimmed, or with a leading zero,
        // blank, sign or exponent the general path drops.
        {"1.50", 1, false},
        {"1.5", 4, false},
        {"12", 4, false},
        {"0.5000", 4, false},
        {"-0.5000", 4, false},
        {"-.0500", 4, false},
        {".5000", 4, false},
        {"0", 0, false},
        {"0.0000", 4, false},
        {"-0", 0, false},
        {"007.1000", 4, false},
        {"+7.1000", 4, false},
        {" 7.1000", 4, false},
        {"7.1000 ", 4, false},
        {"7.", 0, false},
        {"7.1E2", 1, false},
        {"1e3", 0, false},
        {"1.2.3", 1, false},
        {"-", 0, false},
        {"", 0, false},
        {"12a", 0, false},
    };
    // Each text is tried into a narrow, a UTF-8 and a two-byte target. unit is the bytes per
    // character in the target, used to scale the rooms.
    const int64_t codePages[] = {kLatin1, kCodePageUtf8, kCodePageUtf16LE};
    for (const Case& k : cases) {
        const int64_t n = int64_t(std::strlen(k.text));
        for (int64_t cp : codePages) {
            const int64_t unit = cp == kCodePageUtf16LE ? 2 : 1;
            // Rooms run from zero to two characters past the text. That tries every cut point and
            // some slack, and the copy must match the general conversion at each.
            for (int64_t room = 0; room <= (n + 2) * unit; ++room) {
                SCOPED_TRACE(std::string(k.text) + " scale " + std::to_string(k.scale) + " cp " + std::to_string(cp) +
                             " room " + std::to_string(room));
                uint8_t quick[64];
                uint8_t general[64];
                std::memset(quick, kUnwritten, sizeof quick);
                std::memset(general, kUnwritten, sizeof general);
                int64_t quickProduced = -1;
                int64_t quickWritten = -1;
                DiagScope quickDiags;
                const BaseNumberCopy rc = baseCopyCanonicalNumberText(nullptr, kLatin1, k.text, n, cp, quick,
                                                                      &quickProduced, room, k.scale, &quickWritten);
                EXPECT_EQ(0u, quickDiags.size());
                // copied is checked only in rooms that hold the whole text. In a smaller room the
                // copy may take the text and cut it, or leave it to the general path.
                if (room >= n * unit) {
                    EXPECT_EQ(k.copied, rc != BaseNumberCopy::notCopied);
                }
                // A text left to the general path must leave the target untouched and post
                // nothing. Only then can the caller run the general conversion in its place.
                if (rc == BaseNumberCopy::notCopied) {
                    EXPECT_EQ(kUnwritten, quick[0]);
                    continue;
                }
                int64_t produced = -1;
                int64_t written = -1;
                DiagScope generalDiags;
                const KaStatus expected =
                    baseConvertNumeric(nullptr, kBaseKindText, kLatin1, k.text, n, kBaseKindText, cp, general,
                                       &produced, room, k.scale, kBaseTruncSilent, kFetch3, &written);
                // A taken text must report copied exactly when the general conversion succeeds and
                // failed exactly when it fails, so the caller gets the same result either way.
                EXPECT_EQ(expected.ok() ? BaseNumberCopy::copied : BaseNumberCopy::failed, rc);
                EXPECT_EQ(produced, quickProduced);
                EXPECT_EQ(written, quickWritten);
                // All 64 bytes are compared, including the untouched tail. So the copy may write
                // no more and no fewer bytes than the general conversion.
                EXPECT_EQ(0, std::memcmp(quick, general, sizeof quick));
                EXPECT_EQ(generalDiags.size(), quickDiags.size());
            }
        }
    }
}

// The copy reads digit runs eight bytes at a time: a byte next to the
// digits in the code table (the ones with the digits' high half, the ones a
// carry could turn into a digit) anywhere in a run, before or after the
// point, keeps the text from the copy; runs of digits only are copied as the
// general conversion writes them.
TEST(NumberTextCopy, EveryByteOfLongDigitRunsIsChecked)
{
    const char others[] = {'/',    ':',    ';',    '<',    '=',    '>', '?', '\x2a',
                           '\x40', '\x00', '\xb0', '\xb9', '\xf9', 'a', ' ', '-'};
    // Lengths up to 27 put each position of every eight-byte run, and the run's tail, in front of
    // the checks.
    for (int64_t length = 1; length <= 27; ++length) {
        // point stays below length - 1, so the point is never the last character and at least one
        // digit follows it.
        for (int64_t point = 0; point < length - 1; ++point) {
            // Digits 1 to 9 and 0 in turn, a point after `point` digits (none
            // when it is 0), never a trailing zero after the point.
            std::string text;
            // For length 5 and point 2 the text is "12.45" with scale 2. Position i takes '1' + i
            // % 9 and the point replaces position 2. The scale equals the digits after the point,
            // so the text is already in written form.
            for (int64_t i = 0; i < length; ++i)
                text += point != 0 && i == point ? '.' : char('1' + i % 9);
            // Without a point the scale is 0, and the text is a plain integer.
            const int16_t scale = point == 0 ? 0 : int16_t(length - point - 1);
            SCOPED_TRACE(text);
            char quick[64];
            char general[64];
            int64_t quickProduced = -1, quickWritten = -1, produced = -1, written = -1;
            // Before any byte is altered, each clean text must be copied and match the general
            // conversion in full length, written length and bytes.
            ASSERT_EQ(BaseNumberCopy::copied,
                      baseCopyCanonicalNumberText(nullptr, kLatin1, text.data(), int64_t(text.size()), kLatin1, quick,
                                                  &quickProduced, sizeof quick, scale, &quickWritten));
            ASSERT_TRUE(baseConvertNumeric(nullptr, kBaseKindText, kLatin1, text.data(), int64_t(text.size()),
                                           kBaseKindText, kLatin1, general, &produced, sizeof general, scale,
                                           kBaseTruncSilent, kFetch3, &written)
                            .ok());
            EXPECT_EQ(produced, quickProduced);
            EXPECT_EQ(written, quickWritten);
            EXPECT_EQ(std::string(general, size_t(written)), std::string(quick, size_t(quickWritten)));
            // Position 0 and the point are never replaced, so every altered byte sits inside or
            // after a digit run.
            for (int64_t at = 1; at < length; ++at) {
                if (text[size_t(at)] == '.')
                    continue;
                for (char other : others) {
                    std::string bad = text;
                    bad[size_t(at)] = other;
                    SCOPED_TRACE("byte " + std::to_string(uint8_t(other)) + " at " + std::to_string(at));
                    char out[64];
                    std::memset(out, kUnwritten, sizeof out);
                    int64_t p = -1, w = -1;
                    DiagScope d;
                    EXPECT_EQ(BaseNumberCopy::notCopied,
                              baseCopyCanonicalNumberText(nullptr, kLatin1, bad.data(), int64_t(bad.size()), kLatin1,
                                                          out, &p, sizeof out, scale, &w));
                    // A text left to the general path writes nothing, so out's first byte keeps
                    // its fill, and posts no diagnostic.
                    EXPECT_EQ(kUnwritten, uint8_t(out[0]));
                    EXPECT_EQ(0u, d.size());
                }
            }
        }
    }
}

// Wide and converted source texts take the general path.
TEST(NumberTextCopy, OnlyNarrowSourceTextIsCopied)
{
    const char16_t wide[] = u"12.5";
    char out[32];
    int64_t produced = 0;
    int64_t written = 0;
    // The source here is two-byte text. It is left to the general path even though the target is
    // UTF-8, and 8 is its byte length for four units.
    EXPECT_EQ(BaseNumberCopy::notCopied, baseCopyCanonicalNumberText(nullptr, kCodePageUtf16LE, wide, 8, kCodePageUtf8,
                                                                     out, &produced, sizeof out, 1, &written));
    // The same digits as narrow UTF-8 source into a UTF-8 target are taken. At scale 1 "12.5" is
    // already in written form, so it is copied whole, with produced 4.
    EXPECT_EQ(BaseNumberCopy::copied, baseCopyCanonicalNumberText(nullptr, kCodePageUtf8, "12.5", 4, kCodePageUtf8, out,
                                                                  &produced, sizeof out, 1, &written));
    EXPECT_EQ(4, produced);
    EXPECT_EQ("12.5", std::string(out, 4));
}
