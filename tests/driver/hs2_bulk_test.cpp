// The bulk exports as their callers use them: the driver loaded by unixODBC,
// its own connection handle taken from the driver manager, and
// ExportTableToFile, ValidateTableFromFile and LoadTableFromFile called
// against the bundled test server. The files are read back by Python
// (tests/driver/bulk_files_check.py) and checked for well-formedness with
// xmllint.
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/hs2suite.h"
#include "support/textfile.h"
#include "support/wholetext.h"

namespace {

using katest::diagText;
using katest::fileText;

using ExportFn = SQLRETURN (*)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLINTEGER, SQLBIGINT, SQLBIGINT,
                               const SQLCHAR*);
using ValidateFn = SQLRETURN (*)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLCHAR*, SQLINTEGER, SQLINTEGER*);
using LoadFn = SQLRETURN (*)(SQLHDBC, const SQLCHAR*, const SQLCHAR*, SQLBIGINT, SQLBIGINT, const SQLCHAR*,
                             const SQLCHAR*, const SQLCHAR*, SQLBIGINT, SQLBIGINT, SQLBIGINT);
using ExportWFn = SQLRETURN (*)(SQLHDBC, const SQLWCHAR*, const SQLWCHAR*, SQLBIGINT, SQLBIGINT, SQLBIGINT,
                                const SQLWCHAR*);
using ValidateWFn = SQLRETURN (*)(SQLHDBC, const SQLWCHAR*, const SQLWCHAR*, SQLWCHAR*, SQLINTEGER, SQLINTEGER*);
using DiagFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                             SQLSMALLINT*);

const SQLCHAR* text(const std::string& s)
{
    return reinterpret_cast<const SQLCHAR*>(s.c_str());
}

// ASCII text as UTF-16 units with a terminator.
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

const SQLWCHAR* wtext(const std::u16string& s)
{
    return reinterpret_cast<const SQLWCHAR*>(s.c_str());
}

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Runs a command and returns its exit status and standard output.
int run(const std::string& command, std::string* out)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) != 0)
        out->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Hs2Bulk : public katest::Hs2Suite<katest::DriverManagerSuite> {
protected:
    static void SetUpTestSuite() { startHs2("hs2-bulk", {"--server", "hive-3.1"}); }
    void SetUp() override
    {
        DriverManagerSuite::SetUp();
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(hs2String("LT=20")))) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr));
        // The driver manager has loaded the driver: its bulk exports are
        // reached the way an application reaches them.
        library = dlopen(katest::driverLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, library) << dlerror();
        exportTable = reinterpret_cast<ExportFn>(dlsym(library, "ExportTableToFile"));
        validateTable = reinterpret_cast<ValidateFn>(dlsym(library, "ValidateTableFromFile"));
        loadTable = reinterpret_cast<LoadFn>(dlsym(library, "LoadTableFromFile"));
        bulkDiag = reinterpret_cast<DiagFn>(dlsym(library, "GetBulkDiagRec"));
        ASSERT_TRUE(exportTable && validateTable && loadTable && bulkDiag);
        dir = iniDir + "/files-" + std::to_string(++counter);
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
    }
    void TearDown() override
    {
        SQLDisconnect(dbc);
        if (library != nullptr)
            dlclose(library);
        DriverManagerSuite::TearDown();
    }
    // Every diagnostic of the driver's connection handle.
    std::string diags()
    {
        std::string all;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = {};
            SQLCHAR message[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(
                    bulkDiag(SQL_HANDLE_DBC, driverDbc, i, state, &native, message, sizeof message, &length)))
                break;
            all += std::string("[") + reinterpret_cast<char*>(state) + "] " + reinterpret_cast<char*>(message) + "\n";
        }
        return all;
    }
    // The table as the driver manager fetches it, for the Python reader to
    // compare the data file with: character values as UTF-8 text, binary
    // values as their bytes.
    void writeExpected(const std::string& table, const std::string& path)
    {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        std::string query = "SELECT * FROM " + table;
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, const_cast<SQLCHAR*>(text(query)), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &count));
        std::ofstream out(path, std::ios::binary);
        out << count << "\n";
        std::vector<SQLSMALLINT> types;
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR name[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, SQLUSMALLINT(i), name, sizeof name, &nameLength, &type, &size,
                                                  &digits, &nullable));
            types.push_back(type);
            out << reinterpret_cast<char*>(name) << "\t" << type << "\n";
        }
        static const char kHex[] = "0123456789abcdef";
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            for (SQLSMALLINT i = 1; i <= count; ++i) {
                bool binary = types[size_t(i - 1)] == SQL_BINARY || types[size_t(i - 1)] == SQL_VARBINARY ||
                              types[size_t(i - 1)] == SQL_LONGVARBINARY;
                std::string value;
                bool null = false;
                while (true) {
                    char piece[8192];
                    SQLLEN indicator = 0;
                    SQLRETURN rc = SQLGetData(stmt, SQLUSMALLINT(i), binary ? SQL_C_BINARY : SQL_C_CHAR, piece,
                                              sizeof piece, &indicator);
                    if (rc == SQL_NO_DATA)
                        break;
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, stmt);
                    if (indicator == SQL_NULL_DATA) {
                        null = true;
                        break;
                    }
                    size_t room = binary ? sizeof piece : sizeof piece - 1;
                    value.append(piece, katest::pieceBytes(piece, room, indicator, binary ? SQL_C_BINARY : SQL_C_CHAR));
                    if (rc == SQL_SUCCESS)
                        break;
                }
                if (null) {
                    out << "-\n";
                    continue;
                }
                for (unsigned char c : value)
                    out << kHex[c >> 4] << kHex[c & 15];
                out << "\n";
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    void check(const std::string& table, const std::string& data)
    {
        std::string expected = dir + "/expected.txt";
        writeExpected(table, expected);
        std::string out;
        std::string script = katest::sourceRoot() + "/tests/driver/bulk_files_check.py";
        int status = run("/usr/bin/python3 '" + script + "' '" + data + "' '" + expected + "' 2>&1", &out);
        EXPECT_EQ(0, status) << out;
    }

    inline static int counter = 0;
    SQLHDBC driverDbc = nullptr;
    void* library = nullptr;
    ExportFn exportTable = nullptr;
    ValidateFn validateTable = nullptr;
    LoadFn loadTable = nullptr;
    DiagFn bulkDiag = nullptr;
    std::string dir;
};

