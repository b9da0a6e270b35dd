// SQLGetTypeInfo, SQLStatistics, SQLSpecialColumns, SQLPrimaryKeys,
// SQLForeignKeys, SQLProcedures, SQLProcedureColumns, SQLColumnPrivileges
// and SQLTablePrivileges over a scripted driver: results built from the
// hooks' rows (or the connection's type table), filtered, sorted and read
// back through the statement's fetch and SQLGetData, with the Hive
// connection's SQLGetInfo answers.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/basecata.h"
#include "kamessages.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseenv.h"
#include "odbc/core/basestmterr.h"
#include "support/catalogrows.h"
#include "support/connfixture.h"
#include "support/teststatement.h"
#include "support/u16.h"

namespace {

using katest::SW;

using katest::Cell;
using katest::Row;

// The hooks a result comes from.
enum class Source { TypeInfo, Statistics, Special, Columns, Primary, Foreign, Procs, ProcCols, ColPrivs, TabPrivs };

// A statement whose catalog hooks each start a scripted driver result.
class ScriptedStatement : public BaseCatalogStatement {
public:
    explicit ScriptedStatement(BaseConnection* conn) noexcept : BaseCatalogStatement(conn) {}

    std::map<Source, std::vector<Row>> results;
    std::vector<Source> started;
    // False makes specialColumnsHook report no driver answer, so SQLSpecialColumns builds its own
    // result from the Statistics and Columns rows; true makes it read the Special rows instead.
    bool specialAnswers = false;
    // Stays -1 until statisticsHook runs; the tests read 0 after a direct SQLStatistics call and 1
    // after SQLSpecialColumns has run statistics itself.
    int16_t statisticsFlag = -1;

    // Every hook comes here: it logs the source, points current at that source's rows and rewinds
    // the cursor. results[s] inserts an empty vector for a source a test never scripted, so such a
    // hook yields a result with zero rows.
    KaStatus start(Source s) noexcept
    {
        started.push_back(s);
        current = &results[s];
        cursor = 0;
        return KaStatus::success();
    }
    KaStatus getTypeInfoHook(int16_t) noexcept override { return start(Source::TypeInfo); }
    KaStatus statisticsHook(int16_t flag) noexcept override
    {
        statisticsFlag = flag;
        return start(Source::Statistics);
    }
    // noAnswer is the only way this hook tells the statement whether to use its rows; 1 here means
    // the Special rows are ignored.
    KaStatus specialColumnsHook(int16_t* noAnswer) noexcept override
    {
        *noAnswer = specialAnswers ? 0 : 1;
        return start(Source::Special);
    }
    KaStatus columnsHook() noexcept override { return start(Source::Columns); }
    KaStatus primaryKeysHook() noexcept override { return start(Source::Primary); }
    KaStatus foreignKeysHook() noexcept override { return start(Source::Foreign); }
    KaStatus proceduresHook() noexcept override { return start(Source::Procs); }
    KaStatus procedureColumnsHook() noexcept override { return start(Source::ProcCols); }
    KaStatus columnPrivilegesHook() noexcept override { return start(Source::ColPrivs); }
    KaStatus tablePrivilegesHook() noexcept override { return start(Source::TabPrivs); }

