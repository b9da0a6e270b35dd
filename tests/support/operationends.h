// The ways a statement's execute ends, for the suites that count the
// operations a session leaves open at the test server: what the execute
// left (a run the server failed, a statement only described, a result) and
// the call that ends it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace katest {

enum class ExecuteLeaves { failedRun, described, result };
enum class ExecuteEnd { runAgain, closeCursor, moreResults, prepareAnew, freeHandle };

struct ExecuteEndCase {
    const char* what;
    ExecuteLeaves leaves;
    bool prepared;
    ExecuteEnd end;
    SQLRETURN endReturns;
    // Operations open once the end returned: a run again holds its own
    // result's.
    int openAfter;
};

inline constexpr ExecuteEndCase kExecuteEndCases[] = {
    {"failed run executed again directly", ExecuteLeaves::failedRun, false, ExecuteEnd::runAgain, SQL_SUCCESS, 1},
    {"failed run executed again prepared", ExecuteLeaves::failedRun, true, ExecuteEnd::runAgain, SQL_SUCCESS, 1},
    {"failed run, SQLFreeStmt(SQL_CLOSE) directly", ExecuteLeaves::failedRun, false, ExecuteEnd::closeCursor,
     SQL_SUCCESS, 0},
    {"failed run, SQLFreeStmt(SQL_CLOSE) prepared", ExecuteLeaves::failedRun, true, ExecuteEnd::closeCursor,
     SQL_SUCCESS, 0},
    {"failed run prepared anew", ExecuteLeaves::failedRun, true, ExecuteEnd::prepareAnew, SQL_SUCCESS, 0},
    {"failed run freed", ExecuteLeaves::failedRun, false, ExecuteEnd::freeHandle, SQL_SUCCESS, 0},
    {"described statement, SQLFreeStmt(SQL_CLOSE)", ExecuteLeaves::described, true, ExecuteEnd::closeCursor,
     SQL_SUCCESS, 0},
    {"described statement freed", ExecuteLeaves::described, true, ExecuteEnd::freeHandle, SQL_SUCCESS, 0},
    {"result, SQLMoreResults", ExecuteLeaves::result, false, ExecuteEnd::moreResults, SQL_NO_DATA, 0},
    {"result, SQLFreeStmt(SQL_CLOSE)", ExecuteLeaves::result, false, ExecuteEnd::closeCursor, SQL_SUCCESS, 0},
    {"result freed", ExecuteLeaves::result, true, ExecuteEnd::freeHandle, SQL_SUCCESS, 0},
};

// Ends what the case's execute of query left on *stmt; a freed statement
// is set to SQL_NULL_HSTMT.
inline SQLRETURN endExecute(const ExecuteEndCase& c, SQLHSTMT* stmt, const std::string& query)
{
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str()));
    switch (c.end) {
    case ExecuteEnd::runAgain: return c.prepared ? SQLExecute(*stmt) : SQLExecDirect(*stmt, text, SQL_NTS);
    case ExecuteEnd::closeCursor: return SQLFreeStmt(*stmt, SQL_CLOSE);
    case ExecuteEnd::moreResults: return SQLMoreResults(*stmt);
    case ExecuteEnd::prepareAnew:
        return SQLPrepare(*stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT name FROM people")), SQL_NTS);
    case ExecuteEnd::freeHandle: {
        const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, *stmt);
        *stmt = SQL_NULL_HSTMT;
        return rc;
    }
    }
    return SQL_ERROR;
}

}  // namespace katest
