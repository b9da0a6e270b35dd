// Decimal text to and from integers.
#include "foundation/numtext.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "foundation/dbcs.h"
#include "foundation/kaerror.h"
#include "foundation/kastring.h"
#include "foundation/kastringw.h"
#include "foundation/kathread.h"
#include "kamessages.h"

namespace {

// Picks the diagnostic that finish posts: kOutOfRange gets MSG_NUMBER_OUT_OF_RANGE and kInvalid
// gets MSG_NUMBER_INVALID_CHARACTER. kParsed posts nothing.
enum ParseStatus { kParsed = 0, kOutOfRange = 1, kInvalid = 2 };

// --- Readers over UTF-16 and 8-bit text, terminated or counted ------------------

struct UnitsW {
    const uint16_t* text;
    size_t n;  // SIZE_MAX: terminated
    size_t i = 0;

    // A counted text also ends at its first zero unit, so units after an embedded zero are never
    // read. With n at kTerminated, only the zero ends the text.
    bool atEnd() const { return i >= n || text[i] == 0; }
    uint16_t cur() const { return text[i]; }
    void skipWhite()
    {
        while (!atEnd()) {
            UChar32 c = text[i];
            size_t step = 1;
            // A lead unit is joined with the next one only when that unit lies within n and is a
            // trail. A white-space character outside the BMP is then skipped whole, while a lone
            // surrogate is tested as it stands and stops the skip.
            if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(text[i + 1])) {
                c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
                step = 2;
            }
            if (!u_isWhitespace(c))
                return;
            i += step;
        }
    }
};

// The 8-bit reader. cur widens the byte as unsigned, so bytes of 0x80 and above compare as large
// values and never match '0'..'9', '+' or '-'.
struct UnitsA {
    const char* text;
    size_t n;
    size_t i = 0;

    bool atEnd() const { return i >= n || text[i] == 0; }
    uint16_t cur() const { return static_cast<unsigned char>(text[i]); }
    void skipWhite()
    {
        while (!atEnd()) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                char c = text[i];
                // ASCII white space here is the blank plus tab through carriage return: tab, line
                // feed, vertical tab, form feed and carriage return.
                if (c != ' ' && (c < '\t' || c > '\r'))
                    return;
                ++i;
                continue;
            }
            // Bytes of 0x80 and above go to the locale's multibyte rules. A space character there
            // is skipped by its own length; anything else ends the skip.
            if (!KaDbcsIsSpaceAt(text, i))
                return;
            size_t step = KaDbcsCharLen(text + i, KA_TEXT_LOCALE);
            i += step;
        }
    }
};

// Digits with the overflow test made before each step, then only white
// space. A text without digits is invalid.
template <typename Units>
ParseStatus parseDigits(Units& u, uint64_t max, uint64_t* out)
{
    // Empty text is invalid, and so is any text whose first unit is not a digit, such as a second
    // sign or a letter.
    if (u.atEnd() || u.cur() < '0' || u.cur() > '9')
        return kInvalid;
    uint64_t value = 0;
    while (!u.atEnd() && u.cur() >= '0' && u.cur() <= '9') {
        uint64_t digit = u.cur() - '0';
        // The test runs before the multiply, so value never wraps. With max 255 (uint8), max / 10
        // is 25 and max % 10 is 5: "255" passes at 25 and 5, "256" fails on 6 > 5, and "2550"
        // fails since 255 > 25. Range is reported as soon as it is exceeded, so "3000x" gives out
        // of range, not invalid character.
        if (value > max / 10 || (value == max / 10 && digit > max % 10))
            return kOutOfRange;
        value = value * 10 + digit;
        ++u.i;
    }
    // Trailing white space is allowed, but anything after it makes the whole text invalid, as in
    // "12 3" or "12x".
    u.skipWhite();
    if (!u.atEnd())
        return kInvalid;
    *out = value;
    return kParsed;
}

