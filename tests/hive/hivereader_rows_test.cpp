// The column-wise readers' rowset fills (rowsRead), which a bound fetch calls
// once per column for the rows it takes next, against the same reader's
// value-by-value read of each row: for tables of values with NULLs, edge
// and bad dates and timestamps, numbers out of range and texts cut short,
// bound column-wise and row-wise, with and without an indicator, the
// buffers, lengths, return codes and diagnostics come out byte for byte the
// same, and a fill posts nothing: it stops before any value that has
// something to say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kamessages.h"
#include "odbc/result/basecolumnplan.h"
#include "readerrig.h"

namespace {

using katest::outcomeName;
using katest::ReaderRig;

class ReaderRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, katest::openCatalogue()); }
    static void TearDownTestSuite() { katest::closeCatalogue(); }
};

std::string spec(const std::string& column)
{
    return "{\"style\":\"column\",\"bitmaps\":\"full\",\"columns\":[" + column + "]}";
}

// The value of a row as a bound fetch would take it when the reader has no
// BoundRead of its own.
BaseReadOutcome readWhole(void* reader, int16_t cType, BaseOutString* out) noexcept
{
    return baseReadOutcome(static_cast<DataReader*>(reader)->readInto(out, cType));
}

// Bound rows: one buffer, cells `stride` apart, the length (and, when
// asked for, a separate indicator) of each row lengthStride apart.
struct Binding {
    bool rowWise;
    bool indicator;  // an indicator at all
    bool separate;   // octet length and indicator apart
    int64_t room;
};

struct Outcome {
    std::vector<uint8_t> bytes;     // the whole bound area, guards included
    std::vector<std::string> said;  // per row: rc and the diagnostics posted for it
    int64_t filled = 0;             // rows the fills took
};

constexpr uint8_t kFill = 0x5a;

struct Area {
    std::vector<uint8_t> bytes;
    BaseColumnRows rows{};
    Area(const Binding& b, int64_t count)
    {
        // Row-wise: the value, then octet length and indicator, in one row
        // of its own size; column-wise: three arrays.
        const int64_t slot = (b.room + 7) / 8 * 8 + 8;
        const int64_t rowSize = slot + 16;
        bytes.assign(size_t(count * rowSize + 64), kFill);
        uint8_t* base = bytes.data();
        if (b.rowWise) {
            rows.data = base;
            rows.stride = rowSize;
            rows.lengthStride = rowSize;
            rows.octets = reinterpret_cast<int64_t*>(base + slot);
            rows.indicator = reinterpret_cast<int64_t*>(base + slot + 8);
        } else {
            rows.data = base;
            rows.stride = slot;
            rows.lengthStride = 8;
            rows.octets = reinterpret_cast<int64_t*>(base + count * slot);
            rows.indicator = reinterpret_cast<int64_t*>(base + count * slot + count * 8);
        }
        if (!b.separate)
            rows.indicator = rows.octets;
        if (!b.indicator)
            rows.octets = rows.indicator = nullptr;
        rows.room = b.room;
        rows.count = count;
    }
};

std::string postedSince(katest::DiagScope& diags, size_t from)
{
    std::string s;
    for (size_t i = from; i < diags.size(); ++i)
        s += " " + std::to_string(diags.index(i)) + (diags.warning(i) ? "w:" : "e:") + diags.text(i);
    return s;
}

