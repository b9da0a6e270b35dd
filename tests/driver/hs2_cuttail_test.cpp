// Every value the driver writes as text into an application buffer too
// small for it, through unixODBC against the bundled test server: each
// column of the every-type table (numbers, DECIMAL and DOUBLE cut in their
// fraction, dates, timestamps with fractions, BINARY as hexadecimal, text,
// arrays, maps and structures), the intervals, and the text columns of
// SQLTables, SQLColumns and SQLGetTypeInfo (narrow and wide entry points),
// read as narrow and wide characters into every buffer length up to past
// the longest value, odd lengths too: through SQLGetData, bound forward-only
// and bound through a static cursor, in both result layouts over both
// transports. The buffer is filled with a pattern first; a cut value is a
// prefix of the whole one followed by its terminator and then zeros up to
// the buffer's length (clients that take the whole buffer whatever the
// length says find nothing of another value), and nothing past the buffer
// is written. A buffer too small for a value that may not be cut (22003)
// is left out of the bound roads for that length.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/hs2suite.h"

namespace {

using katest::diagText;

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

constexpr unsigned char kFill = 0xAB;
constexpr size_t kGuardBytes = 8;

// A result to read: how to open it on a statement handle.
struct Source {
    const char* name;
    std::function<SQLRETURN(SQLHSTMT)> open;
};

std::vector<SQLWCHAR> wide(const char* text)
{
    std::vector<SQLWCHAR> w;
    for (const char* p = text; *p != 0; ++p)
        w.push_back(static_cast<SQLWCHAR>(static_cast<unsigned char>(*p)));
    w.push_back(0);
    return w;
}

const Source kSources[] = {
    {"every_type", [](SQLHSTMT s) { return SQLExecDirect(s, sql("SELECT * FROM all_types ORDER BY id"), SQL_NTS); }},
    {"intervals",
     [](SQLHSTMT s) {
         std::vector<SQLWCHAR> text = wide("SELECT iym, idt FROM intervals ORDER BY id");
         return SQLExecDirectW(s, text.data(), SQL_NTS);
     }},
    {"SQLTables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, sql("default"), SQL_NTS, nullptr, 0, nullptr, 0); }},
    {"SQLTablesW",
     [](SQLHSTMT s) {
         std::vector<SQLWCHAR> schema = wide("default");
         return SQLTablesW(s, nullptr, 0, schema.data(), SQL_NTS, nullptr, 0, nullptr, 0);
     }},
    {"SQLColumns",
     [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, sql("default"), SQL_NTS, sql("people"), SQL_NTS, nullptr, 0); }},
    {"SQLColumnsW",
     [](SQLHSTMT s) {
         std::vector<SQLWCHAR> schema = wide("default");
         std::vector<SQLWCHAR> table = wide("people");
         return SQLColumnsW(s, nullptr, 0, schema.data(), SQL_NTS, table.data(), SQL_NTS, nullptr, 0);
     }},
    {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
    {"SQLGetTypeInfoW", [](SQLHSTMT s) { return SQLGetTypeInfoW(s, SQL_ALL_TYPES); }},
};

// The first sources are queries, the rest catalog calls.
constexpr size_t kQuerySources = 2;

// Whole values by row and column (nullopt for NULL), as one C type, and
// which columns hold numbers (their text may be shortened or rounded rather
// than cut, so it need not be a prefix of the whole text).
struct Whole {
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::vector<bool> number;
    size_t longest = 0;
};

bool isNumberType(SQLLEN type)
{
    switch (type) {
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT: return true;
    default: return false;
    }
}

// The checks of one cell read into a buffer of `length` bytes (kGuardBytes
// more follow it): the text before the terminator is the whole value, or a
// prefix of it when it is cut (a number's may be rounded); a cut value
// leaves zeros after its terminator to the buffer's end; nothing is written
// past the buffer.
void checkCell(const unsigned char* data, SQLLEN length, SQLLEN indicator, const std::optional<std::string>& whole,
               size_t term, bool number)
{
    const auto n = size_t(length);
    const auto* text = reinterpret_cast<const char*>(data);
    EXPECT_EQ(std::string(kGuardBytes, char(kFill)), std::string(text + n, kGuardBytes)) << "written past the buffer";
    if (!whole.has_value()) {
        EXPECT_EQ(SQL_NULL_DATA, indicator);
        return;
    }
    const bool cut = indicator == SQL_NO_TOTAL || size_t(indicator) + term > n;
    if (n < term) {
        // No room even for the terminator: what there is, is zeros.
        EXPECT_TRUE(cut);
        EXPECT_EQ(std::string(n, '\0'), std::string(text, n));
        return;
    }
    size_t end = 0;
    while (end + term <= n && std::string(text + end, term) != std::string(term, '\0'))
        end += term;
    ASSERT_LE(end + term, n) << "no terminator in the buffer";
    if (!number) {
        EXPECT_TRUE(whole->compare(0, end, text, end) == 0)
            << "the text is no prefix of the whole value: " << std::string(text, end);
        EXPECT_EQ(SQLLEN(whole->size()), indicator);
    }
    if (!cut) {
        EXPECT_EQ(SQLLEN(end), indicator) << "the text before the terminator is not as long as its length says";
        return;
    }
    EXPECT_LT(end, n - term + 1);
    EXPECT_EQ(std::string(n - end - term, '\0'), std::string(text + end + term, n - end - term))
        << "bytes after the terminator of a value cut to " << end << " bytes in a buffer of " << n;
}

std::string cTypeName(SQLSMALLINT cType)
{
    return cType == SQL_C_CHAR ? "narrow" : "wide";
}

// The source and the C type.
using Param = std::tuple<katest::Transport, const char*, size_t, SQLSMALLINT>;

class Hs2CutTail : public katest::Hs2TransportSuite<Param> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-cuttail"); }
    void SetUp() override
    {
        Hs2TransportSuite::SetUp();
        connectWithStatement(
            hs2String("LT=20;" + std::string(std::get<0>(GetParam()).keywords) + std::get<1>(GetParam())));
    }
    const Source& source() const { return kSources[std::get<2>(GetParam())]; }
    SQLSMALLINT cType() const { return std::get<3>(GetParam()); }
    size_t term() const { return cType() == SQL_C_WCHAR ? 2 : 1; }

    SQLHSTMT open(bool scrollable)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
        if (scrollable) {
            EXPECT_TRUE(SQL_SUCCEEDED(
                SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_CURSOR_STATIC}), 0)))
                << diagText(SQL_HANDLE_STMT, s);
        }
        const SQLRETURN rc = source().open(s);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, s);
        if (!SQL_SUCCEEDED(rc)) {
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return SQL_NULL_HSTMT;
        }
        return s;
    }
    // Every value whole, read into a buffer that holds each.
    Whole wholeValues()
    {
        Whole whole;
        SQLHSTMT s = open(false);
        if (s == SQL_NULL_HSTMT)
            return whole;
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s, &n));
        for (SQLUSMALLINT c = 1; c <= n; ++c) {
            SQLLEN type = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(s, c, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type));
            whole.number.push_back(isNumberType(type));
        }
        std::vector<char> buffer(1 << 16);
        while (SQLFetch(s) == SQL_SUCCESS) {
            auto& row = whole.rows.emplace_back();
            for (SQLUSMALLINT c = 1; c <= n; ++c) {
                SQLLEN ind = 0;
                const SQLRETURN rc = SQLGetData(s, c, cType(), buffer.data(), SQLLEN(buffer.size()), &ind);
                EXPECT_EQ(SQL_SUCCESS, rc) << "column " << c << ": " << diagText(SQL_HANDLE_STMT, s);
                if (rc != SQL_SUCCESS || ind == SQL_NULL_DATA) {
                    row.emplace_back();
                } else {
                    row.emplace_back(std::string(buffer.data(), size_t(ind)));
                    whole.longest = std::max(whole.longest, size_t(ind));
                }
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return whole;
    }

    // Reads row r's cells with SQLGetData into buffers of `length` bytes
    // and checks each; a refused cell (a number or date cut in its digits,
    // 22003, or a buffer without room for one character, HY090) joins
    // `refused`.
    void getDataRow(SQLHSTMT s, size_t r, SQLLEN length)
    {
        std::vector<unsigned char> buffer(size_t(length) + kGuardBytes);
        for (size_t c = 0; c < whole.number.size(); ++c) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1));
            std::memset(buffer.data(), kFill, buffer.size());
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(s, SQLUSMALLINT(c + 1), cType(), buffer.data(), length, &indicator);
            std::string state;
            const std::string said = diagText(SQL_HANDLE_STMT, s, &state);
            if (rc == SQL_ERROR) {
                EXPECT_TRUE(state == "22003" || state == "HY090") << said;
                refused.insert({c, length});
                continue;
            }
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << said;
            const bool cut = indicator == SQL_NO_TOTAL || size_t(indicator) + term() > size_t(length);
            if (whole.rows[r][c].has_value()) {
                EXPECT_EQ(cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, rc) << said;
            }
            checkCell(buffer.data(), length, indicator, whole.rows[r][c], term(), whole.number[c]);
        }
    }

    // Fetches the result's rows (from the first, on a scrollable cursor)
    // with every column bound to a buffer of `length` bytes, but those
    // refused at that length, and checks each cell.
    void boundRows(SQLHSTMT s, SQLLEN length, bool scrollable)
    {
        const size_t columns = whole.number.size();
        std::vector<std::vector<unsigned char>> buffers(columns,
                                                        std::vector<unsigned char>(size_t(length) + kGuardBytes));
        std::vector<SQLLEN> indicators(columns);
        std::vector<bool> bound(columns, false);
        for (size_t c = 0; c < columns; ++c) {
            if (refused.count({c, length}) != 0)
                continue;
            bound[c] = true;
            ASSERT_EQ(SQL_SUCCESS,
                      SQLBindCol(s, SQLUSMALLINT(c + 1), cType(), buffers[c].data(), length, &indicators[c]))
                << diagText(SQL_HANDLE_STMT, s);
        }
        for (size_t r = 0;; ++r) {
            for (auto& b : buffers)
                std::memset(b.data(), kFill, b.size());
            const SQLRETURN rc = SQLFetchScroll(s, scrollable && r == 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT, 0);
            if (rc == SQL_NO_DATA) {
                EXPECT_EQ(whole.rows.size(), r);
                break;
            }
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, s);
            ASSERT_LT(r, whole.rows.size());
            for (size_t c = 0; c < columns; ++c) {
                SCOPED_TRACE("row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1));
                if (bound[c])
                    checkCell(buffers[c].data(), length, indicators[c], whole.rows[r][c], term(), whole.number[c]);
            }
        }
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(s, SQL_UNBIND));
    }

    Whole whole;
    // The (column, length) pairs a value refuses: the bound roads leave
    // them out, since one refused cell fails the row.
    std::set<std::pair<size_t, SQLLEN>> refused;
};

