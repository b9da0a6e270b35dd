// GUIDs: the GUID structure and its 36-character text (8-4-4-4-12
// hexadecimal digits, upper case when written). Used by the SQL-to-C and
// C-to-SQL conversions.
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

// The layout of the ODBC GUID structure.
struct BaseGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(BaseGuid) == 16, "GUID is 16 bytes");

// Characters of GUID text without the NUL.
constexpr int32_t kBaseGuidTextLength = 36;

// Fails after posting 22018 for a text shorter than 36 characters, or a
// character that is not a hexadecimal digit where one belongs (the
// hexadecimal reader's message); the separators are not examined.
KaStatus baseParseGuid(const char* text, int64_t length, BaseGuid* out) noexcept;
KaStatus baseParseGuidW(const uint16_t* text, int64_t units, BaseGuid* out) noexcept;
// Fails (HY000 posted) without a GUID or a buffer.
KaStatus baseFormatGuid(const BaseGuid* guid, char* out) noexcept;
KaStatus baseFormatGuidW(const BaseGuid* guid, uint16_t* out) noexcept;
