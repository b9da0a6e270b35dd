// A prepared statement described before it runs, through unixODBC against
// the bundled test server in its strict mode (every text it receives is
// judged by Hive's grammar), over both transports, narrow and wide: a query
// with markers is described by a query that Hive's grammar accepts whatever
// the statement ends with or where its markers stand (FROM-first queries and
// VALUES are described so too), and Hive's statements that answer with rows
// though they are no SELECT say how many columns they have before they run,
// then give their rows once; EXPLAIN with markers is described by the plan
// of its text with stand-ins for them, SHOW by running it with empty strings.
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"
#include "support/u16.h"

namespace {

using katest::diagText;

struct DescribeCase {
    const char* sql;
    std::vector<int> parameters;  // integers bound to the markers in order
    SQLSMALLINT columns;          // at prepare and after execute
    int rows;                     // fetched after execute
};

const DescribeCase kCases[] = {
    // A trailing comment of either kind.
    {"SELECT name FROM people WHERE id = ? -- who", {1}, 1, 1},
    {"SELECT name, city FROM people WHERE id = ? /* it's */", {1}, 2, 1},
    {"SELECT name FROM people WHERE id > ?\n-- the rest\n-- and more", {6}, 1, 2},
    // Markers that give a row count.
    {"SELECT name, id FROM people ORDER BY id LIMIT ?", {2}, 2, 2},
    {"SELECT name FROM people WHERE id > ? ORDER BY id LIMIT ?", {2, 3}, 1, 3},
    // Statements of Hive's own that answer with rows.
    {"SHOW TABLES", {}, 1, 6},
    {"DESCRIBE people", {}, 3, 6},
    {"DESC sales.orders", {}, 3, 10},
    {"SET hive.exec.dynamic.partition", {}, 1, 1},
    {"EXPLAIN SELECT name FROM people", {}, 1, 6},
    {"FROM people SELECT name, id WHERE id < 3", {}, 2, 2},
    {"VALUES (1, 'a'), (2, 'b'), (3, 'c')", {}, 2, 3},
    // The same with markers, described as a SELECT with markers is.
    {"FROM people SELECT name, id WHERE id < ?", {3}, 2, 2},
    {"FROM people p SELECT p.name WHERE p.id > ? ORDER BY p.name LIMIT ? -- the rest", {2, 3}, 1, 3},
    {"VALUES (?, 'a'), (2, 'b')", {1}, 2, 2},
    {"values (?, 'a', ?) /* it's */", {1, 2}, 3, 1},
    // EXPLAIN with markers, explained with stand-ins for them.
    {"EXPLAIN SELECT name FROM people WHERE id > ?", {2}, 1, 6},
    {"explain FROM people SELECT name, id WHERE id < ? -- it's", {3}, 1, 6},
    {"/* plan: /* why */ it's */ EXPLAIN SELECT name FROM people LIMIT ?", {1}, 1, 6},
    // WITH with markers, wrapped in the describe query as a SELECT is.
    {"WITH p AS (SELECT name, id FROM people) SELECT name FROM p WHERE id > ?", {6}, 1, 2},
    // Nested comments before, between and after the markers.
    {"SELECT name FROM people /* old: /* note */ don't */ WHERE id = ?", {1}, 1, 1},
    {"SELECT name, city FROM people WHERE id = ? /* a /* b */ it's ? */", {1}, 2, 1},
    // One that answers with none is still run once.
    {"SET hive.exec.parallel=true", {}, 0, 0},
};

// SHOW with markers, described by running it with an empty string for each:
// where a SHOW takes a marker, only a string may stand.
struct ShowCase {
    const char* sql;
    std::vector<std::string> texts;  // bound to the markers in order
    SQLSMALLINT columns;             // at prepare and after execute
    int rows;                        // fetched after execute
};

const ShowCase kShowCases[] = {
    {"SHOW TABLES LIKE ?", {"peo*"}, 1, 1},
    {"show tables in sales like ? -- it's", {"ord*"}, 1, 1},
    {"/* a /* b */ c */ SHOW DATABASES LIKE ?", {"sal*"}, 1, 1},
};

struct Road {
    const katest::Transport* transport;
    bool wide;
};

const Road kRoads[] = {{&katest::kTransports[0], false},
                       {&katest::kTransports[0], true},
                       {&katest::kTransports[1], false},
                       {&katest::kTransports[1], true}};

class Hs2PrepareDescribe : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                           public ::testing::WithParamInterface<Road> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-preparedescribe"); }
    void SetUp() override
    {
        DriverManagerStmtSuite::SetUp();
        const katest::Transport& transport = *GetParam().transport;
        if (running != &transport) {
            std::vector<std::string> options = {"--server", "hive-3.1"};
            options.insert(options.end(), transport.serverOptions.begin(), transport.serverOptions.end());
            startServer(options);
            running = &transport;
        }
        connectWithStatement(hs2String(std::string("LT=20;") + transport.keywords));
    }
    static void TearDownTestSuite()
    {
        running = nullptr;
        Hs2Suite::TearDownTestSuite();
    }
    SQLRETURN prepare(const std::string& text)
    {
        if (!GetParam().wide)
            return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
        const std::u16string wide = katest::widen(text);
        return SQLPrepareW(stmt, katest::SW(wide.c_str()), SQL_NTS);
    }

