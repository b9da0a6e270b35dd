// Statement failover through unixODBC against the bundled HiveServer2 test
// server: the server drops the connection in the middle of an execute, the
// driver reconnects behind the application's back, and the statements of
// the lost session carry on in the new one with their settings and their
// prepared text; what they had executed is reported once.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"
#include "support/textfile.h"

namespace {

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

class Hs2Failover : public katest::Hs2Suite<katest::DriverManagerSuite> {
protected:
    static void SetUpTestSuite() { startHs2("hs2-failover", {"--verbose"}, true); }
    void TearDown() override
    {
        for (SQLHSTMT s : {first, second})
            if (s != SQL_NULL_HSTMT)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLDisconnect(dbc);
        DriverManagerSuite::TearDown();
    }
    void connect(const std::string& failover)
    {
        std::string in =
            "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20;" + failover;
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(in))) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
    }

    static std::string diagText(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr)
    {
        std::string all;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR s[6] = {};
            SQLCHAR message[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, s, &native, message, sizeof message, &length)))
                break;
            if (state != nullptr && state->empty())
                *state = reinterpret_cast<char*>(s);
            all += std::string("[") + reinterpret_cast<char*>(s) + "] " + reinterpret_cast<char*>(message) + "\n";
        }
        return all;
    }

    std::vector<int> ids(SQLHSTMT stmt)
    {
        std::vector<int> out;
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator));
            out.push_back(id);
        }
        return out;
    }

    SQLHSTMT first = SQL_NULL_HSTMT;
    SQLHSTMT second = SQL_NULL_HSTMT;
};

TEST_F(Hs2Failover, StatementsCarryTheirSettingsAndPreparedTextIntoTheNewSession)
{
    connect("FailoverMode=1");
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(first, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(first, sql("SELECT id FROM people ORDER BY id"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, first);
    const size_t sessionsBefore = katest::occurrences(katest::fileText(log), "OpenSession");
    // The session's next ExecuteStatement is answered by closing the
    // connection.
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);

    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLExecute(first));
    std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_NE(std::string::npos, text.find("re-established")) << text;
    const size_t sessionsAfter = katest::occurrences(katest::fileText(log), "OpenSession");
    EXPECT_LT(sessionsBefore, sessionsAfter) << katest::fileText(log);

    // The prepared statement runs again on the new session, still limited
    // to three rows.
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(first)) << diagText(SQL_HANDLE_STMT, first);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ids(first));
    SQLULEN maxRows = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(first, SQL_ATTR_MAX_ROWS, &maxRows, 0, nullptr));
    EXPECT_EQ(3u, maxRows);

    // The other statement had executed in the lost session: told once, then
    // it works in the new one.
    state.clear();
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(second, sql("SELECT id FROM people WHERE id = 5"), SQL_NTS));
    text = diagText(SQL_HANDLE_STMT, second, &state);
    EXPECT_EQ("08S01", state) << text;
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SELECT id FROM people WHERE id = 5"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);
    EXPECT_EQ((std::vector<int>{5}), ids(second));
    // One reconnect served both statements.
    EXPECT_EQ(sessionsAfter, katest::occurrences(katest::fileText(log), "OpenSession"));

    // The new session can be lost too: the statements move on once more.
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(first));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(second));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);
    EXPECT_EQ(SQL_ERROR, SQLExecute(first));
    EXPECT_NE(std::string::npos, diagText(SQL_HANDLE_STMT, first).find("re-established"));
    EXPECT_LT(sessionsAfter, katest::occurrences(katest::fileText(log), "OpenSession"));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(first)) << diagText(SQL_HANDLE_STMT, first);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ids(first));
}

TEST_F(Hs2Failover, WithoutFailoverTheLostLinkStaysLost)
{
    connect("");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS));
    const size_t sessionsBefore = katest::occurrences(katest::fileText(log), "OpenSession");
    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(first, sql("SELECT id FROM people"), SQL_NTS));
    const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_EQ(std::string::npos, text.find("re-established")) << text;
    EXPECT_EQ(sessionsBefore, katest::occurrences(katest::fileText(log), "OpenSession"));
}

