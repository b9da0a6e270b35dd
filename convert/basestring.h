// ODBC string arguments: input strings shown as driver strings without a
// copy, and output buffers filled with the ODBC truncation rules. Used by the
// entry points, SQLGetInfo, connection attributes and the conversion engine.
#pragma once
#include <cstdint>
#include <cstring>

#include "foundation/kaobject.h"
#include "foundation/kastatus.h"
#include "foundation/kastring.h"
#include "foundation/kastringw.h"

// An application's UTF-16 input argument. The text buffer is the caller's own
// and is never freed by the string.
class BaseInStringW : public KaStringW {
public:
    BaseInStringW(const uint16_t* text, int64_t length) noexcept;
    ~BaseInStringW() override;

    // Success when the length argument was usable. A negative length other
    // than SQL_NTS leaves the string empty; this posts HY090 for it and fails.
    KaStatus checkLength() const noexcept;
    bool lengthValid() const noexcept { return !badLength; }

    const uint16_t* callerText;
    int64_t callerLength;
    uint32_t sqlWord;  // kept for the SQL-text classes built on this one

private:
    bool badLength;
};

// An application's narrow input argument; code page 1 (the locale) unless
// one is given.
class BaseInString : public KaString {
public:
    BaseInString(const char* text, int64_t length) noexcept;
    BaseInString(const char* text, int64_t length, int32_t codePage) noexcept;
    ~BaseInString() override;

    KaStatus checkLength() const noexcept;
    bool lengthValid() const noexcept { return !badLength; }

    const char* callerText;
    int64_t callerLength;
    uint32_t sqlWord;

private:
    bool badLength;
};

// Copies a terminated UTF-16 answer (null: empty) into a buffer of
// bufferLength bytes: whole with its NUL when it fits, else as many whole
// characters (a surrogate pair is one) as fit before a NUL. *fullBytes (optional) gets the uncut length in
// bytes; a null buffer is only measured. true when the answer was cut; the
// caller decides whether that is worth a warning.
bool baseCopyWideAnswer(const uint16_t* text, void* buffer, int64_t bufferLength, int64_t* fullBytes) noexcept;

// memmove of n bytes, done in place for the short texts most values are
// (every byte is read before any is written), so that a value's copy costs
// no call into the C library.
inline void baseMoveBytes(void* dst, const void* src, size_t n) noexcept
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n > 32) {
        std::memmove(d, s, n);
    } else if (n >= 16) {
        uint64_t a, b, c, e;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + 8, 8);
        std::memcpy(&c, s + n - 16, 8);
        std::memcpy(&e, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + 8, &b, 8);
        std::memcpy(d + n - 16, &c, 8);
        std::memcpy(d + n - 8, &e, 8);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
        const unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}

// memset of n zero bytes, in place for a terminator's one to four.
inline void baseZeroBytes(void* dst, size_t n) noexcept
{
    auto* d = static_cast<unsigned char*>(dst);
    switch (n) {
    case 0: return;
    case 1: d[0] = 0; return;
    case 2: std::memset(d, 0, 2); return;
    case 3:
        std::memset(d, 0, 2);
        d[2] = 0;
        return;
    case 4: std::memset(d, 0, 4); return;
    default: std::memset(d, 0, n); return;
    }
}

// The rest of a cut value's buffer, from `end` (past the terminator) to its
// length, zeroed: some applications take the whole buffer whatever the
// length says (DBD::ODBC takes LongReadLen bytes), and must find nothing of
// an earlier value or of a character the cut split.
inline void baseZeroCutTail(void* buffer, int64_t end, int64_t bufferLength) noexcept
{
    if (buffer != nullptr && end >= 0 && end < bufferLength)
        std::memset(static_cast<unsigned char*>(buffer) + end, 0, static_cast<size_t>(bufferLength - end));
}