    template <class Bind>
    void check(const char* sql, SQLSMALLINT expectedColumns, int expectedRows, Bind bind);
    void check(const DescribeCase& c);
    void check(const ShowCase& c);

    static inline const katest::Transport* running = nullptr;
};

// Each case in a function of its own, so that a failed one still lets the
// next run on the statement closed and its parameters reset. `bind` binds
// the markers between prepare and execute.
template <class Bind>
void Hs2PrepareDescribe::check(const char* sql, SQLSMALLINT expectedColumns, int expectedRows, Bind bind)
{
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQL_SUCCESS, prepare(sql)) << diagText(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT columns = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(expectedColumns, columns);
    bind();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText(SQL_HANDLE_STMT, stmt);
    columns = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(expectedColumns, columns);
    int rows = 0;
    if (columns > 0) {
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
            ++rows;
        EXPECT_EQ(SQL_NO_DATA, rc) << diagText(SQL_HANDLE_STMT, stmt);
    }
    EXPECT_EQ(expectedRows, rows);
}

void Hs2PrepareDescribe::check(const DescribeCase& c)
{
    std::vector<SQLINTEGER> values(c.parameters.begin(), c.parameters.end());
    std::vector<SQLLEN> lengths(values.size(), 0);
    check(c.sql, c.columns, c.rows, [&] {
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_SLONG,
                                                    SQL_INTEGER, 0, 0, &values[i], 0, &lengths[i]))
                << diagText(SQL_HANDLE_STMT, stmt);
    });
}

void Hs2PrepareDescribe::check(const ShowCase& c)
{
    std::vector<SQLLEN> lengths(c.texts.size(), SQL_NTS);
    check(c.sql, c.columns, c.rows, [&] {
        for (size_t i = 0; i < c.texts.size(); ++i)
            ASSERT_EQ(SQL_SUCCESS,
                      SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                       c.texts[i].size(), 0, const_cast<char*>(c.texts[i].c_str()), 0, &lengths[i]))
                << diagText(SQL_HANDLE_STMT, stmt);
    });
}

TEST_P(Hs2PrepareDescribe, AShowWithMarkersSaysItsColumnsAtPrepare)
{
    for (const ShowCase& c : kShowCases) {
        SCOPED_TRACE(c.sql);
        check(c);
    }
}

TEST_P(Hs2PrepareDescribe, EachStatementSaysItsColumnsAtPrepareAndRunsOnce)
{
    for (const DescribeCase& c : kCases) {
        SCOPED_TRACE(c.sql);
        check(c);
    }
}

std::string roadName(const ::testing::TestParamInfo<Road>& info)
{
    return std::string(info.param.transport->name) + (info.param.wide ? "_wide" : "_narrow");
}

INSTANTIATE_TEST_SUITE_P(Roads, Hs2PrepareDescribe, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
