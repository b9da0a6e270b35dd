// The SetPos or bulk-operation call a statement has under way: the row and
// operation asked for, where the work loop stands, what it waits for, and
// the tallies of a whole-rowset call. Embedded in BaseStatement; the work
// loop in odbc/basesetpos.cpp reads and writes it.
#pragma once
#include <cstdint>

class BaseStatement;

struct BaseSetPosCall {
    // The call's row number (0: the whole rowset), operation and lock type.
    uint64_t setPosRow = 0;
    uint16_t setPosOperation = 0;
    uint16_t setPosLock = 0;
    // The rowset row worked on, the end of the range, and the rowset
    // position the call started from.
    int64_t setPosIndex = 0;
    int64_t setPosEnd = 0;
    uint64_t setPosStartPosition = 0;
    // What waits (0 nothing); whether a value is awaited at execution.
    int32_t setPosPending = 0;
    bool setPosDataAtExec = false;
    // The emulated operation's work statement failed while it took data;
    // a native row operation has handed the driver a column value.
    bool setPosWorkFailed = false;
    bool setPosColumnSent = false;
    // The work statement of an emulated operation waiting for data, and
    // the column a native one waits for.
    BaseStatement* setPosWork = nullptr;
    uint16_t setPosColumn = 0;
    // The tallies of a whole-rowset call: rows worked, rows failed, and
    // the first diagnostic a failed row posted (-1 none).
    int64_t setPosRowsWorked = 0;
    int64_t setPosRowsFailed = 0;
    int64_t setPosFirstError = -1;
};
