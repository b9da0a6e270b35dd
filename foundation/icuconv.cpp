// ICU conversion routines: pivot, character-wise and UTF-16/UTF-8 paths.
#include "foundation/icuconv.h"

#include <atomic>
#include <cstring>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "foundation/codepage.h"
#include "foundation/fast.h"
#include "foundation/kastr.h"

namespace {

// ICU takes buffer lengths as int32_t, so every routine below rejects a source or destination
// longer than INT32_MAX with kConvFailed instead of letting the cast wrap.
constexpr size_t kMaxIcuLength = static_cast<size_t>(INT32_MAX);

// ICU's UChar is a 16-bit code unit, so the caller's uint16_t text is handed to ICU as it stands,
// with no copy.
UChar* asUChar(uint16_t* p)
{
    return reinterpret_cast<UChar*>(p);
}

const UChar* asUChar(const uint16_t* p)
{
    return reinterpret_cast<const UChar*>(p);
}

// For the routines that write whole characters and a terminator: the last
// tail bytes are cleared first, so that a character cut at the end leaves no
// stray bytes, and ICU gets the room less one byte for the terminator.
size_t boundedCapacity(char* dest, size_t destLen, size_t tail)
{
    // The cleared tail never reaches before the buffer. Example: destLen 10 with tail 4 clears
    // bytes 6..9 and returns 9 as ICU's capacity, so dest[9] stays free for the terminator.
    if (tail > destLen)
        tail = destLen;
    if (tail > 0)
        std::memset(dest + destLen - tail, 0, tail);
    // An empty buffer gives ICU a capacity of 0, so any text at all comes back as an overflow.
    return destLen > 0 ? destLen - 1 : 0;
}

// The result of such a routine: the terminator kept out of ICU's capacity
// lets text that fills the rest of the buffer exactly still fit.
int32_t boundedResult(char* dest, size_t destLen, size_t total, UErrorCode status)
{
    // An overflow is not a failure here; it falls through to the length test and comes back as
    // kConvTruncated.
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
        return icuErrorToResult(status);
    // Example: destLen 10 gives a capacity of 9. A total of 9 puts the terminator at dest[9] and
    // returns kConvDone. A total of 10 or more is truncated, and dest[9] was already cleared by
    // boundedCapacity.
    if (total < destLen) {
        dest[total] = 0;
        return kConvDone;
    }
    return kConvTruncated;
}

// --- Which converters map ASCII to itself ---------------------------------
// Answers for table-driven converters are probed once per converter name and
// kept here; the table is filled lock-free and only ever grows.
constexpr size_t kAsciiMemoSlots = 64;
// Names of 64 characters or more, terminator included, are never stored, so such converters are
// probed on every call.
constexpr size_t kAsciiMemoName = 64;

struct AsciiMemoSlot {
    // State 1 keeps readers away from a slot whose name is still being copied; only state 2 is
    // read.
    std::atomic<uint32_t> state;  // 0 free, 1 being written, 2 ready
    bool transparent;
    char name[kAsciiMemoName];
};

// Static storage, so every slot starts at state 0. Slots never go back to 0, and each writer takes
// the first slot it can claim, so claimed slots form an unbroken run from the front.
AsciiMemoSlot asciiMemo[kAsciiMemoSlots];

// Returns 1 only when the 128 bytes 0..127 decode to exactly the units 0..127, and those units
// encode back to exactly the same bytes. Any failure, including a failed clone, gives 0.
int probeAscii(UConverter* converter)
{
    UErrorCode status = U_ZERO_ERROR;
    // A clone with stopping callbacks, so that the probe neither disturbs the
    // caller's converter nor reaches its substitution callback.
    UConverter* clone = ucnv_clone(converter, &status);
    if (U_FAILURE(status))
        return 0;
    // The status of the clone is passed on, so if the clone or either callback setting fails, the
    // U_SUCCESS test below skips both round trips.
    ucnv_setToUCallBack(clone, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(clone, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    char bytes[128];
    UChar units[128];
    for (int i = 0; i < 128; ++i) {
        bytes[i] = static_cast<char>(i);
        units[i] = static_cast<UChar>(i);
    }
    // One slot more than the 128 expected, which leaves room for the terminator the ucnv_*Chars
    // calls add. Output of any other length still fails the n == 128 test.
    UChar unitsOut[129];
    char bytesOut[129];
    int ok = 0;
    if (U_SUCCESS(status)) {
        int32_t n = ucnv_toUChars(clone, unitsOut, 129, bytes, 128, &status);
        ok = U_SUCCESS(status) && n == 128 && std::memcmp(unitsOut, units, sizeof(units)) == 0;
    }
    if (ok) {
        // The decoding may have left a warning in status, so it is cleared before the encoding is
        // tried.
        status = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(clone, bytesOut, 129, units, 128, &status);
        ok = U_SUCCESS(status) && n == 128 && std::memcmp(bytesOut, bytes, sizeof(bytes)) == 0;
    }
    ucnv_close(clone);
    return ok;
}

}  // namespace

// 1 when the converter maps the bytes 0..127 to the same code points and back, so ASCII can be
// copied byte for byte. Converter families known to do so are answered at once. Table-driven
// families are probed, with the answer kept in asciiMemo. Every other family gives 0.
int isAsciiTransparent(UConverter* converter) noexcept
{
    if (converter == nullptr)
        return 0;
    switch (ucnv_getType(converter)) {
    case UCNV_UTF8:
    case UCNV_CESU8:
    case UCNV_US_ASCII:
    case UCNV_LATIN_1: return 1;
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_DBCS: break;
    default:
        // UTF-16/32, EBCDIC stateful, ISO-2022, HZ, UTF-7, SCSU, BOCU-1 ...
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(converter, &status);
    // Without a name nothing can be memoised, so the converter is probed on every call.
    if (U_FAILURE(status) || name == nullptr)
        return probeAscii(converter);
    size_t nameLen = std::strlen(name);
    // Because slots are claimed from the front, the first free slot ends the search. A slot still
    // being written (state 1) is passed over.
    for (AsciiMemoSlot& slot : asciiMemo) {
        uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state == 0)
            break;
        // The acquire load of state 2 pairs with the release store below, so the name and the
        // answer it guards are complete when read.
        if (state == 2 && std::strcmp(slot.name, name) == 0)
            return slot.transparent ? 1 : 0;
    }
    // Two threads that miss at the same time may both probe and both store the same name. Lookups
    // then stop at the first ready match, and both answers agree.
    int transparent = probeAscii(converter);
    if (nameLen < kAsciiMemoName) {
        for (AsciiMemoSlot& slot : asciiMemo) {
            uint32_t expected = 0;
            // Claiming with a compare-exchange from 0 lets only one writer fill a slot. When all
            // 64 slots are taken, the answer is simply not kept.
            if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
                std::memcpy(slot.name, name, nameLen + 1);
                slot.transparent = transparent != 0;
                // The release store publishes the name and the answer together to readers that
                // load state 2.
                slot.state.store(2, std::memory_order_release);
                break;
            }
        }
    }
    return transparent;
}

int32_t icuErrorToResult(UErrorCode status) noexcept
{
    switch (status) {
    case U_ZERO_ERROR: return kConvDone;
    case U_FILE_ACCESS_ERROR: return kConvNoData;
    // An unmappable character reaches this mapping only when a stopping callback reported it, and
    // it is shown to the caller as a replacement.
    case U_ILLEGAL_CHAR_FOUND: return kConvReplaced;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE: return kConvBadTable;
    case U_BUFFER_OVERFLOW_ERROR:
    // ICU's not-terminated warning means the output filled the buffer exactly with no room for a
    // terminator, so it counts as truncated.
    case U_STRING_NOT_TERMINATED_WARNING: return kConvTruncated;
    default:
        // Other warnings (fallback used, default converter) are successes.
        return U_SUCCESS(status) ? kConvDone : kConvFailed;
    }
}

// Each unit is read before it is written, so source and destination may be the same array, as the
// in-place calls below rely on. Example: 0x1234 becomes 0x3412.
void swapBytes16(const uint16_t* source, uint16_t* destination, size_t units) noexcept
{
    for (size_t i = 0; i < units; ++i) {
        uint16_t u = source[i];
        destination[i] = static_cast<uint16_t>((u << 8) | (u >> 8));
    }
}

size_t wcslen16(const uint16_t* text) noexcept
{
    return text != nullptr ? strLenW(text) : 0;
}

// Opens and closes a converter of its own on every call, so it shares no state with any cache. It
// returns 0 when the code page has no converter.
int32_t maxCharSizeOf(int64_t codePage) noexcept
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(ianaConverterName(codePage), &status);
    if (U_FAILURE(status))
        return 0;
    int32_t size = ucnv_getMaxCharSize(converter);
    ucnv_close(converter);
    return size;
}

