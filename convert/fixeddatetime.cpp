// The fixed-width date, time and timestamp texts, read without the general
// reader's field scanning, trimming and diagnostics marks.
#include "convert/fixeddatetime.h"

#include <cstring>

#include "convert/datetime.h"
#include "convert/number.h"

namespace {

// Offsets in YYYY-MM-DD HH:MM:SS.fffffffff.
constexpr int64_t kDateLength = 10;
constexpr int64_t kTimeLength = 8;
constexpr int64_t kTimeAt = kDateLength + 1;
constexpr int64_t kTimestampLength = kTimeAt + kTimeLength;
constexpr int64_t kMaxFractionDigits = 9;

// A digit's value; anything else comes out above 9.
inline uint32_t digitOf(char c) noexcept
{
    return static_cast<uint32_t>(static_cast<unsigned char>(c)) - '0';
}

inline bool twoDigits(const char* p, uint32_t* value) noexcept
{
    const uint32_t a = digitOf(p[0]);
    const uint32_t b = digitOf(p[1]);
    *value = a * 10 + b;
    return a <= 9 && b <= 9;
}

inline bool readDate(const char* p, BaseDate* out) noexcept
{
    uint32_t hi = 0, lo = 0, month = 0, day = 0;
    if (!twoDigits(p, &hi) || !twoDigits(p + 2, &lo) || p[4] != '-' || !twoDigits(p + 5, &month) || p[7] != '-' ||
        !twoDigits(p + 8, &day))
        return false;
    const auto year = static_cast<int32_t>(hi * 100 + lo);
    // Every month has its first 28 days, in every year four digits can give
    // but the year 0: most dates need no calendar. Four digits are never
    // negative, so the negative-year setting changes nothing here.
    const bool common = year != 0 && month - 1 < 12 && day - 1 < 28;
    if (!common && !baseDateValid(year, static_cast<int32_t>(month), static_cast<int32_t>(day), false))
        return false;
    *out = BaseDate{static_cast<int16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day)};
    return true;
}

// HH:MM:SS with an optional .f of 1 to 9 digits filling the n characters.
inline bool readTime(const char* p, int64_t n, int32_t highestSecond, BaseTimeFraction* out) noexcept
{
    if (n != kTimeLength && (n < kTimeLength + 2 || n > kTimeLength + 1 + kMaxFractionDigits))
        return false;
    uint32_t hour = 0, minute = 0, second = 0;
    if (!twoDigits(p, &hour) || p[2] != ':' || !twoDigits(p + 3, &minute) || p[5] != ':' || !twoDigits(p + 6, &second))
        return false;
    if (!baseTimeValid(hour, minute, second, highestSecond))
        return false;
    uint32_t fraction = 0;
    if (n > kTimeLength) {
        if (p[kTimeLength] != '.')
            return false;
        int64_t i = kTimeLength + 1;
        for (; i < n; ++i) {
            const uint32_t d = digitOf(p[i]);
            if (d > 9)
                return false;
            fraction = fraction * 10 + d;
        }
        // In nanoseconds.
        for (int64_t k = n - kTimeLength - 1; k < kMaxFractionDigits; ++k)
            fraction *= 10;
    }
    *out = BaseTimeFraction{static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
                            fraction};
    return true;
}

template <typename T>
void put(void* out, const T& value, int64_t* produced) noexcept
{
    std::memcpy(out, &value, sizeof value);
    *produced = static_cast<int64_t>(sizeof value);
}

}  // namespace

bool baseReadFixedDateTime(const char* text, int64_t length, int32_t kind, int32_t highestSecond, void* out,
                           int64_t* produced) noexcept
{
    if (text == nullptr || length < kTimeLength)
        return false;
    switch (kind) {
    case kBaseKindDate: {
        BaseDate date{};
        if (length != kDateLength || !readDate(text, &date))
            return false;
        put(out, date, produced);
        return true;
    }
    case kBaseKindTime:
    case kBaseKindTimeFraction: {
        // The time structure has no fraction: one to drop is the general reader's to report.
        if (kind == kBaseKindTime && length != kTimeLength)
            return false;
        BaseTimeFraction time{};
        if (!readTime(text, length, highestSecond, &time))
            return false;
        if (kind == kBaseKindTime)
            put(out, BaseTime{time.hour, time.minute, time.second}, produced);
        else
            put(out, time, produced);
        return true;
    }
    case kBaseKindTimestamp: {
        BaseDate date{};
        if (length < kDateLength || !readDate(text, &date))
            return false;
        BaseTimeFraction time{};
        if (length != kDateLength && (length < kTimestampLength || text[kDateLength] != ' ' ||
                                      !readTime(text + kTimeAt, length - kTimeAt, highestSecond, &time)))
            return false;
        put(out, BaseTimestamp{date.year, date.month, date.day, time.hour, time.minute, time.second, time.fraction},
            produced);
        return true;
    }
    default: return false;
    }
}
