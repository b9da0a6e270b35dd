// The catalog framework over a scripted driver: SQLTables and SQLColumns
// results built from the hook's rows, filtered, sorted and read back through
// the statement's fetch and SQLGetData; argument preparation and matching
// with the answers the Hive connection gives.
#include "catalog/basecata.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <malloc.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/basecols.h"
#include "catalog/basetabl.h"
#include "catalog/catalogholder.h"
#include "catalog/catalognames.h"
#include "kamessages.h"
#include "odbc/desc/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/core/basestmterr.h"
#include "support/alloccount.h"
#include "support/catalogrows.h"
#include "support/connfixture.h"
#include "support/teststatement.h"
#include "support/u16.h"

namespace {

using katest::SW;
using katest::W;

using katest::Cell;
using katest::Row;

// A statement whose catalog hooks start a scripted driver result.
class ScriptedCatalogStatement : public BaseCatalogStatement {
public:
    explicit ScriptedCatalogStatement(BaseConnection* conn) noexcept : BaseCatalogStatement(conn) {}

    // The scripted driver result. cursor counts the rows handed out, so rows[cursor - 1] is the
    // current row, and 0 means none has been fetched.
    std::vector<Row> rows;
    size_t cursor = 0;
    int hookCalls = 0;
    // When set, tablesHook posts a general error and fails, after it has filled in the type set.
    bool failHook = false;
    // What the table-type enumeration's hook puts in the type set.
    uint32_t typeSetForTypes = kCatalogTypeTable | kCatalogTypeView | kCatalogTypeSystemTable;

    // Each SQLTables call comes here. Resetting cursor replays the scripted rows from the first
    // one, so a test can call again after SQL_CLOSE.
    KaStatus tablesHook(const uint16_t*, int16_t) noexcept override
    {
        ++hookCalls;
        cursor = 0;
        // The cast holds because this hook runs for SQLTables, whose current holder is a
        // BaseTablesInfoW.
        auto* h = static_cast<BaseTablesInfoW*>(catalogResults.currentHolder());
        if (h->enumeration == kTablesTypes)
            h->typeSet = typeSetForTypes;
        if (failHook) {
            // The error is posted before the failure is returned, so the statement's diagnostics
            // hold a record for the caller.
            basePostError(kBaseIdxGeneralError);
            return KaStatus::failure();
        }
        return KaStatus::success();
    }
    KaStatus columnsHook() noexcept override
    {
        ++hookCalls;
        cursor = 0;
        return KaStatus::success();
    }
    // Sets *end to 1 once every row has been handed out. Otherwise it advances cursor to the row
    // just fetched: with two rows, the calls give rows 1 and 2, then end.
    KaStatus catalogFetchRow(int16_t* end) noexcept override
    {
        if (cursor >= rows.size()) {
            *end = 1;
            return KaStatus::success();
        }
        ++cursor;
        *end = 0;
        return KaStatus::success();
    }
    KaStatus catalogColumnData(uint16_t column, int16_t cType, BaseOutString* out) noexcept override
    {
        // Reads from the row the last fetch stood on, so it needs a fetch (or a cursor set by
        // hand) first.
        return katest::putScriptedCell(rows[cursor - 1], column, cType, out);
    }
};

// The driver's answer to which wide column types SQLColumns lists under
// their narrow names.
class NarrowingConnection : public katest::TestStmtConnection {
public:
    using TestStmtConnection::TestStmtConnection;
    // Returns 0 for any type name listed in narrowTypeNames. With "varchar" listed, a column of
    // that type name is reported as SQL_VARCHAR (12) instead of SQL_WVARCHAR (-9); every other
    // name goes to the base answer.
    int16_t columnsWideTypes(int32_t reserved, const uint16_t* typeName) noexcept override
    {
        for (const std::u16string& name : narrowTypeNames)
            if (typeName != nullptr && katest::u16(typeName) == name)
                return 0;
        return TestStmtConnection::columnsWideTypes(reserved, typeName);
    }
    std::vector<std::u16string> narrowTypeNames;
};

class CatalogFramework : public katest::ConnectedFixture<katest::TestEnvOf<NarrowingConnection>> {
protected:
    void SetUp() override
    {
        // The answers of the Hive connection.
        control.numberInfo[SQL_IDENTIFIER_CASE] = SQL_IC_LOWER;
        control.numberInfo[SQL_QUOTED_IDENTIFIER_CASE] = SQL_IC_LOWER;
        // A catalog name length of 0 is how the source has no catalogs. The tests that refuse a
        // catalog argument, or accept a null one, rely on it.
        control.numberInfo[SQL_MAX_CATALOG_NAME_LEN] = 0;
        // The 128 here is the TABLE_NAME column size SQLDescribeColW reports below.
        control.numberInfo[SQL_MAX_SCHEMA_NAME_LEN] = 128;
        control.numberInfo[SQL_MAX_TABLE_NAME_LEN] = 128;
        control.numberInfo[SQL_MAX_COLUMN_NAME_LEN] = 128;
        control.textInfo[SQL_IDENTIFIER_QUOTE_CHAR] = u"`";
        control.textInfo[SQL_SEARCH_PATTERN_ESCAPE] = u"\\";
        ConnectedFixture::SetUp();
        // Stops when the base setup hit a fatal assertion, since conn may not be usable.
        if (HasFatalFailure())
            return;
        conn->optionsForTest().cursor.staticCursorOps |= 1;
        BaseStatement* s = nullptr;
        // The statement is made as a ScriptedCatalogStatement and handed out as a base pointer, so
        // casting it back is sound.
        ASSERT_TRUE(katest::take(katest::makeStatement<ScriptedCatalogStatement>(conn), &s));
        stmt = static_cast<ScriptedCatalogStatement*>(s);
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
            out.push_back(readRow(n));
        }
        return out;
    }

