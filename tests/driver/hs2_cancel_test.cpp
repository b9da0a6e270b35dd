// SQLCancel from a second thread while SQLExecDirect polls a long-running
// operation on the bundled HiveServer2 test server, through unixODBC: the
// execute fails with HY008, the server is sent CancelOperation for the
// operation, and the connection serves the next query; a fetch waiting for
// its rows is let finish. A synchronous execute, answered once its query
// ended, is not polled; a cancel ends its wait for that answer.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/firstinteger.h"
#include "support/hs2process.h"
#include "support/hs2suite.h"
#include "support/textfile.h"
#include "support/u16.h"
#include "support/wireroad.h"

namespace {

using katest::diagText;
using katest::occurrences;

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

class Hs2Cancel : public katest::Hs2Suite<katest::DriverManagerStmtSuite> {
protected:
    static void SetUpTestSuite()
    {
        // Every operation stays RUNNING for three seconds; a poll is
        // answered after at most 100 ms, so the execute polls many times.
        startHs2("hs2-cancel", {"--fault", "running=3000", "--long-polling-timeout", "100", "--verbose"}, true);
    }
    void SetUp() override
    {
        DriverManagerStmtSuite::SetUp();
        connectWith(";UseAsyncExecute=1");
    }
    void connectWith(const std::string& options)
    {
        if (stmt != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            stmt = SQL_NULL_HSTMT;
            SQLDisconnect(dbc);
        }
        connectWithStatement(hs2String("LT=20" + options));
    }

    // Waits for the server to have logged text count times; false when it
    // never does (the guard against a hang, not a measure of speed).
    static bool awaitLogged(const std::string& text, size_t count, const std::string& served = log)
    {
        for (int i = 0; i < 600; ++i) {
            if (katest::occurrences(katest::fileText(served), text) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void expectCancelStopsTheExecute();

    // Runs call in a thread of its own and cancels stmt from this one once
    // served has logged awaited once more and settleMs passed; the call's
    // return. It must end within 4 s of the cancel, long before the answers
    // the server holds here (a bound on a hang, not on speed).
    static SQLRETURN cancelOnceLogged(SQLHSTMT stmt, const std::function<SQLRETURN()>& call, const std::string& awaited,
                                      const std::string& served, int settleMs)
    {
        const size_t before = occurrences(katest::fileText(served), awaited);
        SQLRETURN rc = SQL_SUCCESS;
        std::atomic<bool> done{false};
        std::thread runner([&] {
            rc = call();
            done = true;
        });
        EXPECT_TRUE(awaitLogged(awaited, before + 1, served)) << katest::fileText(served);
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
        for (int i = 0; i < 80 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(done.load()) << "the cancel waited for the answer the server holds";
        runner.join();
        return rc;
    }

    // The statement runs its next query to its row: the wire is in step.
    static void expectRunsItsNextQuery(SQLHSTMT h)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(h, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS))
            << diagText(SQL_HANDLE_STMT, h);
        SQLINTEGER id = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(h)) << diagText(SQL_HANDLE_STMT, h);
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(h, 1, SQL_C_SLONG, &id, 0, nullptr));
        EXPECT_EQ(3, id);
    }

    // A test server of the test's own on one way to it, its call log in
    // <ini folder>/<tag>-<way>.log, and a connection to it through unixODBC
    // with one statement.
    struct RoadPeer {
        std::string log;
        std::unique_ptr<katest::Hs2Process> server;
        SQLHDBC conn = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;

        ~RoadPeer()
        {
            if (stmt != SQL_NULL_HSTMT)
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            if (conn != SQL_NULL_HDBC) {
                SQLDisconnect(conn);
                SQLFreeHandle(SQL_HANDLE_DBC, conn);
            }
        }
    };
    void startRoad(const katest::WireRoad& road, const std::string& tag, const std::vector<std::string>& more,
                   const std::string& options, RoadPeer* peer)
    {
        ASSERT_TRUE(katest::TlsFiles::get().ok);
        peer->log = iniDir + "/" + tag + "-" + road.name() + ".log";
        std::vector<std::string> serverOptions = road.serverOptions();
        serverOptions.push_back("--verbose");
        serverOptions.insert(serverOptions.end(), more.begin(), more.end());
        peer->server = std::make_unique<katest::Hs2Process>(serverOptions, peer->log);
        ASSERT_NE(0, peer->server->port());
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &peer->conn));
        const std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + peer->server->portText() +
                               ";UID=u;PWD=p;LoginTimeout=30;" + road.keywords() + options;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(peer->conn, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, peer->conn);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, peer->conn, &peer->stmt));
    }
    void expectIdleCancelWaitsForNoOtherQuery(SQLHDBC conn, SQLHSTMT busy, const std::string& served,
                                              const std::string& release);

    // The driver's own entry point `name` (null when not found), so that a
    // wait a test watches is the driver's, not the driver manager's.
    template <class Function>
    static Function driverEntry(const char* name)
    {
        void* library = dlopen(katest::driverLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr)
            return nullptr;
        const auto entry = reinterpret_cast<Function>(dlsym(library, name));
        dlclose(library);
        return entry;
    }
};

