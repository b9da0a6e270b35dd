// Bound columns through unixODBC against the bundled test server, in both
// result layouts: what a fetch works out once for its rowset (C type,
// buffer, stride, offsets) follows every change an application makes
// between two fetches; strings copied into bound buffers keep the
// truncation rules narrow and wide, multibyte text included; and the cells
// of a bound fetch allocate nothing. A process of its own, since the
// allocation count covers the whole process and unixODBC reads its ini
// folder once per process.
#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "support/alloccount.h"
#include "support/hs2suite.h"

namespace {

using katest::diagText;

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

constexpr char kGuard = '\x5a';
constexpr size_t kGuardBytes = 8;

// The strings of the test table by id; id 4 is NULL. "h\u00e9llo" is six
// bytes in UTF-8, the three CJK characters nine.
const char* const kStrings[] = {"abcd", "", "h\xc3\xa9llo", nullptr, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"};
constexpr int kRows = 5;

// The transport, then the layout (the options that choose it).
using Road = std::tuple<katest::Transport, const char*>;

class Hs2BoundFetch : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                      public ::testing::WithParamInterface<Road> {
protected:
    static void SetUpTestSuite()
    {
        setlocale(LC_ALL, "C.UTF-8");
        writeHs2Ini("hs2-boundfetch");
    }
    static void TearDownTestSuite()
    {
        running.clear();
        Hs2Suite::TearDownTestSuite();
    }
    void SetUp() override
    {
        // One server per transport: the cases of one transport run in a row.
        const katest::Transport& transport = std::get<0>(GetParam());
        if (running != transport.name) {
            running = transport.name;
            std::vector<std::string> options = transport.serverOptions;
            options.insert(options.end(), {"--synthetic-rows", "3000"});
            startServer(options);
        }
        DriverManagerStmtSuite::SetUp();
        connectWithStatement(roadString(std::get<1>(GetParam())));
    }
    // The connection string of this test's transport with the keywords given.
    std::string roadString(const std::string& keywords) const
    {
        return hs2String(std::string(std::get<0>(GetParam()).keywords) + "LT=20;" + keywords);
    }
    std::string diags() { return diagText(SQL_HANDLE_STMT, stmt); }
    bool rowWise() const { return std::strncmp(std::get<1>(GetParam()), "CSP", 3) == 0; }
    static inline std::string running;
    // A table (id int, s string) of kStrings, its name of this test and layout.
    std::string makeTable(const std::string& stem)
    {
        const std::string table = stem + (rowWise() ? "_rows" : "_columns");
        std::string insert = "INSERT INTO " + table + " VALUES ";
        for (int i = 0; i < kRows; ++i) {
            insert += (i ? ", (" : "(") + std::to_string(i + 1) + ", ";
            insert += kStrings[i] == nullptr ? std::string("NULL") : "'" + std::string(kStrings[i]) + "'";
            insert += ")";
        }
        EXPECT_EQ(SQL_SUCCESS,
                  SQLExecDirect(stmt, sql(("CREATE TABLE " + table + " (id int, s string)").c_str()), SQL_NTS))
            << diags();
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(insert.c_str()), SQL_NTS)) << diags();
        return table;
    }
    void rowset(SQLULEN size)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0));
    }
    // The state of the diagnostic records of the last call, one string.
    std::string states()
    {
        std::string all;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = {};
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, nullptr, nullptr, 0, nullptr)))
                break;
            all += (all.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state));
        }
        return all;
    }
};

// The UTF-16 code units of UTF-8 text, little-endian bytes.
std::string utf16(const char* utf8)
{
    std::string out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0;) {
        uint32_t c = *p;
        int more = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
        c &= more == 0 ? 0x7f : more == 1 ? 0x1f : more == 2 ? 0x0f : 0x07;
        ++p;
        for (; more > 0; --more, ++p)
            c = c << 6 | (*p & 0x3f);
        out += char(c & 0xff);
        out += char(c >> 8);
    }
    return out;
}