    // The buffer holds 63 characters and a terminator. A longer text would be truncated, returning
    // SQL_SUCCESS_WITH_INFO and failing the check.
    std::vector<std::u16string> readRow(uint16_t n)
    {
        std::vector<std::u16string> row;
        for (uint16_t c = 1; c <= n; ++c) {
            uint16_t buffer[64] = {};
            SQLLEN indicator = 0;
            EXPECT_EQ(SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
            row.push_back(indicator == SQL_NULL_DATA ? u"<null>" : katest::u16(buffer));
        }
        return row;
    }

    uint16_t lastState()
    {
        // Reads the newest diagnostic record; 0 stands for an empty list.
        const size_t n = stmt->diagnostics.recordCount();
        return n == 0 ? 0 : stmt->diagnostics.recordAt(n - 1)->sqlstateMsg;
    }

    ScriptedCatalogStatement* stmt = nullptr;
};

// The five SQLTables columns in order: the catalog is always NULL, then schema, name, type and
// remarks, with remarks NULL unless given.
Row tableRow(const char16_t* schema, const char16_t* name, const char16_t* type, const char16_t* remarks = nullptr)
{
    return {Cell::null(), Cell::t(schema), Cell::t(name), Cell::t(type), remarks ? Cell::t(remarks) : Cell::null()};
}

TEST_F(CatalogFramework, TablesAreFilteredByTypeSortedByTypeThenNameAndWithoutDuplicates)
{
    stmt->rows = {tableRow(u"db", u"orders", u"TABLE"),         tableRow(u"db", u"v_orders", u"VIEW"),
                  tableRow(u"db", u"Emp", u"TABLE", u"people"), tableRow(u"db", u"emp", u"TABLE"),
                  tableRow(u"db", u"orders", u"TABLE"),         tableRow(u"db", u"tmp1", u"TEMPORARY TABLE"),
                  tableRow(u"sys", u"idx", u"SYSTEM TABLE")};
    // The type list keeps TABLE and SYSTEM TABLE, so VIEW and TEMPORARY TABLE drop out. The second
    // db.orders appears only once, while Emp and emp both stay: the comparison keeps case. SYSTEM
    // TABLE sorts before TABLE, and "Emp" sorts before "emp".
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, SW(u"'TABLE', 'SYSTEM TABLE'"), SQL_NTS),
              SQL_SUCCESS);
    std::vector<std::vector<std::u16string>> expected = {
        {u"<null>", u"sys", u"idx", u"SYSTEM TABLE", u"<null>"},
        {u"<null>", u"db", u"Emp", u"TABLE", u"people"},
        {u"<null>", u"db", u"emp", u"TABLE", u"<null>"},
        {u"<null>", u"db", u"orders", u"TABLE", u"<null>"},
    };
    EXPECT_EQ(readAll(5), expected);
    // Reading to the end does not close the cursor; it stays open until SQL_CLOSE.
    EXPECT_EQ(stmt->statementState(), BaseStmtState::cursorOpen);
}

