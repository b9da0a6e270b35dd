// Numbers as the application asks for them, through unixODBC against the
// bundled test server under every server identity and both result layouts:
// the numeric structure takes the precision and scale the application set
// on its ARD for every kind of column, and never a negative scale unless
// USEPOSITIVESCALE is off; number text cut short ends with its terminator
// right after what was written; DOUBLE and REAL values keep every digit on
// their way to the server and into the numeric structure. Expected values
// are Python's (repr of the double, resp. of its float32 rounding, and
// decimal arithmetic). A process of its own, since unixODBC reads its ini
// folder once per process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/hs2suite.h"

namespace {

using katest::diagText;

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

// The magnitude of a numeric structure as decimal digits.
std::string magnitudeOf(const SQL_NUMERIC_STRUCT& n)
{
    unsigned __int128 v = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i)
        v = v << 8 | n.val[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

// Server identity and layout (the options that choose it).
using IdentityLayout = std::tuple<const char*, const char*>;

class Hs2Numbers : public katest::Hs2Suite<katest::DriverManagerStmtSuite>,
                   public ::testing::WithParamInterface<IdentityLayout> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-numbers"); }
    void SetUp() override
    {
        // One server per identity: the cases of one identity run in a row.
        if (running != std::get<0>(GetParam())) {
            running = std::get<0>(GetParam());
            startServer({"--server", running, "--synthetic-rows", "10"});
        }
        DriverManagerStmtSuite::SetUp();
        connectWithStatement(connectionString());
    }
    static void TearDownTestSuite()
    {
        running.clear();
        Hs2Suite::TearDownTestSuite();
    }
    std::string connectionString(const std::string& more = "") const
    {
        return hs2String("LT=20;" + std::string(std::get<1>(GetParam())) + more);
    }
    void reconnect(const std::string& more)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        connectWithStatement(connectionString(more));
    }
    // A table of the layout's own, so that a failed run leaves nothing the
    // other layout trips over.
    std::string table(const char* stem) const
    {
        return std::string(stem) + (std::get<1>(GetParam())[0] == 0 ? "_columns" : "_rows");
    }
    std::string diags() { return diagText(SQL_HANDLE_STMT, stmt); }
    void exec(const std::string& text)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(text.c_str()), SQL_NTS)) << diags() << text;
    }
    // The ARD record of column 1 as SQL_C_NUMERIC with precision and scale,
    // bound to *target when it is given.
    void describeNumeric(SQLSMALLINT precision, SQLSMALLINT scale, SQL_NUMERIC_STRUCT* target, SQLLEN* indicator)
    {
        SQLHDESC ard = SQL_NULL_HDESC;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_TYPE, SQLPOINTER(SQL_C_NUMERIC), 0))
            << diagText(SQL_HANDLE_DESC, ard);
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_PRECISION, SQLPOINTER(SQLLEN(precision)), 0))
            << diagText(SQL_HANDLE_DESC, ard);
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_SCALE, SQLPOINTER(SQLLEN(scale)), 0))
            << diagText(SQL_HANDLE_DESC, ard);
        if (target == nullptr)
            return;
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, indicator, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, indicator, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, target, 0)) << diagText(SQL_HANDLE_DESC, ard);
    }

    static inline std::string running;
};

struct NumericCase {
    const char* expression;
    SQLSMALLINT precision;  // asked for on the ARD
    SQLSMALLINT scale;
    const char* state;  // "" for SQL_SUCCESS
    int sign;
    const char* magnitude;
};