    // cursor counts the rows already handed out and is advanced before any column is read. For
    // three rows the first three calls give end=0 with cursor 1, 2 and 3, and the fourth gives
    // end=1. With no hook started yet, current is null and the result ends at once.
    KaStatus catalogFetchRow(int16_t* end) noexcept override
    {
        if (current == nullptr || cursor >= current->size()) {
            *end = 1;
            return KaStatus::success();
        }
        ++cursor;
        *end = 0;
        return KaStatus::success();
    }
    // Reads the row the last fetch moved onto, hence cursor - 1; this expects a preceding
    // catalogFetchRow that gave end=0.
    KaStatus catalogColumnData(uint16_t column, int16_t cType, BaseOutString* out) noexcept override
    {
        return katest::putScriptedCell((*current)[cursor - 1], column, cType, out);
    }

private:
    std::vector<Row>* current = nullptr;
    size_t cursor = 0;
};

// The driver's look at SQLGetTypeInfo's rows before they are ordered: it
// may drop some, or fail the call.
class TypeHookConnection : public katest::TestStmtConnection {
public:
    using TestStmtConnection::TestStmtConnection;
    // Logs every requested type, including calls that then fail, so a test can count them. On
    // failTypeInfo the error is posted before returning failure. Otherwise the row array is
    // changed in place and then passed on to the base test connection's hook.
    KaStatus typeInfoHook(KaSortedArray* rows, int16_t dataType) noexcept override
    {
        requested.push_back(dataType);
        if (failTypeInfo) {
            basePostError(kBaseIdxGeneralError);
            return KaStatus::failure();
        }
        // Keeps every row but the last, to show the hook works on the rows
        // the result is made of.
        if (dropLastRow && rows->count != 0)
            rows->deleteAt(rows->count - 1);
        return TestStmtConnection::typeInfoHook(rows, dataType);
    }
    // Each SQLGetTypeInfo call's data type argument, in call order.
    std::vector<int16_t> requested;
    bool failTypeInfo = false;
    bool dropLastRow = false;
};

// The connection type is TypeHookConnection, so tests may cast conn to it to reach its switches.
class CatalogFunctions : public katest::ConnectedFixture<katest::TestEnvOf<TypeHookConnection>> {
protected:
    // The info answers are filled before the base SetUp runs. Tests may later rewrite an entry,
    // such as the null collation, and the next catalog call sees the new value.
    void SetUp() override
    {
        // The answers of the Hive connection.
        control.numberInfo[SQL_IDENTIFIER_CASE] = SQL_IC_LOWER;
        control.numberInfo[SQL_QUOTED_IDENTIFIER_CASE] = SQL_IC_LOWER;
        // With a maximum catalog name length of 0, any non-empty catalog argument is refused as
        // kBaseIdxBadLength, as the primary-keys test shows.
        control.numberInfo[SQL_MAX_CATALOG_NAME_LEN] = 0;
        // The 128 limits are what a 129-character procedure pattern exceeds in the procedures
        // test.
        control.numberInfo[SQL_MAX_SCHEMA_NAME_LEN] = 128;
        control.numberInfo[SQL_MAX_TABLE_NAME_LEN] = 128;
        control.numberInfo[SQL_MAX_COLUMN_NAME_LEN] = 128;
        control.numberInfo[SQL_MAX_PROCEDURE_NAME_LEN] = 128;
        // SQL_NC_END puts a NULL sort key last, so the table-statistics row, whose NON_UNIQUE is
        // NULL, comes after the index rows.
        control.numberInfo[SQL_NULL_COLLATION] = SQL_NC_END;
        control.textInfo[SQL_IDENTIFIER_QUOTE_CHAR] = u"`";
        // The backslash escape is what lets the pattern p\_x match only the name p_x.
        control.textInfo[SQL_SEARCH_PATTERN_ESCAPE] = u"\\";
        ConnectedFixture::SetUp();
        // A failed base SetUp leaves stmt null, and the tests do not run.
        if (HasFatalFailure())
            return;
        conn->optionsForTest().cursor.staticCursorOps |= 1;
        BaseStatement* s = nullptr;
        // An ASSERT inside SetUp only leaves SetUp, so a failed take ends it here with stmt still
        // null.
        ASSERT_TRUE(katest::take(katest::makeStatement<ScriptedStatement>(conn), &s));
        // The cast holds because the statement was made as a ScriptedStatement.
        stmt = static_cast<ScriptedStatement*>(s);
        stmt->attributeValues[kBaseAttrCursorType] = SQL_CURSOR_STATIC;
    }