// Rows 1..count of the reader's block into the binding, each through read
// (fills = false) or as the bound fetch takes them (fills = true): the
// rowset fill first, a row it leaves through read, the fill again after it.
Outcome take(ReaderRig& rig, size_t column, int16_t cType, const Binding& b, uint32_t count, bool fills)
{
    Outcome o;
    DataReader* r = rig.readers[column];
    BaseStatement& stmt = rig.stmt;
    stmt.conversionContext(&stmt.resultSet.columnPlan().fetchValueContext());
    stmt.resultSet.columnPlan().setFetchListForTest(&rig.diags.list);
    DataReader::BoundRead read = r->boundRead(cType, false);
    if (read == nullptr)
        read = readWhole;
    DataReader::RowsRead rowsRead = r->rowsRead(cType, read);
    Area area(b, count);
    int64_t filledTo = 0;
    BaseOutString out(nullptr, int64_t(0), nullptr, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        rig.state.currentRow = i + 1;
        stmt.resultSet.longData().resetLongData(stmt);
        if (fills && int64_t(i) < filledTo) {
            o.said.push_back("filled");
            continue;
        }
        if (fills && rowsRead != nullptr) {
            BaseColumnRows rows = area.rows;
            rows.data += int64_t(i) * rows.stride;
            auto shift = [&](int64_t* p) {
                return p == nullptr
                           ? nullptr
                           : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(p) + int64_t(i) * rows.lengthStride);
            };
            rows.octets = shift(rows.octets);
            rows.indicator = shift(rows.indicator);
            rows.count = int64_t(count - i);
            const size_t before = rig.diags.size();
            const int64_t n = rowsRead(r, cType, rows);
            EXPECT_EQ(before, rig.diags.size()) << "a fill posted at row " << i + 1;
            EXPECT_EQ(uint32_t(i + 1), rig.state.currentRow) << "a fill moved the fetch's row";
            EXPECT_LE(n, rows.count);
            if (n > 0) {
                o.filled += n;
                filledTo = int64_t(i) + n;
                o.said.push_back("filled");
                continue;
            }
        }
        area.rows.cell(int64_t(i), &out);
        const size_t before = rig.diags.size();
        const BaseReadOutcome got = read(r, cType, &out);
        o.said.push_back(outcomeName(got) + postedSince(rig.diags, before));
    }
    stmt.resultSet.longData().resetLongData(stmt);
    stmt.resultSet.columnPlan().setFetchListForTest(nullptr);
    o.bytes = area.bytes;
    return o;
}

struct ColumnCase {
    const char* name;
    uint8_t typeCode;
    int64_t precision;
    int64_t scale;
    const char* column;  // the peer's column spec
    int16_t cType;
    int64_t room;
    int64_t fastAtLeast;  // rows the fills must take with an indicator
};

const char* const kDates =
    "{\"type\":\"date\",\"values\":[\"2024-02-29\",null,\"0001-01-01\",\"9999-12-31\",\"2023-02-29\","
    "\"2024-13-01\",\"2024-1-5\",\"0000-01-01\",\" 2024-01-01\",\"2024-01-01 \",\"1900-02-29\",\"2000-02-29\","
    "\"\",\"2024-04-31\",null,\"1999-12-31\"]}";
const char* const kTimestamps =
    "{\"type\":\"timestamp\",\"values\":[\"2024-02-29 23:59:59.999999999\",null,\"1970-01-01 00:00:00\","
    "\"2024-01-01 24:00:00\",\"2024-01-01 23:59:60\",\"2024-01-01 00:00:00.1\",\"2024-01-01\","
    "\"2024-01-01 00:00:00.\",\"2024-01-01T00:00:00\",\"2023-02-29 01:02:03\",\"0001-01-01 00:00:00.000000001\","
    "\"9999-12-31 23:59:59.123456\",\"2024-01-01 00:00:00.1234567890\",\"2024-06-15 12:30:45.5 extra text\","
    "null,\"2024-06-15 12:30:45.000000000\"]}";
const char* const kDecimals =
    "{\"type\":\"decimal\",\"values\":[\"12.3400\",null,\"-99999999999999.9999\",\"0.0000\",\"1e5\",\"abc\","
    "\"123456789012345.5\",\"7\",null,\"-0.5000\"]}";