TEST_P(Hs2CutTail, ACutValueLeavesZerosToTheBuffersEnd)
{
    whole = wholeValues();
    ASSERT_FALSE(whole.rows.empty());
    // Every length up to past a timestamp's and the widest DECIMAL's text
    // (odd ones too), then both sides of longer ones.
    std::vector<SQLLEN> lengths;
    for (SQLLEN l = 0; l <= SQLLEN(44 * term()); ++l)
        lengths.push_back(l);
    for (const SQLLEN l : {127, 128, 129, 255, 256, 257, 513, 514, 515, 1025, 1026, 1027})
        if (size_t(l) <= whole.longest + term() + 1)
            lengths.push_back(l);
    {
        // A static cursor: one result read at every length, by SQLGetData
        // on each row in turn and then bound.
        SCOPED_TRACE("static cursor");
        SQLHSTMT s = open(true);
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        for (const SQLLEN length : lengths) {
            SCOPED_TRACE("buffer of " + std::to_string(length) + " bytes");
            for (size_t r = 0; r < whole.rows.size(); ++r) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, SQLLEN(r + 1))))
                    << diagText(SQL_HANDLE_STMT, s);
                getDataRow(s, r, length);
            }
            boundRows(s, length, true);
            if (HasFatalFailure())
                break;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    // Forward-only, a result for each length: the short ones, then an odd
    // and an even one of every eight (of every sixteen for the catalog
    // calls, each of which asks the server several questions).
    const SQLLEN step = std::get<2>(GetParam()) < kQuerySources ? 8 : 16;
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound, forward-only" : "SQLGetData, forward-only");
        for (const SQLLEN length : lengths) {
            if (length > 8 && length % step != 1 && length % step != 2)
                continue;
            SCOPED_TRACE("buffer of " + std::to_string(length) + " bytes");
            SQLHSTMT s = open(false);
            ASSERT_TRUE(s != SQL_NULL_HSTMT);
            if (bound) {
                boundRows(s, length, false);
            } else {
                for (size_t r = 0; SQLFetch(s) == SQL_SUCCESS; ++r) {
                    ASSERT_LT(r, whole.rows.size());
                    getDataRow(s, r, length);
                }
            }
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            if (HasFatalFailure())
                return;
        }
    }
}

std::string paramName(const ::testing::TestParamInfo<Param>& info)
{
    std::string name = std::string(std::get<0>(info.param).name) + (*std::get<1>(info.param) ? "_rows_" : "_columns_") +
                       kSources[std::get<2>(info.param)].name + "_" + cTypeName(std::get<3>(info.param));
    for (char& c : name)
        if (c == ' ' || c == ',')
            c = '_';
    return name;
}

// The queries in both layouts; the catalog calls, whose rows the driver
// builds whatever the layout, in one.
INSTANTIATE_TEST_SUITE_P(Queries, Hs2CutTail,
                         ::testing::Combine(::testing::ValuesIn(katest::kTransports), ::testing::Values("", "CSP=4;"),
                                            ::testing::Range(size_t{0}, kQuerySources),
                                            ::testing::Values(SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR})),
                         paramName);
INSTANTIATE_TEST_SUITE_P(Catalog, Hs2CutTail,
                         ::testing::Combine(::testing::ValuesIn(katest::kTransports), ::testing::Values(""),
                                            ::testing::Range(kQuerySources, std::size(kSources)),
                                            ::testing::Values(SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR})),
                         paramName);

}  // namespace
