// Text primitives over 8-bit and UTF-16 text.
//
// Counted text is never read past its count and terminated text never past
// its terminator, whatever the bytes claim: a lead byte at the end of counted
// text stands alone, a high surrogate combines only with a low surrogate that
// really follows it. ASCII takes a fast path in stepping and case folding;
// every locale the driver runs in is ASCII-compatible.
#include "foundation/kastr.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>

#include "foundation/dbcs.h"
#include "foundation/fast.h"
#include "foundation/kaowner.h"
#include "foundation/ram.h"

namespace {

// Room for one locale character and its terminator.
constexpr size_t kCharBufSize = 8;

// Bytes are widened through unsigned char so that bytes from 0x80 up read as 128 to 255, not as
// negative values. The lead-byte tests and byte orders below depend on this.
inline unsigned char ub(char c) noexcept
{
    return static_cast<unsigned char>(c);
}

// Gives -1, 0 or 1 for two lengths. Callers use it to break a tie once the common prefix is equal,
// so the shorter text sorts first: lengths 2 and 3 give -1.
inline int sign3(long long a, long long b) noexcept
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- 8-bit character stepping ------------------------------------------

// Length that the character at p claims by its first byte(s), looking at
// no more than avail bytes; may exceed avail for a cut UTF-8 character.
size_t claimedCharLen(const char* p, size_t avail, int kind) noexcept
{
    unsigned char b = ub(*p);
    // ASCII bytes and every byte of single-byte text are characters of one byte, with no lookup.
    if (b < 0x80 || kind == KA_TEXT_SINGLE_BYTE)
        return 1;
    // The UTF-8 lead byte alone decides the claim. 0xC0–0xDF claims 2, 0xE0–0xEF claims 3 and 0xF0
    // up claims 4. A stray continuation byte (0x80–0xBF) stands alone. For example, 0xE2 claims 3
    // even if only 1 byte follows.
    if (kind == KA_TEXT_UTF8)
        return b < 0xC0 ? 1 : (b < 0xE0 ? 2 : (b < 0xF0 ? 3 : 4));
    // A locale lead byte with no byte after it inside the count is a character of one byte, so
    // KaDbcsIsDoubleByte is called only when a trail byte is readable.
    if (avail < 2)
        return 1;
    return KaDbcsIsDoubleByte(p) ? 2 : 1;
}

// Step over the character at data[i] of counted text of len bytes.
inline size_t charLenN(const char* data, size_t i, size_t len, int kind) noexcept
{
    // Callers step only while i < len, so avail is at least 1. A claim longer than what is left is
    // cut to it: with len 5, i 4 and lead 0xE2 claiming 3, the step is 1.
    size_t avail = len - i;
    size_t n = claimedCharLen(data + i, avail, kind);
    return n <= avail ? n : avail;
}

// Step over the character at p of terminated text (never past the zero).
inline size_t charLenT(const char* p, int kind) noexcept
{
    if (ub(*p) < 0x80 || kind == KA_TEXT_SINGLE_BYTE)
        return 1;
    // A result of 0 is taken as 1, so every walk over terminated text moves on by at least one
    // byte.
    size_t n = KaDbcsCharLen(p, kind);
    return n == 0 ? 1 : n;
}

// A locale double-byte character starts at p with avail bytes readable.
inline bool isDoubleByteN(const char* p, size_t avail) noexcept
{
    // Three checks in order: ASCII is never double-byte, fewer than two readable bytes means
    // single, and only then is the locale asked.
    return ub(*p) >= 0x80 && avail >= 2 && KaDbcsIsDoubleByte(p) != 0;
}

inline unsigned char upperByte(unsigned char b) noexcept
{
    // ASCII is upper-cased by arithmetic: 'q' (0x71) becomes 'Q' (0x51). A byte from 0x80 up is
    // upper-cased through the locale as a one-byte terminated string, and the first byte of the
    // result is returned.
    if (b < 0x80)
        return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
    char one[2] = {static_cast<char>(b), 0};
    KaDbcsStrUpper(one);
    return ub(one[0]);
}

// Locale white space of the character of n bytes at p.
bool isSpaceChar(const char* p, size_t n) noexcept
{
    unsigned char b = ub(*p);
    // ASCII white space is the space and the control bytes 0x09 to 0x0D (tab, line feed, vertical
    // tab, form feed, carriage return).
    if (b < 0x80)
        return b == ' ' || (b >= '\t' && b <= '\r');
    char one[kCharBufSize];
    // A character too long to copy with its terminator into the 8-byte buffer is not counted as
    // white space.
    if (n >= kCharBufSize)
        return false;
    std::memcpy(one, p, n);
    one[n] = 0;
    return KaDbcsIsSpace(one) != 0;
}

// 8-bit no-case order of one character of each text: a double-byte
// character byte by byte, a single byte upper-cased; 0 when they are equal.
int noCaseCompareChar(const char* a, const char* b, bool doubleByte) noexcept
{
    unsigned char ca = ub(a[0]);
    unsigned char cb = ub(b[0]);
    // Double-byte characters are ordered by their raw bytes, without case folding: lead byte
    // first, then trail byte.
    if (doubleByte) {
        if (ca != cb)
            return ca < cb ? -1 : 1;
        unsigned char ca2 = ub(a[1]);
        unsigned char cb2 = ub(b[1]);
        if (ca2 != cb2)
            return ca2 < cb2 ? -1 : 1;
        return 0;
    }
    // Single bytes are folded only when their raw values differ, and then they are ordered by the
    // upper-case forms. So 'a' and 'A' are equal, and 'a' sorts before '_' because 'A' (0x41) <
    // '_' (0x5F).
    if (ca != cb) {
        unsigned char ua = upperByte(ca);
        unsigned char ubb = upperByte(cb);
        if (ua != ubb)
            return ua < ubb ? -1 : 1;
    }
    return 0;
}

// 8-bit no-case order of counted texts over their common length, then by
// length. A lead byte with no trail byte inside that length stands alone.
int noCaseCompareCounted(const char* a, size_t alen, const char* b, size_t blen) noexcept
{
    size_t n = alen < blen ? alen : blen;
    size_t i = 0;
    while (i < n) {
        // Whether a character is double-byte is decided from a alone, and only when its trail byte
        // lies inside the common length. So b[i + 1] is read only at positions inside both texts.
        bool doubleByte = i + 1 < n && isDoubleByteN(a + i, n - i);
        if (int c = noCaseCompareChar(a + i, b + i, doubleByte))
            return c;
        i += doubleByte ? 2 : 1;
    }
    // With an equal common part the lengths decide: "ab" against "ABc" gives -1, and "ab" against
    // "AB" gives 0.
    return sign3(static_cast<long long>(alen), static_cast<long long>(blen));
}

int noCaseCompareTerm(const char* a, const char* b) noexcept
{
    size_t i = 0;
    for (;;) {
        unsigned char ca = ub(a[i]);
        unsigned char cb = ub(b[i]);
        // The text that ends first is less: "ab" against "abc" reaches 0 against 'c' at i 2 and
        // gives -1. Two texts that end together are equal.
        if (ca == 0 || cb == 0)
            return ca == cb ? 0 : (ca == 0 ? -1 : 1);
        // The trail byte of b is read only after both lead bytes were found
        // equal and non-zero, so it is inside b.
        bool doubleByte = ca >= 0x80 && KaDbcsIsDoubleByte(a + i);
        if (int c = noCaseCompareChar(a + i, b + i, doubleByte))
            return c;
        i += doubleByte ? 2 : 1;
    }
}

// ---- UTF-16 code points ------------------------------------------------

inline bool isHigh(uint16_t u) noexcept
{
    // High (lead) surrogates are 0xD800–0xDBFF.
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLow(uint16_t u) noexcept
{
    // Low (trail) surrogates are 0xDC00–0xDFFF.
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A UTF-16 text that is either counted or terminated.
struct TextW {
    const uint16_t* s;
    // Read only when terminated is false; terminated text finds its end by its zero unit.
    size_t len;
    bool terminated;

    // For terminated text, end(i) reads s[i]. Walks call it before reading a unit, so no unit past
    // the zero is read.
    bool end(size_t i) const noexcept { return terminated ? s[i] == 0 : i >= len; }
    // Units of the character at i (2 for a real surrogate pair).
    size_t step(size_t i) const noexcept
    {
        // A high surrogate that is the last unit, or that is followed by anything but a low
        // surrogate, is a character of one unit.
        if (isHigh(s[i]) && !end(i + 1) && isLow(s[i + 1]))
            return 2;
        return 1;
    }
    int32_t codePoint(size_t i, size_t n) const noexcept
    {
        // Example: the pair D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. A lone
        // surrogate keeps its own unit value.
        if (n == 2)
            return ((s[i] - 0xD800) << 10) + (s[i + 1] - 0xDC00) + 0x10000;
        return s[i];
    }
    // Only a character of one unit can equal a unit searched for.
    static bool byUnit(size_t n) noexcept { return n == 1; }
};

inline TextW counted(const uint16_t* s, size_t len) noexcept
{
    return TextW{s, len, false};
}
inline TextW terminated(const uint16_t* s) noexcept
{
    return TextW{s, 0, true};
}

// An 8-bit text that is either counted or terminated, stepped by its kind.
struct TextA {
    const char* s;
    size_t len;
    bool terminated;
    // One of the KA_TEXT_ kinds. It decides how bytes group into characters in step().
    int kind;

    bool end(size_t i) const noexcept { return terminated ? s[i] == 0 : i >= len; }
    // Terminated text steps through charLenT, which stops at the zero. Counted text steps through
    // charLenN, which cuts a character at the count.
    size_t step(size_t i) const noexcept { return terminated ? charLenT(s + i, kind) : charLenN(s, i, len, kind); }
    // A character is compared with a byte by its first byte.
    static bool byUnit(size_t) noexcept { return true; }
};

inline TextA counted(const char* s, size_t len, int kind) noexcept
{
    return TextA{s, len, false, kind};
}
inline TextA terminated(const char* s, int kind) noexcept
{
    return TextA{s, 0, true, kind};
}

// ---- Walks shared by 8-bit and UTF-16 text -------------------------------

// The first character at which at(i, n) holds (n: its units), or null.
template <typename Text, typename At>
auto firstWhere(const Text& t, At at) noexcept -> decltype(t.s)
{
    // Walks only character starts, so at() never sees a trail byte or a low surrogate of a real
    // pair.
    for (size_t i = 0; !t.end(i);) {
        size_t n = t.step(i);
        if (at(i, n))
            return t.s + i;
        i += n;
    }
    return nullptr;
}

template <typename Text, typename At>
auto lastWhere(const Text& t, At at) noexcept -> decltype(t.s)
{
    decltype(t.s) found = nullptr;
    // Visits every character and keeps the last hit. Callers also use it as a plain visitor whose
    // at() always returns false and records state on the side, as findExtensionIn and keptEnd do.
    for (size_t i = 0; !t.end(i);) {
        size_t n = t.step(i);
        if (at(i, n))
            found = t.s + i;
        i += n;
    }
    return found;
}

// The first character start of counted text with plen units left at which
// at(i) holds, or null.
template <typename Text, typename At>
auto firstWindow(const Text& t, size_t plen, At at) noexcept -> decltype(t.s)
{
    // Needs counted text, because it reads t.len. An empty pattern, or one longer than the text,
    // matches nowhere.
    if (plen == 0 || plen > t.len)
        return nullptr;
    // Stops once fewer than plen units remain. For single bytes with len 5 and plen 3, positions
    // 0, 1 and 2 are tried.
    for (size_t i = 0; t.len - i >= plen; i += t.step(i)) {
        if (at(i))
            return t.s + i;
    }
    return nullptr;
}

template <typename Text, typename Unit>
auto findCharIn(const Text& t, Unit c) noexcept -> decltype(t.s)
{
    // In 8-bit text only the first byte of each character is compared. A trail byte equal to c, or
    // a unit inside a surrogate pair, is never reported.
    return firstWhere(t, [&](size_t i, size_t n) { return t.byUnit(n) && t.s[i] == c; });
}

// Quoted runs open at q1, q2 or q3 and close at the same unit; c inside
// them is passed over.
template <typename Text, typename Unit>
auto findCharOutsideQuotesIn(const Text& t, Unit c, Unit q1, Unit q2, Unit q3) noexcept -> decltype(t.s)
{
    // Holds the quote unit of the run that is open, or 0 outside quotes. A quote argument of 0
    // never opens a run, since no unit inside the text is 0.
    Unit open = 0;
    return firstWhere(t, [&](size_t i, size_t n) {
        if (!t.byUnit(n))
            return false;
        Unit u = t.s[i];  // never zero inside the text
        if (open != 0) {
            if (u == open)
                open = 0;
            return false;
        }
        if (u == c)
            return true;
        // Example, with c ',' and q1 '\'': in x='a,b',c the run opens at index 2 and closes at
        // index 6. The comma at 4 is passed over and the one at 7 is returned.
        if (u == q1 || u == q2 || u == q3)
            open = u;
        return false;
    });
}

// The last "." after the last "/".
template <typename Text>
auto findExtensionIn(const Text& t) noexcept -> decltype(t.s)
{
    decltype(t.s) dot = nullptr;
    // A '/' forgets the dot seen before it, so "dir.x/f" gives null and "dir.x/f.tar.gz" gives
    // ".gz".
    lastWhere(t, [&](size_t i, size_t n) {
        if (t.byUnit(n) && t.s[i] == '/')
            dot = nullptr;
        else if (t.byUnit(n) && t.s[i] == '.')
            dot = t.s + i;
        return false;
    });
    return dot;
}

inline int32_t upperCp(int32_t c) noexcept
{
    // ASCII is handled without a call; other code points use ICU's u_toupper, which maps one code
    // point to one code point.
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return u_toupper(c);
}

// UTF-16 no-case order: equal code points match, else their upper-case
// forms decide as signed integers; the text that ends first is less.
int noCaseCompareW(const TextW& a, const TextW& b) noexcept
{
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        bool ea = a.end(i);
        bool eb = b.end(j);
        // The text that ends first is less, and two texts ending together are equal. A real
        // surrogate pair is compared as its supplementary code point.
        if (ea || eb)
            return ea == eb ? 0 : (ea ? -1 : 1);
        size_t na = a.step(i);
        size_t nb = b.step(j);
        int32_t ca = a.codePoint(i, na);
        int32_t cb = b.codePoint(j, nb);
        // Equal code points match without folding. Otherwise the upper-case forms decide: U+00E9
        // and U+00C9 are equal, and 'a' < '_' because 0x41 < 0x5F.
        if (ca != cb) {
            int32_t ua = upperCp(ca);
            int32_t ubb = upperCp(cb);
            if (ua != ubb)
                return ua < ubb ? -1 : 1;
        }
        i += na;
        j += nb;
    }
}

// The whole pattern matches without case at text position i.
bool noCasePrefixW(const TextW& text, size_t i, const TextW& pattern) noexcept
{
    size_t j = 0;
    // The pattern's end is tested first, so an empty pattern matches at any position, even at the
    // text's end.
    while (!pattern.end(j)) {
        if (text.end(i))
            return false;
        size_t nt = text.step(i);
        size_t np = pattern.step(j);
        int32_t ct = text.codePoint(i, nt);
        int32_t cp = pattern.codePoint(j, np);
        if (ct != cp && upperCp(ct) != upperCp(cp))
            return false;
        i += nt;
        j += np;
    }
    return true;
}

// Units of pattern (counted, n units) follow exactly at text position i.
bool exactPrefixW(const TextW& text, size_t i, const uint16_t* pattern, size_t n) noexcept
{
    for (size_t k = 0; k < n; ++k) {
        // end() is checked unit by unit before reading, so a text that stops early gives false and
        // is not read past its end.
        if (text.end(i + k) || text.s[i + k] != pattern[k])
            return false;
    }
    return true;
}

const uint16_t* findW(const TextW& t, const uint16_t* pattern, size_t plen) noexcept
{
    // An empty pattern gives null, not the start of the text.
    if (plen == 0)
        return nullptr;
    if (plen == 1)
        return findCharIn(t, pattern[0]);
    // Candidate starts step by character, so a match never begins at the low half of a surrogate
    // pair.
    for (size_t i = 0; !t.end(i); i += t.step(i)) {
        // Counted text stops once fewer than plen units remain; terminated text relies on
        // exactPrefixW finding its zero.
        if (!t.terminated && plen > t.len - i)
            return nullptr;
        if (t.s[i] == pattern[0] && exactPrefixW(t, i + 1, pattern + 1, plen - 1))
            return t.s + i;
    }
    return nullptr;
}

const uint16_t* findCharNoCaseW(const TextW& t, uint32_t codePoint) noexcept
{
    int32_t want = static_cast<int32_t>(codePoint);
    int32_t wantUpper = upperCp(want);
    return firstWhere(t, [&](size_t i, size_t n) {
        int32_t c = t.codePoint(i, n);
        // Both the search value and every text character are compared as whole code points, so a
        // supplementary code point is found as a pair.
        return c == want || upperCp(c) == wantUpper;
    });
}

const uint16_t* findNoCaseW(const TextW& t, const uint16_t* pattern, size_t plen) noexcept
{
    if (plen == 0)
        return nullptr;
    TextW pat = counted(pattern, plen);
    // The pattern's first character may be a surrogate pair; it is compared by code point before
    // the full case-insensitive walk.
    size_t pn = pat.step(0);
    int32_t first = pat.codePoint(0, pn);
    int32_t firstUpper = upperCp(first);
    for (size_t i = 0; !t.end(i);) {
        size_t n = t.step(i);
        int32_t c = t.codePoint(i, n);
        // An exact unit match is tried before the folded prefix walk, which does the slower
        // per-character upper-casing.
        if (c == first && exactPrefixW(t, i, pattern, plen))
            return t.s + i;
        if ((c == first || upperCp(c) == firstUpper) && noCasePrefixW(t, i, pat))
            return t.s + i;
        i += n;
    }
    return nullptr;
}

// ---- Quoting helpers ---------------------------------------------------

// quote + src + quote with each quote doubled; claimed(p, avail) gives the
// units the character at p claims, and a character cut by the end of src
// ends the copy.
template <typename Unit, typename Claimed>
Unit* quoteIn(Unit* dst, const Unit* src, size_t n, Unit quote, Claimed claimed) noexcept
{
    // dst needs room for 2 × n + 3 units: both quotes, each unit doubled at worst, and the
    // terminator. The returned pointer is the terminator, ready for chaining. Example: O'Brien
    // with the quote ' becomes 'O''Brien'.
    Unit* out = dst;
    *out++ = quote;
    size_t i = 0;
    while (i < n) {
        size_t len = claimed(src + i, n - i);
        // A character cut by the end of src (for example a UTF-8 lead claiming 3 with one byte
        // left) ends the copy instead of being copied in part.
        if (len > n - i)
            break;
        // Only a one-unit character is tested against the quote, so a trail byte equal to the
        // quote is copied once.
        if (len == 1 && src[i] == quote)
            *out++ = quote;
        std::memcpy(out, src + i, len * sizeof(Unit));
        out += len;
        i += len;
    }
    *out++ = quote;
    *out = 0;
    return out;
}

// In place, well-formed text only: it starts and ends with the quote, and
// every quote inside is doubled; otherwise the length comes back unchanged.
// over(n) is the text's first n units as counted text.
template <typename Unit, typename Over>
size_t unquoteLenIn(Unit* text, size_t len, Unit quote, Over over) noexcept
{
    // Text shorter than two units, or not opening with the quote, is returned untouched with its
    // length.
    if (len < 2 || text[0] != quote)
        return len;
    // The start of the last character must be the last unit and must be the quote. So a trail byte
    // of a double-byte character is never taken as the closing quote.
    size_t close = static_cast<size_t>(lastWhere(over(len), [](size_t, size_t) { return true; }) - text);
    if (close != len - 1 || text[close] != quote)
        return len;
    // The inner text is counted up to, not including, the closing quote, so stepping never runs
    // into it.
    auto inner = over(close);
    // The first pass only checks. Text with a quote inside that is not doubled is left unchanged,
    // never half rewritten.
    for (size_t i = 1; i < close;) {
        size_t n = inner.step(i);
        if (n == 1 && text[i] == quote) {
            if (i + 1 >= close || text[i + 1] != quote)
                return len;
            n = 2;
        }
        i += n;
    }
    // The second pass writes at w, which is always at least one unit behind i, so memmove's
    // overlapping copy works. Example: 'it''s' (7 units) becomes it's and 4 is returned; nothing
    // is terminated here.
    size_t w = 0;
    for (size_t i = 1; i < close;) {
        size_t n = inner.step(i);
        if (n == 1 && text[i] == quote) {
            text[w++] = quote;
            i += 2;
            continue;
        }
        std::memmove(text + w, text + i, n * sizeof(Unit));
        w += n;
        i += n;
    }
    return w;
}

// Copies inner units, surrogate pairs whole and each doubled quote once;
// a quote with no partner is kept. Returns units written.
size_t undoubleW(uint16_t* dst, const uint16_t* src, size_t n, uint16_t quote) noexcept
{
    size_t w = 0;
    size_t i = 0;
    while (i < n) {
        uint16_t u = src[i];
        // A real pair is copied whole, so its units are never tested against the quote.
        if (isHigh(u) && i + 1 < n && isLow(src[i + 1])) {
            dst[w++] = u;
            dst[w++] = src[i + 1];
            i += 2;
        } else if (u == quote && i + 1 < n && src[i + 1] == quote) {
            dst[w++] = quote;
            i += 2;
        } else {
            dst[w++] = u;
            ++i;
        }
    }
    return w;
}

// ---- LIKE ----------------------------------------------------------------

bool likeCharMatch(const char* v, size_t vl, const char* p, size_t pl, int caseSensitive) noexcept
{
    // Characters of different byte lengths never match.
    if (vl != pl)
        return false;
    // Multi-byte characters match by exact bytes only, with no case folding.
    if (pl > 1)
        return std::memcmp(v, p, pl) == 0;
    if (*v == *p)
        return true;
    // Single bytes fold through upperByte only when the match is not case-sensitive.
    return caseSensitive == 0 && upperByte(ub(*v)) == upperByte(ub(*p));
}

bool likeCharMatchW(const TextW& v, size_t i, size_t vl, const TextW& p, size_t j, size_t pl,
                    int caseSensitive) noexcept
{
    // A raw unit match comes first, checking the second unit for a pair. Otherwise, when not
    // case-sensitive, the upper-cased code points decide, so 'a' and 'A' both become 0x41.
    if (vl == pl && v.s[i] == p.s[j] && (pl == 1 || v.s[i + 1] == p.s[j + 1]))
        return true;
    if (caseSensitive != 0)
        return false;
    return upperCp(v.codePoint(i, vl)) == upperCp(p.codePoint(j, pl));
}

}  // namespace

// ==== Comparison and equality ==============================================

int strCompareN(const char* a, size_t alen, const char* b, size_t blen) noexcept
{
    // The common prefix is ordered by fastMemcmp. When it is equal, the shorter text is less: "ab"
    // against "abc" gives -1.
    size_t n = alen < blen ? alen : blen;
    int r = fastMemcmp(a, b, n);
    if (r != 0)
        return r;
    return sign3(static_cast<long long>(alen), static_cast<long long>(blen));
}

int strEqualNoCase(const char* a, const char* b) noexcept
{
    return noCaseCompareTerm(a, b) == 0 ? 1 : 0;
}

int strEqualNoCaseN(const char* a, size_t alen, const char* b, size_t blen) noexcept
{
    // Texts of different lengths are unequal without walking their bytes.
    if (alen != blen)
        return 0;
    return noCaseCompareCounted(a, alen, b, blen) == 0 ? 1 : 0;
}

int strCompareNoCase(const char* a, const char* b) noexcept
{
    return noCaseCompareTerm(a, b);
}

int strCompareNoCaseN(const char* a, size_t alen, const char* b, size_t blen) noexcept
{
    return noCaseCompareCounted(a, alen, b, blen);
}

int strCompareW(const uint16_t* a, const uint16_t* b) noexcept
{
    size_t i = 0;
    // Orders raw 16-bit units. A surrogate (0xD800–0xDFFF) therefore sorts below units
    // 0xE000–0xFFFF, unlike the code-point order of strCompareCodePointNW.
    while (a[i] != 0 && a[i] == b[i])
        ++i;
    return a[i] == b[i] ? 0 : (a[i] < b[i] ? -1 : 1);
}

int strCompareCodePointNW(const uint16_t* a, size_t alen, const uint16_t* b, size_t blen) noexcept
{
    // A high surrogate sorts as the supplementary code point it starts,
    // above every basic-plane unit; equal high surrogates leave the decision
    // to the units that follow.
    auto key = [](uint16_t u) -> int32_t { return isHigh(u) ? 0x10000 + ((u - 0xD800) << 10) : u; };
    size_t n = alen < blen ? alen : blen;
    for (size_t i = 0; i < n; ++i) {
        // Example: 0xFF01 against the pair D800 DC00 compares 0xFF01 with key 0x10000, giving -1,
        // so the pair sorts after every basic-plane unit.
        if (a[i] != b[i])
            return key(a[i]) < key(b[i]) ? -1 : 1;
    }
    return sign3(static_cast<long long>(alen), static_cast<long long>(blen));
}

int strCompareCodePointW(const uint16_t* a, size_t alen, const uint16_t* b) noexcept
{
    // b is terminated; its length is measured first, and the comparison is then done as counted
    // text.
    return strCompareCodePointNW(a, alen, b, strLenW(b));
}

int strCompareWithUtf8W(const uint16_t* a, const char* utf8) noexcept
{
    TextW w = terminated(a);
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        bool ew = w.end(i);
        unsigned char lead = ub(utf8[j]);
        bool e8 = lead == 0;
        if (ew || e8)
            return ew == e8 ? 0 : (ew ? -1 : 1);
        size_t n = w.step(i);
        int32_t cw = w.codePoint(i, n);
        i += n;

        // The UTF-8 character's length comes from its lead byte alone; the following bytes add 6
        // bits each.
        size_t len8 = lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4));
        // The lead keeps 5, 4 or 3 bits for lengths 2, 3 and 4. Example: C3 A9 gives 0x03, then
        // (0x03 << 6) | 0x29 = 0xE9, equal to the UTF-16 unit 0x00E9.
        int32_t c8 = len8 == 1 ? lead : (lead & (len8 == 2 ? 0x1F : (len8 == 3 ? 0x0F : 0x07)));
        ++j;
        for (size_t k = 1; k < len8; ++k, ++j) {
            unsigned char cont = ub(utf8[j]);
            if (cont == 0)
                return 1;  // the UTF-8 text ends inside a character
            c8 = (c8 << 6) | (cont & 0x3F);
        }
        if (cw != c8)
            return cw < c8 ? -1 : 1;
    }
}

