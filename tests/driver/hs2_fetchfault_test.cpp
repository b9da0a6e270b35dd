// A block that fails to arrive, through unixODBC against the bundled test
// server: the fetch that needed it fails, and every fetch after it fails
// the same way instead of reporting the end of the result, in both result
// layouts, whether the server refused the block or the link broke in it.
#include <ostream>
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"

namespace {

using katest::diagText;

// Rows of a block the server sends, and of the result.
constexpr int kBlockRows = 1000;
constexpr int kResultRows = 3500;

struct Case {
    const char* name;
    const char* fault;  // the session's fault, on its second FetchResults
    const char* layout;
};

const Case kCases[] = {
    {"refused_columns", "refuse=FetchResults:2", ""},
    {"refused_rows", "refuse=FetchResults:2", "CSP=4;"},
    {"cut_columns", "truncate=FetchResults:2", ""},
    {"cut_rows", "truncate=FetchResults:2", "CSP=4;"},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class Hs2FetchFault : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                      public ::testing::WithParamInterface<Case> {
protected:
    static void SetUpTestSuite()
    {
        startHs2("hs2-fetchfault", {"--server", "hive-3.1", "--synthetic-rows", std::to_string(kResultRows),
                                    "--max-fetch-size", std::to_string(kBlockRows)});
    }
    void SetUp() override
    {
        DriverManagerStmtSuite::SetUp();
        connectWithStatement("DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20;" +
                             GetParam().layout);
    }
};

TEST_P(Hs2FetchFault, FetchesAfterAFailedBlockKeepFailingWithTheSameState)
{
    const std::string set = std::string("SET hs2server.fault.") + GetParam().fault;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(set.c_str())), SQL_NTS)))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLCloseCursor(stmt);
    SQLCHAR query[] = "SELECT id FROM bench.synthetic";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, query, SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
    int rows = 0;
    SQLRETURN rc = SQL_SUCCESS;
    while (rows <= kResultRows && SQL_SUCCEEDED(rc = SQLFetch(stmt)))
        ++rows;
    ASSERT_EQ(SQL_ERROR, rc) << "after " << rows << " rows";
    // The first block was whole; of the second no more than its rows that
    // came before the cut (row-wise rows are served as they arrive).
    EXPECT_GE(rows, kBlockRows);
    EXPECT_LT(rows, 2 * kBlockRows);
    std::string first;
    diagText(SQL_HANDLE_STMT, stmt, &first);
    ASSERT_EQ(5u, first.size());
    for (int again = 1; again <= 3; ++again) {
        EXPECT_EQ(SQL_ERROR, SQLFetch(stmt)) << "fetch " << again << " after the failed one";
        std::string state;
        const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ(first, state) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Hs2FetchFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A block that fails to arrive while another statement of the connection
// takes the wire: the reply cannot be set aside because the link broke under
// it, so the statement that owned it fails with the lost link (08S01) at its
// next fetch, not with the message of a result given up for another
// statement's sake, over both transports, in both layouts, with and without
// failover.
struct ParkCase {
    const char* name;
    const katest::Transport* transport;
    const char* fault;  // the session's fault, hit while the first statement owns the wire
    const char* layout;
    const char* failover;
};

void PrintTo(const ParkCase& c, std::ostream* out)
{
    *out << c.name;
}

const ParkCase kParkCases[] = {
    // Column-wise the first fetch sends the read-ahead, which the server
    // answers by dropping the connection.
    {"binary_columns", &katest::kTransports[0], "drop=FetchResults:2", "", "FailoverMode=0;"},
    {"binary_columns_failover", &katest::kTransports[0], "drop=FetchResults:2", "", "FailoverMode=1;"},
    {"http_columns", &katest::kTransports[1], "drop=FetchResults:2", "", "FailoverMode=0;"},
    {"http_columns_failover", &katest::kTransports[1], "drop=FetchResults:2", "", "FailoverMode=1;"},
    // Row-wise the rows are read as they arrive: the first block stops half
    // way and the link with it.
    {"binary_rows", &katest::kTransports[0], "truncate=FetchResults:1", "CSP=4;", "FailoverMode=0;"},
    {"binary_rows_failover", &katest::kTransports[0], "truncate=FetchResults:1", "CSP=4;", "FailoverMode=1;"},
    {"http_rows", &katest::kTransports[1], "truncate=FetchResults:1", "CSP=4;", "FailoverMode=0;"},
    {"http_rows_failover", &katest::kTransports[1], "truncate=FetchResults:1", "CSP=4;", "FailoverMode=1;"},
};

class Hs2FetchFaultWhileParked : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                                 public ::testing::WithParamInterface<ParkCase> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-parkfault"); }
    void SetUp() override
    {
        DriverManagerStmtSuite::SetUp();
        const katest::Transport& transport = *GetParam().transport;
        if (running != &transport) {
            std::vector<std::string> options = {"--server",         "hive-3.1",
                                                "--synthetic-rows", std::to_string(kResultRows),
                                                "--max-fetch-size", std::to_string(kBlockRows)};
            options.insert(options.end(), transport.serverOptions.begin(), transport.serverOptions.end());
            startServer(options);
            running = &transport;
        }
        connectWithStatement(
            hs2String(std::string("LT=20;") + transport.keywords + GetParam().layout + GetParam().failover));
    }
    static void TearDownTestSuite()
    {
        running = nullptr;
        Hs2Suite::TearDownTestSuite();
    }

    static inline const katest::Transport* running = nullptr;
};