    // Every row of the current result, columns 1 to n as text ("<null>").
    std::vector<std::vector<std::u16string>> readAll(uint16_t n)
    {
        std::vector<std::vector<std::u16string>> out;
        for (;;) {
            const int16_t rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            EXPECT_EQ(rc, SQL_SUCCESS);
            if (rc != SQL_SUCCESS)
                break;
            std::vector<std::u16string> row;
            for (uint16_t c = 1; c <= n; ++c) {
                uint16_t buffer[64] = {};
                SQLLEN indicator = 0;
                // The buffer size is passed in bytes, so SQLGetData has room for 128 bytes
                // including the terminator.
                EXPECT_EQ(SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS) << c;
                row.push_back(indicator == SQL_NULL_DATA ? u"<null>" : katest::u16(buffer));
            }
            out.push_back(row);
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        return out;
    }

    // Column `c` of every row.
    std::vector<std::u16string> column(uint16_t c, uint16_t n)
    {
        std::vector<std::u16string> out;
        for (const auto& r : readAll(n))
            out.push_back(r[c - 1]);
        return out;
    }

    int16_t columnCount()
    {
        // Starts at -1, so a call that writes nothing shows up as -1 rather than a count.
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
        return n;
    }

    std::u16string columnName(uint16_t c)
    {
        uint16_t name[64] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // The buffer length is given as 64 characters to match the 64-unit name array.
        EXPECT_EQ(SQLDescribeColW(stmt, c, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        return katest::u16(name);
    }

    // The state of the most recent diagnostic record, or 0 when there is none.
    uint16_t lastState()
    {
        const size_t n = stmt->diagnostics.recordCount();
        return n == 0 ? 0 : stmt->diagnostics.recordAt(n - 1)->sqlstateMsg;
    }

    // A failed catalog call must leave no current result holder and return the statement to the
    // allocated state, so a failure never leaves a half-built result readable.
    void expectFailedAndReset(int16_t rc, uint16_t state)
    {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(lastState(), state);
        EXPECT_EQ(stmt->catalogResults.currentHolder(), nullptr);
        EXPECT_EQ(stmt->statementState(), BaseStmtState::allocated);
    }

    ScriptedStatement* stmt = nullptr;
};

// Fields not set here stay zero from the value initialisation. The cast reuses the char16_t
// literal as uint16_t units; both are 16-bit, and the literal lives for the whole program.
BaseTypeRow typeRow(const char16_t* name, int16_t type, uint32_t size)
{
    BaseTypeRow r{};
    r.name = reinterpret_cast<const uint16_t*>(name);
    r.sqlType = type;
    r.columnSize = size;
    r.nullable = SQL_NULLABLE;
    r.searchable = SQL_SEARCHABLE;
    return r;
}

// The connection keeps the table's data pointer, so table is a member that lives through the test,
// and TearDown removes it from the connection before the base TearDown runs.
class CatalogTypeInfo : public CatalogFunctions {
protected:
    void SetUp() override
    {
        CatalogFunctions::SetUp();
        table = {typeRow(u"double", SQL_DOUBLE, 15), typeRow(u"string", SQL_VARCHAR, 255),
                 typeRow(u"int", SQL_INTEGER, 10), typeRow(u"varchar", SQL_VARCHAR, 65355),
                 typeRow(u"timestamp", SQL_TYPE_TIMESTAMP, 29)};
        conn->catalogTables.useTypeTable(table.data(), table.size());
    }
    void TearDown() override
    {
        conn->catalogTables.useTypeTable(nullptr, 0);
        CatalogFunctions::TearDown();
    }
    std::vector<BaseTypeRow> table;
};

// Rows come ordered by DATA_TYPE (4, 8, 12, 12, 93), and the two type-12 rows keep the table's
// order, string before varchar. The double row reports COLUMN_SIZE 53 although the table gives 15,
// so that size is not copied from the table.
TEST_F(CatalogTypeInfo, AllTypesByDataTypeWithTheirColumns)
{
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 19);
    EXPECT_EQ(columnName(12), u"AUTO_UNIQUE_VALUE");
    EXPECT_EQ(columnName(19), u"INTERVAL_PRECISION");
    std::vector<std::vector<std::u16string>> rows = readAll(3);
    std::vector<std::vector<std::u16string>> expected = {
        {u"int", u"4", u"10"},         {u"double", u"8", u"53"},     {u"string", u"12", u"255"},
        {u"varchar", u"12", u"65355"}, {u"timestamp", u"93", u"29"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(stmt->started.size(), 0u) << "a type table needs no hook";
}

// A type without a size (COLUMN_SIZE 0 in the table) reports NULL there,
// as text and as a number alike.
TEST_F(CatalogTypeInfo, AZeroColumnSizeIsNull)
{
    // Assigning a new vector can move its storage, so the table is registered again with the new
    // data pointer before the call.
    table = {typeRow(u"unsized", SQL_LONGVARBINARY, 0), typeRow(u"sized", SQL_LONGVARBINARY, 1)};
    conn->catalogTables.useTypeTable(table.data(), table.size());
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_LONGVARBINARY), SQL_SUCCESS);
    std::vector<std::vector<std::u16string>> expected = {{u"unsized", u"-4", u"<null>"}, {u"sized", u"-4", u"1"}};
    EXPECT_EQ(readAll(3), expected);
    // The same NULL is read a second time as SQL_C_SLONG, so a numeric read cannot turn
    // COLUMN_SIZE 0 into a zero.
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_LONGVARBINARY), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    int32_t size = -7;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_SLONG, &size, sizeof size, &indicator), SQL_SUCCESS);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
}

// SQL_VARCHAR (12) selects both varchar rows in table order. SQL_TYPE_TIME has no row, but the
// call still succeeds with all 19 columns and no rows. Types 50 and -100 fail with the
// invalid-data-type state.
TEST_F(CatalogTypeInfo, OneTypeAnEmptyAnswerAndRefusedTypes)
{
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_VARCHAR), SQL_SUCCESS);
    EXPECT_EQ(column(1, 1), (std::vector<std::u16string>{u"string", u"varchar"}));
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_TYPE_TIME), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 19);
    EXPECT_EQ(readAll(1).size(), 0u);
    expectFailedAndReset(SQLGetTypeInfoW(stmt, 50), MSG_SQLSTATE_INVALID_SQL_DATA_TYPE);
    expectFailedAndReset(SQLGetTypeInfoW(stmt, -100), MSG_SQLSTATE_INVALID_SQL_DATA_TYPE);
    // An ODBC 3 application's 11 is no type; an ODBC 2 application means
    // the timestamp.
    expectFailedAndReset(SQLGetTypeInfoW(stmt, SQL_TIMESTAMP), MSG_SQLSTATE_INVALID_SQL_DATA_TYPE);
    // In ODBC 2 mode type 11 selects the timestamp row, whose DATA_TYPE then reads back as 11
    // instead of the table's 93.
    conn->env->odbc2Mode = 1;
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_TIMESTAMP), SQL_SUCCESS);
    std::vector<std::vector<std::u16string>> expected = {{u"timestamp", u"11"}};
    EXPECT_EQ(readAll(2), expected);
    conn->env->odbc2Mode = 0;
}

// dropLastRow removes varchar, the last of the two VARCHAR rows the hook receives, leaving only
// string. With failTypeInfo set as well, the SQL_ALL_TYPES call fails with the general-error
// state. requested shows that the hook ran on all three calls.
TEST_F(CatalogTypeInfo, TheConnectionSeesTheRowsBeforeTheyAreOrderedAndMayFailTheCall)
{
    auto* hooked = static_cast<TypeHookConnection*>(conn);
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_VARCHAR), SQL_SUCCESS);
    EXPECT_EQ(column(1, 1), (std::vector<std::u16string>{u"string", u"varchar"}));
    hooked->dropLastRow = true;
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_VARCHAR), SQL_SUCCESS);
    EXPECT_EQ(column(1, 1), (std::vector<std::u16string>{u"string"}));
    hooked->failTypeInfo = true;
    expectFailedAndReset(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES), MSG_SQLSTATE_GENERAL_ERROR);
    EXPECT_EQ(hooked->requested, (std::vector<int16_t>{SQL_VARCHAR, SQL_VARCHAR, SQL_ALL_TYPES}));
}