TEST_P(Hs2BoundFetch, BoundStringsKeepTheTruncationRulesNarrowAndWide)
{
    const std::string table = makeTable("edges");
    const std::string wideHello = utf16(kStrings[2]);
    const std::string wideCjk = utf16(kStrings[4]);
    struct Case {
        int id;
        SQLSMALLINT cType;
        SQLLEN room;
        std::string bytes;  // what lands in the buffer before the terminator
        SQLLEN indicator;
        bool cut;
    } cases[] = {
        {1, SQL_C_CHAR, 5, "abcd", 4, false},  // exactly fitting with its terminator
        {1, SQL_C_CHAR, 4, "abc", 4, true},    // one byte short
        {1, SQL_C_CHAR, 1, "", 4, true},       // room for the terminator only
        {2, SQL_C_CHAR, 1, "", 0, false},      // empty
        {4, SQL_C_CHAR, 8, "", SQL_NULL_DATA, false},
        {3, SQL_C_CHAR, 7, kStrings[2], 6, false},
        {3, SQL_C_CHAR, 6, "h\xc3\xa9ll", 6, true},
        // Text in the application's own code page is cut at the end of the
        // last whole character that fits, never inside one.
        {3, SQL_C_CHAR, 3, "h", 6, true},
        {5, SQL_C_CHAR, 10, kStrings[4], 9, false},
        {5, SQL_C_CHAR, 9, "\xe6\x97\xa5\xe6\x9c\xac", 9, true},
        {5, SQL_C_CHAR, 7, "\xe6\x97\xa5\xe6\x9c\xac", 9, true},
        {1, SQL_C_WCHAR, 10, utf16("abcd"), 8, false},
        {1, SQL_C_WCHAR, 9, utf16("abc"), 8, true},
        {2, SQL_C_WCHAR, 2, "", 0, false},
        {4, SQL_C_WCHAR, 8, "", SQL_NULL_DATA, false},
        {3, SQL_C_WCHAR, 12, wideHello, 10, false},
        {3, SQL_C_WCHAR, 11, wideHello.substr(0, 8), 10, true},
        {5, SQL_C_WCHAR, 8, wideCjk, 6, false},
        {5, SQL_C_WCHAR, 7, wideCjk.substr(0, 4), 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + (c.cType == SQL_C_CHAR ? " narrow" : " wide") + " room " +
                     std::to_string(c.room));
        const std::string query = "SELECT s FROM " + table + " WHERE id = " + std::to_string(c.id);
        std::vector<char> buffer(size_t(c.room) + kGuardBytes, kGuard);
        SQLLEN indicator = 12345;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, c.cType, buffer.data(), c.room, &indicator));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(query.c_str()), SQL_NTS)) << diags();
        const SQLRETURN rc = SQLFetch(stmt);
        EXPECT_EQ(c.cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << diags();
        if (c.cut) {
            EXPECT_EQ("01004", states());
        }
        EXPECT_EQ(c.indicator, indicator);
        if (c.indicator != SQL_NULL_DATA) {
            const size_t term = c.cType == SQL_C_CHAR ? 1 : 2;
            EXPECT_EQ(c.bytes, std::string(buffer.data(), c.bytes.size()));
            EXPECT_EQ(std::string(term, '\0'), std::string(buffer.data() + c.bytes.size(), term));
        }
        for (size_t i = size_t(c.room); i < buffer.size(); ++i)
            EXPECT_EQ(kGuard, buffer[i]) << "guard byte " << i;
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    }
}

TEST_P(Hs2BoundFetch, ARowsetMarksEachCutRowAndLeavesTheOthers)
{
    const std::string table = makeTable("rowset");
    constexpr SQLLEN kRoom = 6;
    char values[kRows][kRoom];
    SQLLEN lengths[kRows] = {};
    SQLUSMALLINT status[kRows] = {};
    SQLULEN fetched = 0;
    rowset(kRows);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, values, kRoom, lengths));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(("SELECT s FROM " + table + " ORDER BY id").c_str()), SQL_NTS))
        << diags();
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(stmt)) << diags();
    ASSERT_EQ(SQLULEN(kRows), fetched);
    const SQLLEN expectLength[kRows] = {4, 0, 6, SQL_NULL_DATA, 9};
    const char* expectText[kRows] = {"abcd", "", "h\xc3\xa9ll", nullptr, "\xe6\x97\xa5"};  // whole characters
    for (int r = 0; r < kRows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(expectLength[r], lengths[r]);
        const bool cut = expectLength[r] != SQL_NULL_DATA && expectLength[r] >= kRoom;
        EXPECT_EQ(cut ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS, status[r]);
        if (expectText[r] != nullptr) {
            EXPECT_STREQ(expectText[r], values[r]);
        }
    }
    EXPECT_EQ("01004 01004", states());
}

