// The emulated static cursor through unixODBC against the bundled
// HiveServer2 test server, in both result layouts: a result far larger than
// the cache's page memory is scrolled in every direction and each row read
// is compared with what a forward-only cursor read of the same query; long
// values, up to a million bytes, arrive whole however they are read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"
#include "support/u16.h"
#include "support/wholetext.h"

namespace {

using katest::diagText;

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

using Row = std::vector<std::optional<std::string>>;

// Bytes as hexadecimal, for a message that must show binary values.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The synthetic table: every value type the server has but binary, NULLs
// in the last column, 1000 rows of about 60 bytes.
constexpr const char* kSynthetic = "SELECT id, i, d, flag, s, dt, amount, ts FROM bench.synthetic";
constexpr SQLSMALLINT kSyntheticColumns = 8;
constexpr int64_t kSyntheticRows = 1000;

class Hs2Static : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                  public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() { startHs2("hs2-static", {"--server", "hive-3.1"}); }
    void SetUp() override
    {
        DriverManagerStmtSuite::SetUp();
        connectWithStatement(connectionString());
    }
    void TearDown() override
    {
        if (scroll != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, scroll);
        DriverManagerStmtSuite::TearDown();
    }
    std::string connectionString() const
    {
        return "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20;" + GetParam();
    }
    std::string diags(SQLHSTMT s) { return diagText(SQL_HANDLE_STMT, s); }

    // A second statement with a static cursor, executing text.
    void openStatic(const char* text)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &scroll));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_CURSOR_TYPE,
                                              reinterpret_cast<SQLPOINTER>(intptr_t{SQL_CURSOR_STATIC}), 0))
            << diags(scroll);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_USE_BOOKMARKS,
                                              reinterpret_cast<SQLPOINTER>(intptr_t{SQL_UB_VARIABLE}), 0))
            << diags(scroll);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(scroll, sql(text), SQL_NTS)) << diags(scroll);
    }

    // Column c of the current row as cType, read in pieces of `piece`
    // bytes; *cut tells whether the driver said the value had been cut
    // before it reached the application.
    static std::optional<std::string> cell(SQLHSTMT s, SQLUSMALLINT c, SQLSMALLINT cType, size_t piece = 600,
                                           bool* cut = nullptr)
    {
        std::string value;
        std::vector<char> buf(piece + 2, '\x5a');
        const size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
        if (cut != nullptr)
            *cut = false;
        for (int guard = 0; guard < 100000; ++guard) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(s, c, cType, buf.data(), static_cast<SQLLEN>(piece), &ind);
            EXPECT_EQ('\x5a', buf[piece]) << "past the buffer";
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, s);
            if (!SQL_SUCCEEDED(rc))
                return "<failed>";
            if (ind == SQL_NULL_DATA)
                return std::nullopt;
            const size_t room = piece - terminator;
            const bool more = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room;
            size_t taken = more ? room : static_cast<size_t>(ind);
            if (more && terminator > 0) {
                // A cut SQLGetData piece fills the buffer, a character
                // split between two pieces and joined again.
                taken = strnlen(buf.data(), room);
                EXPECT_EQ(room, taken) << "a cut piece fills the buffer";
            }
            value.append(buf.data(), taken);
            if (rc == SQL_SUCCESS_WITH_INFO && cut != nullptr &&
                diagText(SQL_HANDLE_STMT, s).find("cut before it reached") != std::string::npos)
                *cut = true;
            if (rc == SQL_SUCCESS)
                break;
        }
        return value;
    }

    static Row row(SQLHSTMT s, SQLSMALLINT columns)
    {
        Row r;
        for (SQLSMALLINT c = 1; c <= columns; ++c)
            r.push_back(cell(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR));
        return r;
    }

    // The whole result read forward-only on the suite's first statement.
    std::vector<Row> forwardRead(const char* text, SQLSMALLINT columns)
    {
        std::vector<Row> rows;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(text), SQL_NTS)) << diags(stmt);
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
            rows.push_back(row(stmt, columns));
        EXPECT_EQ(SQL_NO_DATA, rc) << diags(stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
        return rows;
    }

    SQLHSTMT scroll = SQL_NULL_HSTMT;
};

