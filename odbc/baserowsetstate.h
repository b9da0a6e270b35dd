// BaseRowsetState: where a statement's cursor stands and the rows its
// executions counted. Part of BaseStatement; the fetch core, SQLSetPos,
// SQLRowCount and the statement attributes read and move it.
#pragma once
#include <cstdint>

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
};
