// docs/architecture.md's one query as an application runs it, for
// docpath_test.py, which runs this program under gdb: connects with the
// connection string of argv[1], then (after kaDocPathReady, where gdb sets
// its breakpoints) executes the query of argv[2] with SQLExecDirectW, binds
// column 1 as SQL_C_SLONG and column 2 as SQL_C_WCHAR and fetches until
// SQL_NO_DATA, printing "row <id> <name>" per row. Exits 0 when every call
// succeeded.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

// Where the driver is loaded and connected, before the query's first call.
extern "C" __attribute__((noinline)) void kaDocPathReady()
{
    asm volatile("");
}

namespace {

constexpr size_t kNameUnits = 64;

bool ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

int fail(const char* what, SQLSMALLINT kind, SQLHANDLE handle)
{
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecA(kind, handle, 1, state, &native, text, sizeof text, &length);
    std::fprintf(stderr, "%s failed: %s %s\n", what, state, text);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CONNECTION-STRING QUERY\n", argv[0]);
        return 2;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
        !ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
        return fail("environment", SQL_HANDLE_ENV, env);
    if (!ok(SQLDriverConnectA(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT)))
        return fail("SQLDriverConnect", SQL_HANDLE_DBC, dbc);
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return fail("SQLAllocHandle", SQL_HANDLE_DBC, dbc);
    kaDocPathReady();

    // The query is ASCII: widened unit by unit.
    std::basic_string<SQLWCHAR> query(argv[2], argv[2] + std::strlen(argv[2]));
    if (!ok(SQLExecDirectW(stmt, query.data(), SQL_NTS)))
        return fail("SQLExecDirectW", SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLWCHAR name[kNameUnits] = {};
    SQLLEN idIndicator = 0;
    SQLLEN nameIndicator = 0;
    if (!ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idIndicator)) ||
        !ok(SQLBindCol(stmt, 2, SQL_C_WCHAR, name, sizeof name, &nameIndicator)))
        return fail("SQLBindCol", SQL_HANDLE_STMT, stmt);
    SQLRETURN rc;
    while (ok(rc = SQLFetch(stmt))) {
        std::string text;
        for (size_t i = 0; i < kNameUnits && name[i] != 0; ++i)
            text += name[i] < 0x80 ? char(name[i]) : '?';
        std::printf("row %d %s\n", int(id), text.c_str());
    }
    if (rc != SQL_NO_DATA)
        return fail("SQLFetch", SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