TEST_P(Hs2Static, AStaticCursorIsGrantedAndOffered)
{
    SQLUINTEGER options = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_SCROLL_OPTIONS, &options, sizeof options, nullptr));
    EXPECT_NE(0u, options & SQL_SO_STATIC);
    SQLUINTEGER attrs = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &attrs, sizeof attrs, nullptr));
    const SQLUINTEGER scrolls = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK;
    EXPECT_EQ(scrolls, attrs & scrolls);
    // No 01S02: the cursor type stays what was asked.
    openStatic("SELECT id FROM people");
    SQLULEN type = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(scroll, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    EXPECT_EQ(SQLULEN{SQL_CURSOR_STATIC}, type);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_LAST, 0)) << diags(scroll);
    EXPECT_EQ("8", cell(scroll, 1, SQL_C_CHAR));
}

// The last row found for one result is not the next one's: after a long
// result scrolled to its end, a short one on the same statement ends where
// it ends, whether the last row is asked for or counted back from.
TEST_P(Hs2Static, TheLastRowOfAResultIsFoundAgainForTheNext)
{
    openStatic("SELECT id FROM bench.synthetic LIMIT 300");
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_LAST, 0)) << diags(scroll);
    EXPECT_EQ("300", cell(scroll, 1, SQL_C_CHAR));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(scroll)) << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(scroll, sql("SELECT id FROM bench.synthetic LIMIT 10"), SQL_NTS))
        << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_LAST, 0)) << diags(scroll);
    EXPECT_EQ("10", cell(scroll, 1, SQL_C_CHAR));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_ABSOLUTE, -2)) << diags(scroll);
    EXPECT_EQ("9", cell(scroll, 1, SQL_C_CHAR));
    // Counted back from the end before the last row was asked for.
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(scroll)) << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(scroll, sql("SELECT id FROM bench.synthetic LIMIT 300"), SQL_NTS))
        << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_LAST, 0)) << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(scroll)) << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(scroll, sql("SELECT id FROM bench.synthetic LIMIT 10"), SQL_NTS))
        << diags(scroll);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_ABSOLUTE, -2)) << diags(scroll);
    EXPECT_EQ("9", cell(scroll, 1, SQL_C_CHAR));
}

TEST_P(Hs2Static, EveryOrientationReadsTheRowsAForwardCursorRead)
{
    const std::vector<Row> expected = forwardRead(kSynthetic, kSyntheticColumns);
    ASSERT_EQ(size_t(kSyntheticRows), expected.size());
    openStatic(kSynthetic);

    auto at = [&](int64_t r) {
        SCOPED_TRACE(r);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, kSyntheticRows);
        EXPECT_EQ(expected[size_t(r - 1)], row(scroll, kSyntheticColumns));
    };
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN rc;
        int64_t row;  // 0: none
    };
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, kSyntheticRows},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, kSyntheticRows},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, kSyntheticRows - 1},
        {SQL_FETCH_ABSOLUTE, 500, SQL_SUCCESS, 500},
        {SQL_FETCH_RELATIVE, -250, SQL_SUCCESS, 250},
        {SQL_FETCH_RELATIVE, 600, SQL_SUCCESS, 850},
        {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, kSyntheticRows},
        {SQL_FETCH_ABSOLUTE, -kSyntheticRows, SQL_SUCCESS, 1},
        {SQL_FETCH_ABSOLUTE, -kSyntheticRows - 1, SQL_NO_DATA, 0},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1},
        {SQL_FETCH_ABSOLUTE, kSyntheticRows + 1, SQL_NO_DATA, 0},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, kSyntheticRows},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1},
        {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0},
        {SQL_FETCH_RELATIVE, 777, SQL_SUCCESS, 777},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "orientation " << s.orientation << " offset " << s.offset);
        ASSERT_EQ(s.rc, SQLFetchScroll(scroll, s.orientation, s.offset)) << diags(scroll);
        if (s.row != 0)
            at(s.row);
    }
    // Bookmarks are row numbers: 777 and an offset of -700.
    SQLLEN bookmark = 0;
    SQLLEN bookmarkInd = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(scroll, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, &bookmarkInd))
        << diags(scroll);
    EXPECT_EQ(777, bookmark);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_FIRST, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_BOOKMARK, -700)) << diags(scroll);
    at(77);

    // The whole result backwards, then forwards again.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_LAST, 0));
    for (int64_t r = kSyntheticRows; r >= 1; --r) {
        at(r);
        ASSERT_EQ(r > 1 ? SQL_SUCCESS : SQL_NO_DATA, SQLFetchScroll(scroll, SQL_FETCH_PRIOR, 0)) << r;
    }
    for (int64_t r = 1; r <= kSyntheticRows; ++r) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_NEXT, 0)) << r;
        at(r);
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(scroll, SQL_FETCH_NEXT, 0));
}

