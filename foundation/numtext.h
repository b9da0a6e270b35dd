// Decimal text to and from integers, for 8-bit, UTF-16, UTF-32 and
// byte-swapped UTF-16 text. The parsers answer the number, or post
// MSG_NUMBER_OUT_OF_RANGE or MSG_NUMBER_INVALID_CHARACTER with the text and
// fail; the writers never post. Used by option reading, tracing, messages and value
// conversion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/kaexpected.h"

// Capacity the terminated writers assume; their destination holds this many
// characters plus a terminator.
constexpr size_t kNumTextCapacity = 32;
// A buffer that holds any 64-bit integer as decimal text, with its sign and
// terminator.
constexpr size_t kDecimalTextSize = 24;

// UTF-16 text, NUL-terminated or counted (n units): the number, or the
// failure with its diagnostic posted.
KaExpected<uint64_t> textWToU64(const uint16_t* text) noexcept;
KaExpected<uint64_t> textWToU64N(const uint16_t* text, size_t n) noexcept;
KaExpected<int64_t> textWToI64(const uint16_t* text) noexcept;
KaExpected<int64_t> textWToI64N(const uint16_t* text, size_t n) noexcept;
KaExpected<uint32_t> textWToU32(const uint16_t* text) noexcept;
KaExpected<uint32_t> textWToU32N(const uint16_t* text, size_t n) noexcept;
KaExpected<int32_t> textWToI32(const uint16_t* text) noexcept;
KaExpected<int32_t> textWToI32N(const uint16_t* text, size_t n) noexcept;
KaExpected<uint16_t> textWToU16(const uint16_t* text) noexcept;
KaExpected<uint16_t> textWToU16N(const uint16_t* text, size_t n) noexcept;

// The terminated UTF-16 parser for a field's own width, for code generic over it.
template <typename T>
KaExpected<T> textWToNumber(const uint16_t* text) noexcept
{
    if constexpr (std::is_same_v<T, uint64_t>)
        return textWToU64(text);
    else if constexpr (std::is_same_v<T, int64_t>)
        return textWToI64(text);
    else if constexpr (std::is_same_v<T, uint32_t>)
        return textWToU32(text);
    else if constexpr (std::is_same_v<T, int32_t>)
        return textWToI32(text);
    else {
        static_assert(std::is_same_v<T, uint16_t>, "a width the parsers read");
        return textWToU16(text);
    }
}

// 8-bit text in the locale's encoding, NUL-terminated: the number, or the
// failure with its diagnostic posted.
KaExpected<uint64_t> textToU64(const char* text) noexcept;
KaExpected<int64_t> textToI64(const char* text) noexcept;
KaExpected<int32_t> textToI32(const char* text) noexcept;
KaExpected<uint32_t> textToU32(const char* text) noexcept;
KaExpected<uint16_t> textToU16(const char* text) noexcept;
KaExpected<int16_t> textToI16(const char* text) noexcept;
KaExpected<uint8_t> textToU8(const char* text) noexcept;
KaExpected<int8_t> textToI8(const char* text) noexcept;

// 8-bit text, counted (n bytes).
KaExpected<uint64_t> textToU64N(const char* text, size_t n) noexcept;
KaExpected<int64_t> textToI64N(const char* text, size_t n) noexcept;
KaExpected<uint32_t> textToU32N(const char* text, size_t n) noexcept;
KaExpected<int32_t> textToI32N(const char* text, size_t n) noexcept;
KaExpected<uint16_t> textToU16N(const char* text, size_t n) noexcept;
KaExpected<int16_t> textToI16N(const char* text, size_t n) noexcept;

// Writers with a capacity in characters: the digits (and a leading '-') are
// written without a terminator; the result is their count, 0 when they do
// not fit.
size_t u64ToTextN(char* dest, size_t capacity, uint64_t value) noexcept;
size_t i64ToTextN(char* dest, size_t capacity, int64_t value) noexcept;
size_t u32ToTextN(char* dest, size_t capacity, uint32_t value) noexcept;
size_t i32ToTextN(char* dest, size_t capacity, int32_t value) noexcept;
size_t u64ToTextWN(uint16_t* dest, size_t capacity, uint64_t value) noexcept;
size_t i64ToTextWN(uint16_t* dest, size_t capacity, int64_t value) noexcept;
size_t u32ToTextWN(uint16_t* dest, size_t capacity, uint32_t value) noexcept;
size_t i32ToTextWN(uint16_t* dest, size_t capacity, int32_t value) noexcept;
size_t u64ToTextU32N(uint32_t* dest, size_t capacity, uint64_t value) noexcept;
size_t i64ToTextU32N(uint32_t* dest, size_t capacity, int64_t value) noexcept;
size_t u32ToTextU32N(uint32_t* dest, size_t capacity, uint32_t value) noexcept;
// UTF-16 in the other byte order: each character is stored byte-swapped.
size_t u64ToTextWSwapN(uint16_t* dest, size_t capacity, uint64_t value) noexcept;
size_t i64ToTextWSwapN(uint16_t* dest, size_t capacity, int64_t value) noexcept;
size_t u32ToTextWSwapN(uint16_t* dest, size_t capacity, uint32_t value) noexcept;
size_t i32ToTextWSwapN(uint16_t* dest, size_t capacity, int32_t value) noexcept;

// Terminated writers: the destination holds kNumTextCapacity + 1 characters.
size_t u64ToText(char* dest, uint64_t value) noexcept;
size_t i64ToText(char* dest, int64_t value) noexcept;
size_t u64ToTextW(uint16_t* dest, uint64_t value) noexcept;
size_t i64ToTextW(uint16_t* dest, int64_t value) noexcept;
size_t u32ToTextW(uint16_t* dest, uint32_t value) noexcept;
size_t i32ToTextW(uint16_t* dest, int32_t value) noexcept;
size_t u32ToTextU32(uint32_t* dest, uint32_t value) noexcept;

// Blank-filled field of width bytes plus a NUL (the destination holds
// width + 1 bytes), right-aligned unless left is set; at most 10 digits.
// Returns the digits written; a value too large fills the rest with '*'
// and gives 0.
size_t u64ToFixedText(char* dest, size_t width, uint64_t value, int left) noexcept;
size_t i64ToFixedText(char* dest, size_t width, int64_t value, int left) noexcept;