void Hs2Cancel::expectCancelStopsTheExecute()
{
    const size_t cancelsBefore = occurrences(katest::fileText(log), "CancelOperation");
    const size_t pollsBefore = occurrences(katest::fileText(log), "GetOperationStatus");
    SQLRETURN executed = SQL_SUCCESS;
    std::thread runner([&] { executed = SQLExecDirect(stmt, sql("SELECT id FROM people ORDER BY id"), SQL_NTS); });
    // The execute is polling once the server saw its first status request.
    const bool polling = awaitLogged("GetOperationStatus", pollsBefore + 1);
    EXPECT_TRUE(polling) << katest::fileText(log);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    runner.join();

    std::string state;
    const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(SQL_ERROR, executed) << text;
    EXPECT_EQ("HY008", state) << text;
    EXPECT_NE(std::string::npos, text.find("cancel")) << text;
    // A cancel met while the poll's answer was on its way goes right behind
    // the poll, which the server answers first.
    EXPECT_TRUE(awaitLogged("CancelOperation", cancelsBefore + 1)) << katest::fileText(log);
    EXPECT_EQ(cancelsBefore + 1, occurrences(katest::fileText(log), "CancelOperation")) << katest::fileText(log);

    // The wire is in step: the same statement runs the next query to its
    // rows.
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(3, id);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
}

TEST_F(Hs2Cancel, CancelFromAnotherThreadStopsThePollingExecuteAtTheServer)
{
    expectCancelStopsTheExecute();
}

// Without UseAsyncExecute the server answers the execute only once the
// query ended, as HiveServer2 does: the execute asks no status.
// AlwaysPollCompletionStatus and the kinds that poll still ask the status
// of a synchronous execute. A cancel meanwhile ends the execute without
// waiting for that answer: no operation is named yet, so no CancelOperation
// goes, the text says the query may run to its end, and the cancel does not
// carry over to the next call.
TEST_F(Hs2Cancel, ASynchronousExecuteIsAnsweredOnceTheQueryEndedAndAsksNoStatus)
{
    struct Case {
        const char* options;
        const char* statement;
        bool polls;
    } cases[] = {
        {"", "SELECT id FROM people ORDER BY id", false},
        {";AlwaysPollCompletionStatus=1", "SELECT id FROM people ORDER BY id", true},
        {"", "CREATE TABLE IF NOT EXISTS t_sync_poll (a int)", true},
        {";UseAsyncExecute=1", "SELECT id FROM people ORDER BY id", true},
    };
    // Each statement runs for a second on a server of each way to it.
    ASSERT_TRUE(katest::TlsFiles::get().ok);
    for (const katest::WireRoad& road : katest::kWireRoads) {
        const std::string peerLog = iniDir + "/sync-" + road.name() + ".log";
        std::vector<std::string> options = road.serverOptions();
        options.insert(options.end(), {"--fault", "running=1000", "--verbose"});
        const katest::Hs2Process peer(options, peerLog);
        ASSERT_NE(0, peer.port());
        for (const Case& c : cases) {
            SCOPED_TRACE(road.name() + c.options + " " + c.statement);
            SQLHDBC conn = SQL_NULL_HDBC;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &conn));
            const std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + peer.portText() + ";UID=u;PWD=p;" +
                                   road.keywords() + "LoginTimeout=30" + c.options;
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLDriverConnect(conn, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
                << diagText(SQL_HANDLE_DBC, conn);
            SQLHSTMT run = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, conn, &run));
            const size_t pollsBefore = occurrences(katest::fileText(peerLog), "GetOperationStatus");
            const size_t executesBefore = occurrences(katest::fileText(peerLog), "ExecuteStatement");
            EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(run, sql(c.statement), SQL_NTS)) << diagText(SQL_HANDLE_STMT, run);
            EXPECT_EQ(executesBefore + 1, occurrences(katest::fileText(peerLog), "ExecuteStatement"));
            const size_t polls = occurrences(katest::fileText(peerLog), "GetOperationStatus") - pollsBefore;
            if (c.polls) {
                EXPECT_LE(1u, polls) << katest::fileText(peerLog);
            } else {
                EXPECT_EQ(0u, polls) << katest::fileText(peerLog);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, run);
            SQLDisconnect(conn);
            SQLFreeHandle(SQL_HANDLE_DBC, conn);
        }
    }

    connectWith("");
    const size_t cancelsBefore = occurrences(katest::fileText(log), "CancelOperation");
    const size_t executesBefore = occurrences(katest::fileText(log), "ExecuteStatement");
    SQLRETURN executed = SQL_ERROR;
    std::atomic<bool> done{false};
    std::thread runner([&] {
        executed = SQLExecDirect(stmt, sql("SELECT id FROM people ORDER BY id"), SQL_NTS);
        done = true;
    });
    EXPECT_TRUE(awaitLogged("ExecuteStatement", executesBefore + 1)) << katest::fileText(log);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    runner.join();
    std::string state;
    const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
    ASSERT_EQ(SQL_ERROR, executed) << text;
    EXPECT_EQ("HY008", state) << text;
    EXPECT_NE(std::string::npos, text.find("may run to its end")) << text;
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(3, id);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(stmt));
    EXPECT_EQ(cancelsBefore, occurrences(katest::fileText(log), "CancelOperation")) << katest::fileText(log);
}

// What the HY008 of a synchronous execute cancelled before its answer came
// says of that answer: on the binary link it is read at the next use and
// the operation it names closed; over HTTP it is lost with its request.
const char* unansweredText(const katest::WireRoad& road)
{
    return road.binary() ? "reads that answer at its next use" : "could be asked neither to cancel nor to close it";
}