TEST_F(Hs2Bulk, ExportWritesEveryTypeOfATableInTheDocumentedFormat)
{
    std::string data = dir + "/all.csv";
    std::string log = dir + "/export.log";
    SQLRETURN rc = exportTable(driverDbc, text("all_types"), text(data), 106, -1, -1, text(log));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
    std::string out;
    ASSERT_EQ(0, run("xmllint --noout '" + dir + "/all.xml' 2>&1", &out)) << out;
    // The data file against the rows the server holds, read back field by
    // field; the description against the result's columns.
    check("all_types", data);
    std::string logText = fileText(log);
    EXPECT_NE(std::string::npos, logText.find("Number of rows read:\t\t40\n")) << logText;
    EXPECT_NE(std::string::npos, logText.find("Number of rows exported:\t40\n")) << logText;
    EXPECT_NE(std::string::npos, logText.find("Number of failed rows:\t\t0\n")) << logText;
}

TEST_F(Hs2Bulk, AStatementExportsItsOpenResultWithAttribute1055)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, const_cast<SQLCHAR*>(text("SELECT * FROM all_types")), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    // Version 1, UTF-8, no tolerances, a log beside the data file.
    int64_t description[5] = {1, 106, -1, -1, 1};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, 1056, description, -140)) << diagText(SQL_HANDLE_STMT, stmt);
    // An upper-case extension gives way to the log's all the same.
    std::u16string data = wide(dir + "/out.CSV");
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttrW(stmt, 1055, const_cast<SQLWCHAR*>(wtext(data)), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    std::string out;
    ASSERT_EQ(0, run("xmllint --noout '" + dir + "/out.xml' 2>&1", &out)) << out;
    check("all_types", dir + "/out.CSV");
    std::string logText = fileText(dir + "/out.log");
    EXPECT_NE(std::string::npos, logText.find("Number of rows exported:\t40\n")) << logText;

    // The result is read to its end: a second export finds no open result
    // only after the cursor is closed; the first file is never overwritten.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, const_cast<SQLCHAR*>(text("SELECT * FROM all_types")), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, 1056, description, -140));
    std::string before = fileText(dir + "/out.CSV");
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttrW(stmt, 1055, const_cast<SQLWCHAR*>(wtext(data)), SQL_NTS));
    EXPECT_EQ(before, fileText(dir + "/out.CSV"));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    std::u16string other = wide(dir + "/other.csv");
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttrW(stmt, 1055, const_cast<SQLWCHAR*>(wtext(other)), SQL_NTS));
    EXPECT_NE(std::string::npos, diagText(SQL_HANDLE_STMT, stmt).find("24000")) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_FALSE(exists(dir + "/other.csv"));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// The data file's second comment line is the query as the application
// wrote it, whether the driver rewrote it (escape clauses) or not, for a
// text executed directly and one prepared, narrow and wide.
TEST_F(Hs2Bulk, AStatementExportNamesTheApplicationsOwnQuery)
{
    const std::string queries[] = {
        "SELECT {fn UCASE('a')} AS u, {d '2020-01-02'} AS d FROM all_types WHERE 1 = 1",
        "SELECT 1 AS one FROM all_types",
    };
    int n = 0;
    for (const std::string& query : queries) {
        for (const bool prepared : {false, true}) {
            for (const bool wideText : {false, true}) {
                SCOPED_TRACE(query + (prepared ? ", prepared" : ", direct") + (wideText ? ", wide" : ", narrow"));
                SQLHSTMT stmt = SQL_NULL_HSTMT;
                ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
                std::u16string wideQuery = wide(query);
                SQLCHAR* narrowQuery = const_cast<SQLCHAR*>(text(query));
                SQLWCHAR* wq = const_cast<SQLWCHAR*>(wtext(wideQuery));
                SQLRETURN rc;
                if (prepared) {
                    rc = wideText ? SQLPrepareW(stmt, wq, SQL_NTS) : SQLPrepare(stmt, narrowQuery, SQL_NTS);
                    ASSERT_EQ(SQL_SUCCESS, rc) << diagText(SQL_HANDLE_STMT, stmt);
                    rc = SQLExecute(stmt);
                } else {
                    rc = wideText ? SQLExecDirectW(stmt, wq, SQL_NTS) : SQLExecDirect(stmt, narrowQuery, SQL_NTS);
                }
                ASSERT_EQ(SQL_SUCCESS, rc) << diagText(SQL_HANDLE_STMT, stmt);
                int64_t description[5] = {1, 106, -1, -1, 0};
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, 1056, description, -140));
                const std::string data = dir + "/query" + std::to_string(++n) + ".csv";
                std::u16string target = wide(data);
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttrW(stmt, 1055, const_cast<SQLWCHAR*>(wtext(target)), SQL_NTS))
                    << diagText(SQL_HANDLE_STMT, stmt);
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                const std::string file = fileText(data);
                const size_t second = file.find('\n') + 1;
                ASSERT_NE(std::string::npos, file.find('\n', second)) << file.substr(0, 300);
                EXPECT_EQ("// " + query, file.substr(second, file.find('\n', second) - second));
            }
        }
    }
}

