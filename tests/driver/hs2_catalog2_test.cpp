// SQLSpecialColumns, SQLColumnPrivileges, SQLTablePrivileges and
// SQLGetTypeInfo through unixODBC against the test server under each server
// identity, where pyodbc cannot ask them: the searchable columns of a table
// for the current row, the empty privilege results with their columns, and
// the type table as an ODBC 2 application sees it.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"

namespace {

using katest::diagText;

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// Every row of the statement's result, columns 1 to n as UTF-8 text.
Rows readAll(SQLHSTMT stmt, SQLSMALLINT n)
{
    // Collects rows until SQLFetch returns SQL_NO_DATA. A failing fetch is recorded as a test
    // failure and also ends the loop, so a fetch that keeps failing cannot loop forever.
    Rows rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, stmt);
        if (!SQL_SUCCEEDED(rc))
            break;
        std::vector<Cell> row;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(n); ++c) {
            // Each cell is read as SQL_C_CHAR into a zeroed 512-byte buffer. Longer text would be
            // cut short and SQLGetData would not return SQL_SUCCESS, which the expectation below
            // reports.
            char buf[512] = {};
            SQLLEN indicator = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &indicator))
                << diagText(SQL_HANDLE_STMT, stmt);
            // A NULL column becomes an empty optional, so the tests can tell NULL apart from an
            // empty string.
            row.push_back(indicator == SQL_NULL_DATA ? Cell{} : Cell{std::string(buf)});
        }
        rows.push_back(row);
    }
    // The cursor is closed before returning, so every caller can run its next catalog call on the
    // same statement handle.
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    return rows;
}

SQLSMALLINT columnCount(SQLHSTMT stmt)
{
    // Starts at -1, so a failed SQLNumResultCols leaves a count that no test expects.
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &n));
    return n;
}

SQLCHAR* text(const char* s)
{
    // ODBC catalog functions take non-const SQLCHAR pointers, and the cast lets string literals
    // and c_str() results be passed to them.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s));
}

class Hs2CatalogFunctions : public katest::DriverManagerStmtSuite, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // Each test gets its own server, started with the identity that the test parameter names;
        // a port of 0 is treated as a failed start.
        server = std::make_unique<katest::Hs2Process>(std::vector<std::string>{"--server", GetParam()});
        ASSERT_NE(0, server->port());
        // The driver entry written here is what DRIVER={VYspark28} in connectionString names, so
        // it is written before the base SetUp runs.
        writeIni("hs2-catalog2", "[VYspark28]\nDescription=Driver under test\nDriver=" + katest::driverLibrary() + "\n",
                 "[ODBC]\nIANAAppCodePage=106\n");
        DriverManagerStmtSuite::SetUp();
    }
    void TearDown() override
    {
        // The server is reset only after the base teardown, so the server is still there while
        // that teardown runs.
        DriverManagerStmtSuite::TearDown();
        server.reset();
    }
    std::string connectionString(const std::string& extra) const
    {
        // The host, credentials and LT=20 are the same for every test. extra comes last and adds
        // options such as RSSC=1.
        return "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20;" + extra;
    }

    std::unique_ptr<katest::Hs2Process> server;
};