// A synchronous INSERT whose answer the server holds until the statement
// ended (6 s here), on each transport, through the narrow and the wide
// entry, beside another cursor open mid-result: SQLCancel from another
// thread ends the execute long before that answer, with HY008 and a text
// that says the statement was sent and may run to its end (only its answer
// names its operation, so the server could not be asked to cancel it). It
// does run to its end, its row stored, no cancel reaching the server. On
// the binary link the next call reads the answer first and closes the
// operation it names; over HTTP the answer went with its request, and
// nothing closes the operation. Either way the next call returns its own
// row, and the open cursor every row left, once each.
TEST_F(Hs2Cancel, CancelOfASynchronousExecuteTheServerHoldsEndsItSayingTheStatementMayRunToItsEnd)
{
    constexpr int kRunningMs = 6000;
    for (const katest::WireRoad& road : katest::kWireRoads) {
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(road.name() + (wide ? " SQLExecDirectW" : " SQLExecDirect"));
            RoadPeer peer;
            startRoad(road, std::string("sync-held-") + (wide ? "wide" : "narrow"), {}, "MaxRowsInFetch=2", &peer);
            SQLHSTMT held = peer.stmt;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql("CREATE TABLE sync_held (n int)"), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLCloseCursor(held);
            const std::string running = "SET hs2server.fault.running=" + std::to_string(kRunningMs) + "@INSERT";
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql(running.c_str()), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLCloseCursor(held);
            // Another cursor, its first row read and the rest still to come.
            SQLHSTMT open = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, peer.conn, &open));
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(open, sql("SELECT id FROM people ORDER BY id"), SQL_NTS))
                << diagText(SQL_HANDLE_STMT, open);
            std::vector<SQLINTEGER> ids;
            SQLINTEGER id = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(open)) << diagText(SQL_HANDLE_STMT, open);
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(open, 1, SQL_C_SLONG, &id, 0, nullptr));
            ids.push_back(id);

            const std::string insert = "INSERT INTO sync_held VALUES (7)";
            const SQLRETURN executed = cancelOnceLogged(
                held,
                [&] {
                    if (!wide)
                        return SQLExecDirect(held, sql(insert.c_str()), SQL_NTS);
                    const std::u16string units = katest::widen(insert);
                    return SQLExecDirectW(held, katest::SW(units.c_str()), SQL_NTS);
                },
                "ExecuteStatement " + insert, peer.log, 300);
            std::string state;
            const std::string text = diagText(SQL_HANDLE_STMT, held, &state, wide);
            EXPECT_EQ(SQL_ERROR, executed) << text;
            EXPECT_EQ("HY008", state) << text;
            EXPECT_NE(std::string::npos, text.find("may run to its end")) << text;
            EXPECT_NE(std::string::npos, text.find(unansweredText(road))) << text;

            // The next call on the connection returns its row.
            expectRunsItsNextQuery(held);
            SQLCloseCursor(held);
            // The open cursor's rows, each once and in order.
            for (SQLRETURN rc = SQLFetch(open); rc != SQL_NO_DATA; rc = SQLFetch(open)) {
                ASSERT_EQ(SQL_SUCCESS, rc) << diagText(SQL_HANDLE_STMT, open);
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(open, 1, SQL_C_SLONG, &id, 0, nullptr));
                ids.push_back(id);
            }
            EXPECT_EQ((std::vector<SQLINTEGER>{1, 2, 3, 4, 5, 6, 7, 8}), ids);
            SQLFreeHandle(SQL_HANDLE_STMT, open);

            // The statement ran to its end at the server, as the text says
            // it may: nothing cancelled it, and its row is stored.
            std::string stored;
            for (int i = 0; i < 300 && stored != "1"; ++i) {
                stored = katest::firstInteger(held, "SELECT count(*) FROM sync_held");
                if (stored != "1")
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_EQ("1", stored);
            const std::string served = katest::fileText(peer.log);
            EXPECT_EQ(0u, occurrences(served, "CancelOperation")) << served;
            EXPECT_EQ(0u, occurrences(served, "- Cancelled running")) << served;
            // On the binary link the answer read off names the operation,
            // which is closed before the next statement goes; over HTTP
            // nothing names it.
            const size_t sent = served.find("ExecuteStatement " + insert);
            const size_t next = served.find("ExecuteStatement SELECT id FROM people", sent);
            ASSERT_NE(std::string::npos, next) << served;
            EXPECT_EQ(road.binary(), served.substr(sent, next - sent).find("CloseOperation") != std::string::npos)
                << served;
        }
    }
}