TEST_F(Hs2Bulk, LongValuesGoToLobFilesBesideTheDataFile)
{
    std::string data = dir + "/long.dat";
    SQLRETURN rc = exportTable(driverDbc, text("long_values"), text(data), 106, -1, -1, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
    // Binary values of 32768 bytes and more are moved, each to its own file.
    EXPECT_TRUE(exists(dir + "/long_000001.lob"));
    EXPECT_TRUE(exists(dir + "/long_000004.lob"));
    EXPECT_FALSE(exists(dir + "/long_000005.lob"));
    check("long_values", data);
}

// With BulkCharacterThreshold=1 (1,024 bytes) a text value moves to a LOB
// file when it takes at least that many bytes in the export's code page:
// lengths on both sides of the threshold in one-, two-, three- and
// four-byte UTF-8 characters, and the same text exported in UTF-8 and in
// Latin-1 (code page 4), where a two-byte character takes one. The
// boundary is the one docs/keywords.md gives for the keyword.
TEST_F(Hs2Bulk, ACharacterValueMovesWhenItsBytesReachTheThreshold)
{
    size_t movesAt = 0;
    size_t staysAt = 0;
    {
        std::ifstream doc(katest::sourceRoot() + "/docs/keywords.md");
        std::string row;
        for (std::string line; std::getline(doc, line);)
            if (line.rfind("| `BulkCharacterThreshold` |", 0) == 0)
                row = line;
        const std::string moves = "a value of ";
        const size_t at = row.find(moves);
        ASSERT_NE(std::string::npos, at) << "docs/keywords.md gives no boundary for BulkCharacterThreshold: " << row;
        ASSERT_NE(std::string::npos, row.find("counted in the export's code page")) << row;
        ASSERT_EQ(2, std::sscanf(row.c_str() + at, "a value of %zu bytes moves at 1 KB, one of %zu bytes stays",
                                 &movesAt, &staysAt))
            << row;
        ASSERT_EQ(1024u, movesAt) << row;
        ASSERT_EQ(movesAt - 1, staysAt) << row;
    }
    SQLDisconnect(dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(hs2String("LT=20;BCT=1")))) << diagText(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr));
    auto times = [](const std::string& piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    const std::string e = "\xc3\xa9";             // two UTF-8 bytes, one Latin-1 byte
    const std::string euro = "\xe2\x82\xac";      // three UTF-8 bytes
    const std::string face = "\xf0\x9f\x98\x80";  // four UTF-8 bytes, a pair in UTF-16
    struct Case {
        std::string value;
        bool latin1;  // Latin-1 can hold it
    };
    const std::vector<Case> cases = {
        {std::string(1023, 'a'), true},  {std::string(1024, 'a'), true},
        {std::string(1025, 'a'), true},  {times(e, 511) + "a", true},        // 1,023 UTF-8 bytes
        {times(e, 512), true},                                               // 1,024 UTF-8 bytes, 512 Latin-1
        {times(e, 1023), true},                                              // 2,046 UTF-8 bytes, 1,023 Latin-1
        {times(e, 1024), true},                                              // 1,024 Latin-1 bytes
        {times(euro, 341), false},                                           // 1,023
        {times(euro, 341) + "a", false}, {times(face, 255) + "aaa", false},  // 1,023
        {times(face, 256), false},                                           // 1,024
    };
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    for (const char* table : {"thresh_utf8", "thresh_latin1"}) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLExecDirect(stmt, const_cast<SQLCHAR*>(text(std::string("DROP TABLE IF EXISTS ") + table)), SQL_NTS)));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLExecDirect(
                      stmt, const_cast<SQLCHAR*>(text(std::string("CREATE TABLE ") + table + " (id int, s string)")),
                      SQL_NTS))
            << diagText(SQL_HANDLE_STMT, stmt);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const char* table : {"thresh_utf8", "thresh_latin1"}) {
            if (std::string(table) == "thresh_latin1" && !cases[i].latin1)
                continue;
            const std::string insert =
                std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", '" + cases[i].value + "')";
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, const_cast<SQLCHAR*>(text(insert)), SQL_NTS))
                << diagText(SQL_HANDLE_STMT, stmt);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // Latin-1 bytes of a value Latin-1 holds: one for each character.
    auto latin1Bytes = [](const std::string& utf8) {
        size_t n = 0;
        for (unsigned char c : utf8)
            n += (c & 0xC0) != 0x80 ? 1 : 0;
        return n;
    };
    for (const int64_t codePage : {int64_t(106), int64_t(4)}) {
        const std::string table = codePage == 106 ? "thresh_utf8" : "thresh_latin1";
        SCOPED_TRACE(table);
        const std::string data = dir + "/" + table + ".dat";
        ASSERT_TRUE(
            SQL_SUCCEEDED(exportTable(driverDbc, text(table), text(data), SQLINTEGER(codePage), -1, -1, nullptr)))
            << diags();
        // Each record is "id,field": a field in the data file opens with a
        // quote, one moved with its LOB file reference.
        std::vector<std::string> lines;
        std::string all = fileText(data);
        // A UTF-8 export starts with its byte order mark.
        if (all.rfind("\xEF\xBB\xBF", 0) == 0)
            all.erase(0, 3);
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            lines.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        size_t row = 0;
        for (const std::string& line : lines) {
            if (line.empty() || line.rfind("//", 0) == 0)
                continue;
            while (row < cases.size() && codePage == 4 && !cases[row].latin1)
                ++row;
            ASSERT_LT(row, cases.size());
            const size_t bytes = codePage == 106 ? cases[row].value.size() : latin1Bytes(cases[row].value);
            const size_t comma = line.find(',');
            ASSERT_NE(std::string::npos, comma) << line.substr(0, 80);
            EXPECT_EQ(std::to_string(row), line.substr(0, comma));
            const bool moved = line.compare(comma + 1, 11, "{TW LOBFILE") == 0;
            EXPECT_EQ(bytes >= movesAt, moved) << "row " << row << ", " << bytes << " bytes: " << line.substr(0, 80);
            ++row;
        }
        while (row < cases.size() && codePage == 4 && !cases[row].latin1)
            ++row;
        EXPECT_EQ(cases.size(), row);
        if (codePage == 106)
            check(table, data);
    }
}

