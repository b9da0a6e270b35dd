// The text roads of a statement's values (kBaseText*, odbc/result/basecolumnplan.h):
// what a value's text may skip under the settings the statement converts
// with now, worked out once for them and kept in its column plan. The
// driver's readers and SQLGetData ask here for every value.
#pragma once
#include <cstdint>

#include "odbc/connection/baseconn.h"
#include "odbc/statement/basestmt.h"

inline uint32_t baseTextRoads(BaseStatement& stmt) noexcept
{
    const int64_t wide = stmt.connection != nullptr ? stmt.connection->wideCharCodePage : 0;
    if (!stmt.resultSet.columnPlan().textRoadsStand(stmt.charCodePage, wide))
        stmt.resultSet.columnPlan().workOutTextRoads(stmt);
    return stmt.resultSet.columnPlan().textRoads();
}
