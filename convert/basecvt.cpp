// SQL-to-C value conversion: the pair table, the default C types, the
// dispatch on the C type and the fixed-size targets (numbers, the numeric
// structure, dates and times, intervals, GUIDs, binary images), and the
// context's long-data helpers. Character targets are written by convchar.cpp.
#include "convert/basecvt.h"

#include <climits>
#include <cstring>

#include "convert/basediag.h"
#include "convert/basestring.h"
#include "convert/convchar.h"
#include "convert/datetime.h"
#include "convert/fixeddatetime.h"
#include "convert/guid.h"
#include "convert/sqltypes.h"
#include "convert/textcvt.h"
#include "foundation/kaerror.h"
#include "foundation/kaowner.h"
#include "foundation/kathread.h"
#include "foundation/ram.h"
#include "kamessages.h"

namespace {

// 2^128 - 1, the largest magnitude of the numeric structure.
constexpr char kMaxNumericMagnitude[] = "340282366920938463463374607431768211455";
// exceedsMagnitude compares exactly kBaseNumericMaxDigits bytes against this text, so the text
// must have that many digits.
static_assert(sizeof kMaxNumericMagnitude - 1 == kBaseNumericMaxDigits, "39 digits");

// Interval text is read from at most this many bytes.
constexpr int64_t kIntervalTextRoom = 2 * kBaseIntervalTextSize;
// Packed-decimal images are built in a buffer of this size.
constexpr int64_t kPackedRoom = kBaseMaxDigits / 2 + 2;

// Posts the numeric-out-of-range diagnostic and returns failure, so callers can write "return
// errDoesNotFit();".
KaStatus errDoesNotFit() noexcept
{
    baseCvtPostErrorMsg(MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE, MSG_VALUE_DOES_NOT_FIT);
    return KaStatus::failure();
}

KaStatus errRestricted(int16_t sqlType, int16_t cType) noexcept
{
    // The column parameter is 0 here. baseConvertColumnValue appends the column number to every
    // diagnostic posted during its call.
    baseCvtPostErrorMsg(MSG_SQLSTATE_RESTRICTED_DATA_TYPE, MSG_SQL_TO_C_REFUSED)
        ->addParamUnsigned(0)
        ->addParamSigned(sqlType)
        ->addParamSigned(cType);
    return KaStatus::failure();
}

bool inRange(int32_t v, int32_t lo, int32_t hi) noexcept
{
    return v >= lo && v <= hi;
}

// ---- Numeric structure ---------------------------------------------------------------

bool exceedsMagnitude(const char* digits) noexcept
{
    // Comparing digit characters bytewise equals a numeric comparison only because both sides have
    // the same length and no sign. For example, a 39-digit value beginning "4" is larger than the
    // 39-digit maximum beginning "3".
    return std::memcmp(digits, kMaxNumericMagnitude, kBaseNumericMaxDigits) > 0;
}

bool allZeros(const char* digits, int64_t n) noexcept
{
    for (int64_t i = 0; i < n; ++i)
        if (digits[i] != '0')
            return false;
    return true;
}

// Converts the value to a decimal holding all its digits and fits it into at most 39 digits with a
// precision and scale. The application's precision and scale are applied when requested, and the
// digits are packed into the 128-bit little-endian value. Digits dropped on the way post a
// fractional-truncation warning only after the value was built.
KaStatus toNumericStruct(const BaseConvertContext& ctx, uint32_t flags, const void* src, int64_t srcLength,
                         int32_t srcKind) noexcept
{
    BaseDecimal dec;
    // Only the header is cleared; the digit storage is filled by the conversion.
    std::memset(&dec, 0, kBaseDecimalHeader);
    dec.keepAllDigits = 1;
    int64_t produced = 0;
    if (baseConvertNumeric(&ctx, srcKind, ctx.codePage, src, srcLength, kBaseKindDecimal, 0, &dec, &produced,
                           kBaseMaxDigits, ctx.scale, kBaseTruncWarn, flags)
            .failed())
        return KaStatus::failure();

    // Room for the digits and for the zeros that may be put before or after them.
    char digits[kBaseMaxDigits + 2 * kBaseNumericMaxDigits + 8];
    int64_t n = dec.digitCount;
    // A value with no digits, or more than the decimal can hold, is treated as 0.
    if (n <= 0 || n > kBaseMaxDigits) {
        n = 1;
        digits[0] = '0';
        dec.exponent = 1;
        dec.negative = 0;
    } else {
        std::memcpy(digits, dec.digits, static_cast<size_t>(n));
    }
    bool negative = dec.negative != 0;
    int64_t precision = n;
    // The exponent counts the integer digits. For example, digits 12345 with exponent 2 read
    // 123.45, giving scale 3, and exponent 7 reads 1234500, giving scale -2.
    int64_t scale = n - dec.exponent;
    bool dropped = false;

    // Zero always becomes precision 1, scale 0, positive.
    if (n == 1 && digits[0] == '0') {
        precision = 1;
        scale = 0;
        negative = false;
    } else if (ctx.settings.usePositiveScale && scale < 0) {
        if (n - scale > kBaseNumericMaxDigits)
            return errDoesNotFit();
        std::memset(digits + n, '0', static_cast<size_t>(-scale));
        n -= scale;
        precision = n;
        scale = 0;
        if (n == kBaseNumericMaxDigits && exceedsMagnitude(digits))
            return errDoesNotFit();
    } else if (precision < scale) {
        int64_t zeros = scale - precision;
        // When the leading zeros alone fill 39 digits, nothing of the value can be kept, so it
        // becomes 0 with a truncation warning.
        if (zeros >= kBaseNumericMaxDigits) {
            n = 1;
            digits[0] = '0';
            negative = false;
            precision = 1;
            scale = 0;
            dropped = true;
        } else {
            int64_t keep = n;
            // Otherwise only as many significant digits are kept as fit after the zeros.
            if (zeros + keep > kBaseNumericMaxDigits) {
                keep = kBaseNumericMaxDigits - zeros;
                dropped = true;
            }
            std::memmove(digits + zeros, digits, static_cast<size_t>(keep));
            std::memset(digits, '0', static_cast<size_t>(zeros));
            n = zeros + keep;
            precision = scale = n;
        }
    } else if (precision > kBaseNumericMaxDigits - 1) {
        int64_t intDigits = dec.exponent > 0 ? dec.exponent : 0;
        if (intDigits > kBaseNumericMaxDigits || (intDigits == kBaseNumericMaxDigits && exceedsMagnitude(digits)))
            return errDoesNotFit();
        if (n > kBaseNumericMaxDigits) {
            scale -= n - kBaseNumericMaxDigits;
            n = kBaseNumericMaxDigits;
            dropped = true;
        }
        if (n == kBaseNumericMaxDigits && exceedsMagnitude(digits)) {
            if (scale <= 0)
                return errDoesNotFit();
            --n;
            --scale;
            dropped = true;
        }
        precision = n;
    }

    if (ctx.hasAppRecord && ctx.appScaleRequested) {
        // Without an application precision, 38 is assumed.
        int64_t wantPrecision = ctx.appPrecision > 0 ? ctx.appPrecision : kBaseNumericMaxDigits - 1;
        int64_t wantScale = ctx.appScale;
        int64_t intDigits = n - scale;
        int64_t lead = 0;
        // Leading zeros of the integer part do not count against the precision. For example,
        // precision 5 with scale 2 allows at most 3 integer digits.
        while (lead < n && lead < intDigits && digits[lead] == '0')
            ++lead;
        if (intDigits - lead > wantPrecision - wantScale)
            return errDoesNotFit();
        // Fewer fraction digits are wanted: the cut digits warn only when one of them is not 0,
        // and cutting everything leaves 0.
        if (wantScale < scale) {
            int64_t cut = scale - wantScale;
            int64_t keep = n - cut;
            if (keep <= 0) {
                if (!allZeros(digits, n))
                    dropped = true;
                n = 1;
                digits[0] = '0';
            } else {
                if (!allZeros(digits + keep, cut))
                    dropped = true;
                n = keep;
            }
        } else if (wantScale > scale) {
            int64_t add = wantScale - scale;
            if (n + add > kBaseNumericMaxDigits)
                return errDoesNotFit();
            std::memset(digits + n, '0', static_cast<size_t>(add));
            n += add;
        }
        precision = wantPrecision;
        scale = wantScale;
    }

    // The structure stores precision in 8 bits unsigned and scale in 8 bits signed; anything
    // outside these limits does not fit.
    if (n > kBaseNumericMaxDigits || scale < INT8_MIN || scale > INT8_MAX || precision > UINT8_MAX)
        return errDoesNotFit();
    BaseNumeric result;
    std::memset(&result, 0, sizeof result);
    if (baseDigitsToNumericVal(digits, static_cast<int32_t>(n), result.val).failed())
        return KaStatus::failure();
    result.precision = static_cast<uint8_t>(precision);
    result.scale = static_cast<int8_t>(scale);
    // Sign 1 is positive and 0 negative; a value whose digits are all 0 is always positive.
    result.sign = negative && !allZeros(digits, n) ? 0 : 1;
    if (dropped)
        baseCvtPostWarning(MSG_SQLSTATE_FRACTIONAL_TRUNCATION);
    baseReportFixed(ctx.out, &result, kBaseNumericSize);
    return KaStatus::success();
}

// ---- Dates and times -------------------------------------------------------------------

// A date, time or timestamp value into a local structure: text is parsed by
// the column's type first.
KaStatus toDateTimeValue(const BaseConvertContext& ctx, uint32_t flags, const void* src, int64_t srcLength,
                         int32_t srcKind, int32_t dstKind, void* dst, int64_t* produced) noexcept
{
    const BaseConvertSettings& settings = ctx.settings;
    const int16_t sqlType = ctx.sqlType;
    const int16_t scale = ctx.scale;
    const int64_t srcCodePage = ctx.codePage;
    // The largest second accepted: 61 with leap seconds allowed, otherwise 59.
    const int32_t highest = settings.leapSecond ? 61 : 59;
    alignas(8) uint8_t parsed[kBaseTimestampSize];
    const void* from = src;
    int64_t fromLength = srcLength;
    int32_t fromKind = srcKind;
    int64_t fromCp = srcCodePage;
    if (srcKind == kBaseKindText) {
        // Text is parsed as the column's date-time type. For a column of another type it is parsed
        // straight as the target.
        int32_t parseKind = sqlType == SQL_TYPE_DATE        ? kBaseKindDate
                            : sqlType == SQL_TYPE_TIME      ? kBaseKindTimeFraction
                            : sqlType == SQL_TYPE_TIMESTAMP ? kBaseKindTimestamp
                                                            : dstKind;
        int64_t len = 0;
        // The shapes the server writes are read directly; any other text,
        // and any text in a code page the general reader first converts,
        // goes to the general reader, which reports what is wrong with it.
        const bool bytes = srcCodePage >= 0 && !baseIsUtf16CodePage(srcCodePage);
        // The fast reader is tried only on byte code pages, since a negative code page or UTF-16
        // text needs conversion first. When the fast reader does not recognize the text, the
        // general conversion parses it.
        if (!(bytes &&
              baseReadFixedDateTime(static_cast<const char*>(src), srcLength, parseKind, highest, parsed, &len)) &&
            baseConvertToChar(&ctx, kBaseKindText, srcCodePage, src, srcLength, parseKind, 0, parsed, &len,
                              sizeof parsed, scale, kBaseTruncWarn, highest, settings.negativeYears, flags)
                .failed())
            return KaStatus::failure();
        // When the parsed kind is the target, the structure is copied out whole.
        if (parseKind == dstKind) {
            std::memcpy(dst, parsed, static_cast<size_t>(baseKindSize(dstKind)));
            *produced = baseKindSize(dstKind);
            return KaStatus::success();
        }
        // Otherwise the parsed structure is converted again to the target. For example, a
        // timestamp column read into a date takes the date part, so the source becomes the parsed
        // value with no code page.
        from = parsed;
        fromLength = len;
        fromKind = parseKind;
        fromCp = 0;
    }
    int64_t len = 0;
    if (baseConvertToChar(&ctx, fromKind, fromCp, from, fromLength, dstKind, 0, dst, &len, baseKindSize(dstKind), scale,
                          kBaseTruncWarn, highest, settings.negativeYears, flags)
            .failed())
        return KaStatus::failure();
    *produced = baseKindSize(dstKind);
    return KaStatus::success();
}

// Date or timestamp text of the column's own type in one of the shapes the
// server writes, read straight into the application's buffer: what
// toDateTimeValue and baseReportFixed make of it, without the copies between
// them. False, with nothing written, for any other value, which the general
// path then converts.
bool serverDateTimeToC(const BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind,
                       int32_t dstKind) noexcept
{
    const int16_t sqlType = ctx.sqlType;
    // Only a date read from a date column or a timestamp from a timestamp column, in byte text,
    // qualifies; anything else returns false untouched.
    if (srcKind != kBaseKindText || ctx.codePage < 0 || baseIsUtf16CodePage(ctx.codePage) ||
        !((dstKind == kBaseKindDate && sqlType == SQL_TYPE_DATE) ||
          (dstKind == kBaseKindTimestamp && sqlType == SQL_TYPE_TIMESTAMP)))
        return false;
    BaseOutString* out = ctx.out;
    alignas(8) uint8_t scratch[kBaseTimestampSize];
    // With no application buffer the value is read into scratch, so its length can still be
    // reported.
    void* into = out->buffer != nullptr ? out->buffer : scratch;
    int64_t produced = 0;
    if (!baseReadFixedDateTime(static_cast<const char*>(src), srcLength, dstKind, ctx.settings.leapSecond ? 61 : 59,
                               into, &produced))
        return false;
    baseReportLength(out, produced);
    return true;
}

// ---- Intervals -----------------------------------------------------------------------------

KaStatus toInterval(const BaseConvertContext& ctx, uint32_t flags, const void* src, int64_t srcLength,
                    int32_t srcKind) noexcept
{
    const int16_t sqlType = ctx.sqlType;
    const int16_t cType = ctx.cType;
    const int64_t srcCodePage = ctx.codePage;
    BaseInterval result;
    std::memset(&result, 0, sizeof result);
    const int32_t dstCode = baseIntervalCodeOfCType(cType);
    // A column that is not an interval is read as an interval of the target's own code.
    int32_t srcCode = baseIntervalCodeOfSqlType(sqlType);
    if (srcCode == 0)
        srcCode = dstCode;

    char text[kIntervalTextRoom + 4];
    int64_t textLength = 0;
    if (srcKind != kBaseKindText && inRange(srcKind, kBaseKindTinyInt, kBaseKindDouble)) {
        // A number becomes the literal '<number>' of a single-field interval.
        if (dstCode > kBaseIntervalSecond)
            return errRestricted(sqlType, cType);
        int64_t len = 0;
        text[0] = '\'';
        // The digits go after the opening quote, leaving room for the closing one. For example, 42
        // becomes the text '42'.
        if (baseConvertNumeric(&ctx, srcKind, 0, src, srcLength, kBaseKindText, kCodePageUtf8, text + 1, &len,
                               kIntervalTextRoom - 2, ctx.scale, kBaseTruncSilent, flags)
                .failed())
            return KaStatus::failure();
        if (len > kIntervalTextRoom - 2)
            return errDoesNotFit();
        text[1 + len] = '\'';
        textLength = len + 2;
    } else if (srcKind == kBaseKindText) {
        // Numbers of exact numeric columns often arrive as text: they are
        // the literal of a single-field interval just as well.
        const bool number = dstCode <= kBaseIntervalSecond &&
                            (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || sqlType == SQL_INTEGER ||
                             sqlType == SQL_SMALLINT || sqlType == SQL_TINYINT || sqlType == SQL_BIGINT);
        // Text from exact numeric columns is placed after a quote that is added later; room keeps
        // space for both quotes.
        const int64_t at = number ? 1 : 0;
        const int64_t room = kIntervalTextRoom - 2 * at;
        int64_t abs = srcCodePage < 0 ? -srcCodePage : srcCodePage;
        // Negative, UTF-16 and UTF-32 code pages are converted to UTF-8; any other text is copied
        // as bytes, cut at the room.
        if (srcCodePage < 0 || baseIsUtf16CodePage(abs) || baseIsUtf32CodePage(abs)) {
            int32_t truncated = 0;
            if (baseConvertText(srcCodePage, src, srcLength, kCodePageUtf8, text + at, room, &textLength, &truncated,
                                baseConvertCache(&ctx), 0)
                    .failed())
                return KaStatus::failure();
        } else {
            textLength = srcLength < room ? srcLength : room;
            // An empty value may come without a buffer.
            if (textLength > 0)
                std::memcpy(text + at, src, static_cast<size_t>(textLength));
        }
        if (number) {
            text[0] = '\'';
            text[textLength + 1] = '\'';
            textLength += 2;
        }
    } else {
        return errRestricted(sqlType, cType);
    }
    // The buffer has four units beyond the room, so the terminator fits even after the added
    // quotes.
    text[textLength] = 0;

    BaseInterval parsed;
    std::memset(&parsed, 0, sizeof parsed);
    if (baseParseInterval(srcCode, text, textLength, &parsed, nullptr) != 0)
        return KaStatus::failure();
    // Matching codes need no field conversion; the parsed value is taken as it is, stamped with
    // the target code.
    if (srcCode == dstCode) {
        result = parsed;
        result.code = dstCode;
    } else if (baseConvertInterval(srcCode, &parsed, dstCode, &result) != 0) {
        KaErrorList* list = KaErrorCurrentList();
        KaError* last = list != nullptr ? list->last() : nullptr;
        // A failed field conversion that posted no error, or only a warning, is reported as a
        // refused type pair; a posted error stands as it is.
        if (last == nullptr || last->isWarning())
            return errRestricted(sqlType, cType);
        return KaStatus::failure();
    }
    baseReportFixed(ctx.out, &result, kBaseIntervalSize);
    return KaStatus::success();
}

// ---- GUID ------------------------------------------------------------------------------------

KaStatus toGuid(const BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    const int16_t sqlType = ctx.sqlType;
    const int64_t srcCodePage = ctx.codePage;
    BaseOutString* out = ctx.out;
    // SQL_C_GUID is fixed-size: a buffer length of 0 means "not given".
    if (out->buffer != nullptr && out->bufferLength > 0 && out->bufferLength < kBaseGuidSize)
        return errDoesNotFit();
    BaseGuid guid;
    std::memset(&guid, 0, sizeof guid);
    if (srcKind == kBaseKindText) {
        if (srcCodePage == kCodePageUtf16LE) {
            // UTF-16LE text is parsed by units, so the byte length is halved.
            if (baseParseGuidW(static_cast<const uint16_t*>(src), srcLength / 2, &guid).failed())
                return KaStatus::failure();
        } else if (baseParseGuid(static_cast<const char*>(src), srcLength, &guid).failed()) {
            return KaStatus::failure();
        }
    } else if (srcKind == kBaseKindGuid && srcLength >= kBaseGuidSize) {
        std::memcpy(&guid, src, sizeof guid);
    } else {
        return errRestricted(sqlType, SQL_C_GUID);
    }
    baseReportFixed(out, &guid, kBaseGuidSize);
    return KaStatus::success();
}

// ---- SQL_C_BINARY ---------------------------------------------------------------------------

struct Image {
    int32_t kind;
    int64_t bytes;
};

// The binary image of a SQL type; kind -1 when the type has none.
Image imageOf(int16_t sqlType, int64_t size, bool unsignedFlag) noexcept
{
    if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL)
        return {kBaseKindPacked, size / 2 + 1};
    const BaseSqlTypeFacts& facts = baseSqlTypeFacts(sqlType);
    const int32_t kind = unsignedFlag ? facts.unsignedKind : facts.kind;
    // Types without a fixed size, or whose kind has no size, have no image and go out as raw
    // bytes.
    if (facts.octets == 0 || baseKindSize(kind) == 0)
        return {-1, 0};
    return {kind, facts.octets};
}