// [+] blanks digits blanks: the '+' only as the very first character.
template <typename Units>
ParseStatus parseUnsignedW(Units u, uint64_t max, uint64_t* out)
{
    // The wide form takes the '+' only at the reader's current position. So textWToU64(" +5") is
    // invalid: the blank is skipped after the sign test, and the digit test then meets '+'. In the
    // signed path parseSigned has already skipped the blanks, so textWToI64(" +5") gives 5.
    if (!u.atEnd() && u.cur() == '+')
        ++u.i;
    u.skipWhite();
    return parseDigits(u, max, out);
}

// blanks [+] blanks digits blanks.
template <typename Units>
ParseStatus parseUnsignedA(Units u, uint64_t max, uint64_t* out)
{
    // The 8-bit form skips blanks on both sides of the '+', so " + 5" parses as 5.
    u.skipWhite();
    if (!u.atEnd() && u.cur() == '+') {
        ++u.i;
        u.skipWhite();
    }
    return parseDigits(u, max, out);
}

// blanks [-] and the unsigned form; the minimum is allowed with the '-'.
template <typename Units, typename Unsigned>
ParseStatus parseSigned(Units u, int64_t min, int64_t max, int64_t* out, Unsigned unsignedParse)
{
    u.skipWhite();
    bool negative = false;
    if (!u.atEnd() && u.cur() == '-') {
        negative = true;
        ++u.i;
        // One sign only: "--5" and "-+5" are not numbers.
        if (!u.atEnd() && (u.cur() == '-' || u.cur() == '+'))
            return kInvalid;
    }
    // The negative side allows one more than the positive side. For int8, 0 - (uint64_t)-128 wraps
    // to 128, so "-128" passes while "128" meets the limit 127 and is out of range. Blanks may
    // follow the '-', so "- 5" reads as -5.
    uint64_t limit = negative ? 0 - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
    uint64_t magnitude = 0;
    // The magnitude is negated afterwards in unsigned arithmetic, so the largest negative
    // magnitude comes back as the minimum: 2^63 becomes INT64_MIN without signed overflow. "-0"
    // gives 0.
    ParseStatus status = unsignedParse(u, limit, &magnitude);
    if (status != kParsed)
        return status;
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return kParsed;
}

ParseStatus parseUnsigned(UnitsW u, uint64_t max, uint64_t* out)
{
    return parseUnsignedW(u, max, out);
}

ParseStatus parseUnsigned(UnitsA u, uint64_t max, uint64_t* out)
{
    return parseUnsignedA(u, max, out);
}

// --- Diagnostics: the text as given, terminated or counted -------------------

void addText(KaError* record, const UnitsW& u, bool counted)
{
    // A counted text is quoted in the diagnostic with all n units it was given, not only the part
    // read. A terminated text is quoted up to its zero, and a null pointer as the empty text.
    if (counted) {
        KaSubStringW view(u.text, u.n);
        record->addParamSubStringW(view);
    } else {
        static const uint16_t empty[1] = {0};
        record->addParamW(u.text != nullptr ? u.text : empty);
    }
}

void addText(KaError* record, const UnitsA& u, bool counted)
{
    if (counted) {
        KaSubString view(u.text, u.n);
        record->addParamSubString(view);
    } else {
        record->addParamText(u.text != nullptr ? u.text : "");
    }
}

template <typename Units, typename T>
KaExpected<T> finish(ParseStatus status, const Units& u, bool counted, uint64_t value)
{
    // errPost hands back the new record so that the given text can be attached as its parameter;
    // the caller gets only the failed KaExpected.
    if (status != kParsed) {
        addText(errPost(status == kOutOfRange ? MSG_NUMBER_OUT_OF_RANGE : MSG_NUMBER_INVALID_CHARACTER), u, counted);
        return KaExpected<T>::failure();
    }
    // The limits passed down are T's own, so value fits T here and the narrowing cast is exact. A
    // signed result arrives as the bits of its int64 and comes back unchanged: -5 passes as 2^64 -
    // 5 and ends as int32 -5.
    return static_cast<T>(value);
}