// --- Pivot conversion --------------------------------------------------------

namespace {

// Converts src[*in..srcLen) into dest[*out..destLen) through a UTF-16 pivot
// on the stack. The target is flushed only after the last pivot load, so a
// surrogate pair split between two loads is kept whole.
int32_t pivotConvert(char* dest, size_t destLen, size_t* out, const char* src, size_t srcLen, size_t* in,
                     UConverter* source, UConverter* target, bool wipe)
{
    UChar pivot[kPivotUnits];
    size_t pivotUsed = 0;
    const char* s = src + *in;
    const char* sEnd = src + srcLen;
    char* d = dest + *out;
    char* dEnd = dest + destLen;
    int32_t result = kConvDone;
    bool pending = true;
    while (pending) {
        UChar* p = pivot;
        UErrorCode status = U_ZERO_ERROR;
        // Flushing on every load is possible because the whole source is in hand, so a multi-byte
        // sequence cut at its end is handled by the source's callback. An overflow only means the
        // pivot filled up and more source remains.
        ucnv_toUnicode(source, &p, pivot + kPivotUnits, &s, sEnd, nullptr, true, &status);
        bool more = false;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            more = true;
        } else if (status == U_STRING_NOT_TERMINATED_WARNING) {
            result = kConvTruncated;
            break;
        } else if (U_FAILURE(status)) {
            result = icuErrorToResult(status);
            break;
        }
        // The high-water mark of the pivot, so that wiping clears only the units that were ever
        // written.
        size_t used = static_cast<size_t>(p - pivot);
        if (used > pivotUsed)
            pivotUsed = used;
        const UChar* q = pivot;
        status = U_ZERO_ERROR;
        // The target is flushed only on the last load (!more), so its state and any lead surrogate
        // carry over between loads. A full destination makes ICU report an overflow, which maps to
        // kConvTruncated.
        ucnv_fromUnicode(target, &d, dEnd, &q, p, nullptr, !more, &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
            result = icuErrorToResult(status);
            break;
        }
        pending = more;
    }
    // Under wipe, the copy of the text left in the pivot is cleared before the stack frame is
    // given up.
    if (wipe)
        fastMemzero(pivot, pivotUsed * sizeof(UChar));
    *out = static_cast<size_t>(d - dest);
    *in = static_cast<size_t>(s - src);
    return result;
}