TEST_F(Hs2Failover, APreparedStatementIsWarnedOnceAndFailsOverAgainLater)
{
    connect("FailoverMode=1");
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(first, sql("SELECT id FROM people WHERE id = 2"), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(second, sql("SELECT 1"), SQL_NTS));
    // Only prepared when the link went: restored whole, with a warning.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(first)) << diagText(SQL_HANDLE_STMT, first);
    EXPECT_NE(std::string::npos, diagText(SQL_HANDLE_STMT, first).find("re-established"));
    EXPECT_EQ((std::vector<int>{2}), ids(first));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(first));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(first));
    EXPECT_EQ((std::vector<int>{2}), ids(first));
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(first));

    // A later loss under the same statement is repaired again.
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);
    const size_t sessionsBefore = katest::occurrences(katest::fileText(log), "OpenSession");
    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLExecute(first));
    const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_NE(std::string::npos, text.find("re-established")) << text;
    EXPECT_LT(sessionsBefore, katest::occurrences(katest::fileText(log), "OpenSession"));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(first)) << diagText(SQL_HANDLE_STMT, first);
    EXPECT_EQ((std::vector<int>{2}), ids(first));
}

TEST_F(Hs2Failover, ALinkLostWhileFetchingLeavesACursorToExecuteAgain)
{
    connect("FailoverMode=1");
    // Two rows a block, so that the third row needs a second block.
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=FetchResults:2"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(first, sql("SELECT id FROM people ORDER BY id"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, first);
    SQLRETURN rc = SQL_SUCCESS;
    int fetched = 0;
    while ((rc = SQLFetch(first)) == SQL_SUCCESS)
        ++fetched;
    std::string state;
    const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    ASSERT_EQ(SQL_ERROR, rc) << text;
    EXPECT_EQ("08S01", state) << text;
    EXPECT_NE(std::string::npos, text.find("re-established")) << text;
    // The result went with the old session: the cursor has nothing more,
    // closes without complaint, and the statement executes again in the new
    // one.
    EXPECT_EQ(SQL_ERROR, SQLFetch(first));
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(first)) << diagText(SQL_HANDLE_STMT, first);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(first, sql("SELECT id FROM people WHERE id < 3 ORDER BY id"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, first);
    EXPECT_EQ((std::vector<int>{1, 2}), ids(first));
}

TEST_F(Hs2Failover, AFailedReconnectIsReportedToEveryStatement)
{
    // A server of this test's own, stopped under the connection.
    auto own = std::make_unique<katest::Hs2Process>(std::vector<std::string>{});
    ASSERT_NE(0, own->port());
    std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + own->portText() + ";UID=u;PWD=p;LT=5;FailoverMode=1";
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(in))) << diagText(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(second, sql("SELECT id FROM people"), SQL_NTS));
    own.reset();

    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(first, sql("SELECT id FROM people"), SQL_NTS));
    std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_EQ(std::string::npos, text.find("re-established")) << text;
    // The other statement learns at its next call that the link is lost.
    state.clear();
    EXPECT_EQ(SQL_ERROR, SQLExecute(second));
    text = diagText(SQL_HANDLE_STMT, second, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_NE(std::string::npos, text.find("could not be re-established")) << text;
}

TEST_F(Hs2Failover, AStatementPreparedAgainAfterAReconnectSaysItsCallRunsThere)
{
    connect("FailoverMode=1");
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(first, sql("SELECT id FROM people WHERE id = 2"), SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(second, sql("SELECT 1"), SQL_NTS));
    // The execute runs, on the new connection: it says so, and not that it
    // did not complete.
    std::string state;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLExecute(first)) << diagText(SQL_HANDLE_STMT, first);
    const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("01000", state) << text;
    EXPECT_NE(std::string::npos, text.find("re-established")) << text;
    EXPECT_NE(std::string::npos, text.find("this call runs on the new connection")) << text;
    EXPECT_EQ(std::string::npos, text.find("did not complete")) << text;
    EXPECT_EQ((std::vector<int>{2}), ids(first));
}

