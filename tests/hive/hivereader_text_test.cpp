// Numbers, decimals, dates and timestamps as SQL_C_CHAR and SQL_C_WCHAR
// text, written straight by their readers' bound reads (what a bound fetch
// and SQLGetData call), against the general conversion of the same value
// (readInto), row-wise and column-wise: for tables of values with NULLs, the
// edges of each type and bad values, in every buffer length from none to
// room to spare, the bytes written (guards included), the lengths, the
// return codes and the diagnostics come out byte for byte the same, under
// the plain text settings and under every setting that sends text the
// general way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/workarounds.h"
#include "kamessages.h"
#include "odbc/result/basecolumnplan.h"
#include "readerrig.h"

namespace {

using katest::outcomeName;
using katest::ReaderRig;

class ReaderText : public ::testing::TestWithParam<int32_t> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, katest::openCatalogue()); }
    static void TearDownTestSuite() { katest::closeCatalogue(); }
};

struct TextCase {
    const char* wireType;  // the peer's name
    uint8_t typeCode;
    int64_t precision;
    int64_t scale;
    const char* values;  // JSON list (Python's: NaN and Infinity allowed)
};

// Whole numbers of every digit count up to `digits`, both signs: 10^k - 1
// and 10^k, and the type's least and greatest.
std::string wholeNumbers(int digits, const char* least, const char* greatest)
{
    std::string list = std::string("[") + least + ", " + greatest + ", 0, null";
    std::string nines;
    for (int k = 1; k < digits; ++k) {
        nines += '9';
        const std::string power = "1" + std::string(size_t(k), '0');
        list += ", " + nines + ", -" + nines + ", " + power + ", -" + power;
    }
    return list + "]";
}

const std::vector<TextCase>& textCases()
{
    static const std::string bigints = wholeNumbers(19, "-9223372036854775808", "9223372036854775807");
    static const std::string ints = wholeNumbers(10, "-2147483648", "2147483647");
    static const std::string smallints = wholeNumbers(5, "-32768", "32767");
    static const std::string tinyints = wholeNumbers(3, "-128", "127");
    static const std::vector<TextCase> cases = {
        {"double", HIVE_TYPE_DOUBLE, 0, 0,
         "[0.0, -0.0, 1e-300, 1e300, 0.1, 123456789012345680, 0.30000000000000004, 2.2250738585072014e-308, "
         "5e-324, 1.7976931348623157e308, -1.7976931348623157e308, 123456.789, 1e15, 1e16, 1e21, 1e22, "
         "-9.87654321098765e-21, 1e-5, -2.5, 100, NaN, Infinity, -Infinity, null]"},
        // Values that are exactly short decimals, on both sides of the
        // fifteen digits and the powers of two whose digits are read off
        // their bits.
        {"double", HIVE_TYPE_DOUBLE, 0, 0,
         "[0.25, -1234.25, 2499.75, 0.125, -0.0078125, 99999999999999.5, 999999999999999, 1234567890123456, "
         "123456789012345, 4.76837158203125e-07, 9.5367431640625e-07, 2.384185791015625e-07, 1e18, "
         "4611686018427387904, 9223372036854775808, 3, -7, 2500, 0.5, 1e-05, 12345678.875]"},
        {"float", HIVE_TYPE_FLOAT, 0, 0,
         "[0.1, -1.5, 3.4028234663852886e38, 1.1754943508222875e-38, 16777217, 1e-45, 0.0, -0.0, 123456.7, "
         "1e7, 1e8, NaN, -Infinity, null]"},
        {"float", HIVE_TYPE_FLOAT, 0, 0,
         "[0.25, -1234.5, 999999, 1000001, 0.0078125, 1.9073486328125e-06, 65536, 1e6, -2500, 3.0517578125e-05]"},
        {"bigint", HIVE_TYPE_BIGINT, 0, 0, bigints.c_str()},
        {"int", HIVE_TYPE_INT, 0, 0, ints.c_str()},
        {"smallint", HIVE_TYPE_SMALLINT, 0, 0, smallints.c_str()},
        {"tinyint", HIVE_TYPE_TINYINT, 0, 0, tinyints.c_str()},
        {"decimal", HIVE_TYPE_DECIMAL, 18, 4,
         "[\"0.0000\", \"0\", \"-1.5000\", \"99999999999999.9999\", \"-99999999999999.9999\", \"0.0001\", "
         "\"-0.0001\", \"12345.6789\", \"1.0000\", \"100.0000\", \"7\", \"1.23456\", \"1e5\", \"abc\", "
         "\"-0.5000\", \"0.5\", \"\", null]"},
        {"decimal", HIVE_TYPE_DECIMAL, 38, 0,
         "[\"99999999999999999999999999999999999999\", \"-12\", \"0\", \"12.5\", null, "
         "\"-99999999999999999999999999999999999999\", \"10\"]"},
        {"decimal", HIVE_TYPE_DECIMAL, 38, 10,
         "[\"9999999999999999999999999999.9999999999\", \"-9999999999999999999999999999.9999999999\", "
         "\"1.0000000000\", \"-1.0000000001\", \"12.5\", \"3.14159265358979\", \"3.14159265358970\", null]"},
        {"date", HIVE_TYPE_DATE, 0, 0,
         "[\"0001-01-01\", \"9999-12-31\", \"2000-02-29\", \"1970-01-01\", \"2024-1-5\", \"\", \"2024-02-30\", "
         "\"202\\u00e9-01\", null, \"2024-02-29 \", \"2024-01-\\u00e9\", \"\\u00e9024-01-01\"]"},
        {"timestamp", HIVE_TYPE_TIMESTAMP, 0, 0,
         "[\"0001-01-01 00:00:00\", \"9999-12-31 23:59:59.999999999\", \"2020-01-31 12:34:56.120\", "
         "\"2020-01-31 12:34:56.000000000\", \"1999-12-31 23:59:59.5\", \"2000-02-29 00:00:00.000001\", "
         "\"1970-01-01 00:00:00\", \"2024-01-01 00:00:00.\", \"2024-01-01\", null, \"2024-06-15 12:30:45.5 extra\", "
         "\"2024-06-15 12:30:\\u00e9\", \"2024-01-0\\u00e9\", \"\\u00e92024-01-01 00:00:00\", "
         "\"2024-01-01 0\\u00e9:00:00.5\", \"2024-01-01 00:00:00.12\\u00e9\"]"},
        {"boolean", HIVE_TYPE_BOOLEAN, 0, 0, "[true, false, null]"},
        {"bigint", HIVE_TYPE_BIGINT, 0, 0, "[-9223372036854775808, 0, null, 42]"},
    };
    return cases;
}

