// SQL-to-C conversion into character buffers: text copies between code
// pages with the long-data pieces of SQLGetData, decimal and floating-point
// text, hexadecimal text of binary data, date and time text and GUID text.
#include "convert/convchar.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/basediag.h"
#include "convert/basestring.h"
#include "convert/datetime.h"
#include "convert/guid.h"
#include "convert/number.h"
#include "convert/sqltypes.h"
#include "convert/textcvt.h"
#include "kamessages.h"

namespace {

enum class Path { None, Text, Decimal, Float, Hex, DateTime, Guid };

// Hexadecimal text of a code page without ASCII digits is built in chunks.
constexpr int64_t kHexChunk = 256;
// Terminators are at most this wide.
constexpr int64_t kMaxTermWidth = 3;
// Characters of GUID text.
constexpr int64_t kGuidChars = kBaseGuidTextLength;
// Minimum buffer of date, time and timestamp text, in characters.
constexpr int64_t kDateChars = 11;
constexpr int64_t kTimeChars = 9;
constexpr int64_t kTimestampChars = 20;

const char kHexDigits[] = "0123456789ABCDEF";

int64_t absCp(int64_t cp) noexcept
{
    return cp < 0 ? -cp : cp;
}

bool isBigEndian(int64_t cp) noexcept
{
    return cp == kCodePageUtf16BE || cp == kCodePageUtf32BE;
}

// One ASCII character as a unit of cp at out (`unit` bytes).
void putUnit(uint8_t* out, char c, int64_t cp, int64_t unit) noexcept
{
    if (unit == 1) {
        out[0] = static_cast<uint8_t>(c);
        return;
    }
    std::memset(out, 0, static_cast<size_t>(unit));
    out[isBigEndian(cp) ? unit - 1 : 0] = static_cast<uint8_t>(c);
}

uint32_t getUnit(const uint8_t* in, int64_t cp, int64_t unit) noexcept
{
    if (unit == 1)
        return in[0];
    uint32_t v = 0;
    if (isBigEndian(cp)) {
        for (int64_t i = 0; i < unit; ++i)
            v = (v << 8) | in[i];
    } else {
        for (int64_t i = unit - 1; i >= 0; --i)
            v = (v << 8) | in[i];
    }
    return v;
}

Path pathOfSqlType(int16_t sqlType, const BaseConvertSettings& settings) noexcept
{
    const BaseSqlTypeFacts& facts = baseSqlTypeFacts(sqlType);
    if (facts.character)
        return Path::Text;
    if (facts.graphic)
        return settings.graphicAsChar ? Path::Text : Path::None;
    if (facts.binary)
        return Path::Hex;
    if (facts.radix == BaseSqlRadix::Decimal)
        return Path::Decimal;
    if (facts.radix == BaseSqlRadix::Floating)
        return Path::Float;
    switch (sqlType) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return Path::DateTime;
    case SQL_GUID: return Path::Guid;
    default: return sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND ? Path::Text : Path::None;
    }
}

// The path a value of `kind` takes when its column's type does not fit it.
Path pathOfKind(int32_t kind) noexcept
{
    if (kind == kBaseKindText)
        return Path::Text;
    if (kind == kBaseKindBinary)
        return Path::Hex;
    if (kind >= kBaseKindBit && kind <= kBaseKindDecimal)
        return Path::Decimal;
    if (kind == kBaseKindReal || kind == kBaseKindDouble)
        return Path::Float;
    if ((kind >= kBaseKindDate && kind <= kBaseKindTimestamp) || kind == kBaseKindTimeFraction)
        return Path::DateTime;
    if (kind == kBaseKindGuid)
        return Path::Guid;
    return Path::None;
}

bool isNumberKind(int32_t kind) noexcept
{
    return kind >= kBaseKindBit && kind <= kBaseKindDouble;
}

