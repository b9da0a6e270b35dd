// BaseRowsetState: where a statement's cursor stands and the rows its
// executions counted. Part of BaseStatement; the fetch core, SQLSetPos,
// SQLRowCount and the statement attributes read and move it.
#pragma once
#include <cstdint>

class BaseStatement;

struct BaseRowsetState {
    // The first row (from 1) of the current rowset, 0 before the first row
    // and -1 after the last; the row inside the rowset; the rowset size of
    // the last fetch.
    int64_t currentRow = 0;
    uint64_t rowsetPosition = 0;
    uint64_t rowsetRowCount = 0;
    int64_t lastPositionedRow = 0;
    bool endOfDataReached = false;
    // The number of the result's last row, once found (-1: not yet).
    int64_t lastRowCache = -1;
    // The rowset was fetched by SQLExtendedFetch, which reports its row
    // statuses into the application's array given to that call.
    bool extendedFetchMode = false;
    uint16_t* extendedFetchStatusArray = nullptr;
    // Rows affected by the last execution, and whether this execution
    // counted them.
    int64_t rowCount = -1;
    bool rowCountValid = false;

    uint16_t getRowStatus(const BaseStatement& stmt, int64_t index) const noexcept;
    void setRowStatus(BaseStatement& stmt, int64_t index, uint16_t value) noexcept;
    // Into the application's status array (none: nothing written).
    void setRowOperation(BaseStatement& stmt, int64_t index, uint16_t value) noexcept;
    // The cursor before its first row, with no SQLGetData column under way;
    // a new result and a closed cursor both start from here.
    void resetFetchPosition(BaseStatement& stmt) noexcept;
    // The last row number, cached per result.
    [[nodiscard]] int16_t lastRowNumber(BaseStatement& stmt, int64_t* lastRow) noexcept;
};
