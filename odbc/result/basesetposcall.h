// The SetPos or bulk-operation call a statement has under way: the row and
// operation asked for, where the work loop stands, what it waits for, and
// the tallies of a whole-rowset call. Part of the open result
// (baseresultset.h), so it ends with the cursor; the work loop in
// odbc/statement/basesetpos.cpp drives it through its operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kastatus.h"

class BaseStatement;

// The statement answers (odbc/statement/basesetpos.cpp): the value collected
// for the awaited bound column `column` (0 none) goes, and the work
// statement `work` (or null) is freed.
void baseSetPosDropWaiting(BaseStatement& stmt, uint16_t column, BaseStatement* work) noexcept;

class BaseSetPosCall {
public:
    // A new call on row `row` (0: the whole rowset) with its operation:
    // nothing waits yet.
    void begin(uint64_t row, uint16_t operation) noexcept
    {
        setPosRow = row;
        setPosOperation = operation;
        setPosPending = 0;
    }
    uint16_t operation() const noexcept { return setPosOperation; }
    bool wholeRowset() const noexcept { return setPosRow == 0; }
    // The rowset row worked on when the call stopped to wait.
    int64_t index() const noexcept { return setPosIndex; }
    // A value is awaited at execution, for the bound column column() or by
    // the work statement work().
    bool dataAtExec() const noexcept { return setPosDataAtExec; }
    uint16_t column() const noexcept { return setPosColumn; }
    BaseStatement* work() const noexcept { return setPosWork; }

    // The call stops at rowset row `index` until `pending` (the work loop's
    // kinds of wait) is over; takePending ends the wait and says what it was.
    void waitAt(int64_t index, int32_t pending) noexcept
    {
        setPosIndex = index;
        setPosPending = pending;
    }
    void waitFor(int32_t pending) noexcept { setPosPending = pending; }
    int32_t takePending() noexcept
    {
        const int32_t pending = setPosPending;
        setPosPending = 0;
        return pending;
    }
    // A native row operation of rowset row `index` asks for the value of
    // bound column `column` at execution.
    void awaitColumn(int64_t index, uint16_t column) noexcept
    {
        setPosColumn = column;
        setPosIndex = index;
        setPosDataAtExec = true;
        setPosColumnSent = true;
    }
    // Whether a native row operation has handed the driver a column value.
    void startColumns() noexcept { setPosColumnSent = false; }
    void columnSent() noexcept { setPosColumnSent = true; }
    bool anyColumnSent() const noexcept { return setPosColumnSent; }
    // The emulated operation's work statement waits for a parameter value.
    void holdWork(BaseStatement* work) noexcept
    {
        setPosWork = work;
        setPosWorkFailed = false;
        setPosDataAtExec = true;
    }
    // The work statement that waited and has finished since, handed back;
    // *failed when it failed while it took data.
    BaseStatement* takeWork(bool* failed) noexcept
    {
        BaseStatement* work = setPosWork;
        *failed = setPosWorkFailed;
        setPosWork = nullptr;
        return work;
    }
    // What waits (0 nothing), as waitAt and waitFor left it.
    int32_t pending() const noexcept { return setPosPending; }
    // The call's row number (0: the whole rowset).
    uint64_t row() const noexcept { return setPosRow; }
    // The work loop starts on the rows before rowset row `end`, the cursor
    // at rowset position startPosition: no row worked or failed yet.
    void startRows(int64_t end, uint64_t startPosition) noexcept
    {
        setPosEnd = end;
        setPosStartPosition = startPosition;
        setPosRowsWorked = 0;
        setPosRowsFailed = 0;
        setPosFirstError = -1;
    }
    int64_t end() const noexcept { return setPosEnd; }
    uint64_t startPosition() const noexcept { return setPosStartPosition; }
    // The tallies of a whole-rowset call: a row worked, a row failed, the
    // first diagnostic a failed row posted (the record from `start` on,
    // kept when none was kept before).
    void rowWorked() noexcept { ++setPosRowsWorked; }
    void rowFailed() noexcept { ++setPosRowsFailed; }
    void noteError(size_t start) noexcept
    {
        if (setPosFirstError < 0)
            setPosFirstError = static_cast<int64_t>(start);
    }
    bool allRowsFailed() const noexcept { return setPosRowsWorked == 0 || setPosRowsFailed == setPosRowsWorked; }
    int64_t firstError() const noexcept { return setPosFirstError; }
    // The loop runs again: no value is awaited at execution.
    void stopAwaiting() noexcept { setPosDataAtExec = false; }
    // The held work statement asks for a further value at execution.
    void awaitWork() noexcept { setPosDataAtExec = true; }
    // The held work statement is through, failed or not: takeWork hands it
    // back with that.
    void finishWork(bool failed) noexcept { setPosWorkFailed = failed; }

    // What waited goes: the awaited column's collected value and the
    // emulated operation's work statement (baseSetPosDropWaiting); nothing
    // waits after.
    void dropSetPosWork(BaseStatement& stmt) noexcept;

private:
    // The call's row number (0: the whole rowset) and operation.
    uint64_t setPosRow = 0;
    uint16_t setPosOperation = 0;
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
