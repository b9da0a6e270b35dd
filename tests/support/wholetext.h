// Whether a piece of text a test read ends on a whole character: UTF-8 for
// SQL_C_CHAR (the narrow code page the tests read in), UTF-16LE for
// SQL_C_WCHAR. Bytes of any other C type always do.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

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

}  // namespace katest
