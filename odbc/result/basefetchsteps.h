// The fetch core's request and outcome, and the fetch steps that SetPos and
// failover share with it (odbc/statement/basefetch.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/kastatus.h"

class BaseStatement;
class KaDiagMark;
class KaErrorList;

// The call a fetch serves: SQLFetch, SQLFetchScroll, SQLExtendedFetch.
enum class BaseFetchCall : uint8_t { next, scroll, extended };

// What a fetch asks of the fetch core: the orientation and offset of the
// rowset, its size (below 1: one row), the call it serves, and where the
// number of rows fetched goes (may be null; need not be aligned).
struct BaseFetchRequest {
    int16_t orientation = 0;
    int64_t offset = 0;
    int64_t rowsetSize = 1;
    BaseFetchCall call = BaseFetchCall::next;
    uint64_t* rowsFetched = nullptr;
};

// What a fetch came to: a rowset with rows, no rows (SQL_NO_DATA; the
// cursor stands before the first or after the last row), or a failure
// whose diagnostics are posted.
enum class BaseFetchOutcome : uint8_t { rows, noData, failure };
// The ODBC return code of a fetch's outcome: SQL_SUCCESS (warnings raise
// it in the exit step), SQL_NO_DATA or SQL_ERROR.
int16_t baseFetchReturnCode(BaseFetchOutcome outcome) noexcept;

// The diagnostics posted since mark carry the row (from 1, of the rowset or
// the parameter array, or SQL_ROW_NUMBER_UNKNOWN) and, unless it is
// SQL_NO_COLUMN_NUMBER, the column or parameter, unless they carry a
// position already (odbc/statement/basefetch.cpp).
void baseMarkDiagnostics(const KaDiagMark& mark, int64_t row, int64_t column) noexcept;
// The same for the records of list from index start on.
void baseMarkDiagnosticsFrom(KaErrorList* list, size_t start, int64_t row, int64_t column) noexcept;
// Row `row` (from 1) of a scrollable cursor made current through the driver
// or the row cache, within SQL_ATTR_MAX_ROWS (odbc/statement/basefetch.cpp).
KaStatus baseProbeRow(BaseStatement* stmt, int64_t row, uint16_t* status, bool lock) noexcept;
// The bound columns checked again before rows are read or sent
// (odbc/statement/basefetch.cpp).
KaStatus baseCheckBindings(BaseStatement* stmt, int64_t rowsetSize) noexcept;
// Moves the current row into the bound columns of rowset row `index`
// (from 0): within a fetch through the rowset's bound-column plan, made on
// its first row, else column by column (odbc/statement/basefetch.cpp).
KaStatus baseTransferBoundColumns(BaseStatement& stmt, int64_t index) noexcept;
