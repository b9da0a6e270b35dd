// Every number of the driver's code-page table as the application code page,
// through unixODBC against the bundled HiveServer2 test server: each one
// either opens (a narrow value arrives in it) or is refused at the connect
// with 01S00 naming the code page used instead; no value fails later for
// want of a converter.
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "support/hs2suite.h"

namespace {

std::vector<SQLWCHAR> wide(const std::string& text)
{
    std::vector<SQLWCHAR> out;
    for (unsigned char c : text)
        out.push_back(c);
    out.push_back(0);
    return out;
}

// Every number the table holds a converter name for.
std::vector<int64_t> tableNumbers()
{
    std::vector<int64_t> numbers;
    for (int64_t n = 1; n <= 5000; ++n)
        if (ianaNameFromNumber(n) != nullptr)
            numbers.push_back(n);
    for (int64_t n = 2000000000; n <= 2000020000; ++n)
        if (ianaNameFromNumber(n) != nullptr)
            numbers.push_back(n);
    return numbers;
}

bool icuOpensName(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (converter != nullptr)
        ucnv_close(converter);
    return U_SUCCESS(status);
}

class Hs2CodePages : public katest::Hs2Suite<katest::DriverManagerSuite> {
protected:
    static void SetUpTestSuite()
    {
        startHs2("hs2-codepages", {});
        // A data source whose code page is EBCDIC.
        addDataSource("ebcdic", "IANAAppCodePage=2028\n");
    }

    // The records of a handle, as "[STATE] text" lines (ASCII of the wide text).
    static std::string records(SQLSMALLINT type, SQLHANDLE handle)
    {
        std::string all;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            SQLWCHAR message[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, message, 1024, &length)))
                break;
            std::string line = "[";
            for (int k = 0; k < 5; ++k)
                line += char(state[k]);
            line += "] ";
            for (int k = 0; k < length && message[k] != 0; ++k)
                line += message[k] < 0x80 ? char(message[k]) : '?';
            all += line + "\n";
        }
        return all;
    }

    // Connects with the application code page; the connect's records.
    SQLRETURN connectWith(int64_t number, std::string* diagnostics)
    {
        std::vector<SQLWCHAR> in = wide(hs2String("LT=20;IANAAppCodePage=" + std::to_string(number)));
        SQLWCHAR out[1024] = {};
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
        *diagnostics = records(SQL_HANDLE_DBC, dbc);
        return rc;
    }

    // The first column of the query's one row read as SQL_C_CHAR; false with
    // the statement's records in *value when a step failed.
    bool narrowValue(const std::string& query, std::string* value)
    {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
            *value = "SQLAllocHandle failed";
            return false;
        }
        std::u16string text(query.begin(), query.end());
        bool ok = false;
        if (!SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS)) ||
            !SQL_SUCCEEDED(SQLFetch(stmt))) {
            *value = records(SQL_HANDLE_STMT, stmt);
        } else {
            char bytes[64] = {};
            SQLLEN indicator = 0;
            SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_CHAR, bytes, sizeof bytes, &indicator);
            ok = rc == SQL_SUCCESS && indicator >= 0 && indicator < SQLLEN(sizeof bytes);
            if (ok)
                value->assign(bytes, size_t(indicator));
            else
                *value = std::to_string(rc) + " " + records(SQL_HANDLE_STMT, stmt);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return ok;
    }
};

TEST_F(Hs2CodePages, EveryNumberOfTheTableOpensOrIsRefusedAtTheConnect)
{
    const std::vector<int64_t> numbers = tableNumbers();
    ASSERT_EQ(344u, numbers.size());
    int opened = 0;
    int refused = 0;
    for (int64_t number : numbers) {
        SCOPED_TRACE(std::to_string(number) + " " + ianaNameFromNumber(number));
        std::string diagnostics;
        const SQLRETURN rc = connectWith(number, &diagnostics);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics;
        const bool refusal = diagnostics.find("cannot convert") != std::string::npos;
        std::string value;
        // A number's value never fails for want of a converter.
        EXPECT_TRUE(narrowValue("SELECT 'abc'", &value)) << value;
        // A number's text is what the same digits as a string become in the
        // code page: the numbers' straight road may skip the converter only
        // where the converter would leave ASCII as it stands.
        for (const auto& [numeric, text] :
             {std::pair<const char*, const char*>{"12345", "'12345'"}, {"CAST(-1.5 AS DOUBLE)", "'-1.5'"}}) {
            std::string asNumber;
            std::string asText;
            EXPECT_TRUE(narrowValue(std::string("SELECT ") + numeric, &asNumber)) << asNumber;
            EXPECT_TRUE(narrowValue(std::string("SELECT ") + text, &asText)) << asText;
            EXPECT_EQ(asText, asNumber) << numeric;
        }
        if (refusal) {
            ++refused;
            EXPECT_NE(std::string::npos, diagnostics.find("[01S00] ")) << diagnostics;
            EXPECT_NE(std::string::npos, diagnostics.find("code page " + std::to_string(number) + " ")) << diagnostics;
            EXPECT_NE(std::string::npos, diagnostics.find("is used instead")) << diagnostics;
            // The code page used instead reads the value as it is.
            EXPECT_EQ("abc", value);
            // A character set this machine has under the table's own name
            // is never refused.
            EXPECT_FALSE(icuOpensName(ianaNameFromNumber(number)));
        } else {
            ++opened;
        }
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    }
    EXPECT_GT(opened, 150) << refused << " refused";
}