TEST_P(Hs2CatalogFunctions, SearchableColumnsIdentifyTheCurrentRow)
{
    // SpecialColumnsAreEmptyByDefault gets no rows without RSSC=1. TimestampIsSearchable=0 is why
    // c_timestamp is missing further down.
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(connectionString("RSSC=1;TimestampIsSearchable=0;")));
    // The schema in another case than the database still finds the table.
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, text("DEFAULT"), SQL_NTS, text("people"),
                                             SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE))
        << diagText(SQL_HANDLE_STMT, stmt);
    // The eight columns run from SCOPE to PSEUDO_COLUMN. r[0] is SCOPE, where 0 is
    // SQL_SCOPE_CURROW, and r[7] is PSEUDO_COLUMN, where 1 is SQL_PC_NOT_PSEUDO.
    ASSERT_EQ(columnCount(stmt), 8);
    std::vector<std::string> names;
    for (const auto& r : readAll(stmt, 8)) {
        EXPECT_EQ(r[0], Cell{"0"});
        EXPECT_EQ(r[7], Cell{"1"});
        // Joins COLUMN_NAME and TYPE_NAME, for example "id:int". value_or shows a NULL as "<null>"
        // instead of throwing.
        names.push_back(r[1].value_or("<null>") + ":" + r[3].value_or("<null>"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id:int", "name:string", "city:string", "age:int", "joined:date",
                                               "score:double"}));
    // A timestamp column is not searchable here; the others are.
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, text("sales"), SQL_NTS, text("orders"),
                                             SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE));
    // The list shows the columns of sales.orders that are still searchable, in table order.
    std::vector<std::string> orders;
    for (const auto& r : readAll(stmt, 8))
        orders.push_back(r[1].value_or("<null>"));
    EXPECT_EQ(orders, (std::vector<std::string>{"order_id", "customer_id", "amount", "status", "dt"}));
    // A type the driver cannot describe (binary) is left out and the scan
    // goes on to the columns after it.
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, text("default"), SQL_NTS,
                                             text("all_types"), SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE));
    std::vector<std::string> all;
    for (const auto& r : readAll(stmt, 8))
        all.push_back(r[1].value_or("<null>"));
    // Each of the two names must be absent: binary cannot be described, and timestamp is turned
    // off by the connection option.
    EXPECT_EQ(std::count(all.begin(), all.end(), "c_binary"), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "c_timestamp"), 0);
    ASSERT_FALSE(all.empty());
    // The first and last names show that the scan went past the skipped columns to the end of the
    // table.
    EXPECT_EQ(all.front(), "id");
    EXPECT_EQ(all.back(), "c_struct");
    // Other scopes, row versions and NOT NULL requests: nothing.
    for (SQLUSMALLINT type : {SQL_BEST_ROWID, SQL_ROWVER}) {
        for (SQLUSMALLINT scope : {SQL_SCOPE_CURROW, SQL_SCOPE_TRANSACTION}) {
            for (SQLUSMALLINT nullable : {SQL_NO_NULLS, SQL_NULLABLE}) {
                // Only the combination queried above returns rows. Each of the other seven must
                // give an empty result.
                if (type == SQL_BEST_ROWID && scope == SQL_SCOPE_CURROW && nullable == SQL_NULLABLE)
                    continue;
                ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, type, nullptr, 0, text("default"), SQL_NTS,
                                                         text("people"), SQL_NTS, scope, nullable));
                // The type, scope and nullable values are streamed into the message, so a failure
                // names its combination.
                EXPECT_EQ(readAll(stmt, 8).size(), 0u) << type << " " << scope << " " << nullable;
            }
        }
    }
}

TEST_P(Hs2CatalogFunctions, SpecialColumnsAreEmptyByDefault)
{
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(connectionString("")));
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, text("default"), SQL_NTS, text("people"),
                                             SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE));
    // An empty result still describes its eight columns.
    EXPECT_EQ(columnCount(stmt), 8);
    EXPECT_EQ(readAll(stmt, 8).size(), 0u);
    std::string state;
    // A null table name with length 0 is rejected with SQLSTATE HY009.
    EXPECT_EQ(SQL_ERROR, SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, text("default"), SQL_NTS, nullptr, 0,
                                           SQL_SCOPE_CURROW, SQL_NULLABLE));
    // Fills state with the SQLSTATE of the statement's last diagnostic.
    diagText(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(state, "HY009");
}

// UseLongQualifiers makes the catalog name 1024 characters long, in
// SQLGetInfo and in the column SQLTables describes; the wide column's octet
// length counts two bytes a character, so a buffer sized by it holds a name.
TEST_P(Hs2CatalogFunctions, LongQualifiersWidenTheCatalogColumn)
{
    for (const char* extra : {"", "UseLongQualifiers=1;"}) {
        SCOPED_TRACE(extra);
        // An empty extra means the default run. The loop connects twice, once without
        // UseLongQualifiers and once with it.
        const bool longer = extra[0] != 0;
        ASSERT_NO_FATAL_FAILURE(connectWithStatement(connectionString(extra)));
        ASSERT_EQ(SQL_SUCCESS, SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0))
            << diagText(SQL_HANDLE_STMT, stmt);
        // The 32-character buffer only takes the column label. The size checked below comes from
        // the size output, not from name.
        SQLWCHAR name[32] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeColW(stmt, 1, name, 32, &nameLength, &type, &size, &digits, &nullable));
        EXPECT_EQ(longer ? 1024u : 128u, size);
        // Wide, unless the driver manager told the driver the application
        // is an ANSI one.
        const SQLLEN unit = type == SQL_WVARCHAR ? 2 : 1;
        EXPECT_TRUE(type == SQL_WVARCHAR || type == SQL_VARCHAR) << type;
        SQLLEN octets = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributeW(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        EXPECT_EQ((longer ? 1024 : 128) * unit, octets);
        // Column 3 is TABLE_NAME, which stays at 128 characters whichever way the option is set.
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributeW(stmt, 3, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        EXPECT_EQ(128 * unit, octets);
        EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
        // The statement is freed and the connection closed, so the next pass can connect again.
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        // Cleared, so that nothing later uses the handle that was just freed.
        stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    }
}