int strEqualW(const uint16_t* a, const uint16_t* b) noexcept
{
    return strCompareW(a, b) == 0 ? 1 : 0;
}

int strEqualNW(const uint16_t* a, size_t n, const uint16_t* b) noexcept
{
    // a counts n units and b is terminated. They are equal only if none of a's n units is 0, each
    // matches b, and b ends exactly at n: a "abc" with n 2 equals "ab" but not "abc".
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == 0 || a[i] != b[i])
            return 0;
    }
    return b[n] == 0 ? 1 : 0;
}

int strEqualWN(const uint16_t* a, const uint16_t* b, size_t n) noexcept
{
    // The same test with the arguments given in the other order.
    return strEqualNW(b, n, a);
}

int strEqualMemW(const uint16_t* a, const uint16_t* b, size_t n) noexcept
{
    // Compares n units of raw memory; a zero unit does not end the comparison.
    return fastMemeq(a, b, n * sizeof(uint16_t));
}

int strEqualNoCaseW(const uint16_t* a, const uint16_t* b) noexcept
{
    return noCaseCompareW(terminated(a), terminated(b)) == 0 ? 1 : 0;
}

int strEqualNoCaseNW(const uint16_t* a, size_t alen, const uint16_t* b) noexcept
{
    return noCaseCompareW(counted(a, alen), terminated(b)) == 0 ? 1 : 0;
}

