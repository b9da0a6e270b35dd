// The SetPos or bulk-operation call a statement has under way: the row and
// operation asked for, where the work loop stands, what it waits for, and
// the tallies of a whole-rowset call. Embedded in BaseStatement; the work
// loop in odbc/statement/basesetpos.cpp drives it through its operations.
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

class BaseStatement;
class KaStringW;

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
    // No call under way: what waited is dropped (dropSetPosWork) and the
    // call's row, operation and tallies are forgotten.
    void reset(BaseStatement& stmt) noexcept;

    // The work loop over the rows of the SetPos call stored above. A
    // resumeColumn from SQLParamData continues the native row operation
    // after that column. *needData is set when a value is asked for at
    // execution. A failure is posted.
    KaStatus setPosCore(BaseStatement& stmt, uint16_t resumeColumn, int16_t* needData) noexcept;
    // The emulated row operations on rowset row `index`: an INSERT, or an
    // UPDATE or DELETE WHERE CURRENT OF this cursor, run on a work
    // statement. *rowsAffected is set when the server changed a row.
    KaStatus positionedInsert(BaseStatement& stmt, int64_t index, int16_t* needData) noexcept;
    KaStatus positionedUpdateDelete(BaseStatement& stmt, int64_t index, int16_t* needData,
                                    int16_t* rowsAffected) noexcept;
    // The text of an emulated operation (SQL_ADD, SQL_UPDATE or SQL_DELETE)
    // for rowset row `index`; the work statement's APD and IPD get one
    // parameter per column taken. A failure is posted.
    KaStatus buildEmulationText(BaseStatement& stmt, BaseStatement* work, int64_t index, uint16_t operation,
                                KaStringW* text) noexcept;
    // The driver may no longer use the row it last positioned with a lock:
    // a failure after marking that row SQL_ROW_ERROR; a success when it may
    // go on.
    KaStatus checkPositionedRow(BaseStatement& stmt) noexcept;
    // The status of rowset row `index` into the internal array and the
    // application's one, for an index below the rowset size.
    void setRowStatusBoth(BaseStatement& stmt, int64_t index, uint16_t status) noexcept;

    // SQLPutData and SQLParamData hand over to these two while the call
    // waits. SQLParamData's part in SetPos mode: the value SQLPutData collected for
    // the waiting column goes to the driver, or the waiting work statement
    // goes on; then the work loop resumes. An ODBC return code.
    [[nodiscard]] int16_t setPosParamData(BaseStatement& stmt, void** value) noexcept;
    // SQLPutData's part in SetPos mode; an ODBC return code.
    [[nodiscard]] int16_t setPosPutData(BaseStatement& stmt, void* data, int64_t length) noexcept;
    // The work statement of an emulated operation is freed.
    void dropSetPosWork(BaseStatement& stmt) noexcept;
    // SQLCancel while the call waits for data: the call ends without its
    // row, the cursor stays where it was. False when it does not wait.
    bool cancelWaitingRow(BaseStatement& stmt) noexcept;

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