bool pathTakes(Path path, int32_t kind) noexcept
{
    switch (path) {
    case Path::Text: return kind == kBaseKindText;
    case Path::Decimal:
    case Path::Float: return kind == kBaseKindText || isNumberKind(kind);
    case Path::Hex: return true;
    case Path::DateTime:
        return kind == kBaseKindText || isNumberKind(kind) || (kind >= kBaseKindDate && kind <= kBaseKindTimestamp) ||
               kind == kBaseKindTimeFraction;
    case Path::Guid: return kind == kBaseKindText || kind == kBaseKindGuid;
    case Path::None: return false;
    }
    return false;
}

struct Target {
    int64_t cp;
    int32_t term;       // terminator bytes
    int64_t unit;       // bytes of one character unit
    int64_t available;  // buffer length less the terminator
};

Target targetOf(const BaseConvertContext& ctx) noexcept
{
    const BaseOutString* out = ctx.out;
    Target t;
    t.cp = baseTextTargetCodePage(ctx, ctx.cType);
    t.term = baseTextTargetTermWidth(ctx.cType, ctx.settings);
    t.unit = baseCodePageUnitWidth(absCp(t.cp));
    t.available = out->bufferLength - t.term;
    if (t.available < 0)
        t.available = 0;
    // Text before a two-byte terminator is cut at whole units only.
    if (t.term == 2)
        t.available &= ~int64_t{1};
    return t;
}

// Completion of the number and date texts: length, terminator, 01004.
void complete(BaseOutString* out, const Target& t, int64_t written, int64_t reported) noexcept
{
    baseReportLength(out, reported);
    if (out->buffer == nullptr)
        return;
    if (out->bufferLength > 0 && t.term > 0) {
        int64_t width = t.term < kMaxTermWidth ? t.term : kMaxTermWidth;
        int64_t at = written;
        if (at + width > out->bufferLength)
            at = out->bufferLength - width;
        if (at < 0) {
            at = 0;
            width = out->bufferLength;
        }
        baseZeroBytes(static_cast<uint8_t*>(out->buffer) + at, static_cast<size_t>(width));
    }
    if (t.available < reported) {
        baseZeroCutTail(out->buffer, written + t.term, out->bufferLength);
        baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
    }
}

// Where number and date text goes: the buffer, or scratch room when the
// caller wants only the length.
struct Room {
    uint8_t* data;
    int64_t size;
    bool scratch;
};

Room roomOf(BaseOutString* out, const Target& t, uint8_t* scratch) noexcept
{
    if (out->buffer == nullptr)
        return {scratch, kBaseTextScratch, true};
    return {static_cast<uint8_t*>(out->buffer), t.available, false};
}

// Decimal and floating-point text, of at most limitChars characters when
// that is not 0.
KaStatus writeNumberText(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind,
                         int64_t limitChars, bool trimZeros) noexcept
{
    BaseOutString* out = ctx.out;
    const Target t = targetOf(ctx);
    uint8_t scratch[kBaseTextScratch];
    Room room = roomOf(out, t, scratch);
    int64_t maxLength = room.size;
    const int64_t limit = limitChars * t.unit;
    const bool limited = limit > 0 && limit <= maxLength;
    if (limited)
        maxLength = limit;
    int64_t produced = 0;
    // A cut text may end short of the room (its dangling point dropped):
    // the terminator goes right after what was written.
    int64_t written = 0;
    // A server's decimal text is mostly in the form the conversion would
    // write: then it is copied.
    const BaseNumberCopy copy = srcKind == kBaseKindText
                                    ? baseCopyCanonicalNumberText(&ctx, ctx.codePage, src, srcLength, t.cp, room.data,
                                                                  &produced, maxLength, ctx.scale, &written)
                                    : BaseNumberCopy::notCopied;
    if (copy == BaseNumberCopy::failed)
        return KaStatus::failure();
    if (copy == BaseNumberCopy::notCopied &&
        baseConvertNumeric(&ctx, srcKind, ctx.codePage, src, srcLength, kBaseKindText, t.cp, room.data, &produced,
                           maxLength, ctx.scale, kBaseTruncSilent, baseFetchFlags(ctx.settings), &written)
            .failed())
        return KaStatus::failure();
    if (limited && produced > limit)
        produced = limit;
    if (written > maxLength)
        written = maxLength;
    if (trimZeros && produced <= maxLength) {
        produced = baseRemoveTrailingZeros(room.data, produced, t.cp);
        written = produced;
    }
    if (room.scratch) {
        baseReportLength(out, produced);
        return KaStatus::success();
    }
    complete(out, t, written, produced);
    return KaStatus::success();
}