// The value's bytes from the long-data offset on, in pieces.
KaStatus rawBytes(BaseConvertContext& ctx, const void* src, int64_t srcLength) noexcept
{
    BaseOutString* out = ctx.out;
    int64_t offset = ctx.offset;
    // An offset past the end, or a negative one, leaves nothing more to deliver.
    if (offset < 0 || offset > srcLength)
        offset = srcLength;
    int64_t remaining = srcLength - offset;
    // A fixed-length type must fit whole; only variable-length types are delivered in pieces.
    if (out->bufferLength < remaining && !baseIsVarLengthType(ctx.sqlType))
        return errDoesNotFit();
    const uint8_t* from = static_cast<const uint8_t*>(src) + offset;
    bool cut = out->putWideText(from, remaining, false, 0, false);
    // The piece length is recorded for the long-data state of the next call.
    ctx.notePiece(cut, out->bufferLength);
    return KaStatus::success();
}

KaStatus toBinary(BaseConvertContext& ctx, uint32_t flags, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    BaseOutString* out = ctx.out;
    const int16_t sqlType = ctx.sqlType;
    // A type with a conversion hook, or a raw binary type, skips the image and goes out as its own
    // bytes.
    if (baseConvertHook(ctx.settings, sqlType) == 0 && !baseIsRawBinaryType(sqlType)) {
        Image image = imageOf(sqlType, ctx.size, ctx.unsignedFlag);
        if (image.kind >= 0) {
            // The image must fit the local buffer and, when the application gave a buffer, that
            // buffer too.
            if (image.bytes <= 0 || image.bytes > kPackedRoom ||
                (out->buffer != nullptr && out->bufferLength < image.bytes))
                return errDoesNotFit();
            alignas(8) uint8_t value[kPackedRoom];
            int64_t produced = 0;
            // Date-time images take the date-time path, so text is parsed by the column's type;
            // other images come from the numeric conversion.
            if (image.kind >= kBaseKindDate && image.kind <= kBaseKindTimestamp) {
                if (toDateTimeValue(ctx, flags, src, srcLength, srcKind, image.kind, value, &produced).failed())
                    return KaStatus::failure();
            } else if (baseConvertNumeric(&ctx, srcKind, ctx.codePage, src, srcLength, image.kind, 0, value, &produced,
                                          ctx.size, ctx.scale, kBaseTruncWarn, flags)
                           .failed()) {
                return KaStatus::failure();
            }
            baseReportFixed(out, value, image.bytes);
            return KaStatus::success();
        }
    }
    return rawBytes(ctx, src, srcLength);
}