TEST_P(Hs2Static, ARowArrayOverTheCacheStopsAtTheLastRow)
{
    const std::vector<Row> expected = forwardRead(kSynthetic, kSyntheticColumns);
    ASSERT_EQ(size_t(kSyntheticRows), expected.size());
    openStatic(kSynthetic);
    constexpr SQLULEN kRowset = 7;
    SQLULEN fetched = 0;
    SQLUSMALLINT status[kRowset + 1];
    status[kRowset] = 0xA5A5;
    SQLBIGINT ids[kRowset];
    SQLLEN idInd[kRowset];
    char texts[kRowset][32];
    SQLLEN textInd[kRowset];
    char ns[kRowset][32];
    SQLLEN nInd[kRowset];
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(scroll, 1, SQL_C_SBIGINT, ids, 0, idInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(scroll, 5, SQL_C_CHAR, texts, sizeof texts[0], textInd));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(scroll, 8, SQL_C_CHAR, ns, sizeof ns[0], nInd));
    for (SQLLEN start : {SQLLEN{1}, SQLLEN{500}, SQLLEN{996}}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_ABSOLUTE, start)) << diags(scroll);
        const SQLULEN present = std::min<SQLULEN>(kRowset, SQLULEN(kSyntheticRows - start + 1));
        EXPECT_EQ(present, fetched);
        for (SQLULEN i = 0; i < kRowset; ++i) {
            if (i >= present) {
                EXPECT_EQ(SQL_ROW_NOROW, status[i]) << i;
                continue;
            }
            const Row& want = expected[size_t(start) - 1 + i];
            EXPECT_EQ(SQL_ROW_SUCCESS, status[i]) << i;
            EXPECT_EQ(*want[0], std::to_string(ids[i])) << i;
            EXPECT_EQ(*want[4], std::string(texts[i], size_t(textInd[i]))) << i;
            if (want[7].has_value())
                EXPECT_EQ(*want[7], std::string(ns[i], size_t(nInd[i]))) << i;
            else
                EXPECT_EQ(SQL_NULL_DATA, nInd[i]) << i;
        }
        EXPECT_EQ(0xA5A5, status[kRowset]);
    }
}

// The long_values table: text and bytes of every length around the
// connection's long-column buffer length (4096) and far beyond it, up to a
// million characters and 70,000 four-byte characters.
constexpr const char* kLongValues = "SELECT id, s, b FROM long_values ORDER BY id";

TEST_P(Hs2Static, LongValuesArriveWholeInPieces)
{
    // The forward read: text and the bytes in full.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> expected;
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(kLongValues), SQL_NTS)) << diags(stmt);
    while (SQLFetch(stmt) == SQL_SUCCESS)
        expected.emplace_back(cell(stmt, 2, SQL_C_CHAR, 65536), cell(stmt, 3, SQL_C_BINARY, 65536));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    ASSERT_GT(expected.size(), 10u);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](const auto& e) { return e.first.has_value() && e.first->size() > 240000; }));

    openStatic(kLongValues);
    for (size_t r = expected.size(); r >= 1; --r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(scroll, SQL_FETCH_ABSOLUTE, SQLLEN(r))) << diags(scroll);
        for (SQLUSMALLINT c : {SQLUSMALLINT{2}, SQLUSMALLINT{3}}) {
            SCOPED_TRACE(c);
            const std::optional<std::string>& whole = c == 2 ? expected[r - 1].first : expected[r - 1].second;
            bool cut = false;
            const std::optional<std::string> got = cell(scroll, c, c == 2 ? SQL_C_CHAR : SQL_C_BINARY, 1000, &cut);
            ASSERT_EQ(whole.has_value(), got.has_value());
            if (!whole.has_value())
                continue;
            EXPECT_FALSE(cut);
            EXPECT_EQ(whole->size(), got->size());
            EXPECT_TRUE(*whole == *got) << "the value differs";
        }
    }
}

