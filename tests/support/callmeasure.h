// What the driver suites measure of a call through the driver manager: how
// long it took, and whether it left its connection dead.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <chrono>

namespace katest {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The driver's own answer, SQL_ATTR_CONNECTION_DEAD; a connection that
// cannot answer it counts as alive, so the next call shows what is wrong.
inline bool connectionDead(SQLHDBC conn)
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

}  // namespace katest