// ---- Direct copy ----------------------------------------------------------------------------

// Character data already in the C type's code page goes out as it is.
bool directCopyApplies(const BaseConvertContext& ctx, int32_t srcKind) noexcept
{
    if (srcKind != kBaseKindText)
        return false;
    const int16_t t = ctx.sqlType;
    // The code page sign is ignored here.
    const int64_t cp = ctx.codePage < 0 ? -ctx.codePage : ctx.codePage;
    if (ctx.cType == SQL_C_CHAR)
        return (t == SQL_CHAR || t == SQL_VARCHAR) && cp == ctx.charCodePage;
    if (ctx.cType == SQL_C_WCHAR)
        return (t == SQL_WCHAR || t == SQL_WVARCHAR) && cp == ctx.settings.wideCodePage;
    return false;
}

// Converters for contexts that name none (tools and tests).
KaIcuCache& fallbackCache() noexcept
{
    // A function-local static: one cache is shared by every context without its own, created on
    // first use.
    static KaIcuCache cache;
    return cache;
}

}  // namespace

// ---- Context ----------------------------------------------------------------------------------

void BaseConvertContext::notePiece(bool cut, int64_t delivered) noexcept
{
    // basePieceLength derives the recorded piece length from whether the value was cut and how
    // much was delivered.
    pieceLength = basePieceLength(cut, delivered);
}