TEST_P(Hs2BoundFetch, ARowsetWhereOneValueFailsMarksThatRowAndFillsTheOthers)
{
    // DECIMAL text is copied into the cells a rowset at a time; a value too
    // wide for its cell (22003) fails only its own row, a cut one (01004)
    // warns only its own, and the rows after them are filled as before.
    const std::string table = std::string("decimals") + (rowWise() ? "_rows" : "_columns");
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(stmt, sql(("CREATE TABLE " + table + " (id int, m decimal(18,4))").c_str()), SQL_NTS))
        << diags();
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(stmt,
                            sql(("INSERT INTO " + table +
                                 " VALUES (1, 12.3400), (2, 123456789.5), (3, 1.2345), (4, 123.4567), (5, NULL), "
                                 "(6, -1.5), (7, 99.9999)")
                                    .c_str()),
                            SQL_NTS))
        << diags();
    constexpr int kDecimalRows = 7;
    constexpr SQLLEN kRoom = 8;
    SQLINTEGER ids[kDecimalRows] = {};
    char values[kDecimalRows][kRoom];
    SQLLEN lengths[kDecimalRows] = {};
    SQLUSMALLINT status[kDecimalRows] = {};
    SQLULEN fetched = 0;
    std::memset(values, kGuard, sizeof values);
    rowset(kDecimalRows);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, values, kRoom, lengths));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(("SELECT id, m FROM " + table + " ORDER BY id").c_str()), SQL_NTS))
        << diags();
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(stmt)) << diags();
    ASSERT_EQ(SQLULEN(kDecimalRows), fetched);
    const SQLUSMALLINT expectStatus[kDecimalRows] = {
        SQL_ROW_SUCCESS, SQL_ROW_ERROR,   SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO,
        SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
    const char* expectText[kDecimalRows] = {"12.3400", nullptr, "1.2345", "123.456", nullptr, "-1.5000", "99.9999"};
    const SQLLEN expectLength[kDecimalRows] = {7, 0, 6, 8, SQL_NULL_DATA, 7, 7};
    for (int r = 0; r < kDecimalRows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        EXPECT_EQ(r + 1, ids[r]);
        EXPECT_EQ(expectStatus[r], status[r]);
        if (expectStatus[r] == SQL_ROW_ERROR)
            continue;
        EXPECT_EQ(expectLength[r], lengths[r]);
        if (expectText[r] != nullptr) {
            EXPECT_STREQ(expectText[r], values[r]);
        }
    }
    // Each record names its row: the failure of row 2, the cut of row 4.
    std::string rows;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLLEN row = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, nullptr, nullptr, 0, nullptr)) ||
            !SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr)))
            break;
        rows += (rows.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state)) + "@" + std::to_string(row);
    }
    EXPECT_EQ("22003@2 01004@4", rows);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

