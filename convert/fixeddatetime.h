// The fixed-width texts a server writes its dates, times and timestamps in,
// read straight into their structures. The conversion of fetched values
// (convert/basecvt.cpp) tries this reader before the general one.
#pragma once
#include <cstdint>

// Reads 8-bit `text`, already free of surrounding blanks, as a value of
// `kind` when it has exactly one of the shapes that kind takes from a
// server and holds a value the general reader takes without a diagnostic:
//   kBaseKindDate           YYYY-MM-DD
//   kBaseKindTime           HH:MM:SS
//   kBaseKindTimeFraction   HH:MM:SS, HH:MM:SS.f
//   kBaseKindTimestamp      YYYY-MM-DD, YYYY-MM-DD HH:MM:SS, YYYY-MM-DD HH:MM:SS.f
// with 1 to 9 fraction digits. True with the kind's structure in `out` and
// its size in *produced, exactly as the general reader stores them. Anything
// else (another shape, a field out of range, a 24th hour) is false with
// nothing written and nothing posted: the general reader then reads it and
// reports what it finds.
[[nodiscard]] bool baseReadFixedDateTime(const char* text, int64_t length, int32_t kind, int32_t highestSecond,
                                         void* out, int64_t* produced) noexcept;
