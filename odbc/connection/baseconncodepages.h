// The code pages of a connection's texts (BaseConnCodePages), which its
// statements, the bulk layer and the conversions read by name on the
// connection; BaseConnection derives from it and sets their defaults.
#pragma once
#include <cstdint>

struct BaseConnCodePages {
    // The application's wide texts: UTF-16 unless the wide-character mode
    // attribute chose UTF-8 or the application's code page.
    int64_t wideCharCodePage = 0;
    // The driver's narrow texts: the application's code page, UTF-16 or
    // UTF-8 (kBaseDriverText* of convert/textcvt.h).
    uint32_t driverTextMode = 0;
    // The application's narrow code page.
    int64_t appCodePage = 0;
};