uint8_t* BaseConvertContext::growConvertBuffer(int64_t want) noexcept
{
    return baseGrowBuffer(&convertBuffer, &convertBufferSize, want);
}

// The buffer is a plain field of a context that is copied for each value
// and lent it by the owner above (BaseConvertContext), so it is replaced
// here in place and the owner takes the new one back.
uint8_t* baseGrowBuffer(uint8_t** buffer, int64_t* capacity, int64_t size) noexcept
{
    // A buffer already large enough is reused as it is.
    if (size <= *capacity && *buffer != nullptr)
        return *buffer;
    // The old block goes back here; the lender's owner takes the new one
    // after the conversion.
    ramFree(*buffer);
    *buffer = nullptr;
    *capacity = 0;
    // A size of 0 or less, or one above half of SIZE_MAX, reports out of memory and returns null.
    // The old block is already freed at this point, and its contents are not kept on any regrowth.
    if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX / 2) {
        ramOutOfMemory();
        return nullptr;
    }
    *buffer = static_cast<uint8_t*>(ramAlloc(static_cast<size_t>(size)));
    if (*buffer != nullptr)
        *capacity = size;
    return *buffer;
}

KaIcuCache* baseConvertCache(const BaseConvertContext* ctx) noexcept
{
    // A null context, or one without a cache, uses the shared fallback cache.
    return ctx != nullptr && ctx->cache != nullptr ? ctx->cache : &fallbackCache();
}