// A device that fills up part-way through the data file: the export fails
// with the one error that says why, where it happened, keeps no file, and
// its log says that nothing was exported.
TEST_F(Hs2Bulk, AFullDeviceFailsTheExportOnceAndKeepsNoFile)
{
    const std::string folder = dir + "/small";
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    // Room for the description and the first rows of long_values only.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=40k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    const std::string log = dir + "/full.log";
    const SQLRETURN rc =
        exportTable(driverDbc, text("long_values"), text(folder + "/long.csv"), 106, -1, -1, text(log));
    std::string listed;
    run("ls -A '" + folder + "'", &listed);
    EXPECT_EQ(0, umount(folder.c_str()));
    EXPECT_EQ(SQL_ERROR, rc);
    const std::string all = diags();
    EXPECT_EQ(1, std::count(all.begin(), all.end(), '\n')) << all;
    EXPECT_NE(std::string::npos, all.find("the device is full")) << all;
    EXPECT_EQ("", listed);
    const std::string logText = fileText(log);
    // The one error, with the row and column it stopped at.
    const size_t error = logText.find("; error: ");
    EXPECT_NE(std::string::npos, error) << logText;
    EXPECT_EQ(std::string::npos, logText.find("; error: ", error + 1)) << logText;
    EXPECT_NE(std::string::npos, logText.find("no file was kept")) << logText;
    EXPECT_NE(std::string::npos, logText.find("Number of rows exported:\t0\n")) << logText;
}

TEST_F(Hs2Bulk, AnExistingDataFileStopsTheExportBeforeAnythingIsWritten)
{
    std::string data = dir + "/kept.csv";
    std::ofstream(data) << "precious";
    std::ofstream(dir + "/kept.xml") << "<old/>";
    SQLRETURN rc = exportTable(driverDbc, text("people"), text(data), 106, -1, -1, nullptr);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_NE(std::string::npos, diags().find("already exists")) << diags();
    EXPECT_EQ("precious", fileText(data));
    EXPECT_EQ("<old/>", fileText(dir + "/kept.xml"));
    // A data file named like its description is refused.
    rc = exportTable(driverDbc, text("people"), text(dir + "/self.xml"), 106, -1, -1, nullptr);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_FALSE(exists(dir + "/self.xml"));
}

TEST_F(Hs2Bulk, AFailedExportLeavesNoFileBehind)
{
    std::string data = dir + "/missing.csv";
    SQLRETURN rc = exportTable(driverDbc, text("no_such_table"), text(data), 106, -1, -1, nullptr);
    EXPECT_EQ(SQL_ERROR, rc);
    std::string out;
    run("ls -A '" + dir + "'", &out);
    EXPECT_EQ("", out);
}

TEST_F(Hs2Bulk, TableNamesAreQuotedPartByPart)
{
    // Every part of the argument reaches the server as a name and nothing
    // else: text after a closing quote stays inside the name, so a hostile
    // argument names a table that does not exist.
    struct Case {
        const char* table;
        bool exports;
    };
    const Case cases[] = {
        {"default.people", true},
        {"`default`.`people`", true},
        {"\"default\".\"people\"", true},
        {"people; DROP TABLE people", false},
        {"`people` UNION ALL SELECT * FROM `people`", false},
        {"default.`people` UNION ALL SELECT * FROM people --", false},
        {"\"people\" UNION ALL SELECT * FROM people", false},
        {"\"a\\\".x\" UNION ALL SELECT * FROM people --", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string data = dir + "/q" + std::to_string(++n) + ".csv";
        std::string log = dir + "/q" + std::to_string(n) + ".log";
        SQLRETURN rc = exportTable(driverDbc, text(c.table), text(data), 106, -1, -1, text(log));
        if (c.exports) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << c.table << "\n" << diags();
            EXPECT_NE(std::string::npos, fileText(log).find("Number of rows exported:\t8\n")) << c.table;
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << c.table;
            EXPECT_FALSE(exists(data)) << c.table;
        }
    }
}

TEST_F(Hs2Bulk, AnExportedDescriptionValidatesAgainstItsTable)
{
    std::string data = dir + "/people.csv";
    ASSERT_TRUE(SQL_SUCCEEDED(exportTable(driverDbc, text("people"), text(data), 106, -1, -1, nullptr))) << diags();
    SQLCHAR messages[4096] = {};
    SQLINTEGER count = -1;
    SQLRETURN rc =
        validateTable(driverDbc, text("people"), text(dir + "/people.xml"), messages, sizeof messages, &count);
    EXPECT_EQ(SQL_SUCCESS, rc) << diags() << messages;
    EXPECT_EQ(0, count);
    // Against another table every difference is a line.
    rc = validateTable(driverDbc, text("all_types"), text(dir + "/people.xml"), messages, sizeof messages, &count);
    EXPECT_EQ(SQL_ERROR, rc) << messages;
    EXPECT_GT(count, 0);
    std::string lines = reinterpret_cast<char*>(messages);
    EXPECT_NE(std::string::npos, lines.find("c_boolean")) << lines;
    EXPECT_NE(std::string::npos, diags().find("cannot take the described data")) << diags();
    // A buffer too small for the findings fails the call, lines that fit
    // stay.
    SQLCHAR small[120] = {};
    rc = validateTable(driverDbc, text("all_types"), text(dir + "/people.xml"), small, sizeof small, &count);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_NE(std::string::npos, diags().find("22001")) << diags();
    EXPECT_LT(strlen(reinterpret_cast<char*>(small)), sizeof small);
}