// With the type table removed, rows come from the TypeInfo hook. Indexes 0, 1, 2 and 6 are
// TYPE_NAME, DATA_TYPE, COLUMN_SIZE and NULLABLE; every other cell is NULL.
TEST_F(CatalogTypeInfo, ADriverWithoutATypeTableAnswersThroughItsHook)
{
    conn->catalogTables.useTypeTable(nullptr, 0);
    auto hookRow = [](const char16_t* name, int16_t type, int32_t size) {
        Row r(19, Cell::null());
        r[0] = Cell::t(name);
        r[1] = Cell::n(type);
        r[2] = Cell::n(size);
        r[6] = Cell::n(SQL_NULLABLE);
        return r;
    };
    stmt->results[Source::TypeInfo] = {hookRow(u"text", SQL_VARCHAR, 100), hookRow(u"real", SQL_REAL, 7),
                                       hookRow(u"small", SQL_SMALLINT, 5)};
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
    // The rows are sorted by DATA_TYPE (5, 7, 12). real's COLUMN_SIZE 7 reads back as 24, while
    // small's 5 and text's 100 come back as given.
    std::vector<std::vector<std::u16string>> expected = {
        {u"small", u"5", u"5"}, {u"real", u"7", u"24"}, {u"text", u"12", u"100"}};
    EXPECT_EQ(readAll(3), expected);
    ASSERT_EQ(SQLGetTypeInfoW(stmt, SQL_REAL), SQL_SUCCESS);
    EXPECT_EQ(column(1, 1), std::vector<std::u16string>{u"real"});
}

// Cells follow SQLStatistics' 13 columns: 1 schema, 2 table, 3 NON_UNIQUE, 5 INDEX_NAME, 6 TYPE, 7
// ORDINAL_POSITION, 8 COLUMN_NAME and 9 ASC_OR_DESC. A nullopt nonUnique and a null column leave
// those cells NULL, which is how the table-statistics row is built.
Row statRow(int16_t type, std::optional<int16_t> nonUnique, const char16_t* index, int16_t ordinal,
            const char16_t* column)
{
    Row r(13, Cell::null());
    r[1] = Cell::t(u"db");
    r[2] = Cell::t(u"t");
    if (nonUnique)
        r[3] = Cell::n(*nonUnique);
    if (index != nullptr)
        r[5] = Cell::t(index);
    r[6] = Cell::n(type);
    if (column != nullptr) {
        r[7] = Cell::n(ordinal);
        r[8] = Cell::t(column);
        r[9] = Cell::t(u"A");
    }
    return r;
}