// Each value through a bound column and through SQLGetData with SQL_ARD_TYPE:
// precision and scale are the application's, the digits Python's decimal
// quantized (cut) to the scale.
TEST_P(Hs2Numbers, TheNumericStructureTakesThePrecisionAndScaleTheApplicationSet)
{
    const NumericCase cases[] = {
        {"CAST(12.345 AS DECIMAL(10,3))", 10, 4, "", 1, "123450"},
        {"CAST(12.345 AS DOUBLE)", 10, 4, "", 1, "123450"},
        {"CAST(12.345 AS FLOAT)", 10, 4, "", 1, "123450"},
        {"'12.345'", 10, 4, "", 1, "123450"},
        {"CAST(1200 AS INT)", 10, 0, "", 1, "1200"},
        {"CAST(1200 AS BIGINT)", 6, 2, "", 1, "120000"},
        {"CAST(-1200 AS SMALLINT)", 10, 3, "", 0, "1200000"},
        {"CAST(12 AS TINYINT)", 3, 1, "", 1, "120"},
        {"CAST(-12.345 AS DECIMAL(10,3))", 10, 2, "01S07", 0, "1234"},
        {"CAST(-12.345 AS DOUBLE)", 3, 1, "01S07", 0, "123"},
        {"CAST(-0.001 AS DECIMAL(5,3))", 10, 2, "01S07", 1, "0"},
        {"CAST(123456 AS INT)", 5, 0, "22003", 0, ""},
        {"CAST(1200 AS SMALLINT)", 4, 1, "22003", 0, ""},
        {"CAST(12.345 AS DECIMAL(10,3))", 4, 3, "22003", 0, ""},
        {"CAST(1234.5 AS DOUBLE)", 5, 2, "22003", 0, ""},
        {"CAST(123456789012345680 AS DOUBLE)", 18, 0, "", 1, "123456789012345680"},
        {"CAST(0.30000000000000004 AS DOUBLE)", 20, 17, "", 1, "30000000000000004"},
        {"CAST(16777216 AS FLOAT)", 10, 1, "", 1, "167772160"},
    };
    for (const NumericCase& c : cases) {
        const std::string query = std::string("SELECT ") + c.expression;
        for (bool bound : {true, false}) {
            SCOPED_TRACE(query + (bound ? " bound" : " with SQLGetData"));
            SQL_NUMERIC_STRUCT value;
            std::memset(&value, 0x5a, sizeof value);
            SQLLEN indicator = 0;
            describeNumeric(c.precision, c.scale, bound ? &value : nullptr, &indicator);
            exec(query);
            SQLRETURN rc = SQLFetch(stmt);
            if (!bound) {
                ASSERT_EQ(SQL_SUCCESS, rc) << diags();
                rc = SQLGetData(stmt, 1, SQL_ARD_TYPE, &value, sizeof value, &indicator);
            }
            std::string state;
            const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
            EXPECT_EQ(c.state, state) << text;
            if (c.magnitude[0] == 0) {
                EXPECT_FALSE(SQL_SUCCEEDED(rc)) << text;
            } else {
                EXPECT_EQ(c.state[0] == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc) << text;
                EXPECT_EQ(SQLLEN(sizeof value), indicator);
                EXPECT_EQ(c.precision, value.precision);
                EXPECT_EQ(c.scale, value.scale);
                EXPECT_EQ(c.sign, value.sign);
                EXPECT_EQ(c.magnitude, magnitudeOf(value));
            }
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
        }
    }
}

// Without precision and scale from the application the structure holds the
// value's own digits; USEPOSITIVESCALE (on by default) keeps the scale from
// going negative.
TEST_P(Hs2Numbers, UsePositiveScaleDecidesTheScaleOfWholeNumbers)
{
    const char* expressions[] = {"CAST(1200 AS INT)",    "CAST(1200 AS BIGINT)", "CAST(1200 AS DECIMAL(10,0))",
                                 "CAST(1200 AS DOUBLE)", "CAST(1200 AS FLOAT)",  "'1200'"};
    struct Setting {
        const char* keyword;
        SQLCHAR precision;
        SQLSCHAR scale;
        const char* magnitude;
    } settings[] = {{"", 4, 0, "1200"}, {"UPS=1;", 4, 0, "1200"}, {"UPS=0;", 2, -2, "12"}};
    for (const Setting& s : settings) {
        reconnect(s.keyword);
        for (const char* expression : expressions) {
            SCOPED_TRACE(std::string(s.keyword) + expression);
            exec(std::string("SELECT ") + expression);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
            SQL_NUMERIC_STRUCT value{};
            SQLLEN indicator = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_NUMERIC, &value, sizeof value, &indicator)) << diags();
            EXPECT_EQ(s.precision, value.precision);
            EXPECT_EQ(s.scale, value.scale);
            EXPECT_EQ(1, value.sign);
            EXPECT_EQ(s.magnitude, magnitudeOf(value));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        }
    }
}