// The narrow road: a connection string of ASCII through SQLDriverConnect
// (and a data source's name through SQLConnect) with every number of the
// table either connects, and a narrow query's value arrives, or is refused
// with 08001 naming the code page: one in which that ASCII text reads as
// other characters (EBCDIC, UTF-16, UTF-32, ...) cannot be the narrow
// calls' code page. Never a syntax error of the string.
TEST_F(Hs2CodePages, EveryNumberOfTheTableConnectsOnTheNarrowRoadOrIsRefusedByName)
{
    int connected = 0;
    int refused = 0;
    for (int64_t number : tableNumbers()) {
        SCOPED_TRACE(std::to_string(number) + " " + ianaNameFromNumber(number));
        std::string in = hs2String("LT=20;IANAAppCodePage=" + std::to_string(number));
        SQLCHAR out[1024] = {};
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out,
                                              sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
        const std::string diagnostics = katest::diagText(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(std::string::npos, diagnostics.find("Syntax error")) << diagnostics;
        if (SQL_SUCCEEDED(rc)) {
            ++connected;
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
            EXPECT_TRUE(
                SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 42")), SQL_NTS)))
                << katest::diagText(SQL_HANDLE_STMT, stmt);
            SQLINTEGER value = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << katest::diagText(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr));
            EXPECT_EQ(42, value);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        } else {
            ++refused;
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(0u, diagnostics.find("[08001] ")) << diagnostics;
            EXPECT_NE(std::string::npos, diagnostics.find("code page " + std::to_string(number) + " ")) << diagnostics;
            EXPECT_NE(std::string::npos, diagnostics.find("SQLDriverConnectW")) << diagnostics;
            // The wide road takes the same string.
            std::string wideDiagnostics;
            EXPECT_TRUE(SQL_SUCCEEDED(connectWith(number, &wideDiagnostics))) << wideDiagnostics;
            SQLDisconnect(dbc);
        }
    }
    EXPECT_GT(connected, 150) << refused << " refused";
    EXPECT_GT(refused, 0);
    // The data source whose code page is EBCDIC, through SQLConnect.
    const SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ebcdic")), SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>("u")), SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>("p")), SQL_NTS);
    const std::string diagnostics = katest::diagText(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQL_ERROR, rc) << diagnostics;
    EXPECT_EQ(0u, diagnostics.find("[08001] ")) << diagnostics;
    EXPECT_NE(std::string::npos, diagnostics.find("The application code page 2028 ")) << diagnostics;
}

// Shift_JIS and KS_C_5601 read their own characters as their code pages
// write them.
TEST_F(Hs2CodePages, ShiftJisAndKsc5601ValuesArriveInTheirCodePages)
{
    struct Case {
        int64_t number;
        const char* query;  // UTF-8 of the literal
        std::string bytes;
    } cases[] = {
        {17, "SELECT '\xE6\x97\xA5\xE6\x9C\xAC'", "\x93\xFA\x96\x7B"},
        {36, "SELECT '\xED\x95\x9C\xEA\xB5\xAD'", "\xC7\xD1\xB1\xB9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::string diagnostics;
        ASSERT_TRUE(SQL_SUCCEEDED(connectWith(c.number, &diagnostics))) << diagnostics;
        EXPECT_EQ(std::string::npos, diagnostics.find("cannot convert")) << diagnostics;
        // The query text travels wide: its UTF-8 bytes become UTF-16 here.
        std::u16string text;
        for (size_t i = 0; c.query[i] != 0;) {
            unsigned char b = static_cast<unsigned char>(c.query[i]);
            char32_t cp = b;
            size_t n = 1;
            if (b >= 0xE0) {
                cp = ((b & 0x0F) << 12) | ((c.query[i + 1] & 0x3F) << 6) | (c.query[i + 2] & 0x3F);
                n = 3;
            }
            text += char16_t(cp);
            i += n;
        }
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS)))
            << records(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << records(SQL_HANDLE_STMT, stmt);
        char value[32] = {};
        SQLLEN indicator = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator))
            << records(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(c.bytes, std::string(value, indicator > 0 ? size_t(indicator) : 0));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    }
}

}  // namespace