uint32_t baseFetchFlags(const BaseConvertSettings& settings) noexcept
{
    return kBaseFlagFetch | (settings.odbc2 ? kBaseFlagOdbc2 : kBaseFlagOdbc3);
}

// Without a hook the answer is 0, meaning the type has no special conversion.
int32_t baseConvertHook(const BaseConvertSettings& settings, int16_t sqlType) noexcept
{
    if (settings.convertHook == nullptr)
        return 0;
    return settings.convertHook(settings.hookConnection, sqlType);
}

// ---- Type tables ------------------------------------------------------------------------------

namespace {

// The interval types follow their codes at this distance (SQL_INTERVAL_YEAR
// is 100 + SQL_CODE_YEAR), in C types as in SQL types.
constexpr int32_t kIntervalTypeBase = SQL_INTERVAL_YEAR - SQL_CODE_YEAR;
// The same distance must hold for the C interval types, or baseIntervalCodeOfCType would give
// wrong codes.
static_assert(SQL_C_INTERVAL_MINUTE_TO_SECOND - kIntervalTypeBase == SQL_CODE_MINUTE_TO_SECOND,
              "interval C types follow their codes");

bool isIntervalSql(int32_t t) noexcept
{
    return inRange(t, SQL_INTERVAL_YEAR, SQL_INTERVAL_MINUTE_TO_SECOND);
}

}  // namespace