TEST_F(CatalogFramework, TablesResultColumnsAreWideUnlessTheApplicationIsAnsi)
{
    for (bool ansi : {false, true}) {
        SCOPED_TRACE(ansi);
        // The flag is never cleared, so the loop must run the wide case first.
        if (ansi)
            conn->connectionFlags |= kBaseConnAnsiApp;
        stmt->rows = {tableRow(u"db", u"t", u"TABLE")};
        ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
        uint16_t name[32] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, 3, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(katest::u16(name), u"TABLE_NAME");
        EXPECT_EQ(type, ansi ? SQL_VARCHAR : SQL_WVARCHAR);
        EXPECT_EQ(size, 128u);
        // Closing lets the next SQLTablesW run; an open cursor is refused, as a later test shows.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

// What an application sizes its buffers by: a wide column's octet length is
// two bytes a character, and long qualifiers make the catalog column 1024
// characters long (its other names stay 128).
TEST_F(CatalogFramework, TablesColumnSizesAndOctetLengthsFollowTheQualifiersAndTheWidth)
{
    // Octet lengths are two bytes a character when wide: 128 × 2 = 256, and with long qualifiers
    // 1024 × 2 = 2048. ANSI keeps them equal to the size.
    struct Case {
        bool ansi;
        bool longQualifiers;
        SQLULEN catalogSize;
        SQLLEN catalogOctets;
        SQLLEN nameOctets;
    } cases[] = {
        {false, false, 128, 256, 256},
        {true, false, 128, 128, 128},
        {false, true, 1024, 2048, 256},
        {true, true, 1024, 1024, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ansi) + " " + std::to_string(c.longQualifiers));
        // The flag is set or cleared on each pass, because the cases alternate.
        if (c.ansi)
            conn->connectionFlags |= kBaseConnAnsiApp;
        else
            conn->connectionFlags &= ~kBaseConnAnsiApp;
        conn->optionsForTest().useLongQualifiers = c.longQualifiers;
        stmt->rows = {tableRow(u"db", u"t", u"TABLE")};
        ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
        uint16_t name[32] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, 1, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(katest::u16(name), u"TABLE_CAT");
        EXPECT_EQ(size, c.catalogSize);
        ASSERT_EQ(SQLDescribeColW(stmt, 3, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(size, 128u);
        SQLLEN octets = 0;
        ASSERT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        EXPECT_EQ(octets, c.catalogOctets);
        ASSERT_EQ(SQLColAttributeW(stmt, 3, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        EXPECT_EQ(octets, c.nameOctets);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

TEST_F(CatalogFramework, AWorkaroundHidesTheCatalogColumn)
{
    stmt->rows = {{Cell::t(u"cat"), Cell::t(u"db"), Cell::t(u"t"), Cell::t(u"TABLE"), Cell::null()}};
    // With the workaround value 0x2, column 1 reads NULL even though the driver gave "cat", while
    // the table name still comes through.
    for (uint64_t wa : {uint64_t{0}, uint64_t{0x2}}) {
        SCOPED_TRACE(wa);
        conn->optionsForTest().workarounds = wa;
        ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
        const std::vector<std::u16string> row = readAll(3).at(0);
        EXPECT_EQ(row[0], wa != 0 ? u"<null>" : u"cat");
        EXPECT_EQ(row[2], u"t");
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

TEST_F(CatalogFramework, TableTypeEnumerationListsTheDriversTypesWithoutReadingRows)
{
    stmt->rows = {tableRow(u"db", u"t", u"TABLE")};
    // Empty catalog, schema and table with types "%" ask for the type list. The rows are never
    // fetched, so cursor stays 0. The three types come from typeSetForTypes, sorted.
    ASSERT_EQ(SQLTablesW(stmt, SW(u""), 0, SW(u""), 0, SW(u""), 0, SW(u"%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(stmt->cursor, 0u);
    std::vector<std::vector<std::u16string>> expected = {
        {u"<null>", u"<null>", u"<null>", u"SYSTEM TABLE", u"<null>"},
        {u"<null>", u"<null>", u"<null>", u"TABLE", u"<null>"},
        {u"<null>", u"<null>", u"<null>", u"VIEW", u"<null>"},
    };
    EXPECT_EQ(readAll(5), expected);
}

TEST_F(CatalogFramework, SchemaEnumerationKeepsOnlyTheSchemaAndDropsDuplicates)
{
    stmt->rows = {tableRow(u"zeta", u"x", u"TABLE"), tableRow(u"alpha", u"y", u"TABLE"),
                  tableRow(u"zeta", u"z", u"TABLE")};
    // A schema of "%" with the other names empty asks for schemas only. zeta comes twice and is
    // listed once, and the schemas are sorted.
    ASSERT_EQ(SQLTablesW(stmt, SW(u""), 0, SW(u"%"), 1, SW(u""), 0, nullptr, 0), SQL_SUCCESS);
    std::vector<std::vector<std::u16string>> expected = {
        {u"<null>", u"alpha", u"<null>", u"<null>", u"<null>"},
        {u"<null>", u"zeta", u"<null>", u"<null>", u"<null>"},
    };
    EXPECT_EQ(readAll(5), expected);
}

TEST_F(CatalogFramework, CatalogEnumerationIsRefusedWhereTheSourceHasNoCatalogs)
{
    // "%" for catalogs is refused because the catalog name length is 0. No holder is left, and the
    // statement stays allocated.
    EXPECT_EQ(SQLTablesW(stmt, SW(u"%"), SQL_NTS, SW(u""), 0, SW(u""), 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(lastState(), kBaseIdxNotSupported);
    EXPECT_EQ(stmt->catalogResults.currentHolder(), nullptr);
    EXPECT_EQ(stmt->statementState(), BaseStmtState::allocated);
}

TEST_F(CatalogFramework, ANonEmptyCatalogArgumentIsTooLong)
{
    // Under a catalog name length of 0, any non-empty catalog name is too long, with the native
    // code naming that message.
    EXPECT_EQ(SQLTablesW(stmt, SW(u"cat"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    const size_t n = stmt->diagnostics.recordCount();
    ASSERT_GT(n, 0u);
    EXPECT_EQ(stmt->diagnostics.recordAt(n - 1)->sqlstateMsg, kBaseIdxBadLength);
    EXPECT_EQ(stmt->diagnostics.recordAt(n - 1)->nativeCode, MSG_CATALOG_NAME_TOO_LONG);
}

TEST_F(CatalogFramework, AFailingHookLeavesNoResult)
{
    stmt->failHook = true;
    // After a failing hook there is no holder and no result columns, so a fetch is refused.
    EXPECT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(stmt->catalogResults.currentHolder(), nullptr);
    EXPECT_EQ(stmt->resultSet.columnCount(), 0);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
}

// A reset that failed part way can leave the last catalog result's holder
// behind with the statement allocated again: the next catalog call, even
// one that fails, never serves that holder's rows as its own.
TEST_F(CatalogFramework, AHolderLeftByAFailedResetIsNotTheNextResult)
{
    // The application's descriptor of the result.
    BaseIRD* described = stmt->ird.get();
    stmt->rows = {tableRow(u"db", u"stale", u"TABLE")};
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_NE(stmt->catalogResults.currentHolder(), nullptr);
    // Puts the statement back to allocated while the holder stays, as a reset that failed part way
    // would leave it.
    stmt->setStateForTest(BaseStmtState::allocated);
    // A new result goes into that descriptor, not into one nested above the
    // holder left behind.
    stmt->rows = {tableRow(u"db", u"next", u"TABLE")};
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->ird.get(), described);
    // next is null: the new holder was not stacked above the one left behind.
    EXPECT_EQ(stmt->catalogResults.currentHolder()->next, nullptr);
    EXPECT_EQ(readAll(5).at(0).at(2), u"next");
    stmt->setStateForTest(BaseStmtState::allocated);
    stmt->failHook = true;
    // Even a failing call drops the holder left behind, so no stale rows can be fetched.
    EXPECT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(stmt->catalogResults.currentHolder(), nullptr);
    EXPECT_EQ(stmt->resultSet.columnCount(), 0);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    stmt->failHook = false;
    stmt->rows = {tableRow(u"db", u"fresh", u"TABLE")};
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    const std::vector<std::vector<std::u16string>> expected = {{u"<null>", u"db", u"fresh", u"TABLE", u"<null>"}};
    EXPECT_EQ(readAll(5), expected);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // After SQL_CLOSE the statement still uses the descriptor it started with.
    EXPECT_EQ(stmt->ird.get(), described);
}

TEST_F(CatalogFramework, AnOpenCursorIsRefusedAndStaysOpen)
{
    stmt->rows = {tableRow(u"db", u"a", u"TABLE"), tableRow(u"db", u"b", u"TABLE")};
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // One row has been fetched, so the cursor is open and a new catalog call is refused with a
    // cursor state error.
    EXPECT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(lastState(), kBaseIdxCursorState);
    // The refused call kept the cursor where it was, so the next fetch gives the second row, "b".
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(readRow(3)[2], u"b");
}

TEST_F(CatalogFramework, NestedHoldersWorkInTheirOwnDescriptorAndPutTheOuterOneBack)
{
    stmt->rows = {tableRow(u"db", u"a", u"TABLE")};
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    BaseIRD* outer = stmt->ird.get();
    auto* nested = new BaseTablesInfoW(stmt);
    // Pushing a holder gives the statement a new, empty descriptor; popping it brings back the
    // outer one with its five columns.
    ASSERT_TRUE(stmt->catalogResults.pushColumnsInfo(*stmt, nested).ok());
    EXPECT_NE(stmt->ird.get(), outer);
    EXPECT_EQ(stmt->resultSet.columnCount(), 0);
    EXPECT_TRUE(stmt->catalogResults.popColumnsInfo(*stmt).ok());
    EXPECT_EQ(stmt->ird.get(), outer);
    EXPECT_EQ(stmt->resultSet.columnCount(), 5);
    // A holder left nested is undone with the statement's reset.
    ASSERT_TRUE(stmt->catalogResults.pushColumnsInfo(*stmt, new BaseTablesInfoW(stmt)).ok());
    // A holder still pushed is removed by resetStatement, which puts the outer descriptor back and
    // leaves no holder.
    ASSERT_TRUE(stmt->resetStatement().ok());
    EXPECT_EQ(stmt->ird.get(), outer);
    EXPECT_EQ(stmt->catalogResults.currentHolder(), nullptr);
}

// The 18 SQLColumns columns in order. COLUMN_SIZE and BUFFER_LENGTH both take size, DECIMAL_DIGITS
// is 0, NUM_PREC_RADIX is 10, and SQL_DATA_TYPE repeats the type. CHAR_OCTET_LENGTH is octets and
// ORDINAL_POSITION is position; the rest are NULL.
Row columnRow(const char16_t* table, const char16_t* column, int16_t type, const char16_t* typeName, int32_t size,
              Cell octets, int32_t position)
{
    return {Cell::null(),  Cell::t(u"db"), Cell::t(table), Cell::t(column), Cell::n(type),         Cell::t(typeName),
            Cell::n(size), Cell::n(size),  Cell::n(0),     Cell::n(10),     Cell::n(SQL_NULLABLE), Cell::null(),
            Cell::null(),  Cell::n(type),  Cell::null(),   octets,          Cell::n(position),     Cell::null()};
}

class CatalogColumns : public CatalogFramework {
protected:
    void SetUp() override
    {
        CatalogFramework::SetUp();
        if (HasFatalFailure())
            return;
        // Table b's rows come first and out of position order; the framework
        // orders tables by name and columns by position.
        stmt->rows = {
            columnRow(u"b", u"b2", SQL_INTEGER, u"int", 10, Cell::null(), 2),
            columnRow(u"b", u"b1", SQL_WVARCHAR, u"varchar", 40, Cell::null(), 1),
            columnRow(u"b", u"b3", SQL_TYPE_TIMESTAMP, u"timestamp", 29, Cell::null(), 3),
            columnRow(u"a", u"a1", SQL_BIGINT, u"bigint", 19, Cell::null(), 1),
            columnRow(u"a", u"a2", SQL_WVARCHAR, u"string", 300, Cell::null(), 2),
        };
        // A static cursor lets the tests fetch by absolute position, which a forward-only ODBC
        // cursor refuses.
        stmt->attributeValues[kBaseAttrCursorType] = SQL_CURSOR_STATIC;
    }
};

TEST_F(CatalogColumns, RowsRunAcrossTablesInNameAndPositionOrder)
{
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    std::vector<std::u16string> names;
    for (const auto& r : readAll(4))
        names.push_back(r[2] + u"." + r[3]);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.a1", u"a.a2", u"b.b1", u"b.b2", u"b.b3"}));
}

TEST_F(CatalogColumns, AbsolutePositionsCountColumnRowsAndRestartWhenGoingBack)
{
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    struct Step {
        int64_t row;
        const char16_t* column;  // null: no row
    };
    // The result order is a1, a2, b1, b2, b3. Row 4 is b2; going back to 2 gives a2. Row 6 is past
    // the five rows, and row 1 after that still works.
    const Step steps[] = {{4, u"b2"}, {2, u"a2"}, {5, u"b3"}, {6, nullptr}, {1, u"a1"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        const int16_t rc = SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, s.row);
        if (s.column == nullptr) {
            EXPECT_EQ(rc, SQL_NO_DATA);
            continue;
        }
        ASSERT_EQ(rc, SQL_SUCCESS);
        EXPECT_EQ(readRow(4)[3], s.column);
    }
}

TEST_F(CatalogColumns, DerivedValuesFollowTheType)
{
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, SW(u"b"), SQL_NTS, SW(u"b3"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    auto shortOf = [&](uint16_t c, SQLLEN* ind) {
        int16_t v = -99;
        EXPECT_EQ(SQLGetData(stmt, c, SQL_C_SSHORT, &v, sizeof v, ind), SQL_SUCCESS);
        return v;
    };
    SQLLEN ind = 0;
    // A timestamp column gives its concise type 93 in DATA_TYPE, SQL_DATETIME in SQL_DATA_TYPE,
    // and SQL_CODE_TIMESTAMP in SQL_DATETIME_SUB.
    EXPECT_EQ(shortOf(5, &ind), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(shortOf(14, &ind), SQL_DATETIME);
    EXPECT_EQ(shortOf(15, &ind), SQL_CODE_TIMESTAMP);
    int32_t octets = 0;
    EXPECT_EQ(SQLGetData(stmt, 16, SQL_C_SLONG, &octets, sizeof octets, &ind), SQL_SUCCESS);
    // A non-character column's missing CHAR_OCTET_LENGTH stays NULL.
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // A character column without CHAR_OCTET_LENGTH reports its size there,
    // and has no SQL_DATETIME_SUB.
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, SW(u"a"), SQL_NTS, SW(u"a2"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 16, SQL_C_SLONG, &octets, sizeof octets, &ind), SQL_SUCCESS);
    EXPECT_EQ(octets, 300);
    // Only the indicator matters here; the value read is ignored.
    shortOf(15, &ind);
    EXPECT_EQ(ind, SQL_NULL_DATA);
}

TEST_F(CatalogColumns, AnOdbc2ApplicationSeesTheOldDateTimeTypeNumbers)
{
    // In ODBC 2 mode, DATA_TYPE takes the old SQL_TIMESTAMP number, while SQL_DATA_TYPE stays
    // SQL_DATETIME.
    conn->env->odbc2Mode = 1;
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, SW(u"b"), SQL_NTS, SW(u"b3"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    int16_t dataType = 0;
    int16_t sqlDataType = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 5, SQL_C_SSHORT, &dataType, sizeof dataType, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 14, SQL_C_SSHORT, &sqlDataType, sizeof sqlDataType, &ind), SQL_SUCCESS);
    EXPECT_EQ(dataType, SQL_TIMESTAMP);
    EXPECT_EQ(sqlDataType, SQL_DATETIME);
    conn->env->odbc2Mode = 0;
}

TEST_F(CatalogColumns, PatternsDropTablesAndColumnsCaseBlind)
{
    // "DB" matches the schema "db" although the case differs, and "_2" matches any two-character
    // name ending in 2: a2 and b2.
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, SW(u"DB"), SQL_NTS, SW(u"%"), SQL_NTS, SW(u"_2"), SQL_NTS), SQL_SUCCESS);
    std::vector<std::u16string> names;
    for (const auto& r : readAll(4))
        names.push_back(r[2] + u"." + r[3]);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.a2", u"b.b2"}));
    // A table whose columns all fail the pattern is not listed.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // "b%" matches b1, b2 and b3. Table a has no match and gives no rows, so three rows remain.
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, SW(u"b%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(readAll(4).size(), 3u);
}

TEST_F(CatalogColumns, VarcharThresholdAndMinimumSizeChangeTheReportedType)
{
    // a2 is SQL_WVARCHAR of size 300, above the wide threshold of 255, so it becomes
    // SQL_WLONGVARCHAR. Its size is raised to the minimum of 1000, and its octets are 2 × 1000 =
    // 2000.
    conn->optionsForTest().varcharThreshold = 255;
    conn->optionsForTest().wvarcharThreshold = 255;
    conn->optionsForTest().minWLongVarcharSize = 1000;
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, SW(u"a"), SQL_NTS, SW(u"a2"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    int16_t type = 0;
    int32_t size = 0;
    int32_t octets = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 5, SQL_C_SSHORT, &type, sizeof type, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 7, SQL_C_SLONG, &size, sizeof size, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 16, SQL_C_SLONG, &octets, sizeof octets, &ind), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_WLONGVARCHAR);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(octets, 2000);
}

TEST_F(CatalogColumns, TheDriverMayListSomeWideTypesUnderTheirNarrowNames)
{
    // Every type stays as the driver gave it until the driver names one.
    auto typesOf = [&] {
        std::vector<std::u16string> types;
        EXPECT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
        for (const auto& r : readAll(5))
            types.push_back(r[3] + u"=" + r[4]);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        return types;
    };
    EXPECT_EQ(typesOf(), (std::vector<std::u16string>{u"a1=-5", u"a2=-9", u"b1=-9", u"b2=4", u"b3=93"}));
    static_cast<NarrowingConnection*>(conn)->narrowTypeNames = {u"varchar"};
    // Only b1, whose type name is "varchar", turns narrow (12). a2's type name is "string", so it
    // stays -9.
    EXPECT_EQ(typesOf(), (std::vector<std::u16string>{u"a1=-5", u"a2=-9", u"b1=12", u"b2=4", u"b3=93"}));
}

TEST_F(CatalogColumns, ALongCommentIsKeptWhole)
{
    // 5000 characters ending in 'z', so a cut anywhere shows.
    std::u16string comment(5000, u'c');
    comment.back() = u'z';
    stmt->rows.resize(1);
    // rows[0] is now the b2 row, and cell 11 is its REMARKS, column 12.
    stmt->rows[0][11] = Cell{comment, 0, false};
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    std::vector<uint16_t> buffer(6000);
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 12, SQL_C_WCHAR, buffer.data(), buffer.size() * 2, &ind), SQL_SUCCESS);
    // The indicator counts bytes: 5000 wide characters are 10000.
    EXPECT_EQ(ind, 10000);
    EXPECT_EQ(katest::u16(buffer.data()), comment);
}

// The heap the process holds now: the sanitizer's count under
// AddressSanitizer, else the C library's.
size_t liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // glibc's uordblks is the number of bytes in allocated chunks.
    return mallinfo2().uordblks;
#endif
}

TEST_F(CatalogColumns, AResultKeepsItsTextsAtTheirOwnLength)
{
    // A warehouse's SQLColumns holds every column row until it is read:
    // each name, type and comment must cost its own length, not the size of
    // the buffer it was first read into.
    constexpr int kRows = 4000;
    stmt->rows.clear();
    std::vector<std::u16string> names(kRows);
    for (int i = 0; i < kRows; ++i) {
        names[i] = u"c" + katest::widen(std::to_string(i));
        stmt->rows.push_back(columnRow(u"t", names[i].c_str(), SQL_INTEGER, u"int", 10, Cell::null(), i + 1));
        stmt->rows.back()[11] = Cell::t(u"a short comment");
    }
    const size_t before = liveHeapBytes();
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    // Everything the call allocates and keeps is counted, result description included, so the
    // bound is on the average per row.
    const size_t held = liveHeapBytes() - before;
    EXPECT_LT(held / kRows, 1024u) << held << " bytes held for " << kRows << " rows";
    // The texts are whole.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, kRows), SQL_SUCCESS);
    uint16_t buffer[32] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_WCHAR, buffer, sizeof buffer, &ind), SQL_SUCCESS);
    // c3999 at the last position shows the text was kept whole, not just the first row's.
    EXPECT_EQ(katest::u16(buffer), names.back());
    ASSERT_EQ(SQLGetData(stmt, 12, SQL_C_WCHAR, buffer, sizeof buffer, &ind), SQL_SUCCESS);
    EXPECT_EQ(katest::u16(buffer), u"a short comment");
}

TEST_F(CatalogColumns, ARowKeepsItsTextsInOneBlock)
{
    // A warehouse's listing reads millions of rows: each costs its row
    // object and one block for all of its texts, not a block per cell.
    constexpr int kTables = 10;
    constexpr int kColumns = 100;
    stmt->rows.clear();
    std::vector<std::u16string> tables(kTables);
    std::vector<std::u16string> names(kColumns);
    for (int c = 0; c < kColumns; ++c)
        names[c] = u"column_" + katest::widen(std::to_string(c));
    for (int t = 0; t < kTables; ++t) {
        tables[t] = u"table_" + katest::widen(std::to_string(t));
        for (int c = 0; c < kColumns; ++c) {
            Row row = columnRow(tables[t].c_str(), names[c].c_str(), SQL_WVARCHAR, u"string", 100, Cell::null(), c + 1);
            row[11] = Cell::t(u"a comment");
            row[12] = Cell::t(u"'default'");
            row[17] = Cell::t(u"YES");
            stmt->rows.push_back(row);
        }
    }
    const uint64_t before = kacount::totals().allocs;
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    const uint64_t allocs = kacount::totals().allocs - before;
    // Two blocks a row and two a table; each table's array of columns
    // doubles as it grows, and the result description takes a few more.
    constexpr uint64_t kRows = kTables * kColumns;
    // With 10 tables of 100 columns, the bound is 2 × 1000 + 12 × 10 + 100 = 2220 allocations.
    EXPECT_LE(allocs, 2 * kRows + 12 * kTables + 100) << allocs << " allocations for " << kRows << " rows";
    // Every text is its own.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(kRows)), SQL_SUCCESS);
    // The expected row shows NUM_PREC_RADIX and DECIMAL_DIGITS come out NULL for this wide column,
    // though the driver gave 10 and 0. CHAR_OCTET_LENGTH, which the driver left NULL, is the size
    // 100.
    EXPECT_EQ(readRow(18), (std::vector<std::u16string>{u"<null>", u"db", tables.back(), names.back(), u"-9", u"string",
                                                        u"100", u"100", u"<null>", u"<null>", u"1", u"a comment",
                                                        u"'default'", u"-9", u"<null>", u"100", u"100", u"YES"}));
}

TEST_F(CatalogFramework, ATablesRowKeepsItsTextsInOneBlock)
{
    constexpr int kRows = 1000;
    stmt->attributeValues[kBaseAttrCursorType] = SQL_CURSOR_STATIC;
    std::vector<std::u16string> names(kRows);
    for (int i = 0; i < kRows; ++i) {
        // Numbering from 100000 gives every name six digits, so name order is the order of i and
        // the last row is t100999.
        names[i] = u"t" + katest::widen(std::to_string(100000 + i));
        stmt->rows.push_back(tableRow(u"db", names[i].c_str(), u"TABLE", u"a comment"));
    }
    const uint64_t before = kacount::totals().allocs;
    ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    const uint64_t allocs = kacount::totals().allocs - before;
    // At most two allocations a row plus 100 for the rest: 2100 for 1000 rows.
    EXPECT_LE(allocs, 2u * kRows + 100) << allocs << " allocations for " << kRows << " rows";
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, kRows), SQL_SUCCESS);
    EXPECT_EQ(readRow(5), (std::vector<std::u16string>{u"<null>", u"db", names.back(), u"TABLE", u"a comment"}));
}

// A row of two cells for the holder template: a number, and a text that
// may be NULL.
class PairRow : public KaObject {
public:
    // Keeps the text pointer itself; only the string literals given here outlive it.
    PairRow(int32_t n, const char16_t* t) noexcept : number(n), text(reinterpret_cast<const uint16_t*>(t)) {}
    CatalogCell cell(uint16_t column) const noexcept
    {
        // Column 1 is the number, column 2 the text; any other column has no cell.
        return column == 1   ? CatalogCell::longValue(number)
               : column == 2 ? CatalogCell::textValue(text)
                             : CatalogCell::none();
    }
    int32_t number;
    const uint16_t* text;
};

// A holder whose second column its own rule gives: the text upper-cased.
class PairHolder : public CatalogHolder<PairRow> {
public:
    using CatalogHolder::CatalogHolder;

protected:
    CatalogCell cellOf(const PairRow& row, uint16_t column) const noexcept override
    {
        // Column 1, a NULL text, or upper being false all fall back to the row's own cell, so NULL
        // stays NULL even when upper is set.
        if (column != 2 || row.text == nullptr || !upper)
            return CatalogHolder::cellOf(row, column);
        return CatalogCell::textValue(reinterpret_cast<const uint16_t*>(u"SHOUTED"));
    }

public:
    bool upper = false;
};

// Each entry gives the name, SQL type, nullability and column size.
const BaseCatalogColumn kPairColumns[] = {
    {reinterpret_cast<const uint16_t*>(u"NUMBER"), SQL_INTEGER, SQL_NO_NULLS, 10},
    {reinterpret_cast<const uint16_t*>(u"TEXT"), SQL_VARCHAR, SQL_NULLABLE, 128},
};

TEST_F(CatalogFramework, TheHolderTemplateReadsItsRowsCellsAndOwnsItsArguments)
{
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "cells by the holder's own rule" : "cells by the rows");
        // The steps run in order: check the state, push the holder, fill its rows, bind the
        // columns, finish the execute; then it can be fetched like a driver result.
        ASSERT_TRUE(stmt->catalogResults.checkCatalogState(*stmt).ok());
        auto* holder = catalogPushHolder<PairHolder>(stmt, kCatalogKindTables, kPairColumns);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(stmt->catalogResults.currentHolder(), holder);
        holder->upper = upper;
        // The arguments go with the holder (the leak checker sees them).
        holder->schemaName.reset(baseCatalogCopyText(reinterpret_cast<const uint16_t*>(u"db"), SQL_NTS));
        holder->tablePattern.reset(baseCatalogCopyText(reinterpret_cast<const uint16_t*>(u"t%"), SQL_NTS));
        ASSERT_NE(catalogAppendNew(holder->rows, new PairRow(7, u"seven")), nullptr);
        ASSERT_NE(catalogAppendNew(holder->rows, new PairRow(8, nullptr)), nullptr);
        ASSERT_TRUE(stmt->catalogResults.bindCatalogColumns(*stmt, 2, kPairColumns, -1).ok());
        ASSERT_TRUE(stmt->catalogResults.finishCatalogExecute(*stmt).ok());
        EXPECT_EQ(readAll(2), (std::vector<std::vector<std::u16string>>{
                                  {u"7", upper ? u"SHOUTED" : u"seven"},
                                  {u"8", u"<null>"},
                              }));
        // Closing removes the holder, so the next pass starts with none.
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_EQ(stmt->catalogResults.currentHolder(), nullptr);
    }
}

// A text column of the driver's row replaces what the owner held, whole
// however long; NULL and a number column leave it alone; a plain cell is
// refused a text column (it would be written as the wrong type). The
// sanitizer build sees a replaced text leaked or freed twice.
TEST_F(CatalogFramework, ATextColumnIsReadIntoItsOwnerAndRefusedToAPlainCell)
{
    ASSERT_TRUE(stmt->catalogResults.checkCatalogState(*stmt).ok());
    auto* holder = catalogPushHolder<PairHolder>(stmt, kCatalogKindTables, kPairColumns);
    ASSERT_NE(holder, nullptr);
    const std::u16string longText(5000, u'x');
    struct Case {
        Row row;
        const char16_t* held;  // the owner's text before the read; null: none
        std::u16string after;  // <null>: still none
    };
    // Text replaces what was held ("old" becomes "abc"); NULL keeps "old", or leaves nothing when
    // nothing was held; the 5000-character text comes back whole.
    const Case cases[] = {
        {{Cell::n(1), Cell::t(u"abc")}, nullptr, u"abc"},
        {{Cell::n(2), Cell::t(u"abc")}, u"old", u"abc"},
        {{Cell::n(3), Cell::null()}, u"old", u"old"},
        {{Cell::n(4), Cell::null()}, nullptr, u"<null>"},
        {{Cell::n(5), Cell::t(longText.c_str())}, u"old", longText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row[0].number);
        stmt->rows = {c.row};
        // Setting cursor to 1 makes rows[0] current without a fetch, since catalogColumnData reads
        // rows[cursor - 1].
        stmt->cursor = 1;
        RamPtr<uint16_t> text;
        if (c.held != nullptr)
            text.reset(baseCatalogCopyText(reinterpret_cast<const uint16_t*>(c.held), SQL_NTS));
        ASSERT_TRUE(stmt->catalogResults.getCatalogColumnValue(*stmt, 2, text).ok());
        EXPECT_EQ(text == nullptr ? std::u16string(u"<null>") : katest::u16(text.get()), c.after);
        // The number column is not a text: the owner keeps what it has.
        const uint16_t* kept = text.get();
        // Reading the number column into a text owner must not touch the pointer it holds.
        ASSERT_TRUE(stmt->catalogResults.getCatalogColumnValue(*stmt, 1, text).ok());
        EXPECT_EQ(text.get(), kept);
        int32_t number = 0;
        ASSERT_TRUE(stmt->catalogResults.getCatalogColumnValue(*stmt, 1, &number).ok());
        EXPECT_EQ(number, c.row[0].number);
    }
    void* plain = nullptr;
    // Reading a text column into a plain pointer fails and leaves it null.
    EXPECT_TRUE(stmt->catalogResults.getCatalogColumnValue(*stmt, 2, &plain).failed());
    EXPECT_EQ(plain, nullptr);
    // Pops the holder pushed above, since this test never closes a result.
    EXPECT_TRUE(stmt->catalogResults.popColumnsInfo(*stmt).ok());
}

// A column bound from another record's takes that record's name, which the
// other keeps only borrowed, and a label of the column's own goes (the leak
// checker sees one left behind; a name freed by both, the address checker).
TEST_F(CatalogFramework, ABoundColumnTakesItsSourcesNameAndLetsItsOwnLabelGo)
{
    ASSERT_TRUE(stmt->ird->setRecordCount(1).ok());
    BaseIRDRecord* column = stmt->ird->irdRecord(1);
    ASSERT_NE(column, nullptr);
    ASSERT_TRUE(column->label.copy(reinterpret_cast<const uint16_t*>(u"described")));
    BaseIRDRecord source;
    ASSERT_TRUE(source.name.copy(reinterpret_cast<const uint16_t*>(u"KEY_NAME")));
    // After the bind, the column owns the source's name, and its label is that same pointer. The
    // source keeps the name only borrowed, so it is freed once.
    ASSERT_TRUE(stmt->catalogResults.bindCatalogColumn(*stmt, 1, &source, false).ok());
    column = stmt->ird->irdRecord(1);
    ASSERT_NE(column->name.get(), nullptr);
    EXPECT_EQ(katest::u16(column->name.get()), u"KEY_NAME");
    EXPECT_EQ(column->label.get(), column->name.get());
    EXPECT_FALSE(column->name.borrowed());
    EXPECT_TRUE(source.name.borrowed());
    EXPECT_EQ(source.name.get(), column->name.get());
}

// DATA_TYPE, COLUMN_SIZE, CHAR_OCTET_LENGTH and ORDINAL_POSITION of the
// current row.
struct Reported {
    int16_t type = 0;
    int32_t size = 0;
    int32_t octets = 0;
    int32_t position = 0;
    // Compares all four fields; PrintTo shows them when a case fails.
    bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& r, std::ostream* os)
{
    *os << "{type " << r.type << ", size " << r.size << ", octets " << r.octets << ", position " << r.position << "}";
}

TEST_F(CatalogColumns, ThresholdsAndMinimumSizesAtTheirBoundariesForNarrowAndWideTypes)
{
    // The narrow and the wide settings differ, so that one used for the
    // other shows.
    conn->optionsForTest().varcharThreshold = 100;
    conn->optionsForTest().wvarcharThreshold = 255;
    conn->optionsForTest().minLongVarcharSize = 1000;
    conn->optionsForTest().minWLongVarcharSize = 600;
    struct Case {
        const char16_t* column;
        int16_t type;
        int32_t size;
        Reported want;
    };
    // c02 is narrow at 101, above 100, so it becomes SQL_LONGVARCHAR raised to 1000. c06 is wide
    // at 101 and stays, because the wide threshold of 255 applies. c08 at 256 becomes
    // SQL_WLONGVARCHAR of 600 with 1200 octets. c03 at 2000 is already above the minimum and
    // stays. c04 is raised from 50. c10 is SQL_CHAR and keeps 5000.
    const Case cases[] = {
        {u"c01", SQL_VARCHAR, 100, {SQL_VARCHAR, 100, 100, 1}},
        {u"c02", SQL_VARCHAR, 101, {SQL_LONGVARCHAR, 1000, 1000, 2}},
        {u"c03", SQL_VARCHAR, 2000, {SQL_LONGVARCHAR, 2000, 2000, 3}},
        {u"c04", SQL_LONGVARCHAR, 50, {SQL_LONGVARCHAR, 1000, 1000, 4}},
        {u"c05", SQL_LONGVARCHAR, 1000, {SQL_LONGVARCHAR, 1000, 1000, 5}},
        {u"c06", SQL_WVARCHAR, 101, {SQL_WVARCHAR, 101, 101, 6}},
        {u"c07", SQL_WVARCHAR, 255, {SQL_WVARCHAR, 255, 255, 7}},
        {u"c08", SQL_WVARCHAR, 256, {SQL_WLONGVARCHAR, 600, 1200, 8}},
        {u"c09", SQL_WLONGVARCHAR, 700, {SQL_WLONGVARCHAR, 700, 700, 9}},
        {u"c10", SQL_CHAR, 5000, {SQL_CHAR, 5000, 5000, 10}},
    };
    stmt->rows.clear();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        stmt->rows.push_back(columnRow(u"t", cases[i].column, cases[i].type, u"varchar", cases[i].size, Cell::null(),
                                       static_cast<int32_t>(i + 1)));
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(katest::narrow(c.column));
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        Reported got;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(stmt, 5, SQL_C_SSHORT, &got.type, sizeof got.type, &ind), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(stmt, 7, SQL_C_SLONG, &got.size, sizeof got.size, &ind), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(stmt, 16, SQL_C_SLONG, &got.octets, sizeof got.octets, &ind), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(stmt, 17, SQL_C_SLONG, &got.position, sizeof got.position, &ind), SQL_SUCCESS);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(CatalogColumns, AMissingOrdinalPositionIsThePlaceInTheTable)
{
    // Every position is 0, so each column takes its place in the table instead: 1, 2, 3.
    stmt->rows = {
        columnRow(u"z", u"z1", SQL_INTEGER, u"int", 10, Cell::null(), 0),
        columnRow(u"z", u"z2", SQL_INTEGER, u"int", 10, Cell::null(), 0),
        columnRow(u"z", u"z3", SQL_INTEGER, u"int", 10, Cell::null(), 0),
    };
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    std::vector<std::u16string> got;
    // Reads 17 columns, so r[16] is ORDINAL_POSITION.
    for (const auto& r : readAll(17))
        got.push_back(r[3] + u"@" + r[16]);
    EXPECT_EQ(got, (std::vector<std::u16string>{u"z1@1", u"z2@2", u"z3@3"}));
}

// More columns than a 16-bit index counts: the holder walks every one once,
// then ends.
TEST_F(CatalogColumns, ATableWiderThan65535ColumnsEnds)
{
    // 70000 is more than 65535 columns.
    constexpr int32_t kColumns = 70000;
    BaseColumnsInfoW holder(stmt);
    auto* table = new PerTableInfo();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(holder.rows.append(table).ok());
    ASSERT_TRUE(table->columns.reserve(kColumns, 1).ok());
    for (int32_t i = 1; i <= kColumns; ++i) {
        auto* column = new PerColumnInfo();
        ASSERT_NE(column, nullptr);
        column->ordinalPosition = i;
        ASSERT_TRUE(table->columns.append(column).ok());
    }
    int32_t fetched = 0;
    int16_t end = 0;
    // Bounded: a wrapping index would start over without end.
    while (fetched <= kColumns) {
        ASSERT_TRUE(holder.fetchNext(&end).ok());
        if (end != 0)
            break;
        ++fetched;
        // The row the holder stands on is the next column of the table.
        ASSERT_EQ(holder.tableIndex, 0u);
        ASSERT_LT(holder.columnIndex, table->columns.count);
        ASSERT_EQ(static_cast<const PerColumnInfo*>(table->columns.at(holder.columnIndex))->ordinalPosition, fetched);
    }
    EXPECT_EQ(fetched, kColumns);
    EXPECT_NE(end, 0);
}

// ---- Argument preparation and matching ------------------------------------------------------

struct PrepareCase {
    const char16_t* value;
    bool metadataId;
    bool asPattern;
    const char16_t* name;     // null: stays null
    const char16_t* pattern;  // null: stays null
};

TEST_F(CatalogFramework, ArgumentsArePreparedAsHiveWouldHaveThem)
{
    // "%" as a pattern without metadata ID leaves both results null. Under metadata ID, "MyTab" is
    // lowered to follow SQL_IC_LOWER, and the backquotes of "`MyTab`" keep the case. The escape
    // before "_" is dropped from the name but kept in the pattern. "`we``ird`" gives "we`ird".
    const PrepareCase cases[] = {
        {u"%", false, true, nullptr, nullptr},           {u"my_tab", true, true, u"my_tab", u"my\\_tab"},
        {u"MyTab", true, true, u"mytab", u"mytab"},      {u"`MyTab`", true, true, u"MyTab", u"MyTab"},
        {u"  abc  ", true, false, u"abc", nullptr},      {u"a\\b", false, true, u"ab", u"a\\\\b"},
        {u"my\\_t%", false, true, u"my_t%", u"my\\_t%"}, {u"`we``ird`", false, false, u"we`ird", nullptr},
    };
    for (const PrepareCase& c : cases) {
        SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
        // With metadata ID on, the flags become that flag alone; with it off, only that bit is
        // cleared.
        stmt->attributeValues[kBaseAttrFlags] =
            c.metadataId ? kBaseStmtFlagMetadataId : stmt->attributeValues[kBaseAttrFlags] & ~kBaseStmtFlagMetadataId;
        RamPtr<uint16_t> name;
        RamPtr<uint16_t> pattern;
        // 0 here means the argument was prepared.
        ASSERT_EQ(stmt->prepareCatalogArgument(W(c.value), SQL_NTS, kCatalogInfoTable, name,
                                               c.asPattern ? &pattern : nullptr),
                  0);
        EXPECT_EQ(name == nullptr ? std::u16string(u"<null>") : katest::u16(name.get()), c.name ? c.name : u"<null>");
        EXPECT_EQ(pattern == nullptr ? std::u16string(u"<null>") : katest::u16(pattern.get()),
                  c.pattern ? c.pattern : u"<null>");
    }
}

TEST_F(CatalogFramework, ANullArgumentUnderMetadataIdIsRefusedWhereSuchNamesExist)
{
    stmt->attributeValues[kBaseAttrFlags] |= kBaseStmtFlagMetadataId;
    // Under metadata ID, the null schema is refused as a null pointer.
    EXPECT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, SW(u"t"), SQL_NTS, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(lastState(), kBaseIdxNullPointer);
    // The source has no catalogs: a null catalog argument is fine.
    stmt->rows = {tableRow(u"db", u"t", u"TABLE")};
    // A null catalog passes, because the source has none; a schema is given this time.
    EXPECT_EQ(SQLTablesW(stmt, nullptr, 0, SW(u"db"), SQL_NTS, SW(u"t"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(readAll(3).size(), 1u);
}

TEST_F(CatalogFramework, MatchingIsCaseBlindUnlessAQuotedNameIsComparedUnderMetadataId)
{
    // Matching ignores case, so "EMP%" takes "employees". A null name matches only a null pattern.
    EXPECT_EQ(stmt->matchName(W(u"employees"), W(u"EMP%"), 0), 1);
    EXPECT_EQ(stmt->matchName(W(u"departments"), W(u"EMP%"), 0), 0);
    EXPECT_EQ(stmt->matchName(nullptr, nullptr, 0), 1);
    EXPECT_EQ(stmt->matchName(nullptr, W(u"x"), 0), 0);
    conn->optionsForTest().identifierCaseSensitive = 1;
    stmt->attributeValues[kBaseAttrFlags] |= kBaseStmtFlagMetadataId;
    // With case-sensitive identifiers and metadata ID, an exact name matches, "mytab" fails
    // "MyTab", and "MYTAB" still matches "mytab".
    EXPECT_EQ(stmt->matchName(W(u"MyTab"), W(u"MyTab"), 1), 1);
    EXPECT_EQ(stmt->matchName(W(u"mytab"), W(u"MyTab"), 1), 0);
    EXPECT_EQ(stmt->matchName(W(u"MYTAB"), W(u"mytab"), 1), 1);
}

}  // namespace