int strEqualNoCaseWN(const uint16_t* a, const uint16_t* b, size_t blen) noexcept
{
    return noCaseCompareW(terminated(a), counted(b, blen)) == 0 ? 1 : 0;
}

int strEqualNoCaseNNW(const uint16_t* a, size_t alen, const uint16_t* b, size_t blen) noexcept
{
    // Unequal unit counts are unequal before any folding is done.
    if (alen != blen)
        return 0;
    return noCaseCompareW(counted(a, alen), counted(b, blen)) == 0 ? 1 : 0;
}

int strCompareNoCaseW(const uint16_t* a, const uint16_t* b) noexcept
{
    return noCaseCompareW(terminated(a), terminated(b));
}

int strCompareNoCaseNW(const uint16_t* a, size_t alen, const uint16_t* b) noexcept
{
    return noCaseCompareW(counted(a, alen), terminated(b));
}

int strCompareNoCaseNNW(const uint16_t* a, size_t alen, const uint16_t* b, size_t blen) noexcept
{
    return noCaseCompareW(counted(a, alen), counted(b, blen));
}

// ==== Copies, widening and narrowing ========================================

namespace {

inline char same(char c) noexcept
{
    return c;
}
inline uint16_t same16(uint16_t u) noexcept
{
    return u;
}
inline uint16_t widen(char c) noexcept
{
    return ub(c);
}
inline char lowByte(uint16_t u) noexcept
{
    return static_cast<char>(u & 0xFF);
}

// Terminated src into dst, each unit through conv; returns the end.
template <typename D, typename S, typename Conv>
D* copyTerminated(D* dst, const S* src, Conv conv) noexcept
{
    // dst must hold the length of src plus the terminator. The returned pointer is the terminator,
    // for chaining.
    size_t i = 0;
    for (; src[i] != 0; ++i)
        dst[i] = conv(src[i]);
    dst[i] = 0;
    return dst + i;
}

template <typename D, typename S, typename Conv>
D* copyCounted(D* dst, const S* src, size_t n, Conv conv) noexcept
{
    // Copies exactly n units, zeros included, and writes n + 1 units.
    for (size_t i = 0; i < n; ++i)
        dst[i] = conv(src[i]);
    dst[n] = 0;
    return dst + n;
}

// Terminated src into size units of dst (size > 0), the terminator
// included; returns the units copied, unterminated yet.
template <typename D, typename S, typename Conv>
size_t copyWhileRoom(D* dst, size_t size, const S* src, Conv conv) noexcept
{
    size_t i = 0;
    // At most size - 1 units are copied, so the terminator always fits. With size 4 and src
    // "hello", "hel" is copied and 3 is returned.
    while (i + 1 < size && src[i] != 0) {
        dst[i] = conv(src[i]);
        ++i;
    }
    return i;
}

// As much of terminated src as size units of dst hold with a terminator.
template <typename D, typename S, typename Conv>
D* copyBounded(D* dst, size_t size, const S* src, Conv conv) noexcept
{
    // A buffer of size 0 gets nothing, not even a terminator.
    if (size == 0)
        return dst;
    size_t i = copyWhileRoom(dst, size, src, conv);
    dst[i] = 0;
    return dst + i;
}

inline size_t roomFor(size_t n, size_t size) noexcept
{
    // The smaller of n and size - 1. Callers check size > 0 first, so size - 1 does not wrap.
    return n < size - 1 ? n : size - 1;
}

// A high surrogate in the last of m copied units would lose its partner.
inline size_t withoutCutPair(const uint16_t* dst, size_t m) noexcept
{
    return m > 0 && isHigh(dst[m - 1]) ? m - 1 : m;
}

}  // namespace