int32_t baseIntervalCodeOfSqlType(int32_t type) noexcept
{
    // For example, SQL_INTERVAL_DAY (103) gives code 3; any non-interval type gives 0.
    return isIntervalSql(type) ? type - kIntervalTypeBase : 0;
}

int32_t baseIntervalCodeOfCType(int32_t type) noexcept
{
    return inRange(type, SQL_C_INTERVAL_YEAR, SQL_C_INTERVAL_MINUTE_TO_SECOND) ? type - kIntervalTypeBase : 0;
}

int32_t baseKindOfCType(int16_t cType, bool unsignedColumn) noexcept
{
    const BaseCTypeFacts& facts = baseCTypeFacts(cType);
    return unsignedColumn ? facts.unsignedKind : facts.kind;
}

int64_t baseKindSize(int32_t kind) noexcept
{
    return baseKindFacts(kind).bytes;
}

KaStatus baseCheckKnownCType(int16_t cType) noexcept
{
    if (baseIsKnownCType(cType))
        return KaStatus::success();
    baseCvtPostErrorMsg(MSG_SQLSTATE_INVALID_BUFFER_TYPE, MSG_C_TYPE_UNKNOWN)->addParamSigned(cType);
    return KaStatus::failure();
}

KaStatus baseCheckSqlToC(uint16_t column, int16_t sqlType, int16_t cType) noexcept
{
    // The default C type and the ARD type pass without any check.
    if (cType == SQL_C_DEFAULT || cType == SQL_ARD_TYPE)
        return KaStatus::success();
    if (baseCheckKnownCType(cType).failed())
        return KaStatus::failure();
    if (baseGridAllows(sqlType, cType))
        return KaStatus::success();
    baseCvtPostErrorMsg(MSG_SQLSTATE_RESTRICTED_DATA_TYPE, MSG_SQL_TO_C_REFUSED)
        ->addParamUnsigned(column)
        ->addParamSigned(sqlType)
        ->addParamSigned(cType);
    return KaStatus::failure();
}

