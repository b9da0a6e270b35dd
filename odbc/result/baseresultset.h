// The statement's result set: the open result, held as one optional that
// the cursor's close drops (where the cursor stands, the SetPos call on its
// rows), and beside it the parts that outlive one result
// (the bound-column plan, the long-data storage, the row cache's storage,
// the rows reported, the description). The statement owns it as a member;
// the statement framework (odbc/statement/) and the driver's readers reach
// its parts through the accessors below.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/kastatus.h"
#include "odbc/result/basecolumnplan.h"
#include "odbc/result/baselongdata.h"
#include "odbc/result/baserowsetstate.h"
#include "odbc/result/basesetposcall.h"

class BaseRowCache;
class BaseStatement;

// What one result has and nothing outlives: where the cursor stands in it,
// and the SetPos or bulk-operation call on its rows. It begins when an
// execution or SQLMoreResults yields columns and ends, dropped whole, when
// the cursor closes, the statement is reset or freed, or the next result
// begins.
struct BaseOpenResult {
    BaseRowsetState rowsetState;
    BaseSetPosCall setPosCall;
};

// The accessors are inline and hand out the parts themselves: the readers
// reach a part at a fixed offset from the statement, so a cell's value
// costs no call and no extra load.
class BaseResultSet {
public:
    BaseResultSet() noexcept;
    ~BaseResultSet();
    BaseResultSet(const BaseResultSet&) = delete;
    BaseResultSet& operator=(const BaseResultSet&) = delete;

    // ---- The open result ----------------------------------------------------
    // The open result, or null when none is open: the road for whoever may
    // run without one.
    BaseOpenResult* open() noexcept { return open_ ? &*open_ : nullptr; }
    const BaseOpenResult* open() const noexcept { return open_ ? &*open_ : nullptr; }
    // Where the cursor stands in the open result, for the roads that run
    // only while one is open (the fetch, SQLGetData, SQLSetPos, their
    // statement attributes), which the statement's state lets in: no test is
    // added to them. A debug build refuses the read of a result that is not
    // open (it aborts); whoever may run without one asks open().
    BaseRowsetState& rowsetState() noexcept { return current().rowsetState; }
    const BaseRowsetState& rowsetState() const noexcept { return current().rowsetState; }
    // The SetPos call on the cursor's rows, for SQLSetPos's and
    // SQLBulkOperations' work, which run only on an open cursor.
    BaseSetPosCall& setPosCall() noexcept { return current().setPosCall; }
    const BaseSetPosCall& setPosCall() const noexcept { return current().setPosCall; }
    // A SetPos call waits for data at execution: asked by SQLPutData,
    // SQLParamData and SQLCancel on every call, also while no result is
    // open, when none waits.
    bool setPosAwaitsData() const noexcept { return open_ && open_->setPosCall.dataAtExec(); }

    // ---- What outlives one result --------------------------------------------
    // Each stays on the statement and is reset by the close where it holds
    // something of the result, for the reason given.
    // The rows the statement reports: SQLRowCount's count is an execution's
    // whether or not it had a result, and SQLExtendedFetch's array is handed
    // back by SQLGetStmtAttr after the close.
    BaseRowReports& rowReports() noexcept { return rowReports_; }
    const BaseRowReports& rowReports() const noexcept { return rowReports_; }
    // The bound-column plan of the current rowset and what the fetch's
    // values share: made from the bindings and the statement's settings,
    // which outlive a result, and reused by the next one (the close only
    // marks the plan to be made anew).
    BaseColumnPlan& columnPlan() noexcept { return columnPlan_; }
    const BaseColumnPlan& columnPlan() const noexcept { return columnPlan_; }
    // The SQLGetData and long-data state of the column value being read:
    // its stage, conversion buffer and table of kept readers are storage
    // every result reuses, its converter and shared columns come from the
    // statement's pools, and its value state is reset between every two
    // cells inline; the close gives the value and its converter back.
    BaseLongData& longData() noexcept { return longData_; }
    const BaseLongData& longData() const noexcept { return longData_; }
    // The emulated static cursor's copy of the result, or null before the
    // first fill: the copy's storage (pages, spill file) is kept for the
    // next result's fill; the close empties it.
    BaseRowCache* rowCache() const noexcept { return rowCache_.get(); }
    // The copy the first fill makes and later fills reuse; null without
    // memory.
    BaseRowCache* makeRowCache() noexcept;
    // Result-set persistence (statement attribute 1054): one document or
    // several. An attribute, set before the execution it applies to; the
    // close puts it back to one document.
    int64_t xmlPersistMode() const noexcept { return xmlPersistMode_; }
    void setXmlPersistMode(int64_t mode) noexcept { xmlPersistMode_ = mode; }