TEST_P(Hs2BoundFetch, EachFetchTakesTheBindingsAsTheyStandThen)
{
    const std::string table = makeTable("rebind");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(("SELECT id, s FROM " + table + " ORDER BY id").c_str()), SQL_NTS))
        << diags();
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));

    // Row 1: the id as a number, the string whole.
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    char text[16] = {};
    SQLLEN textLength = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLength));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text, &textLength));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    EXPECT_EQ(1, id);
    EXPECT_STREQ("abcd", text);

    // Row 2: the id rebound as text, the string to a buffer of one byte.
    char idText[8] = {};
    char tiny[1] = {'x'};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, idText, sizeof idText, &idLength));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, tiny, sizeof tiny, &textLength));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    EXPECT_STREQ("2", idText);
    EXPECT_EQ(1, idLength);
    EXPECT_EQ(0, textLength);
    EXPECT_EQ('\0', tiny[0]);

    // Row 3: the string wide, through the ARD's fields, with the id unbound.
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr));
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    char wide[32] = {};
    ASSERT_EQ(SQL_SUCCESS,
              SQLSetDescField(ard, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_WCHAR), 0));
    ASSERT_EQ(SQL_SUCCESS,
              SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(sizeof wide), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH_PTR, &textLength, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &textLength, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, wide, 0));
    id = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    EXPECT_EQ(-1, id);
    EXPECT_EQ(10, textLength);
    EXPECT_EQ(utf16(kStrings[2]), std::string(wide, 10));

    // Rows 4 and 5: a rowset of two, the id bound again and moved by a bind
    // offset; the string read with SQLGetData beside it is refused with a
    // rowset of more than one row, so the string stays bound.
    struct Row {
        SQLINTEGER id;
        SQLLEN idLength;
        char s[16];
        SQLLEN sLength;
    } rows[3] = {};
    SQLLEN offset = SQLLEN(sizeof(Row));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idLength));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].s, sizeof rows[0].s, &rows[0].sLength));
    rowset(2);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ(0, rows[0].id);
    EXPECT_EQ(4, rows[1].id);
    EXPECT_EQ(SQL_NULL_DATA, rows[1].sLength);
    EXPECT_EQ(5, rows[2].id);
    EXPECT_STREQ(kStrings[4], rows[2].s);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

TEST_P(Hs2BoundFetch, GetDataBesideBoundColumnsReadsTheSameRow)
{
    const std::string table = makeTable("mixed");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(("SELECT id, s FROM " + table + " ORDER BY id").c_str()), SQL_NTS))
        << diags();
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    double asDouble[kRows] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLength));
    for (int r = 0; r < kRows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        // From row 3 on the id goes to a double, bound anew for each row.
        if (r >= 2) {
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_DOUBLE, &asDouble[r], 0, &idLength));
        }
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        if (r >= 2) {
            EXPECT_EQ(double(r + 1), asDouble[r]);
            // The double bound for the row before holds that row's id still.
            EXPECT_EQ(r >= 3 ? double(r) : 0.0, asDouble[r - 1]);
        } else {
            EXPECT_EQ(r + 1, id);
        }
        char text[16] = {};
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &length))) << diags();
        if (kStrings[r] == nullptr) {
            EXPECT_EQ(SQL_NULL_DATA, length);
        } else {
            EXPECT_STREQ(kStrings[r], text);
        }
        SQLLEN again = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &again))) << diags();
        EXPECT_EQ(std::to_string(r + 1), text);
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

TEST_P(Hs2BoundFetch, TheCellsOfABoundFetchAllocateNothing)
{
    // Every column of the synthetic table bound, in rowsets of 100 from one
    // block of 3000 rows: after the first rowset set up what the cursor
    // keeps, the rowsets may cost a few allocations in all (the driver
    // manager's), never one per row or per cell.
    constexpr SQLULEN kRowset = 100;
    constexpr int kMeasured = 20;
    rowset(kRowset);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT * FROM bench.synthetic"), SQL_NTS)) << diags();
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    ASSERT_EQ(8, columns);
    struct Binding {
        SQLSMALLINT cType;
        SQLLEN width;
    };
    std::vector<std::vector<char>> data(static_cast<size_t>(columns));
    std::vector<std::vector<SQLLEN>> lengths(static_cast<size_t>(columns), std::vector<SQLLEN>(kRowset));
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLSMALLINT type = 0;
        ASSERT_EQ(SQL_SUCCESS,
                  SQLDescribeCol(stmt, SQLUSMALLINT(c), nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
        Binding b = {SQL_C_CHAR, 48};
        switch (type) {
        case SQL_BIGINT: b = {SQL_C_SBIGINT, 8}; break;
        case SQL_INTEGER: b = {SQL_C_SLONG, 4}; break;
        case SQL_DOUBLE: b = {SQL_C_DOUBLE, 8}; break;
        case SQL_BIT: b = {SQL_C_BIT, 1}; break;
        case SQL_TYPE_DATE: b = {SQL_C_TYPE_DATE, SQLLEN(sizeof(SQL_DATE_STRUCT))}; break;
        case SQL_DECIMAL: b = {SQL_C_NUMERIC, SQLLEN(sizeof(SQL_NUMERIC_STRUCT))}; break;
        default: break;
        }
        data[size_t(c - 1)].resize(size_t(b.width) * kRowset);
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, SQLUSMALLINT(c), b.cType, data[size_t(c - 1)].data(), b.width,
                                          lengths[size_t(c - 1)].data()));
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    const uint64_t before = kacount::totals().allocs;
    for (int i = 0; i < kMeasured; ++i)
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    const uint64_t allocs = kacount::totals().allocs - before;
    // Over HTTP the library allocates for each request and each refill of
    // its reply buffer (a row-wise result is read from the reply as the
    // rows are asked for): still never one a row.
    const bool http = std::strcmp(std::get<0>(GetParam()).name, "http") == 0;
    const uint64_t limit = http ? uint64_t(kMeasured) * kRowset / 10 : uint64_t(kMeasured);
    EXPECT_LT(allocs, limit) << allocs << " allocations for " << kMeasured * kRowset << " rows";
}