void setCounts(size_t* written, size_t w, size_t* consumed, size_t c)
{
    if (written != nullptr)
        *written = w;
    if (consumed != nullptr)
        *consumed = c;
}

// Converts all of src from source's code page into target's code page. written and consumed get
// the output bytes and source bytes taken. Either may be null.
int32_t convertPivotWhole(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* written, size_t* consumed,
                          UConverter* source, UConverter* target, bool wipe)
{
    if (dest == nullptr || destLen == 0 || src == nullptr || source == nullptr || target == nullptr ||
        destLen > kMaxIcuLength || srcLen > kMaxIcuLength)
        return kConvFailed;
    // A converter left behind by a truncated conversion still holds the
    // bytes that did not fit; they do not belong to this text.
    ucnv_resetToUnicode(source);
    ucnv_resetFromUnicode(target);
    size_t out = 0;
    size_t in = 0;
    int32_t result = kConvDone;
    // An empty source converts nothing and gets only the terminators below, returning kConvDone.
    if (srcLen > 0)
        result = pivotConvert(dest, destLen, &out, src, srcLen, &in, source, target, wipe);
    if (result == kConvDone && in == srcLen) {
        // Two NUL bytes where room, so that UTF-16 output is terminated too.
        if (out < destLen)
            dest[out] = 0;
        // Example: with out 5 and destLen 6, only dest[5] is set. With destLen 7, dest[6] is set
        // as well, which terminates a two-byte-unit target.
        if (out + 1 < destLen)
            dest[out + 1] = 0;
    }
    setCounts(written, out, consumed, in);
    return result;
}

// Length of the run of bytes below 0x80 at the start of src, at most n.
size_t asciiPrefix(char* dest, const char* src, size_t n)
{
    // Copies the run into dest while measuring it. Example: "abc\xC3..." fails the first four-byte
    // test, then the byte loop copies a, b and c and returns 3.
    size_t i = 0;
    while (i + 4 <= n) {
        uint32_t word;
        std::memcpy(&word, src + i, 4);
        // 0x80808080 tests the top bit of each of the four bytes at once. memcpy reads the word
        // without assuming alignment.
        if (word & 0x80808080u)
            break;
        std::memcpy(dest + i, &word, 4);
        i += 4;
    }
    while (i < n && static_cast<unsigned char>(src[i]) < 0x80) {
        dest[i] = src[i];
        ++i;
    }
    return i;
}

// When both converters map ASCII to itself, a leading ASCII run is copied directly, and only the
// rest goes through the pivot. Any other converter pair takes the whole pivot route.
int32_t convertWithAsciiFastPath(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* written,
                                 size_t* consumed, UConverter* source, UConverter* target)
{
    if (dest == nullptr || destLen == 0 || src == nullptr || source == nullptr || target == nullptr ||
        destLen > kMaxIcuLength || srcLen > kMaxIcuLength)
        return kConvFailed;
    if (!isAsciiTransparent(source) || !isAsciiTransparent(target))
        return convertPivotWhole(dest, destLen, src, srcLen, written, consumed, source, target, false);
    // A byte-for-byte copy can use no more room than the shorter of the two buffers.
    size_t limit = destLen < srcLen ? destLen : srcLen;
    size_t k = asciiPrefix(dest, src, limit);
    if (k == limit) {
        // Example: srcLen 8, destLen 5, all ASCII. Five bytes are copied, written and consumed are
        // both 5, and no terminator fits, so the result is kConvTruncated.
        if (destLen < srcLen) {
            setCounts(written, destLen, consumed, destLen);
            return kConvTruncated;
        }
        // When srcLen equals destLen, the text fills the buffer exactly and no terminator is
        // written, yet the result is kConvDone.
        if (srcLen < destLen)
            dest[srcLen] = 0;
        setCounts(written, srcLen, consumed, srcLen);
        return kConvDone;
    }
    // The pivot conversion resumes at the first non-ASCII byte. The prefix already copied counts
    // in both out and in.
    size_t out = k;
    size_t in = k;
    ucnv_resetToUnicode(source);
    ucnv_resetFromUnicode(target);
    int32_t result = pivotConvert(dest, destLen, &out, src, srcLen, &in, source, target, false);
    if (result == kConvDone && out < destLen)
        dest[out] = 0;
    setCounts(written, out, consumed, in);
    return result;
}

}  // namespace