TEST_F(Hs2Bulk, EveryTypeExportedValidatesAgainstItsTableInEachCodePage)
{
    // Export then validation over every type of all_types, in UTF-8 and in
    // both UTF-16 byte orders: the driver's own reader takes each
    // description and finds nothing that differs from the table.
    struct Case {
        SQLINTEGER codePage;
        const char* name;
        const char* codepageAttribute;
    };
    const Case cases[] = {{106, "utf8", "UTF-8"}, {1014, "le", "UTF-16LE"}, {1013, "be", "UTF-16BE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = dir + "/" + c.name + ".csv";
        std::string description = dir + "/" + c.name + ".xml";
        ASSERT_TRUE(SQL_SUCCEEDED(exportTable(driverDbc, text("all_types"), text(data), c.codePage, -1, -1, nullptr)))
            << diags();
        std::string out;
        EXPECT_EQ(0, run("xmllint --noout '" + description + "' 2>&1", &out)) << out;
        EXPECT_NE(std::string::npos, fileText(description).find(std::string("codepage=\"") + c.codepageAttribute))
            << fileText(description);
        SQLCHAR messages[4096] = {};
        SQLINTEGER count = -1;
        SQLRETURN rc =
            validateTable(driverDbc, text("all_types"), text(description), messages, sizeof messages, &count);
        EXPECT_EQ(SQL_SUCCESS, rc) << diags() << messages;
        EXPECT_EQ(0, count) << messages;
    }
    check("all_types", dir + "/utf8.csv");
    // The UTF-16 files hold the UTF-8 file's text, unit by unit in their
    // byte order behind their own byte-order mark; only the first comment
    // line, the time of the export, may differ.
    const char* compare = R"(
import sys
u8 = open(sys.argv[1], "rb").read()
for path, mark, codec in ((sys.argv[2], b"\xff\xfe", "utf-16-le"), (sys.argv[3], b"\xfe\xff", "utf-16-be")):
    raw = open(path, "rb").read()
    if raw[:2] != mark:
        sys.exit("%s: byte-order mark %r" % (path, raw[:2]))
    if raw[2:].decode(codec).split("\n", 1)[1] != u8[3:].decode("utf-8").split("\n", 1)[1]:
        sys.exit("%s: text differs from the UTF-8 export" % path)
)";
    std::ofstream(dir + "/compare.py") << compare;
    std::string out;
    EXPECT_EQ(0, run("/usr/bin/python3 '" + dir + "/compare.py' '" + dir + "/utf8.csv' '" + dir + "/le.csv' '" + dir +
                         "/be.csv' 2>&1",
                     &out))
        << out;
}

TEST_F(Hs2Bulk, ColumnNamesWithMarkupCharactersAreEscapedAndReadBack)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    SQLRETURN rc =
        SQLExecDirect(stmt,
                      const_cast<SQLCHAR*>(text("CREATE TABLE markup_names AS SELECT id AS `a<b&c`, name AS `it's>` "
                                                "FROM people")),
                      SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    std::string data = dir + "/markup.csv";
    ASSERT_TRUE(SQL_SUCCEEDED(exportTable(driverDbc, text("markup_names"), text(data), 106, -1, -1, nullptr)))
        << diags();
    std::string description = fileText(dir + "/markup.xml");
    EXPECT_NE(std::string::npos, description.find("a&lt;b&amp;c")) << description;
    EXPECT_NE(std::string::npos, description.find("it&apos;s&gt;")) << description;
    std::string out;
    EXPECT_EQ(0, run("xmllint --noout '" + dir + "/markup.xml' 2>&1", &out)) << out;
    // Python reads the names back as the server gave them, and the driver's
    // own reader takes the description without a finding.
    check("markup_names", data);
    SQLCHAR messages[1024] = {};
    SQLINTEGER count = -1;
    EXPECT_EQ(SQL_SUCCESS, validateTable(driverDbc, text("markup_names"), text(dir + "/markup.xml"), messages,
                                         sizeof messages, &count))
        << diags() << messages;
    EXPECT_EQ(0, count) << messages;
}