// text of n units (SIZE_MAX: terminated): the number, or the failure after
// the diagnostic.
template <typename T, typename Units, typename Unit>
KaExpected<T> unsignedText(const Unit* text, size_t n, bool counted, uint64_t max)
{
    Units u{text, n};
    uint64_t value = 0;
    // A null text is reported as invalid; in the terminated forms the diagnostic then carries the
    // empty text.
    ParseStatus status = text == nullptr ? kInvalid : parseUnsigned(u, max, &value);
    return finish<Units, T>(status, u, counted, value);
}

template <typename T, typename Units, typename Unit>
KaExpected<T> signedText(const Unit* text, size_t n, bool counted, int64_t min, int64_t max)
{
    Units u{text, n};
    int64_t value = 0;
    ParseStatus status = kInvalid;
    if (text != nullptr) {
        status = parseSigned(u, min, max, &value,
                             [](Units v, uint64_t limit, uint64_t* m) { return parseUnsigned(v, limit, m); });
    }
    return finish<Units, T>(status, u, counted, static_cast<uint64_t>(value));
}

// With n at SIZE_MAX, i >= n never holds, so only the zero unit ends a terminated text.
constexpr size_t kTerminated = SIZE_MAX;

template <typename T>
KaExpected<T> wideUnsigned(const uint16_t* text, size_t n, bool counted, uint64_t max)
{
    return unsignedText<T, UnitsW>(text, n, counted, max);
}

template <typename T>
KaExpected<T> wideSigned(const uint16_t* text, size_t n, bool counted, int64_t min, int64_t max)
{
    return signedText<T, UnitsW>(text, n, counted, min, max);
}

}  // namespace

// --- UTF-16 parsers ------------------------------------------------------------

KaExpected<uint64_t> textWToU64(const uint16_t* text) noexcept
{
    // Each public parser picks the limits of its result type and says whether the text is counted.
    // The N forms read at most n units and quote those n units in a diagnostic.
    return wideUnsigned<uint64_t>(text, kTerminated, false, UINT64_MAX);
}

KaExpected<uint64_t> textWToU64N(const uint16_t* text, size_t n) noexcept
{
    return wideUnsigned<uint64_t>(text, n, true, UINT64_MAX);
}

KaExpected<int64_t> textWToI64(const uint16_t* text) noexcept
{
    return wideSigned<int64_t>(text, kTerminated, false, INT64_MIN, INT64_MAX);
}

KaExpected<int64_t> textWToI64N(const uint16_t* text, size_t n) noexcept
{
    return wideSigned<int64_t>(text, n, true, INT64_MIN, INT64_MAX);
}

KaExpected<uint32_t> textWToU32(const uint16_t* text) noexcept
{
    return wideUnsigned<uint32_t>(text, kTerminated, false, UINT32_MAX);
}

KaExpected<uint32_t> textWToU32N(const uint16_t* text, size_t n) noexcept
{
    return wideUnsigned<uint32_t>(text, n, true, UINT32_MAX);
}

KaExpected<int32_t> textWToI32(const uint16_t* text) noexcept
{
    return wideSigned<int32_t>(text, kTerminated, false, INT32_MIN, INT32_MAX);
}

KaExpected<int32_t> textWToI32N(const uint16_t* text, size_t n) noexcept
{
    return wideSigned<int32_t>(text, n, true, INT32_MIN, INT32_MAX);
}

KaExpected<uint16_t> textWToU16(const uint16_t* text) noexcept
{
    return wideUnsigned<uint16_t>(text, kTerminated, false, UINT16_MAX);
}

KaExpected<uint16_t> textWToU16N(const uint16_t* text, size_t n) noexcept
{
    return wideUnsigned<uint16_t>(text, n, true, UINT16_MAX);
}

// --- 8-bit parsers ----------------------------------------------------------------

KaExpected<uint64_t> textToU64(const char* text) noexcept
{
    // The 8-bit forms follow the same grammar, but they skip non-ASCII white space through the
    // locale's multibyte rules and accept blanks before the '+'.
    return unsignedText<uint64_t, UnitsA>(text, kTerminated, false, UINT64_MAX);
}