int32_t convertCodePageViaUnicode(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* written,
                                  size_t* consumed, UConverter* source, UConverter* target) noexcept
{
    return convertWithAsciiFastPath(dest, destLen, src, srcLen, written, consumed, source, target);
}

int32_t convertCodePages(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* written, size_t* consumed,
                         UConverter* source, UConverter* target) noexcept
{
    return convertPivotWhole(dest, destLen, src, srcLen, written, consumed, source, target, false);
}

int32_t convertCodePagesCounted(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* written,
                                size_t* consumed, UConverter* source, UConverter* target) noexcept
{
    // Unlike convertCodePages, this wipes the pivot after use.
    return convertPivotWhole(dest, destLen, src, srcLen, written, consumed, source, target, true);
}

int32_t convertToCodePageCounted(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* written,
                                 size_t* consumed, UConverter* target, UConverter* source) noexcept
{
    // Only written is reset on bad arguments; consumed is left as it was.
    if (dest == nullptr || destLen == 0 || src == nullptr) {
        setCounts(written, 0, nullptr, 0);
        return kConvFailed;
    }
    // Takes target before source, but passes them on in source, target order.
    return convertWithAsciiFastPath(dest, destLen, src, srcLen, written, consumed, source, target);
}

// --- Character-wise conversion with measurement ------------------------------

namespace {

// Adds to *total the bytes the target still holds for characters already
// handed to it (and, with flush, its closing sequence), without keeping them.
int32_t measurePending(UConverter* target, const UChar* units, int32_t n, bool flush, size_t* total)
{
    // The scratch bytes are thrown away. The loop repeats while the target overflows, so output of
    // any length is counted in chunks of kMeasureScratch.
    char scratch[kMeasureScratch];
    const UChar* q = units;
    for (;;) {
        char* d = scratch;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(target, &d, scratch + kMeasureScratch, &q, units + n, nullptr, flush, &status);
        *total += static_cast<size_t>(d - scratch);
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status))
            return icuErrorToResult(status);
        return kConvDone;
    }
}

// Converts one character at a time, so the output is cut only between characters. After the
// destination fills, the rest of the text is still measured, and *length gets the full length the
// text needs.
int32_t convertChars(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* length, UConverter* source,
                     UConverter* target)
{
    if (src == nullptr || source == nullptr || target == nullptr || (dest == nullptr && destLen > 0) ||
        destLen > kMaxIcuLength || srcLen > kMaxIcuLength)
        return kConvFailed;
    // A terminator as wide as the target's smallest character, kept free at
    // the end of the buffer.
    int8_t minSize = ucnv_getMinCharSize(target);
    // Example: a UTF-16 target has a minimum character size of 2, so 2 bytes are kept for the
    // terminator. destLen 10 then gives writableEnd 8.
    size_t termBytes = minSize > 1 ? static_cast<size_t>(minSize) : 1;
    size_t writableEnd = destLen >= termBytes ? destLen - termBytes : 0;
    ucnv_resetToUnicode(source);
    ucnv_resetFromUnicode(target);
    const char* s = src;
    const char* sEnd = src + srcLen;
    size_t w = 0;
    size_t total = 0;
    bool truncated = false;
    int32_t result = kConvDone;
    while (s < sEnd) {
        UErrorCode status = U_ZERO_ERROR;
        UChar32 c = ucnv_getNextUChar(source, &s, sEnd, &status);
        // ICU reports an exhausted source as an index error, which here is the normal end of the
        // loop.
        if (status == U_INDEX_OUTOFBOUNDS_ERROR)
            break;
        if (U_FAILURE(status)) {
            result = icuErrorToResult(status);
            break;
        }
        UChar units[2];
        int32_t n = 0;
        // A supplementary code point becomes a surrogate pair, so n is 1 or 2.
        U16_APPEND_UNSAFE(units, n, c);
        if (truncated) {
            int32_t r = measurePending(target, units, n, false, &total);
            if (r != kConvDone) {
                result = r;
                break;
            }
            continue;
        }
        char* d = dest + w;
        const UChar* q = units;
        status = U_ZERO_ERROR;
        // Without flushing, the target keeps its shift state from one character to the next.
        ucnv_fromUnicode(target, &d, dest + writableEnd, &q, units + n, nullptr, false, &status);
        // ICU has written what fits up to writableEnd and holds the rest of the character. total
        // starts from the bytes written, and measurePending adds the held bytes and the units
        // still unconverted.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // The terminator goes where the cut character began; from here
            // on characters are only measured.
            total = static_cast<size_t>(d - dest);
            // The terminator overwrites the bytes of the cut character that had been written. This
            // is skipped only when the buffer is smaller than one terminator.
            if (w + termBytes <= destLen)
                std::memset(dest + w, 0, termBytes);
            truncated = true;
            result = kConvTruncated;
            int32_t r = measurePending(target, q, static_cast<int32_t>(units + n - q), false, &total);
            if (r != kConvDone) {
                result = r;
                break;
            }
            continue;
        }
        if (U_FAILURE(status)) {
            result = icuErrorToResult(status);
            break;
        }
        w = static_cast<size_t>(d - dest);
    }
    // A stateful target may owe a closing sequence, such as a return to its initial shift state.
    // This flush writes it, or it measures it when it no longer fits.
    if (result == kConvDone) {
        // A stateful target may still owe a closing sequence.
        char* d = dest + w;
        const UChar* q = nullptr;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(target, &d, dest + writableEnd, &q, nullptr, nullptr, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            total = static_cast<size_t>(d - dest);
            if (w + termBytes <= destLen)
                std::memset(dest + w, 0, termBytes);
            measurePending(target, nullptr, 0, true, &total);
            truncated = true;
            result = kConvTruncated;
        } else {
            w = static_cast<size_t>(d - dest);
        }
    } else if (truncated && result == kConvTruncated) {
        measurePending(target, nullptr, 0, true, &total);
    }
    // On success, or on a failure before any truncation, the output is what was written, and it
    // gets the terminator.
    if (!truncated) {
        total = w;
        if (w + termBytes <= destLen)
            std::memset(dest + w, 0, termBytes);
    }
    if (length != nullptr)
        *length = total;
    return result;
}

}  // namespace