// A column name with a line end, a tab or a control character in it, as a
// table made from a file's header line may have: the description either
// reads back with every character of the name, as Python's XML reader
// (which xmllint agrees with) hands it on, or the export fails and names
// the character, leaving no file; a description no XML reader takes is
// never written.
TEST_F(Hs2Bulk, ColumnNamesWithControlCharactersReadBackOrStopTheExport)
{
    struct Case {
        const char* name;
        std::string column;
        const char* refused;  // the character the export names, or null
    };
    const Case cases[] = {
        {"cr", "note\r", nullptr},
        {"crlf", "a\r\nb", nullptr},
        {"tab", "a\tb", nullptr},
        {"lf", "a\nb", nullptr},
        {"soh", "a\x01z", "U+0001"},
        {"esc", "\x1b[1m", "U+001B"},
        {"nonchar", "a\xef\xbf\xbfz", "U+FFFF"},
    };
    const char* names = R"(
import sys
import xml.etree.ElementTree as ET
for column in ET.parse(sys.argv[1]).getroot().iter("column"):
    print((column.text or "").encode("utf-8").hex())
)";
    std::ofstream(dir + "/names.py") << names;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = std::string("control_names_") + c.name;
        const std::string create = "CREATE TABLE " + table + " AS SELECT id, name AS `" + c.column + "` FROM people";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, const_cast<SQLCHAR*>(text(create)), SQL_NTS)))
            << diagText(SQL_HANDLE_STMT, stmt);
        const std::string data = dir + "/" + c.name + ".csv";
        const std::string description = dir + "/" + c.name + ".xml";
        const SQLRETURN rc = exportTable(driverDbc, text(table), text(data), 106, -1, -1, nullptr);
        if (c.refused != nullptr) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_NE(std::string::npos, diags().find(c.refused)) << diags();
            EXPECT_FALSE(exists(data));
            EXPECT_FALSE(exists(description));
            continue;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags();
        std::string out;
        EXPECT_EQ(0, run("xmllint --noout '" + description + "' 2>&1", &out)) << out;
        out.clear();
        ASSERT_EQ(0, run("/usr/bin/python3 '" + dir + "/names.py' '" + description + "' 2>&1", &out)) << out;
        std::string hex;
        for (const std::string& name : {std::string("id"), c.column}) {
            static const char kHex[] = "0123456789abcdef";
            for (unsigned char u : name)
                hex += std::string{kHex[u >> 4], kHex[u & 15]};
            hex += "\n";
        }
        EXPECT_EQ(hex, out);
        SQLCHAR messages[1024] = {};
        SQLINTEGER count = -1;
        EXPECT_EQ(SQL_SUCCESS,
                  validateTable(driverDbc, text(table), text(description), messages, sizeof messages, &count))
            << diags() << messages;
        EXPECT_EQ(0, count) << messages;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Hs2Bulk, AUtf16ExportWritesSixteenBitUnits)
{
    std::string data = dir + "/wide.csv";
    ASSERT_TRUE(SQL_SUCCEEDED(exportTable(driverDbc, text("people"), text(data), 1014, -1, -1, nullptr))) << diags();
    std::string bytes = fileText(data);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::string("\xFF\xFE/\0/\0 \0", 8), bytes.substr(0, 8));
    // Quotes, delimiters and values alike are units in little-endian order.
    EXPECT_NE(std::string::npos, bytes.find(std::string("\"\0A\0d\0a\0\"\0,\0", 12)));
    EXPECT_NE(std::string::npos, fileText(dir + "/wide.xml").find("codepage=\"UTF-16LE\""));
}

TEST_F(Hs2Bulk, ValidationRefusesBadArgumentsAndHostileDescriptions)
{
    SQLCHAR messages[256] = {};
    SQLINTEGER count = -1;
    EXPECT_EQ(SQL_ERROR, validateTable(driverDbc, text("people"), text(dir + "/x.xml"), messages, 0, &count));
    EXPECT_NE(std::string::npos, diags().find("22001")) << diags();
    std::string hostile = dir + "/hostile.xml";
    std::ofstream(hostile) << "<?xml version=\"1.0\"?><table codepage=\"UTF-8\"><row><column datatype=\"VARCHAR\" "
                              "length=\"99999999999999999999999\">a</column></row></table>";
    EXPECT_EQ(SQL_ERROR, validateTable(driverDbc, text("people"), text(hostile), messages, sizeof messages, &count));
    EXPECT_NE(std::string::npos, diags().find("out of range")) << diags();
    std::ofstream(hostile) << "<table codepage=\"UTF-8\"><row><column datatype=\"VARCHAR\">a";
    EXPECT_EQ(SQL_ERROR, validateTable(driverDbc, text("people"), text(hostile), messages, sizeof messages, &count));
    EXPECT_NE(std::string::npos, diags().find("HY000")) << diags();
}

// A description of thousands of columns against a small message buffer:
// the buffer holds the first findings in order, their count is the lines
// in it, and the call fails with one truncation error: not one for each
// finding that did not fit, and no verdict on the table (whose findings
// are notes alone) for want of room.
TEST_F(Hs2Bulk, FindingsPastAFullBufferAreNeitherWrittenNorPostedAgain)
{
    const std::string flood = dir + "/flood.xml";
    {
        std::ofstream f(flood);
        f << "<?xml version=\"1.0\"?><table codepage=\"UTF-8\"><row>";
        for (int i = 0; i < 2000; ++i)
            f << "<column datatype=\"BIT\">c" << i << "</column>";
        f << "</row></table>";
    }
    std::vector<SQLCHAR> whole(1 << 20);
    SQLINTEGER wholeCount = -1;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, validateTable(driverDbc, text("people"), text(flood), whole.data(),
                                                   SQLINTEGER(whole.size()), &wholeCount))
        << diags();
    const std::string everything(reinterpret_cast<char*>(whole.data()));
    ASSERT_GT(wholeCount, 1000);
    for (const size_t size : {size_t(2), size_t(300), size_t(1000)}) {
        SCOPED_TRACE(size);
        std::vector<SQLCHAR> messages(size + 16, 0xEE);
        SQLINTEGER count = -1;
        EXPECT_EQ(SQL_ERROR,
                  validateTable(driverDbc, text("people"), text(flood), messages.data(), SQLINTEGER(size), &count));
        const std::string all = diags();
        EXPECT_EQ(1, std::count(all.begin(), all.end(), '\n')) << all.substr(0, 400);
        EXPECT_NE(std::string::npos, all.find("[22001]")) << all.substr(0, 400);
        const std::string lines(reinterpret_cast<char*>(messages.data()));
        EXPECT_LT(lines.size(), size);
        EXPECT_EQ(count, std::count(lines.begin(), lines.end(), '\n')) << lines;
        for (size_t i = size; i < messages.size(); ++i)
            EXPECT_EQ(0xEE, messages[i]) << i;
        // The findings are the first ones, no later one in a gap: the lines
        // begin what a buffer large enough for all of them holds.
        EXPECT_EQ(0u, everything.find(lines)) << lines;
    }
}