// The unique index pk (NON_UNIQUE 0) comes before by_name (1), and within pk ordinal 1 (a) comes
// before 2 (b). The table row's NULL NON_UNIQUE goes last under SQL_NC_END and first under
// SQL_NC_START, hence the "<null>" inserted at the end or the beginning.
TEST_F(CatalogFunctions, StatisticsOrderTheIndexesAndPutTheTableRowWhereNullsSort)
{
    stmt->results[Source::Statistics] = {
        statRow(SQL_TABLE_STAT, std::nullopt, nullptr, 0, nullptr),
        statRow(SQL_INDEX_OTHER, 1, u"by_name", 1, u"name"),
        statRow(SQL_INDEX_OTHER, 0, u"pk", 2, u"b"),
        statRow(SQL_INDEX_OTHER, 0, u"pk", 1, u"a"),
    };
    for (int16_t collation : {int16_t(SQL_NC_END), int16_t(SQL_NC_START)}) {
        SCOPED_TRACE(collation);
        control.numberInfo[SQL_NULL_COLLATION] = uint32_t(collation);
        ASSERT_EQ(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
                  SQL_SUCCESS);
        EXPECT_EQ(stmt->statisticsFlag, 0);
        EXPECT_EQ(columnCount(), 13);
        std::vector<std::u16string> columns = column(9, 13);
        std::vector<std::u16string> expected = {u"a", u"b", u"name"};
        expected.insert(collation == SQL_NC_END ? expected.end() : expected.begin(), u"<null>");
        EXPECT_EQ(columns, expected);
    }
    control.numberInfo[SQL_NULL_COLLATION] = SQL_NC_END;
    // SQL_INDEX_UNIQUE drops by_name, leaving pk's two rows and the table row. The schema "db"
    // matches the rows' schema.
    ASSERT_EQ(SQLStatisticsW(stmt, nullptr, 0, SW(u"db"), SQL_NTS, SW(u"t"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
              SQL_SUCCESS);
    std::vector<std::vector<std::u16string>> unique = readAll(10);
    ASSERT_EQ(unique.size(), 3u) << "the non-unique index is left out";
    // TYPE reads back as 3 for SQL_INDEX_OTHER, and the table row's TYPE as 0, SQL_TABLE_STAT.
    std::vector<std::u16string> first = {u"<null>", u"db", u"t", u"0", u"<null>", u"pk", u"3", u"1", u"a", u"A"};
    EXPECT_EQ(unique[0], first);
    std::vector<std::u16string> table = {u"<null>", u"db", u"t",      u"<null>", u"<null>",
                                         u"<null>", u"0",  u"<null>", u"<null>", u"<null>"};
    EXPECT_EQ(unique[2], table);
    // A null table name is refused with kBaseIdxNullPointer.
    expectFailedAndReset(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK),
                         kBaseIdxNullPointer);
}

// Applications that read ASC_OR_DESC as UTF-16 into exactly two bytes get
// its one character narrowed under WORKAROUNDS2 0x2000, and else the cut
// text with its warning.
TEST_F(CatalogFunctions, AscOrDescIntoTwoBytes)
{
    stmt->results[Source::Statistics] = {statRow(SQL_INDEX_OTHER, 0, u"pk", 1, u"a")};
    conn->wideCharCodePage = 1014;
    // The true pass sets the 0x2000 bit and the false pass clears it again, so each pass sees only
    // its own setting.
    for (bool narrowed : {true, false}) {
        SCOPED_TRACE(narrowed);
        if (narrowed)
            conn->optionsForTest().workarounds2 |= 0x2000;
        else
            conn->optionsForTest().workarounds2 &= ~uint64_t{0x2000};
        ASSERT_EQ(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        // The 0xEE bytes are sentinels: any byte still 0xEE after the call was not written.
        unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        SQLLEN indicator = 0;
        // Two bytes hold one UTF-16 unit, which is only room for the terminator. Narrowed, 'A' and
        // a one-byte terminator fit, giving length 1. Otherwise the text is cut to empty, the
        // indicator gives the full 2-byte length, and the call returns with info.
        const int16_t rc = SQLGetData(stmt, 10, SQL_C_WCHAR, buffer, 2, &indicator);
        if (narrowed) {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(indicator, 1);
            EXPECT_EQ(buffer[0], 'A');
            EXPECT_EQ(buffer[1], 0);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(indicator, 2);
            EXPECT_EQ(buffer[0], 0);
            EXPECT_EQ(buffer[1], 0);
        }
        EXPECT_EQ(buffer[2], 0xEE) << "nothing beyond the buffer";
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

// Cells follow SQLColumns' 18 columns: 3 COLUMN_NAME, 4 DATA_TYPE, 5 TYPE_NAME, 6 and 7 size, 8
// DECIMAL_DIGITS 0, 9 radix 10, 10 NULLABLE, 13 SQL_DATA_TYPE and 16 ORDINAL_POSITION, which is 1
// for every row.
Row columnRow(const char16_t* column, int16_t type, const char16_t* typeName, int32_t size, int16_t nullable)
{
    return {Cell::null(),  Cell::t(u"db"), Cell::t(u"t"), Cell::t(column), Cell::n(type),     Cell::t(typeName),
            Cell::n(size), Cell::n(size),  Cell::n(0),    Cell::n(10),     Cell::n(nullable), Cell::null(),
            Cell::null(),  Cell::n(type),  Cell::null(),  Cell::null(),    Cell::n(1),        Cell::null()};
}

// Index layout: pk is unique on (a, b), zz_alt is unique on c, and by_d is non-unique on d.
// columns() lets a test choose whether b is nullable, which decides whether pk can identify a row.
class CatalogSpecialColumns : public CatalogFunctions {
protected:
    void SetUp() override
    {
        CatalogFunctions::SetUp();
        stmt->results[Source::Statistics] = {
            statRow(SQL_TABLE_STAT, std::nullopt, nullptr, 0, nullptr),
            statRow(SQL_INDEX_OTHER, 0, u"pk", 1, u"a"),
            statRow(SQL_INDEX_OTHER, 0, u"pk", 2, u"b"),
            statRow(SQL_INDEX_OTHER, 0, u"zz_alt", 1, u"c"),
            statRow(SQL_INDEX_OTHER, 1, u"by_d", 1, u"d"),
        };
    }
    void columns(int16_t bNullable)
    {
        stmt->results[Source::Columns] = {
            columnRow(u"a", SQL_INTEGER, u"int", 10, SQL_NO_NULLS),
            columnRow(u"b", SQL_WVARCHAR, u"string", 40, bNullable),
            columnRow(u"c", SQL_BIGINT, u"bigint", 19, SQL_NO_NULLS),
            columnRow(u"d", SQL_INTEGER, u"int", 10, SQL_NO_NULLS),
        };
    }
};

// Without a driver answer the statement picks pk. Its columns come back with scope 2
// (SQL_SCOPE_SESSION) and PSEUDO_COLUMN 1 (not pseudo). a's BUFFER_LENGTH reads 4 although the
// column row gave 10. b's DECIMAL_DIGITS reads NULL although the column row gave 0.
TEST_F(CatalogSpecialColumns, WithoutADriverAnswerTheFirstUsableUniqueIndexIdentifiesARow)
{
    columns(SQL_NO_NULLS);
    ASSERT_EQ(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, SW(u"db"), SQL_NTS, SW(u"t"), SQL_NTS,
                                 SQL_SCOPE_CURROW, SQL_NO_NULLS),
              SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 8);
    ASSERT_NE(stmt->catalogResults.currentHolder(), nullptr);
    // next being null shows that the Statistics and Columns results used to build this one were
    // released.
    EXPECT_EQ(stmt->catalogResults.currentHolder()->next, nullptr) << "the nested results are gone";
    std::vector<std::vector<std::u16string>> expected = {
        {u"2", u"a", u"4", u"int", u"10", u"4", u"0", u"1"},
        {u"2", u"b", u"-9", u"string", u"40", u"40", u"<null>", u"1"},
    };
    EXPECT_EQ(readAll(8), expected);
    EXPECT_EQ(stmt->statisticsFlag, 1);
}

// With b nullable and SQL_NO_NULLS asked, pk is passed over for zz_alt, so only c is returned.
// by_d is never picked because it is not unique. Allowing nulls brings pk back.
TEST_F(CatalogSpecialColumns, AnIndexWithANullableColumnGivesWayUnlessNullsAreAllowed)
{
    columns(SQL_NULLABLE);
    ASSERT_EQ(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SQL_SCOPE_CURROW,
                                 SQL_NO_NULLS),
              SQL_SUCCESS);
    EXPECT_EQ(column(2, 2), std::vector<std::u16string>{u"c"});
    ASSERT_EQ(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SQL_SCOPE_CURROW,
                                 SQL_NULLABLE),
              SQL_SUCCESS);
    EXPECT_EQ(column(2, 2), (std::vector<std::u16string>{u"a", u"b"}));
}

// A driver's rows come by scope; rows of one scope keep the driver's order.
TEST_F(CatalogSpecialColumns, RowVersionsAndDriverAnswers)
{
    columns(SQL_NO_NULLS);
    // SQL_ROWVER with no driver answer still gives the 8 columns, but no rows.
    ASSERT_EQ(
        SQLSpecialColumnsW(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE),
        SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 8);
    EXPECT_EQ(readAll(8).size(), 0u);
    stmt->specialAnswers = true;
    stmt->results[Source::Special] = {
        {Cell::n(SQL_SCOPE_SESSION), Cell::t(u"late"), Cell::n(SQL_TYPE_DATE), Cell::t(u"date"), Cell::n(10),
         Cell::n(6), Cell::null(), Cell::n(SQL_PC_NOT_PSEUDO)},
        {Cell::n(SQL_SCOPE_CURROW), Cell::t(u"rowid"), Cell::n(SQL_BIGINT), Cell::t(u"bigint"), Cell::n(19), Cell::n(8),
         Cell::n(0), Cell::n(SQL_PC_PSEUDO)},
        {Cell::n(SQL_SCOPE_CURROW), Cell::t(u"alpha"), Cell::n(SQL_BIGINT), Cell::t(u"bigint"), Cell::n(19), Cell::n(8),
         Cell::n(0), Cell::n(SQL_PC_NOT_PSEUDO)},
    };
    ASSERT_EQ(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SQL_SCOPE_CURROW,
                                 SQL_NULLABLE),
              SQL_SUCCESS);
    // Rows are sorted by SCOPE, 0 before 2. rowid stays before alpha as the driver sent them,
    // although alpha would sort first by name. PSEUDO_COLUMN 2 is SQL_PC_PSEUDO.
    std::vector<std::vector<std::u16string>> expected = {
        {u"0", u"rowid", u"-5", u"bigint", u"19", u"8", u"0", u"2"},
        {u"0", u"alpha", u"-5", u"bigint", u"19", u"8", u"0", u"1"},
        {u"2", u"late", u"91", u"date", u"10", u"6", u"<null>", u"1"},
    };
    EXPECT_EQ(readAll(8), expected);
    // A null table name fails with kBaseIdxNullPointer, even with a driver answer scripted.
    expectFailedAndReset(
        SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, SQL_SCOPE_CURROW, SQL_NULLABLE),
        kBaseIdxNullPointer);
}

