// Where an INSERT ... VALUES statement puts its parameter values: the table
// it names, the columns it lists, and for each marker that stands alone as
// a value of a VALUES row the position of that value in the row. Used by
// the Hive statement to describe each parameter by its target column.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kaowner.h"

// A name of the statement with its quotes taken off, NUL-terminated UTF-16.
struct HiveInsertName {
    RamPtr<uint16_t> text;
    size_t units = 0;
};

struct HiveInsertTarget {
    HiveInsertTarget() noexcept = default;
    ~HiveInsertTarget();
    HiveInsertTarget(const HiveInsertTarget&) = delete;
    HiveInsertTarget& operator=(const HiveInsertTarget&) = delete;

    HiveInsertName database;  // empty: the current one
    HiveInsertName table;
    // The listed columns; none: the table's columns in their order.
    RamPtr<HiveInsertName> columns;
    size_t columnCount = 0;
};

// Reads text (units UTF-16 units) as INSERT INTO [TABLE] name [(columns)]
// VALUES (row)[, (row)...]; item[i] gets the 0-based position in its row of
// the value that is the marker at markerOffsets[i] alone, -1 for a marker
// anywhere else. 0 when the text is such an INSERT, 1 when it is not (a
// PARTITION clause, another statement, text it cannot follow) or memory
// ran out: an answer, not a status (nothing is posted for a text that is no
// such INSERT; the caller describes the markers without a target then).
[[nodiscard]] int16_t hiveInsertTarget(const uint16_t* text, size_t units, const size_t* markerOffsets,
                                       size_t markerCount, HiveInsertTarget* out, int32_t* item) noexcept;
