// ODBC string arguments in and out.
#include "convert/basestring.h"

#include <sql.h>

#include <climits>
#include <cstring>

#include "convert/basediag.h"
#include "kamessages.h"

namespace {

// Counts 16-bit units up to the first zero unit, so a surrogate pair counts as two. The text must
// be terminated, because nothing bounds the scan.
size_t unitsToNul(const uint16_t* text) noexcept
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Terminator widths are 1 (narrow), 2 (UTF-16) or 3; anything else is
// bounded so that a bad width can never write past what the caller meant.
int64_t terminatorBytes(bool terminate, int32_t width) noexcept
{
    if (!terminate || width <= 0)
        return 0;
    return width > 4 ? 4 : width;
}

// Exchanges the two bytes of each pair, so bytes 41 00 come out as 00 41. An odd last byte is
// copied as it stands.
void copySwapped(uint8_t* out, const uint8_t* in, int64_t bytes) noexcept
{
    int64_t i = 0;
    for (; i + 1 < bytes; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
    if (i < bytes)
        out[i] = in[i];
}

}  // namespace

// Example: a text of 5 units with bufferLength 8 gives chars 4 and *fullBytes 10. It does not fit,
// so kept is 3, or 2 when units 2 and 3 form a pair, and a NUL follows the kept units.
bool baseCopyWideAnswer(const uint16_t* text, void* buffer, int64_t bufferLength, int64_t* fullBytes) noexcept
{
    int64_t len = text != nullptr ? static_cast<int64_t>(unitsToNul(text)) : 0;
    if (fullBytes != nullptr)
        *fullBytes = len * 2;
    if (buffer == nullptr)
        return false;
    // An odd byte count is rounded down: bufferLength 7 holds 3 units, and the last byte is never
    // written.
    int64_t chars = bufferLength > 0 ? bufferLength / 2 : 0;
    auto* out = static_cast<uint16_t*>(buffer);
    // The text fits only with a unit to spare for the NUL: 3 units fit in 4, but 4 units do not.
    if (len < chars) {
        if (len > 0)
            std::memcpy(out, text, static_cast<size_t>(len) * 2);
        // An empty text still gets its NUL.
        out[len] = 0;
        return false;
    }
    // With room for no unit at all (bufferLength 0 or 1), nothing is written, yet the answer
    // counts as cut.
    if (chars > 0) {
        // A surrogate pair goes whole or not at all: half of one is no
        // character the application could show or send back.
        int64_t kept = chars - 1;
        if (kept > 0 && text[kept - 1] >= 0xD800 && text[kept - 1] <= 0xDBFF && text[kept] >= 0xDC00 &&
            text[kept] <= 0xDFFF)
            --kept;
        std::memcpy(out, text, static_cast<size_t>(kept) * 2);
        out[kept] = 0;
    }
    return true;
}

// ---- Input strings ---------------------------------------------------------

BaseInStringW::BaseInStringW(const uint16_t* text, int64_t length) noexcept
    : callerText(text), callerLength(length), sqlWord(0), badLength(false)
{
    size_t units = 0;
    if (text != nullptr) {
        // SQL_NTS asks for the text to be measured; any other length is taken in 16-bit units, not
        // bytes.
        if (length == SQL_NTS)
            units = unitsToNul(text);
        else if (length < 0)
            badLength = true;  // never taken as a size: the text stays empty
        else
            units = static_cast<size_t>(length);
    }
    // The string views the caller's units as both its length and its capacity, with no copy made.
    if (text != nullptr && !badLength)
        attach(const_cast<uint16_t*>(text), units, units);
    else
        attach(nullptr, 0, 0);
}

// When data still points at the caller's text, its fields are cleared before the KaStringW
// destructor runs; any other buffer is left as it is.
BaseInStringW::~BaseInStringW()
{
    // The caller's buffer is never ours to free.
    if (data == callerText) {
        data = nullptr;
        len = 0;
        capacity = 0;
    }
}

// The failure is reported only when this is called; the constructor itself posts nothing.
KaStatus BaseInStringW::checkLength() const noexcept
{
    if (!badLength)
        return KaStatus::success();
    baseCvtPostError(MSG_SQLSTATE_INVALID_STRING_LENGTH);
    return KaStatus::failure();
}

BaseInString::BaseInString(const char* text, int64_t length) noexcept : BaseInString(text, length, KA_TEXT_LOCALE) {}

// The same rules as the UTF-16 form, but lengths are counted in bytes of code page cp.
BaseInString::BaseInString(const char* text, int64_t length, int32_t cp) noexcept
    : KaString(cp), callerText(text), callerLength(length), sqlWord(0), badLength(false)
{
    size_t bytes = 0;
    if (text != nullptr) {
        if (length == SQL_NTS)
            bytes = std::strlen(text);
        else if (length < 0)
            badLength = true;
        else
            bytes = static_cast<size_t>(length);
    }
    if (text != nullptr && !badLength)
        attach(const_cast<char*>(text), bytes, cp, bytes);
    else
        attach(nullptr, 0, cp, 0);
}

// lenAtSet is cleared as well, so nothing of the caller's text is left in the base string.
BaseInString::~BaseInString()
{
    if (data == callerText) {
        data = nullptr;
        len = 0;
        lenAtSet = 0;
        capacity = 0;
    }
}

KaStatus BaseInString::checkLength() const noexcept
{
    if (!badLength)
        return KaStatus::success();
    baseCvtPostError(MSG_SQLSTATE_INVALID_STRING_LENGTH);
    return KaStatus::failure();
}

// ---- Output strings --------------------------------------------------------

BaseOutString::BaseOutString(void* buf, int16_t bufLen, int16_t* lengthPtr, int32_t width) noexcept
    : buffer(buf), bufferLength(bufLen), length16(lengthPtr), length32(nullptr), length64(nullptr), nullFlag32(nullptr),
      nullFlag64(nullptr), terminatorWidth(width)
{}

// When secondPtr is the length pointer itself, no separate null flag is kept. Otherwise
// reportNotNull's 0 would overwrite the length that was just reported.
BaseOutString::BaseOutString(void* buf, int32_t bufLen, int32_t* lengthPtr, int32_t* secondPtr, int32_t width) noexcept
    : buffer(buf), bufferLength(bufLen), length16(nullptr), length32(lengthPtr), length64(nullptr),
      nullFlag32(secondPtr != lengthPtr ? secondPtr : nullptr), nullFlag64(nullptr), terminatorWidth(width)
{}

// Only one field is written, checked in the order 32-bit, 16-bit, 64-bit. For example,
// 3,000,000,000 reported to a 32-bit field becomes INT32_MAX.
void BaseOutString::reportLength(int64_t length) noexcept
{
    // A length beyond the field's range is reported as the largest value the
    // field holds: wrapped, it could read as SQL_NULL_DATA or SQL_NTS.
    if (length32 != nullptr)
        *length32 = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    else if (length16 != nullptr)
        *length16 = length > INT16_MAX ? INT16_MAX : static_cast<int16_t>(length);
    else if (length64 != nullptr)
        *length64 = length;
}

void BaseOutString::putLength(int64_t length) noexcept
{
    reportNotNull();
    reportLength(length);
}

// 0 marks a value that is not NULL; setNull writes 1 into the same field.
void BaseOutString::reportNotNull() noexcept
{
    if (nullFlag32 != nullptr)
        *nullFlag32 = 0;
    else if (nullFlag64 != nullptr)
        *nullFlag64 = 0;
}

// Writes the data without reporting any length, which the callers do themselves. Example: length
// 10, a 2-byte terminator and bufferLength 7 give length 5, rounded down to 4. Bytes 4 and 5
// become the terminator, byte 6 is zeroed as the tail, and the call returns true.
bool BaseOutString::writeCut(const void* data, int64_t length, bool terminate, int32_t width, bool swap) noexcept
{
    if (buffer == nullptr)
        return false;
    // A negative length is written as empty text.
    if (length < 0)
        length = 0;
    const int64_t t = terminatorBytes(terminate, width);
    auto* out = static_cast<uint8_t*>(buffer);
    // A zero-size buffer takes nothing; it is a cut unless there was neither data nor terminator
    // to write.
    if (bufferLength <= 0) {
        if (length + t != 0) {
            baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
            return true;
        }
        return false;
    }
    bool cut = false;
    if (length + t > bufferLength) {
        baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
        cut = true;
        // When even the terminator does not fit, the whole buffer is zeroed instead.
        if (bufferLength < t) {
            std::memset(out, 0, static_cast<size_t>(bufferLength));
            return true;
        }
        length = bufferLength - t;
        // UTF-16 text is never cut inside a unit.
        if (t == 2 || swap)
            length &= ~int64_t{1};
    }
    if (length > 0 && data != nullptr) {
        if (swap)
            copySwapped(out, static_cast<const uint8_t*>(data), length);
        else
            baseMoveBytes(out, data, static_cast<size_t>(length));
    }
    if (t > 0)
        baseZeroBytes(out + length, static_cast<size_t>(t));
    // Zeroing follows the terminator, so a cut value leaves no stale bytes after it.
    if (cut)
        baseZeroCutTail(out, length + t, bufferLength);
    return cut;
}

// The length is reported before anything is written, so it is the full length even when the text
// is cut.
bool BaseOutString::putText(const void* data, int64_t length, bool terminate, int32_t width) noexcept
{
    reportLength(length);
    reportNotNull();
    // Most texts fit whole with a terminator of one byte.
    if (buffer != nullptr && data != nullptr && terminate && width == 1 && length > 0 && length < bufferLength) {
        auto* out = static_cast<uint8_t*>(buffer);
        baseMoveBytes(out, data, static_cast<size_t>(length));
        out[length] = 0;
        return false;
    }
    return writeCut(data, length, terminate, width, false);
}

bool BaseOutString::putWideText(const void* data, int64_t length, bool terminate, int32_t width, bool swap) noexcept
{
    reportLength(length);
    reportNotNull();
    return writeCut(data, length, terminate, width, swap);
}

// Example: length 10, keep 6, a 1-byte terminator and bufferLength 8. writeCut fits 6 bytes plus
// the NUL and returns false. The tail from byte 7 is then zeroed, 01004 is posted and 10 is
// reported.
bool BaseOutString::putTextPrefix(const void* data, int64_t length, int64_t keep, bool terminate,
                                  int32_t width) noexcept
{
    if (keep >= length)
        return putText(data, length, terminate, width);
    reportLength(length);
    reportNotNull();
    if (keep < 0)
        keep = 0;
    // writeCut warns when even the kept part does not fit; otherwise the cut
    // is the caller's and is reported here.
    if (writeCut(data, keep, terminate, width, false))
        return true;
    // With no buffer, the value is only measured and nothing counts as cut.
    if (buffer == nullptr)
        return false;
    baseZeroCutTail(buffer, keep + terminatorBytes(terminate, width), bufferLength);
    baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
    return true;
}

// The length reported is in units, not bytes, and the terminator is always two bytes. Example: 5
// units with bufferLength 9 give bytes 6, or 4 if unit 2 is a high surrogate. The NUL goes at 6
// and 7, and byte 8 is zeroed.
bool BaseOutString::putWideTextChars(const uint16_t* data, int64_t chars) noexcept
{
    if (chars < 0 || data == nullptr)
        chars = 0;
    reportLength(chars);
    reportNotNull();
    if (buffer == nullptr)
        return false;
    // An empty text still needs two bytes for its NUL, so a zero-size buffer is a cut.
    if (bufferLength <= 0) {
        baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
        return true;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t bytes = chars * 2;
    bool cut = false;
    if (bytes + 2 > bufferLength) {
        baseCvtPostWarning(MSG_SQLSTATE_STRING_RIGHT_TRUNCATED);
        cut = true;
        // A buffer of one byte only gets that byte zeroed.
        if (bufferLength < 2) {
            out[0] = 0;
            return true;
        }
        bytes = (bufferLength - 2) & ~int64_t{1};
        // A pair cut in half would leave a lone high surrogate behind.
        if (bytes >= 2) {
            uint16_t lastUnit = data[bytes / 2 - 1];
            if (lastUnit >= 0xD800 && lastUnit <= 0xDBFF)
                bytes -= 2;
        }
    }
    if (bytes > 0)
        std::memmove(out, data, static_cast<size_t>(bytes));
    out[bytes] = 0;
    out[bytes + 1] = 0;
    if (cut)
        baseZeroCutTail(out, bytes + 2, bufferLength);
    return cut;
}

// A substring of code page 2 gets a two-byte terminator; any other gets a one-byte one.
bool BaseOutString::putSubString(const KaSubString& text) noexcept
{
    return putText(text.data, static_cast<int64_t>(text.len), true, text.codePage == 2 ? 2 : 1);
}

// A null text is written as empty. Any hint other than 2 means a one-byte terminator.
bool BaseOutString::putCString(const char* text, int32_t widthHint) noexcept
{
    if (text == nullptr)
        text = "";
    return putText(text, static_cast<int64_t>(std::strlen(text)), true, widthHint == 2 ? 2 : 1);
}

// Goes through putCString, so a terminatorWidth of 3 also ends up as a one-byte terminator.
bool BaseOutString::putCStringOwnWidth(const char* text) noexcept
{
    return putCString(text, terminatorWidth);
}

// Unlike reportLength, this sets every length field present and leaves the null flag untouched.
bool BaseOutString::putBytes(const void* data, int64_t length, bool terminate, int32_t width) noexcept
{
    if (length32 != nullptr)
        *length32 = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    if (length16 != nullptr)
        *length16 = length > INT16_MAX ? INT16_MAX : static_cast<int16_t>(length);
    if (length64 != nullptr)
        *length64 = length;
    return writeCut(data, length, terminate, width, false);
}

// A NULL value needs somewhere to report SQL_NULL_DATA; without any length field the call fails.
KaStatus BaseOutString::setNull(int64_t count) noexcept
{
    if (length32 != nullptr)
        *length32 = static_cast<int32_t>(SQL_NULL_DATA);
    else if (length16 != nullptr)
        *length16 = static_cast<int16_t>(SQL_NULL_DATA);
    else if (length64 != nullptr)
        *length64 = SQL_NULL_DATA;
    else {
        baseCvtPostError(MSG_SQLSTATE_INDICATOR_REQUIRED);
        return KaStatus::failure();
    }
    if (nullFlag32 != nullptr)
        *nullFlag32 = 1;
    else if (nullFlag64 != nullptr)
        *nullFlag64 = 1;
    if (buffer != nullptr && bufferLength > 0) {
        // Zeroes at least one byte and never more than the buffer holds. For example, count 0 with
        // bufferLength 10 clears just byte 0.
        int64_t n = count < 1 ? 1 : count;
        if (n > bufferLength)
            n = bufferLength;
        std::memset(buffer, 0, static_cast<size_t>(n));
    }
    return KaStatus::success();
}

// Checks the 16-bit field first, unlike reportLength. row indexes elements of that field's own
// type.
int64_t BaseOutString::getIndicator(int64_t row) const noexcept
{
    if (length16 != nullptr)
        return length16[row];
    if (length32 != nullptr)
        return length32[row];
    if (length64 != nullptr)
        return length64[row];
    return -1;
}

// A nonzero rowSize moves every pointer by rowSize bytes per row. A zero rowSize moves each by its
// own element size: count 3 with bufferLength 20 moves buffer by 60 and length32 by 12. length16
// and both null flags stay where they are.
void BaseOutString::moveRows(int64_t rowSize, int64_t count) noexcept
{
    // Null pointers stay null, so fields that are absent are never moved to a non-null address.
    auto step = [](void* p, int64_t bytes) -> void* {
        return p == nullptr ? nullptr : static_cast<void*>(static_cast<char*>(p) + bytes);
    };
    if (rowSize != 0) {
        buffer = step(buffer, rowSize * count);
        length32 = static_cast<int32_t*>(step(length32, rowSize * count));
        length64 = static_cast<int64_t*>(step(length64, rowSize * count));
    } else {
        buffer = step(buffer, count * bufferLength);
        length32 = static_cast<int32_t*>(step(length32, count * 4));
        length64 = static_cast<int64_t*>(step(length64, count * 8));
    }
}

void BaseOutString::advanceRows(int64_t rowSize, int64_t count) noexcept
{
    moveRows(rowSize, count);
}

void BaseOutString::retreatRows(int64_t rowSize, int64_t count) noexcept
{
    // Goes back by the same distance that advanceRows moves forward.
    moveRows(rowSize, -count);
}