TEST_P(Hs2BoundFetch, SqlAttrMaxRowsEndsTheRowsetAndLeavesTheRowsPastItUntouched)
{
    // The rows of a rowset may be filled a column at a time ahead of the
    // fetch's own row: never past the rows the cursor may return.
    constexpr SQLULEN kRowset = 8;
    constexpr SQLULEN kMax = 5;
    rowset(kRowset);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(kMax), 0));
    SQLULEN fetched = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id, dt, s FROM bench.synthetic"), SQL_NTS)) << diags();
    std::vector<int64_t> ids(kRowset, 0x5a5a5a5a);
    std::vector<SQL_DATE_STRUCT> dates(kRowset, SQL_DATE_STRUCT{0x5a5, 0x5a5, 0x5a5});
    std::vector<char> texts(kRowset * 16, kGuard);
    std::vector<SQLLEN> idLengths(kRowset, 77), dateLengths(kRowset, 77), textLengths(kRowset, 77);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids.data(), 8, idLengths.data()));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_TYPE_DATE, dates.data(), 0, dateLengths.data()));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, texts.data(), 16, textLengths.data()));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
    EXPECT_EQ(kMax, fetched);
    for (SQLULEN r = 0; r < kRowset; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        if (r < kMax) {
            EXPECT_EQ(int64_t(r + 1), ids[r]);
            EXPECT_EQ(2000, dates[r].year);
            EXPECT_EQ("text-" + std::to_string(r), std::string(&texts[r * 16]));
        } else {
            EXPECT_EQ(0x5a5a5a5a, ids[r]);
            EXPECT_EQ(0x5a5, dates[r].year);
            EXPECT_EQ(kGuard, texts[r * 16]);
            EXPECT_EQ(77, idLengths[r]);
            EXPECT_EQ(77, dateLengths[r]);
            EXPECT_EQ(77, textLengths[r]);
        }
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

// Inside a column-wise block a row is a step of its own; blocks of one row
// never take it. Every block size and rowset size reads the rows, their
// NULLs and the rowsets' counts exactly as blocks of one row read one row at
// a time do.
TEST_P(Hs2BoundFetch, EveryBlockAndRowsetSizeReadsWhatOneRowAtATimeReads)
{
    constexpr SQLLEN kTotal = 3000;
    constexpr size_t kText = 64;
    struct Cell {
        SQLBIGINT id;
        SQLLEN idInd;
        std::string s;
        SQLLEN sInd;
        std::string ts;
        SQLLEN tsInd;
        bool operator==(const Cell& o) const
        {
            return id == o.id && idInd == o.idInd && s == o.s && sInd == o.sInd && ts == o.ts && tsInd == o.tsInd;
        }
    };
    // The rows of one reading and the count of every rowset after the first.
    auto readAll = [&](int block, SQLULEN size, std::vector<Cell>* rows, std::vector<SQLULEN>* counts) {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(dbc);
        connectWithStatement(
            roadString(std::string(rowWise() ? "CSP=4;" : "") + "MRIF=" + std::to_string(block) + ";"));
        rowset(size);
        std::vector<SQLBIGINT> ids(size);
        std::vector<SQLLEN> idInd(size), sInd(size), tsInd(size);
        std::vector<char> s(size * kText), ts(size * kText);
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id, s, ts FROM bench.synthetic"), SQL_NTS)) << diags();
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids.data(), 0, idInd.data()));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, s.data(), kText, sInd.data()));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_CHAR, ts.data(), kText, tsInd.data()));
        for (;;) {
            std::fill(s.begin(), s.end(), kGuard);
            std::fill(ts.begin(), ts.end(), kGuard);
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            ASSERT_EQ(SQL_SUCCESS, rc) << diags();
            counts->push_back(fetched);
            for (SQLULEN k = 0; k < fetched; ++k) {
                const char* sk = &s[k * kText];
                const char* tk = &ts[k * kText];
                rows->push_back({ids[k], idInd[k], sInd[k] >= 0 ? std::string(sk, size_t(sInd[k])) : "", sInd[k],
                                 tsInd[k] >= 0 ? std::string(tk, size_t(tsInd[k])) : "", tsInd[k]});
            }
        }
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    };
    std::vector<Cell> general;
    std::vector<SQLULEN> generalCounts;
    readAll(1, 1, &general, &generalCounts);
    ASSERT_EQ(size_t(kTotal), general.size());
    EXPECT_EQ(1, general[0].id);
    EXPECT_EQ(kTotal, general.back().id);
    EXPECT_TRUE(std::any_of(general.begin(), general.end(), [](const Cell& c) { return c.tsInd == SQL_NULL_DATA; }));
    const struct {
        int block;
        SQLULEN rowset;
    } cases[] = {{2, 1}, {7, 1}, {7, 5}, {64, 1000}, {3000, 1}, {3000, 7}, {1000, 1000}, {10000, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + ", rowset " + std::to_string(c.rowset));
        std::vector<Cell> rows;
        std::vector<SQLULEN> counts;
        readAll(c.block, c.rowset, &rows, &counts);
        ASSERT_EQ(general.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            ASSERT_TRUE(rows[r] == general[r]) << "row " << r;
        // Every rowset is full but the last.
        for (size_t k = 0; k + 1 < counts.size(); ++k)
            EXPECT_EQ(c.rowset, counts[k]);
        EXPECT_EQ(size_t((kTotal + SQLLEN(c.rowset) - 1) / SQLLEN(c.rowset)), counts.size());
    }
}