// Number text into a buffer too small for all of it: what fits, cut at
// whole characters, the terminator right after it, nothing behind it
// touched, the whole length reported and 01004 posted, also when a single
// character is missing.
TEST_P(Hs2Numbers, NumberTextCutShortEndsWithItsTerminator)
{
    struct Case {
        const char* expression;
        SQLSMALLINT cType;
        SQLLEN bufferLength;
        const char* text;  // what fits
        SQLLEN length;     // in characters
    } cases[] = {
        {"CAST(-12.345 AS DECIMAL(10,3))", SQL_C_CHAR, 5, "-12", 7},
        {"CAST(-12.345 AS DECIMAL(10,3))", SQL_C_WCHAR, 10, "-12", 7},
        {"CAST(99999999.99 AS DECIMAL(10,2))", SQL_C_CHAR, 10, "99999999", 11},
        {"CAST(99999999.99 AS DECIMAL(10,2))", SQL_C_WCHAR, 20, "99999999", 11},
        {"CAST(-12.345 AS DOUBLE)", SQL_C_CHAR, 5, "-12", 7},
        {"CAST(-12.25 AS FLOAT)", SQL_C_WCHAR, 8, "-12", 6},
        {"CAST(12.345 AS DECIMAL(10,3))", SQL_C_CHAR, 6, "12.34", 6},
        {"CAST(12.345 AS DECIMAL(10,3))", SQL_C_WCHAR, 12, "12.34", 6},
        {"CAST(-2.25 AS DOUBLE)", SQL_C_CHAR, 5, "-2.2", 5},
    };
    constexpr unsigned char kGuard = 0x5a;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + (c.cType == SQL_C_CHAR ? " narrow " : " wide ") +
                     std::to_string(c.bufferLength));
        exec(std::string("SELECT ") + c.expression);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        const size_t unit = c.cType == SQL_C_WCHAR ? 2 : 1;
        std::vector<unsigned char> buffer(size_t(c.bufferLength) + 8, kGuard);
        SQLLEN indicator = 0;
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetData(stmt, 1, c.cType, buffer.data(), c.bufferLength, &indicator));
        std::string state;
        diagText(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ("01004", state);
        EXPECT_EQ(c.length * SQLLEN(unit), indicator);
        const size_t n = std::strlen(c.text);
        std::string got;
        for (size_t i = 0; i < n; ++i) {
            got.push_back(static_cast<char>(buffer[i * unit]));
            if (unit == 2) {
                EXPECT_EQ(0, buffer[i * unit + 1]) << "unit " << i;
            }
        }
        EXPECT_EQ(c.text, got);
        for (size_t i = n * unit; i < (n + 1) * unit; ++i)
            EXPECT_EQ(0, buffer[i]) << "terminator byte " << i;
        // Nothing of another value stays behind the terminator: the rest of
        // the buffer is zeros, and nothing past it is written.
        for (size_t i = (n + 1) * unit; i < size_t(c.bufferLength); ++i)
            EXPECT_EQ(0, buffer[i]) << "byte " << i << " behind the terminator";
        for (size_t i = size_t(c.bufferLength); i < buffer.size(); ++i)
            EXPECT_EQ(kGuard, buffer[i]) << "byte " << i << " past the buffer";
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

// Small DECIMAL values come from Hive as plain digits and from Spark as
// BigDecimal.toString(), with an exponent ("1.2E-7", "0E-8"): the
// application reads the same value from both.
TEST_P(Hs2Numbers, SmallDecimalsReadAlikeFromEveryServer)
{
    struct Case {
        const char* expression;
        const char* text;  // as SQL_C_CHAR
        double value;
        SQLSMALLINT precision;
        SQLSMALLINT scale;
        int sign;
        const char* magnitude;
    } cases[] = {
        {"CAST(0.00000012 AS DECIMAL(12,8))", ".00000012", 1.2e-7, 12, 8, 1, "12"},
        {"CAST(-0.0000001 AS DECIMAL(38,10))", "-.0000001000", -1e-7, 38, 10, 0, "1000"},
        {"CAST(0 AS DECIMAL(12,8))", "0.00000000", 0.0, 12, 8, 1, "0"},
        {"CAST(0.000001 AS DECIMAL(12,8))", ".00000100", 1e-6, 12, 8, 1, "100"},
        {"c_decimal_wide FROM all_types WHERE id = 6", "-.0000000001", -1e-10, 38, 10, 0, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string query = std::string("SELECT ") + c.expression;
        exec(query);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        char text[64] = {};
        SQLLEN indicator = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator)) << diags();
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        exec(query);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        double value = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_DOUBLE, &value, 0, &indicator)) << diags();
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        SQL_NUMERIC_STRUCT numeric;
        std::memset(&numeric, 0x5a, sizeof numeric);
        describeNumeric(c.precision, c.scale, &numeric, &indicator);
        exec(query);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        EXPECT_EQ(c.sign, numeric.sign);
        EXPECT_EQ(c.scale, numeric.scale);
        EXPECT_EQ(c.magnitude, magnitudeOf(numeric));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    }
}

