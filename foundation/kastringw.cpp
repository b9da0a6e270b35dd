// UTF-16 strings, the rewriter and the upper-cased key caches.
#include "foundation/kastringw.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "foundation/codepage.h"
#include "foundation/dbcs.h"
#include "foundation/icucache.h"
#include "foundation/icuconv.h"
#include "foundation/kaowner.h"
#include "foundation/numtext.h"
#include "foundation/fast.h"
#include "foundation/kaerror.h"
#include "foundation/kastr.h"
#include "foundation/kastring.h"
#include "foundation/kastringops.h"
#include "foundation/kathread.h"
#include "foundation/ram.h"
#include "kamessages.h"

namespace {

// Size in bytes of one UTF-16 unit. The locale branch of assignNarrow uses it to check that a
// block of 2n+1 units still fits in size_t.
constexpr size_t kUnit = sizeof(uint16_t);
// Units that hash looks at.
constexpr size_t kHashUnits = 6;

// Posts the conversion-failed error with SQLSTATE 01004 and the right-truncation message.
// assignNarrow uses it for oversized or undecodable UTF-8, and WideText::postCut uses it for a
// surrogate cut off at the end.
void postConversionFailed() noexcept
{
    errPost(MSG_CONVERSION_FAILED)->setSqlstate("01004")->setSqlstateMsg(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
}

// Length of the character at i of a counted text, never past len.
size_t stepAt(const uint16_t* data, size_t len, size_t i)
{
    // Gives 2 only when a lead surrogate at i has a trail surrogate inside len; a lone lead or
    // trail counts as one unit. Example: units D83D DE00 at i=0 give 2 when len is 2, but only 1
    // when len is 1.
    return U16_IS_LEAD(data[i]) && i + 1 < len && U16_IS_TRAIL(data[i + 1]) ? 2 : 1;
}

// What the UTF-16 strings bring to the shared bodies.
struct WideText {
    using Unit = uint16_t;
    using View = KaSubStringW;
    using Owned = KaStringW;
    using Rewriter = KaReplaceStringW;

    // The view argument is unused; stepping depends only on the units and the count n.
    static size_t stepIn(const uint16_t* p, size_t i, size_t n, const KaSubStringW&) noexcept
    {
        return stepAt(p, n, i);
    }
    static size_t length(const uint16_t* text) noexcept { return wcslen16(text); }
    // std::isspace accepts only values an unsigned char can hold, so units of 256 and above are
    // never spaces here.
    static bool isSpace(uint16_t u) noexcept { return u < 256 && std::isspace(u) != 0; }
    // Reads p[1], so the caller must make sure that two units are readable.
    static bool pairAt(const uint16_t* p) noexcept { return U16_IS_LEAD(p[0]) && U16_IS_TRAIL(p[1]); }
    // Compares the counted view against a terminated list entry without regard to case.
    static bool equalNoCase(const KaSubStringW& v, const uint16_t* entry) noexcept
    {
        return strEqualNoCaseNW(v.data, v.len, entry) != 0;
    }
    // The view argument is ignored; q is the quote unit passed to strQuoteW.
    static uint16_t* quote(uint16_t* dst, const uint16_t* src, size_t n, const KaSubStringW&, uint16_t q) noexcept
    {
        return strQuoteW(dst, src, n, q);
    }
    static uint16_t* unquote(uint16_t* dst, const uint16_t* src, size_t n) noexcept { return strUnquoteW(dst, src, n); }
    // A high surrogate at the end of the text has lost its partner.
    static bool cutAt(const uint16_t* p, size_t i, size_t n) noexcept { return U16_IS_LEAD(p[i]) && i + 1 >= n; }
    // A surrogate cut off at the end is reported with the same conversion-failed diagnostic.
    static void postCut() noexcept { postConversionFailed(); }
};

using Ops = KaStringOps;

}  // namespace

// ---- KaSubStringW ------------------------------------------------------------

KaSubStringW::KaSubStringW(const uint16_t* text, size_t length) noexcept
    : len(length), data(const_cast<uint16_t*>(text))
{}

// The text must be terminated, because wcslen16 gives the length.
KaSubStringW::KaSubStringW(const uint16_t* terminated) noexcept
    : len(wcslen16(terminated)), data(const_cast<uint16_t*>(terminated))
{}

KaSubStringW::~KaSubStringW() = default;

// Casts other to KaSubStringW without checking, so callers must pass only UTF-16 views. The
// case-insensitive result is narrowed to int16_t.
int16_t KaSubStringW::compare(const KaObject& other) const
{
    const auto& o = static_cast<const KaSubStringW&>(other);
    return static_cast<int16_t>(strCompareNoCaseNNW(data, len, o.data, o.len));
}

// Nothing is copied: the view points at the caller's units, which must outlive it.
void KaSubStringW::set(const uint16_t* text, size_t length) noexcept
{
    data = const_cast<uint16_t*>(text);
    len = length;
}

// Only the first kHashUnits units are hashed, after upper-casing, so keys that differ only in case
// or after the sixth unit collide. Example: "abc" becomes "ABC", and h = 65 + (66<<3) + (67<<6) =
// 65 + 528 + 4288 = 4881.
uint32_t KaSubStringW::hash() const noexcept
{
    // One extra unit keeps the copy terminated for KaUtf16StrUpper.
    uint16_t buf[kHashUnits + 1] = {};
    size_t n = len < kHashUnits ? len : kHashUnits;
    if (data != nullptr)
        Ops::copyUnits(buf, data, n);
    buf[n] = 0;
    KaUtf16StrUpper(buf);
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i)
        h += static_cast<uint32_t>(buf[i]) << (3 * i);
    return h;
}