TEST_F(CatalogFunctions, PrimaryAndForeignKeysInKeyOrder)
{
    auto pk = [](int16_t seq, const char16_t* column) {
        return Row{Cell::null(), Cell::t(u"db"), Cell::t(u"t"), Cell::t(column), Cell::n(seq), Cell::t(u"pk_t")};
    };
    // The rows are scripted out of order; the result sorts them by KEY_SEQ to a, b, c.
    stmt->results[Source::Primary] = {pk(2, u"b"), pk(1, u"a"), pk(3, u"c")};
    ASSERT_EQ(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 6);
    EXPECT_EQ(column(4, 6), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    expectFailedAndReset(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, nullptr, 0), kBaseIdxNullPointer);
    expectFailedAndReset(SQLPrimaryKeysW(stmt, SW(u"cat"), SQL_NTS, nullptr, 0, SW(u"t"), SQL_NTS), kBaseIdxBadLength);

    // Cells follow SQLForeignKeys' 14 columns: 6 FKTABLE_NAME, 8 KEY_SEQ, 9 UPDATE_RULE (always
    // SQL_RESTRICT here), 10 DELETE_RULE and 13 DEFERRABILITY, which is left NULL.
    auto fk = [](const char16_t* fkTable, int16_t seq, int32_t deleteRule) {
        return Row{Cell::null(),        Cell::t(u"db"),   Cell::t(u"p"),    Cell::t(u"id"), Cell::null(),
                   Cell::t(u"db"),      Cell::t(fkTable), Cell::t(u"p_id"), Cell::n(seq),   Cell::n(SQL_RESTRICT),
                   Cell::n(deleteRule), Cell::null(),     Cell::null(),     Cell::null()};
    };
    stmt->results[Source::Foreign] = {fk(u"orders", 2, SQL_RESTRICT), fk(u"lines", 1, SQL_CASCADE),
                                      fk(u"orders", 1, SQL_NO_ACTION)};
    ASSERT_EQ(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 14);
    std::vector<std::vector<std::u16string>> rows;
    for (const auto& r : readAll(14))
        rows.push_back({r[6], r[8], r[9], r[10], r[13]});
    // Rows are sorted by FKTABLE_NAME, then KEY_SEQ. UPDATE_RULE reads 1. orders' second key was
    // given SQL_RESTRICT as its delete rule, yet it reads back as 3, the same as its SQL_NO_ACTION
    // first key.
    std::vector<std::vector<std::u16string>> expected = {
        {u"lines", u"1", u"1", u"0", u"<null>"},
        {u"orders", u"1", u"1", u"3", u"<null>"},
        {u"orders", u"2", u"1", u"3", u"<null>"},
    };
    EXPECT_EQ(rows, expected);
}