// Display text of REAL columns keeps 7 significant digits; a DOUBLE's text
// has the digits that read back as the same double.
TEST_P(Hs2Numbers, RealTextKeepsSevenDigitsAndDoubleTextTheDigitsOfTheDouble)
{
    struct Case {
        const char* expression;
        const char* text;
    } cases[] = {
        {"CAST(9.876543 AS FLOAT)", "9.876543"},
        {"CAST(-1234567 AS FLOAT)", "-1234567"},
        {"CAST(0.0001234567 AS FLOAT)", ".0001234567"},
        {"CAST(123456789012345.6 AS DOUBLE)", "123456789012345.6"},
        {"CAST(9.87654321098765 AS DOUBLE)", "9.87654321098765"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        exec(std::string("SELECT ") + c.expression);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        char text[64] = {};
        SQLLEN indicator = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator)) << diags();
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(SQLLEN(std::strlen(c.text)), indicator);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

// DOUBLE and REAL parameters stored and read back are the values bound, bit
// for bit: they reach the server as text that reads back as them.
TEST_P(Hs2Numbers, FloatingParametersReachTheServerAsTheValuesBound)
{
    const double doubles[] = {123456789012345.6,
                              0.1 + 0.2,
                              1152921504606847488.0 /* 2^60 + 512 */,
                              5e-324,
                              1.7976931348623157e308,
                              -2.2250738585072014e-308,
                              -1.0000000000000002e-300,
                              1e23,
                              2.5};
    const float reals[] = {3.14159274f, 16777216.0f, -1.17549435e-38f, 3.40282347e38f, 1.40129846e-45f, 0.1f, 9.876543f,
                           -9.876543f,  2.5f};
    static_assert(std::size(doubles) == std::size(reals), "one row each");
    const std::string name = table("floating_params");
    exec("DROP TABLE IF EXISTS " + name);
    exec("CREATE TABLE " + name + " (k int, d double, f float)");
    SQLINTEGER key = 0;
    double d = 0;
    float f = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql(("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str()), SQL_NTS))
        << diags();
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 7, 0, &f, 0, nullptr));
    for (size_t i = 0; i < std::size(doubles); ++i) {
        key = SQLINTEGER(i);
        d = doubles[i];
        f = reals[i];
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diags() << " row " << i;
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    exec("SELECT k, d, f FROM " + name + " ORDER BY k");
    for (size_t i = 0; i < std::size(doubles); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
        SQLLEN indicator = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_DOUBLE, &d, 0, &indicator)) << diags();
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 3, SQL_C_FLOAT, &f, 0, &indicator)) << diags();
        EXPECT_EQ(0, std::memcmp(&d, &doubles[i], sizeof d)) << d << " for " << doubles[i];
        EXPECT_EQ(0, std::memcmp(&f, &reals[i], sizeof f)) << f << " for " << reals[i];
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    exec("DROP TABLE " + name);
}