size_t KaSubStringW::findChar(uint16_t unit, size_t start) const noexcept
{
    // The search, count, trim, brace and split helpers that follow share their bodies with the
    // narrow strings through Ops, and WideText supplies the UTF-16 rules.
    return Ops::findChar<WideText>(*this, unit, start);
}

size_t KaSubStringW::find(const uint16_t* pattern, size_t start) const noexcept
{
    return Ops::find<WideText>(*this, pattern, start);
}

size_t KaSubStringW::countChar(uint16_t unit) const noexcept
{
    return Ops::countChar<WideText>(*this, unit);
}

size_t KaSubStringW::indexIn(const uint16_t* const* list, size_t count) const noexcept
{
    return Ops::indexIn<WideText>(*this, list, count);
}

size_t KaSubStringW::indexInNoCase(const uint16_t* const* list, size_t count) const noexcept
{
    return Ops::indexInNoCase<WideText>(*this, list, count);
}

void KaSubStringW::trimRight() noexcept
{
    Ops::trimRight<WideText>(*this);
}

int KaSubStringW::isBraced() const noexcept
{
    return Ops::isBraced(*this);
}

int KaSubStringW::needsBraces() const noexcept
{
    return Ops::needsBraces<WideText>(*this);
}

KaStatus KaSubStringW::stripBracesInto(KaStringW& dest) const noexcept
{
    return Ops::stripBracesInto<WideText>(*this, dest);
}

KaStatus KaSubStringW::unescapeBracedInto(KaStringW& dest, uint16_t closing) const noexcept
{
    return Ops::unescapeBracedInto<WideText>(*this, dest, closing);
}

// Returns dest rather than strUnquoteW's result; dest must have room for the unquoted text.
uint16_t* KaSubStringW::unquoteInto(uint16_t* dest) const noexcept
{
    strUnquoteW(dest, data, len);
    return dest;
}

uint16_t* KaSubStringW::quoteInto(uint16_t* dest) const noexcept
{
    // Always quotes with a single quote; KaStringW::quote lets the caller choose the quote unit.
    strQuoteW(dest, data, len, '\'');
    return dest;
}

KaStatus KaSubStringW::splitLines(KaArray& out) const noexcept
{
    return Ops::splitLines<WideText>(*this, out);
}

// ---- KaStringW ---------------------------------------------------------------

KaStringW::~KaStringW()
{
    // The owned buffer is released and data cleared before the narrow copy is dropped.
    Ops::releaseOwned(*this);
    data = nullptr;
    releaseNarrow();
}

// The narrow copy is zeroed before it is freed only when wipes is set, as KaStringWEx sets it.
void KaStringW::releaseNarrow() noexcept
{
    if (narrow == nullptr)
        return;
    if (wipes)
        fastMemzero(narrow, narrowBytes);
    // The string's own narrow copy.
    ramFree(narrow);
    narrow = nullptr;
    narrowBytes = 0;
}

