// Rows fetched one at a time with no column bound, as SQLGetData's callers
// fetch them, through unixODBC against the bundled test server: the fetch of
// such a row takes a road of its own, and everything it leaves (return codes,
// SQLSTATEs, row statuses, rows fetched, every cell's bytes and indicator,
// narrow and wide, NULLs among them) is what the rowset walk leaves for the
// same rows, which it takes once the ARD holds a record with no buffer. Both
// transports, both layouts, blocks that end inside the result, a row limit,
// and blocks that fail to arrive.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"

namespace {

using katest::diagText;

// Rows of a block the server sends, and of the result: the last block is
// short.
constexpr int kBlockRows = 700;
constexpr int kResultRows = 1600;

struct Layout {
    const char* name;
    const katest::Transport* transport;
    const char* keywords;
};

const Layout kLayouts[] = {
    {"binary_columns", &katest::kTransports[0], ""},
    {"binary_rows", &katest::kTransports[0], "CSP=4;"},
    {"binary_rows_uncached", &katest::kTransports[0], "CSP=4;LDCS=-1;"},
    {"http_columns", &katest::kTransports[1], ""},
    {"http_rows", &katest::kTransports[1], "CSP=4;"},
};

void PrintTo(const Layout& l, std::ostream* out)
{
    *out << l.name;
}

// How a run reads the result.
struct Reading {
    const char* name;
    bool scroll;          // SQLFetchScroll(SQL_FETCH_NEXT) in place of SQLFetch
    bool statusPointers;  // SQL_ATTR_ROW_STATUS_PTR and SQL_ATTR_ROWS_FETCHED_PTR set
    SQLULEN maxRows;      // SQL_ATTR_MAX_ROWS
    const char* fault;    // the session's fault, or null
};

const Reading kReadings[] = {
    {"fetch", false, false, 0, nullptr},
    {"scroll_with_statuses", true, true, 0, nullptr},
    {"fetch_row_limit_in_second_block", false, true, 1000, nullptr},
    {"scroll_row_limit_at_block_end", true, false, kBlockRows, nullptr},
    {"fetch_second_block_refused", false, true, 0, "refuse=FetchResults:2"},
    {"scroll_second_block_cut", true, true, 0, "truncate=FetchResults:2"},
};

class Hs2UnboundRow : public katest::Hs2Suite<katest::DriverManagerSuite>,
                      public ::testing::WithParamInterface<Layout> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-unboundrow"); }
    static void TearDownTestSuite()
    {
        running = nullptr;
        Hs2Suite::TearDownTestSuite();
    }
    void SetUp() override
    {
        DriverManagerSuite::SetUp();
        const katest::Transport& transport = *GetParam().transport;
        if (running != &transport) {
            std::vector<std::string> options = {"--server",         "hive-3.1",
                                                "--synthetic-rows", std::to_string(kResultRows),
                                                "--max-fetch-size", std::to_string(kBlockRows)};
            options.insert(options.end(), transport.serverOptions.begin(), transport.serverOptions.end());
            startServer(options);
            running = &transport;
        }
    }