KaExpected<int64_t> textToI64(const char* text) noexcept
{
    return signedText<int64_t, UnitsA>(text, kTerminated, false, INT64_MIN, INT64_MAX);
}

KaExpected<int32_t> textToI32(const char* text) noexcept
{
    return signedText<int32_t, UnitsA>(text, kTerminated, false, INT32_MIN, INT32_MAX);
}

KaExpected<uint32_t> textToU32(const char* text) noexcept
{
    return unsignedText<uint32_t, UnitsA>(text, kTerminated, false, UINT32_MAX);
}

KaExpected<uint16_t> textToU16(const char* text) noexcept
{
    return unsignedText<uint16_t, UnitsA>(text, kTerminated, false, UINT16_MAX);
}

KaExpected<int16_t> textToI16(const char* text) noexcept
{
    return signedText<int16_t, UnitsA>(text, kTerminated, false, INT16_MIN, INT16_MAX);
}

KaExpected<uint8_t> textToU8(const char* text) noexcept
{
    return unsignedText<uint8_t, UnitsA>(text, kTerminated, false, UINT8_MAX);
}

KaExpected<int8_t> textToI8(const char* text) noexcept
{
    return signedText<int8_t, UnitsA>(text, kTerminated, false, INT8_MIN, INT8_MAX);
}

KaExpected<uint64_t> textToU64N(const char* text, size_t n) noexcept
{
    return unsignedText<uint64_t, UnitsA>(text, n, true, UINT64_MAX);
}

KaExpected<int64_t> textToI64N(const char* text, size_t n) noexcept
{
    return signedText<int64_t, UnitsA>(text, n, true, INT64_MIN, INT64_MAX);
}

KaExpected<uint32_t> textToU32N(const char* text, size_t n) noexcept
{
    return unsignedText<uint32_t, UnitsA>(text, n, true, UINT32_MAX);
}

KaExpected<int32_t> textToI32N(const char* text, size_t n) noexcept
{
    return signedText<int32_t, UnitsA>(text, n, true, INT32_MIN, INT32_MAX);
}

KaExpected<uint16_t> textToU16N(const char* text, size_t n) noexcept
{
    return unsignedText<uint16_t, UnitsA>(text, n, true, UINT16_MAX);
}

KaExpected<int16_t> textToI16N(const char* text, size_t n) noexcept
{
    return signedText<int16_t, UnitsA>(text, n, true, INT16_MIN, INT16_MAX);
}

// --- Writers ------------------------------------------------------------------------