// An application's output buffer with its length and null-flag pointers.
class BaseOutString : public KaObject {
public:
    BaseOutString(void* buffer, int16_t bufferLength, int16_t* lengthPtr, int32_t width = 1) noexcept;
    BaseOutString(void* buffer, int32_t bufferLength, int32_t* lengthPtr, int32_t* secondPtr,
                  int32_t width = 1) noexcept;
    // Inline, as SQLGetData makes one for every call.
    BaseOutString(void* buf, int64_t bufLen, int64_t* lengthPtr, int64_t* secondPtr, int32_t width = 1) noexcept
        : buffer(buf), bufferLength(bufLen), length16(nullptr), length32(nullptr), length64(lengthPtr),
          nullFlag32(nullptr), nullFlag64(secondPtr != lengthPtr ? secondPtr : nullptr), terminatorWidth(width)
    {}
    ~BaseOutString() override = default;

    // Each put reports the full length and returns true when the data was cut
    // (the 01004 warning has then been posted).
    bool putText(const void* data, int64_t length, bool terminate, int32_t width) noexcept;
    bool putWideText(const void* data, int64_t length, bool terminate, int32_t width, bool swap) noexcept;
    bool putWideTextChars(const uint16_t* data, int64_t chars) noexcept;
    // As putText for a value of `length` bytes of which the caller lets only
    // the first `keep` go out, having cut it where a character ends; less
    // than the whole value is a cut (01004), the length reported the whole.
    bool putTextPrefix(const void* data, int64_t length, int64_t keep, bool terminate, int32_t width) noexcept;
    bool putSubString(const KaSubString& text) noexcept;
    bool putCString(const char* text, int32_t widthHint) noexcept;
    bool putCStringOwnWidth(const char* text) noexcept;
    bool putBytes(const void* data, int64_t length, bool terminate, int32_t width) noexcept;

    // Reports a value that is not NULL, of `length` bytes (or SQL_NO_TOTAL),
    // written into the buffer by someone else.
    void putLength(int64_t length) noexcept;
    // Reports SQL_NULL_DATA; fails after error 22002 when there is no length field.
    KaStatus setNull(int64_t count) noexcept;
    // The length field of row `row` read as an array; -1 when there is none.
    int64_t getIndicator(int64_t row) const noexcept;

    void advanceRows(int64_t rowSize, int64_t count) noexcept;
    void retreatRows(int64_t rowSize, int64_t count) noexcept;

    void* buffer;
    int64_t bufferLength;
    // SQLGetData: the rest of a cut value comes in later pieces, so a piece
    // fills the buffer as far as it goes, characters split and joined again
    // by the next piece; readers that count a piece by the room they gave
    // (pyodbc among them) rely on that. Without later pieces (a bound
    // column) a cut ends on a whole character.
    bool piecesFollow = false;
    int16_t* length16;
    int32_t* length32;
    int64_t* length64;
    int32_t* nullFlag32;
    int64_t* nullFlag64;
    int32_t terminatorWidth;

private:
    void reportLength(int64_t length) noexcept;
    void reportNotNull() noexcept;
    bool writeCut(const void* data, int64_t length, bool terminate, int32_t width, bool swap) noexcept;
    void moveRows(int64_t rowSize, int64_t count) noexcept;
};

// Reports `length` and not-null without writing data. Inline: every value
// read straight into the application's buffer ends here.
inline void baseReportLength(BaseOutString* out, int64_t length) noexcept
{
    // As the output string reports lengths: one beyond the field's range is
    // the largest value the field holds, since wrapped it could read as
    // SQL_NULL_DATA or SQL_NTS.
    if (out->length32 != nullptr)
        *out->length32 = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    else if (out->length16 != nullptr)
        *out->length16 = length > INT16_MAX ? INT16_MAX : static_cast<int16_t>(length);
    else if (out->length64 != nullptr)
        *out->length64 = length;
    if (out->nullFlag32 != nullptr)
        *out->nullFlag32 = 0;
    else if (out->nullFlag64 != nullptr)
        *out->nullFlag64 = 0;
}