    // ---- The result's description ---------------------------------------
    // The columns of the statement's result, once described. A close keeps
    // them (a prepared statement's next execution yields the same); the
    // statement's reset forgets them.
    uint16_t columnCount() const noexcept { return columnCount_; }
    bool columnsDescribed() const noexcept { return columnsDescribed_; }
    // The one writer of the column count: a described result's columns, or
    // a catalog result's as its columns are bound.
    void setColumnCount(uint16_t count) noexcept { columnCount_ = count; }
    void describeColumns(uint16_t count) noexcept
    {
        setColumnCount(count);
        columnsDescribed_ = true;
    }
    void forgetColumns() noexcept
    {
        setColumnCount(0);
        columnsDescribed_ = false;
    }

    // A new result: the last one dropped, the cursor before its first row,
    // no SQLExtendedFetch array, and nothing of the last result's rows.
    void startResult() noexcept;
    // An execution or SQLMoreResults yielded no columns: the last result is
    // dropped and none begins.
    void endResult() noexcept;
    // No SQLGetData column under way and no copy of the result's rows: a
    // new position leaves the rows behind.
    void leaveRows() noexcept;

    // ---- The result's end ------------------------------------------------
    // The cursor's close: the result closed, then the driver's close of its
    // side, which sees the cursor closed; a failure when the driver's close
    // failed.
    using BaseDriverClose = KaStatus (*)(BaseStatement& stmt) noexcept;
    KaStatus close(BaseStatement& stmt, BaseDriverClose driverClose) noexcept;
    // The statement's reset, before its driver's hooks, which see the
    // cursor closed: the close, and also no fetch under way, no
    // SQLExtendedFetch array, nothing counted, and the shared columns and
    // the streaming converter given back. The description goes with the
    // statement's IRD records (BaseStatement::clearResultDescription).
    void drop(BaseStatement& stmt) noexcept;

private:
    // The open result, before its read: a debug build aborts when none is
    // open.
    BaseOpenResult& current() noexcept
    {
        refuseClosedRead();
        return *open_;
    }
    const BaseOpenResult& current() const noexcept
    {
        refuseClosedRead();
        return *open_;
    }
    void refuseClosedRead() const noexcept
    {
#ifndef NDEBUG
        if (!open_)
            refuseRead();
#endif
    }
    [[noreturn]] static void refuseRead() noexcept;

    // The open result dropped (what its SetPos call waited for first), and
    // every part that outlives it back to "no open result": the value being
    // read and its converter, the readers the value reads kept and the row
    // cache. The statement's own steps (its state, failover) are the
    // statement's, and so is the description, which the close keeps. A
    // field added to the class must be reset here or by drop: the size
    // check in baseresultset.cpp fails until it is listed.
    void closeResult(BaseStatement& stmt) noexcept;

    // The open result first: it is what the fetch reads most.
    std::optional<BaseOpenResult> open_;
    BaseColumnPlan columnPlan_;
    BaseRowReports rowReports_;
    BaseLongData longData_;
    // Made by the first fill and kept until the statement goes; emptied
    // when the cursor closes.
    std::unique_ptr<BaseRowCache> rowCache_;
    // Back to one document whenever the cursor closes.
    int64_t xmlPersistMode_ = 1;
    // Kept by the close.
    uint16_t columnCount_ = 0;
    bool columnsDescribed_ = false;
};