// Findings naming columns beyond ASCII take more bytes than UTF-16 units.
// Whatever the units of the buffer (bytes of a narrow one, UTF-16 units of a
// wide one, bytes of a wide one in UTF-8 mode), a finding is written whole
// or not at all: with room for the first k findings and their terminator
// the buffer holds just those, one unit less holds one finding fewer, and
// either way the call fails with the one truncation error and counts the
// lines it wrote.
TEST_F(Hs2Bulk, AFindingBeyondAsciiIsWrittenOnlyWhenItsUnitsFit)
{
    auto validateW = reinterpret_cast<ValidateWFn>(dlsym(library, "ValidateTableFromFileW"));
    ASSERT_NE(nullptr, validateW);
    const std::string description = dir + "/names.xml";
    {
        std::ofstream f(description);
        f << "<?xml version=\"1.0\"?><table codepage=\"UTF-8\"><row>";
        for (int i = 0; i < 8; ++i)
            f << "<column datatype=\"BIT\">\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" << i << "</column>";
        f << "</row></table>";
    }
    const std::u16string tableW = u"people";
    const std::u16string descriptionW = wide(description);
    struct Mode {
        const char* name;
        SQLLEN wideMode;  // 0: the narrow entry point
        size_t unit;      // bytes of a unit of the buffer
    };
    const Mode modes[] = {{"narrow", 0, 1}, {"wide UTF-16", 1, 2}, {"wide UTF-8", 2, 1}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        if (m.wideMode != 0)
            ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(m.wideMode), 0))
                << diagText(SQL_HANDLE_DBC, dbc);
        std::vector<unsigned char> buffer;
        // One validation into a buffer of the given units with guard bytes
        // after it; its text (before the terminator) as raw units.
        auto call = [&](size_t units, SQLINTEGER* count, std::string* lines) {
            buffer.assign((units + 8) * m.unit, 0xEE);
            SQLRETURN rc;
            if (m.wideMode == 0)
                rc = validateTable(driverDbc, text("people"), text(description), buffer.data(), SQLINTEGER(units),
                                   count);
            else if (m.wideMode == 1)
                rc = validateW(driverDbc, wtext(tableW), wtext(descriptionW),
                               reinterpret_cast<SQLWCHAR*>(buffer.data()), SQLINTEGER(units), count);
            else
                rc = validateW(driverDbc, reinterpret_cast<const SQLWCHAR*>("people"),
                               reinterpret_cast<const SQLWCHAR*>(description.c_str()),
                               reinterpret_cast<SQLWCHAR*>(buffer.data()), SQLINTEGER(units), count);
            size_t end = 0;
            while (end + m.unit <= units * m.unit &&
                   !std::all_of(buffer.begin() + long(end), buffer.begin() + long(end + m.unit),
                                [](unsigned char b) { return b == 0; }))
                end += m.unit;
            lines->assign(reinterpret_cast<const char*>(buffer.data()), end);
            for (size_t i = units * m.unit; i < buffer.size(); ++i)
                EXPECT_EQ(0xEE, buffer[i]) << i;
            return rc;
        };
        SQLINTEGER wholeCount = -1;
        std::string whole;
        ASSERT_EQ(SQL_SUCCESS_WITH_INFO, call(4096, &wholeCount, &whole)) << diags();
        // Where each line ends, in units of the buffer, its newline counted.
        std::vector<size_t> ends;
        for (size_t at = 0; at < whole.size(); at += m.unit)
            if (whole[at] == '\n' && (m.unit == 1 || whole[at + 1] == 0))
                ends.push_back((at + m.unit) / m.unit);
        ASSERT_EQ(size_t(wholeCount), ends.size());
        ASSERT_GE(ends.size(), 3u);
        if (m.unit == 1)
            ASSERT_NE(std::string::npos, whole.find("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")) << whole;
        for (size_t k = 1; k <= 2; ++k) {
            for (const size_t units : {ends[k - 1] + 1, ends[k - 1]}) {
                SCOPED_TRACE(units);
                const size_t written = units > ends[k - 1] ? k : k - 1;
                SQLINTEGER count = -1;
                std::string lines;
                EXPECT_EQ(SQL_ERROR, call(units, &count, &lines));
                const std::string all = diags();
                EXPECT_EQ(1, std::count(all.begin(), all.end(), '\n')) << all;
                EXPECT_NE(std::string::npos, all.find("[22001]")) << all;
                EXPECT_EQ(SQLINTEGER(written), count);
                EXPECT_EQ(whole.substr(0, written == 0 ? 0 : ends[written - 1] * m.unit), lines);
            }
        }
        SQLINTEGER count = -1;
        std::string lines;
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, call(ends.back() + 1, &count, &lines)) << diags();
        EXPECT_EQ(wholeCount, count);
        EXPECT_EQ(whole, lines);
    }
}

TEST_F(Hs2Bulk, TolerancesStopTheExportAfterTheLastCompleteRowAndFailIt)
{
    // Characters ISO-8859-1 lacks are substituted with a warning each.
    SQLDisconnect(dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(hs2String("LT=20;RCCE=2")))) << diagText(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverDbc, sizeof driverDbc, nullptr));
    std::string data = dir + "/latin.csv";
    std::string log = dir + "/latin.log";
    EXPECT_EQ(SQL_ERROR, exportTable(driverDbc, text("all_types"), text(data), 4, -1, 0, text(log)));
    std::string all = diags();
    EXPECT_NE(std::string::npos, all.find("warning tolerance was exceeded")) << all;
    // The first row with such a character is the fourth: it is complete,
    // and nothing after it was written.
    std::string logText = fileText(log);
    EXPECT_NE(std::string::npos, logText.find("Row: 4; column: 11; warning: ")) << logText;
    EXPECT_NE(std::string::npos, logText.find("Row: 4; column: 19; warning: ")) << logText;
    EXPECT_NE(std::string::npos, logText.find("Number of rows exported:\t4\n")) << logText;
    std::string bytes = fileText(data);
    EXPECT_EQ(4 + 2, std::count(bytes.begin(), bytes.end(), '\n') - std::count(bytes.begin(), bytes.end(), '\r'))
        << bytes.substr(0, 400);
    // Without a tolerance the export runs through, with its warnings.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              exportTable(driverDbc, text("all_types"), text(dir + "/all.csv"), 4, -1, -1, nullptr));
}

