// Character stepping, classification and case over locale multibyte, UTF-8
// and UTF-16 text; UTF-8/UTF-16/UTF-32 helpers; lead-byte tables.
#include "foundation/dbcs.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "foundation/codepage.h"
#include "foundation/icucache.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"

namespace {

// Length of a locale character as the driver steps it: two bytes when the
// locale says the first two bytes make one character, else one.
size_t localeCharLen(const char* p)
{
    // A null pointer and the terminator both count as one byte, so a caller stepping along a
    // string always moves forward.
    if (p == nullptr || *p == 0)
        return 1;
    std::mbstate_t state{};
    // mbrlen, given at most two bytes and a fresh state, returns 2 only when exactly those two
    // bytes complete one character. A one-byte character, an invalid or incomplete sequence, and a
    // character longer than two bytes all give 1.
    return std::mbrlen(p, 2, &state) == 2 ? 2 : 1;
}

size_t utf8LeadLen(unsigned char lead)
{
    // Worked: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. A continuation byte (0x80
    // to 0xBF) counts as one byte of its own, and every byte from 0xF8 up gives 4.
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// UTF-8 length by the lead byte, cut back to the continuation bytes that
// really follow (never past a NUL or the end of a counted text).
size_t utf8CharLen(const char* p, size_t available)
{
    size_t n = utf8LeadLen(static_cast<unsigned char>(p[0]));
    // When the lead byte promises more bytes than are available, n shrinks to what is available.
    // With nothing available it stays one, so stepping still advances.
    if (n > available)
        n = available > 0 ? available : 1;
    // Stops at the first byte not of the form 10xxxxxx. A NUL fails that test, so a cut character
    // ends before the terminator: E2 82 00 gives 2.
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80)
            return k;
    return n;
}

size_t charLenBounded(const char* p, size_t available, int32_t kind)
{
    if (kind == KA_TEXT_UTF8)
        return utf8CharLen(p, available);
    size_t n = localeCharLen(p);
    // A two-byte locale character with only one byte left is cut to one. An available count of 0
    // leaves n as it is; the loops calling this only call while bytes remain.
    return n > available && available > 0 ? available : n;
}

// The wide character at p in the locale encoding; 0 when there is none.
size_t localeDecode(const char* p, size_t max, wchar_t* wc)
{
    std::mbstate_t state{};
    // mbrtowc reads at most max bytes. Invalid (-1) and incomplete (-2) results become 0, which
    // callers take to mean that there is no character.
    size_t n = std::mbrtowc(wc, p, max, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
        return 0;
    // A decoded NUL comes back as 0 bytes from mbrtowc and is reported as 1 here, so a result of 0
    // always means failure.
    return n == 0 ? 1 : n;
}

size_t localeMax()
{
    // MB_CUR_MAX follows the current LC_CTYPE, so it is read again on each call rather than kept.
    return MB_CUR_MAX;
}

}  // namespace

// --- Stepping over 8-bit text ---------------------------------------------------

size_t KaDbcsCharLen(const char* p, int32_t kind) noexcept
{
    // UTF-8 length is capped only at four bytes here, so the cut depends on the continuation
    // check, which stops at a NUL. Every kind other than UTF-8 steps by the locale.
    if (kind == KA_TEXT_UTF8)
        return utf8CharLen(p, 4);
    return localeCharLen(p);
}

const char* KaDbcsNextChar(const char* p, int32_t kind) noexcept
{
    // There is no bound: at the terminator this still moves one byte, so callers must stop at the
    // NUL themselves.
    return p + KaDbcsCharLen(p, kind);
}

size_t KaDbcsNextIndex(const char* data, size_t len, int32_t kind) noexcept
{
    // len is a byte offset here. The result is the offset of the character after the one that
    // starts at len.
    return len + KaDbcsCharLen(data + len, kind);
}

size_t KaDbcsPrevIndexFromStart(const char* data, size_t len, int32_t kind) noexcept
{
    size_t i = 0;
    size_t last = 0;
    // Walks forward from 0 and remembers where the last character starting before len began.
    // Example: "a" followed by a two-byte locale character, len 3: i goes 0, 1, 3 and last ends at
    // 1. A len of 0 returns 0.
    while (i < len) {
        last = i;
        i += charLenBounded(data + i, len - i, kind);
    }
    return last;
}

const char* KaDbcsPrevChar(const char* data, const char* p, int32_t kind) noexcept
{
    // Nothing comes before the start, so p itself is returned.
    if (p <= data)
        return p;
    if (kind != KA_TEXT_UTF8) {
        // Locale text cannot be read backwards reliably: step forward from
        // the start to the character that ends at p.
        return data + KaDbcsPrevIndexFromStart(data, static_cast<size_t>(p - data), kind);
    }
    const char* r = p - 1;
    if (r <= data || static_cast<unsigned char>(*r) >= 0xC0)
        return r;
    // The nearest byte of 0xC0 or above among the two to four bytes before p is taken as the
    // start; C3 A9 before p gives p-2. The search never reaches below data.
    for (int back = 2; back <= 4; ++back) {
        const char* q = p - back;
        if (q < data)
            break;
        if (static_cast<unsigned char>(*q) >= 0xC0)
            return q;
    }
    // With no such byte within reach, the single byte before p is taken.
    return r;
}

size_t KaDbcsPrevIndex(const char* data, size_t len, int32_t kind) noexcept
{
    // A len of 0 gives 0, because KaDbcsPrevChar returns p unchanged at the start.
    return static_cast<size_t>(KaDbcsPrevChar(data, data + len, kind) - data);
}

const char* KaDbcsLastChar(const char* p, int32_t kind) noexcept
{
    if (p == nullptr)
        return nullptr;
    const char* last = p;
    // Stops on the terminator. last holds the start of the final character, or p itself for an
    // empty string.
    for (const char* q = p; *q != 0; q = KaDbcsNextChar(q, kind))
        last = q;
    return last;
}

int KaDbcsCharEqual(const char* p, const char* q, int32_t kind) noexcept
{
    size_t a = KaDbcsCharLen(p, kind);
    size_t b = KaDbcsCharLen(q, kind);
    // Characters match only when they have the same byte length and the same bytes. There is no
    // case folding. The result is 1 or 0.
    return a == b && std::memcmp(p, q, a) == 0 ? 1 : 0;
}

int KaDbcsCharEqualAt(const char* data, size_t i, const char* other, size_t j, int32_t kind) noexcept
{
    return KaDbcsCharEqual(data + i, other + j, kind);
}

size_t KaDbcsCharCount(const char* p, int32_t kind, size_t n) noexcept
{
    if (p == nullptr)
        return 0;
    // For UTF-16, n is a byte count halved and 16-bit units are counted, so a surrogate pair
    // counts as two. n of 7 examines at most 3 units.
    if (kind == KA_TEXT_UTF16) {
        const auto* u = reinterpret_cast<const uint16_t*>(p);
        size_t count = 0;
        while (count < n / 2 && u[count] != 0)
            ++count;
        return count;
    }
    size_t count = 0;
    size_t i = 0;
    // Stops after n bytes or at a NUL, whichever comes first. A character cut short by n still
    // counts as one.
    while (i < n && p[i] != 0) {
        i += charLenBounded(p + i, n - i, kind);
        ++count;
    }
    return count;
}

size_t KaDbcsCharCountN(const char* data, size_t len, int32_t kind) noexcept
{
    // Counted UTF-16 is len/2 units, with no check for a terminator.
    if (kind == KA_TEXT_UTF16)
        return len / 2;
    size_t count = 0;
    // Counts over exactly len bytes. A NUL in the middle counts as a one-byte character, because
    // both length functions give 1 for it.
    for (size_t i = 0; i < len; ++count)
        i += charLenBounded(data + i, len - i, kind);
    return count;
}

size_t KaUtf8CharsInBytes(const char* data, size_t n) noexcept
{
    size_t count = 0;
    size_t i = 0;
    while (i < n) {
        size_t l = utf8LeadLen(static_cast<unsigned char>(data[i]));
        // Only characters whose full lead-declared length fits in n are counted. "a" E2 82 with n
        // 3 counts 1, since E2 needs three bytes and only two are left.
        if (i + l > n)
            break;
        // Passing l as the limit lets a malformed sequence end early at a byte that is not a
        // continuation byte; that byte then starts the next character.
        i += utf8CharLen(data + i, l);
        ++count;
    }
    return count;
}

int KaDbcsIsDoubleByte(const char* p) noexcept
{
    // Always judged by the locale encoding; no text kind is involved.
    return localeCharLen(p) == 2 ? 1 : 0;
}

int KaDbcsIsDoubleByteAt(const char* data, size_t len) noexcept
{
    return KaDbcsIsDoubleByte(data + len);
}

int KaDbcsIsTrailByte(const char* data, const char* p) noexcept
{
    const char* q = data;
    // Steps by locale characters from data until it reaches or passes p. Landing past p means p
    // lies inside a two-byte character. Example: "X" then a two-byte character, p = data+2: q goes
    // 0, 1, 3, giving 1.
    while (q < p)
        q += localeCharLen(q);
    return q > p ? 1 : 0;
}

int KaDbcsIsByteAt(const char* data, const char* p, char ch) noexcept
{
    // The byte matches only where a character starts, so a trail byte with the same value as ch is
    // not taken.
    return *p == ch && !KaDbcsIsTrailByte(data, p) ? 1 : 0;
}

// --- Classification and case of locale text ------------------------------------

namespace {

template <typename Test>
int classify(const char* p, Test test)
{
    // A null pointer, an empty string or an undecodable character gives 0. Otherwise the wide
    // character decoded under the current C locale is tested.
    if (p == nullptr || *p == 0)
        return 0;
    wchar_t wc = 0;
    if (localeDecode(p, localeMax(), &wc) == 0)
        return 0;
    return test(static_cast<wint_t>(wc)) ? 1 : 0;
}

// Changes the case of each character in place, as long as the characters
// stay within limit bytes; a character whose other case has another byte
// length is left alone, so the text never grows or shifts.
template <typename Map>
void changeCase(char* p, size_t limit, Map map)
{
    if (p == nullptr)
        return;
    size_t i = 0;
    while (i < limit && p[i] != 0) {
        size_t room = limit - i;
        // The decode window is the smaller of MB_CUR_MAX and the bytes left, so nothing past limit
        // is read.
        size_t max = localeMax() < room ? localeMax() : room;
        wchar_t wc = 0;
        size_t n = localeDecode(p + i, max, &wc);
        // An undecodable byte is kept unchanged and skipped on its own.
        if (n == 0) {
            ++i;
            continue;
        }
        wchar_t mapped = static_cast<wchar_t>(map(static_cast<int32_t>(wc)));
        if (mapped != wc) {
            char buf[MB_LEN_MAX];
            std::mbstate_t state{};
            // The mapped character is re-encoded with a fresh state. A wcrtomb failure returns
            // (size_t)-1, which never equals n, so only a same-length encoding is copied back.
            size_t m = std::wcrtomb(buf, mapped, &state);
            if (m == n)
                std::memcpy(p + i, buf, n);
        }
        // Advances by the original length, whether or not the character was replaced.
        i += n;
    }
}

}  // namespace

int KaDbcsIsSpace(const char* p) noexcept
{
    return classify(p, [](wint_t c) { return std::iswspace(c) != 0; });
}

int KaDbcsIsAlpha(const char* p) noexcept
{
    return classify(p, [](wint_t c) { return std::iswalpha(c) != 0; });
}

int KaDbcsIsAlnum(const char* p) noexcept
{
    return classify(p, [](wint_t c) { return std::iswalnum(c) != 0; });
}

int KaDbcsIsSpaceAt(const char* data, size_t len) noexcept
{
    return KaDbcsIsSpace(data + len);
}

int KaDbcsIsAlphaAt(const char* data, size_t len) noexcept
{
    return KaDbcsIsAlpha(data + len);
}

int KaDbcsIsAlnumAt(const char* data, size_t len) noexcept
{
    return KaDbcsIsAlnum(data + len);
}

const char* KaDbcsSkipSpaces(const char* p, int32_t kind) noexcept
{
    if (p == nullptr)
        return nullptr;
    // Stops at the terminator or at the first character that is not a space. Spaces are always
    // judged by the locale, while the stepping follows kind.
    while (*p != 0 && KaDbcsIsSpace(p))
        p = KaDbcsNextChar(p, kind);
    return p;
}

void KaDbcsStrUpper(char* p) noexcept
{
    // With SIZE_MAX as the limit, only the terminator ends the walk.
    changeCase(p, SIZE_MAX, KaUToUpper);
}

void KaDbcsStrLower(char* p) noexcept
{
    changeCase(p, SIZE_MAX, KaUToLower);
}

void KaDbcsStrUpperN(char* p, size_t n) noexcept
{
    // Stops after n bytes or at a terminator, whichever comes first.
    changeCase(p, n, KaUToUpper);
}

void KaDbcsStrLowerN(char* p, size_t n) noexcept
{
    changeCase(p, n, KaUToLower);
}

// --- UTF-16 ------------------------------------------------------------------------

namespace {

UChar32 codePointAt(const uint16_t* p)
{
    // A valid lead-trail pair is combined into one code point; an unpaired surrogate is returned
    // as its own unit. p[1] is read only when p[0] is a lead.
    if (U16_IS_LEAD(p[0]) && U16_IS_TRAIL(p[1]))
        return U16_GET_SUPPLEMENTARY(p[0], p[1]);
    return p[0];
}

// Maps each code point in place over at most n units (SIZE_MAX: up to the
// terminator). A pair that would reach past n, and a mapping that needs a
// different number of units, are left alone.
template <typename Map>
void mapUtf16(uint16_t* p, size_t n, Map map)
{
    if (p == nullptr)
        return;
    size_t i = 0;
    // SIZE_MAX selects terminated mode, where a NUL also ends the walk. A counted n runs over n
    // units even past NULs.
    while (i < n && (n != SIZE_MAX || p[i] != 0)) {
        uint16_t u = p[i];
        if (!U16_IS_LEAD(u)) {
            UChar32 m = map(u);
            // A BMP unit whose mapping would leave the BMP is kept unchanged.
            if (m <= 0xFFFF)
                p[i] = static_cast<uint16_t>(m);
            ++i;
            continue;
        }
        // A lead surrogate without a trail inside the bound is skipped without being mapped. In
        // terminated mode, a lead directly before the terminator ends the walk.
        if (i + 1 >= n || !U16_IS_TRAIL(p[i + 1])) {
            if (n == SIZE_MAX && p[i + 1] == 0)
                return;
            ++i;
            continue;
        }
        UChar32 m = map(U16_GET_SUPPLEMENTARY(u, p[i + 1]));
        // A supplementary code point whose mapping falls into the BMP would need one unit, so it
        // is kept unchanged.
        if (m > 0xFFFF) {
            p[i] = U16_LEAD(m);
            p[i + 1] = U16_TRAIL(m);
        }
        i += 2;
    }
}

}  // namespace

const uint16_t* KaUtf16Next(const uint16_t* p) noexcept
{
    // Moves two units only over a proper pair. The second unit is read only when the first is a
    // lead.
    return U16_IS_LEAD(p[0]) && U16_IS_TRAIL(p[1]) ? p + 2 : p + 1;
}

size_t KaUtf16NextIndex(const uint16_t* a, size_t i) noexcept
{
    return static_cast<size_t>(KaUtf16Next(a + i) - a);
}

size_t KaUtf16PrevIndex(const uint16_t* a, size_t i) noexcept
{
    // Steps back over two units only when both halves form a valid pair. i must be above 0;
    // KaUtf16PrevIndexChecked returns 0 for an i of 0.
    if (i >= 2 && U16_IS_TRAIL(a[i - 1]) && U16_IS_LEAD(a[i - 2]))
        return i - 2;
    return i - 1;
}

size_t KaUtf16PrevIndexChecked(const uint16_t* a, size_t i) noexcept
{
    return i == 0 ? 0 : KaUtf16PrevIndex(a, i);
}

const uint16_t* KaUtf16PrevChar(const uint16_t* data, const uint16_t* p) noexcept
{
    // At or before the start, data is returned.
    if (p <= data)
        return data;
    return data + KaUtf16PrevIndex(data, static_cast<size_t>(p - data));
}

size_t KaUtf16CharCount(const uint16_t* p) noexcept
{
    if (p == nullptr)
        return 0;
    size_t count = 0;
    // A pair counts as one code point, and so does a lone surrogate.
    while (*p != 0) {
        p = KaUtf16Next(p);
        ++count;
    }
    return count;
}

const uint16_t* KaUtf16SkipSpaces(const uint16_t* p) noexcept
{
    if (p == nullptr)
        return nullptr;
    while (*p != 0 && KaUIsWhitespace(p))
        p = KaUtf16Next(p);
    return p;
}

int KaUIsWhitespace(const uint16_t* p) noexcept
{
    return u_isWhitespace(codePointAt(p)) ? 1 : 0;
}

int KaUIsAlpha(const uint16_t* p) noexcept
{
    return u_isalpha(codePointAt(p)) ? 1 : 0;
}

int KaUIsAlnum(const uint16_t* p) noexcept
{
    uint16_t u = p[0];
    // ASCII letters and digits are answered without asking ICU.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return 1;
    return u_isalnum(codePointAt(p)) ? 1 : 0;
}

int KaUIsWhitespaceBE(const uint16_t* p) noexcept
{
    uint16_t units[2];
    // Each unit is byte-swapped before the test, so 0x2000 becomes 0x0020, a space. The second
    // unit is read and swapped only when the first is a lead surrogate; otherwise it stays 0, so
    // no pair forms.
    units[0] = static_cast<uint16_t>((p[0] << 8) | (p[0] >> 8));
    units[1] = 0;
    if (U16_IS_LEAD(units[0]))
        units[1] = static_cast<uint16_t>((p[1] << 8) | (p[1] >> 8));
    return KaUIsWhitespace(units);
}

void KaUtf16StrUpper(uint16_t* p) noexcept
{
    mapUtf16(p, SIZE_MAX, [](UChar32 c) { return u_toupper(c); });
}

void KaUtf16StrLower(uint16_t* p) noexcept
{
    mapUtf16(p, SIZE_MAX, [](UChar32 c) { return u_tolower(c); });
}

void KaUtf16StrUpperN(uint16_t* p, size_t n) noexcept
{
    // An n of SIZE_MAX would put mapUtf16 into terminated mode; taking one off keeps the call
    // counted.
    if (n == SIZE_MAX)
        --n;
    mapUtf16(p, n, [](UChar32 c) { return u_toupper(c); });
}

// --- Code points ------------------------------------------------------------------

int32_t KaUToUpper(int32_t c) noexcept
{
    // Latin-1 shortcut: a-z and 0xE0 to 0xFE, except 0xF7, move down by 32, so 0xE9 gives 0xC9.
    // Other values below 255 are returned as they are. 0xFF goes to ICU, whose upper case U+0178
    // lies outside Latin-1.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 32;
    if (c < 255)
        return c;
    return u_toupper(c);
}

int32_t KaUToLower(int32_t c) noexcept
{
    // A-Z and 0xC0 to 0xDE, except 0xD7, move up by 32, so 0xC9 gives 0xE9. Other values below 255
    // are returned without ICU.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c < 255)
        return c;
    return u_tolower(c);
}

// --- UTF-8 ------------------------------------------------------------------------

char* utf8Encode(char* buffer, uint32_t c) noexcept
{
    auto* b = reinterpret_cast<unsigned char*>(buffer);
    // No validation is done: surrogates are written as three bytes, and above 0xFFFF the lead byte
    // keeps only three bits of c >> 18.
    if (c < 0x80) {
        *b++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *b++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *b++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *b++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *b++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *b++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *b++ = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
        *b++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *b++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *b++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    // Points one past the last byte written. No terminator is added.
    return reinterpret_cast<char*>(b);
}

uint32_t utf8EncodePacked(uint32_t c) noexcept
{
    char bytes[4] = {};
    char* end = utf8Encode(bytes, c);
    uint32_t packed = 0;
    // Walks from the last byte to the first, so the first byte ends up in the lowest 8 bits.
    // U+00E9 is C3 A9, which packs to 0xA9C3.
    for (char* q = end; q > bytes; --q)
        packed = (packed << 8) | static_cast<unsigned char>(q[-1]);
    return packed;
}

uint32_t codePointToUtf16Packed(uint32_t c) noexcept
{
    // BMP values, surrogates included, are returned as they are. Values above 0x10FFFF give 0.
    // Otherwise the lead sits in the low 16 bits and the trail in the high 16 bits: U+1F600 gives
    // 0xDE00D83D.
    if (c <= 0xFFFF)
        return c;
    if (c > 0x10FFFF)
        return 0;
    return (static_cast<uint32_t>(U16_TRAIL(c)) << 16) | U16_LEAD(c);
}

void utf8StrUpperN(char* data, size_t len) noexcept
{
    // ICU's U8 macros index with int32_t, so longer texts are left untouched.
    if (data == nullptr || len > static_cast<size_t>(INT32_MAX))
        return;
    auto* s = reinterpret_cast<uint8_t*>(data);
    int32_t n = static_cast<int32_t>(len);
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // For a malformed sequence, U8_NEXT has already moved i past it and gives a negative c.
        // Those bytes stay as they are.
        if (c < 0)
            continue;
        UChar32 up = u_toupper(c);
        // Written back only when it takes the same bytes.
        if (up != c && U8_LENGTH(up) == i - start) {
            int32_t k = start;
            // The new bytes overwrite the old ones from start onward; the length check above keeps
            // them within the old character.
            U8_APPEND_UNSAFE(s, k, up);
        }
    }
}

void utf8StrUpper(char* data) noexcept
{
    if (data != nullptr)
        utf8StrUpperN(data, std::strlen(data));
}

int isCodePageAvailable(int64_t codePage) noexcept
{
    UErrorCode status = U_ZERO_ERROR;
    // For a number outside the table the name is null, and ucnv_open with null opens ICU's default
    // converter, so such numbers report 1.
    UConverter* converter = ucnv_open(ianaConverterName(codePage), &status);
    if (U_FAILURE(status))
        return 0;
    ucnv_close(converter);
    return 1;
}

// --- Lead-byte tables -------------------------------------------------------------

int KaLeadByteTableBuild(UConverter* converter, uint8_t** tableOut) noexcept
{
    if (converter == nullptr || tableOut == nullptr)
        return 1;
    // One flag per byte value: 1 marks a byte that starts a longer character or fails to convert.
    // The caller owns the table on success. The return value is 0 for success and 1 for failure.
    auto* table = static_cast<uint8_t*>(ramAlloc(kLeadByteTableSize));
    if (table == nullptr)
        return 1;
    for (size_t b = 0; b < kLeadByteTableSize; ++b) {
        // Without flushing, a byte that begins a longer character yields
        // nothing yet; the substitution callbacks never get to hide it.
        char byte = static_cast<char>(b);
        const char* s = &byte;
        UChar target[2];
        UChar* t = target;
        UErrorCode status = U_ZERO_ERROR;
        // Converts one byte with flush false. A byte that begins a multibyte character yields no
        // UChar, so t stays at target and the byte gets 1. In a single-byte code page every byte
        // that converts gets 0.
        ucnv_toUnicode(converter, &t, target + 2, &s, &byte + 1, nullptr, false, &status);
        table[b] = U_FAILURE(status) || t == target ? 1 : 0;
        // Reset drops the partial state, so each byte is tried alone.
        ucnv_resetToUnicode(converter);
    }
    *tableOut = table;
    return 0;
}

int KaLeadTableGet(KaPtrTableCache* cache, KaIcuCache* pool, int64_t codePage, const uint8_t** tableOut) noexcept
{
    if (cache == nullptr || pool == nullptr || tableOut == nullptr)
        return 1;
    if (uint8_t* cached = cache->find(codePage)) {
        *tableOut = cached;
        return 0;
    }
    KaConvCallbackContext* context = nullptr;
    // The converter is borrowed from the pool and handed back right after the build, whether or
    // not the build succeeded.
    UConverter* converter = pool->acquire(codePage, &context);
    if (converter == nullptr)
        return 1;
    uint8_t* built = nullptr;
    int failed = KaLeadByteTableBuild(converter, &built);
    pool->release(codePage, converter, context);
    if (failed)
        return 1;
    // The cache owns the table once it has taken it.
    if (cache->add(codePage, RamPtr<uint8_t>(built)))
        return 1;
    *tableOut = built;
    return 0;
}

int KaLeadByteInfo(KaPtrTableCache* cache, int64_t codePage, uint8_t byte, uint8_t* out) noexcept
{
    // Only reads a table that already exists; this never builds one.
    const uint8_t* table = cache != nullptr ? cache->find(codePage) : nullptr;
    if (table == nullptr || out == nullptr)
        return 1;
    *out = table[byte];
    return 0;
}

namespace {

// Where the last character that fits whole into n bytes ends, stepping by a
// lead-byte table; *count receives the characters.
size_t wholeCharsEnd(const uint8_t* table, const char* data, size_t n, size_t* count) noexcept
{
    size_t i = 0;
    *count = 0;
    while (i < n) {
        // A table value of 1 means a lead byte and a step of 2; 0 means a step of 1. Example with
        // 0x81 as a lead, "41 81 40 81" and n 4: steps of 1 and 2 reach i 3, then the last lead
        // needs 2 bytes, so the result is 3 with a count of 2.
        size_t step = table[static_cast<unsigned char>(data[i])] + 1u;
        if (i + step > n)
            break;
        i += step;
        ++*count;
    }
    return i;
}

}  // namespace

int KaLeadCharCount(KaPtrTableCache* cache, int64_t codePage, const char* data, size_t n, size_t* countOut) noexcept
{
    const uint8_t* table = cache != nullptr ? cache->find(codePage) : nullptr;
    if (table == nullptr || countOut == nullptr)
        return 1;
    size_t count = 0;
    // A lead byte on the last byte still counts as a character. i may then step to n+1, which also
    // ends the loop.
    for (size_t i = 0; i < n; ++count)
        i += table[static_cast<unsigned char>(data[i])] + 1u;
    *countOut = count;
    return 0;
}

int KaLeadCharCountFit(KaPtrTableCache* cache, int64_t codePage, const char* data, size_t n, size_t* lengthOut,
                       size_t* countOut) noexcept
{
    const uint8_t* table = cache != nullptr ? cache->find(codePage) : nullptr;
    if (table == nullptr)
        return 1;
    size_t count = 0;
    size_t i = wholeCharsEnd(table, data, n, &count);
    if (lengthOut != nullptr)
        *lengthOut = i;
    if (countOut != nullptr)
        *countOut = count;
    return 0;
}

int KaLeadPrevPos(KaPtrTableCache* cache, int64_t codePage, const char* data, size_t pos, size_t* out) noexcept
{
    const uint8_t* table = cache != nullptr ? cache->find(codePage) : nullptr;
    if (table == nullptr || out == nullptr)
        return 1;
    *out = pos > 0 && table[static_cast<unsigned char>(data[pos - 1])] ? pos - 1 : pos;
    return 0;
}

int KaLeadPrevCharPos(KaPtrTableCache* cache, UConverter* converter, int64_t codePage, const char* data, size_t pos,
                      size_t* out) noexcept
{
    if (out == nullptr || converter == nullptr)
        return 1;
    if (pos == 0) {
        *out = 0;
        return 0;
    }
    int8_t maxSize = ucnv_getMaxCharSize(converter);
    // In a single-byte code page every position is a boundary.
    if (maxSize <= 1) {
        *out = pos;
        return 0;
    }
    if (maxSize == 2) {
        // A byte value can be a lead byte and a trail byte at once, so the
        // boundary is found by stepping from the start, not by looking back.
        if (cache == nullptr)
            return 1;
        const uint8_t* table = cache->find(codePage);
        // The table is built and cached on first use, with this converter.
        if (table == nullptr) {
            uint8_t* built = nullptr;
            if (KaLeadByteTableBuild(converter, &built))
                return 1;
            if (cache->add(codePage, RamPtr<uint8_t>(built)))
                return 1;
            table = built;
        }
        size_t count = 0;
        *out = wholeCharsEnd(table, data, pos, &count);
        return 0;
    }
    // Three- and four-byte code pages: let the converter find the characters,
    // with a stopping callback so that a cut character is not substituted.
    UConverterToUCallback oldAction = nullptr;
    const void* oldContext = nullptr;
    UErrorCode cbStatus = U_ZERO_ERROR;
    // The STOP callback makes an incomplete or invalid sequence fail. The caller's callback is
    // saved so it can be restored.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, &oldAction, &oldContext, &cbStatus);
    if (U_FAILURE(cbStatus))
        return 1;
    // Reset so that state from the converter's earlier use does not carry into the scan.
    ucnv_resetToUnicode(converter);
    const char* s = data;
    const char* end = data + pos;
    size_t boundary = 0;
    while (s < end) {
        UErrorCode status = U_ZERO_ERROR;
        // Each successful call moves s past one character. A failure at the cut leaves boundary at
        // the last whole character: pos 5 over three-byte characters gives 3.
        ucnv_getNextUChar(converter, &s, end, &status);
        if (U_FAILURE(status))
            break;
        boundary = static_cast<size_t>(s - data);
    }
    ucnv_resetToUnicode(converter);
    cbStatus = U_ZERO_ERROR;
    // The caller's callback is put back after another reset. The status of this restore is not
    // checked.
    ucnv_setToUCallBack(converter, oldAction, oldContext, nullptr, nullptr, &cbStatus);
    *out = boundary;
    return 0;
}

size_t KaUtf8CutPos(const char* data, size_t pos) noexcept
{
    if (pos == 0 || data == nullptr)
        return 0;
    auto byte = [data](size_t i) { return static_cast<unsigned char>(data[i]); };
    // An ASCII last byte always ends a character.
    if (byte(pos - 1) < 0x80)
        return pos;
    // A lead byte exactly two, three or four bytes back that declares that very length means the
    // last character is complete. Example: pos 5 with data[2] 0xE2 keeps 5.
    if (pos >= 2 && byte(pos - 2) >= 0xC0 && byte(pos - 2) <= 0xDF)
        return pos;
    if (pos >= 3 && byte(pos - 3) >= 0xE0 && byte(pos - 3) <= 0xEF)
        return pos;
    if (pos >= 4 && byte(pos - 4) >= 0xF0 && byte(pos - 4) <= 0xF4)
        return pos;
    if (pos <= 3)
        return 0;
    // The last character is incomplete: cut before its lead byte.
    size_t j = pos - 1;
    // Walks back over at most three continuation bytes to the lead byte and cuts before it.
    // Example: pos 6 with data[4] 0xE2, data[5] 0x82 and ASCII before them gives 4.
    while (j > pos - 4 && (byte(j) & 0xC0) == 0x80)
        --j;
    return j;
}

// --- UTF-32 ----------------------------------------------------------------------

namespace {

bool isScalarValue(uint32_t c)
{
    // Besides surrogates, the Unicode noncharacters, such as U+FFFE, are rejected.
    return c <= 0x10FFFF && !U_IS_SURROGATE(c) && !U_IS_UNICODE_NONCHAR(c);
}

bool oneZeroByte(uint16_t u)
{
    // True when exactly one of the two bytes is zero, as in ASCII stored in 16-bit units.
    return ((u & 0xFF) == 0) != ((u >> 8) == 0);
}

}  // namespace

int utf32ToUtf16Alloc(const void* text, int64_t count, uint16_t** out, size_t* countOut) noexcept
{
    if (text == nullptr || out == nullptr)
        return 1;
    bool aligned = (reinterpret_cast<uintptr_t>(text) & 3) == 0;
    // The UTF-32 reading is tried only at 4-byte alignment, and only when the first value is a
    // scalar value or there is nothing to read. Otherwise the text is read as UTF-16 or as bytes.
    if (aligned) {
        const auto* u32 = static_cast<const uint32_t*>(text);
        size_t n = 0;
        if (count < 0) {
            while (u32[n] != 0)
                ++n;
        } else {
            n = static_cast<size_t>(count);
        }
        if (n == 0 || isScalarValue(u32[0])) {
            size_t units = 0;
            // First pass: supplementary values need two units, everything else needs one.
            for (size_t i = 0; i < n; ++i)
                units += u32[i] > 0xFFFF && u32[i] <= 0x10FFFF ? 2 : 1;
            auto* w = static_cast<uint16_t*>(ramAlloc((units + 1) * sizeof(uint16_t)));
            if (w == nullptr)
                return 1;
            size_t k = 0;
            for (size_t i = 0; i < n; ++i) {
                uint32_t c = u32[i];
                if (c > 0xFFFF && c <= 0x10FFFF) {
                    w[k++] = U16_LEAD(c);
                    w[k++] = U16_TRAIL(c);
                } else {
                    // Values above 0x10FFFF become U+FFFD, and surrogates are copied unchanged.
                    // 0x1F600 becomes D83D DE00.
                    w[k++] = c > 0x10FFFF ? 0xFFFD : static_cast<uint16_t>(c);
                }
            }
            // The buffer is terminated and owned by the caller. *countOut leaves out the
            // terminator.
            w[k] = 0;
            *out = w;
            if (countOut != nullptr)
                *countOut = k;
            return 0;
        }
    }
    const auto* bytes = static_cast<const unsigned char*>(text);
    bool looksUtf16 = false;
    if (count < 0 || count >= 2) {
        uint16_t u0 = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        bool haveSecond = count >= 2 || u0 != 0;
        uint16_t u1 = haveSecond ? static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)) : 0;
        // The first two little-endian 16-bit units must each have exactly one zero byte: "A\0B\0"
        // gives 0x0041 and 0x0042. A terminated text whose first unit is 0 is not read as UTF-16.
        looksUtf16 = haveSecond && oneZeroByte(u0) && oneZeroByte(u1);
    }
    size_t n = 0;
    if (looksUtf16) {
        // Units are put together from bytes, low byte first, so unaligned input is fine.
        auto unitAt = [bytes](size_t i) { return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
        if (count < 0) {
            while (unitAt(n) != 0)
                ++n;
        } else {
            n = static_cast<size_t>(count);
        }
        auto* w = static_cast<uint16_t*>(ramAlloc((n + 1) * sizeof(uint16_t)));
        if (w == nullptr)
            return 1;
        for (size_t i = 0; i < n; ++i)
            w[i] = unitAt(i);
        w[n] = 0;
        *out = w;
        if (countOut != nullptr)
            *countOut = n;
        return 0;
    }
    // Fallback: each byte is widened to one unit, so "Ab" becomes 0x0041 0x0062. When count is
    // negative, strlen finds the end.
    n = count < 0 ? std::strlen(static_cast<const char*>(text)) : static_cast<size_t>(count);
    auto* w = static_cast<uint16_t*>(ramAlloc((n + 1) * sizeof(uint16_t)));
    if (w == nullptr)
        return 1;
    for (size_t i = 0; i < n; ++i)
        w[i] = bytes[i];
    w[n] = 0;
    *out = w;
    if (countOut != nullptr)
        *countOut = n;
    return 0;
}