KaStatus KaStringW::reserve(size_t newCapacity) noexcept
{
    return Ops::reserve<WideText>(*this, newCapacity);
}

KaStatus KaStringW::assign(const uint16_t* terminated) noexcept
{
    return assign(terminated, wcslen16(terminated));
}

KaStatus KaStringW::assign(const uint16_t* text, size_t n) noexcept
{
    return Ops::assign<WideText>(*this, text, n);
}

// Three input forms are handled. KA_TEXT_UTF16 reads the bytes as n units, KA_TEXT_LOCALE decodes
// through mbrtowc, and any other form goes through ICU as UTF-8.
KaStatus KaStringW::assignNarrow(const char* bytes, size_t n, int32_t form) noexcept
{
    if (form == KA_TEXT_UTF16)
        return assign(reinterpret_cast<const uint16_t*>(bytes), n);
    if (bytes == nullptr)
        n = 0;
    if (form == KA_TEXT_LOCALE) {
        // Each byte yields at most two units, so 2n+1 units with the terminator are allocated;
        // this check keeps (2n+1)*kUnit within size_t.
        if (n > (SIZE_MAX / kUnit - 1) / 2) {
            ramOutOfMemory();
            return KaStatus::failure();
        }
        RamWipedPtr<uint16_t> owned = Ops::newBlock<uint16_t>(*this, 2 * n + 1);
        uint16_t* block = owned.get();
        if (block == nullptr)
            return KaStatus::failure();
        size_t w = 0;
        size_t i = 0;
        while (i < n) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            // ASCII bytes are copied as units without calling the locale.
            if (b < 0x80) {
                block[w++] = b;
                ++i;
                continue;
            }
            // Each character is decoded from a fresh initial state.
            std::mbstate_t state{};
            wchar_t wc = 0;
            // The decoder may look at no more than MB_CUR_MAX bytes and never past n.
            size_t room = n - i < MB_CUR_MAX ? n - i : MB_CUR_MAX;
            size_t used = std::mbrtowc(&wc, bytes + i, room, &state);
            // A value of -2 means the sequence is incomplete at the end of the input; it is
            // replaced by U+FFFD in the same way as an invalid byte, and decoding resumes at the
            // next byte.
            if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
                // A byte the locale cannot read stands for itself as U+FFFD.
                block[w++] = 0xFFFD;
                ++i;
                continue;
            }
            uint32_t c = static_cast<uint32_t>(wc);
            // A supplementary code point becomes a surrogate pair, for example 0x1F600 becomes
            // D83D DE00. Values above 0x10FFFF become U+FFFD.
            if (c > 0xFFFF && c <= 0x10FFFF) {
                block[w++] = U16_LEAD(c);
                block[w++] = U16_TRAIL(c);
            } else {
                block[w++] = c > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(c);
            }
            i += used;
        }
        block[w] = 0;
        Ops::takeBlock(*this, std::move(owned), w, 2 * n + 1);
        return KaStatus::success();
    }
    // UTF-8 never yields more units than bytes, so n+1 units are enough. ICU takes int32_t
    // lengths, which is why n is limited.
    if (n > static_cast<size_t>(INT32_MAX) - 1) {
        postConversionFailed();
        return KaStatus::failure();
    }
    RamWipedPtr<uint16_t> owned = Ops::newBlock<uint16_t>(*this, n + 1);
    uint16_t* block = owned.get();
    if (block == nullptr)
        return KaStatus::failure();
    int32_t produced = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The capacity passed is n, so the unit at index n stays free for the terminator.
    u_strFromUTF8(reinterpret_cast<UChar*>(block), static_cast<int32_t>(n), &produced, bytes, static_cast<int32_t>(n),
                  &status);
    if (U_FAILURE(status)) {
        postConversionFailed();
        return KaStatus::failure();
    }
    block[produced] = 0;
    Ops::takeBlock(*this, std::move(owned), static_cast<size_t>(produced), n + 1);
    return KaStatus::success();
}