// Same conversion as convertCodePagesChars below; both go to convertChars.
int32_t convertCodePageChars(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* length,
                             UConverter* source, UConverter* target) noexcept
{
    return convertChars(dest, destLen, src, srcLen, length, source, target);
}

int32_t convertCodePagesChars(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* length,
                              UConverter* source, UConverter* target) noexcept
{
    return convertChars(dest, destLen, src, srcLen, length, source, target);
}

// When even the widest output, maxCharSize times srcLen, is smaller than destLen, the text and a
// terminator cannot overflow, so the whole-text conversion with its ASCII fast path is used.
// Example: a maximum of 3 with srcLen 4 needs destLen 13 or more.
int32_t convertToCodePageChars(char* dest, size_t destLen, const char* src, size_t srcLen, size_t* length,
                               UConverter* target, UConverter* source) noexcept
{
    if (target != nullptr && src != nullptr && dest != nullptr && destLen > 0 &&
        static_cast<uint64_t>(ucnv_getMaxCharSize(target)) * srcLen < destLen) {
        size_t written = 0;
        int32_t result = convertToCodePageCounted(dest, destLen, src, srcLen, &written, nullptr, target, source);
        if (length != nullptr)
            *length = written;
        return result;
    }
    return convertChars(dest, destLen, src, srcLen, length, source, target);
}

// --- UTF-16 and a code page ----------------------------------------------------

namespace {

// Hands the source to ICU in pieces of at most kPivotUnits units, byte-swapped
// into a local buffer when asked, so that the caller's text stays as it was.
// A piece never ends between the two halves of a surrogate pair.
struct SourcePieces {
    // Not owned. The caller's text must outlive the pieces.
    const uint16_t* src;
    size_t srcLen;
    bool swap;
    size_t pos = 0;
    uint16_t buffer[kPivotUnits];

    SourcePieces(const uint16_t* text, size_t n, bool swapped) : src(text), srcLen(n), swap(swapped) {}

    // Next piece; false when none is left.
    bool next(const UChar** piece, size_t* n)
    {
        if (pos >= srcLen)
            return false;
        size_t take = srcLen - pos;
        // Without swapping, the whole rest of the text is a single piece pointing into the
        // caller's text, with no copy and no size limit.
        if (!swap) {
            *piece = asUChar(src + pos);
            *n = take;
            pos = srcLen;
            return true;
        }
        if (take > kPivotUnits) {
            take = kPivotUnits;
            // The last unit is swapped to native order before it is tested. A lead surrogate is
            // left for the next piece, so the piece is one unit shorter.
            uint16_t last = static_cast<uint16_t>((src[pos + take - 1] << 8) | (src[pos + take - 1] >> 8));
            if (U16_IS_LEAD(last))
                --take;
        }
        swapBytes16(src + pos, buffer, take);
        *piece = asUChar(buffer);
        *n = take;
        pos += take;
        return true;
    }
    // True once every unit has been handed out, which is when the caller flushes the converter.
    bool last() const { return pos >= srcLen; }
};

// ucnv_fromUnicode over the whole source into dest[0..cap); after a full
// destination the rest is only counted. *total gets the full output length,
// *takenUnits the source units consumed while writing.
UErrorCode fromUnicodeWhole(UConverter* converter, char* dest, size_t cap, const uint16_t* src, size_t srcLen,
                            bool swap, size_t* total, size_t* takenUnits)
{
    SourcePieces pieces{src, srcLen, swap};
    char* d = dest;
    char* dEnd = dest + cap;
    size_t counted = 0;  // bytes measured after the destination filled up
    size_t taken = 0;    // source units consumed while writing
    size_t pieceStart = 0;
    bool full = false;
    const UChar* piece = nullptr;
    size_t n = 0;
    // With an empty source there is no piece, but the loop body still runs once with flush set. A
    // stateful converter is thus reset to its closing state over an empty range.
    bool havePiece = pieces.next(&piece, &n);
    do {
        bool flush = pieces.last();
        const UChar* q = piece;
        const UChar* qEnd = piece + n;
        for (;;) {
            UErrorCode st = U_ZERO_ERROR;
            if (!full) {
                ucnv_fromUnicode(converter, &d, dEnd, &q, qEnd, nullptr, flush, &st);
                // On the first overflow, taken records the units consumed, including the character
                // whose bytes were cut. The loop then retries the rest of the same piece in
                // counting mode.
                if (st == U_BUFFER_OVERFLOW_ERROR) {
                    full = true;
                    taken = pieceStart + static_cast<size_t>(q - piece);
                    continue;
                }
            } else {
                char scratch[64];
                char* sd = scratch;
                // The bytes ICU held back from the overflow come out first here, so counted
                // includes the rest of the cut character.
                ucnv_fromUnicode(converter, &sd, scratch + sizeof(scratch), &q, qEnd, nullptr, flush, &st);
                counted += static_cast<size_t>(sd - scratch);
                if (st == U_BUFFER_OVERFLOW_ERROR)
                    continue;
            }
            // On a failure, the totals stop where ICU stopped, and taken is fixed there unless the
            // destination had already filled.
            if (U_FAILURE(st)) {
                if (!full)
                    taken = pieceStart + static_cast<size_t>(q - piece);
                *total = static_cast<size_t>(d - dest) + counted;
                *takenUnits = taken;
                return st;
            }
            break;
        }
        pieceStart += n;
        if (!full)
            taken = pieceStart;
    } while (havePiece && (havePiece = pieces.next(&piece, &n)));
    *total = static_cast<size_t>(d - dest) + counted;
    *takenUnits = taken;
    return full ? U_BUFFER_OVERFLOW_ERROR : U_ZERO_ERROR;
}

}  // namespace

