// Whether a piece of text a test read ends on a whole character: UTF-8 for
// SQL_C_CHAR (the narrow code page the tests read in), UTF-16LE for
// SQL_C_WCHAR. Bytes of any other C type always do.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstddef>
#include <cstdint>

namespace katest {

inline bool endsOnACharacter(const uint8_t* text, int64_t n, int16_t cType)
{
    if (n <= 0)
        return true;
    if (cType == SQL_C_WCHAR) {
        if (n % 2 != 0)
            return false;
        const unsigned last = text[n - 2] | unsigned{text[n - 1]} << 8;
        return last < 0xD800 || last > 0xDBFF;
    }
    if (cType != SQL_C_CHAR)
        return true;
    int64_t lead = n - 1;
    while (lead > 0 && n - lead < 4 && (text[lead] & 0xC0) == 0x80)
        --lead;
    const uint8_t b = text[lead];
    const int64_t width = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return n - lead == width;
}

// Bytes of one SQLGetData piece of `room` bytes before the terminator: the
// rest of the value when it fit, else, for text, what stands before the
// terminator (a cut piece ends after the last whole character that fits),
// and for bytes the room.
inline size_t pieceBytes(const void* buffer, size_t room, SQLLEN indicator, int16_t cType)
{
    if (indicator != SQL_NO_TOTAL && indicator >= 0 && static_cast<size_t>(indicator) <= room)
        return static_cast<size_t>(indicator);
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR)
        return room;
    const auto* p = static_cast<const uint8_t*>(buffer);
    const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    size_t n = 0;
    while (n + unit <= room && (p[n] != 0 || (unit == 2 && p[n + 1] != 0)))
        n += unit;
    return n;
}

}  // namespace katest
