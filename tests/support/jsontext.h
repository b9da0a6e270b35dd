// Text written as a JSON string, for the tests that hand values to a script
// (the bulk record checks, the SQL text tests' grammar judge).
#pragma once
#include <cstdio>
#include <string>

namespace katest {

inline std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace katest
