// The statement's open result set: everything that belongs to one result
// and goes when its cursor closes. The statement framework (odbc/base*.cpp)
// and the driver's readers use its parts through the statement.
#pragma once
#include <cstdint>
#include <memory>

#include "odbc/basecolumnplan.h"
#include "odbc/baselongdata.h"
#include "odbc/baserowsetstate.h"
#include "odbc/basesetposcall.h"

class BaseRowCache;
class BaseStatement;

// The statement derives from its result set rather than holding it as a
// member, so that the readers reach the parts by the names they always had
// at a fixed offset: a cell's value costs no extra load.
class BaseResultSet {
public:
    BaseResultSet() noexcept;
    ~BaseResultSet();
    BaseResultSet(const BaseResultSet&) = delete;
    BaseResultSet& operator=(const BaseResultSet&) = delete;

    // The bound-column plan of the current rowset and what the fetch's
    // values share.
    BaseColumnPlan columnPlan;
    // Where the cursor stands and the rows counted.
    BaseRowsetState rowsetState;
    // The SetPos call on the cursor's rows.
    BaseSetPosCall setPosCall;
    // The SQLGetData and long-data state of the column value being read.
    BaseLongData longData;
    // The emulated static cursor's copy of the result, made by the first
    // fill and kept until the statement goes; emptied when the cursor
    // closes.
    std::unique_ptr<BaseRowCache> rowCache;
    // Result-set persistence (statement attribute 1054): one document or
    // several, back to one whenever the cursor closes.
    int64_t xmlPersistMode = 1;

    // A new result: the cursor before its first row, no SQLExtendedFetch
    // array, and nothing of the last result's rows.
    void startResult() noexcept;

protected:
    // No SQLGetData column under way and no copy of the result's rows: a
    // new position leaves the rows behind.
    void leaveRows() noexcept;
    // Every part back to "no open result": the SetPos call and its work
    // statement, the value being read and its converter, the readers the
    // value reads kept, the cursor's position and the row cache. The
    // statement's own steps (its state, the driver's hook, failover) are the
    // statement's. A field added to the class must be reset here: the size
    // check in baseresultset.cpp fails until it is.
    void closeResult(BaseStatement& stmt) noexcept;
};