char* strCopyBounded(char* dst, size_t size, const char* src) noexcept
{
    // Byte copy of terminated text cut to the buffer; a double-byte character can be split at the
    // cut.
    return copyBounded(dst, size, src, same);
}

char* strCopyN(char* dst, size_t size, const char* src, size_t n) noexcept
{
    if (size == 0)
        return dst;
    // Copies min(n, size - 1) bytes as they are, then terminates.
    return strCopyNTerm(dst, src, roomFor(n, size));
}

char* strAppendN(char* dst, const char* src, size_t n) noexcept
{
    // dst must already be terminated; src is added at its end.
    return strCopyNTerm(dst + std::strlen(dst), src, n);
}

char* strCopyNTerm(char* dst, const char* src, size_t n) noexcept
{
    // n bytes are copied as they are, zeros included; then a terminator is written.
    fastMemcpy(dst, src, n);
    dst[n] = 0;
    return dst + n;
}

uint16_t* strCopyW(uint16_t* dst, const uint16_t* src) noexcept
{
    return copyTerminated(dst, src, same16);
}

uint16_t* strCopyBoundedW(uint16_t* dst, size_t size, const uint16_t* src) noexcept
{
    if (size == 0)
        return dst;
    size_t i = copyWhileRoom(dst, size, src, same16);
    // A pair can be cut only when the buffer filled. With size 3 and src "a" followed by D83D
    // DE00, the copy is "a" plus D83D, and the high surrogate is dropped, leaving "a".
    if (i == size - 1)
        i = withoutCutPair(dst, i);
    dst[i] = 0;
    return dst + i;
}