// Date and time text, of the column's type when it has one.
KaStatus writeDateTimeText(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    BaseOutString* out = ctx.out;
    const int16_t sqlType = ctx.sqlType;
    const Target t = targetOf(ctx);
    int32_t columnKind = sqlType == SQL_TYPE_DATE        ? kBaseKindDate
                         : sqlType == SQL_TYPE_TIME      ? kBaseKindTime
                         : sqlType == SQL_TYPE_TIMESTAMP ? kBaseKindTimestamp
                                                         : (srcKind == kBaseKindTimeFraction ? kBaseKindTime : srcKind);
    int64_t minChars = columnKind == kBaseKindDate   ? kDateChars
                       : columnKind == kBaseKindTime ? kTimeChars
                                                     : kTimestampChars;
    int64_t charBytes = t.term > 0 ? t.term : t.unit;
    if (out->buffer != nullptr && out->bufferLength < minChars * charBytes) {
        baseCvtPostErrorMsg(MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE, MSG_VALUE_DOES_NOT_FIT);
        return KaStatus::failure();
    }
    if (srcKind == kBaseKindText)
        return baseCopyCharacterData(ctx, src, srcLength);

    alignas(8) uint8_t value[kBaseTimestampSize];
    const void* from = src;
    int64_t fromLength = srcLength;
    int32_t fromKind = srcKind;
    bool direct = false;
    if (columnKind == kBaseKindDate)
        direct = srcKind == kBaseKindDate || srcKind == kBaseKindTimestamp;
    else if (columnKind == kBaseKindTime)
        direct = srcKind == kBaseKindTime || srcKind == kBaseKindTimestamp || srcKind == kBaseKindTimeFraction;
    else if (columnKind == kBaseKindTimestamp)
        direct = srcKind == kBaseKindTimestamp;
    if (!direct) {
        if (baseConvertNumeric(&ctx, srcKind, ctx.codePage, src, srcLength, columnKind, 0, value, &fromLength, 0,
                               ctx.scale, kBaseTruncWarn, baseFetchFlags(ctx.settings))
                .failed())
            return KaStatus::failure();
        from = value;
        fromKind = columnKind;
    }
    uint8_t scratch[kBaseTextScratch];
    Room room = roomOf(out, t, scratch);
    int64_t produced = 0;
    if (baseConvertToChar(&ctx, fromKind, 0, from, fromLength, kBaseKindText, t.cp, room.data, &produced, room.size,
                          ctx.scale, kBaseTruncSilent, ctx.settings.leapSecond ? 61 : 59, ctx.settings.negativeYears,
                          baseFetchFlags(ctx.settings))
            .failed())
        return KaStatus::failure();
    if (room.scratch) {
        baseReportLength(out, produced);
        return KaStatus::success();
    }
    complete(out, t, produced < room.size ? produced : room.size, produced);
    return KaStatus::success();
}

// Writes n ASCII characters as text of the target code page; returns the
// bytes written, or -1 after a posted conversion failure.
int64_t putAscii(const BaseConvertContext& ctx, const Target& t, const char* text, int64_t n, uint8_t* out) noexcept
{
    if (t.cp < 0) {
        int64_t produced = 0;
        int32_t truncated = 0;
        if (baseConvertText(kCodePageUtf8, text, n, t.cp, out, n, &produced, &truncated, baseConvertCache(&ctx), 0)
                .failed())
            return -1;
        return produced;
    }
    if (t.unit == 1) {
        std::memcpy(out, text, static_cast<size_t>(n));
        return n;
    }
    for (int64_t i = 0; i < n; ++i)
        putUnit(out + i * t.unit, text[i], t.cp, t.unit);
    return n * t.unit;
}