// A synchronous execute's answer that has begun to come and trickles when
// SQLCancel lands is read on a moment more (a second), for the operation it
// names: whole by then, the cancel goes to the server as for an
// asynchronous execute, which says the statement had finished first; not
// whole by then, on the binary link it is owed, what came kept, and the
// next call reads it off and closes the operation; over HTTP it is given up
// with its request. Either way HY008, and the next call on the connection
// returns its row. On each transport.
TEST_F(Hs2Cancel, CancelAsASynchronousExecutesAnswerTricklesReadsItOnAMomentForTheOperationItNames)
{
    struct Case {
        int trickleMs;
        // Null: what an answer not come says (unansweredText).
        const char* says;
        bool cancelSent;
    } cases[] = {
        {1300, "had finished its operation before the cancel reached it", true},
        {6000, nullptr, false},
    };
    for (const katest::WireRoad& road : katest::kWireRoads) {
        for (const Case& c : cases) {
            const char* says = c.says != nullptr ? c.says : unansweredText(road);
            SCOPED_TRACE(road.name() + " " + says);
            RoadPeer peer;
            startRoad(road, "sync-trickle-" + std::to_string(c.trickleMs), {}, "", &peer);
            SQLHSTMT held = peer.stmt;
            const std::string trickle =
                "SET hs2server.fault.trickle=ExecuteStatement:" + std::to_string(c.trickleMs) + ":100:10";
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql(trickle.c_str()), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLCloseCursor(held);
            const std::string query = "SELECT id FROM people ORDER BY id";
            // Inside the trickle, which began as the call came.
            const SQLRETURN executed = cancelOnceLogged(
                held, [&] { return SQLExecDirect(held, sql(query.c_str()), SQL_NTS); },
                "ExecuteStatement SELECT id FROM people", peer.log, 400);
            std::string state;
            const std::string text = diagText(SQL_HANDLE_STMT, held, &state);
            EXPECT_EQ(SQL_ERROR, executed) << text;
            EXPECT_EQ("HY008", state) << text;
            EXPECT_NE(std::string::npos, text.find(says)) << text;

            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql("SET hs2server.fault.trickle=off"), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLCloseCursor(held);
            expectRunsItsNextQuery(held);
            const std::string served = katest::fileText(peer.log);
            EXPECT_EQ(c.cancelSent ? 1u : 0u, occurrences(served, "CancelOperation")) << served;
            // The cancelled query's operation is closed before the next
            // statement goes, but where its answer was lost with its
            // request.
            const size_t sent = served.find("ExecuteStatement SELECT id FROM people");
            ASSERT_NE(std::string::npos, sent) << served;
            const size_t next = served.find("hs2server.fault.trickle=off", sent);
            ASSERT_NE(std::string::npos, next) << served;
            if (!c.cancelSent) {
                EXPECT_EQ(road.binary(), served.substr(sent, next - sent).find("CloseOperation") != std::string::npos)
                    << served;
            }
        }
    }
}

TEST_F(Hs2Cancel, CancelDuringAFetchLetsTheFetchFinishAndLeavesTheNextCallsAlone)
{
    // Past its polls a fetch only waits for its rows: a cancel from another
    // thread answers at once, the fetch delivers its row, and neither the
    // rows after it nor the next query are canceled by it.
    connectWith("");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SET hs2server.fault.running=off"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SET hs2server.fault.stall=FetchResults:1000"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id FROM people ORDER BY id"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator));
    const size_t fetchesBefore = occurrences(katest::fileText(log), "FetchResults");
    std::atomic<bool> fetchDone{false};
    SQLRETURN fetched = SQL_ERROR;
    std::thread runner([&] {
        fetched = SQLFetch(stmt);
        fetchDone = true;
    });
    EXPECT_TRUE(awaitLogged("FetchResults", fetchesBefore + 1)) << katest::fileText(log);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    EXPECT_FALSE(fetchDone.load()) << "the cancel waited for the fetch";
    runner.join();
    EXPECT_EQ(SQL_SUCCESS, fetched) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(1, id);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(2, id);
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SET hs2server.fault.stall=off"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(3, id);
}

TEST_F(Hs2Cancel, CancelDuringAFetchLeavesTheRowsValuesToSQLGetData)
{
    // The cancel a fetch saw is withdrawn when the fetch ends: the values
    // of its row and of the row after it come whole through SQLGetData and
    // leave no diagnostic behind.
    connectWith("");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SET hs2server.fault.running=off"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SET hs2server.fault.stall=FetchResults:1000"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT id, name FROM people ORDER BY id"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    const size_t fetchesBefore = occurrences(katest::fileText(log), "FetchResults");
    std::atomic<bool> fetchDone{false};
    SQLRETURN fetched = SQL_ERROR;
    std::thread runner([&] {
        fetched = SQLFetch(stmt);
        fetchDone = true;
    });
    EXPECT_TRUE(awaitLogged("FetchResults", fetchesBefore + 1)) << katest::fileText(log);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    runner.join();
    ASSERT_EQ(SQL_SUCCESS, fetched) << diagText(SQL_HANDLE_STMT, stmt);
    const struct {
        const char* name;
    } rows[] = {{"Ada"}, {"Brian"}};
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        if (row > 1) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
        }
        SQLINTEGER id = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr)) << diagText(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(row, id);
        SQLCHAR name[16] = {};
        SQLLEN indicator = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &indicator))
            << diagText(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ(rows[row - 1].name, reinterpret_cast<char*>(name));
        SQLINTEGER count = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
        EXPECT_EQ(0, count);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SET hs2server.fault.stall=off"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
}