// Fills dest right to its end. After an overflow the last bytes may be part of a character, no
// terminator is written, and consumed includes that character.
int32_t fromUnicodeCounted(char* dest, size_t destLen, const uint16_t* src, size_t srcLen, size_t* written,
                           size_t* consumed, UConverter* converter, int swap) noexcept
{
    if (dest == nullptr || destLen == 0 || src == nullptr || converter == nullptr || destLen > kMaxIcuLength ||
        srcLen > kMaxIcuLength)
        return kConvFailed;
    ucnv_resetFromUnicode(converter);
    size_t total = 0;
    size_t taken = 0;
    UErrorCode status = fromUnicodeWhole(converter, dest, destLen, src, srcLen, swap != 0, &total, &taken);
    size_t out = total < destLen ? total : destLen;
    int32_t result = icuErrorToResult(status);
    // After an overflow the whole buffer holds output, whatever total says.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out = destLen;
        result = kConvTruncated;
    }
    // A terminator follows only when the output is shorter than the buffer.
    if (out < destLen)
        dest[out] = 0;
    setCounts(written, out, consumed, taken);
    return result;
}

// Unlike fromUnicodeCounted, this keeps the last byte for a terminator and ends the output on a
// whole character. *length gets the full length the text needs.
int32_t fromUnicode(char* dest, size_t destLen, const uint16_t* src, size_t srcLen, size_t* length,
                    UConverter* converter, int swap) noexcept
{
    if (src == nullptr || converter == nullptr || (dest == nullptr && destLen > 0) || destLen > kMaxIcuLength ||
        srcLen > kMaxIcuLength)
        return kConvFailed;
    size_t cap = boundedCapacity(dest, destLen, static_cast<size_t>(ucnv_getMaxCharSize(converter)));
    ucnv_resetFromUnicode(converter);
    size_t total = 0;
    size_t taken = 0;
    UErrorCode status = fromUnicodeWhole(converter, dest, cap, src, srcLen, swap != 0, &total, &taken);
    if (length != nullptr)
        *length = total;
    // Example: UTF-8, destLen 5 (so cap 4), text "abc€" of 4 units and 6 bytes. The first pass
    // overflows with taken 4. Converting 4 units again still overflows; 3 units ("abc") fit in 3
    // bytes, so kept is 3, and bytes 3 onward are cleared.
    if (status == U_BUFFER_OVERFLOW_ERROR && cap > 0) {
        // ICU fills the buffer to its end, the first bytes of a character
        // that did not fit included: the text it took is converted again,
        // one character shorter each time it still overflows, so that the
        // terminator follows the last whole character.
        auto unitAt = [&](size_t i) noexcept {
            // Reads the caller's text in native order, as swap would present it, without copying
            // it.
            return swap != 0 ? static_cast<uint16_t>((src[i] << 8) | (src[i] >> 8)) : src[i];
        };
        size_t units = taken;
        size_t kept = 0;
        while (units > 0) {
            ucnv_resetFromUnicode(converter);
            size_t whole = 0;
            size_t ignored = 0;
            if (fromUnicodeWhole(converter, dest, cap, src, units, swap != 0, &whole, &ignored) == U_ZERO_ERROR) {
                kept = whole;
                break;
            }
            // Steps back over a whole surrogate pair, so a retry never ends between its two
            // halves.
            units -= units >= 2 && U16_IS_TRAIL(unitAt(units - 1)) && U16_IS_LEAD(unitAt(units - 2)) ? 2 : 1;
        }
        // Clears the bytes of the cut character. dest[cap] was already cleared by boundedCapacity,
        // so the text is terminated. If no prefix fits at all, kept stays 0 and all cap bytes are
        // cleared.
        std::memset(dest + kept, 0, cap - kept);
    }
    return boundedResult(dest, destLen, total, status);
}