// GUID text.
KaStatus writeGuidText(const BaseConvertContext& ctx, const void* src, int64_t srcLength) noexcept
{
    BaseOutString* out = ctx.out;
    const Target t = targetOf(ctx);
    if (srcLength < kBaseGuidSize) {
        baseCvtPostError(MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
        return KaStatus::failure();
    }
    const int64_t bytes = kGuidChars * t.unit;
    if (out->buffer != nullptr && out->bufferLength < bytes + t.term) {
        if (ctx.settings.odbc2)
            baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
        else
            baseCvtPostError(MSG_SQLSTATE_STRING_TRUNCATION);
        return KaStatus::failure();
    }
    BaseGuid guid;
    std::memcpy(&guid, src, sizeof guid);
    char text[kGuidChars + 1];
    if (baseFormatGuid(&guid, text).failed())
        return KaStatus::failure();
    int64_t written = bytes;
    if (out->buffer != nullptr) {
        written = putAscii(ctx, t, text, kGuidChars, static_cast<uint8_t*>(out->buffer));
        if (written < 0)
            return KaStatus::failure();
        std::memset(static_cast<uint8_t*>(out->buffer) + written, 0, static_cast<size_t>(t.term));
    }
    baseReportLength(out, written);
    return KaStatus::success();
}

// Text that is plain ASCII: the same bytes in every code page that keeps
// ASCII as it stands, one unit each in UTF-16 and UTF-32. Most values are,
// and they need neither a converter nor the pool it comes from. False when
// the value takes the converter path (other text or targets, or a widened
// value that does not fit whole).
bool copyAsciiText(BaseConvertContext& ctx, const Target& t, int64_t srcCodePage, const void* src,
                   int64_t srcLength) noexcept
{
    if (t.cp <= 0 || srcCodePage <= 0 || baseIsUtf16CodePage(srcCodePage) || baseIsUtf32CodePage(srcCodePage) ||
        baseAsciiPrefix(src, srcLength) != srcLength || baseAsciiPassesUnchanged(srcCodePage) == 0)
        return false;
    BaseOutString* out = ctx.out;
    const bool terminate = t.term > 0;
    if (t.unit == 1) {
        if (baseAsciiPassesUnchanged(t.cp) == 0)
            return false;
        // Byte for byte, so earlier pieces moved on as in the source.
        int64_t offset = ctx.offset;
        if (offset < 0 || offset > srcLength)
            offset = srcLength;
        const bool cut = out->putText(static_cast<const uint8_t*>(src) + offset, srcLength - offset, terminate, t.term);
        ctx.notePiece(cut, t.available);
        return true;
    }
    const bool wide =
        t.cp == kCodePageUtf16LE || t.cp == kCodePageUtf16BE || t.cp == kCodePageUtf32LE || t.cp == kCodePageUtf32BE;
    // The whole value and its terminator must fit; a buffer smaller than
    // the terminator alone takes the converter path, which cuts it.
    if (!wide || ctx.offset != 0 || out->buffer == nullptr || out->bufferLength < t.term ||
        srcLength > (out->bufferLength - t.term) / t.unit)
        return false;
    auto* dst = static_cast<uint8_t*>(out->buffer);
    const auto* text = static_cast<const char*>(src);
    if (t.cp == kCodePageUtf16LE) {
        for (int64_t i = 0; i < srcLength; ++i) {
            dst[2 * i] = static_cast<uint8_t>(text[i]);
            dst[2 * i + 1] = 0;
        }
    } else {
        for (int64_t i = 0; i < srcLength; ++i)
            putUnit(dst + i * t.unit, text[i], t.cp, t.unit);
    }
    const int64_t produced = srcLength * t.unit;
    baseZeroBytes(dst + produced, static_cast<size_t>(t.term));
    baseReportLength(out, produced);
    ctx.pieceLength = 0;
    return true;
}

// Text of the target's code page as one piece. A value cut for good (a
// bound column) ends where the last whole character there is room for
// ends: no such cut leaves part of a character. SQLGetData's pieces fill
// the buffer (see BaseOutString::piecesFollow). Only a cut looks at the
// characters.
void putTextPiece(BaseConvertContext& ctx, const Target& t, const uint8_t* data, int64_t length) noexcept
{
    BaseOutString* out = ctx.out;
    const bool terminate = t.term > 0;
    if (out->buffer == nullptr || out->piecesFollow || length <= t.available || out->bufferLength < t.term) {
        const bool cut = out->putText(data, length, terminate, t.term);
        ctx.notePiece(cut, t.available);
        return;
    }
    const int64_t keep = baseTrimToCharacter(t.cp, data, t.available, baseConvertCache(&ctx));
    const bool cut = out->putTextPrefix(data, length, keep, terminate, t.term);
    ctx.notePiece(cut, keep);
}

}  // namespace