// A server that holds a status poll while the operation runs (its long
// polling time-out, here 20 s), over each way to it, with no QueryTimeout
// and with one that ends long after the cancel: the cancel does not wait
// for the held answer or the deadline, the execute ends with HY008 and the
// connection runs its next query. On the binary link the cancel goes right
// behind the poll and the next query waits for both answers; over HTTP the
// held transfer is given up and the cancel goes on a link of its own, so the
// text may say the server cancelled the operation. An INSERT whose text
// does not say it may have run stored no row.
TEST_F(Hs2Cancel, CancelDuringAHeldStatusPollEndsTheExecuteWithoutWaitingForTheAnswer)
{
    for (const intptr_t queryTimeout : {intptr_t{0}, intptr_t{30}})
        for (const katest::WireRoad& road : katest::kWireRoads) {
            SCOPED_TRACE(road.name() + " QueryTimeout=" + std::to_string(queryTimeout));
            RoadPeer peer;
            startRoad(road, "held-poll-" + std::to_string(queryTimeout),
                      {"--server", "spark-3", "--long-polling-timeout", "20000"}, "UseAsyncExecute=1", &peer);
            SQLHSTMT held = peer.stmt;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql("CREATE TABLE held_poll (n int)"), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLCloseCursor(held);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql("SET hs2server.fault.running=300000@INSERT"), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLCloseCursor(held);
            ASSERT_EQ(SQL_SUCCESS,
                      SQLSetStmtAttr(held, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(queryTimeout), 0));
            const size_t pollsBefore = occurrences(katest::fileText(peer.log), "GetOperationStatus");
            SQLRETURN executed = SQL_SUCCESS;
            std::atomic<bool> done{false};
            std::thread runner([&] {
                executed = SQLExecDirect(held, sql("INSERT INTO held_poll VALUES (7)"), SQL_NTS);
                done = true;
            });
            bool polling = false;
            for (int i = 0; i < 600 && !polling; ++i) {
                polling = occurrences(katest::fileText(peer.log), "GetOperationStatus") > pollsBefore;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(polling) << katest::fileText(peer.log);
            EXPECT_EQ(SQL_SUCCESS, SQLCancel(held)) << diagText(SQL_HANDLE_STMT, held);
            // Well before the server answers the held poll or the deadline
            // passes (a bound on a hang, not on speed).
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(done.load()) << "the cancel waited for the held answer";
            runner.join();
            std::string state;
            const std::string text = diagText(SQL_HANDLE_STMT, held, &state);
            EXPECT_EQ(SQL_ERROR, executed) << text;
            EXPECT_EQ("HY008", state) << text;
            EXPECT_EQ(std::string::npos, text.find("ended without a result")) << text;
            if (road.binary()) {
                // The server has not answered yet: the text says what the
                // driver did.
                EXPECT_NE(std::string::npos, text.find("cancelled here, and the server was asked to cancel")) << text;
            } else {
                EXPECT_TRUE(text.find("the server cancelled its operation") != std::string::npos ||
                            text.find("may have run") != std::string::npos)
                    << text;
            }

            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(held, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS)))
                << diagText(SQL_HANDLE_STMT, held);
            SQLINTEGER id = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(held)) << diagText(SQL_HANDLE_STMT, held);
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(held, 1, SQL_C_SLONG, &id, 0, nullptr));
            EXPECT_EQ(3, id);
            SQLCloseCursor(held);
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(held, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0));
            if (text.find("may have run") == std::string::npos)
                EXPECT_EQ("0", katest::firstInteger(held, "SELECT count(*) FROM held_poll")) << text;
            const std::string served = katest::fileText(peer.log);
            EXPECT_EQ(1u, occurrences(served, "- Cancelled running INSERT INTO held_poll")) << served;
            EXPECT_EQ(1u, occurrences(served, "ExecuteStatement INSERT INTO held_poll")) << served;
        }
}

// An INSERT cancelled while it runs at the server stores no row: Hive
// moves an INSERT's output into its table as the run's last step, which a
// cancelled run never reaches. The text says the server was asked to cancel
// it, and the table stays empty after the run would have finished.
TEST_F(Hs2Cancel, AnInsertCancelledWhileItRunsStoresNoRow)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql("CREATE TABLE cancelled_insert (n int)"), SQL_NTS)))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLCloseCursor(stmt);
    const size_t pollsBefore = occurrences(katest::fileText(log), "GetOperationStatus");
    SQLRETURN executed = SQL_SUCCESS;
    std::thread runner(
        [&] { executed = SQLExecDirect(stmt, sql("INSERT INTO cancelled_insert VALUES (7)"), SQL_NTS); });
    EXPECT_TRUE(awaitLogged("GetOperationStatus", pollsBefore + 1)) << katest::fileText(log);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    runner.join();
    std::string state;
    const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(SQL_ERROR, executed) << text;
    EXPECT_EQ("HY008", state) << text;
    EXPECT_TRUE(awaitLogged("- Cancelled running INSERT INTO cancelled_insert", 1)) << katest::fileText(log);
    // Every operation of this server runs three seconds: the count is read
    // after the INSERT's run would have ended.
    EXPECT_EQ("0", katest::firstInteger(stmt, "SELECT count(*) FROM cancelled_insert")) << text;
}

TEST_F(Hs2Cancel, CancelWithNoCallRunningLeavesTheNextExecuteAlone)
{
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    const size_t cancelsBefore = occurrences(katest::fileText(log), "CancelOperation");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT name FROM people WHERE id = 1"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, stmt);
    SQLCHAR name[16] = {};
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &indicator))
        << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ("Ada", reinterpret_cast<char*>(name));
    EXPECT_EQ(cancelsBefore, occurrences(katest::fileText(log), "CancelOperation"));
}