// The significant digits of number text ("-1.5E-3" has 2).
std::string digitsOf(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c == 'E' || c == 'e')
            break;
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0'))
            digits += c;
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    return digits;
}

// The fewest significant digits that glibc's strtod reads back as d.
std::string shortestDigitsOf(double d)
{
    for (int precision = 1; precision <= 17; ++precision) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", precision - 1, d);
        if (std::strtod(text, nullptr) == d)
            return digitsOf(text);
    }
    return "";
}

// A DOUBLE read as text, narrow and wide, through SQLGetData and a bound
// column, is text that glibc's strtod reads back as the same double, with
// the fewest digits that do; it fits the column's display size. With
// DoubleToStringPrecision the application gets the digits it asked for.
TEST_P(Hs2Numbers, DoubleTextReadsBackAsTheSameDouble)
{
    const double doubles[] = {1.7976931348623157e308,
                              -1.7976931348623157e308,
                              5e-324,
                              -2.2250738585072014e-308,
                              0.1 + 0.2,
                              123456789012345.6,
                              1152921504606847488.0 /* 2^60 + 512 */,
                              9007199254740993.0 /* 2^53 + 1, rounded */,
                              0.1,
                              1e23,
                              -9.87654321098765e-21,
                              2.5};
    const std::string name = table("double_text");
    exec("DROP TABLE IF EXISTS " + name);
    exec("CREATE TABLE " + name + " (k int, d double)");
    SQLINTEGER key = 0;
    double d = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql(("INSERT INTO " + name + " VALUES (?, ?)").c_str()), SQL_NTS))
        << diags();
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d, 0, nullptr));
    for (size_t i = 0; i < std::size(doubles); ++i) {
        key = SQLINTEGER(i);
        d = doubles[i];
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diags() << " row " << i;
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    const std::string query = "SELECT k, d, d FROM " + name + " ORDER BY k";
    for (const int precision : {0, 15, 17, 3}) {
        SCOPED_TRACE("DoubleToStringPrecision " + std::to_string(precision));
        if (precision != 0)
            reconnect("DoubleToStringPrecision=" + std::to_string(precision) + ";");
        for (const SQLSMALLINT cType : {SQLSMALLINT(SQL_C_CHAR), SQLSMALLINT(SQL_C_WCHAR)}) {
            SCOPED_TRACE(cType == SQL_C_CHAR ? "narrow" : "wide");
            const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
            exec(query);
            SQLLEN display = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display));
            char bound[128] = {};
            SQLLEN boundLength = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, cType, bound, sizeof bound, &boundLength));
            for (const double expected : doubles) {
                SCOPED_TRACE(shortestDigitsOf(expected));
                ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
                char read[128] = {};
                SQLLEN length = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, cType, read, sizeof read, &length)) << diags();
                for (const auto& [bytes, n] : {std::pair<const char*, SQLLEN>{read, length}, {bound, boundLength}}) {
                    ASSERT_GT(n, 0);
                    std::string text;
                    for (SQLLEN i = 0; i < n; i += SQLLEN(unit))
                        text += bytes[i];
                    if (precision == 0 || precision == 17) {
                        d = std::strtod(text.c_str(), nullptr);
                        EXPECT_EQ(0, std::memcmp(&expected, &d, sizeof d)) << text << " reads back as " << d;
                    }
                    if (precision == 0) {
                        EXPECT_EQ(shortestDigitsOf(expected), digitsOf(text)) << text;
                    } else {
                        char library[64];
                        std::snprintf(library, sizeof library, "%.*e", precision - 1, expected);
                        EXPECT_EQ(digitsOf(library), digitsOf(text)) << text;
                    }
                    EXPECT_LE(SQLLEN(text.size()), display) << text;
                }
            }
            EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
        }
    }
    exec("DROP TABLE " + name);
}