uint16_t* strCopyNBoundedW(uint16_t* dst, size_t size, const uint16_t* src, size_t n) noexcept
{
    if (size == 0)
        return dst;
    size_t m = roomFor(n, size);
    fastMemcpy(dst, src, m * sizeof(uint16_t));
    // m < n means src was cut, so a high surrogate at the cut loses its partner and is dropped.
    if (m < n)
        m = withoutCutPair(dst, m);
    dst[m] = 0;
    return dst + m;
}

uint16_t* strCopyNW(uint16_t* dst, const uint16_t* src, size_t n) noexcept
{
    fastMemcpy(dst, src, n * sizeof(uint16_t));
    dst[n] = 0;
    return dst + n;
}

uint16_t* strSwapCopyW(uint16_t* dst, const uint16_t* src, size_t n) noexcept
{
    // Swaps the two bytes of each unit, 0x1234 becoming 0x3412, and terminates after n units.
    return copyCounted(dst, src, n, [](uint16_t u) { return static_cast<uint16_t>((u << 8) | (u >> 8)); });
}

uint16_t* strWidenW(uint16_t* dst, const char* src) noexcept
{
    // Each byte is zero-extended to a unit, the Latin-1 reading: byte 0xE9 becomes U+00E9.
    return copyTerminated(dst, src, widen);
}

uint16_t* strWidenNW(uint16_t* dst, const char* src, size_t n) noexcept
{
    return copyCounted(dst, src, n, widen);
}

uint16_t* strWidenBoundedW(uint16_t* dst, size_t size, const char* src) noexcept
{
    return copyBounded(dst, size, src, widen);
}

uint16_t* strWidenHighByteW(uint16_t* dst, const char* src) noexcept
{
    // Each byte goes in the high half of its unit: 'A' (0x41) becomes 0x4100.
    return copyTerminated(dst, src, [](char c) { return static_cast<uint16_t>(ub(c) << 8); });
}

char* strNarrowW(char* dst, const uint16_t* src) noexcept
{
    // Keeps the low 8 bits of each unit: U+0141 becomes 0x41.
    return copyTerminated(dst, src, lowByte);
}

char* strNarrowNW(char* dst, const uint16_t* src, size_t n) noexcept
{
    return copyCounted(dst, src, n, lowByte);
}

char* strNarrowBoundedW(char* dst, size_t size, const uint16_t* src, size_t n) noexcept
{
    if (size == 0)
        return dst;
    // Takes at most size - 1 units and always terminates when size > 0.
    return strNarrowNW(dst, src, roomFor(n, size));
}

// ==== Quoting ===============================================================

char* strQuote(char* dst, const char* src, size_t n, int kind, char quote) noexcept
{
    // kind decides how bytes group into characters, so only whole one-byte characters are checked
    // against the quote for doubling.
    return quoteIn(dst, src, n, quote, [kind](const char* p, size_t avail) { return claimedCharLen(p, avail, kind); });
}

char* strQuoteCStr(char* dst, const char* src, int kind, char quote) noexcept
{
    return strQuote(dst, src, std::strlen(src), kind, quote);
}

char* strAppendQuoted(char* dst, const char* src, int kind, char quote) noexcept
{
    // dst must be terminated; the quoted copy starts at its terminator.
    return strQuoteCStr(dst + std::strlen(dst), src, kind, quote);
}

char* strUnquote(char* dst, const char* src, size_t n) noexcept
{
    // Text shorter than its two quotes has nothing inside.
    if (n < 2) {
        *dst = 0;
        return dst;
    }
    // The opening byte is taken as the quote. The last byte is dropped as the closing quote
    // without being checked.
    const char quote = src[0];
    const char* inner = src + 1;
    const size_t m = n - 2;
    char* out = dst;
    size_t i = 0;
    while (i < m) {
        // inner[i + 1] is at worst the closing byte, so mblen may look at it.
        if (ub(inner[i]) >= 0x80 && KaDbcsIsDoubleByte(inner + i)) {
            if (i + 1 >= m)
                break;
            *out++ = inner[i];
            *out++ = inner[i + 1];
            i += 2;
        } else if (inner[i] == quote && i + 1 < m) {
            *out++ = inner[i + 1];
            i += 2;
        } else {
            // A lone quote before the closing one is kept, not lost.
            *out++ = inner[i];
            ++i;
        }
    }
    *out = 0;
    return out;
}