int32_t baseTextTargetTermWidth(int16_t cType, const BaseConvertSettings& settings) noexcept
{
    if (cType == SQL_C_CHAR)
        return settings.narrowTermWidth;
    if (cType == SQL_C_WCHAR)
        return settings.wideTermWidth;
    return 0;
}

int64_t baseTextTargetCodePage(const BaseConvertContext& ctx, int16_t cType) noexcept
{
    if (cType == SQL_C_CHAR || cType == kBaseCCharNoTerm)
        return ctx.charCodePage;
    return ctx.settings.wideCodePage;
}

bool baseCharacterTextCopied(const BaseConvertContext& ctx) noexcept
{
    if (ctx.cType != SQL_C_CHAR && ctx.cType != SQL_C_WCHAR)
        return false;
    Path path = pathOfSqlType(ctx.sqlType, ctx.settings);
    if (!pathTakes(path, kBaseKindText))
        path = pathOfKind(kBaseKindText);
    // Text without a code page is the driver's own UTF-8.
    const int64_t srcCodePage = ctx.codePage != 0 ? ctx.codePage : kCodePageUtf8;
    return path == Path::Text && absCp(srcCodePage) == baseTextTargetCodePage(ctx, ctx.cType);
}

KaStatus baseCopyCharacterData(BaseConvertContext& ctx, const void* src, int64_t srcLength) noexcept
{
    BaseOutString* out = ctx.out;
    const Target t = targetOf(ctx);
    // Text without a code page is the driver's own UTF-8.
    const int64_t srcCodePage = ctx.codePage != 0 ? ctx.codePage : kCodePageUtf8;

    // UTF-8 that is not well formed is no copy: it is converted once, its bad
    // bytes replaced (or refused) as the connection's setting says, and
    // served from the conversion buffer as any converted value is.
    const bool utf8Copy = t.cp == kCodePageUtf8 && absCp(srcCodePage) == t.cp;
    bool illFormed = utf8Copy && ctx.convertedLength >= 0;
    if (utf8Copy && !illFormed && ctx.offset == 0 && out->buffer != nullptr &&
        srcLength <= out->bufferLength - t.term) {
        // A value that fits whole is judged as it is copied; what was
        // copied of one that is not well formed is wiped before the
        // conversion writes (or refuses) it.
        auto* dst = static_cast<uint8_t*>(out->buffer);
        const int64_t good = baseCopyUtf8WellFormed(dst, src, srcLength);
        if (good == srcLength) {
            baseZeroBytes(dst + srcLength, static_cast<size_t>(t.term));
            out->putLength(srcLength);
            ctx.pieceLength = 0;
            return KaStatus::success();
        }
        baseZeroBytes(dst, static_cast<size_t>(good));
        illFormed = true;
    }
    if (utf8Copy && !illFormed)
        illFormed = baseUtf8WellFormedPrefix(src, srcLength) < srcLength;
    if (absCp(srcCodePage) == t.cp && !illFormed) {
        int64_t offset = ctx.offset;
        if (offset < 0 || offset > srcLength)
            offset = srcLength;
        putTextPiece(ctx, t, static_cast<const uint8_t*>(src) + offset, srcLength - offset);
        return KaStatus::success();
    }
    if (ctx.convertedLength < 0 && copyAsciiText(ctx, t, srcCodePage, src, srcLength))
        return KaStatus::success();

    KaIcuCache* cache = baseConvertCache(&ctx);
    if (ctx.convertedLength < 0) {
        int64_t maxBytes = 4;
        cache->getCharSizes(t.cp, &maxBytes, nullptr);
        if (maxBytes < 1)
            maxBytes = 4;
        int64_t chars = baseIsUtf16CodePage(absCp(srcCodePage)) ? srcLength / 2 : srcLength;
        if (chars > (INT64_MAX - kMaxTermWidth) / 8) {
            baseCvtPostError(MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
            return KaStatus::failure();
        }
        const int64_t room = chars * maxBytes + t.term;
        if (out->buffer != nullptr && out->bufferLength >= room && ctx.offset == 0) {
            int64_t produced = 0;
            int32_t truncated = 0;
            if (baseConvertText(srcCodePage, src, srcLength, t.cp, out->buffer, out->bufferLength - t.term, &produced,
                                &truncated, cache, 0)
                    .failed())
                return KaStatus::failure();
            if (truncated == 0) {
                std::memset(static_cast<uint8_t*>(out->buffer) + produced, 0, static_cast<size_t>(t.term));
                baseReportLength(out, produced);
                ctx.pieceLength = 0;
                return KaStatus::success();
            }
        }
        // Converted once, served in pieces from the conversion buffer.
        int64_t size = room > 0 ? room : 1;
        for (int attempt = 0;; ++attempt) {
            uint8_t* buffer = ctx.growConvertBuffer(size);
            if (buffer == nullptr)
                return KaStatus::failure();
            int64_t produced = 0;
            int32_t truncated = 0;
            if (baseConvertText(srcCodePage, src, srcLength, t.cp, buffer, size, &produced, &truncated, cache, 0)
                    .failed())
                return KaStatus::failure();
            if (truncated == 0) {
                ctx.convertedLength = produced;
                break;
            }
            if (attempt == 1 || size > INT64_MAX / 2) {
                baseCvtPostError(MSG_SQLSTATE_GENERAL_ERROR);
                return KaStatus::failure();
            }
            size *= 2;
        }
    }
    int64_t offset = ctx.offset;
    if (offset < 0 || offset > ctx.convertedLength)
        offset = ctx.convertedLength;
    putTextPiece(ctx, t, ctx.convertBuffer + offset, ctx.convertedLength - offset);
    return KaStatus::success();
}

KaStatus baseWriteHexText(BaseConvertContext& ctx, const void* src, int64_t srcLength) noexcept
{
    BaseOutString* out = ctx.out;
    const Target t = targetOf(ctx);
    int64_t offset = ctx.offset;
    if (offset < 0 || offset > srcLength)
        offset = srcLength;
    const int64_t remaining = srcLength - offset;
    const int64_t perByte = 2 * t.unit;
    if (remaining > INT64_MAX / perByte) {
        baseCvtPostError(MSG_SQLSTATE_NUMERIC_OUT_OF_RANGE);
        return KaStatus::failure();
    }
    const int64_t full = remaining * perByte;
    baseReportLength(out, full);
    ctx.pieceLength = 0;
    if (out->buffer == nullptr)
        return KaStatus::success();
    auto* dst = static_cast<uint8_t*>(out->buffer);
    if (out->bufferLength < t.term) {
        if (out->bufferLength > 0)
            std::memset(dst, 0, static_cast<size_t>(out->bufferLength));
        if (full + t.term != 0) {
            ctx.notePiece(remaining > 0, 0);
            baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
        }
        return KaStatus::success();
    }
    int64_t count = t.available / perByte;
    if (count > remaining)
        count = remaining;
    const uint8_t* from = static_cast<const uint8_t*>(src) + offset;
    int64_t written = 0;
    char chunk[2 * kHexChunk];
    for (int64_t done = 0; done < count;) {
        int64_t n = count - done < kHexChunk ? count - done : kHexChunk;
        for (int64_t i = 0; i < n; ++i) {
            chunk[2 * i] = kHexDigits[from[done + i] >> 4];
            chunk[2 * i + 1] = kHexDigits[from[done + i] & 0xF];
        }
        int64_t w = putAscii(ctx, t, chunk, 2 * n, dst + written);
        if (w < 0)
            return KaStatus::failure();
        written += w;
        done += n;
    }
    std::memset(dst + written, 0, static_cast<size_t>(t.term));
    if (count < remaining) {
        baseZeroCutTail(dst, written + t.term, out->bufferLength);
        ctx.notePiece(true, count);
        baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
    }
    return KaStatus::success();
}

int64_t baseRemoveTrailingZeros(const void* text, int64_t length, int64_t codePage) noexcept
{
    const auto* p = static_cast<const uint8_t*>(text);
    const int64_t unit = codePage < 0 ? 1 : baseCodePageUnitWidth(codePage);
    const int64_t n = length / unit;
    int64_t i = n - 1;
    int64_t zeros = 0;
    while (i >= 0 && getUnit(p + i * unit, codePage, unit) == '0') {
        ++zeros;
        --i;
    }
    if (zeros == 0)
        return length;
    bool nonZero = false;
    while (i >= 0) {
        uint32_t c = getUnit(p + i * unit, codePage, unit);
        if (c == '.') {
            int64_t remove = nonZero ? zeros : zeros + 1;
            return (n - remove) * unit;
        }
        if (c < '0' || c > '9')
            return length;
        nonZero = nonZero || c != '0';
        --i;
    }
    return length;
}

KaStatus baseConvertToCharacter(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept
{
    const int16_t sqlType = ctx.sqlType;
    Path path = pathOfSqlType(sqlType, ctx.settings);
    if (!pathTakes(path, srcKind))
        path = pathOfKind(srcKind);
    const bool trim = (ctx.settings.workarounds & kBaseWaTrimTrailingZeros) != 0;
    switch (path) {
    case Path::Text: return baseCopyCharacterData(ctx, src, srcLength);
    case Path::Decimal:
        return writeNumberText(ctx, src, srcLength, srcKind, 0,
                               trim && (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL));
    case Path::Float: {
        bool real = sqlType == SQL_REAL || (sqlType != SQL_FLOAT && sqlType != SQL_DOUBLE && srcKind == kBaseKindReal);
        return writeNumberText(ctx, src, srcLength, srcKind, real ? kBaseRealTextWidth : ctx.settings.floatTextWidth,
                               trim);
    }
    case Path::Hex: return baseWriteHexText(ctx, src, srcLength);
    case Path::DateTime: return writeDateTimeText(ctx, src, srcLength, srcKind);
    case Path::Guid:
        if (srcKind == kBaseKindText)
            return baseCopyCharacterData(ctx, src, srcLength);
        return writeGuidText(ctx, src, srcLength);
    case Path::None: break;
    }
    return KaStatus::success();
}

// ---- Number, date and time text, whole, the quick way ----------------------

namespace {

// Bytes of one character, and of the terminator, of a plain text target.
inline int64_t plainUnit(int16_t cType) noexcept
{
    return cType == SQL_C_WCHAR ? 2 : 1;
}

// As targetOf's available for a plain target.
inline int64_t plainAvailable(const BaseOutString* out, int64_t unit) noexcept
{
    int64_t available = out->bufferLength - unit;
    if (available < 0)
        available = 0;
    return unit == 2 ? available & ~int64_t{1} : available;
}

inline int64_t plainCodePage(int64_t unit) noexcept
{
    return unit == 2 ? kCodePageUtf16LE : kCodePageUtf8;
}

// ASCII text of n bytes widened to UTF-16LE at to (2n bytes); false, with
// nothing written, when a byte is not ASCII. A date's or a timestamp's text
// (10 to 29 bytes) goes eight bytes a step, the last step overlapping the
// one before it where n is not a multiple of eight.
bool widenAsciiText(uint8_t* to, const char* text, int64_t n) noexcept
{
#if defined(__SSE2__)
    if (n >= 8) {
        constexpr uint64_t kHighBits = 0x8080808080808080ULL;
        uint64_t high = 0;
        for (int64_t i = 0; i + 8 <= n; i += 8) {
            uint64_t w = 0;
            std::memcpy(&w, text + i, 8);
            high |= w;
        }
        uint64_t last = 0;
        std::memcpy(&last, text + n - 8, 8);
        if (((high | last) & kHighBits) != 0)
            return false;
        const __m128i zero = _mm_setzero_si128();
        for (int64_t i = 0; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i), _mm_unpacklo_epi8(v, zero));
        }
        if (n % 8 != 0) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + n - 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * (n - 8)), _mm_unpacklo_epi8(v, zero));
        }
        return true;
    }