// The rows a rowset's readers filled ahead are served by the driver's steps
// alone. Whatever a row has to say stays its own: a cut text (01004) and a
// value out of range (22003, and 01S01 from SQLExtendedFetch) mark their
// rows in the status array and the diagnostics, and the rows around them
// read as one row at a time reads them, for every block and rowset size,
// both fetch calls, column-wise and row-wise binding with a bind offset.
TEST_P(Hs2BoundFetch, CutsFailuresAndStatusesOfEveryRowsetReadAsOneRowAtATime)
{
    constexpr int kTableRows = 150;
    constexpr SQLLEN kRoom = 12;  // texts of 12 bytes and more are cut
    const std::string table = std::string("marks") + (rowWise() ? "_rows" : "_columns");
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(stmt, sql(("CREATE TABLE " + table + " (id int, s string, n bigint)").c_str()), SQL_NTS))
        << diags();
    std::string insert = "INSERT INTO " + table + " VALUES ";
    for (int i = 1; i <= kTableRows; ++i) {
        // Lengths 0 to 20 by turns, around the short copies' widths (4, 8,
        // 16) and the cell's room; some not ASCII, some NULL.
        std::string text = "r" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";
        text.resize(size_t(i % 21));
        if (i % 11 == 0)
            text = "\xc3\xa9" + text;
        const std::string sValue = i % 13 == 0 ? "NULL" : "'" + text + "'";
        const std::string nValue = i % 19 == 0   ? "NULL"
                                   : i % 17 == 0 ? "5000000000"
                                                 : std::to_string(int64_t(i) * 1000);
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + sValue + ", " + nValue + ")";
    }
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(insert.c_str()), SQL_NTS)) << diags();

    struct Cell {
        SQLINTEGER id;
        SQLLEN idInd;
        std::string s;
        SQLLEN sInd;
        SQLINTEGER n;
        SQLLEN nInd;
        SQLUSMALLINT status;
        bool operator==(const Cell& o) const
        {
            // A failed row's failing value is not read, nor is a NULL's cell.
            return id == o.id && idInd == o.idInd && s == o.s && sInd == o.sInd && status == o.status &&
                   (status == SQL_ROW_ERROR || (nInd == o.nInd && (nInd == SQL_NULL_DATA || n == o.n)));
        }
    };
    auto show = [](const Cell& c) {
        return "id " + std::to_string(c.id) + "/" + std::to_string(c.idInd) + ", s '" + c.s + "'/" +
               std::to_string(c.sInd) + ", n " + std::to_string(c.n) + "/" + std::to_string(c.nInd) + ", status " +
               std::to_string(c.status);
    };
    struct Row {
        SQLINTEGER id;
        SQLLEN idInd;
        char s[kRoom];
        SQLLEN sInd;
        SQLINTEGER n;
        SQLLEN nInd;
    };
    struct Reading {
        std::vector<Cell> rows;
        std::vector<std::string> marks;  // "STATE@row" over the whole result
    };
    // One reading of the table: rowsets of `size` from blocks of `block`
    // rows, by SQLFetch or SQLExtendedFetch, bound column-wise or row-wise
    // (then one row apart through the bind offset).
    auto readAll = [&](int block, SQLULEN size, bool extended, bool byRow, Reading* out) {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(dbc);
        connectWithStatement(
            roadString(std::string(rowWise() ? "CSP=4;" : "") + "MRIF=" + std::to_string(block) + ";"));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                                              reinterpret_cast<SQLPOINTER>(size), 0));
        std::vector<SQLUSMALLINT> status(size + 1, 0xAAAA);
        SQLULEN fetched = 0;
        if (!extended) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        }
        // Row-wise: one row more than the rowset, the first left out by the
        // offset. Column-wise: arrays of the rowset's size.
        std::vector<Row> rows(size + 1);
        std::vector<SQLINTEGER> ids(size), ns(size);
        std::vector<SQLLEN> idInd(size), sInd(size), nInd(size);
        std::vector<char> texts(size * kRoom);
        SQLLEN offset = SQLLEN(sizeof(Row));
        if (byRow) {
            ASSERT_EQ(SQL_SUCCESS,
                      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
        }
        ASSERT_EQ(SQL_SUCCESS,
                  SQLExecDirect(stmt, sql(("SELECT id, s, n FROM " + table + " ORDER BY id").c_str()), SQL_NTS))
            << diags();
        if (byRow) {
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].s, kRoom, &rows[0].sInd));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, &rows[0].n, 0, &rows[0].nInd));
        } else {
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, idInd.data()));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 2, SQL_C_CHAR, texts.data(), kRoom, sInd.data()));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, SQL_C_SLONG, ns.data(), 0, nInd.data()));
        }
        size_t before = 0;
        for (;;) {
            for (Row& r : rows)
                std::memset(&r, kGuard, sizeof r);
            std::fill(texts.begin(), texts.end(), kGuard);
            for (auto* v : {&idInd, &sInd, &nInd})
                std::fill(v->begin(), v->end(), SQLLEN(77));
            std::fill(status.begin(), status.end(), SQLUSMALLINT(0xAAAA));
            SQLULEN count = 0;
            const SQLRETURN rc =
                extended ? SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status.data()) : SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) << rc;
            if (!extended)
                count = fetched;
            // Every rowset is full but the last; no status past the rows.
            ASSERT_EQ(std::min<SQLULEN>(size, SQLULEN(kTableRows) - before), count) << "rowset from row " << before;
            EXPECT_EQ(SQLUSMALLINT(0xAAAA), status[size]);
            for (SQLSMALLINT i = 1;; ++i) {
                SQLCHAR state[6] = {};
                SQLLEN row = 0;
                if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, nullptr, nullptr, 0, nullptr)) ||
                    !SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr)))
                    break;
                out->marks.push_back(std::string(reinterpret_cast<char*>(state)) + "@" +
                                     std::to_string(row > 0 ? SQLLEN(before) + row : row));
            }
            for (SQLULEN k = 0; k < count; ++k) {
                Cell c{};
                // The text up to its terminator, never past the cell.
                auto text = [&](const char* cell, SQLLEN ind) {
                    return ind >= 0 ? std::string(cell, strnlen(cell, size_t(kRoom))) : std::string();
                };
                if (byRow) {
                    const Row& r = rows[k + 1];
                    c = {r.id, r.idInd, text(r.s, r.sInd), r.sInd, r.n, r.nInd, status[k]};
                } else {
                    c = {ids[k], idInd[k], text(&texts[k * kRoom], sInd[k]), sInd[k], ns[k], nInd[k], status[k]};
                }
                out->rows.push_back(c);
            }
            before += count;
        }
        if (byRow) {
            EXPECT_EQ(std::string(sizeof(Row), kGuard), std::string(reinterpret_cast<char*>(&rows[0]), sizeof(Row)))
                << "the row the offset leaves out";
        }
        std::sort(out->marks.begin(), out->marks.end());
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    };
    for (const bool extended : {false, true}) {
        Reading general;
        readAll(1, 1, extended, false, &general);
        ASSERT_EQ(size_t(kTableRows), general.rows.size());
        // The reference itself: cut rows warn, the rows out of range fail.
        EXPECT_EQ(SQLUSMALLINT(SQL_ROW_SUCCESS_WITH_INFO), general.rows[11].status);
        EXPECT_EQ(12, general.rows[11].sInd);
        EXPECT_EQ("r12-abcdefg", general.rows[11].s);
        EXPECT_EQ(SQLUSMALLINT(SQL_ROW_ERROR), general.rows[16].status);  // row 17
        EXPECT_EQ(SQLUSMALLINT(SQL_ROW_SUCCESS), general.rows[0].status);
        EXPECT_EQ(SQL_NULL_DATA, general.rows[12].sInd);
        EXPECT_EQ(SQL_NULL_DATA, general.rows[18].nInd);
        EXPECT_NE(general.marks.end(), std::find(general.marks.begin(), general.marks.end(), "22003@17"));
        EXPECT_NE(general.marks.end(), std::find(general.marks.begin(), general.marks.end(), "01004@12"));
        if (extended) {
            EXPECT_NE(general.marks.end(), std::find(general.marks.begin(), general.marks.end(), "01S01@17"));
        }
        const struct {
            int block;
            SQLULEN rowset;
            bool byRow;
        } cases[] = {{2, 1, false},     {7, 5, false},    {7, 5, true},     {64, 50, false},   {64, 50, true},
                     {150, 150, false}, {150, 150, true}, {1000, 40, true}, {1000, 200, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE("block " + std::to_string(c.block) + ", rowset " + std::to_string(c.rowset) +
                         (c.byRow ? ", row-wise binding" : ", column-wise binding") +
                         (extended ? ", SQLExtendedFetch" : ", SQLFetch"));
            Reading reading;
            readAll(c.block, c.rowset, extended, c.byRow, &reading);
            ASSERT_EQ(general.rows.size(), reading.rows.size());
            for (size_t r = 0; r < reading.rows.size(); ++r)
                EXPECT_TRUE(reading.rows[r] == general.rows[r])
                    << "row " << r + 1 << ": " << show(reading.rows[r]) << " where one row at a time reads "
                    << show(general.rows[r]);
            EXPECT_EQ(general.marks, reading.marks);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Hs2BoundFetch,
                         ::testing::Combine(::testing::ValuesIn(katest::kTransports),
                                            ::testing::Values("AFS=10000;MRIF=10000;", "CSP=4;AFS=10000;MRIF=10000;")),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::strncmp(std::get<1>(info.param), "CSP", 3) == 0 ? "_rows" : "_columns");
                         });

}  // namespace
