// The owned UTF-16 copies a connection keeps of text connection attributes
// (odbc/connection/baseconnattr.cpp).
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

// Owned UTF-16 copies of a text connection attribute, which the recorded
// setting keeps: the value given in bytes or as SQL_NTS, or narrow
// NUL-terminated text widened unit by unit, into *out and *units; a failure
// has its diagnostic (HY090 for a bad length, HY001).
KaStatus baseCopyWideAttr(const void* value, int32_t length, uint16_t** out, int32_t* units) noexcept;
KaStatus baseWidenAttr(const void* value, uint16_t** out, int32_t* units) noexcept;