int32_t toUnicodeCounted(uint16_t* dest, size_t destLen, const char* src, size_t srcLen, size_t* written,
                         size_t* consumed, UConverter* converter, int swap) noexcept
{
    // Decodes src in one call into all destLen units. written and consumed get the units produced
    // and the bytes taken.
    if (dest == nullptr || destLen == 0 || src == nullptr || converter == nullptr || destLen > kMaxIcuLength ||
        srcLen > kMaxIcuLength)
        return kConvFailed;
    ucnv_resetToUnicode(converter);
    UChar* d = asUChar(dest);
    const char* s = src;
    UErrorCode status = U_ZERO_ERROR;
    // Flushing at the end means a sequence cut at the end of src goes to the converter's callback.
    ucnv_toUnicode(converter, &d, asUChar(dest) + destLen, &s, src + srcLen, nullptr, true, &status);
    size_t out = static_cast<size_t>(d - asUChar(dest));
    setCounts(written, out, consumed, static_cast<size_t>(s - src));
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        return kConvTruncated;
    int32_t result = icuErrorToResult(status);
    // An overflow (truncated) and a replacement carry on to terminate and swap the output. Any
    // other failure returns with the output as ICU left it.
    if (U_FAILURE(status) && result != kConvTruncated && result != kConvReplaced)
        return result;
    if (out < destLen)
        dest[out] = 0;
    // ICU writes native order, so the swap is done afterwards and in place.
    if (swap)
        swapBytes16(dest, dest, out);
    return result;
}

int32_t toUnicode(uint16_t* dest, size_t destLen, const char* src, size_t srcLen, size_t* length, UConverter* converter,
                  int swap) noexcept
{
    if (src == nullptr || converter == nullptr || (dest == nullptr && destLen > 0) || destLen > kMaxIcuLength ||
        srcLen > kMaxIcuLength)
        return kConvFailed;
    // The last two units are cleared before conversion, so that dest[destLen-1] terminates the
    // text even when it overflows.
    if (destLen >= 1)
        dest[destLen - 1] = 0;
    if (destLen > 1)
        dest[destLen - 2] = 0;
    UErrorCode status = U_ZERO_ERROR;
    // One unit is kept out of ICU's capacity for the terminator. Example: destLen 5 gives a
    // capacity of 4.
    int32_t cap = destLen > 0 ? static_cast<int32_t>(destLen - 1) : 0;
    int32_t n = ucnv_toUChars(converter, asUChar(dest), cap, src, static_cast<int32_t>(srcLen), &status);
    // On an overflow, ICU returns the full length needed, so *length can exceed destLen.
    if (length != nullptr)
        *length = n < 0 ? 0 : static_cast<size_t>(n);
    int32_t result = icuErrorToResult(status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR && result != kConvReplaced)
        return result;
    size_t len = static_cast<size_t>(n);
    // The terminator was kept out of ICU's capacity: text that fills the rest
    // exactly still fits.
    if (len < destLen) {
        dest[len] = 0;
        result = result == kConvReplaced ? kConvReplaced : kConvDone;
    } else {
        result = kConvTruncated;
    }
    // Only the units actually in the buffer are swapped.
    if (swap)
        swapBytes16(dest, dest, len < destLen ? len : destLen);
    return result;
}

// --- UTF-16 and UTF-8 -----------------------------------------------------------

namespace {

bool resolveLength(const uint16_t* src, int64_t srcLen, size_t* n)
{
    // kSourceTerminated and -1 both mean "count up to the 16-bit terminator". Any other negative
    // length is rejected, and so is a length above INT32_MAX.
    if (srcLen == kSourceTerminated || srcLen == -1) {
        *n = wcslen16(src);
    } else if (srcLen < 0) {
        return false;
    } else {
        *n = static_cast<size_t>(srcLen);
    }
    return *n <= kMaxIcuLength;
}

// u_strToUTF8 over the source piece by piece (swapped into a local buffer
// when asked). Returns ICU's status for the whole text and its full length.
UErrorCode toUtf8Whole(char* dest, size_t cap, const uint16_t* src, size_t n, bool swap, size_t* total)
{
    SourcePieces pieces{src, n, swap};
    size_t w = 0;
    size_t counted = 0;
    bool overflow = false;
    const UChar* piece;
    size_t pn;
    while (pieces.next(&piece, &pn)) {
        UErrorCode st = U_ZERO_ERROR;
        int32_t len = 0;
        if (!overflow) {
            // Each piece is written after the ones before it. On an overflow, ICU's len is the
            // piece's full UTF-8 length.
            u_strToUTF8(dest + w, static_cast<int32_t>(cap - w), &len, piece, static_cast<int32_t>(pn), &st);
            if (st == U_BUFFER_OVERFLOW_ERROR) {
                overflow = true;
                // The bytes already written, plus the whole length of the piece that overflowed,
                // start the count. continue moves on to the next piece.
                counted = w + static_cast<size_t>(len);
                continue;
            }
            if (U_FAILURE(st)) {
                *total = w;
                return st;
            }
            w += static_cast<size_t>(len);
        } else {
            // A null destination with capacity 0 only measures the piece. ICU reports the expected
            // overflow, which is not a failure here.
            u_strToUTF8(nullptr, 0, &len, piece, static_cast<int32_t>(pn), &st);
            if (U_FAILURE(st) && st != U_BUFFER_OVERFLOW_ERROR) {
                *total = counted;
                return st;
            }
            counted += static_cast<size_t>(len);
        }
    }
    *total = overflow ? counted : w;
    // Example: cap 5. A total of 7 is an overflow, a total of exactly 5 fits without a terminator,
    // and a total of 4 leaves room for one.
    if (*total > cap)
        return U_BUFFER_OVERFLOW_ERROR;
    if (*total == cap)
        return U_STRING_NOT_TERMINATED_WARNING;
    return U_ZERO_ERROR;
}

}  // namespace

