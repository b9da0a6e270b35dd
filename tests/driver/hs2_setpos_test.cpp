// SQLSetPos and SQLBulkOperations through unixODBC against the bundled
// HiveServer2 test server: Hive's cursors are forward-only and read-only, so
// positioning and changes of rows are refused with the SQLSTATE ODBC names
// for each, before anything reaches the server, and the cursor reads on
// afterwards; SQLGetFunctions agrees with the cursor attributes. A row
// positioned in a static cursor's block, or reached by a fetch, is read by
// SQLGetData from its start, whatever was read of the row before.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"
#include "support/u16.h"
#include "support/wholetext.h"

namespace {

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

class Hs2SetPos : public katest::Hs2Suite<katest::DriverManagerStmtSuite> {
protected:
    static void SetUpTestSuite() { startHs2("hs2-setpos", {}); }
    void SetUp() override
    {
        DriverManagerStmtSuite::SetUp();
        connectWithStatement("DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20");
    }

    // The first SQLSTATE of the statement's diagnostics.
    std::string state()
    {
        std::string first;
        katest::diagText(SQL_HANDLE_STMT, stmt, &first);
        return first;
    }
};

}  // namespace

TEST_F(Hs2SetPos, PositioningAndChangesOnAForwardOnlyReadOnlyCursorAreRefused)
{
    // The driver keeps read-only concurrency whatever is asked.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0));
    EXPECT_EQ("01S02", state());
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id, name FROM people ORDER BY id"), SQL_NTS));
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLength));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    const SQLINTEGER firstId = id;

    struct Case {
        const char* what;
        bool bulk;
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
        SQLUSMALLINT lock;
        const char* expected;
    };
    const Case cases[] = {
        {"position", false, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109"},
        {"refresh", false, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE, "HY109"},
        {"update", false, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY109"},
        {"delete", false, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HY109"},
        {"add through SetPos", false, 0, SQL_ADD, SQL_LOCK_NO_CHANGE, "HY092"},
        // The driver does not offer SQLBulkOperations, so the driver
        // manager answers for it.
        {"bulk add", true, 0, SQL_ADD, 0, "IM001"},
        {"bulk update by bookmark", true, 0, SQL_UPDATE_BY_BOOKMARK, 0, "IM001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SQLRETURN rc = c.bulk ? SQLBulkOperations(stmt, static_cast<SQLSMALLINT>(c.operation))
                                    : SQLSetPos(stmt, c.row, c.operation, c.lock);
        EXPECT_EQ(SQL_ERROR, rc);
        EXPECT_EQ(c.expected, state());
    }
    // The refusals left the cursor where it was: it reads on.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    EXPECT_GT(id, firstId);
}

TEST_F(Hs2SetPos, SetPosWithoutAResultIsOutOfSequence)
{
    SQLRETURN rc = SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ("HY010", state());
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql("SELECT id FROM people"), SQL_NTS));
    rc = SQLBulkOperations(stmt, SQL_ADD);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ("HY010", state());
}

TEST_F(Hs2SetPos, GetFunctionsAgreesWithTheCursorAttributes)
{
    // Every cursor is read-only: rows are never changed, so bulk operations
    // are not offered; SQLSetPos is, exactly where a cursor type positions
    // or refreshes rows.
    SQLUINTEGER concurrency = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_SCROLL_CONCURRENCY, &concurrency, sizeof concurrency, nullptr));
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_SCCO_READ_ONLY), concurrency);
    bool positions = false;
    for (SQLUSMALLINT info :
         {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES1}) {
        SQLUINTEGER attributes = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, info, &attributes, sizeof attributes, nullptr));
        positions = positions || (attributes & (SQL_CA1_POS_POSITION | SQL_CA1_POS_REFRESH)) != 0;
    }
    SQLUSMALLINT offered = 9;
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, SQL_API_SQLSETPOS, &offered));
    EXPECT_EQ(positions ? SQL_TRUE : SQL_FALSE, offered);
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc, SQL_API_SQLBULKOPERATIONS, &offered));
    EXPECT_EQ(SQL_FALSE, offered);
}

namespace {

// The query's text as the narrow or the wide call takes it, and the C type
// its values are read as.
using Road = std::tuple<katest::Transport, bool>;

// The first rows of the query below, as the test server's fixture has them
// (the second column is the name 300 times).
constexpr const char* kQuery = "SELECT id, repeat(name, 300) AS s, city FROM people ORDER BY id";
struct FixtureRow {
    const char* id;
    const char* name;
    const char* city;
};
constexpr FixtureRow kRows[] = {{"1", "Ada", "London"}, {"2", "Brian", "Berlin"}, {"3", "Chlo\xc3\xa9", "Paris"}};

// UTF-8 text as the bytes of cType (UTF-16 for SQL_C_WCHAR).
std::string encoded(const std::string& utf8, SQLSMALLINT cType)
{
    if (cType != SQL_C_WCHAR)
        return utf8;
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xE0 ? 3 : 2;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : b & 0x0F;
        for (size_t k = 1; k < n; ++k)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
        i += n;
    }
    return out;
}