char* strUnquoteCStr(char* dst, const char* src) noexcept
{
    return strUnquote(dst, src, std::strlen(src));
}

size_t strUnquoteLen(char* text, size_t len, char quote, int kind) noexcept
{
    // The 8-bit form of unquoteLenIn: characters are stepped by kind, and the text is not
    // terminated at its new length.
    return unquoteLenIn(text, len, quote, [text, kind](size_t n) { return counted(text, n, kind); });
}

size_t strUnquoteInPlace(char* text, char quote, int kind) noexcept
{
    // Always terminates at the returned length. For text left unchanged, that is the zero already
    // there.
    size_t len = strUnquoteLen(text, std::strlen(text), quote, kind);
    text[len] = 0;
    return len;
}

uint16_t* strQuoteW(uint16_t* dst, const uint16_t* src, size_t n, uint16_t quote) noexcept
{
    // A high surrogate claims 2 units. With one unit left, quoteIn drops it instead of copying
    // half a pair.
    return quoteIn(dst, src, n, quote, [](const uint16_t* p, size_t) -> size_t { return isHigh(*p) ? 2 : 1; });
}

uint16_t* strUnquoteW(uint16_t* dst, const uint16_t* src, size_t n) noexcept
{
    if (n < 2) {
        *dst = 0;
        return dst;
    }
    // src[0] is the quote and the last unit is dropped unchecked; the inner units are undoubled
    // into dst.
    size_t w = undoubleW(dst, src + 1, n - 2, src[0]);
    dst[w] = 0;
    return dst + w;
}

size_t strUnquoteLenW(uint16_t* text, size_t len, uint16_t quote) noexcept
{
    size_t w = unquoteLenIn(text, len, quote, [text](size_t n) { return counted(text, n); });
    // Unchanged text keeps its own end; rewritten text is terminated at its new length.
    if (w != len)
        text[w] = 0;
    return w;
}

uint16_t strUnquoteInPlaceW(uint16_t* text, uint16_t quote) noexcept
{
    // Returns the quote when the text opens with it, and 0 (text untouched) otherwise. The closing
    // quote is dropped only if present: 'a''b' becomes a'b, and a lone ' becomes empty.
    if (text[0] == 0 || text[0] != quote)
        return 0;
    size_t len = strLenW(text);
    size_t end = (len >= 2 && text[len - 1] == quote) ? len - 1 : len;
    size_t w = undoubleW(text, text + 1, end - 1, quote);
    text[w] = 0;
    return quote;
}

size_t strStripBracketsW(uint16_t* dst, const uint16_t* src, size_t n) noexcept
{
    // Only text enclosed in [ and ] is changed: [a]]b] becomes a]b. Other text is copied
    // unchanged. In both cases dst is not terminated, and the unit count is returned.
    if (n < 2 || src[0] != u'[' || src[n - 1] != u']') {
        fastMemcpy(dst, src, n * sizeof(uint16_t));
        return n;
    }
    return undoubleW(dst, src + 1, n - 2, u']');
}

// ==== Searches ==============================================================

const char* strFindChar(const char* s, char c, int kind) noexcept
{
    return findCharIn(terminated(s, kind), c);
}

const char* strFindCharDbcs(const char* s, char c) noexcept
{
    // The locale kind, so a byte equal to c is found only at a character start.
    return strFindChar(s, c, KA_TEXT_LOCALE);
}

const char* strFindLastChar(const char* s, char c, int kind) noexcept
{
    // Each character is compared by its first byte only.
    return lastWhere(terminated(s, kind), [&](size_t i, size_t) { return s[i] == c; });
}

const char* strFind(const char* s, const char* pattern, int kind) noexcept
{
    // An empty pattern finds nothing.
    if (pattern[0] == 0)
        return nullptr;
    // Candidates are character starts by kind, so a match never begins on a trail byte.
    for (const char* p = s; *p != 0; p += charLenT(p, kind)) {
        if (*p != pattern[0])
            continue;
        // A zero in the text differs from every pattern byte, so the walk
        // stops at the text's end.
        size_t k = 1;
        while (pattern[k] != 0 && p[k] == pattern[k])
            ++k;
        if (pattern[k] == 0)
            return p;
    }
    return nullptr;
}

const char* strFindN(const char* s, size_t len, const char* pattern, size_t plen, int kind) noexcept
{
    // Each window compares the first byte, then the other plen - 1 bytes.
    return firstWindow(counted(s, len, kind), plen,
                       [&](size_t i) { return s[i] == pattern[0] && fastMemeq(s + i + 1, pattern + 1, plen - 1); });
}

const char* strFindNoCaseNN(const char* s, size_t len, const char* pattern, size_t plen, int kind) noexcept
{
    // Example: "Select" with pattern "LECT" upper-cases both copies, finds the match at offset 2,
    // and returns s + 2.
    if (plen == 0 || plen > len)
        return nullptr;
    RamPtr<char> text = ramMake<char>(len + 1);
    // An allocation failure reads as "not found".
    if (!text)
        return nullptr;
    RamPtr<char> pat = ramMake<char>(plen + 1);
    if (!pat)
        return nullptr;
    strCopyNTerm(text.get(), s, len);
    strCopyNTerm(pat.get(), pattern, plen);
    // Upper-casing counted copies leaves s and pattern unchanged; the match offset is mapped back
    // into s.
    KaDbcsStrUpperN(text.get(), len);
    KaDbcsStrUpperN(pat.get(), plen);
    const char* found = strFindN(text.get(), len, pat.get(), plen, kind);
    return found == nullptr ? nullptr : s + (found - text.get());
}

const char* strFindNoCase(const char* s, const char* pattern, int kind) noexcept
{
    return strFindNoCaseNN(s, std::strlen(s), pattern, std::strlen(pattern), kind);
}

const char* strFindNoCaseN(const char* s, size_t len, const char* pattern, int kind) noexcept
{
    return strFindNoCaseNN(s, len, pattern, std::strlen(pattern), kind);
}

const char* strFindEitherCase(const char* s, size_t len, const char* lower, const char* upper, size_t plen,
                              int kind) noexcept
{
    // Each window at a character start is given both the lower and the upper spelling of the
    // pattern.
    return firstWindow(counted(s, len, kind), plen,
                       [&](size_t i) { return fastMatchEitherCase(s + i, lower, upper, plen) != 0; });
}

const char* strFindCharOutsideQuotes(const char* s, char c, char q1, char q2, char q3, int kind) noexcept
{
    return findCharOutsideQuotesIn(terminated(s, kind), c, q1, q2, q3);
}

const char* strFindExtension(const char* s, int kind) noexcept
{
    return findExtensionIn(terminated(s, kind));
}

const char* strFindExtensionN(const char* s, size_t len, int kind) noexcept
{
    return findExtensionIn(counted(s, len, kind));
}

const uint16_t* strFindExtensionNW(const uint16_t* s, size_t len) noexcept
{
    return findExtensionIn(counted(s, len));
}

const uint16_t* strFindExtensionW(const uint16_t* s) noexcept
{
    return findExtensionIn(terminated(s));
}

