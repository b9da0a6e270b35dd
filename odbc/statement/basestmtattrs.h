// The statement attribute values a statement keeps in its value block, by
// index, and the flag bits of that block; odbc/statement/basestmt.h sizes its arrays
// by them.
#pragma once
#include <cstdint>

// Attribute values a statement copies from its connection, in order.
enum BaseStmtAttrIndex : int {
    kBaseAttrMaxLength,
    kBaseAttrQueryTimeout,
    kBaseAttrReserved,
    kBaseAttrMaxRows,
    kBaseAttrCursorType,
    kBaseAttrConcurrency,
    kBaseAttrAskedConcurrency,
    kBaseAttrRowsetSize,
    kBaseAttrKeysetSize,
    kBaseAttrUseBookmarks,
    kBaseAttrCursorSensitivity,
    kBaseAttrFetchBookmarkPtr,
    kBaseAttrFlags,
    kBaseAttrCount
};
constexpr int kBaseFurtherAttrCount = 3;
// Bits of attributeValues[kBaseAttrFlags].
constexpr int64_t kBaseStmtFlagAsync = 0x1;
constexpr int64_t kBaseStmtFlagNoScan = 0x2;
constexpr int64_t kBaseStmtFlagRetrieveData = 0x4;
constexpr int64_t kBaseStmtFlagScrollChanged = 0x8;
constexpr int64_t kBaseStmtFlagMetadataId = 0x10;