// Uses the whole buffer. Text that fills it exactly, or that overflows, is kConvTruncated with no
// terminator. *length always gets the full UTF-8 length.
int32_t utf16ToUtf8(char* dest, size_t destLen, const uint16_t* src, int64_t srcLen, size_t* length, int swap) noexcept
{
    size_t n = 0;
    if (src == nullptr || (dest == nullptr && destLen > 0) || destLen > kMaxIcuLength ||
        !resolveLength(src, srcLen, &n))
        return kConvFailed;
    size_t total = 0;
    UErrorCode status = toUtf8Whole(dest, destLen, src, n, swap != 0, &total);
    if (length != nullptr)
        *length = total;
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        return kConvTruncated;
    if (U_FAILURE(status))
        return icuErrorToResult(status);
    // Reached only when total < destLen, so the terminator is in range.
    dest[total] = 0;
    return kConvDone;
}

int32_t utf16ToUtf8Bounded(char* dest, size_t destLen, const uint16_t* src, int64_t srcLen, size_t* length,
                           int swap) noexcept
{
    size_t n = 0;
    if (src == nullptr || (dest == nullptr && destLen > 0) || destLen > kMaxIcuLength ||
        !resolveLength(src, srcLen, &n))
        return kConvFailed;
    // Four bytes: the longest UTF-8 character.
    size_t cap = boundedCapacity(dest, destLen, 4);
    size_t total = 0;
    UErrorCode status = toUtf8Whole(dest, cap, src, n, swap != 0, &total);
    if (length != nullptr)
        *length = total;
    return boundedResult(dest, destLen, total, status);
}

int32_t utf8ToUtf16(uint16_t* dest, size_t destLen, const char* src, int64_t srcLen, size_t* length, int swap) noexcept
{
    if (src == nullptr || (dest == nullptr && destLen > 0) || destLen > kMaxIcuLength ||
        (srcLen < 0 && srcLen != kSourceTerminated && srcLen != -1) || srcLen > static_cast<int64_t>(kMaxIcuLength))
        return kConvFailed;
    // -1 tells ICU that src is NUL-terminated.
    int32_t n = srcLen < 0 ? -1 : static_cast<int32_t>(srcLen);
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(asUChar(dest), static_cast<int32_t>(destLen), &len, src, n, &status);
    if (length != nullptr)
        *length = static_cast<size_t>(len);
    // Text that fills all destLen units exactly is reported as truncated, because no terminator
    // fits.
    if (status == U_STRING_NOT_TERMINATED_WARNING)
        return kConvTruncated;
    if (U_FAILURE(status))
        return icuErrorToResult(status);
    dest[len] = 0;
    // The swap follows the terminator, which is zero in either byte order.
    if (swap)
        swapBytes16(dest, dest, static_cast<size_t>(len));
    return kConvDone;
}

int32_t utf8ToUtf16Bounded(uint16_t* dest, size_t destLen, const char* src, int64_t srcLen, size_t* length,
                           int swap) noexcept
{
    if (src == nullptr || (dest == nullptr && destLen > 0) || destLen > kMaxIcuLength ||
        (srcLen < 0 && srcLen != kSourceTerminated && srcLen != -1) || srcLen > static_cast<int64_t>(kMaxIcuLength))
        return kConvFailed;
    // The last two units are cleared before conversion, and one unit is kept out of ICU's
    // capacity, so an overflow still leaves dest[destLen-1] as a terminator.
    if (destLen >= 1)
        dest[destLen - 1] = 0;
    if (destLen > 1)
        dest[destLen - 2] = 0;
    int32_t n = srcLen < 0 ? -1 : static_cast<int32_t>(srcLen);
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t cap = destLen > 0 ? static_cast<int32_t>(destLen - 1) : 0;
    u_strFromUTF8(asUChar(dest), cap, &len, src, n, &status);
    if (length != nullptr)
        *length = static_cast<size_t>(len);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
        return icuErrorToResult(status);
    size_t ulen = static_cast<size_t>(len);
    int32_t result = kConvTruncated;
    // Example: destLen 4 (capacity 3) and text of 5 units. len is 5, so the result is
    // kConvTruncated, and dest[3] was cleared beforehand.
    if (ulen < destLen) {
        dest[ulen] = 0;
        result = kConvDone;
    }
    if (swap)
        swapBytes16(dest, dest, ulen < destLen ? ulen : destLen);
    return result;
}
