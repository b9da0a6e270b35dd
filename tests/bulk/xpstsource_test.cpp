// The statement as the source of a persisted result set: attribute 1053 on
// the framework's test statement with a static cursor writes every row
// through the statement's own reading, leaves the application's bound
// columns alone and puts the cursor back on its row.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "bulk/xpstsource.h"
#include "odbc/statement/basedriverattr.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basexmlpersist.h"
#include "support/errorscope.h"
#include "support/stmtfixture.h"
#include "support/tmpfiletest.h"
#include "support/u16.h"

namespace {

void* asPointer(int64_t v)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(v));
}

using StatementSource = katest::StmtFixture;

}  // namespace

TEST_F(StatementSource, PersistingAStaticCursorPutsItBackOnItsRow)
{
    const BaseXmlPersister before = baseSetXmlPersister(xpstPersistStatement);
    katest::TmpDirScope dir;
    const std::string target = dir.path() + "/rows.xml";
    const std::u16string wideTarget(target.begin(), target.end());
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, asPointer(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirectW(stmt, katest::SW(u"select rows 5"), SQL_NTS), SQL_SUCCESS);
    int32_t id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    ASSERT_EQ(id, 3);
    id = 0;
    ASSERT_EQ(SQLSetStmtAttrW(stmt, kBaseStmtAttrPersistXml, const_cast<char16_t*>(wideTarget.c_str()), SQL_NTS),
              SQL_SUCCESS);
    // The bound column was not written by the persistence's own reading.
    EXPECT_EQ(id, 0);
    SQLULEN row = 0;
    ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, 3u);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(id, 4);

    std::ifstream in(target);
    const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* text : {"name-1", "name-5", "\xc3\xbc-5", "odd"})
        EXPECT_NE(document.find(text), std::string::npos) << text << "\n" << document;
    baseSetXmlPersister(before);
}

namespace {

// What one call for a piece gave: its return code, the indicator and the
// bytes it left in the buffer.
struct Piece {
    SQLRETURN rc;
    SQLLEN indicator;
    std::string bytes;
    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    os << "rc " << p.rc << " indicator " << p.indicator << " bytes";
    for (unsigned char c : p.bytes)
        os << ' ' << std::hex << unsigned(c) << std::dec;
    return os;
}

using GetPiece = SQLRETURN (*)(katest::TestStatement*, SQLSMALLINT, void*, SQLLEN, SQLLEN*);

// The wide column of "select rows 1" ("ü-1"), read in pieces: the buffer
// sizes of the calls in turn, each buffer with guard bytes after it.
std::vector<Piece> readPieces(katest::TestStatement* stmt, GetPiece get, SQLSMALLINT cType,
                              std::initializer_list<SQLLEN> sizes)
{
    std::vector<Piece> pieces;
    for (SQLLEN size : sizes) {
        std::string buffer(static_cast<size_t>(size) + 8, '\x5a');
        SQLLEN indicator = -77;
        const SQLRETURN rc = get(stmt, cType, buffer.data(), size, &indicator);
        for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], '\x5a') << "guard byte " << i - static_cast<size_t>(size) << " written";
        buffer.resize(static_cast<size_t>(size));
        pieces.push_back({rc, indicator, buffer});
    }
    return pieces;
}

}  // namespace

// A buffer with room for not one character of the value: SQLGetData and the
// export's reading of a statement's result (the persistence's data source
// and the export of a result inside its call) share one piece machine, so
// the value is still there to read whole after it, on both roads alike.
TEST_F(StatementSource, APieceTooSmallForOneCharacterLeavesTheValueOnBothRoads)
{
    const GetPiece odbcRoad = [](katest::TestStatement* s, SQLSMALLINT cType, void* buffer, SQLLEN size,
                                 SQLLEN* indicator) { return SQLGetData(s, 3, cType, buffer, size, indicator); };
    const GetPiece exportRoad = [](katest::TestStatement* s, SQLSMALLINT cType, void* buffer, SQLLEN size,
                                   SQLLEN* indicator) {
        // As inside the statement's own call: a list of its own is current.
        katest::ErrorScope call;
        return xpstStatementGetData(s, 3, cType, buffer, size, indicator);
    };
    struct Case {
        SQLSMALLINT cType;
        SQLLEN small;
        std::string value;  // the whole value as the C type gives it
        // SQLGetData fills a piece as far as it goes, a character split
        // between pieces; the export's reading ends a piece on a whole one.
        bool sameCut;
    };
    // ü is two bytes of UTF-8 and one UTF-16 unit.
    const std::string utf8("\xc3\xbc-1");
    const std::string utf16("\xfc\0-\0"
                            "1\0",
                            6);
    const Case cases[] = {{SQL_C_WCHAR, 1, utf16, true},
                          {SQL_C_WCHAR, 3, utf16, true},
                          {SQL_C_CHAR, 1, utf8, true},
                          {SQL_C_CHAR, 2, utf8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "C type " << c.cType << " buffer " << c.small);
        std::vector<Piece> roads[2];
        for (int road = 0; road < 2; ++road) {
            SCOPED_TRACE(road == 0 ? "SQLGetData" : "export");
            ASSERT_EQ(SQLExecDirectW(stmt, katest::SW(u"select rows 1"), SQL_NTS), SQL_SUCCESS);
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
            roads[road] = readPieces(stmt, road == 0 ? odbcRoad : exportRoad, c.cType, {c.small, c.small, 64, 64});
            ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
            const std::vector<Piece>& p = roads[road];
            ASSERT_EQ(p.size(), 4u);
            // The value was not given up: what the pieces delivered, the
            // rest taken by a buffer with room, is all of it, and the call
            // after says there is no more.
            std::string joined;
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_TRUE(p[i].rc == SQL_ERROR || p[i].rc == SQL_SUCCESS_WITH_INFO) << p[i];
                const size_t terminator = c.cType == SQL_C_WCHAR ? 2 : 1;
                const size_t room =
                    static_cast<size_t>(c.small) > terminator ? static_cast<size_t>(c.small) - terminator : 0;
                if (p[i].rc == SQL_SUCCESS_WITH_INFO)
                    joined += p[i].bytes.substr(0, c.cType == SQL_C_WCHAR ? room & ~size_t(1) : room);
            }
            EXPECT_EQ(p[2].rc, SQL_SUCCESS) << p[2];
            ASSERT_GE(p[2].indicator, 0) << p[2];
            joined += p[2].bytes.substr(0, static_cast<size_t>(p[2].indicator));
            EXPECT_EQ(joined, c.value);
            EXPECT_EQ(p[3].rc, SQL_NO_DATA) << p[3];
        }
        if (c.sameCut) {
            EXPECT_EQ(roads[1], roads[0]);
        }
    }
}
