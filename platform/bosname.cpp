// Name conversion of the operating-system layer, and the UTF-8 file-name
// forms that the W operations of the other bos* files share.
#include "platform/bosname.h"

#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "foundation/codepage.h"
#include "foundation/icucache.h"
#include "foundation/kathread.h"
#include "kamessages.h"
#include "platform/bosinternal.h"

namespace {

// The last code point ISO-8859-1 holds.
constexpr uint16_t kLatin1Last = 0xFF;

// The length of a conversion into 8-bit text, or the failure posted with out
// emptied. A result that fills the buffer exactly has lost its last
// character, so a missing terminator fails as an overflow does.
KaExpected<size_t> narrowResult(char* out, int32_t len, UErrorCode st)
{
    if (U_FAILURE(st) || st == U_STRING_NOT_TERMINATED_WARNING) {
        out[0] = 0;
        if (st == U_BUFFER_OVERFLOW_ERROR || st == U_STRING_NOT_TERMINATED_WARNING)
            errPost(MSG_CONVERSION_FAILED);
        else
            icuErrorToDiag(st);
        return KaExpected<size_t>::failure();
    }
    return static_cast<size_t>(len);
}

// The output of every conversion: a buffer to fill, emptied first. False
// (with the failure posted) when there is none.
template <typename Unit>
bool startOutput(Unit* out, size_t size)
{
    if (out == nullptr || size == 0) {
        errPost(MSG_CONVERSION_FAILED);
        return false;
    }
    out[0] = 0;
    return true;
}

// UTF-16 to UTF-8 into out (size bytes, at least 1), emptied first: ICU's
// status, with the length in len.
UErrorCode toUtf8(char* out, size_t size, const uint16_t* in, int32_t* len)
{
    out[0] = 0;
    *len = 0;
    UErrorCode st = U_ZERO_ERROR;
    if (in != nullptr)
        u_strToUTF8(out, static_cast<int32_t>(size), len, reinterpret_cast<const UChar*>(in), -1, &st);
    return st;
}

}  // namespace

KaIcuCache& bosNameConverters()
{
    static KaIcuCache cache;
    return cache;
}

int64_t bosUtf16ToUtf8Quiet(char* out, size_t size, const uint16_t* in)
{
    int32_t len = 0;
    const UErrorCode st = toUtf8(out, size, in, &len);
    if (U_FAILURE(st) || st == U_STRING_NOT_TERMINATED_WARNING) {
        out[0] = 0;
        return -1;
    }
    return len;
}

KaStatus bosPathFromW(char* out, const uint16_t* in)
{
    return KaUtf16ToUtf8_1024(out, in).status();
}

KaExpected<size_t> KaUtf16ToLocal(char* out, size_t size, const uint16_t* in)
{
    if (!startOutput(out, size))
        return KaExpected<size_t>::failure();
    if (in == nullptr)
        return size_t{0};
    size_t n = u_strlen(reinterpret_cast<const UChar*>(in));
    // A name cut to fit would name another object: that is a failure.
    if (n > BOS_PATH_SIZE - 1) {
        errPost(MSG_CONVERSION_FAILED);
        return KaExpected<size_t>::failure();
    }
    // ISO-8859-1 is the first 256 code points byte for byte; a connect
    // converts every ini section and key it looks up, nearly always ASCII,
    // so those skip the converter pool.
    if (n < size) {
        size_t i = 0;
        while (i < n && in[i] <= kLatin1Last)
            ++i;
        if (i == n) {
            for (i = 0; i < n; ++i)
                out[i] = static_cast<char>(in[i]);
            out[n] = 0;
            return n;
        }
    }
    KaConvCallbackContext* ctx;
    UConverter* c = bosNameConverters().acquire(kCodePageLatin1, &ctx);
    if (c == nullptr)
        return KaExpected<size_t>::failure();
    UErrorCode st = U_ZERO_ERROR;
    int32_t len = ucnv_fromUChars(c, out, static_cast<int32_t>(size), reinterpret_cast<const UChar*>(in),
                                  static_cast<int32_t>(n), &st);
    bosNameConverters().release(kCodePageLatin1, c, ctx);
    return narrowResult(out, len, st);
}

KaExpected<size_t> KaUtf16ToLocal1024(char* out, const uint16_t* in)
{
    return KaUtf16ToLocal(out, BOS_PATH_SIZE, in);
}

KaExpected<size_t> KaLocalToUtf16(uint16_t* out, size_t units, const char* in)
{
    if (!startOutput(out, units))
        return KaExpected<size_t>::failure();
    if (in == nullptr)
        return size_t{0};
    size_t n = strlen(in);
    if (n > units - 1)
        n = units - 1;
    KaConvCallbackContext* ctx;
    UConverter* c = bosNameConverters().acquire(kCodePageLatin1, &ctx);
    if (c == nullptr)
        return KaExpected<size_t>::failure();
    UErrorCode st = U_ZERO_ERROR;
    int32_t len =
        ucnv_toUChars(c, reinterpret_cast<UChar*>(out), static_cast<int32_t>(units), in, static_cast<int32_t>(n), &st);
    bosNameConverters().release(kCodePageLatin1, c, ctx);
    if (U_FAILURE(st) || static_cast<size_t>(len) >= units) {
        out[0] = 0;
        if (U_FAILURE(st) && st != U_BUFFER_OVERFLOW_ERROR)
            icuErrorToDiag(st);
        else
            errPost(MSG_CONVERSION_FAILED);
        return KaExpected<size_t>::failure();
    }
    out[len] = 0;
    return static_cast<size_t>(len);
}

KaExpected<size_t> KaLocalToUtf16_1024(uint16_t* out, const char* in)
{
    return KaLocalToUtf16(out, BOS_PATH_SIZE, in);
}

KaExpected<size_t> KaUtf16ToUtf8(char* out, size_t size, const uint16_t* in)
{
    if (!startOutput(out, size))
        return KaExpected<size_t>::failure();
    int32_t len = 0;
    const UErrorCode st = toUtf8(out, size, in, &len);
    return narrowResult(out, len, st);
}

KaExpected<size_t> KaUtf16ToUtf8_1024(char* out, const uint16_t* in)
{
    return KaUtf16ToUtf8(out, BOS_PATH_SIZE, in);
}