#endif
    for (int64_t i = 0; i < n; ++i) {
        if ((static_cast<uint8_t>(text[i]) & 0x80) != 0)
            return false;
    }
    for (int64_t i = 0; i < n; ++i) {
        to[2 * i] = static_cast<uint8_t>(text[i]);
        to[2 * i + 1] = 0;
    }
    return true;
}

// What complete() leaves after `bytes` of text that fit: the terminator
// and the length.
inline void finishPlain(BaseOutString* out, int64_t bytes, int64_t unit) noexcept
{
    auto* end = static_cast<uint8_t*>(out->buffer) + bytes;
    end[0] = 0;
    if (unit == 2)
        end[1] = 0;
    baseReportLength(out, bytes);
}

}  // namespace

bool baseQuickFloatText(const BaseConvertSettings& settings, int16_t cType, bool real, double value,
                        BaseOutString* out) noexcept
{
    // As writeNumberText and the engine's doubleToText write it: the
    // setting's digits of a double and the trimmed zeros are theirs.
    if (out->buffer == nullptr || (!real && settings.doubleToStringPrecision != 0) ||
        (settings.workarounds & kBaseWaTrimTrailingZeros) != 0)
        return false;
    const int64_t unit = plainUnit(cType);
    int64_t maxLength = plainAvailable(out, unit);
    const int64_t limit = (real ? kBaseRealTextWidth : settings.floatTextWidth) * unit;
    if (limit > 0 && limit <= maxLength)
        maxLength = limit;
    // The form is filled only for text that does not fit, which is the
    // conversion's to cut.
    BaseNumber form;
    int64_t produced = 0;
    int32_t fits = 0;
    baseFormatDouble(real ? kBaseKindReal : kBaseKindDouble, out->buffer, maxLength, &produced, plainCodePage(unit),
                     &form, value, &fits, true);
    if (fits == 0)
        return false;
    finishPlain(out, produced, unit);
    return true;
}