namespace {

// Zero has one digit; UINT64_MAX, 18446744073709551615, has 20.
size_t digitCount(uint64_t v)
{
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

template <typename Unit, typename Encode>
size_t writeUnsigned(Unit* dest, size_t capacity, uint64_t value, Encode encode)
{
    size_t n = digitCount(value);
    // Nothing is written when the digits do not fit, and no terminator is ever added. The return
    // is the count written, or 0, never a partial number.
    if (dest == nullptr || capacity < n)
        return 0;
    // % 10 yields the digits last first, so they are written from the right end backwards.
    for (size_t i = n; i > 0; --i) {
        dest[i - 1] = encode(static_cast<unsigned>('0' + value % 10));
        value /= 10;
    }
    return n;
}

template <typename Unit, typename Encode>
size_t writeSigned(Unit* dest, size_t capacity, int64_t value, Encode encode)
{
    if (value >= 0)
        return writeUnsigned(dest, capacity, static_cast<uint64_t>(value), encode);
    // A negative number needs one unit for '-' plus at least one digit.
    if (dest == nullptr || capacity < 2)
        return 0;
    // Unsigned negation takes INT64_MIN without overflow: its magnitude 9223372036854775808 has 19
    // digits, so 20 units in all.
    uint64_t magnitude = 0 - static_cast<uint64_t>(value);
    size_t n = writeUnsigned(dest + 1, capacity - 1, magnitude, encode);
    if (n == 0)
        return 0;
    // The sign is written only after the digits fit, so on failure dest is left untouched.
    dest[0] = encode('-');
    return n + 1;
}

char plain8(unsigned c)
{
    return static_cast<char>(c);
}
uint16_t plain16(unsigned c)
{
    return static_cast<uint16_t>(c);
}
// The ASCII code goes into the high byte, giving each character in opposite byte order: '5' (0x35)
// becomes 0x3500 and '-' becomes 0x2D00.
uint16_t swapped16(unsigned c)
{
    return static_cast<uint16_t>(c << 8);
}
// UTF-32 output: the character code itself is the unit.
uint32_t plain32(unsigned c)
{
    return c;
}

// dest[n] gets the zero even when n is 0, so a failed write leaves an empty string. dest must hold
// n + 1 units.
template <typename Unit>
size_t terminate(Unit* dest, size_t n)
{
    if (dest != nullptr)
        dest[n] = 0;
    return n;
}

}  // namespace

size_t u64ToTextN(char* dest, size_t capacity, uint64_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, plain8);
}
size_t i64ToTextN(char* dest, size_t capacity, int64_t value) noexcept
{
    return writeSigned(dest, capacity, value, plain8);
}
size_t u32ToTextN(char* dest, size_t capacity, uint32_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, plain8);
}
size_t i32ToTextN(char* dest, size_t capacity, int32_t value) noexcept
{
    return writeSigned(dest, capacity, value, plain8);
}
size_t u64ToTextWN(uint16_t* dest, size_t capacity, uint64_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, plain16);
}
size_t i64ToTextWN(uint16_t* dest, size_t capacity, int64_t value) noexcept
{
    return writeSigned(dest, capacity, value, plain16);
}
size_t u32ToTextWN(uint16_t* dest, size_t capacity, uint32_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, plain16);
}
size_t i32ToTextWN(uint16_t* dest, size_t capacity, int32_t value) noexcept
{
    return writeSigned(dest, capacity, value, plain16);
}
size_t u64ToTextU32N(uint32_t* dest, size_t capacity, uint64_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, plain32);
}
size_t i64ToTextU32N(uint32_t* dest, size_t capacity, int64_t value) noexcept
{
    return writeSigned(dest, capacity, value, plain32);
}
size_t u32ToTextU32N(uint32_t* dest, size_t capacity, uint32_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, plain32);
}
size_t u64ToTextWSwapN(uint16_t* dest, size_t capacity, uint64_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, swapped16);
}
size_t i64ToTextWSwapN(uint16_t* dest, size_t capacity, int64_t value) noexcept
{
    return writeSigned(dest, capacity, value, swapped16);
}
size_t u32ToTextWSwapN(uint16_t* dest, size_t capacity, uint32_t value) noexcept
{
    return writeUnsigned(dest, capacity, value, swapped16);
}
size_t i32ToTextWSwapN(uint16_t* dest, size_t capacity, int32_t value) noexcept
{
    return writeSigned(dest, capacity, value, swapped16);
}

// The unbounded forms offer kNumTextCapacity units for sign and digits, then terminate at the
// count written, so dest needs room for that count plus one.
size_t u64ToText(char* dest, uint64_t value) noexcept
{
    return terminate(dest, u64ToTextN(dest, kNumTextCapacity, value));
}
size_t i64ToText(char* dest, int64_t value) noexcept
{
    return terminate(dest, i64ToTextN(dest, kNumTextCapacity, value));
}
size_t u64ToTextW(uint16_t* dest, uint64_t value) noexcept
{
    return terminate(dest, u64ToTextWN(dest, kNumTextCapacity, value));
}
size_t i64ToTextW(uint16_t* dest, int64_t value) noexcept
{
    return terminate(dest, i64ToTextWN(dest, kNumTextCapacity, value));
}
size_t u32ToTextW(uint16_t* dest, uint32_t value) noexcept
{
    return terminate(dest, u32ToTextWN(dest, kNumTextCapacity, value));
}
size_t i32ToTextW(uint16_t* dest, int32_t value) noexcept
{
    return terminate(dest, i32ToTextWN(dest, kNumTextCapacity, value));
}
size_t u32ToTextU32(uint32_t* dest, uint32_t value) noexcept
{
    return terminate(dest, u32ToTextU32N(dest, kNumTextCapacity, value));
}