const char* const kDecimalLimits =
    "{\"type\":\"decimal\",\"values\":[\"9999999999999999999999999999.9999999999\",null,"
    "\"-9999999999999999999999999999.9999999999\",\"1.0000000001\",\"3.14159265358979\",\"12.5\","
    "\"-1.0000000000\",null,\"0.0000000000\"]}";
const char* const kStrings =
    "{\"type\":\"string\",\"values\":[\"abcd\",\"\",null,\"abcde\",\"h\\u00e9llo\",\"\\u65e5\\u672c\\u8a9e\","
    "\"a long text that is cut\",\"42\",\"-7.5\",\"2024-02-29\",null]}";

const std::vector<ColumnCase>& columnCases()
{
    static const std::vector<ColumnCase> cases = {
        {"bigint own", HIVE_TYPE_BIGINT, 0, 0,
         "{\"type\":\"bigint\",\"values\":[9223372036854775807,null,-9223372036854775808,0,null,1]}", SQL_C_SBIGINT, 8,
         6},
        {"int own", HIVE_TYPE_INT, 0, 0, "{\"type\":\"int\",\"values\":[2147483647,null,-2147483648,0,5]}", SQL_C_SLONG,
         4, 5},
        {"smallint own", HIVE_TYPE_SMALLINT, 0, 0, "{\"type\":\"smallint\",\"values\":[-32768,null,32767]}",
         SQL_C_SSHORT, 2, 3},
        {"tinyint own", HIVE_TYPE_TINYINT, 0, 0, "{\"type\":\"tinyint\",\"values\":[-128,null,127]}", SQL_C_STINYINT, 1,
         3},
        {"double own", HIVE_TYPE_DOUBLE, 0, 0, "{\"type\":\"double\",\"values\":[1.5,null,-1e300,0.1]}", SQL_C_DOUBLE,
         8, 4},
        {"boolean own", HIVE_TYPE_BOOLEAN, 0, 0, "{\"type\":\"boolean\",\"values\":[true,false,null,true]}", SQL_C_BIT,
         1, 4},
        // Another C type goes through readInto row by row.
        {"double as long", HIVE_TYPE_DOUBLE, 0, 0, "{\"type\":\"double\",\"values\":[1.5,null,-1e300,42,3e9,-0.0]}",
         SQL_C_SLONG, 4, 1},
        {"int as text", HIVE_TYPE_INT, 0, 0, "{\"type\":\"int\",\"values\":[2147483647,null,-5,12345]}", SQL_C_CHAR, 6,
         1},
        {"float own", HIVE_TYPE_FLOAT, 0, 0, "{\"type\":\"float\",\"values\":[1.5,null,-2.25]}", SQL_C_FLOAT, 4, 3},
        {"date own", HIVE_TYPE_DATE, 0, 0, kDates, SQL_C_TYPE_DATE, 6, 4},
        {"date as timestamp", HIVE_TYPE_DATE, 0, 0, kDates, SQL_C_TYPE_TIMESTAMP, 16, 4},
        {"date as text", HIVE_TYPE_DATE, 0, 0, kDates, SQL_C_CHAR, 11, 4},
        {"date as short text", HIVE_TYPE_DATE, 0, 0, kDates, SQL_C_CHAR, 8, 0},
        {"timestamp own", HIVE_TYPE_TIMESTAMP, 0, 0, kTimestamps, SQL_C_TYPE_TIMESTAMP, 16, 3},
        {"timestamp as date", HIVE_TYPE_TIMESTAMP, 0, 0, kTimestamps, SQL_C_TYPE_DATE, 6, 1},
        {"timestamp as time", HIVE_TYPE_TIMESTAMP, 0, 0, kTimestamps, SQL_C_TYPE_TIME, 6, 1},
        {"timestamp as text", HIVE_TYPE_TIMESTAMP, 0, 0, kTimestamps, SQL_C_CHAR, 30, 3},
        {"timestamp as short text", HIVE_TYPE_TIMESTAMP, 0, 0, kTimestamps, SQL_C_CHAR, 21, 1},
        {"decimal as text", HIVE_TYPE_DECIMAL, 18, 4, kDecimals, SQL_C_CHAR, 64, 4},
        {"decimal as short text", HIVE_TYPE_DECIMAL, 18, 4, kDecimals, SQL_C_CHAR, 6, 1},
        {"decimal as wide text", HIVE_TYPE_DECIMAL, 18, 4, kDecimals, SQL_C_WCHAR, 64, 4},
        {"decimal as short wide text", HIVE_TYPE_DECIMAL, 18, 4, kDecimals, SQL_C_WCHAR, 13, 1},
        {"decimal limits as text", HIVE_TYPE_DECIMAL, 38, 10, kDecimalLimits, SQL_C_CHAR, 40, 6},
        {"decimal limits as cut text", HIVE_TYPE_DECIMAL, 38, 10, kDecimalLimits, SQL_C_CHAR, 39, 2},
        {"decimal limits as wide text", HIVE_TYPE_DECIMAL, 38, 10, kDecimalLimits, SQL_C_WCHAR, 80, 6},
        {"decimal as double", HIVE_TYPE_DECIMAL, 18, 4, kDecimals, SQL_C_DOUBLE, 8, 2},
        {"decimal as long", HIVE_TYPE_DECIMAL, 18, 4, kDecimals, SQL_C_SLONG, 4, 1},
        {"string as text", HIVE_TYPE_STRING, 0, 0, kStrings, SQL_C_CHAR, 64, 5},
        {"string as short text", HIVE_TYPE_STRING, 0, 0, kStrings, SQL_C_CHAR, 5, 2},
        {"string as wide text", HIVE_TYPE_STRING, 0, 0, kStrings, SQL_C_WCHAR, 12, 1},
        {"string as long", HIVE_TYPE_STRING, 0, 0, kStrings, SQL_C_SLONG, 4, 0},
        {"string as date", HIVE_TYPE_STRING, 0, 0, kStrings, SQL_C_TYPE_DATE, 6, 0},
    };
    return cases;
}