TEST_P(Hs2CatalogFunctions, PrivilegesAreEmptyWithTheirColumns)
{
    ASSERT_NO_FATAL_FAILURE(connectWithStatement(connectionString("")));
    ASSERT_EQ(SQL_SUCCESS, SQLColumnPrivileges(stmt, nullptr, 0, text("default"), SQL_NTS, text("people"), SQL_NTS,
                                               text("%"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(columnCount(stmt), 8);
    EXPECT_EQ(readAll(stmt, 8).size(), 0u);
    // The driver does not offer SQLTablePrivileges (SQLGetFunctions), and
    // unixODBC refuses its narrow form to a driver with narrow functions; the
    // Unicode form still reaches the driver.
    SQLWCHAR percent[] = {u'%', 0};
    ASSERT_EQ(SQL_SUCCESS, SQLTablePrivilegesW(stmt, nullptr, 0, percent, SQL_NTS, percent, SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    // SQLTablePrivileges describes seven columns. IS_GRANTABLE is the last one, and its size of 3
    // fits "YES" or "NO".
    EXPECT_EQ(columnCount(stmt), 7);
    SQLCHAR name[64] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 7, name, sizeof name, &length, &type, &size, &digits, &nullable));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "IS_GRANTABLE");
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(readAll(stmt, 7).size(), 0u);
    std::string state;
    // Catalog, schema, table and column are all null here, and this is rejected with HY009.
    EXPECT_EQ(SQL_ERROR, SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    diagText(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(state, "HY009");
}

TEST_P(Hs2CatalogFunctions, AnOdbc2ApplicationSeesTheOldDateTimeTypes)
{
    // Uses its own environment, connection and statement, because the ODBC version has to be set
    // on the environment before any connection is made.
    SQLHENV env2 = SQL_NULL_HENV;
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    SQLHSTMT stmt2 = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
    // SQLSetEnvAttr takes an integer value through its pointer argument, so the version is cast
    // through intptr_t.
    ASSERT_EQ(SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC2}), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env2, &dbc2), SQL_SUCCESS);
    const std::string in = connectionString("");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDriverConnect(dbc2, nullptr, text(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        << diagText(SQL_HANDLE_DBC, dbc2);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2));
    // SQL_TIMESTAMP is the ODBC 2 code 11. The single row has to come back under that code, not
    // under 93.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(stmt2, SQL_TIMESTAMP)) << diagText(SQL_HANDLE_STMT, stmt2);
    // Reads the first 17 columns, which is enough to reach SQL_DATA_TYPE at index 15 and
    // SQL_DATETIME_SUB at index 16.
    Rows rows = readAll(stmt2, 17);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Cell{"timestamp"});
    EXPECT_EQ(rows[0][1], Cell{"11"});
    // SQL_DATA_TYPE is 9 (SQL_DATETIME) and SQL_DATETIME_SUB is 3 (SQL_CODE_TIMESTAMP), even for
    // an ODBC 2 application.
    EXPECT_EQ(rows[0][15], Cell{"9"});
    EXPECT_EQ(rows[0][16], Cell{"3"});
    // Handles are freed in the reverse order of allocation, and the connection is closed before
    // its handle is freed.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt2), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc2), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc2), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env2), SQL_SUCCESS);
}

// Every test runs once for each of the four server identities.
INSTANTIATE_TEST_SUITE_P(Identities, Hs2CatalogFunctions,
                         ::testing::Values("hive-1.2", "hive-2.3", "hive-3.1", "spark-3"));

}  // namespace