// A cancel that comes while another statement's call holds the connection
// meets a SQLBindCol waiting for it: binding does no work a cancel could
// stop, so it waits on and succeeds, and the rows fetched later fill the
// bound buffer. The driver's own entry points are called on its own
// handles, so that the wait is the driver's, not the driver manager's.
TEST_F(Hs2Cancel, CancelMeetingABindWaitingForTheConnectionLeavesTheColumnBound)
{
    using BindCol = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    const auto driverCancel = driverEntry<SQLRETURN (*)(SQLHSTMT)>("SQLCancel");
    const auto driverBindCol = driverEntry<BindCol>("SQLBindCol");
    ASSERT_NE(nullptr, driverCancel);
    ASSERT_NE(nullptr, driverBindCol);
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other));
    // The driver manager's handle in, the driver's out.
    SQLHSTMT driverOther = other;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driverOther, sizeof driverOther, nullptr));

    // The first statement's execute polls its running query for three
    // seconds, holding the connection.
    const size_t pollsBefore = occurrences(katest::fileText(log), "GetOperationStatus");
    SQLRETURN executed = SQL_ERROR;
    std::thread runner([&] { executed = SQLExecDirect(stmt, sql("SELECT id FROM people ORDER BY id"), SQL_NTS); });
    EXPECT_TRUE(awaitLogged("GetOperationStatus", pollsBefore + 1)) << katest::fileText(log);
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    SQLRETURN bound = SQL_ERROR;
    std::thread binder([&] { bound = driverBindCol(driverOther, 1, SQL_C_SLONG, &id, 0, &indicator); });
    // The bind is queued behind the execute by now (a window, not a
    // measure: a bind not yet queued meets no cancel at all).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SQLRETURN cancelled = SQL_ERROR;
    std::thread canceller([&] { cancelled = driverCancel(driverOther); });
    binder.join();
    canceller.join();
    runner.join();
    EXPECT_EQ(SQL_SUCCESS, executed) << diagText(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_SUCCESS, cancelled);
    EXPECT_EQ(SQL_SUCCESS, bound) << diagText(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(stmt));

    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS))
        << diagText(SQL_HANDLE_STMT, other);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(other)) << diagText(SQL_HANDLE_STMT, other);
    EXPECT_EQ(3, id);
    EXPECT_EQ(SQLLEN{sizeof id}, indicator);
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// A cancel of a statement with no call while another statement's query
// holds the connection (its status poll held by the server until the test
// lets it go): it has nothing to stop and returns without waiting for that
// query, which it leaves alone, and the statement runs its next query. The
// driver's SQLCancel is called on its own handle, so that any wait is the
// driver's, not the driver manager's.
void Hs2Cancel::expectIdleCancelWaitsForNoOtherQuery(SQLHDBC conn, SQLHSTMT busy, const std::string& served,
                                                     const std::string& release)
{
    const auto driverCancel = driverEntry<SQLRETURN (*)(SQLHSTMT)>("SQLCancel");
    ASSERT_NE(nullptr, driverCancel);
    SQLHSTMT idle = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, conn, &idle));
    SQLHSTMT driverIdle = idle;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(conn, SQL_DRIVER_HSTMT, &driverIdle, sizeof driverIdle, nullptr));
    std::remove(release.c_str());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        busy, sql(("SET hs2server.fault.hold=GetOperationStatus@SELECT 21:" + release).c_str()), SQL_NTS)))
        << diagText(SQL_HANDLE_STMT, busy);
    SQLCloseCursor(busy);

    const size_t pollsBefore = occurrences(katest::fileText(served), "GetOperationStatus");
    SQLRETURN executed = SQL_ERROR;
    std::thread runner([&] { executed = SQLExecDirect(busy, sql("SELECT 21"), SQL_NTS); });
    EXPECT_TRUE(awaitLogged("GetOperationStatus", pollsBefore + 1, served)) << katest::fileText(served);
    auto cancel = std::async(std::launch::async, [&] { return driverCancel(driverIdle); });
    // The held query waits for the release as long as the test keeps it
    // back: a cancel that waited for it would still be waiting. The bound
    // is on a hang, not on speed.
    const bool returned = cancel.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    std::ofstream(release.c_str()) << "go\n";
    runner.join();
    EXPECT_TRUE(returned) << "the cancel of the idle statement waited for the other statement's query";
    EXPECT_EQ(SQL_SUCCESS, cancel.get());
    EXPECT_TRUE(SQL_SUCCEEDED(executed)) << diagText(SQL_HANDLE_STMT, busy);
    SQLCloseCursor(busy);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(busy, sql("SET hs2server.fault.hold=off"), SQL_NTS)))
        << diagText(SQL_HANDLE_STMT, busy);
    SQLCloseCursor(busy);

    expectRunsItsNextQuery(idle);
    SQLFreeHandle(SQL_HANDLE_STMT, idle);
    std::remove(release.c_str());
}

TEST_F(Hs2Cancel, CancelOfAnIdleStatementDoesNotWaitForAnotherStatementsHeldQuery)
{
    for (const katest::WireRoad& road : katest::kWireRoads) {
        SCOPED_TRACE(road.name());
        RoadPeer peer;
        startRoad(road, "idle-cancel", {"--long-polling-timeout", "100"}, "UseAsyncExecute=1", &peer);
        if (HasFatalFailure())
            return;
        expectIdleCancelWaitsForNoOtherQuery(peer.conn, peer.stmt, peer.log,
                                             iniDir + "/release-idle-cancel-" + road.name());
    }
}

