// The fetch core's call modes and the fetch steps that SetPos and failover
// share with it (odbc/basefetch.cpp).
#pragma once
#include <cstdint>

#include "foundation/kastatus.h"

class BaseStatement;
class KaDiagMark;

// The call a fetch serves (fetchCore's mode): SQLFetch, SQLFetchScroll,
// SQLExtendedFetch.
constexpr int kBaseFetchNext = 1;
constexpr int kBaseFetchScroll = 2;
constexpr int kBaseFetchExtended = 3;

// The diagnostics posted since mark carry the row (from 1, of the rowset or
// the parameter array, or SQL_ROW_NUMBER_UNKNOWN) and, unless it is
// SQL_NO_COLUMN_NUMBER, the column or parameter, unless they carry a
// position already (odbc/basefetch.cpp).
void baseMarkDiagnostics(const KaDiagMark& mark, int64_t row, int64_t column) noexcept;
// Row `row` (from 1) of a scrollable cursor made current through the driver
// or the row cache, within SQL_ATTR_MAX_ROWS (odbc/basefetch.cpp).
KaStatus baseProbeRow(BaseStatement* stmt, int64_t row, uint16_t* status, bool lock) noexcept;
// The bound columns checked again before rows are read or sent
// (odbc/basefetch.cpp).
KaStatus baseCheckBindings(BaseStatement* stmt, int64_t rowsetSize) noexcept;