// The text settings a value is read under: the plain ones (UTF-8 narrow
// text, UTF-16LE wide text) and each that sends text the general way.
struct Setting {
    const char* name;
    void (*apply)(BaseStatement& stmt, BaseConvertSettings& s);
};

const Setting kSettings[] = {
    {"plain", [](BaseStatement&, BaseConvertSettings&) {}},
    {"Latin-1 narrow text", [](BaseStatement& stmt, BaseConvertSettings&) { stmt.charCodePage = 4; }},
    // Narrow code pages of every class: single-byte and multi-byte pages
    // that write ASCII as it stands, and EBCDIC, which does not. This rig's
    // general road writes ASCII in each, so these rows check the straight
    // road's choices, not the bytes of EBCDIC (hs2_codepages_test does).
    {"windows-1252 narrow text", [](BaseStatement& stmt, BaseConvertSettings&) { stmt.charCodePage = 2252; }},
    {"Shift_JIS narrow text", [](BaseStatement& stmt, BaseConvertSettings&) { stmt.charCodePage = 17; }},
    {"GB18030 narrow text", [](BaseStatement& stmt, BaseConvertSettings&) { stmt.charCodePage = 114; }},
    {"EBCDIC narrow text", [](BaseStatement& stmt, BaseConvertSettings&) { stmt.charCodePage = 2028; }},
    {"UTF-16LE narrow text",
     [](BaseStatement& stmt, BaseConvertSettings& s) {
         stmt.charCodePage = kCodePageUtf16LE;
         s.narrowTermWidth = 2;
     }},
    {"UTF-32 wide text",
     [](BaseStatement&, BaseConvertSettings& s) {
         s.wideCodePage = kCodePageUtf32LE;
         s.wideTermWidth = 4;
     }},
    {"DoubleToStringPrecision 6",
     [](BaseStatement&, BaseConvertSettings& s) {
         s.doubleToStringPrecision = 6;
         s.floatTextWidth = 6 + kBaseFloatTextExtra;
     }},
    {"trailing zeros trimmed",
     [](BaseStatement&, BaseConvertSettings& s) { s.workarounds = kBaseWaTrimTrailingZeros; }},
    {"narrower float text", [](BaseStatement&, BaseConvertSettings& s) { s.floatTextWidth = 9; }},
};