TEST_F(ReaderRows, RowsetFillsGiveWhatTheRowByRowReadsGive)
{
    const Binding bindings[] = {
        {false, true, false, 0}, {true, true, false, 0},   {false, true, true, 0},
        {true, true, true, 0},   {false, false, false, 0}, {true, false, false, 0},
    };
    for (const ColumnCase& c : columnCases()) {
        SCOPED_TRACE(c.name);
        const std::string reply = katest::rowsReply(spec(c.column));
        for (const Binding& bound : bindings) {
            Binding b = bound;
            b.room = c.room;
            SCOPED_TRACE(
                std::string(b.rowWise ? "row-wise" : "column-wise") +
                (b.indicator ? (b.separate ? ", length and indicator apart" : ", one indicator") : ", no indicator"));
            Outcome each, filled;
            uint32_t rows = 0;
            for (bool fills : {false, true}) {
                ReaderRig rig(HIVE_RESULT_COLUMN_WISE);
                ASSERT_EQ(0, rig.add(c.typeCode, c.precision, c.scale));
                rig.serve(reply);
                ASSERT_EQ(0, rig.begin(&rows));
                ASSERT_TRUE(rig.readers[0]->readValue().ok());
                ASSERT_TRUE(rig.comm.endReply().ok());
                (fills ? filled : each) = take(rig, 0, c.cType, b, rows, fills);
            }
            ASSERT_GT(rows, 0u);
            EXPECT_EQ(each.bytes, filled.bytes);
            // Rows the fills took said nothing; every other row said what it
            // said row by row.
            ASSERT_EQ(each.said.size(), filled.said.size());
            for (size_t i = 0; i < each.said.size(); ++i) {
                if (filled.said[i] == "filled") {
                    EXPECT_EQ("written", each.said[i]) << "row " << i + 1;
                } else {
                    EXPECT_EQ(each.said[i], filled.said[i]) << "row " << i + 1;
                }
            }
            if (b.indicator) {
                EXPECT_GE(filled.filled, c.fastAtLeast);
            }
        }
    }
}

