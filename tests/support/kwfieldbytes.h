// The size of the value a keyword row's field holds, for the tests that
// compare two option sets field by field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "odbc/connection/baseoptreader.h"

namespace katest {

// The bytes of a flag or number field; 0 for the kinds that hold neither.
inline size_t kwFieldBytes(BaseKwType type)
{
    switch (type) {
    case BaseKwType::Bool: return sizeof(bool);
    case BaseKwType::U16: return sizeof(uint16_t);
    case BaseKwType::I32:
    case BaseKwType::U32: return sizeof(int32_t);
    case BaseKwType::I64:
    case BaseKwType::U64: return sizeof(int64_t);
    default: return 0;
    }
}

}  // namespace katest