TEST_F(Hs2Bulk, TheWideEntryPointsShareTheNarrowOnesWork)
{
    auto exportW = reinterpret_cast<ExportWFn>(dlsym(library, "ExportTableToFileW"));
    auto validateW = reinterpret_cast<ValidateWFn>(dlsym(library, "ValidateTableFromFileW"));
    ASSERT_TRUE(exportW && validateW);
    std::u16string data = wide(dir + "/w.csv");
    ASSERT_TRUE(SQL_SUCCEEDED(exportW(driverDbc, wtext(u"people"), wtext(data), 106, -1, -1, nullptr))) << diags();
    EXPECT_TRUE(exists(dir + "/w.xml"));
    SQLWCHAR messages[2048] = {};
    SQLINTEGER count = -1;
    SQLRETURN rc = validateW(driverDbc, wtext(u"all_types"), wtext(wide(dir + "/w.xml")), messages, 2048, &count);
    EXPECT_EQ(SQL_ERROR, rc);
    ASSERT_GT(count, 0);
    std::u16string lines(reinterpret_cast<const char16_t*>(messages));
    EXPECT_NE(std::u16string::npos, lines.find(u"c_boolean"));
    EXPECT_EQ(size_t(count), size_t(std::count(lines.begin(), lines.end(), u'\n')));
}

// A wide file name with half a surrogate pair names no file: the call says
// so, not that the name is too long, and writes nothing.
TEST_F(Hs2Bulk, AWideFileNameWithHalfASurrogatePairIsRefusedAsSuch)
{
    auto exportW = reinterpret_cast<ExportWFn>(dlsym(library, "ExportTableToFileW"));
    auto validateW = reinterpret_cast<ValidateWFn>(dlsym(library, "ValidateTableFromFileW"));
    ASSERT_TRUE(exportW && validateW);
    struct Case {
        const char* name;
        std::u16string data;
        std::u16string log;
        std::u16string description;  // validated instead of an export
    };
    const std::u16string at = wide(dir + "/");
    const Case cases[] = {
        {"lead in data file", at + u"a\xD800.csv", u"", u""},
        {"lead ending data file", at + u"b.csv\xDBFF", u"", u""},
        {"trail in log", at + u"c.csv", at + u"c\xDC00.log", u""},
        {"trail before lead in description", u"", u"", at + u"d\xDFFF\xD800.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLRETURN rc;
        if (c.description.empty()) {
            rc = exportW(driverDbc, wtext(u"people"), wtext(c.data), 106, -1, -1,
                         c.log.empty() ? nullptr : wtext(c.log));
        } else {
            SQLWCHAR messages[256] = {};
            SQLINTEGER count = -1;
            rc = validateW(driverDbc, wtext(u"people"), wtext(c.description), messages, 256, &count);
        }
        EXPECT_EQ(SQL_ERROR, rc);
        const std::string all = diags();
        EXPECT_NE(std::string::npos, all.find("half a surrogate pair")) << all;
        EXPECT_EQ(std::string::npos, all.find("too long")) << all;
        std::string out;
        run("ls -A '" + dir + "'", &out);
        EXPECT_EQ("", out);
    }
}

// The data file's LOB files are referred to by a quoted name taken from the
// data file's: a double quote there is refused before anything is written,
// narrow and wide, while one in the directory or the extension, which no
// reference carries, exports and reads back.
TEST_F(Hs2Bulk, ADataFileNameWhoseLobNamesWouldHoldAQuoteIsRefused)
{
    auto exportW = reinterpret_cast<ExportWFn>(dlsym(library, "ExportTableToFileW"));
    ASSERT_NE(nullptr, exportW);
    for (const char* name : {"lo\"ng.dat", "\"long.dat", "long\".dat"}) {
        for (bool wideCall : {false, true}) {
            SCOPED_TRACE(std::string(name) + (wideCall ? " wide" : " narrow"));
            const std::string data = dir + "/" + name;
            SQLRETURN rc = wideCall ? exportW(driverDbc, wtext(u"long_values"), wtext(wide(data)), 106, -1, -1, nullptr)
                                    : exportTable(driverDbc, text("long_values"), text(data), 106, -1, -1, nullptr);
            EXPECT_EQ(SQL_ERROR, rc);
            const std::string all = diags();
            EXPECT_NE(std::string::npos, all.find("[HY000]")) << all;
            EXPECT_NE(std::string::npos, all.find("holds a double quote")) << all;
            std::string out;
            run("ls -A '" + dir + "'", &out);
            EXPECT_EQ("", out);
        }
    }
    const std::string quotedDir = dir + "/q\"d";
    ASSERT_EQ(0, mkdir(quotedDir.c_str(), 0700));
    for (const char* name : {"/long.dat", "/long.d\"t"}) {
        SCOPED_TRACE(name);
        const std::string data = quotedDir + name;
        ASSERT_TRUE(SQL_SUCCEEDED(exportTable(driverDbc, text("long_values"), text(data), 106, -1, -1, nullptr)))
            << diags();
        check("long_values", data);
        std::string out;
        run("rm -f '" + quotedDir + "'/*", &out);
    }
}

TEST_F(Hs2Bulk, LoadIsRefusedWithoutADiagnostic)
{
    SQLRETURN rc =
        loadTable(driverDbc, text("people"), text(dir + "/people.csv"), -1, -1, nullptr, nullptr, nullptr, 1, 10, 64);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ("", diags());
    EXPECT_EQ(SQL_INVALID_HANDLE,
              loadTable(nullptr, text("people"), text("x"), -1, -1, nullptr, nullptr, nullptr, 1, 10, 64));
}

}  // namespace