// Cells follow SQLProcedures' 8 columns. The three NUM_* columns are NULL, REMARKS is "note", and
// PROCEDURE_TYPE is SQL_PT_PROCEDURE (1).
Row procRow(const char16_t* schema, const char16_t* name)
{
    return {Cell::null(), Cell::t(schema), Cell::t(name),    Cell::null(),
            Cell::null(), Cell::null(),    Cell::t(u"note"), Cell::n(SQL_PT_PROCEDURE)};
}

// Cells follow SQLProcedureColumns' 19 columns: 3 name, 4 COLUMN_TYPE, 5 DATA_TYPE, 6 TYPE_NAME, 7
// COLUMN_SIZE 10 and 11 NULLABLE. IS_NULLABLE (18) defaults to NULL, so the statement has to fill
// it in.
Row procColumnRow(const char16_t* proc, const char16_t* column, int16_t columnType, int16_t type, int16_t nullable,
                  Cell isNullable = Cell::null())
{
    Row r(19, Cell::null());
    r[1] = Cell::t(u"db");
    r[2] = Cell::t(proc);
    r[3] = Cell::t(column);
    r[4] = Cell::n(columnType);
    r[5] = Cell::n(type);
    r[6] = Cell::t(u"t");
    r[7] = Cell::n(10);
    r[11] = Cell::n(nullable);
    r[18] = isNullable;
    return r;
}