// Column c (1 to 3) of fixture row r (from 1) as cType's bytes.
std::string expectedValue(int64_t r, SQLUSMALLINT c, SQLSMALLINT cType)
{
    const FixtureRow& row = kRows[r - 1];
    std::string text = row.id;
    if (c == 2) {
        text.clear();
        for (int i = 0; i < 300; ++i)
            text += row.name;
    } else if (c == 3) {
        text = row.city;
    }
    return encoded(text, cType);
}

class Hs2SetPosGetData : public katest::Hs2TransportSuite<Road> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-setpos-getdata"); }
    void SetUp() override
    {
        Hs2TransportSuite::SetUp();
        connectWithStatement(hs2String("LT=20;" + std::string(std::get<0>(GetParam()).keywords)));
    }
    bool wide() const { return std::get<1>(GetParam()); }
    SQLSMALLINT cType() const { return wide() ? SQL_C_WCHAR : SQL_C_CHAR; }

    // One SQLGetData call's answer and what it delivered.
    struct Read {
        SQLRETURN rc = 0;
        std::string bytes;
        std::string state;
    };
    // One piece of column c into a buffer of `room` bytes, guarded.
    Read piece(SQLHSTMT s, SQLUSMALLINT c, size_t room)
    {
        std::vector<char> buf(room + 8, '\x5a');
        SQLLEN ind = -7;
        Read r;
        r.rc = SQLGetData(s, c, cType(), buf.data(), SQLLEN(room), &ind);
        EXPECT_EQ(std::string(8, '\x5a'), std::string(buf.data() + room, 8)) << "past the buffer";
        if (SQL_SUCCEEDED(r.rc) && ind != SQL_NULL_DATA) {
            const size_t terminator = wide() ? 2 : 1;
            r.bytes.assign(buf.data(), katest::pieceBytes(buf.data(), room - terminator, ind, cType()));
        }
        if (r.rc != SQL_SUCCESS && r.rc != SQL_NO_DATA)
            katest::diagText(SQL_HANDLE_STMT, s, &r.state);
        return r;
    }
    // What is left of column c, read in pieces and joined; the answer is
    // the first call's.
    Read rest(SQLHSTMT s, SQLUSMALLINT c)
    {
        Read whole = piece(s, c, 512);
        for (int guard = 0; whole.rc == SQL_SUCCESS_WITH_INFO && guard < 100; ++guard) {
            const Read next = piece(s, c, 512);
            if (!SQL_SUCCEEDED(next.rc))
                break;
            whole.bytes += next.bytes;
            if (next.rc == SQL_SUCCESS)
                whole.rc = SQL_SUCCESS;
        }
        return whole;
    }
};

enum class Move { position, refresh, fetch, extendedFetch };

}  // namespace