// --- Fixed-width fields -----------------------------------------------------------

namespace {

// At most this many digit positions in a fixed field.
constexpr size_t kFixedDigits = 10;

// Writes value into field[0..positions) right- or left-aligned; the field is
// blank already. Returns the digits written, 0 with '*' everywhere when the
// value does not fit.
size_t writeFixedDigits(char* field, size_t positions, uint64_t value, bool left)
{
    // A value with more digits than positions, such as 11 digits in 10 positions, fills the whole
    // field with '*' instead of being cut.
    size_t digits = digitCount(value);
    if (digits > positions) {
        for (size_t i = 0; i < positions; ++i)
            field[i] = '*';
        return 0;
    }
    // Left-aligned digits start at the field's first position. Right-aligned digits end at its
    // last position, and the blanks before them stay.
    char* start = left ? field : field + (positions - digits);
    // The capacity is exactly the digit count, so no terminator lands inside the field and the
    // blanks after left-aligned digits remain.
    u64ToTextN(start, digits, value);
    return digits;
}

}  // namespace

// dest needs width + 1 chars: width blanks, then the terminator. At most kFixedDigits positions
// take digits. Example with width 12, right-aligned: the field is dest[2..11], 12345 lands at
// dest[7..11], and 10000000000 (11 digits) turns dest[2..11] into '*' while dest[0..1] stay blank.
// Width 0 yields the empty string and 0.
size_t u64ToFixedText(char* dest, size_t width, uint64_t value, int left) noexcept
{
    if (dest == nullptr)
        return 0;
    for (size_t i = 0; i < width; ++i)
        dest[i] = ' ';
    dest[width] = 0;
    size_t positions = width < kFixedDigits ? width : kFixedDigits;
    char* field = left ? dest : dest + (width - positions);
    return writeFixedDigits(field, positions, value, left != 0);
}

// For negatives, the first of the width positions is kept for the sign and the magnitude takes the
// rest. The return counts digits only, not the '-'. A width under 2 cannot hold a sign and a
// digit, so it becomes all '*'.
size_t i64ToFixedText(char* dest, size_t width, int64_t value, int left) noexcept
{
    if (value >= 0)
        return u64ToFixedText(dest, width, static_cast<uint64_t>(value), left);
    if (dest == nullptr)
        return 0;
    for (size_t i = 0; i < width; ++i)
        dest[i] = ' ';
    dest[width] = 0;
    if (width < 2) {
        for (size_t i = 0; i < width; ++i)
            dest[i] = '*';
        return 0;
    }
    // Unsigned negation, as in writeSigned. The 19 digits of INT64_MIN exceed kFixedDigits, so it
    // always gives stars.
    uint64_t magnitude = 0 - static_cast<uint64_t>(value);
    // The magnitude takes the last width - 1 positions.
    char* area = dest + 1;
    size_t areaWidth = width - 1;
    size_t positions = areaWidth < kFixedDigits ? areaWidth : kFixedDigits;
    char* field = left ? area : area + (areaWidth - positions);
    size_t digits = writeFixedDigits(field, positions, magnitude, left != 0);
    // When the magnitude does not fit, the field is starred and no sign is written: width 3 and
    // -1000 give " **".
    if (digits == 0)
        return 0;
    // Left-aligned, the sign sits at dest[0] and the digits start at dest[1]. Right-aligned, it
    // goes just before the first digit: width 6 and -42 give "   -42", or "-42   " when
    // left-aligned. When the digits fill the field, the index is -1, which still lies inside dest
    // because the field starts at dest + 1 or later.
    if (left)
        dest[0] = '-';
    else
        field[positions - digits - 1] = '-';
    return digits;
}
