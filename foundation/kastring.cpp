// 8-bit strings: view, owning string, wiping string and in-place rewriter.
#include "foundation/kastring.h"

#include <cctype>
#include <cstdint>

#include "foundation/dbcs.h"
#include "foundation/numtext.h"
#include "foundation/fast.h"
#include "foundation/kastr.h"
#include "foundation/kastringops.h"

namespace {

// Bytes examined by KaSubString::hash.
constexpr size_t kHashPrefix = 5;
// Room for the hashed prefix even if upper-casing lengthens a character.
constexpr size_t kHashBufferSize = 32;

// A one-byte terminated empty text, passed in place of a null data pointer so counted comparisons
// and quoting always get a readable address; with a length of 0 they read none of it.
const char kEmpty[1] = {0};

// What the 8-bit strings bring to the shared bodies.
struct NarrowText {
    using Unit = char;
    using View = KaSubString;
    using Owned = KaString;
    using Rewriter = KaReplaceString;

    // Locale characters are at most two bytes, and stepping one of them reads
    // its second byte, so the last byte is measured without looking further.
    static size_t stepIn(const char* p, size_t i, size_t n, const KaSubString& encoding) noexcept
    {
        // When i is the last byte, KaDbcsCharLen would read p[i + 1] past the counted text, so the
        // step is 1 without calling it. For example, with n = 5 and i = 4 the result is 1.
        if (i + 1 >= n)
            return 1;
        // A length of 0 from KaDbcsCharLen is taken as 1, so a caller stepping through the text
        // always moves forward.
        size_t units = KaDbcsCharLen(p + i, encoding.codePage);
        if (units == 0)
            units = 1;
        // The step is clamped to the bytes left, so i plus the step never passes n.
        return units > n - i ? n - i : units;
    }
    // A null text measures as empty rather than being passed to fastStrlen.
    static size_t length(const char* text) noexcept { return text != nullptr ? fastStrlen(text) : 0; }
    // The byte goes through unsigned char because std::isspace is undefined for negative values
    // other than EOF, which high bytes would become as plain char.
    static bool isSpace(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    static bool pairAt(const char* p) noexcept { return KaDbcsIsDoubleByte(p) != 0; }
    static bool equalNoCase(const KaSubString& v, const char* entry) noexcept
    {
        // The view is counted but the list entry is terminated, so the entry is measured here; a
        // null view compares as empty.
        return strCompareNoCaseN(v.data != nullptr ? v.data : kEmpty, v.len, entry, fastStrlen(entry)) == 0;
    }
    static char* quote(char* dst, const char* src, size_t n, const KaSubString& encoding, char q) noexcept
    {
        // The view's codePage is handed to strQuote as the encoding kind for stepping characters.
        return strQuote(dst, src, n, encoding.codePage, q);
    }
    static char* unquote(char* dst, const char* src, size_t n) noexcept { return strUnquote(dst, src, n); }
    // A cut multibyte character is quoted as the bytes that are there.
    static bool cutAt(const char*, size_t, size_t) noexcept { return false; }
    // Nothing to restore after a cut, since cutAt never cuts.
    static void postCut() noexcept {}
};

using Ops = KaStringOps;

}  // namespace

// ---- KaSubString ---------------------------------------------------------

KaSubString::KaSubString() noexcept : len(0), lenAtSet(0), data(nullptr), codePage(KA_TEXT_LOCALE) {}

// An empty view with no data but a chosen encoding.
KaSubString::KaSubString(int32_t cp) noexcept : len(0), lenAtSet(0), data(nullptr), codePage(cp) {}

// The view stores a non-const pointer but never owns or frees the bytes; lenAtSet starts equal to
// len.
KaSubString::KaSubString(const char* d, size_t length) noexcept
    : len(length), lenAtSet(length), data(const_cast<char*>(d)), codePage(KA_TEXT_LOCALE)
{}

KaSubString::KaSubString(const char* d, size_t length, int32_t cp) noexcept
    : len(length), lenAtSet(length), data(const_cast<char*>(d)), codePage(cp)
{}

// A null text yields an empty view with length 0.
KaSubString::KaSubString(const char* text) noexcept
    : KaSubString(text, text != nullptr ? fastStrlen(text) : 0, KA_TEXT_LOCALE)
{}

KaSubString::KaSubString(const char* text, KaTextEncoding cp) noexcept
    : KaSubString(text, text != nullptr ? fastStrlen(text) : 0, cp)
{}

KaSubString::KaSubString(const char* text, size_t* length) noexcept : KaSubString(text, KA_TEXT_LOCALE, length) {}

// When length is not null it receives the measured length, for callers that need it without
// reading len.
KaSubString::KaSubString(const char* text, KaTextEncoding cp, size_t* length) noexcept : KaSubString(text, cp)
{
    if (length != nullptr)
        *length = len;
}

KaSubString::~KaSubString() = default;

// other must be a KaSubString, since it is cast without a check. The order is case-insensitive, so
// it agrees with hash, and null data on either side compares as empty.
int16_t KaSubString::compare(const KaObject& other) const
{
    const auto& o = static_cast<const KaSubString&>(other);
    return static_cast<int16_t>(
        strCompareNoCaseN(data != nullptr ? data : kEmpty, len, o.data != nullptr ? o.data : kEmpty, o.len));
}

void KaSubString::set(const char* d, size_t length) noexcept
{
    set(d, length, KA_TEXT_LOCALE);
}

// lenAtSet is reset together with len, so both describe the newly set text.
void KaSubString::set(const char* d, size_t length, int32_t cp) noexcept
{
    data = const_cast<char*>(d);
    len = length;
    lenAtSet = length;
    codePage = cp;
}

// Case-insensitive hash: at most the first 5 bytes are copied, upper-cased and their byte values
// summed. For example, "abc" becomes "ABC", giving 65 + 66 + 67 = 198, the same as "ABC". Null
// data leaves the zero-filled buffer, which sums to 0.
size_t KaSubString::hash() const noexcept
{
    char buffer[kHashBufferSize] = {};
    size_t n = len < kHashPrefix ? len : kHashPrefix;
    if (data != nullptr)
        fastMemcpy(buffer, data, n);
    // The terminator at n stops KaDbcsStrUpper and the summing loop at the prefix; a zero byte
    // inside the prefix stops them earlier.
    buffer[n] = 0;
    KaDbcsStrUpper(buffer);
    size_t sum = 0;
    for (size_t i = 0; i < kHashBufferSize && buffer[i] != 0; ++i)
        sum += static_cast<unsigned char>(buffer[i]);
    return sum;
}

size_t KaSubString::findChar(char byte, size_t start) const noexcept
{
    // Each search and edit below forwards to the shared KaStringOps body, specialised by
    // NarrowText for 8-bit stepping, measuring and quoting.
    return Ops::findChar<NarrowText>(*this, byte, start);
}

size_t KaSubString::find(const char* pattern, size_t start) const noexcept
{
    return Ops::find<NarrowText>(*this, pattern, start);
}

size_t KaSubString::countChar(char byte) const noexcept
{
    return Ops::countChar<NarrowText>(*this, byte);
}

size_t KaSubString::indexIn(const char* const* list, size_t count) const noexcept
{
    return Ops::indexIn<NarrowText>(*this, list, count);
}

size_t KaSubString::indexInNoCase(const char* const* list, size_t count) const noexcept
{
    return Ops::indexInNoCase<NarrowText>(*this, list, count);
}

void KaSubString::trimRight() noexcept
{
    Ops::trimRight<NarrowText>(*this);
}

int KaSubString::isBraced() const noexcept
{
    return Ops::isBraced(*this);
}

int KaSubString::needsBraces() const noexcept
{
    return Ops::needsBraces<NarrowText>(*this);
}

KaStatus KaSubString::stripBracesInto(KaString& destination) const noexcept
{
    return Ops::stripBracesInto<NarrowText>(*this, destination);
}

KaStatus KaSubString::unescapeBracedInto(KaString& destination, char closing) const noexcept
{
    return Ops::unescapeBracedInto<NarrowText>(*this, destination, closing);
}

// Fewer than 2 bytes cannot hold both an opening and a closing quote, so an empty terminated text
// is written. destination must be writable in either case.
char* KaSubString::unquoteInto(char* destination) const noexcept
{
    if (data == nullptr || len < 2) {
        destination[0] = 0;
        return destination;
    }
    return strUnquote(destination, data, len);
}

// Always quotes with a single quote and doubles any inside; destination needs up to 2 * len + 3
// bytes. Null data is quoted as empty text.
char* KaSubString::quoteInto(char* destination) const noexcept
{
    return strQuote(destination, data != nullptr ? data : kEmpty, len, codePage, '\'');
}

KaStatus KaSubString::splitLines(KaArray& lines) const noexcept
{
    return Ops::splitLines<NarrowText>(*this, lines);
}

// ---- KaString ------------------------------------------------------------

KaString::KaString() noexcept : KaSubString(), capacity(0), owns(1), wipes(0) {}

// A new string owns its buffer (owns = 1) and does not wipe it (wipes = 0); capacity 0 means no
// buffer yet.
KaString::KaString(int32_t cp) noexcept : KaSubString(cp), capacity(0), owns(1), wipes(0) {}

// The buffer is released through the shared body, which consults owns.
KaString::~KaString()
{
    Ops::releaseOwned(*this);
}

KaStatus KaString::reserve(size_t newCapacity)
{
    return Ops::reserve<NarrowText>(*this, newCapacity);
}

KaStatus KaString::ensureCapacity(size_t needed) noexcept
{
    return Ops::ensureCapacity(*this, needed);
}

KaStatus KaString::assign(const char* text) noexcept
{
    return assign(text, text != nullptr ? fastStrlen(text) : 0, KA_TEXT_LOCALE);
}

KaStatus KaString::assign(const char* text, KaTextEncoding cp) noexcept
{
    return assign(text, text != nullptr ? fastStrlen(text) : 0, cp);
}

KaStatus KaString::assign(const char* d, size_t n) noexcept
{
    return assign(d, n, KA_TEXT_LOCALE);
}

// codePage changes only after the copy succeeds, so a failed assign leaves the encoding as it was.
KaStatus KaString::assign(const char* d, size_t n, int32_t cp) noexcept
{
    if (Ops::assign<NarrowText>(*this, d, n).failed())
        return KaStatus::failure();
    codePage = cp;
    return KaStatus::success();
}

KaStatus KaString::allocate(size_t n) noexcept
{
    return allocate(n, KA_TEXT_LOCALE);
}

// As with assign, the encoding is set only once allocation succeeds.
KaStatus KaString::allocate(size_t n, int32_t cp) noexcept
{
    if (Ops::allocate<NarrowText>(*this, n).failed())
        return KaStatus::failure();
    codePage = cp;
    return KaStatus::success();
}

// codePage is set after Ops::attach, so the encoding passed here is the one that holds.
void KaString::attach(char* d, size_t cap, int32_t cp, size_t length) noexcept
{
    Ops::attach(*this, d, cap, length);
    codePage = cp;
}

void KaString::attach(char* d, size_t cap, size_t length) noexcept
{
    attach(d, cap, KA_TEXT_LOCALE, length);
}

void KaString::adopt(char* d, size_t cap, int32_t cp, size_t length) noexcept
{
    // attach leaves ownership to Ops::attach; adopt then marks the buffer as owned.
    attach(d, cap, cp, length);
    owns = 1;
}

void KaString::freeBuffer() noexcept
{
    Ops::freeBuffer(*this);
}

KaStatus KaString::appendChar(char byte) noexcept
{
    return Ops::appendChar<NarrowText>(*this, byte);
}

KaStatus KaString::append(const char* text) noexcept
{
    return append(text, text != nullptr ? fastStrlen(text) : 0);
}

KaStatus KaString::append(const char* d, size_t n) noexcept
{
    return Ops::append<NarrowText>(*this, d, n);
}

KaStatus KaString::appendNumber(uint64_t value) noexcept
{
    // The shared body supplies the digit buffer; the lambda writes the decimal digits of value
    // into it.
    return Ops::appendNumber<NarrowText>(*this, [value](char* digits) { return u64ToText(digits, value); });
}

KaStatus KaString::appendSignedNumber(int64_t value) noexcept
{
    return Ops::appendNumber<NarrowText>(*this, [value](char* digits) { return i64ToText(digits, value); });
}

KaStatus KaString::replace(size_t position, size_t count, const char* d, size_t n) noexcept
{
    return Ops::replace<NarrowText>(*this, position, count, d, n);
}

KaStatus KaString::replaceRange(const KaSubString& range, const char* d, size_t n) noexcept
{
    return Ops::replaceRange<NarrowText>(*this, range, d, n);
}

KaStatus KaString::replaceAll(const char* pattern, size_t count, const char* replacement, size_t n) noexcept
{
    // The pattern is measured through NarrowText::length, so a null pattern counts as length 0.
    return Ops::replaceEach<NarrowText>(*this, pattern, NarrowText::length(pattern), count, replacement, n);
}

KaStatus KaString::replaceAll(const char* pattern, const char* replacement) noexcept
{
    // A null pattern changes nothing and reports success; a null replacement counts as empty, so
    // each match is deleted.
    if (pattern == nullptr)
        return KaStatus::success();
    return replaceAll(pattern, fastStrlen(pattern), replacement, replacement != nullptr ? fastStrlen(replacement) : 0);
}

KaStatus KaString::quote(char quoteByte) noexcept
{
    return Ops::quote<NarrowText>(*this, quoteByte);
}

void KaString::unquote() noexcept
{
    Ops::unquote<NarrowText>(*this);
}

KaStatus KaString::appendQuoted(const KaString& other, char quoteByte) noexcept
{
    return Ops::appendQuoted<NarrowText>(*this, other, quoteByte);
}

KaStatus KaString::ensureTrailingNewlines(size_t n) noexcept
{
    return Ops::ensureTrailingNewlines<NarrowText>(*this, n);
}

KaStatus KaString::wrap(size_t width, char q1, char q2, char q3) noexcept
{
    return Ops::wrap<NarrowText>(*this, width, q1, q2, q3);
}

KaStatus KaString::joinLines(char q1, char q2, char q3) noexcept
{
    // Runs of newlines are collapsed by the shared body; q1, q2 and q3 name the quote characters
    // it takes into account.
    return Ops::collapseRuns<NarrowText>(
        *this, [](char c) { return c == '\n'; }, q1, q2, q3);
}

KaStatus KaString::tabsToBlanks(char q1, char q2, char q3) noexcept
{
    return Ops::collapseRuns<NarrowText>(
        *this, [](char c) { return c == '\t'; }, q1, q2, q3);
}

KaStatus KaString::crlfToBlanks(char q1, char q2, char q3) noexcept
{
    return Ops::collapseRuns<NarrowText>(
        *this, [](char c) { return c == '\r' || c == '\n'; }, q1, q2, q3);
}

// Line comments go first: each "--" is removed up to the newline after it, which stays. For
// example, "a -- b\nc" becomes "a \nc". Each search restarts at pos, because the text after it has
// moved left.
KaStatus KaString::removeComments() noexcept
{
    for (size_t pos = find("--", 0); pos < len; pos = find("--", pos)) {
        size_t nl = find("\n", pos + 2);
        if (replace(pos, nl - pos, nullptr, 0).failed())
            return KaStatus::failure();
    }
    for (size_t pos = find("/*", 0); pos < len; pos = find("/*", pos)) {
        size_t close = find("*/", pos + 2);
        size_t end = close < len ? close + 2 : len;
        if (replace(pos, end - pos, nullptr, 0).failed())
            return KaStatus::failure();
    }
    return KaStatus::success();
}

// ---- KaStringEx ----------------------------------------------------------

KaStringEx::KaStringEx() noexcept : KaString()
{
    // The base constructor sets wipes to 0, so it is switched on here after that runs.
    wipes = 1;
}

KaStringEx::KaStringEx(int32_t cp) noexcept : KaString(cp)
{
    wipes = 1;
}

KaStringEx::~KaStringEx() = default;

KaStatus KaStringEx::reserve(size_t newCapacity)
{
    // Growth goes through the wiping form of reserve in place of the plain one.
    return Ops::reserveWiping<NarrowText>(*this, newCapacity);
}

// ---- KaReplaceString -----------------------------------------------------

KaReplaceString::KaReplaceString(KaString& t) noexcept
    : KaSubString(t.data, t.len, t.codePage), target(&t), writePos(0), readPos(0)
{}

KaReplaceString::~KaReplaceString()
{
    // Destruction runs Ops::closeGap on the target, so edits made through emit, copyThrough and
    // skip are settled there.
    Ops::closeGap<NarrowText>(*this);
}

KaStatus KaReplaceString::emit(const char* d, size_t n) noexcept
{
    return Ops::emit<NarrowText>(*this, d, n);
}

KaStatus KaReplaceString::emitQuoted(const char* d, size_t n, char quoteByte) noexcept
{
    return Ops::emitQuoted<NarrowText>(*this, d, n, quoteByte);
}

void KaReplaceString::copyThrough(size_t n) noexcept
{
    Ops::copyThrough<NarrowText>(*this, n);
}

void KaReplaceString::skip(size_t n) noexcept
{
    // skip needs no narrow-text traits, so it uses the untemplated shared body.
    Ops::skip(*this, n);
}