TEST_P(Hs2SetPosGetData, AMovedCursorReadsTheRowFromItsStart)
{
    // The cursor stands on a row and SQLGetData has read its second column,
    // to its end or only a first piece; then the cursor moves: SQLSetPos
    // positions it in the block on another row or on the same one (or
    // refreshes that row), or a fetch brings the next rowset. Whatever
    // column is read then, its value is the new row's from its start, as
    // after any fetch. A forward-only cursor refuses SQLSetPos and stays:
    // the value read goes on where it was.
    struct Cursor {
        const char* what;
        SQLULEN type;
        SQLULEN rowsetSize;
        int64_t startRow;  // the row in the block read first
    };
    const Cursor cursors[] = {{"static", SQL_CURSOR_STATIC, 2, 2}, {"forward-only", SQL_CURSOR_FORWARD_ONLY, 1, 1}};
    struct Step {
        const char* what;
        Move move;
        SQLSETPOSIROW row;  // the row SQLSetPos positions to
    };
    const Step steps[] = {{"position on another row", Move::position, 1},
                          {"position on the same row", Move::position, 0},
                          {"refresh another row", Move::refresh, 1},
                          {"refresh the same row", Move::refresh, 0},
                          {"fetch", Move::fetch, 0},
                          {"extended fetch", Move::extendedFetch, 0}};
    for (const Cursor& cursor : cursors) {
        for (const Step& step : steps) {
            const bool forward = cursor.type == SQL_CURSOR_FORWARD_ONLY;
            if (forward && (step.move == Move::refresh || step.move == Move::extendedFetch || step.row != 0))
                continue;
            for (const bool partly : {false, true}) {
                for (const SQLUSMALLINT next : {SQLUSMALLINT{1}, SQLUSMALLINT{2}, SQLUSMALLINT{3}}) {
                    SCOPED_TRACE(testing::Message() << cursor.what << ", " << step.what << " after column 2 read "
                                                    << (partly ? "partly" : "whole") << ", then column " << next);
                    SQLHSTMT s = SQL_NULL_HSTMT;
                    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
                    const std::unique_ptr<void, void (*)(void*)> freed(
                        s, [](void* h) { SQLFreeHandle(SQL_HANDLE_STMT, h); });
                    ASSERT_EQ(SQL_SUCCESS,
                              SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor.type), 0));
                    const auto size = reinterpret_cast<SQLPOINTER>(cursor.rowsetSize);
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, size, 0));
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s, SQL_ROWSET_SIZE, size, 0));
                    const SQLRETURN executed =
                        wide() ? SQLExecDirectW(s, katest::SW(katest::widen(kQuery).c_str()), SQL_NTS)
                               : SQLExecDirect(s, sql(kQuery), SQL_NTS);
                    ASSERT_EQ(SQL_SUCCESS, executed) << katest::diagText(SQL_HANDLE_STMT, s);
                    SQLULEN fetched = 0;
                    SQLUSMALLINT statuses[2] = {};
                    const auto fetch = [&](SQLSMALLINT orientation) {
                        if (step.move == Move::extendedFetch)
                            return SQLExtendedFetch(s, orientation, 0, &fetched, statuses);
                        return forward ? SQLFetch(s) : SQLFetchScroll(s, orientation, 0);
                    };
                    ASSERT_EQ(SQL_SUCCESS, fetch(SQL_FETCH_FIRST)) << katest::diagText(SQL_HANDLE_STMT, s);
                    int64_t at = cursor.startRow;
                    if (!forward) {
                        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s, SQLSETPOSIROW(at), SQL_POSITION, SQL_LOCK_NO_CHANGE))
                            << katest::diagText(SQL_HANDLE_STMT, s);
                    }

                    const std::string whole = expectedValue(at, 2, cType());
                    const Read first = partly ? piece(s, 2, 40) : rest(s, 2);
                    if (partly) {
                        ASSERT_EQ(SQL_SUCCESS_WITH_INFO, first.rc);
                        EXPECT_EQ("01004", first.state);
                        ASSERT_EQ(whole.substr(0, first.bytes.size()), first.bytes);
                        ASSERT_LT(first.bytes.size(), whole.size());
                    } else {
                        ASSERT_EQ(SQL_SUCCESS, first.rc) << first.state;
                        ASSERT_EQ(whole, first.bytes);
                    }

                    bool moved = true;
                    if (step.move == Move::fetch || step.move == Move::extendedFetch) {
                        ASSERT_EQ(SQL_SUCCESS, fetch(SQL_FETCH_NEXT)) << katest::diagText(SQL_HANDLE_STMT, s);
                        at = forward ? at + 1 : static_cast<int64_t>(cursor.rowsetSize) + 1;
                    } else {
                        const SQLSETPOSIROW target = step.row != 0 ? step.row : SQLSETPOSIROW(at);
                        const SQLRETURN rc = SQLSetPos(
                            s, target, step.move == Move::position ? SQL_POSITION : SQL_REFRESH, SQL_LOCK_NO_CHANGE);
                        std::string state;
                        katest::diagText(SQL_HANDLE_STMT, s, &state);
                        if (forward) {
                            // Refused: the cursor and the value read stay.
                            ASSERT_EQ(SQL_ERROR, rc);
                            EXPECT_EQ("HY109", state);
                            moved = false;
                        } else {
                            ASSERT_EQ(SQL_SUCCESS, rc) << state;
                            at = static_cast<int64_t>(target);
                        }
                    }

                    const Read after = rest(s, next);
                    if (!moved && next == 2 && !partly) {
                        EXPECT_EQ(SQL_NO_DATA, after.rc) << after.state;
                        continue;
                    }
                    EXPECT_EQ(SQL_SUCCESS, after.rc) << after.state;
                    std::string want = expectedValue(at, next, cType());
                    if (!moved && next == 2)
                        want = want.substr(first.bytes.size());
                    EXPECT_TRUE(want == after.bytes) << "row " << at << " column " << next << ": " << after.bytes.size()
                                                     << " bytes from \"" << after.bytes.substr(0, 12) << "\", not "
                                                     << want.size() << " from \"" << want.substr(0, 12) << "\"";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, Hs2SetPosGetData,
                         ::testing::Combine(::testing::ValuesIn(katest::kTransports), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_wide" : "_narrow");
                         });