constexpr uint8_t kGuard = 0x5a;
constexpr int64_t kMostRoom = 44;

struct Outcome {
    BaseReadOutcome read = BaseReadOutcome::written;
    std::vector<uint8_t> bytes;  // the buffer and the guards behind it
    int64_t length = -7;
    int64_t indicator = -7;
    std::string said;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o)
{
    std::string s = std::string(outcomeName(o.read)) + " length " + std::to_string(o.length) + " indicator " +
                    std::to_string(o.indicator) + " bytes";
    for (uint8_t b : o.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        s += hex;
    }
    return s + " said" + o.said;
}

// One read of the current row's value into `room` bytes, the octet length
// and the indicator apart (as a bound fetch with both gives them).
template <typename Read>
Outcome readInto(ReaderRig& rig, int64_t room, Read read)
{
    Outcome o;
    o.bytes.assign(size_t(room) + 8, kGuard);
    BaseOutString out(o.bytes.data(), room, &o.length, &o.indicator);
    rig.stmt.resultSet.longData().resetLongData(rig.stmt);
    const size_t before = rig.diags.size();
    o.read = read(&out);
    for (size_t i = before; i < rig.diags.size(); ++i)
        o.said += " " + std::to_string(rig.diags.index(i)) + (rig.diags.warning(i) ? "w:" : "e:") + rig.diags.text(i);
    rig.stmt.resultSet.longData().resetLongData(rig.stmt);
    return o;
}

// Every value of the column at every buffer length as cType: through the
// bound read a fetch takes (its context prepared) and, with getData, the one
// SQLGetData takes, against readInto. Returns the reads compared.
size_t compareRow(ReaderRig& rig, const Setting& setting, const std::string& where, bool getData = true)
{
    size_t compared = 0;
    DataReader* r = rig.readers[0];
    BaseStatement& stmt = rig.stmt;
    for (const int16_t cType : {int16_t(SQL_C_CHAR), int16_t(SQL_C_WCHAR)}) {
        // SQLGetData's bound read is asked for outside a fetch, the fetch's
        // inside it; both then read under the fetch's settings.
        stmt.resultSet.columnPlan().setFetchListForTest(nullptr);
        const DataReader::BoundRead whole = r->boundRead(cType, false);
        stmt.resultSet.columnPlan().setFetchListForTest(&rig.diags.list);
        const DataReader::BoundRead prepared = r->boundRead(cType, false);
        EXPECT_TRUE(whole != nullptr || !getData) << where;
        EXPECT_NE(nullptr, prepared) << where;
        if ((whole == nullptr && getData) || prepared == nullptr)
            return compared;
        for (int64_t room = 0; room <= kMostRoom * (cType == SQL_C_WCHAR ? 2 : 1); ++room) {
            SCOPED_TRACE(where + (cType == SQL_C_CHAR ? " SQL_C_CHAR" : " SQL_C_WCHAR") + " room " +
                         std::to_string(room) + " under " + setting.name);
            const Outcome general =
                readInto(rig, room, [&](BaseOutString* out) { return baseReadOutcome(r->readInto(out, cType)); });
            const Outcome fetched = readInto(rig, room, [&](BaseOutString* out) { return prepared(r, cType, out); });
            EXPECT_TRUE(general == fetched) << "general " << describe(general) << "\nfetch's " << describe(fetched);
            ++compared;
            // SQLGetData's read leaves what the general path is to give.
            if (!getData)
                continue;
            const Outcome got = readInto(rig, room, [&](BaseOutString* out) { return whole(r, cType, out); });
            EXPECT_TRUE(general == got) << "general " << describe(general) << "\nSQLGetData's " << describe(got);
            ++compared;
        }
    }
    return compared;
}

