// The number engine: every numeric conversion of the conversion engine, text
// to and from numbers of every width, the engine's decimal form, doubles with
// 15 and reals with 7 significant digits as display text (parameters and
// decimal forms keep the digits that read back as the value), and the
// magnitude of the ODBC numeric structure. Used by the SQL-to-C and C-to-SQL
// conversions and by the date and time conversions for dates given as
// numbers.
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

struct BaseConvertContext;

// Value kinds with which every value handed to the conversion engine is tagged.
enum BaseValueKind : int32_t {
    kBaseKindBinary = 0,
    kBaseKindText = 1,
    kBaseKindBit = 2,
    kBaseKindTinyInt = 3,
    kBaseKindUTinyInt = 4,
    kBaseKindSmallInt = 5,
    kBaseKindUSmallInt = 6,
    kBaseKindInteger = 7,
    kBaseKindUInteger = 8,
    kBaseKindBigInt = 9,
    kBaseKindUBigInt = 10,
    kBaseKindPacked = 11,
    kBaseKindDecimal = 12,
    kBaseKindReal = 13,
    kBaseKindDouble = 14,
    kBaseKindDate = 15,
    kBaseKindTime = 16,
    kBaseKindTimestamp = 17,
    kBaseKindGuid = 20,
    kBaseKindTimeFraction = 25,
};

// ---- The fixed-size kinds ------------------------------------------------------

// What the engine knows of a fixed-size kind: the bytes of a stored value,
// whether it is stored as a plain integer of those bytes, and, for the kinds
// it counts in whole numbers (the integers, and dates, times and timestamps
// as day or second numbers), the range of that number.
struct BaseKindFacts {
    int32_t kind = -1;
    int32_t bytes = 0;
    bool integer = false;
    bool counted = false;
    int64_t lo = 0;
    uint64_t hi = 0;
};

inline constexpr BaseKindFacts kBaseKindTable[] = {
    // clang-format off
    {.kind = kBaseKindBit,          .bytes = 1,  .integer = true, .counted = true, .lo = 0,         .hi = 1},
    {.kind = kBaseKindTinyInt,      .bytes = 1,  .integer = true, .counted = true, .lo = INT8_MIN,  .hi = INT8_MAX},
    {.kind = kBaseKindUTinyInt,     .bytes = 1,  .integer = true, .counted = true, .lo = 0,         .hi = UINT8_MAX},
    {.kind = kBaseKindSmallInt,     .bytes = 2,  .integer = true, .counted = true, .lo = INT16_MIN, .hi = INT16_MAX},
    {.kind = kBaseKindUSmallInt,    .bytes = 2,  .integer = true, .counted = true, .lo = 0,         .hi = UINT16_MAX},
    {.kind = kBaseKindInteger,      .bytes = 4,  .integer = true, .counted = true, .lo = INT32_MIN, .hi = INT32_MAX},
    {.kind = kBaseKindUInteger,     .bytes = 4,  .integer = true, .counted = true, .lo = 0,         .hi = UINT32_MAX},
    {.kind = kBaseKindBigInt,       .bytes = 8,  .integer = true, .counted = true, .lo = INT64_MIN, .hi = INT64_MAX},
    {.kind = kBaseKindUBigInt,      .bytes = 8,  .integer = true, .counted = true, .lo = 0,         .hi = UINT64_MAX},
    {.kind = kBaseKindReal,         .bytes = 4},
    {.kind = kBaseKindDouble,       .bytes = 8},
    {.kind = kBaseKindDate,         .bytes = 6,  .counted = true, .lo = INT32_MIN, .hi = INT32_MAX},
    {.kind = kBaseKindTime,         .bytes = 6,  .counted = true, .lo = 0,         .hi = 86399},
    {.kind = kBaseKindTimestamp,    .bytes = 16, .counted = true, .lo = INT32_MIN, .hi = INT32_MAX},
    {.kind = kBaseKindGuid,         .bytes = 16},
    {.kind = kBaseKindTimeFraction, .bytes = 12},
    // clang-format on
};

// One past the largest kind, and each kind's row in kBaseKindTable (-1 none):
// a lookup per converted value stays one index.
inline constexpr int32_t kBaseKindSlots = kBaseKindTimeFraction + 1;
struct BaseKindIndex {
    int8_t row[kBaseKindSlots];
};
constexpr BaseKindIndex baseMakeKindIndex() noexcept
{
    BaseKindIndex index{};
    for (int8_t& r : index.row)
        r = -1;
    int8_t i = 0;
    for (const BaseKindFacts& f : kBaseKindTable)
        index.row[f.kind] = i++;
    return index;
}
inline constexpr BaseKindIndex kBaseKindIndex = baseMakeKindIndex();
inline constexpr BaseKindFacts kBaseNoKind{};

// The facts of a kind; a kind without a fixed size has bytes 0.
constexpr const BaseKindFacts& baseKindFacts(int32_t kind) noexcept
{
    if (kind < 0 || kind >= kBaseKindSlots || kBaseKindIndex.row[kind] < 0)
        return kBaseNoKind;
    return kBaseKindTable[kBaseKindIndex.row[kind]];
}

// Flags word: who converts.
constexpr uint32_t kBaseFlagOdbc2 = 0x1;
constexpr uint32_t kBaseFlagOdbc3 = 0x2;
constexpr uint32_t kBaseFlagFetch = 0x4;
constexpr uint32_t kBaseFlagParam = 0x8;