TEST_F(Hs2Failover, AReconnectThatFailsIsALostLinkForStatementAndConnectionCalls)
{
    // Unpooled and taken from the pool, under either FailoverMode that
    // reconnects, on both transports, a reconnect that finds no server says
    // the link is lost (08S01), never a general error, and what happened:
    // no reply came, and each later call that the connection could not be
    // re-established.
    for (const katest::Transport& transport : katest::kTransports)
        for (const char* pooling :
             {"FailoverMode=1;", "FailoverMode=1;POOL=1", "FailoverMode=2;", "FailoverMode=2;POOL=1"}) {
            SCOPED_TRACE(std::string(transport.name) + " " + pooling);
            auto own = std::make_unique<katest::Hs2Process>(transport.serverOptions);
            ASSERT_NE(0, own->port());
            const std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + own->portText() + ";UID=u;PWD=p;LT=5;" +
                                   transport.keywords + pooling;
            SQLHDBC anchor = SQL_NULL_HDBC;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &anchor));
            if (std::string(pooling).find("POOL=1") != std::string::npos) {
                // Made, given back and taken again: a connection of the pool.
                ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(anchor, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0,
                                                           nullptr, SQL_DRIVER_NOPROMPT)));
                ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(in))) << diagText(SQL_HANDLE_DBC, dbc);
                ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
            }
            ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(in))) << diagText(SQL_HANDLE_DBC, dbc);
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
            own.reset();
            std::string state;
            std::string text;
            // The call that meets the loss, and the statement's calls after it.
            for (int call = 0; call < 3; ++call) {
                SCOPED_TRACE(call);
                EXPECT_EQ(SQL_ERROR, SQLExecDirect(first, sql("SELECT id FROM people"), SQL_NTS));
                state.clear();
                text = diagText(SQL_HANDLE_STMT, first, &state);
                EXPECT_EQ("08S01", state) << text;
                EXPECT_EQ(std::string::npos, text.find("[HY000]")) << text;
                // No reply was under way when the link went.
                EXPECT_EQ(std::string::npos, text.find("middle of a reply")) << text;
                // The first record, the one applications that show one show.
                if (call > 0) {
                    EXPECT_NE(
                        std::string::npos,
                        text.substr(0, text.find('\n')).find("The connection was lost and could not be re-established"))
                        << text;
                }
            }
            SQLCHAR out[64];
            SQLINTEGER outLength = 0;
            const SQLRETURN rc = SQLNativeSql(dbc, sql("SELECT 1"), SQL_NTS, out, sizeof out, &outLength);
            text = diagText(SQL_HANDLE_DBC, dbc, &state);
            EXPECT_EQ(std::string::npos, text.find("[HY000]")) << rc << " " << text;
            SQLFreeHandle(SQL_HANDLE_STMT, first);
            first = SQL_NULL_HSTMT;
            SQLDisconnect(dbc);
            SQLDisconnect(anchor);
            SQLFreeHandle(SQL_HANDLE_DBC, anchor);
        }
}

TEST_F(Hs2Failover, AReconnectThatFailsAfterAnEarlierOneLeavesEveryStatementOnTheLostConnection)
{
    // The first loss is repaired; the second finds no server. Each statement
    // (one with an open cursor, one prepared, one only allocated) is then
    // told the link is lost, at every call, and is freed cleanly.
    for (const char* mode : {"FailoverMode=1", "FailoverMode=2", "FailoverMode=2;FailoverPreconnect=1"}) {
        SCOPED_TRACE(mode);
        auto own = std::make_unique<katest::Hs2Process>(std::vector<std::string>{});
        ASSERT_NE(0, own->port());
        const std::string in =
            "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + own->portText() + ";UID=u;PWD=p;LT=5;" + mode;
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(in))) << diagText(SQL_HANDLE_DBC, dbc);
        SQLHSTMT third = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &third));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS));
        // Select failover runs the query again; without it the call fails.
        const SQLRETURN lost = SQLExecDirect(third, sql("SELECT 1"), SQL_NTS);
        if (std::string(mode) == "FailoverMode=1") {
            EXPECT_EQ(SQL_ERROR, lost);
            EXPECT_NE(std::string::npos, diagText(SQL_HANDLE_STMT, third).find("re-established"))
                << diagText(SQL_HANDLE_STMT, third);
        }
        SQLFreeStmt(third, SQL_CLOSE);
        // On the new connection: a cursor open, a text prepared.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(first, sql("SELECT id FROM people ORDER BY id"), SQL_NTS)))
            << diagText(SQL_HANDLE_STMT, first);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(first));
        // The statement that set the fault is told first that its result
        // went with the lost session.
        EXPECT_EQ(SQL_ERROR, SQLPrepare(second, sql("SELECT id FROM people"), SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(second, sql("SELECT id FROM people"), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, second);
        own.reset();

        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(call);
            for (SQLHSTMT s : {third, second, first}) {
                // The open cursor meets the loss at its next fetch.
                if (s == first && call > 0)
                    SQLFreeStmt(s, SQL_CLOSE);
                const SQLRETURN rc = s == second               ? SQLExecute(s)
                                     : s == first && call == 0 ? SQLFetch(s)
                                                               : SQLExecDirect(s, sql("SELECT 2"), SQL_NTS);
                std::string state;
                const std::string text = diagText(SQL_HANDLE_STMT, s, &state);
                EXPECT_EQ(SQL_ERROR, rc) << text;
                EXPECT_EQ("08S01", state) << text;
            }
        }
        SQLINTEGER dead = SQL_CD_FALSE;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
        EXPECT_EQ(SQL_CD_TRUE, dead);
        for (SQLHSTMT* s : {&first, &second, &third}) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, *s));
            *s = SQL_NULL_HSTMT;
        }
        SQLDisconnect(dbc);
    }
}

}  // namespace