TEST_P(Hs2FetchFaultWhileParked, TheOwnerOfAReplyCutUnderAnotherStatementReportsTheLostLink)
{
    const std::string set = std::string("SET hs2server.fault.") + GetParam().fault;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(set.c_str())), SQL_NTS)))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLCloseCursor(stmt);
    SQLCHAR query[] = "SELECT id FROM bench.synthetic";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, query, SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
    // The second fetch sends the column-wise read-ahead.
    for (int row = 0; row < 2; ++row)
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);

    // Another statement takes the wire: the first one's reply is cut. Over
    // HTTP the link carried that reply alone: the other statement's request
    // goes out on a new one to the same session and runs; over the binary
    // transport the link is gone.
    const bool binary = GetParam().transport == &katest::kTransports[0];
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    SQLCHAR one[] = "SELECT 1";
    const SQLRETURN otherRc = SQLExecDirect(other, one, SQL_NTS);
    std::string state;
    std::string text = diagText(SQL_HANDLE_STMT, other, &state);
    EXPECT_EQ(binary ? SQL_ERROR : SQL_SUCCESS, otherRc) << text;
    if (binary) {
        EXPECT_EQ("08S01", state) << text;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, other);

    // The rows of the first block that arrived may still be served; then
    // every fetch reports the lost link.
    SQLRETURN rc = SQL_SUCCESS;
    int rows = 2;
    while (rows <= kResultRows && SQL_SUCCEEDED(rc = SQLFetch(stmt)))
        ++rows;
    ASSERT_EQ(SQL_ERROR, rc) << "after " << rows << " rows";
    EXPECT_LE(rows, kBlockRows);
    for (int again = 0; again < 2; ++again) {
        if (again != 0) {
            EXPECT_EQ(SQL_ERROR, SQLFetch(stmt));
        }
        state.clear();
        text = diagText(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ("08S01", state) << "fetch " << again << ": " << text;
        // The link broke under the reply: nothing was given up for the
        // other statement's sake.
        EXPECT_EQ(std::string::npos, text.find("discarded because another statement")) << text;
        // Over HTTP the column-wise read-ahead was lost while set aside, the
        // connection going on.
        if (!binary && GetParam().layout[0] == 0 && std::string(GetParam().failover) == "FailoverMode=0;") {
            EXPECT_NE(std::string::npos, text.find("stays usable")) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Hs2FetchFaultWhileParked, ::testing::ValuesIn(kParkCases),
                         [](const ::testing::TestParamInfo<ParkCase>& info) { return std::string(info.param.name); });

}  // namespace