// A fill never reads past the block, and starts on the row the fetch
// stands on.
TEST_F(ReaderRows, AFillStopsAtTheBlocksEndAndStartsOnTheCurrentRow)
{
    for (const ColumnCase& c : columnCases()) {
        const bool own = (c.typeCode == HIVE_TYPE_BIGINT && c.cType == SQL_C_SBIGINT) ||
                         (c.typeCode == HIVE_TYPE_DATE && c.cType == SQL_C_TYPE_DATE) ||
                         (c.typeCode == HIVE_TYPE_TIMESTAMP && c.cType == SQL_C_TYPE_TIMESTAMP) ||
                         (c.typeCode == HIVE_TYPE_STRING && c.cType == SQL_C_CHAR);
        if (!own)
            continue;
        SCOPED_TRACE(c.name);
        ReaderRig rig(HIVE_RESULT_COLUMN_WISE);
        ASSERT_EQ(0, rig.add(c.typeCode, c.precision, c.scale));
        rig.serve(katest::rowsReply(spec(c.column)));
        uint32_t rows = 0;
        ASSERT_EQ(0, rig.begin(&rows));
        ASSERT_TRUE(rig.readers[0]->readValue().ok());
        ASSERT_TRUE(rig.comm.endReply().ok());
        BaseStatement& stmt = rig.stmt;
        stmt.conversionContext(&stmt.resultSet.columnPlan().fetchValueContext());
        stmt.resultSet.columnPlan().setFetchListForTest(&rig.diags.list);
        DataReader* r = rig.readers[0];
        DataReader::RowsRead rowsRead = r->rowsRead(c.cType, r->boundRead(c.cType, false));
        ASSERT_NE(nullptr, rowsRead);
        Area area(Binding{false, true, false, c.room}, rows + 8);
        // Row 2 on: ask for more rows than are left.
        rig.state.currentRow = 2;
        const int64_t n = rowsRead(r, c.cType, area.rows);
        EXPECT_LE(n, int64_t(rows) - 1);
        // Row 2 is the first row's.
        if (c.typeCode == HIVE_TYPE_STRING)
            EXPECT_EQ(0, area.rows.octets[0]);
        else
            EXPECT_EQ(SQL_NULL_DATA, area.rows.octets[0]);
        // Past the block: nothing, and nothing written.
        rig.state.currentRow = rows + 1;
        std::vector<uint8_t> before = area.bytes;
        EXPECT_EQ(0, rowsRead(r, c.cType, area.rows));
        EXPECT_EQ(before, area.bytes);
        stmt.resultSet.columnPlan().setFetchListForTest(nullptr);
    }
}