TEST_P(Hs2Static, LongValuesArriveWholeInBoundColumnsForEveryStringDescription)
{
    // A buffer for the longest value bound once, as PHP's odbc does with a
    // static cursor, under each SQL type STRING can be described as.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> expected;
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(kLongValues), SQL_NTS)) << diags(stmt);
    while (SQLFetch(stmt) == SQL_SUCCESS)
        expected.emplace_back(cell(stmt, 2, SQL_C_CHAR, 65536), cell(stmt, 3, SQL_C_BINARY, 65536));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    size_t longest = 0;
    for (const auto& e : expected)
        longest = std::max({longest, e.first.value_or("").size(), e.second.value_or("").size()});
    ASSERT_GT(longest, 240000u);

    for (const char* describe : {"", "StringDescribeType=-10;", "StringDescribeType=-1;"}) {
        SCOPED_TRACE(describe);
        SQLHDBC other = SQL_NULL_HDBC;
        SQLHSTMT s = SQL_NULL_HSTMT;
        // Let go also when an assertion ends the test early.
        const std::unique_ptr<void, void (*)(void*)> release(&other, [](void* p) {
            SQLHDBC d = *static_cast<SQLHDBC*>(p);
            if (d == SQL_NULL_HDBC)
                return;
            SQLDisconnect(d);
            SQLFreeHandle(SQL_HANDLE_DBC, d);
        });
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &other));
        const std::string in = connectionString() + describe;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(other, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, other);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, other, &s));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_CURSOR_STATIC}), 0))
            << diags(s);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s, sql(kLongValues), SQL_NTS)) << diags(s);
        // Guard bytes after each buffer.
        const size_t size = longest + 16;
        std::vector<char> text(size + 8, '\x5a');
        std::vector<char> bytes(size + 8, '\x5a');
        SQLLEN textInd = 0;
        SQLLEN bytesInd = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 2, SQL_C_CHAR, text.data(), SQLLEN(size), &textInd)) << diags(s);
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s, 3, SQL_C_BINARY, bytes.data(), SQLLEN(size), &bytesInd)) << diags(s);
        for (size_t r = expected.size(); r >= 1; --r) {
            SCOPED_TRACE(r);
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, SQLLEN(r))) << diags(s);
            EXPECT_EQ('\x5a', text[size]);
            EXPECT_EQ('\x5a', bytes[size]);
            const auto check = [](const std::optional<std::string>& want, const std::vector<char>& buf, SQLLEN ind) {
                if (!want.has_value()) {
                    EXPECT_EQ(SQL_NULL_DATA, ind);
                    return;
                }
                ASSERT_EQ(SQLLEN(want->size()), ind);
                EXPECT_TRUE(std::memcmp(want->data(), buf.data(), want->size()) == 0) << "the value differs";
            };
            check(expected[r - 1].first, text, textInd);
            EXPECT_EQ('\0', text[std::min(size - 1, expected[r - 1].first.value_or("").size())]);
            check(expected[r - 1].second, bytes, bytesInd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Hs2Static, ::testing::Values("", "CSP=4;"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 0 ? "columns" : "rows");
                         });