    // Every fetch of `query` and every cell of each row, read as `reading`
    // says on a connection of its own (a session's fault strikes once);
    // general: the ARD holds a record with no buffer, which sends every
    // fetch along the rowset walk.
    std::string transcript(const char* query, const Reading& reading, bool general)
    {
        std::string out;
        SQLHDBC conn = SQL_NULL_HDBC;
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &conn));
        const std::string text =
            hs2String(std::string("LT=20;") + GetParam().transport->keywords + GetParam().keywords);
        SQLRETURN rc = SQLDriverConnect(conn, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_DBC, conn);
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, conn, &s));
        if (reading.fault != nullptr) {
            const std::string set = std::string("SET hs2server.fault.") + reading.fault;
            EXPECT_TRUE(
                SQL_SUCCEEDED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(set.c_str())), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, s);
            SQLCloseCursor(s);
        }
        if (general) {
            EXPECT_EQ(SQL_SUCCESS, SQLBindCol(s, 3, SQL_C_LONG, nullptr, 0, nullptr));
        }
        SQLUSMALLINT statuses[3] = {0xbeef, 0xbeef, 0xbeef};
        SQLULEN fetched[3] = {7777, 7777, 7777};
        if (reading.statusPointers) {
            EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, &statuses[1], 0));
            EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched[1], 0));
        }
        if (reading.maxRows != 0) {
            EXPECT_EQ(SQL_SUCCESS,
                      SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(reading.maxRows), 0));
        }
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, s);
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s, &columns));
        // Past the end (or the failure) three more fetches, which must say
        // the same again.
        int after = 0;
        for (int row = 1; row <= kResultRows + 10 && after < 4; ++row) {
            rc = reading.scroll ? SQLFetchScroll(s, SQL_FETCH_NEXT, 0) : SQLFetch(s);
            std::string state;
            const std::string diag = rc == SQL_SUCCESS || rc == SQL_NO_DATA ? "" : diagText(SQL_HANDLE_STMT, s, &state);
            out += "fetch " + std::to_string(row) + " rc=" + std::to_string(rc) + " state=" + state;
            if (reading.statusPointers)
                out += " status=" + std::to_string(statuses[1]) + " fetched=" + std::to_string(fetched[1]);
            out += "\n";
            // The one-row arrays are written and nothing around them.
            EXPECT_EQ(0xbeef, statuses[0]);
            EXPECT_EQ(0xbeef, statuses[2]);
            EXPECT_EQ(7777u, fetched[0]);
            EXPECT_EQ(7777u, fetched[2]);
            if (!SQL_SUCCEEDED(rc)) {
                ++after;
                continue;
            }
            for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
                out += cell(s, c);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLDisconnect(conn);
        SQLFreeHandle(SQL_HANDLE_DBC, conn);
        return out;
    }

    // Column c of the current row, as text: odd columns narrow, even ones
    // wide, into a buffer with guard bytes on both sides.
    static std::string cell(SQLHSTMT s, SQLUSMALLINT c)
    {
        const SQLSMALLINT cType = c % 2 != 0 ? SQL_C_CHAR : SQL_C_WCHAR;
        unsigned char buffer[2 + 256 + 2];
        std::memset(buffer, 0xa5, sizeof buffer);
        SQLLEN indicator = -77;
        const SQLRETURN rc = SQLGetData(s, c, cType, buffer + 2, 256, &indicator);
        std::string out =
            "  col " + std::to_string(c) + " rc=" + std::to_string(rc) + " ind=" + std::to_string(indicator) + " ";
        if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
            std::string state;
            diagText(SQL_HANDLE_STMT, s, &state);
            out += "state=" + state;
        }
        if (SQL_SUCCEEDED(rc) && indicator > 0)
            out.append(reinterpret_cast<const char*>(buffer + 2),
                       static_cast<size_t>(indicator < 256 ? indicator : 256));
        for (const size_t guard : {size_t{0}, size_t{1}, sizeof buffer - 2, sizeof buffer - 1})
            EXPECT_EQ(0xa5, buffer[guard]) << "column " << c << " wrote past its buffer";
        return out + "\n";
    }

    static inline const katest::Transport* running = nullptr;
};

// The first line where two transcripts part, or nothing when they agree.
std::string firstDifference(const std::string& general, const std::string& own)
{
    size_t at = 0;
    for (int line = 1;; ++line) {
        const size_t a = general.find('\n', at);
        const size_t b = own.find('\n', at);
        const std::string x = general.substr(at, a == std::string::npos ? std::string::npos : a - at);
        const std::string y = own.substr(at, b == std::string::npos ? std::string::npos : b - at);
        if (x != y || a != b)
            return "line " + std::to_string(line) + ": rowset walk \"" + x + "\", one-row fetch \"" + y + "\"";
        if (a == std::string::npos)
            return "";
        at = a + 1;
    }
}

TEST_P(Hs2UnboundRow, EveryOneRowFetchLeavesWhatTheRowsetWalkLeaves)
{
    // All eight types, every tenth TIMESTAMP NULL; and a result of two.
    for (const char* query : {"SELECT * FROM bench.synthetic", "SELECT id, s FROM bench.synthetic"}) {
        for (const Reading& reading : kReadings) {
            SCOPED_TRACE(std::string(query) + ", " + reading.name);
            const std::string general = transcript(query, reading, true);
            const std::string own = transcript(query, reading, false);
            EXPECT_EQ("", firstDifference(general, own));
            // The transcript holds rows, and the end or the failure.
            EXPECT_NE(std::string::npos, general.find("col 2 rc=0"));
            EXPECT_NE(std::string::npos, general.find(reading.fault != nullptr ? " rc=-1 state=" : " rc=100 state="));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TransportsAndLayouts, Hs2UnboundRow, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
