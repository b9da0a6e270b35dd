// SQL-to-C conversion into character buffers: any server value written as
// text in the application's code page (SQL_C_CHAR, SQL_C_WCHAR and their
// unterminated forms), character data converted between code pages, and long
// values delivered to SQLGetData in pieces. Used by the SQL-to-C dispatch.
#pragma once
#include <cstdint>

#include "convert/basecvt.h"

// Terminator bytes of the text target of cType (0 for the unterminated forms).
int32_t baseTextTargetTermWidth(int16_t cType, const BaseConvertSettings& settings) noexcept;
// Code page of the text target of cType.
int64_t baseTextTargetCodePage(const BaseConvertContext& ctx, int16_t cType) noexcept;

// The character branch of the SQL-to-C conversion: ctx.cType is SQL_C_CHAR,
// SQL_C_WCHAR or one of their unterminated forms.
KaStatus baseConvertToCharacter(BaseConvertContext& ctx, const void* src, int64_t srcLength, int32_t srcKind) noexcept;

// Text of code page ctx.codePage into the target text of ctx.cType from the
// long-data offset on, converted once into the conversion buffer when the
// code pages differ and served from there.
KaStatus baseCopyCharacterData(BaseConvertContext& ctx, const void* src, int64_t srcLength) noexcept;
// The conversion of text to ctx.cType, the column's SQL type and code page
// set in ctx, takes the text as character data (baseCopyCharacterData)
// and the target's code page is the text's own: a value that fits is its
// bytes and a terminator.
bool baseCharacterTextCopied(const BaseConvertContext& ctx) noexcept;

// The bytes from the long-data offset on as upper-case hexadecimal text.
KaStatus baseWriteHexText(BaseConvertContext& ctx, const void* src, int64_t srcLength) noexcept;

// Removes trailing fraction zeros (and a bare decimal point) from number text
// of `length` bytes in codePage; returns the new length.
int64_t baseRemoveTrailingZeros(const void* text, int64_t length, int64_t codePage) noexcept;

// ---- Number, date and time text, whole, the quick way ----------------------
// For a plain text target only: SQL_C_CHAR as UTF-8 with a one-byte
// terminator, SQL_C_WCHAR as UTF-16LE with a two-byte one (the caller has
// checked that the statement's settings say so). When the whole text fits
// out's buffer with its terminator, each writes the bytes, the terminator
// and the length that the conversion (baseConvertToCharacter) writes for
// the value, and returns true; otherwise it returns false having written
// and posted nothing, and the conversion must take the value (a cut text,
// 01004 or 22003, another setting's digits).

// A DOUBLE column's value, or a REAL column's (`real`) widened from its float.
[[nodiscard]] bool baseQuickFloatText(const BaseConvertSettings& settings, int16_t cType, bool real, double value,
                                      BaseOutString* out) noexcept;
// A DECIMAL column's text of srcCodePage at `scale`.
[[nodiscard]] bool baseQuickDecimalText(const BaseConvertSettings& settings, int16_t cType, int64_t srcCodePage,
                                        const char* text, int64_t length, int16_t scale, BaseOutString* out) noexcept;
// A date, time or timestamp column's text (sqlType SQL_TYPE_DATE, _TIME or
// _TIMESTAMP) of srcCodePage, 0 standing for UTF-8.
[[nodiscard]] bool baseQuickDateTimeText(int16_t sqlType, int16_t cType, int64_t srcCodePage, const char* text,
                                         int64_t length, BaseOutString* out) noexcept;