// Long text through the static cursor with the long-data cache and without
// it (a row-wise result is then read forward from the reply, each value
// once), in both layouts, read back as text and as wide text and compared
// byte for byte with what a forward-only cursor on the same connection
// reads. Over both transports, as an HTTP reply is read differently from a
// socket's.
class Hs2StaticLong : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                      public ::testing::WithParamInterface<const katest::Transport*> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-static-long"); }
    void SetUp() override
    {
        // The server of the transport, started afresh when it changes.
        if (running != GetParam()) {
            std::vector<std::string> options = {"--server", "hive-3.1"};
            options.insert(options.end(), GetParam()->serverOptions.begin(), GetParam()->serverOptions.end());
            startServer(options);
            running = GetParam();
        }
        DriverManagerStmtSuite::SetUp();
    }
    static void TearDownTestSuite()
    {
        running = nullptr;
        Hs2Suite::TearDownTestSuite();
    }

    // The suite's connection with the transport's keywords and then more.
    void connect(const std::string& more)
    {
        connectWithStatement(hs2String(std::string("LT=20;") + GetParam()->keywords + more));
    }

    // Column c of the current row as the bytes of cType, read in pieces
    // and joined; "<failed>" after a failed read.
    static std::optional<std::string> value(SQLHSTMT s, SQLUSMALLINT c, SQLSMALLINT cType)
    {
        constexpr size_t kPiece = 65536;
        const size_t terminator = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
        std::string whole;
        std::vector<char> buf(kPiece + 8, '\x5a');
        for (int guard = 0; guard < 1000; ++guard) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(s, c, cType, buf.data(), SQLLEN(kPiece), &ind);
            EXPECT_EQ('\x5a', buf[kPiece]) << "past the buffer";
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, s);
            if (!SQL_SUCCEEDED(rc))
                return "<failed>";
            if (ind == SQL_NULL_DATA)
                return std::nullopt;
            whole.append(buf.data(), katest::pieceBytes(buf.data(), kPiece - terminator, ind, cType));
            if (rc == SQL_SUCCESS)
                break;
        }
        return whole;
    }

    // Every row of text on s, each column as cType: a static cursor's from
    // the last row to the first, as only a scrolling cursor can.
    static std::vector<Row> rows(SQLHSTMT s, const std::u16string& text, SQLSMALLINT cType, bool scrolls)
    {
        std::vector<Row> all;
        const SQLRETURN rc = SQLExecDirectW(s, katest::SW(text.c_str()), SQL_NTS);
        EXPECT_EQ(SQL_SUCCESS, rc) << diagText(SQL_HANDLE_STMT, s);
        if (rc != SQL_SUCCESS)
            return all;
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s, &columns));
        const auto row = [&] {
            Row r;
            for (SQLSMALLINT c = 1; c <= columns; ++c)
                r.push_back(value(s, SQLUSMALLINT(c), cType));
            return r;
        };
        SQLRETURN f = SQL_SUCCESS;
        if (scrolls) {
            for (f = SQLFetchScroll(s, SQL_FETCH_LAST, 0); f == SQL_SUCCESS; f = SQLFetchScroll(s, SQL_FETCH_PRIOR, 0))
                all.insert(all.begin(), row());
        } else {
            for (f = SQLFetch(s); f == SQL_SUCCESS; f = SQLFetch(s))
                all.push_back(row());
        }
        EXPECT_EQ(SQL_NO_DATA, f) << diagText(SQL_HANDLE_STMT, s);
        EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s));
        return all;
    }

    static std::string utf8Of(const std::u16string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            katest::appendUtf8(&out, c);
        }
        return out;
    }

    // A second statement on the suite's connection, with a static cursor.
    SQLHSTMT openStatic()
    {
        SQLHSTMT scroll = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &scroll));
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(scroll, SQL_ATTR_CURSOR_TYPE,
                                              reinterpret_cast<SQLPOINTER>(intptr_t{SQL_CURSOR_STATIC}), 0))
            << diagText(SQL_HANDLE_STMT, scroll);
        return scroll;
    }

    // A value for a message: short ones in hexadecimal, long ones by size.
    static std::string shown(const std::optional<std::string>& v)
    {
        if (!v)
            return "NULL";
        return v->size() <= 64 ? hexOf(*v) : std::to_string(v->size()) + " bytes";
    }

    // The static cursor's rows are the forward-only cursor's, byte for byte.
    static void expectSameRows(const std::vector<Row>& forward, const std::vector<Row>& cached)
    {
        ASSERT_EQ(forward.size(), cached.size());
        for (size_t r = 0; r < forward.size(); ++r) {
            ASSERT_EQ(forward[r].size(), cached[r].size());
            for (size_t c = 0; c < forward[r].size(); ++c)
                EXPECT_TRUE(forward[r][c] == cached[r][c])
                    << "row " << r + 1 << " column " << c + 1 << " differs: " << shown(cached[r][c]) << " against "
                    << shown(forward[r][c]);
        }
    }

    static inline const katest::Transport* running = nullptr;
};