// A connection taken again from the driver's pool whose link drops once an
// INSERT was sent: the driver cannot know whether it ran, so it reports the
// loss and never sends it again on the new link; and a pooled connection
// fails over only when the user asked for it.
class Hs2PooledFailover : public Hs2Failover {
protected:
    // Connects, gives the connection back to the pool and takes it again;
    // the anchor keeps the driver loaded in between.
    void connectFromPool(const std::string& failover)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &anchor));
        const std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20";
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(anchor, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, anchor);
        const std::string pooled = in + ";POOL=1;" + failover;
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(pooled))) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        const size_t sessions = katest::occurrences(katest::fileText(log), "OpenSession");
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(pooled))) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(sessions, katest::occurrences(katest::fileText(log), "OpenSession"))
            << "the second connect opened a session";
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
    }
    void TearDown() override
    {
        if (anchor != SQL_NULL_HDBC) {
            SQLDisconnect(anchor);
            SQLFreeHandle(SQL_HANDLE_DBC, anchor);
        }
        Hs2Failover::TearDown();
    }
    int rowsOf(const char* table)
    {
        const std::string query = std::string("SELECT COUNT(*) FROM ") + table;
        SQLCloseCursor(second);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(second, sql(query.c_str()), SQL_NTS)))
            << diagText(SQL_HANDLE_STMT, second);
        std::vector<int> count = ids(second);
        SQLCloseCursor(second);
        return count.size() == 1 ? count[0] : -1;
    }
    SQLHDBC anchor = SQL_NULL_HDBC;
};

TEST_F(Hs2PooledFailover, AnInsertWhoseLinkDroppedAfterItWasSentIsReportedAndNotSentAgain)
{
    connectFromPool("FailoverMode=1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(second, sql("CREATE TABLE IF NOT EXISTS t_pooled_once (a int)"), SQL_NTS)))
        << diagText(SQL_HANDLE_STMT, second);
    const int before = rowsOf("t_pooled_once");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);
    const size_t sessions = katest::occurrences(katest::fileText(log), "OpenSession");

    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(first, sql("INSERT INTO t_pooled_once VALUES (7)"), SQL_NTS));
    const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_NE(std::string::npos, text.find("re-established")) << text;
    // The link was made anew, and the INSERT was not sent on it: the server
    // logs the calls it runs, and the table gained no row.
    EXPECT_LT(sessions, katest::occurrences(katest::fileText(log), "OpenSession"));
    EXPECT_EQ(0u, katest::occurrences(katest::fileText(log), "INSERT INTO t_pooled_once")) << katest::fileText(log);
    SQLCloseCursor(second);
    SQLExecDirect(second, sql("SELECT 1"), SQL_NTS);  // told of the lost session once
    EXPECT_EQ(before, rowsOf("t_pooled_once"));
}