// Row-wise rows 1..count of the reply's single column into the binding,
// each value through the reader's readInto (planned false) or as the bound
// fetch's plan takes it (planned true): the value the reader keeps moved
// by baseMovePlainValue where the reader offers it, else its BoundRead.
// *moved counts the values the plan moved itself.
Outcome takeRowWise(ReaderRig& rig, int16_t cType, const Binding& b, uint32_t count, bool planned, int64_t* moved)
{
    Outcome o;
    DataReader* r = rig.readers[0];
    BaseStatement& stmt = rig.stmt;
    stmt.conversionContext(&stmt.resultSet.columnPlan().fetchValueContext());
    stmt.resultSet.columnPlan().setFetchListForTest(&rig.diags.list);
    BaseColumnReader direct;
    direct.reader = r;
    direct.read = r->boundRead(cType, false);
    if (direct.read == nullptr)
        direct.read = readWhole;
    r->plainValue(cType, direct.read, &direct);
    Area area(b, count);
    BaseOutString out(nullptr, int64_t(0), nullptr, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            EXPECT_TRUE(rig.comm.nextRow().ok());
        }
        EXPECT_TRUE(r->readValue().ok());
        stmt.resultSet.longData().resetLongData(stmt);
        area.rows.cell(int64_t(i), &out);
        const size_t before = rig.diags.size();
        if (planned && direct.value != nullptr && *direct.valueNull == 0 &&
            baseMovePlainValue(direct, out.buffer, out.length64, out.nullFlag64)) {
            ++*moved;
            o.said.push_back("moved");
            EXPECT_EQ(before, rig.diags.size()) << "a moved value posted at row " << i + 1;
        } else {
            const BaseReadOutcome read =
                planned ? direct.read(r, cType, &out) : baseReadOutcome(r->readInto(&out, cType));
            o.said.push_back(outcomeName(read) + postedSince(rig.diags, before));
        }
        EXPECT_TRUE(rig.comm.skipByte().ok());
    }
    EXPECT_TRUE(rig.comm.endReply().ok());
    stmt.resultSet.longData().resetLongData(stmt);
    stmt.resultSet.columnPlan().setFetchListForTest(nullptr);
    o.bytes = area.bytes;
    return o;
}

// A row-wise result's numbers and dates bound as their own C type are
// moved into the cells by the fetch's plan from where the reader keeps
// them: for every table of values, every binding and every C type, the
// cells, lengths, indicators, return codes and diagnostics are what the
// reader's own readInto gives, byte for byte; values with something to say
// (NULL, bad text, fields out of range) take the reader's read.
TEST_F(ReaderRows, RowWiseValuesMovedByThePlanGiveWhatGetDataGives)
{
    const Binding bindings[] = {
        {false, true, false, 0}, {true, true, false, 0},   {false, true, true, 0},
        {true, true, true, 0},   {false, false, false, 0}, {true, false, false, 0},
    };
    for (const ColumnCase& c : columnCases()) {
        SCOPED_TRACE(c.name);
        const std::string reply = katest::rowsReply("{\"style\":\"row\",\"columns\":[" + std::string(c.column) + "]}");
        // The plan moves a value only where the reader's own read copies
        // or parses it: numbers of their own C type (but REAL, kept as a
        // double), dates and timestamps as their own structure.
        const std::string name = c.name;
        const bool moves = name.size() > 4 && name.compare(name.size() - 4, 4, " own") == 0 && name != "float own";
        for (const Binding& bound : bindings) {
            Binding b = bound;
            b.room = c.room;
            SCOPED_TRACE(
                std::string(b.rowWise ? "row-wise" : "column-wise") +
                (b.indicator ? (b.separate ? ", length and indicator apart" : ", one indicator") : ", no indicator"));
            Outcome general, planned;
            int64_t moved = 0;
            uint32_t rows = 0;
            for (bool plan : {false, true}) {
                ReaderRig rig(HIVE_RESULT_ROW_WISE);
                ASSERT_EQ(0, rig.add(c.typeCode, c.precision, c.scale));
                rig.serve(reply);
                ASSERT_EQ(0, rig.begin(&rows));
                ASSERT_GT(rows, 0u);
                (plan ? planned : general) = takeRowWise(rig, c.cType, b, rows, plan, &moved);
            }
            EXPECT_EQ(general.bytes, planned.bytes);
            ASSERT_EQ(general.said.size(), planned.said.size());
            for (size_t i = 0; i < general.said.size(); ++i) {
                if (planned.said[i] == "moved")
                    EXPECT_EQ("written", general.said[i]) << "row " << i + 1;
                else
                    EXPECT_EQ(general.said[i], planned.said[i]) << "row " << i + 1;
            }
            if (moves)
                EXPECT_GT(moved, 0);
            else
                EXPECT_EQ(0, moved);
        }
    }
}

}  // namespace