TEST_F(CatalogFunctions, ProceduresMatchTheirPatterns)
{
    stmt->results[Source::Procs] = {procRow(u"db", u"report"), procRow(u"db", u"purge"), procRow(u"other", u"print"),
                                    procRow(u"db", u"p_x")};
    // The schema pattern "DB" matches the lower-case schema db and excludes other. "p%" keeps p_x
    // and purge but not report. p_x sorts first because '_' comes before 'u'.
    ASSERT_EQ(SQLProceduresW(stmt, nullptr, 0, SW(u"DB"), SQL_NTS, SW(u"p%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 8);
    EXPECT_EQ(column(3, 8), (std::vector<std::u16string>{u"p_x", u"purge"}));
    // The escaped underscore matches only a literal '_', so the pattern selects p_x alone.
    ASSERT_EQ(SQLProceduresW(stmt, nullptr, 0, nullptr, 0, SW(u"p\\_x"), SQL_NTS), SQL_SUCCESS);
    std::vector<std::vector<std::u16string>> expected = {
        {u"<null>", u"db", u"p_x", u"<null>", u"<null>", u"<null>", u"note", u"1"}};
    EXPECT_EQ(readAll(8), expected);
    // 129 characters is one more than SQL_MAX_PROCEDURE_NAME_LEN, so the call is refused as
    // kBaseIdxBadLength.
    std::u16string tooLong(129, u'p');
    expectFailedAndReset(SQLProceduresW(stmt, nullptr, 0, nullptr, 0, SW(tooLong.c_str()), SQL_NTS), kBaseIdxBadLength);
}

TEST_F(CatalogFunctions, ProcedureColumnsAreNumberedAndOrdered)
{
    stmt->results[Source::ProcCols] = {
        procColumnRow(u"p", u"col", SQL_RESULT_COL, SQL_VARCHAR, SQL_NULLABLE),
        procColumnRow(u"p", u"rc", SQL_RETURN_VALUE, SQL_INTEGER, SQL_NO_NULLS),
        procColumnRow(u"p", u"in", SQL_PARAM_INPUT, SQL_INTEGER, SQL_NULLABLE_UNKNOWN),
        procColumnRow(u"p", u"out", SQL_PARAM_OUTPUT, SQL_TYPE_DATE, SQL_NULLABLE, Cell::t(u"YES")),
        procColumnRow(u"q", u"skip", SQL_PARAM_INPUT, SQL_INTEGER, SQL_NULLABLE),
    };
    // Only procedure p matches, so q's skip row is left out.
    ASSERT_EQ(SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, SW(u"p"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 19);
    std::vector<std::vector<std::u16string>> rows;
    // Read back: 3 name, 9 DECIMAL_DIGITS, 14 SQL_DATA_TYPE, 15 SQL_DATETIME_SUB, 17
    // ORDINAL_POSITION and 18 IS_NULLABLE.
    for (const auto& r : readAll(19))
        rows.push_back({r[3], r[9], r[14], r[15], r[17], r[18]});
    // Numbered in the driver's order (the return value takes no place),
    // listed return value first, then parameters, then result columns.
    std::vector<std::vector<std::u16string>> expected = {
        {u"rc", u"0", u"4", u"<null>", u"0", u"NO"},
        {u"in", u"0", u"4", u"<null>", u"2", u""},
        {u"out", u"<null>", u"9", u"1", u"3", u"YES"},
        {u"col", u"<null>", u"12", u"<null>", u"1", u"YES"},
    };
    // The integers get DECIMAL_DIGITS 0, and the date and varchar get NULL. The date's
    // SQL_DATA_TYPE is 9 with subcode 1. IS_NULLABLE comes from NULLABLE: NO for no nulls, empty
    // for unknown, YES for nullable; out's scripted YES is kept.
    EXPECT_EQ(rows, expected);
}

// A null pointer becomes a NULL cell, and the row is as long as the list.
Row privilegeRow(std::vector<const char16_t*> values)
{
    Row r;
    for (const char16_t* v : values)
        r.push_back(v != nullptr ? Cell::t(v) : Cell::null());
    return r;
}

// Columns: 3 COLUMN_NAME, 4 GRANTOR, 5 GRANTEE, 6 PRIVILEGE. c's ALL row, granted to s, becomes
// four rows whose grantor is _SYSTEM. b's row, granted to bob with lower-case all, stays a single
// row with grantor dba. Rows are ordered by column name, then privilege.
TEST_F(CatalogFunctions, ColumnPrivilegesExpandAllAndShowTheOwnersGrantAsSystem)
{
    stmt->results[Source::ColPrivs] = {
        privilegeRow({nullptr, u"s", u"t", u"c", u"dba", u"s", u"ALL", u"YES"}),
        privilegeRow({nullptr, u"s", u"t", u"b", u"dba", u"bob", u"all", u"NO"}),
        privilegeRow({nullptr, u"s", u"t", u"x", u"dba", u"bob", u"SELECT", u"NO"}),
    };
    ASSERT_EQ(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 8);
    std::vector<std::vector<std::u16string>> rows;
    for (const auto& r : readAll(8))
        rows.push_back({r[3], r[4], r[6]});
    std::vector<std::vector<std::u16string>> expected = {
        {u"b", u"dba", u"all"},        {u"c", u"_SYSTEM", u"INSERT"}, {u"c", u"_SYSTEM", u"REFERENCES"},
        {u"c", u"_SYSTEM", u"SELECT"}, {u"c", u"_SYSTEM", u"UPDATE"}, {u"x", u"dba", u"SELECT"},
    };
    EXPECT_EQ(rows, expected);
    // "C%" matches the lower-case column c and so returns its four expanded rows.
    ASSERT_EQ(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, SW(u"C%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(column(4, 8).size(), 4u);
    expectFailedAndReset(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
                         kBaseIdxNullPointer);
}

// Columns: 3 GRANTOR, 5 PRIVILEGE. Schema s excludes the other row, and ALL becomes five
// privileges, DELETE included, with the grantor dba kept.
TEST_F(CatalogFunctions, TablePrivilegesExpandAllIntoFiveAndKeepTheGrantor)
{
    stmt->results[Source::TabPrivs] = {
        privilegeRow({nullptr, u"s", u"t", u"dba", u"s", u"ALL", u"YES"}),
        privilegeRow({nullptr, u"other", u"t", u"dba", u"s", u"SELECT", u"YES"}),
    };
    ASSERT_EQ(SQLTablePrivilegesW(stmt, nullptr, 0, SW(u"s"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(columnCount(), 7);
    std::vector<std::vector<std::u16string>> rows;
    for (const auto& r : readAll(7))
        rows.push_back({r[3], r[5]});
    std::vector<std::vector<std::u16string>> expected = {
        {u"dba", u"DELETE"}, {u"dba", u"INSERT"}, {u"dba", u"REFERENCES"}, {u"dba", u"SELECT"}, {u"dba", u"UPDATE"},
    };
    EXPECT_EQ(rows, expected);
    // With no schema both rows match: five expanded rows plus other's SELECT row make six.
    ASSERT_EQ(SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(readAll(7).size(), 6u);
}

TEST_F(CatalogFunctions, AHookFailureLeavesNoResult)
{
    // The base statement's hooks fail without a driver; its diagnostics are
    // the driver's to post.
    BaseStatement* s = nullptr;
    // This statement belongs to the test rather than the fixture, so it is deleted at the end.
    ASSERT_TRUE(katest::take(katest::makeStatement<BaseCatalogStatement>(conn), &s));
    EXPECT_EQ(SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(s->catalogResults.currentHolder(), nullptr);
    EXPECT_EQ(s->statementState(), BaseStmtState::allocated);
    delete s;
}

}  // namespace