TEST_F(Hs2PooledFailover, APooledConnectionWithoutFailoverDoesNotReconnect)
{
    connectFromPool("");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, second);
    const size_t sessions = katest::occurrences(katest::fileText(log), "OpenSession");
    std::string state;
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(first, sql("SELECT id FROM people"), SQL_NTS));
    const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
    EXPECT_EQ("08S01", state) << text;
    EXPECT_EQ(std::string::npos, text.find("re-established")) << text;
    EXPECT_EQ(sessions, katest::occurrences(katest::fileText(log), "OpenSession")) << katest::fileText(log);
}

TEST_F(Hs2PooledFailover, AQueryWhoseRequestReachedTheServerRunsAgainOnlyUnderSelectFailover)
{
    // The server drops the link once the query reached it: under
    // FailoverMode 1 the loss is reported and the query is not sent again;
    // under 2, with the failover connection opened in advance or not, it
    // runs again on the new link and the application reads its rows.
    for (const char* mode : {"FailoverMode=1", "FailoverMode=2", "FailoverMode=2;FailoverPreconnect=1"}) {
        SCOPED_TRACE(mode);
        const bool replay = std::string(mode) != "FailoverMode=1";
        connectFromPool(mode);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(second, sql("SET hs2server.fault.drop=ExecuteStatement"), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, second);
        const std::string query = std::string("SELECT id FROM people WHERE id = ") + (replay ? "4" : "3");
        std::string state;
        const SQLRETURN rc = SQLExecDirect(first, sql(query.c_str()), SQL_NTS);
        const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
        if (replay) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << text;
            EXPECT_EQ((std::vector<int>{4}), ids(first));
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("08S01", state) << text;
            EXPECT_NE(std::string::npos, text.find("re-established")) << text;
        }
        TearDown();
        first = second = SQL_NULL_HSTMT;
        anchor = SQL_NULL_HDBC;
        SetUp();
    }
}

TEST_F(Hs2PooledFailover, WithoutFailoverAPooledConnectionFailsOverOnlyUntilItsFirstCallIsOver)
{
    // The server loses every session between the pool's hand-out and the
    // first call, and says so before it runs the call: under FailoverMode 0
    // that call runs once on a new link. A loss after it is the user's to
    // see: 08S01, the connection dead, no new session.
    for (const katest::Transport& transport : katest::kTransports) {
        SCOPED_TRACE(transport.name);
        std::vector<std::string> options = transport.serverOptions;
        options.push_back("--verbose");
        startServer(options, true);
        const std::string in =
            "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + server->portText() + ";UID=u;PWD=p;LT=20;" + transport.keywords;
        const std::string pooled = in + "POOL=1;FailoverMode=0";
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &anchor));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(anchor, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, anchor);
        // The fault goes with the pooled connection's session.
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(pooled))) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLExecDirect(first, sql("SET hs2server.fault.forget-session=ExecuteStatement@SELECT 2"), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, first);
        ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, first));
        first = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));

        const size_t sessions = katest::occurrences(katest::fileText(log), "OpenSession");
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(pooled))) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(sessions, katest::occurrences(katest::fileText(log), "OpenSession")) << "not taken from the pool";
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second));
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(first, sql("SELECT 2"), SQL_NTS)) << diagText(SQL_HANDLE_STMT, first);
        EXPECT_EQ((std::vector<int>{2}), ids(first));
        // A new link was made for it.
        const size_t renewed = katest::occurrences(katest::fileText(log), "OpenSession");
        EXPECT_LT(sessions, renewed) << katest::fileText(log);

        SQLCloseCursor(first);
        ASSERT_EQ(SQL_SUCCESS,
                  SQLExecDirect(second, sql("SET hs2server.fault.forget-session=ExecuteStatement@SELECT 3"), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, second);
        std::string state;
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(first, sql("SELECT 3"), SQL_NTS));
        const std::string text = diagText(SQL_HANDLE_STMT, first, &state);
        EXPECT_EQ("08S01", state) << text;
        EXPECT_EQ(std::string::npos, text.find("re-established")) << text;
        EXPECT_EQ(renewed, katest::occurrences(katest::fileText(log), "OpenSession")) << katest::fileText(log);
        SQLUINTEGER dead = 77;
        EXPECT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr));
        EXPECT_EQ(SQL_CD_TRUE, dead);

        TearDown();
        first = second = SQL_NULL_HSTMT;
        anchor = SQL_NULL_HDBC;
        SetUp();
    }
    // The suite's other tests meet the server they started with.
    startServer({"--verbose"}, true);
}