bool baseQuickDecimalText(const BaseConvertSettings& settings, int16_t cType, int64_t srcCodePage, const char* text,
                          int64_t length, int16_t scale, BaseOutString* out) noexcept
{
    // As writeNumberText writes it: the text in the conversion's form
    // already is copied; any other is the engine's to write.
    if (out->buffer == nullptr || (settings.workarounds & kBaseWaTrimTrailingZeros) != 0)
        return false;
    const int64_t unit = plainUnit(cType);
    int64_t produced = 0;
    int64_t written = 0;
    if (baseCopyCanonicalNumberText(nullptr, srcCodePage, text, length, plainCodePage(unit), out->buffer, &produced,
                                    plainAvailable(out, unit), scale, &written) != BaseNumberCopy::copied)
        return false;
    finishPlain(out, written, unit);
    return true;
}

bool baseQuickDateTimeText(int16_t sqlType, int16_t cType, int64_t srcCodePage, const char* text, int64_t length,
                           BaseOutString* out) noexcept
{
    // As writeDateTimeText takes text: a buffer below the type's least is
    // refused, and text that fits is copied (widened, when it is ASCII).
    const int64_t unit = plainUnit(cType);
    const int64_t minChars = sqlType == SQL_TYPE_DATE   ? kDateChars
                             : sqlType == SQL_TYPE_TIME ? kTimeChars
                                                        : kTimestampChars;
    if (out->buffer == nullptr || (srcCodePage != 0 && srcCodePage != kCodePageUtf8) || length < 0 ||
        out->bufferLength < minChars * unit || length > (out->bufferLength - unit) / unit)
        return false;
    auto* to = static_cast<uint8_t*>(out->buffer);
    if (unit == 1) {
        if (length > 0)
            baseMoveBytes(to, text, static_cast<size_t>(length));
    } else if (!widenAsciiText(to, text, length)) {
        return false;
    }
    finishPlain(out, length * unit, unit);
    return true;
}