// The fewest significant digits that glibc's strtof reads back as f.
std::string shortestDigitsOf(float f)
{
    for (int precision = 1; precision <= 9; ++precision) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", precision - 1, double(f));
        if (std::strtof(text, nullptr) == f)
            return digitsOf(text);
    }
    return "";
}

// A REAL (Hive's FLOAT) read as text, narrow and wide, through SQLGetData
// and a bound column, is text that glibc's strtof reads back as the same
// float, with the fewest digits that do, within the column's display size:
// floats that need eight or nine digits keep them.
TEST_P(Hs2Numbers, RealTextReadsBackAsTheSameReal)
{
    const float reals[] = {3.4028235e38f, -3.4028235e38f, -1.17549435e-38f, 1.4e-45f,   0.1f,           0.33333334f,
                           1.0000001f,    -2.7182817f,    16777216.0f,      123456.79f, 9.9999994e-39f, 7.0f};
    const std::string name = table("real_text");
    exec("DROP TABLE IF EXISTS " + name);
    exec("CREATE TABLE " + name + " (k int, f float)");
    SQLINTEGER key = 0;
    float f = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql(("INSERT INTO " + name + " VALUES (?, ?)").c_str()), SQL_NTS))
        << diags();
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 7, 0, &f, 0, nullptr));
    for (size_t i = 0; i < std::size(reals); ++i) {
        key = SQLINTEGER(i);
        f = reals[i];
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diags() << " row " << i;
    }
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    const std::string query = "SELECT k, f, f FROM " + name + " ORDER BY k";
    for (const SQLSMALLINT cType : {SQLSMALLINT(SQL_C_CHAR), SQLSMALLINT(SQL_C_WCHAR)}) {
        SCOPED_TRACE(cType == SQL_C_CHAR ? "narrow" : "wide");
        const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
        exec(query);
        SQLLEN display = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display));
        char bound[128] = {};
        SQLLEN boundLength = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 3, cType, bound, sizeof bound, &boundLength));
        for (const float expected : reals) {
            SCOPED_TRACE(shortestDigitsOf(expected));
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diags();
            char read[128] = {};
            SQLLEN length = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, cType, read, sizeof read, &length)) << diags();
            for (const auto& [bytes, n] : {std::pair<const char*, SQLLEN>{read, length}, {bound, boundLength}}) {
                ASSERT_GT(n, 0);
                std::string text;
                for (SQLLEN i = 0; i < n; i += SQLLEN(unit))
                    text += bytes[i];
                f = std::strtof(text.c_str(), nullptr);
                EXPECT_EQ(0, std::memcmp(&expected, &f, sizeof f)) << text << " reads back as " << f;
                EXPECT_EQ(shortestDigitsOf(expected), digitsOf(text)) << text;
                EXPECT_LE(SQLLEN(text.size()), display) << text;
            }
        }
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_UNBIND));
    }
    exec("DROP TABLE " + name);
}

INSTANTIATE_TEST_SUITE_P(Identities, Hs2Numbers,
                         ::testing::Combine(::testing::Values("hive-1.2", "hive-2.3", "hive-3.1", "spark-3"),
                                            ::testing::Values("", "CSP=4;")),
                         [](const ::testing::TestParamInfo<IdentityLayout>& info) {
                             std::string name = std::get<0>(info.param);
                             for (char& c : name)
                                 if (c == '-' || c == '.')
                                     c = '_';
                             return name + (std::get<1>(info.param)[0] == 0 ? "_columns" : "_rows");
                         });

}  // namespace