// Bad input never fails here. Invalid sequences become U+FFFD, and any other ICU failure leaves
// the string empty while success is still returned.
KaStatus KaStringW::assignUtf8Substituting(const char* bytes, size_t n) noexcept
{
    if (bytes == nullptr)
        n = 0;
    // Here oversized input is reported as out of memory rather than as a conversion failure.
    if (n > static_cast<size_t>(INT32_MAX) - 1) {
        ramOutOfMemory();
        return KaStatus::failure();
    }
    // Each faulty byte gives at most one unit, as each good one does.
    RamWipedPtr<uint16_t> owned = Ops::newBlock<uint16_t>(*this, n + 1);
    uint16_t* block = owned.get();
    if (block == nullptr)
        return KaStatus::failure();
    int32_t produced = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(block), static_cast<int32_t>(n), &produced, bytes,
                         static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        produced = 0;
    block[produced] = 0;
    Ops::takeBlock(*this, std::move(owned), static_cast<size_t>(produced), n + 1);
    return KaStatus::success();
}

// The caller keeps ownership of converter. The block has n+1 units, with n passed to
// toUnicodeCounted as the room for text.
KaStatus KaStringW::assignFromCodePage(const char* bytes, size_t n, UConverter* converter) noexcept
{
    RamWipedPtr<uint16_t> owned = Ops::newBlock<uint16_t>(*this, Ops::sizeSum(n, 1));
    uint16_t* block = owned.get();
    if (block == nullptr)
        return KaStatus::failure();
    size_t written = 0;
    if (n > 0) {
        // One unit is kept back for the terminator.
        int32_t result = toUnicodeCounted(block, n, bytes, n, &written, nullptr, converter, 0);
        // A nonzero result from convResultToDiag means a diagnostic was posted, and the string is
        // left unchanged.
        if (convResultToDiag(result))
            return KaStatus::failure();
    }
    block[written] = 0;
    Ops::takeBlock(*this, std::move(owned), written, n + 1);
    return KaStatus::success();
}

// Opens the converter for the code page's IANA name and always closes it after the assignment,
// whatever the result.
KaStatus KaStringW::assignFromCodePageNumber(const char* bytes, size_t n, int64_t codePage) noexcept
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(ianaConverterName(codePage), &status);
    if (U_FAILURE(status)) {
        // U_FILE_ACCESS_ERROR means the converter data cannot be found; the error names the code
        // page number as decimal text.
        if (status == U_FILE_ACCESS_ERROR) {
            char number[kNumTextCapacity + 1];
            i64ToText(number, codePage);
            errPost(MSG_CONVERTER_NOT_AVAILABLE)->addParamText(number);
            return KaStatus::failure();
        }
        return KaStatus::failureIf(icuErrorToDiag(status) != 0);
    }
    const KaStatus result = assignFromCodePage(bytes, n, converter);
    ucnv_close(converter);
    return result;
}

KaStatus KaStringW::allocate(size_t n) noexcept
{
    return Ops::allocate<WideText>(*this, n);
}

void KaStringW::attach(uint16_t* buffer, size_t bufferCapacity, size_t length) noexcept
{
    Ops::attach(*this, buffer, bufferCapacity, length);
}

// Behaves like attach, but then marks the buffer as owned by the string.
void KaStringW::adopt(uint16_t* buffer, size_t bufferCapacity, size_t length) noexcept
{
    attach(buffer, bufferCapacity, length);
    owns = true;
}

void KaStringW::freeBuffer() noexcept
{
    Ops::freeBuffer(*this);
}

KaStatus KaStringW::appendChar(uint16_t unit) noexcept
{
    return Ops::appendChar<WideText>(*this, unit);
}

KaStatus KaStringW::append(const uint16_t* text, size_t n) noexcept
{
    return Ops::append<WideText>(*this, text, n);
}

// Bytes are widened one to one without decoding, so byte 0xE9 becomes U+00E9. The capacity covers
// len+n units plus the terminator.
KaStatus KaStringW::appendNarrow(const char* bytes, size_t n) noexcept
{
    if (Ops::ensureCapacity(*this, Ops::sizeSum(len, n, 1)).failed())
        return KaStatus::failure();
    for (size_t i = 0; i < n; ++i)
        data[len + i] = static_cast<unsigned char>(bytes[i]);
    len += n;
    data[len] = 0;
    return KaStatus::success();
}

KaStatus KaStringW::appendNumber(uint64_t value) noexcept
{
    // The lambda writes the decimal digits into the unit buffer that Ops supplies.
    return Ops::appendNumber<WideText>(*this, [value](uint16_t* digits) { return u64ToTextW(digits, value); });
}