int16_t baseDefaultCType(int16_t sqlType, int32_t narrowText) noexcept
{
    const int16_t c = baseSqlTypeFacts(sqlType).defaultC;
    // A wide default becomes SQL_C_CHAR only when narrowText is exactly 1.
    return c == SQL_C_WCHAR && narrowText == 1 ? SQL_C_CHAR : c;
}

// ---- Reporting ----------------------------------------------------------------------------

void baseReportFixed(BaseOutString* out, const void* value, int64_t size) noexcept
{
    // Without a buffer only the length is reported.
    if (out->buffer != nullptr && size > 0)
        std::memcpy(out->buffer, value, static_cast<size_t>(size));
    baseReportLength(out, size);
}

void baseAnnotateDiagnostics(size_t first, uint16_t msg, uint64_t number) noexcept
{
    KaErrorList* list = KaErrorCurrentList();
    if (list == nullptr)
        return;
    // Every record from first on gets the message with the number, including records posted before
    // the current one in the same span.
    for (size_t i = first; i < list->recordCount(); ++i) {
        // Set off from the message by a blank, which the catalogue's text
        // cannot begin with.
        if (KaError* rec = list->recordAt(i); rec != nullptr && !rec->isStatic())
            rec->appendText(" ");
        errAppendMessageAt(msg, i)->addParamUnsigned(number);
    }
}

// ---- Conversions --------------------------------------------------------------------------

namespace {

KaStatus convertWith(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    const uint32_t flags = baseFetchFlags(ctx.settings);
    const int16_t cType = ctx.cType;
    // Character targets go to the text writer; each fixed-size target has its own converter.
    switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case kBaseCCharNoTerm:
    case kBaseCWCharNoTerm: return baseConvertToCharacter(ctx, src, srcLength, srcKind);
    case SQL_C_NUMERIC: return toNumericStruct(ctx, flags, src, srcLength, srcKind);
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP: {
        int32_t kind = cType == SQL_C_TYPE_DATE   ? kBaseKindDate
                       : cType == SQL_C_TYPE_TIME ? kBaseKindTime
                                                  : kBaseKindTimestamp;
        // Date and timestamp text in the server's shapes is read straight into the buffer; other
        // values take the general path.
        if (serverDateTimeToC(ctx, src, srcLength, srcKind, kind))
            return KaStatus::success();
        alignas(8) uint8_t value[kBaseTimestampSize];
        int64_t produced = 0;
        if (toDateTimeValue(ctx, flags, src, srcLength, srcKind, kind, value, &produced).failed())
            return KaStatus::failure();
        baseReportFixed(ctx.out, value, produced);
        return KaStatus::success();
    }
    case SQL_C_GUID: return toGuid(ctx, src, srcLength, srcKind);
    case SQL_C_BINARY: return toBinary(ctx, flags, src, srcLength, srcKind);
    default: break;
    }
    if (inRange(cType, SQL_C_INTERVAL_YEAR, SQL_C_INTERVAL_MINUTE_TO_SECOND))
        return toInterval(ctx, flags, src, srcLength, srcKind);
    int32_t kind = baseKindOfCType(cType, ctx.unsignedFlag);
    if (kind < 0)
        return KaStatus::success();  // a C type this engine does not produce: nothing is written
    // Eight bytes hold the widest fixed number kind.
    alignas(8) uint8_t value[8];
    int64_t produced = 0;
    if (baseConvertNumeric(&ctx, srcKind, ctx.codePage, src, srcLength, kind, 0, value, &produced, ctx.size, ctx.scale,
                           kBaseTruncWarn, flags)
            .failed())
        return KaStatus::failure();
    baseReportFixed(ctx.out, value, baseKindSize(kind));
    return KaStatus::success();
}

}  // namespace