int utf16ToUtf32(const uint16_t* text, int64_t count, uint32_t* dest, size_t capacity, size_t* totalOut) noexcept
{
    // dest may be null only when capacity is 0, which measures without writing anything.
    if (text == nullptr || (dest == nullptr && capacity > 0))
        return 1;
    size_t n = 0;
    if (count < 0) {
        while (text[n] != 0)
            ++n;
    } else {
        n = static_cast<size_t>(count);
    }
    size_t written = 0;
    size_t total = 0;
    for (size_t i = 0; i < n;) {
        uint32_t c = text[i];
        // A lead followed by a trail within the count is combined into one code point. Lone
        // surrogates pass through as they are.
        if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(text[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        // One slot is kept for the terminator, while total counts every code point. Capacity 3 and
        // five code points: 2 are written, dest[2] gets 0 and the total is 5.
        if (written + 1 < capacity)
            dest[written++] = c;
        ++total;
    }
    if (capacity > 0)
        dest[written] = 0;
    if (totalOut != nullptr)
        *totalOut = total;
    return 0;
}

int utf16ToUtf32Len(const uint16_t* text, int64_t count, uint32_t* dest, size_t* lengthInOut) noexcept
{
    if (lengthInOut == nullptr)
        return 1;
    // *lengthInOut is the capacity on entry and, on return, the total number of code points, which
    // leaves out the terminator.
    return utf16ToUtf32(text, count, dest, *lengthInOut, lengthInOut);
}