KaStatus KaStringW::appendSignedNumber(int64_t value) noexcept
{
    return Ops::appendNumber<WideText>(*this, [value](uint16_t* digits) { return i64ToTextW(digits, value); });
}

KaStatus KaStringW::replace(size_t pos, size_t count, const uint16_t* text, size_t n) noexcept
{
    return Ops::replace<WideText>(*this, pos, count, text, n);
}

KaStatus KaStringW::replaceRange(const KaSubStringW& range, const uint16_t* text, size_t n) noexcept
{
    return Ops::replaceRange<WideText>(*this, range, text, n);
}

KaStatus KaStringW::replaceAll(const uint16_t* pattern, size_t patternLen, const uint16_t* replacement,
                               size_t n) noexcept
{
    // patternLen is passed twice to replaceEach.
    return Ops::replaceEach<WideText>(*this, pattern, patternLen, patternLen, replacement, n);
}

// Terminated overload; both lengths come from wcslen16.
KaStatus KaStringW::replaceAll(const uint16_t* pattern, const uint16_t* replacement) noexcept
{
    return replaceAll(pattern, wcslen16(pattern), replacement, wcslen16(replacement));
}

KaStatus KaStringW::quote(uint16_t quoteUnit) noexcept
{
    return Ops::quote<WideText>(*this, quoteUnit);
}

void KaStringW::unquote() noexcept
{
    Ops::unquote<WideText>(*this);
}

KaStatus KaStringW::appendQuoted(const KaStringW& other, uint16_t quoteUnit) noexcept
{
    return Ops::appendQuoted<WideText>(*this, other, quoteUnit);
}

KaStatus KaStringW::ensureTrailingNewlines(size_t n) noexcept
{
    return Ops::ensureTrailingNewlines<WideText>(*this, n);
}

KaStatus KaStringW::wrap(size_t width, uint16_t q1, uint16_t q2, uint16_t q3) noexcept
{
    return Ops::wrap<WideText>(*this, width, q1, q2, q3);
}

KaStatus KaStringW::joinLines(uint16_t q1, uint16_t q2, uint16_t q3) noexcept
{
    // joinLines, tabsToBlanks and crlfToBlanks differ only in the predicate given to collapseRuns:
    // newlines, tabs, or CR and LF. q1 to q3 are passed through unchanged.
    return Ops::collapseRuns<WideText>(
        *this, [](uint16_t u) { return u == '\n'; }, q1, q2, q3);
}

KaStatus KaStringW::tabsToBlanks(uint16_t q1, uint16_t q2, uint16_t q3) noexcept
{
    return Ops::collapseRuns<WideText>(
        *this, [](uint16_t u) { return u == '\t'; }, q1, q2, q3);
}

KaStatus KaStringW::crlfToBlanks(uint16_t q1, uint16_t q2, uint16_t q3) noexcept
{
    return Ops::collapseRuns<WideText>(
        *this, [](uint16_t u) { return u == '\r' || u == '\n'; }, q1, q2, q3);
}