KaStatus baseConvertSqlToC(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    // A null source is accepted only for an empty value; a negative length or a missing output is
    // a general error.
    if (ctx.out == nullptr || (src == nullptr && srcLength > 0) || srcLength < 0) {
        baseCvtPostError(MSG_SQLSTATE_GENERAL_ERROR);
        return KaStatus::failure();
    }
    return convertWith(ctx, src, srcLength, srcKind);
}

KaStatus baseConvertColumnValue(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    // The mark records where diagnostics stood before this value, so only those posted now get the
    // column number.
    const KaDiagMark mark(ctx.diagnostics != nullptr ? ctx.diagnostics : KaErrorCurrentList());
    KaStatus rc = KaStatus::success();
    // Column 0 is refused here, along with the invalid inputs that baseConvertSqlToC also refuses.
    if (ctx.column == 0 || ctx.out == nullptr || srcLength < 0 || (src == nullptr && srcLength > 0)) {
        baseCvtPostError(MSG_SQLSTATE_GENERAL_ERROR);
        rc = KaStatus::failure();
    } else if (baseIsVarLengthType(ctx.sqlType) && directCopyApplies(ctx, srcKind)) {
        // The code pages match: the text copy serves it from the source.
        rc = baseCopyCharacterData(ctx, src, srcLength);
    } else {
        rc = convertWith(ctx, src, srcLength, srcKind);
    }
    if (mark.posted() != 0)
        baseAnnotateDiagnostics(mark.start(), MSG_COLUMN_NUMBER, ctx.column);
    return rc;
}

KaStatus baseConvertColumnValueInt(BaseConvertContext& ctx, int32_t column, const void* src, int64_t srcLength,
                                   int32_t srcKind) noexcept
{
    // The column must fit 16 bits before it is narrowed. A column of 0 passes this check but is
    // refused by baseConvertColumnValue.
    if (column < 0 || column > UINT16_MAX) {
        baseCvtPostError(MSG_SQLSTATE_GENERAL_ERROR);
        return KaStatus::failure();
    }
    ctx.column = static_cast<uint16_t>(column);
    return baseConvertColumnValue(ctx, src, srcLength, srcKind);
}

KaStatus baseConvertOutputParam(BaseConvertContext& ctx, const void* value, int64_t length, int32_t srcKind) noexcept
{
    if (ctx.out == nullptr) {
        baseCvtPostError(MSG_SQLSTATE_GENERAL_ERROR);
        return KaStatus::failure();
    }
    // A NULL value writes nothing but the null marker, with a count chosen by the C type: 4 for
    // long and float, 2 for short, 8 for double, the wide terminator width for wide text, and 1
    // otherwise.
    if (length == SQL_NULL_DATA) {
        const int16_t cType = ctx.cType;
        int64_t count = cType == SQL_C_LONG || cType == SQL_C_FLOAT ? 4
                        : cType == SQL_C_SHORT                      ? 2
                        : cType == SQL_C_DOUBLE                     ? 8
                        : cType == SQL_C_WCHAR                      ? ctx.settings.wideTermWidth
                                                                    : 1;
        return ctx.out->setNull(count);
    }
    const KaDiagMark mark;
    const KaStatus rc = baseConvertSqlToC(ctx, value, length, srcKind);
    // Diagnostics posted for an output parameter are marked with its row when the row number is
    // not 0.
    if (ctx.paramRow != 0)
        baseAnnotateParamRow(mark.start(), mark.list(), ctx.paramRow);
    return rc;
}

// Counts the bytes before the first unit of width bytes that are all 0. For example, with width 2,
// the bytes A 0 B 0 0 0 give 4. The scan has no bound, so the text must end in such a unit.
int64_t baseTerminatedLength(const void* text, int32_t width) noexcept
{
    const auto* p = static_cast<const unsigned char*>(text);
    int64_t n = 0;
    for (;;) {
        bool zero = true;
        for (int32_t i = 0; i < width; ++i)
            zero = zero && p[n + i] == 0;
        if (zero)
            return n;
        n += width;
    }
}