TEST_P(Hs2StaticLong, LongTextReadsAsAForwardOnlyCursorReadsIt)
{
    // The cursor's fill takes a value in pieces, the first of some 8,200
    // bytes (a long-column buffer of 4,096 characters): the mixed text's
    // first piece ends inside a three-byte character when the column is
    // read as text (described LONGVARCHAR), the emoji's inside a surrogate
    // pair when it is read as wide text (WVARCHAR). The long_values table
    // adds bytes and values up to a million characters.
    std::u16string mixed;
    for (int i = 0; i < 4500; ++i)
        mixed += u"\u00e9\u20ac";
    std::u16string emoji;
    for (int i = 0; i < 3000; ++i)
        emoji += u"\U0001F600";
    struct Query {
        std::u16string text;
        std::u16string value;  // the second column's; the table's: empty
    };
    std::vector<Query> queries;
    for (const std::u16string& v : {std::u16string(9000, u'z'), mixed, emoji})
        queries.push_back({u"SELECT 1 AS a, '" + v + u"' AS s, 'end' AS e", v});
    queries.push_back({katest::widen(kLongValues), u""});

    for (const char* layout : {"", "CSP=4;"}) {
        for (const char* cache : {"", "LDCS=-1;"}) {
            for (const char* describe : {"", "StringDescribeType=-1;"}) {
                SCOPED_TRACE(testing::Message() << layout << cache << describe);
                connect(std::string("StaticCursorLongColBuffLen=4096;") + layout + cache + describe);
                const SQLHSTMT scroll = openStatic();
                for (const Query& q : queries) {
                    for (SQLSMALLINT cType : {SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR}}) {
                        SCOPED_TRACE(testing::Message() << katest::narrow(q.text.substr(0, 24)) << " as " << cType);
                        const std::vector<Row> forward = rows(stmt, q.text, cType, false);
                        const std::vector<Row> cached = rows(scroll, q.text, cType, true);
                        ASSERT_FALSE(forward.empty());
                        expectSameRows(forward, cached);
                        if (q.value.empty())
                            continue;
                        // The literal itself, in the C type's encoding.
                        const std::string want =
                            cType == SQL_C_CHAR
                                ? utf8Of(q.value)
                                : std::string(reinterpret_cast<const char*>(q.value.data()), 2 * q.value.size());
                        EXPECT_TRUE(cached[0][1] == want) << "the value differs";
                    }
                }
                SQLFreeHandle(SQL_HANDLE_STMT, scroll);
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                stmt = SQL_NULL_HSTMT;
                SQLDisconnect(dbc);
            }
        }
    }
}

TEST_P(Hs2StaticLong, EveryTypeReadsAsAForwardOnlyCursorReadsIt)
{
    // The test server's all_types: every type the server has, a row of
    // NULLs, the extremes of each number, DECIMAL(38,10), timestamps with
    // fractions and bytes of every value. The cache keeps each value in a
    // form of its own and converts it again when it is read: whatever C
    // type asks, the bytes must be the forward-only cursor's.
    const std::u16string query = u"SELECT * FROM all_types ORDER BY id";
    for (const char* layout : {"", "CSP=4;"}) {
        for (const char* cache : {"", "LDCS=-1;"}) {
            SCOPED_TRACE(testing::Message() << layout << cache);
            connect(std::string(layout) + cache);
            const SQLHSTMT scroll = openStatic();
            for (SQLSMALLINT cType : {SQLSMALLINT{SQL_C_DEFAULT}, SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR},
                                      SQLSMALLINT{SQL_C_BINARY}}) {
                SCOPED_TRACE(testing::Message() << "as " << cType);
                const std::vector<Row> forward = rows(stmt, query, cType, false);
                const std::vector<Row> cached = rows(scroll, query, cType, true);
                ASSERT_EQ(40u, forward.size());
                expectSameRows(forward, cached);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, scroll);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            stmt = SQL_NULL_HSTMT;
            SQLDisconnect(dbc);
        }
    }
}

TEST_P(Hs2StaticLong, AValuePassedInTheReplyAndAskedForAgainIsTheApplicationsOrder)
{
    // Without the long-data cache a row-wise value is read from the reply
    // once: a read that failed in its conversion has passed it, and asking
    // again is the application's order at fault, not the server's reply.
    connect("CSP=4;LDCS=-1;");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT 'abc' AS s, 'end' AS e"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_LONG, &n, sizeof n, &ind));
    diagText(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ("22018", state);
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_LONG, &n, sizeof n, &ind));
    state.clear();
    const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ("07009", state) << text;
    EXPECT_EQ(std::string::npos, text.find("Thrift")) << text;
    // The row reads on.
    char e[8] = {};
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, e, sizeof e, &ind)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ("end", e);
}

INSTANTIATE_TEST_SUITE_P(Transports, Hs2StaticLong, ::testing::Values(&katest::kTransports[0], &katest::kTransports[1]),
                         [](const ::testing::TestParamInfo<const katest::Transport*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