// Any earlier narrow copy is freed first, so a pointer from a previous call is invalid afterwards.
// The result belongs to this string.
const char* KaStringW::toNarrow(int32_t form) noexcept
{
    releaseNarrow();
    const uint16_t* text = data;
    size_t n = data != nullptr ? len : 0;
    if (form == KA_TEXT_UTF8) {
        // One unit yields at most three UTF-8 bytes, and a surrogate pair yields four bytes from
        // two units. For example, two units need at most 6 bytes, and a pair uses 4 of them.
        if (n > (static_cast<size_t>(INT32_MAX) - 1) / 3) {
            errPost(MSG_CONVERSION_FAILED);
            return nullptr;
        }
        size_t bytes = 3 * n + 1;
        // The block stays in RamWipedPtr until release hands it to narrow after a successful
        // conversion.
        RamWipedPtr<char> block(static_cast<char*>(ramAlloc(bytes)), bytes);
        if (!block)
            return nullptr;
        int32_t produced = 0;
        UErrorCode status = U_ZERO_ERROR;
        // ICU may write up to 3n bytes, which leaves the last byte for the terminator.
        u_strToUTF8(block.get(), static_cast<int32_t>(3 * n), &produced, reinterpret_cast<const UChar*>(text),
                    static_cast<int32_t>(n), &status);
        if (U_FAILURE(status)) {
            // Text that is not UTF-16 (a lone surrogate) has no UTF-8 form.
            errPost(MSG_CONVERSION_FAILED);
            return nullptr;
        }
        block.get()[produced] = 0;
        narrow = block.release();
        narrowBytes = bytes;
        return narrow;
    }
    // The locale's encoding: at most MB_CUR_MAX bytes for each character,
    // and no character is shorter than one unit.
    size_t perUnit = MB_CUR_MAX > 3 ? MB_CUR_MAX : 3;
    if (n > (SIZE_MAX - 1) / perUnit) {
        ramOutOfMemory();
        return nullptr;
    }
    size_t bytes = perUnit * n + 1;
    auto* block = static_cast<char*>(ramAlloc(bytes));
    if (block == nullptr)
        return nullptr;
    size_t w = 0;
    // A surrogate pair is joined into one code point before wcrtomb; a lone surrogate is passed on
    // as it is.
    for (size_t i = 0; i < n;) {
        uint32_t c = text[i];
        size_t step = stepAt(text, n, i);
        if (step == 2)
            c = U16_GET_SUPPLEMENTARY(text[i], text[i + 1]);
        i += step;
        char mb[MB_LEN_MAX];
        std::mbstate_t state{};
        size_t m = std::wcrtomb(mb, static_cast<wchar_t>(c), &state);
        // wcrtomb reports -1 for a character the locale cannot encode, and a single '?' takes its
        // place.
        if (m == static_cast<size_t>(-1)) {
            // A character the locale cannot show.
            mb[0] = '?';
            m = 1;
        }
        std::memcpy(block + w, mb, m);
        w += m;
    }
    block[w] = 0;
    narrow = block;
    // narrowBytes records the full allocation so releaseNarrow can wipe all of it.
    narrowBytes = bytes;
    return narrow;
}

// ---- KaStringWEx ----------------------------------------------------------------

KaStringWEx::KaStringWEx() noexcept
{
    // Setting wipes makes releaseNarrow zero the narrow copy, and reserve below uses the wiping
    // variant when it grows.
    wipes = true;
}

KaStringWEx::~KaStringWEx() = default;

KaStatus KaStringWEx::reserve(size_t newCapacity) noexcept
{
    return Ops::reserveWiping<WideText>(*this, newCapacity);
}

// ---- KaReplaceStringW -------------------------------------------------------------

KaReplaceStringW::KaReplaceStringW(KaStringW& rewritten) noexcept
    : KaSubStringW(rewritten.data, rewritten.len), target(&rewritten)
{}

// The rewriter ends its work by passing itself to closeGap when it is destroyed.
KaReplaceStringW::~KaReplaceStringW()
{
    Ops::closeGap<WideText>(*this);
}

void KaReplaceStringW::copyThrough(size_t n) noexcept
{
    Ops::copyThrough<WideText>(*this, n);
}

void KaReplaceStringW::skip(size_t n) noexcept
{
    Ops::skip(*this, n);
}

KaStatus KaReplaceStringW::emit(const uint16_t* units, size_t n) noexcept
{
    return Ops::emit<WideText>(*this, units, n);
}

KaStatus KaReplaceStringW::emitQuoted(const uint16_t* units, size_t n, uint16_t quoteUnit) noexcept
{
    return Ops::emitQuoted<WideText>(*this, units, n, quoteUnit);
}

// ---- Upper-cased key caches ------------------------------------------------------------