// A cancel that comes after the execute returned, through unixODBC: its
// SQLCancel, once the driver's returned, counts a cancel of a statement
// with no call as the cursor's close in its own states whatever the ODBC
// version (back to allocated, or to prepared), though for an ODBC 3
// application the driver's cancel changed nothing. The manager itself then
// refuses a fetch (HY010); the next execute it lets through runs, the
// cursor the cancel met closed by the driver first.
TEST_F(Hs2Cancel, ALateCancelThroughTheDriverManagerLeavesTheNextExecuteRunning)
{
    struct Case {
        const char* name;
        bool prepared;
    };
    for (const katest::WireRoad& road : katest::kWireRoads) {
        RoadPeer peer;
        startRoad(road, "late-cancel", {}, "", &peer);
        if (HasFatalFailure())
            return;
        SQLHSTMT stmt = peer.stmt;
        for (const Case& c : {Case{"direct", false}, Case{"prepared", true}}) {
            SCOPED_TRACE(road.name() + " " + c.name);
            const char* query = "SELECT id FROM people ORDER BY id";
            if (c.prepared) {
                ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql(query), SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
                ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
            } else {
                ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(query), SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
            }
            SQLINTEGER id = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr));
            EXPECT_EQ(1, id);
            EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << diagText(SQL_HANDLE_STMT, stmt);

            std::string state;
            std::string text;
            EXPECT_EQ(SQL_ERROR, SQLFetch(stmt));
            text = diagText(SQL_HANDLE_STMT, stmt, &state);
            EXPECT_EQ("HY010", state) << text;
            EXPECT_NE(std::string::npos, text.find("Driver Manager")) << text;

            const SQLRETURN again =
                c.prepared ? SQLExecute(stmt) : SQLExecDirect(stmt, sql("SELECT id FROM people WHERE id = 3"), SQL_NTS);
            ASSERT_EQ(SQL_SUCCESS, again) << diagText(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr));
            EXPECT_EQ(c.prepared ? 1 : 3, id);
            ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
        }
    }
}