// Every value of each case's column, under every setting, through
// compareRow in the style.
size_t compareCases(int32_t style, const std::vector<TextCase>& cases, bool getData)
{
    size_t compared = 0;
    for (const TextCase& t : cases) {
        const std::string reply = katest::rowsReply(
            std::string("{\"style\":\"") + (style == HIVE_RESULT_ROW_WISE ? "row" : "column") +
            "\",\"bitmaps\":\"full\",\"columns\":[{\"type\":\"" + t.wireType + "\",\"values\":" + t.values + "}]}");
        for (const Setting& setting : kSettings) {
            ReaderRig rig(style);
            EXPECT_EQ(0, rig.add(t.typeCode, t.precision, t.scale)) << t.wireType;
            rig.serve(reply);
            uint32_t rows = 0;
            EXPECT_EQ(0, rig.begin(&rows));
            EXPECT_GT(rows, 0u);
            if (rows == 0)
                return compared;
            BaseStatement& stmt = rig.stmt;
            stmt.conversionContext(&stmt.resultSet.columnPlan().fetchValueContext());
            setting.apply(stmt, stmt.resultSet.columnPlan().fetchValueContext().settings);
            DataReader* r = rig.readers[0];
            if (style == HIVE_RESULT_COLUMN_WISE) {
                EXPECT_TRUE(r->readValue().ok());
                EXPECT_TRUE(rig.comm.endReply().ok());
            }
            for (uint32_t row = 1; row <= rows; ++row) {
                if (style == HIVE_RESULT_COLUMN_WISE) {
                    rig.state.currentRow = row;
                } else {
                    if (row > 1 && !rig.comm.nextRow().ok()) {
                        ADD_FAILURE() << "row " << row;
                        return compared;
                    }
                    if (!r->readValue().ok()) {
                        ADD_FAILURE() << (rig.diags.size() ? rig.diags.text(0) : "");
                        return compared;
                    }
                }
                compared += compareRow(rig, setting,
                                       std::string(t.wireType) + "(" + std::to_string(t.precision) + "," +
                                           std::to_string(t.scale) + ") row " + std::to_string(row),
                                       getData);
                if (style == HIVE_RESULT_ROW_WISE) {
                    EXPECT_TRUE(rig.comm.skipByte().ok());
                }
            }
            stmt.resultSet.columnPlan().setFetchListForTest(nullptr);
            if (style == HIVE_RESULT_ROW_WISE) {
                EXPECT_TRUE(rig.comm.endReply().ok());
            }
        }
    }
    return compared;
}

TEST_P(ReaderText, TextWrittenStraightEqualsTheGeneralConversionAtEveryBufferLength)
{
    EXPECT_GT(compareCases(GetParam(), textCases(), true), 100000u);
}

TEST_P(ReaderText, BoundStringsWrittenStraightEqualTheGeneralConversionAtEveryBufferLength)
{
    // ASCII texts on both sides of the word-at-a-time checks (7, 8, 9, 16
    // and 17 bytes), a high byte in a word and in its tail and after one
    // and two 16-byte steps, two-, three- and four-byte characters, and
    // texts longer than every buffer.
    const std::vector<TextCase> strings = {
        {"string", HIVE_TYPE_STRING, 0, 0,
         "[\"\", null, \"abcdefg\", \"abcdefgh\", \"abcdefghi\", \"abcdefghijklmnop\", "
         "\"abcdefghijklmnopq\", \"\\u00e9bcdefghi\", \"abcdefgh\\u00e9\", \"h\\u00e9llo w\\u00f6rld\", "
         "\"\\u65e5\\u672c\\u8a9e\\u306e\\u30c6\\u30ad\\u30b9\\u30c8\", \"a\\ud83d\\ude00b\", "
         "\"a text longer than every buffer the test gives it, cut on a whole character\", "
         "\"text-1234\", null, \"-7.5\", \"abcdefghijklmnop\\u00e9\", "
         "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\\ud83d\\ude00\"]"},
    };
    EXPECT_GT(compareCases(GetParam(), strings, false), 10000u);
}

INSTANTIATE_TEST_SUITE_P(BothStyles, ReaderText, ::testing::Values(HIVE_RESULT_ROW_WISE, HIVE_RESULT_COLUMN_WISE),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param == HIVE_RESULT_ROW_WISE ? "rows" : "columns");
                         });

}  // namespace