namespace {

// The key's keyLen units are copied into upper and upper-cased in place, and filled is set so
// later calls reuse them. Every caller first checks that keyLen is at most kUpperKeyInline.
void fillUpper(UpperKeyCacheW* cache)
{
    Ops::copyUnits(cache->upper, cache->key->data, cache->keyLen);
    KaUtf16StrUpperN(cache->upper, cache->keyLen);
    cache->filled = true;
}

// The narrow variant upper-cases with the DBCS rules instead of the UTF-16 ones.
void fillUpper(UpperKeyCache* cache)
{
    Ops::copyUnits(cache->upper, cache->key->data, cache->keyLen);
    KaDbcsStrUpperN(cache->upper, cache->keyLen);
    cache->filled = true;
}

// These overloads let upperKeyEqualIn fall back to a full case-insensitive comparison for keys too
// long for the cache.
int equalNoCase(const UpperKeyCacheW* cache, const uint16_t* text, size_t length)
{
    return strEqualNoCaseNNW(cache->key->data, cache->keyLen, text, length);
}

int equalNoCase(const UpperKeyCache* cache, const char* text, size_t length)
{
    return strEqualNoCaseN(cache->key->data, cache->keyLen, text, length);
}

// The key's upper-case form is made only when the plain comparison fails and
// the key fits the cache; a longer key is compared without case each time.
template <typename Cache, typename Unit>
int upperKeyEqualIn(Cache* cache, const Unit* text, size_t length)
{
    // Texts of different lengths never match, even if they would compare equal without regard to
    // case.
    if (cache->keyLen != length)
        return 0;
    if (!cache->filled) {
        // An exact byte match, or two empty texts, counts as equal without filling the cache.
        if (length == 0 || fastMemeq(cache->key->data, text, length * sizeof(Unit)))
            return 1;
        if (cache->keyLen > kUpperKeyInline)
            return equalNoCase(cache, text, length);
        fillUpper(cache);
    }
    // Once filled, the text must equal the upper-cased key byte for byte. Example: key "abc" with
    // text "ABC" misses the plain comparison, upper becomes "ABC", and the result is 1; text "Abc"
    // gives 0.
    return length == 0 || fastMemeq(cache->upper, text, length * sizeof(Unit)) ? 1 : 0;
}

}  // namespace

// The hash is the first upper-cased unit of the key, and an empty key hashes to 0.
uint16_t upperKeyHashW(UpperKeyCacheW* cache) noexcept
{
    if (cache->keyLen == 0)
        return 0;
    if (cache->keyLen <= kUpperKeyInline) {
        if (!cache->filled)
            fillUpper(cache);
        return cache->upper[0];
    }
    // A long key has only its first character (one or two units) upper-cased into upper. filled
    // stays false, so later calls still take the long-key paths.
    size_t first = stepAt(cache->key->data, cache->keyLen, 0);
    Ops::copyUnits(cache->upper, cache->key->data, first);
    KaUtf16StrUpperN(cache->upper, first);
    return cache->upper[0];
}

int upperKeyCompareW(UpperKeyCacheW* cache, const uint16_t* text, size_t length) noexcept
{
    // Long keys are compared without case each time. Short keys compare the cached upper-case form
    // by code point against text exactly as given.
    if (cache->keyLen > kUpperKeyInline)
        return strCompareNoCaseNNW(cache->key->data, cache->keyLen, text, length);
    if (!cache->filled)
        fillUpper(cache);
    return strCompareCodePointNW(cache->upper, cache->keyLen, text, length);
}

int upperKeyEqualW(UpperKeyCacheW* cache, const uint16_t* text, size_t length) noexcept
{
    return upperKeyEqualIn(cache, text, length);
}

int upperKeyEqual(UpperKeyCache* cache, const char* text, size_t length) noexcept
{
    return upperKeyEqualIn(cache, text, length);
}

// Returns a separate UTF-8 copy in wiped storage, or nullptr if allocation or conversion fails. A
// null text is converted as the empty string.
RamWipedText strDupUtf8W(const uint16_t* text) noexcept
{
    static const uint16_t kEmpty[1] = {0};
    // The text may be a password (KeyStorePassword, KeyPassword): the
    // working copies are wiped as they go.
    KaStringWEx wide;
    // KaStringWEx wipes its narrow copy when released, so the intermediate UTF-8 bytes are cleared
    // once wide goes out of scope.
    if (wide.assign(text != nullptr ? text : kEmpty, strLenOrZeroW(text)).failed())
        return nullptr;
    const char* narrow = wide.toNarrow(KA_TEXT_UTF8);
    if (narrow == nullptr)
        return nullptr;
    // The copy includes narrow's terminator, n+1 bytes in all.
    size_t n = std::strlen(narrow);
    RamWipedText out(static_cast<char*>(ramAlloc(n + 1)));
    if (out != nullptr)
        std::memcpy(out.get(), narrow, n + 1);
    return out;
}