// Every call unixODBC lets through after such a cancel that the driver
// would refuse beside an open result (24000): each ends the result the
// cancel met, at the server too, then does its work, narrow and wide. The
// manager lets the cursor attributes and SQLSetScrollOptions through only
// for a statement that was not prepared. A result opened again after the
// cancel is refused by the driver as before, asked through its own entry
// point since the manager refuses it first.
TEST_F(Hs2Cancel, ALateCancelThroughTheDriverManagerLetsEveryCallThatNeedsTheResultGoneRun)
{
    static SQLWCHAR wideName[] = {'n', 'a', 'm', 'e', 'd', 0};
    static SQLWCHAR wideQuery[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '5', 0};
    const auto attr = [](SQLINTEGER attribute, SQLULEN value, bool wide) {
        return [=](SQLHSTMT h) {
            const auto v = reinterpret_cast<SQLPOINTER>(value);
            return wide ? SQLSetStmtAttrW(h, attribute, v, 0) : SQLSetStmtAttr(h, attribute, v, 0);
        };
    };
    enum class Then { rows, prepared, named, attribute, scrollOptions };
    struct Call {
        std::string name;
        const char* opens;  // the statement whose result the cancel meets
        bool prepared;
        std::function<SQLRETURN(SQLHSTMT)> call;
        Then then;
        SQLINTEGER attribute;
        SQLULEN value;
    };
    const char* select = "SELECT id FROM people ORDER BY id";
    const char* create = "CREATE TABLE IF NOT EXISTS late_cancel_named (a int)";
    const std::vector<Call> calls = {
        {"SQLExecDirect", select, false, [](SQLHSTMT h) { return SQLExecDirect(h, sql("SELECT 5"), SQL_NTS); },
         Then::rows, 0, 0},
        {"SQLExecDirectW", select, false, [](SQLHSTMT h) { return SQLExecDirectW(h, wideQuery, SQL_NTS); }, Then::rows,
         0, 0},
        {"SQLExecute", select, true, [](SQLHSTMT h) { return SQLExecute(h); }, Then::rows, 0, 0},
        {"SQLPrepare", select, false, [](SQLHSTMT h) { return SQLPrepare(h, sql("SELECT 5"), SQL_NTS); },
         Then::prepared, 0, 0},
        {"SQLPrepareW", select, true, [](SQLHSTMT h) { return SQLPrepareW(h, wideQuery, SQL_NTS); }, Then::prepared, 0,
         0},
        {"SQLTables", select, false,
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, sql("people"), SQL_NTS, nullptr, 0); },
         Then::rows, 0, 0},
        {"SQLTablesW", select, true,
         [](SQLHSTMT h) {
             static SQLWCHAR people[] = {'p', 'e', 'o', 'p', 'l', 'e', 0};
             return SQLTablesW(h, nullptr, 0, nullptr, 0, people, SQL_NTS, nullptr, 0);
         },
         Then::rows, 0, 0},
        {"SQLSetCursorName", select, false, [](SQLHSTMT h) { return SQLSetCursorName(h, sql("named"), SQL_NTS); },
         Then::named, 0, 0},
        {"SQLSetCursorNameW", select, true, [](SQLHSTMT h) { return SQLSetCursorNameW(h, wideName, SQL_NTS); },
         Then::named, 0, 0},
        {"SQLSetCursorName after a statement without a result", create, false,
         [](SQLHSTMT h) { return SQLSetCursorName(h, sql("named"), SQL_NTS); }, Then::named, 0, 0},
        {"SQLSetScrollOptions", select, false,
         [](SQLHSTMT h) { return SQLSetScrollOptions(h, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 1); },
         Then::scrollOptions, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC},
    };
    std::vector<Call> table = calls;
    const struct {
        const char* name;
        SQLINTEGER attribute;
        SQLULEN value;
    } attributes[] = {
        {"SQL_ATTR_CURSOR_TYPE", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC},
        {"SQL_ATTR_CONCURRENCY", SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
        {"SQL_ATTR_CURSOR_SCROLLABLE", SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE},
        {"SQL_ATTR_CURSOR_SENSITIVITY", SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE},
        {"SQL_ATTR_USE_BOOKMARKS", SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE},
    };
    for (const auto& a : attributes)
        for (const bool wide : {false, true})
            table.push_back({std::string(a.name) + (wide ? " through SQLSetStmtAttrW" : " through SQLSetStmtAttr"),
                             select, false, attr(a.attribute, a.value, wide), Then::attribute, a.attribute, a.value});

    for (const katest::WireRoad& road : katest::kWireRoads) {
        RoadPeer peer;
        startRoad(road, "late-cancel-calls", {}, "", &peer);
        if (HasFatalFailure())
            return;
        for (const Call& c : table) {
            SCOPED_TRACE(road.name() + " " + c.name);
            // A statement of its own, so that no attribute carries over.
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, peer.conn, &stmt));
            const bool cursor = c.opens == select;
            if (c.prepared) {
                ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, sql(c.opens), SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
                ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
            } else {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql(c.opens), SQL_NTS)))
                    << diagText(SQL_HANDLE_STMT, stmt);
            }
            if (cursor) {
                ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
            }
            const size_t closesBefore = occurrences(katest::fileText(peer.log), "CloseOperation");
            ASSERT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << diagText(SQL_HANDLE_STMT, stmt);

            const SQLRETURN called = c.call(stmt);
            EXPECT_EQ(SQL_SUCCESS, called) << diagText(SQL_HANDLE_STMT, stmt);
            if (called != SQL_SUCCESS) {
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                continue;
            }
            // The cursor the cancel met is closed at the server.
            if (cursor) {
                EXPECT_TRUE(awaitLogged("CloseOperation", closesBefore + 1, peer.log)) << katest::fileText(peer.log);
            }
            switch (c.then) {
            case Then::rows: {
                SQLSMALLINT columns = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
                EXPECT_LT(0, columns);
                EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
                break;
            }
            case Then::prepared: {
                ASSERT_EQ(SQL_SUCCESS, SQLExecute(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
                SQLINTEGER five = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &five, 0, nullptr));
                EXPECT_EQ(5, five);
                break;
            }
            case Then::named: {
                SQLCHAR name[16] = {};
                SQLSMALLINT length = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLGetCursorName(stmt, name, sizeof name, &length));
                EXPECT_STREQ("named", reinterpret_cast<char*>(name));
                break;
            }
            case Then::attribute:
            case Then::scrollOptions: {
                SQLULEN value = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, c.attribute, &value, 0, nullptr));
                EXPECT_EQ(c.value, value);
                break;
            }
            }
            // The statement goes on: its next query runs to its rows.
            EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
            expectRunsItsNextQuery(stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }

        // Once the cursor the cancel met was closed by the next execute,
        // the cursor that execute opened is refused as any other.
        SCOPED_TRACE(road.name() + " a cursor opened after the cancel");
        using SetCursorName = SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT);
        using SetStmtAttr = SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
        using GetDiagRec = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                         SQLSMALLINT, SQLSMALLINT*);
        const auto driverSetCursorName = driverEntry<SetCursorName>("SQLSetCursorNameW");
        const auto driverSetStmtAttr = driverEntry<SetStmtAttr>("SQLSetStmtAttrW");
        const auto driverGetDiagRec = driverEntry<GetDiagRec>("SQLGetDiagRecW");
        ASSERT_NE(nullptr, driverSetCursorName);
        ASSERT_NE(nullptr, driverSetStmtAttr);
        ASSERT_NE(nullptr, driverGetDiagRec);
        SQLHSTMT stmt = peer.stmt;
        SQLHSTMT driverStmt = stmt;
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(peer.conn, SQL_DRIVER_HSTMT, &driverStmt, sizeof driverStmt, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(select), SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLCancel(stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql(select), SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
        const auto driverState = [&] {
            SQLWCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLWCHAR text[512] = {};
            SQLSMALLINT length = 0;
            if (driverGetDiagRec(SQL_HANDLE_STMT, driverStmt, 1, state, &native, text, 512, &length) != SQL_SUCCESS)
                return std::string();
            std::string narrow;
            for (int i = 0; i < 5; ++i)
                narrow += static_cast<char>(state[i]);
            return narrow;
        };
        EXPECT_EQ(SQL_ERROR, driverSetCursorName(driverStmt, wideName, SQL_NTS));
        EXPECT_EQ("24000", driverState());
        EXPECT_EQ(SQL_ERROR, driverSetStmtAttr(driverStmt, SQL_ATTR_CURSOR_TYPE,
                                               reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_CURSOR_STATIC}), 0));
        EXPECT_EQ("24000", driverState());
        SQLINTEGER id = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr));
        EXPECT_EQ(1, id);
    }
}

}  // namespace