// Truncation policy of a conversion.
constexpr int32_t kBaseTruncSilent = 0;  // report the full length of cut text
constexpr int32_t kBaseTruncWarn = 1;    // 01S07 when digits were dropped
constexpr int32_t kBaseTruncStrict = 2;  // as 1, an error for ODBC 3 parameters

// Digits the decimal form holds at most.
constexpr int32_t kBaseMaxDigits = 1000;
// Characters of narrowed text the parser looks at.
constexpr int32_t kBaseMaxNumberText = 1024;

// Kind 12 as stored: the value is 0.d1d2...dn x 10^exponent.
struct BaseDecimal {
    int16_t exponent;
    uint16_t digitCount;
    uint16_t negative;
    uint16_t keepAllDigits;
    char digits[kBaseMaxDigits];
};
static_assert(sizeof(BaseDecimal) == 1008, "kind 12 is 1008 bytes at most");
constexpr int32_t kBaseDecimalHeader = 8;

// The engine's working decimal form (wider exponent than the stored form, and
// the mark of text read in exponent form).
struct BaseNumber {
    int32_t exponent;
    int32_t digitCount;
    bool negative;
    bool keepAllDigits;
    bool fromExponentForm;
    char digits[kBaseMaxDigits + 4];
};

// ODBC numeric structure (SQL_NUMERIC_STRUCT).
constexpr int32_t kBaseNumericMagnitude = 16;
struct BaseNumeric {
    uint8_t precision;
    int8_t scale;
    uint8_t sign;  // 1 positive, 0 negative
    uint8_t val[kBaseNumericMagnitude];
};
static_assert(sizeof(BaseNumeric) == 19, "SQL_NUMERIC_STRUCT is 19 bytes");

// Characters of the decimal text of a 128-bit magnitude, with the NUL.
constexpr int32_t kBaseU128TextSize = 41;

// Convert one value between kinds; a failure has posted its error.
// maxLength is the byte room of a text target and the precision of packed and
// decimal targets; *produced is set only on success. ctx gives the settings
// and the converters (null: the defaults). *written, when asked for, gets the
// bytes really written: text cut under kBaseTruncSilent reports its full
// length in *produced, and a cut that drops a dangling point or exponent
// digits writes less than the room.
KaStatus baseConvertNumeric(const BaseConvertContext* ctx, int32_t srcKind, int64_t srcCodePage, const void* src,
                            int64_t srcLength, int32_t dstKind, int64_t dstCodePage, void* dst, int64_t* produced,
                            int64_t maxLength, int16_t scale, int32_t truncation, uint32_t flags,
                            int64_t* written = nullptr) noexcept;

// 8-bit number text already in the form that baseConvertNumeric writes for
// it at `scale` as text (an optional minus, an integer part without leading
// zeros, no blanks or exponent, and exactly scale fraction digits or more
// with the last not a zero, no more than kBaseMaxDigits characters): copied
// as it stands, it is the conversion's text.
[[nodiscard]] bool baseCanonicalNumberText(const char* text, int64_t n, int16_t scale) noexcept;
// What baseCopyCanonicalNumberText did: copied the text, failed (posted),
// or left a text it does not copy (nothing written, nothing posted).
enum class BaseNumberCopy : uint8_t { copied, failed, notCopied };
// Number text to text, the quick way: a text already in the form that
// baseConvertNumeric writes for it (an optional minus, an integer part
// without leading zeros, no blanks or exponent, and exactly scale fraction
// digits or more with the last not a zero) that fits the room whole is
// copied as it is. Answers notCopied for any other text, else copied or
// failed as baseConvertNumeric(ctx, kBaseKindText, srcCodePage, src,
// srcLength, kBaseKindText, ...) succeeds or fails, with the same output.
[[nodiscard]] BaseNumberCopy baseCopyCanonicalNumberText(const BaseConvertContext* ctx, int64_t srcCodePage,
                                                         const void* src, int64_t srcLength, int64_t dstCodePage,
                                                         void* dst, int64_t* produced, int64_t maxLength, int16_t scale,
                                                         int64_t* written) noexcept;

// Write a double (kind 14) or real (kind 13) as shortest text with 15 or 7
// significant digits; with `exact` a double gets the fewest digits that
// read back as the same double (up to 17). When the text does not fit,
// *success is 0 and `form` holds the value for the caller to cut.
void baseFormatDouble(int32_t kind, void* dst, int64_t maxLength, int64_t* produced, int64_t dstCodePage,
                      BaseNumber* form, double value, int32_t* success, bool exact = false) noexcept;

// Row `index` (biased binary exponent + 57) of the double formatter's tables:
// the power of ten M and the multiplier T = 10^M x 2^(index - 1068), rounded.
void baseDoubleTableEntry(int32_t index, int16_t* m, uint64_t* t) noexcept;

int32_t baseNumericValToText(const uint8_t magnitude[kBaseNumericMagnitude], char* text) noexcept;
int32_t baseU128ToText(const uint8_t* magnitude, int32_t byteCount, char* text) noexcept;
// Fails (22003 posted) when the digits exceed the magnitude's 128 bits.
KaStatus baseDigitsToNumericVal(const char* digits, int32_t count, uint8_t target[kBaseNumericMagnitude]) noexcept;
uint32_t baseDigitsToU32(const char* digits, int32_t count) noexcept;
uint64_t baseDigitsToU64(const char* digits, int32_t count) noexcept;
int32_t baseParseExponent(const char* text, int32_t length, int16_t* value) noexcept;

// Parse text (already narrowed) into the decimal form; fails after error 22018.
KaStatus baseParseNumberText(const char* text, int64_t length, BaseNumber* out) noexcept;