namespace {

bool inCharSet(char c, const char* set, int flags, int kind) noexcept
{
    // The zero byte is in no set. The set is searched first, then the ASCII ranges that the flags
    // add.
    if (c == 0)
        return false;
    if (set != nullptr && strFindChar(set, c, kind) != nullptr)
        return true;
    if ((flags & kStrCharSetLower) && strFindChar("abcdefghijklmnopqrstuvwxyz", c, KA_TEXT_LOCALE))
        return true;
    if ((flags & kStrCharSetUpper) && strFindChar("ABCDEFGHIJKLMNOPQRSTUVWXYZ", c, KA_TEXT_LOCALE))
        return true;
    if ((flags & kStrCharSetDigit) && strFindChar("0123456789", c, KA_TEXT_LOCALE))
        return true;
    return false;
}

}  // namespace

int strIsInCharSet(const char* s, size_t len, const char* set, int flags, int kind) noexcept
{
    // 1 when no character lies outside the set, so empty text gives 1. Only the first byte of each
    // character is tested.
    auto outside = [&](size_t i, size_t) { return !inCharSet(s[i], set, flags, kind); };
    return firstWhere(counted(s, len, kind), outside) == nullptr ? 1 : 0;
}

int strHasNoCharOf(const char* s, size_t len, const char* set, int flags, int kind) noexcept
{
    auto inside = [&](size_t i, size_t) { return inCharSet(s[i], set, flags, kind); };
    // 1 when no character lies inside the set; empty text gives 1.
    return firstWhere(counted(s, len, kind), inside) == nullptr ? 1 : 0;
}

const uint16_t* strFindCharW(const uint16_t* s, uint16_t c) noexcept
{
    return findCharIn(terminated(s), c);
}

const uint16_t* strFindCharNW(const uint16_t* s, size_t len, uint16_t c) noexcept
{
    return findCharIn(counted(s, len), c);
}

const uint16_t* strFindLastCharNW(const uint16_t* s, size_t len, uint16_t c) noexcept
{
    TextW t = counted(s, len);
    // The last one-unit character equal to c; halves of a pair are skipped.
    return lastWhere(t, [&](size_t i, size_t n) { return t.byUnit(n) && s[i] == c; });
}

const uint16_t* strFindAnyOfNW(const uint16_t* s, size_t len, const uint16_t* set) noexcept
{
    TextW t = counted(s, len);
    return firstWhere(t, [&](size_t i, size_t n) { return t.byUnit(n) && strFindCharW(set, s[i]) != nullptr; });
}

const uint16_t* strFindAnyOfAsciiNW(const uint16_t* s, size_t len, const char* set) noexcept
{
    TextW t = counted(s, len);
    return firstWhere(t, [&](size_t i, size_t n) {
        // Only units below 0x100 are looked up in the 8-bit set. Zero is excluded because strchr
        // would find the set's own terminator.
        return t.byUnit(n) && s[i] != 0 && s[i] < 0x100 && std::strchr(set, static_cast<char>(s[i])) != nullptr;
    });
}

const uint16_t* strFindW(const uint16_t* s, const uint16_t* pattern, size_t plen) noexcept
{
    return findW(terminated(s), pattern, plen);
}

const uint16_t* strFindNW(const uint16_t* s, size_t len, const uint16_t* pattern, size_t plen) noexcept
{
    // A pattern longer than the text cannot match and is refused before the walk.
    if (plen > len)
        return nullptr;
    return findW(counted(s, len), pattern, plen);
}

const uint16_t* strFindCharNoCaseW(const uint16_t* s, uint32_t codePoint) noexcept
{
    return findCharNoCaseW(terminated(s), codePoint);
}

const uint16_t* strFindCharNoCaseNW(const uint16_t* s, size_t len, uint32_t codePoint) noexcept
{
    return findCharNoCaseW(counted(s, len), codePoint);
}

const uint16_t* strFindNoCaseW(const uint16_t* s, const uint16_t* pattern, size_t plen) noexcept
{
    return findNoCaseW(terminated(s), pattern, plen);
}

const uint16_t* strFindNoCaseNW(const uint16_t* s, size_t len, const uint16_t* pattern, size_t plen) noexcept
{
    return findNoCaseW(counted(s, len), pattern, plen);
}

const uint16_t* strFindCharOutsideQuotesW(const uint16_t* s, uint16_t c, uint16_t q1, uint16_t q2, uint16_t q3) noexcept
{
    return findCharOutsideQuotesIn(terminated(s), c, q1, q2, q3);
}

// ==== Lengths, trims, escaping ==============================================

namespace {

template <typename Unit>
size_t unitsBeforeZero(const Unit* s) noexcept
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// The end of the last character of counted text that keep(i, n) keeps.
template <typename Keep>
size_t keptEnd(const char* s, size_t len, int kind, Keep keep) noexcept
{
    // The end offset of the last kept character, or 0 when none is kept: "ab  " with white space
    // dropped gives 2.
    size_t end = 0;
    lastWhere(counted(s, len, kind), [&](size_t i, size_t n) {
        if (keep(i, n))
            end = i + n;
        return false;
    });
    return end;
}

}  // namespace

size_t strLenW(const uint16_t* s) noexcept
{
    return unitsBeforeZero(s);
}

uint16_t* strDupNW(const uint16_t* text, size_t n) noexcept
{
    // Allocates n + 1 units and terminates the copy. Returns null when the allocation fails.
    auto* copy = static_cast<uint16_t*>(ramAlloc((n + 1) * sizeof(uint16_t)));
    if (copy == nullptr)
        return nullptr;
    // text is not read when n is 0.
    if (n != 0)
        std::memcpy(copy, text, n * sizeof(uint16_t));
    copy[n] = 0;
    return copy;
}

size_t strLenW32(const uint32_t* s) noexcept
{
    return unitsBeforeZero(s);
}

int charWidthClass(int32_t c) noexcept
{
    // Code points below 256 are class 1 and all others class 2.
    return c < 256 ? 1 : 2;
}

size_t strTrimmedLenN(const char* s, size_t len, int kind) noexcept
{
    // Trailing locale white space, stepped by kind, is left out of the length.
    return keptEnd(s, len, kind, [s](size_t i, size_t n) { return !isSpaceChar(s + i, n); });
}

void strTrimSpaces(char* s, int kind) noexcept
{
    // Writes a terminator after the last character that is not white space.
    s[strTrimmedLenN(s, std::strlen(s), kind)] = 0;
}

size_t strTrimmedLenSpaces(const char* s, size_t len, int kind) noexcept
{
    // Only one-byte spaces are trimmed; tabs and locale white space are kept.
    return keptEnd(s, len, kind, [s](size_t i, size_t n) { return n != 1 || s[i] != ' '; });
}

void strTrimTrailingSpaces(char* s, int kind) noexcept
{
    s[strTrimmedLenSpaces(s, std::strlen(s), kind)] = 0;
}

namespace {

size_t trimmedLenW(const uint16_t* s, size_t len, bool swapped) noexcept
{
    // With swapped set, each unit is read with its bytes exchanged, for text in the other byte
    // order.
    auto unit = [s, swapped](size_t i) -> uint16_t {
        uint16_t u = s[i];
        return swapped ? static_cast<uint16_t>((u << 8) | (u >> 8)) : u;
    };
    while (len > 0) {
        uint16_t last = unit(len - 1);
        int32_t c = last;
        size_t n = 1;
        // A trailing low surrogate with a high one before it is tested as one supplementary code
        // point and removed as two units. A lone surrogate is tested as itself.
        if (isLow(last) && len >= 2 && isHigh(unit(len - 2))) {
            c = ((unit(len - 2) - 0xD800) << 10) + (last - 0xDC00) + 0x10000;
            n = 2;
        }
        // ICU's u_isWhitespace decides what is trimmed.
        if (!u_isWhitespace(c))
            break;
        len -= n;
    }
    return len;
}

}  // namespace

size_t strTrimmedLenW(const uint16_t* s, size_t len) noexcept
{
    return trimmedLenW(s, len, false);
}

