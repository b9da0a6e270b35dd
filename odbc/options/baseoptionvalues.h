// Helpers that read connection option values: stored enciphered values,
// delimiters, keyword lists and the application code page. Used by the
// option lookup and the connect path.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kastatus.h"

// The application code page (IANA number) from IANAAPPCODEPAGE in the ODBC
// section of odbc.ini, else odbcinst.ini; the locale's code page when it is
// unset or no number.
int64_t baseReadAppCodePage() noexcept;
// The application code page a connection can convert with: the number as
// given, except a number of the code-page table whose character set this
// machine's ICU lacks, for which the locale's code page is used after
// warning 01S00 names both. Checked once at the connect, so that no value
// fails for want of a converter later.
int64_t baseUsableAppCodePage(int64_t codePage) noexcept;

// Option-value helpers of the connect path.
// A stored value ("@01#$" or U+00FF, then hexadecimal text) deciphered in
// place; other text is left alone. *length (may be null) gets the new
// length. A failure for bad hexadecimal text or a failed decipher.
KaStatus decodeStoredOptionValue(uint16_t* text, int64_t* length) noexcept;
// One delimiter character from an option value ("\t" and its kind give the
// control characters); 0 when the value names none.
uint16_t delimiterFromOption(const uint16_t* value) noexcept;
const char* skipBlanks(const char* text) noexcept;
// Items of a comma list, optionally in parentheses, matched against names:
// flags[i] set for name i. Absent or empty text copies defaults (zeros
// when null). *unknownStart/*unknownEnd mark the last item that matched no
// name (null when none). Returns 1 when the list was parenthesised, else 0.
int32_t parseKeywordList(uint8_t* flags, const char* text, const char* const* names, size_t count,
                         const uint8_t* defaults, const char** unknownStart, const char** unknownEnd) noexcept;
// The names whose flags are set, comma-separated, in parentheses when
// asked; 0 when out (size bytes) is too small, else the length.
size_t buildKeywordList(char* out, size_t size, const uint8_t* flags, const char* const* names, size_t count,
                        int32_t parenthesise) noexcept;
// The selected names joined by ", " (cut to size).
size_t joinSelectedNames(char* out, size_t size, const uint8_t* flags, const char* const* names, size_t count) noexcept;
// True when the set flags form one unbroken run.
bool flagsContiguous(const uint8_t* flags, size_t count) noexcept;
// "0" and the number of each method bit 1-7 set in mask, joined by ", ".
size_t encryptionMethodList(char* out, size_t size, uint32_t mask) noexcept;