size_t strTrimmedLenSwappedW(const uint16_t* s, size_t len) noexcept
{
    return trimmedLenW(s, len, true);
}

void strTrimW(uint16_t* s) noexcept
{
    s[strTrimmedLenW(s, strLenW(s))] = 0;
}

size_t strTrimmedLenW32(const uint32_t* s, size_t len) noexcept
{
    // Each 32-bit unit is a code point, so no pairs are combined.
    while (len > 0 && u_isWhitespace(static_cast<UChar32>(s[len - 1])))
        --len;
    return len;
}

int strXmlEscape(const char* s, RamPtr<char>* out, uint16_t* outLen) noexcept
{
    // Returns 0 on success with out owning the escaped text, and 1 otherwise. A first pass counts
    // the bytes needed and a second pass writes them.
    if (s == nullptr)
        return 1;
    // Example: a<b needs 1 + 4 + 1 = 6 bytes and becomes a&lt;b.
    size_t need = 0;
    for (const char* p = s; *p != 0; ++p) {
        switch (*p) {
        case '"': need += 6; break;
        case '\'': need += 6; break;
        case '&': need += 5; break;
        case '<': need += 4; break;
        case '>': need += 4; break;
        default: need += 1; break;
        }
    }
    // The length goes back in 16 bits; a longer result would be reported
    // cut, so it is refused.
    if (need > UINT16_MAX) {
        out->reset();
        return 1;
    }
    *out = ramMake<char>(need + 1);
    // An allocation failure gives 1 and leaves out empty.
    if (*out == nullptr)
        return 1;
    char* w = out->get();
    for (const char* p = s; *p != 0; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: break;
        }
        if (entity != nullptr)
            w = fastStrcpy(w, entity);
        else
            *w++ = *p;
    }
    *w = 0;
    *outLen = static_cast<uint16_t>(need);
    return 0;
}

// ==== SQL LIKE ==============================================================

int strLikeCharMatch(const char* v, const char* p, int caseSensitive) noexcept
{
    // Character lengths are measured in the locale kind on terminated text before the lengths and
    // bytes are compared.
    return likeCharMatch(v, charLenT(v, KA_TEXT_LOCALE), p, charLenT(p, KA_TEXT_LOCALE), caseSensitive) ? 1 : 0;
}

int strLikeCharMatchW(const uint16_t* v, const uint16_t* p, int caseSensitive) noexcept
{
    TextW tv = terminated(v);
    TextW tp = terminated(p);
    // At the end of either text, the result is 1 only when both end here.
    if (tv.end(0) || tp.end(0))
        return v[0] == p[0] ? 1 : 0;
    return likeCharMatchW(tv, 0, tv.step(0), tp, 0, tp.step(0), caseSensitive) ? 1 : 0;
}

namespace {

// LIKE matching that goes back to the last wildcard on a mismatch. stepV and
// stepP give the units of the value's and the pattern's character at an
// index; same(v, vl, p, pl) compares one character of each.
template <typename Unit, typename StepV, typename StepP, typename Same>
int likeMatch(size_t vlen, const Unit* pattern, size_t plen, Unit wildcard, Unit oneChar, Unit escape, StepV stepV,
              StepP stepP, Same same) noexcept
{
    size_t v = 0;
    size_t p = 0;
    // backV and backP mark where to retry after the last wildcard: the pattern resumes at backP
    // and the value one character further each time.
    bool haveBack = false;
    size_t backV = 0;
    size_t backP = 0;
    while (v < vlen) {
        bool mismatch = false;
        // Pattern used up while value is left is a mismatch, and may send the walk back.
        if (p >= plen) {
            mismatch = true;
        } else if (pattern[p] == wildcard) {
            // Runs of wildcards and one-character marks after a wildcard are taken together; the
            // marks each use one value character. With "%_%_x", two value characters are consumed
            // before the x is matched.
            for (;;) {
                while (p < plen && pattern[p] == wildcard)
                    ++p;
                while (p < plen && pattern[p] == oneChar && v < vlen) {
                    v += stepV(v);
                    ++p;
                }
                if (p < plen && pattern[p] == wildcard)
                    continue;
                break;
            }
            // A trailing wildcard matches the rest of the value.
            if (p >= plen)
                return 1;
            haveBack = true;
            backV = v;
            backP = p;
            continue;
        } else if (pattern[p] == oneChar) {
            // A one-character mark uses one whole value character.
            v += stepV(v);
            ++p;
            continue;
        } else {
            // An escape makes the next pattern character literal; an escape at the pattern's end
            // is a mismatch. An escape of 0 turns escaping off.
            if (escape != 0 && pattern[p] == escape) {
                ++p;
                if (p >= plen)
                    mismatch = true;
            }
            if (!mismatch) {
                size_t pl = stepP(p);
                size_t vl = stepV(v);
                if (same(v, vl, p, pl)) {
                    v += vl;
                    p += pl;
                    continue;
                }
                mismatch = true;
            }
        }
        // With no wildcard seen yet, a mismatch is final.
        if (!haveBack)
            return 0;
        // The last wildcard takes one more value character. Example: "xab" against "%ab" fails at
        // x, retries from index 1 and matches.
        backV += stepV(backV);
        v = backV;
        p = backP;
    }
    // With the value used up, only wildcards may remain in the pattern, since they match empty
    // text.
    while (p < plen && pattern[p] == wildcard)
        ++p;
    return p >= plen ? 1 : 0;
}

}  // namespace

int strLike(const char* value, const char* pattern, char wildcard, char oneChar, char escape, int caseSensitive,
            int exactLength, int kind) noexcept
{
    // Terminated texts are measured and passed to strLikeN.
    return strLikeN(value, std::strlen(value), pattern, std::strlen(pattern), wildcard, oneChar, escape, caseSensitive,
                    exactLength, kind);
}

int strLikeN(const char* value, size_t vlen, const char* pattern, size_t plen, char wildcard, char oneChar, char escape,
             int caseSensitive, int exactLength, int kind) noexcept
{
    // Unless exactLength is set, trailing locale white space is trimmed from both texts, so "ab "
    // LIKE "ab" matches.
    if (exactLength == 0) {
        vlen = strTrimmedLenN(value, vlen, kind);
        plen = strTrimmedLenN(pattern, plen, kind);
    }
    // Each step is cut at its own text's count, so neither text is read past its end.
    return likeMatch<char>(
        vlen, pattern, plen, wildcard, oneChar, escape, [&](size_t i) { return charLenN(value, i, vlen, kind); },
        [&](size_t i) { return charLenN(pattern, i, plen, kind); },
        [&](size_t v, size_t vl, size_t p, size_t pl) {
            return likeCharMatch(value + v, vl, pattern + p, pl, caseSensitive);
        });
}

int strLikeNW(const uint16_t* value, size_t vlen, const uint16_t* pattern, size_t plen, uint16_t wildcard,
              uint16_t oneChar, uint16_t escape, int caseSensitive, int exactLength) noexcept
{
    // Trailing white space here is ICU's, trimmed over whole code points.
    if (exactLength == 0) {
        vlen = strTrimmedLenW(value, vlen);
        plen = strTrimmedLenW(pattern, plen);
    }
    TextW tv = counted(value, vlen);
    TextW tp = counted(pattern, plen);
    return likeMatch<uint16_t>(
        vlen, pattern, plen, wildcard, oneChar, escape, [&](size_t i) { return tv.step(i); },
        [&](size_t i) { return tp.step(i); },
        [&](size_t v, size_t vl, size_t p, size_t pl) { return likeCharMatchW(tv, v, vl, tp, p, pl, caseSensitive); });
}
