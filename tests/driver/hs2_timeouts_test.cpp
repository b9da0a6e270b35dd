// Every wait on the wire ends within its time-out, over both transports:
// each time-out keyword against each call it governs, with a server that
// stays silent and with one whose reply comes a byte at a time, each byte
// well inside the time-out, so that only a bound on the whole wait ends it.
// The cases run side by side, each on a connection of its own, to keep the
// table's run time near that of its longest case.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/hs2suite.h"
#include "support/textfile.h"

namespace {

using katest::diagText;
using katest::Hs2Process;

SQLCHAR* sql(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

// The time-out of the bounded cases, in seconds, and what a bounded wait
// may take beyond it on a busy machine (a sanitized build running the cases
// side by side): a fault lasts a minute, so an unbounded wait still stands
// far outside it. The time-out of the cases whose slow reply must arrive,
// which leaves the server time to work.
constexpr int kTimeout = 2;
constexpr double kMargin = 10.0;
constexpr int kRoomyTimeout = 8;
// Cases run at once.
constexpr int kWorkers = 12;

// The call that meets the fault; the fault names it as the server does.
enum class Wait { sasl, openSession, execute, operationStatus, fetch, closeOperation, closeSession };

const char* methodOf(Wait w)
{
    switch (w) {
    case Wait::sasl: return "sasl";
    case Wait::openSession: return "OpenSession";
    case Wait::execute: return "ExecuteStatement";
    case Wait::operationStatus: return "GetOperationStatus";
    case Wait::fetch: return "FetchResults";
    case Wait::closeOperation: return "CloseOperation";
    case Wait::closeSession: return "CloseSession";
    }
    return "";
}

bool atLogin(Wait w)
{
    return w == Wait::sasl || w == Wait::openSession;
}

// silent: the reply waits a minute. trickle: a byte every 900 ms for a
// minute, far longer than any reply needs. brief: a byte every 100 ms for
// 2 s, then the rest: a slow reply that ends inside the roomy time-out.
enum class Fault { silent, trickle, brief };

// The query each case runs; a fault after the login is aimed at its calls
// alone (METHOD@PREFIX), not at those of the statement that sets it.
constexpr const char* kQuery = "SELECT 11";

std::string faultText(Fault f, Wait w)
{
    std::string method = methodOf(w);
    if (!atLogin(w) && w != Wait::closeSession)
        method += std::string("@") + kQuery;
    switch (f) {
    case Fault::silent: return "stall=" + method + ":60000";
    case Fault::trickle: return "trickle=" + method + ":60000:900";
    case Fault::brief: return "trickle=" + method + ":2000:100";
    }
    return "";
}

// The keywords of the time-outs.
enum class Keyword { login, connection, query };

struct Case {
    Keyword keyword;
    Wait wait;
    Fault fault;
};

std::string nameOf(const Case& c)
{
    static const char* const keywords[] = {"LoginTimeout", "ConnectionTimeout", "QueryTimeout"};
    static const char* const faults[] = {"silent", "trickle", "brief"};
    return std::string(keywords[static_cast<int>(c.keyword)]) + " " + methodOf(c.wait) + " " +
           faults[static_cast<int>(c.fault)];
}

class Hs2Timeouts : public katest::Hs2Suite<katest::DriverManagerSuite> {
protected:
    static void SetUpTestSuite() { writeHs2Ini("hs2-timeouts"); }

    // Runs one case on a connection of its own; the failure text, or empty.
    std::string runCase(const Hs2Process& peer, const katest::Transport& t, const Case& c)
    {
        SQLHDBC conn = SQL_NULL_HDBC;
        if (SQLAllocHandle(SQL_HANDLE_DBC, env, &conn) != SQL_SUCCESS)
            return "no connection handle";
        const bool bounded = c.fault != Fault::brief;
        // Closing a cursor and disconnecting succeed whatever the server
        // says: what matters is that they do not wait on it.
        const bool closing = c.wait == Wait::closeOperation || c.wait == Wait::closeSession;
        const int timeout = bounded ? kTimeout : kRoomyTimeout;
        // Other waits than the one under test get time enough.
        const std::string timeoutText = std::to_string(timeout);
        std::string keywords = c.keyword == Keyword::login ? "LoginTimeout=" + timeoutText : "LoginTimeout=30";
        if (c.keyword == Keyword::connection)
            keywords += ";ConnectionTimeout=" + timeoutText;
        const std::string in =
            "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + peer.portText() + ";UID=u;PWD=p;" + t.keywords + keywords;
        std::string problem;
        auto check = [&](SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, double seconds) {
            std::string state;
            const std::string text = diagText(type, handle, &state);
            if (seconds > timeout + kMargin)
                problem += "took " + std::to_string(seconds) + " s\n";
            if (!bounded && !SQL_SUCCEEDED(rc))
                problem += "a reply that ends in time failed: " + text;
            if (bounded && !closing && SQL_SUCCEEDED(rc))
                problem += "succeeded after " + std::to_string(seconds) + " s\n";
            if (bounded && !SQL_SUCCEEDED(rc) && state != "HYT00" && state != "HYT01")
                problem += "wrong diagnostic: " + text;
            if (bounded && seconds < timeout - 0.5 && !SQL_SUCCEEDED(rc))
                problem += "ended before its time-out, after " + std::to_string(seconds) + " s: " + text;
        };
        using Clock = std::chrono::steady_clock;
        auto secondsSince = [](Clock::time_point start) {
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        Clock::time_point start = Clock::now();
        SQLRETURN rc =
            SQLDriverConnect(conn, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (atLogin(c.wait)) {
            check(rc, SQL_HANDLE_DBC, conn, secondsSince(start));
            if (SQL_SUCCEEDED(rc))
                SQLDisconnect(conn);
            SQLFreeHandle(SQL_HANDLE_DBC, conn);
            return problem;
        }
        if (!SQL_SUCCEEDED(rc)) {
            problem = "connect failed: " + diagText(SQL_HANDLE_DBC, conn);
            SQLFreeHandle(SQL_HANDLE_DBC, conn);
            return problem;
        }
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt);
        const std::string set = "SET hs2server.fault." + faultText(c.fault, c.wait);
        rc = SQLExecDirect(stmt, sql(set.c_str()), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            problem = "the fault was not set: " + diagText(SQL_HANDLE_STMT, stmt);
        SQLCloseCursor(stmt);
        if (problem.empty() && c.keyword == Keyword::query)
            SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(intptr_t{timeout}), 0);
        if (problem.empty()) {
            switch (c.wait) {
            case Wait::execute:
            case Wait::operationStatus:
                start = Clock::now();
                rc = SQLExecDirect(stmt, sql(kQuery), SQL_NTS);
                check(rc, SQL_HANDLE_STMT, stmt, secondsSince(start));
                break;
            case Wait::fetch:
                rc = SQLExecDirect(stmt, sql(kQuery), SQL_NTS);
                if (!SQL_SUCCEEDED(rc)) {
                    problem = "execute failed: " + diagText(SQL_HANDLE_STMT, stmt);
                    break;
                }
                start = Clock::now();
                rc = SQLFetch(stmt);
                check(rc, SQL_HANDLE_STMT, stmt, secondsSince(start));
                break;
            case Wait::closeOperation:
                rc = SQLExecDirect(stmt, sql(kQuery), SQL_NTS);
                while (SQL_SUCCEEDED(rc) && SQLFetch(stmt) == SQL_SUCCESS) {
                }
                if (!SQL_SUCCEEDED(rc)) {
                    problem = "execute failed: " + diagText(SQL_HANDLE_STMT, stmt);
                    break;
                }
                start = Clock::now();
                rc = SQLCloseCursor(stmt);
                check(rc, SQL_HANDLE_STMT, stmt, secondsSince(start));
                break;
            case Wait::closeSession:
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                stmt = SQL_NULL_HSTMT;
                start = Clock::now();
                rc = SQLDisconnect(conn);
                check(rc, SQL_HANDLE_DBC, conn, secondsSince(start));
                if (!SQL_SUCCEEDED(rc))
                    problem += "disconnect failed: " + diagText(SQL_HANDLE_DBC, conn);
                break;
            default: break;
            }
        }
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(conn);
        SQLFreeHandle(SQL_HANDLE_DBC, conn);
        return problem;
    }

    // After a timed-out query the same statement, without a time-out, ends
    // the slow-running fault and runs the next query to its row.
    static void expectTheConnectionGoesOn(SQLHSTMT stmt)
    {
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql("SET hs2server.fault.running=0"), SQL_NTS)))
            << diagText(SQL_HANDLE_STMT, stmt);
        SQLCloseCursor(stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, sql("SELECT 13"), SQL_NTS)) << diagText(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << diagText(SQL_HANDLE_STMT, stmt);
        SQLINTEGER value = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr));
        EXPECT_EQ(13, value);
        SQLCloseCursor(stmt);
    }
};

TEST_F(Hs2Timeouts, EveryWaitEndsWithinItsTimeOut)
{
    const Wait afterLogin[] = {Wait::execute, Wait::operationStatus, Wait::fetch, Wait::closeOperation};
    const Fault faults[] = {Fault::silent, Fault::trickle, Fault::brief};
    std::vector<Case> table;
    for (Fault f : faults) {
        table.push_back({Keyword::login, Wait::sasl, f});
        table.push_back({Keyword::login, Wait::openSession, f});
        for (Wait w : afterLogin)
            table.push_back({Keyword::connection, w, f});
        // A disconnect waits no longer than a login may take.
        table.push_back({Keyword::login, Wait::closeSession, f});
        // The query time-out governs the execute's own calls.
        table.push_back({Keyword::query, Wait::execute, f});
        table.push_back({Keyword::query, Wait::operationStatus, f});
    }
    struct Job {
        const katest::Transport* transport;
        const Hs2Process* peer;
        Case c;
        std::string result;
    };
    // A server per login fault (faults at login are the server's), one per
    // transport for the rest (set per session).
    std::map<std::string, std::unique_ptr<Hs2Process>> servers;
    std::vector<Job> jobs;
    for (const katest::Transport& t : katest::kTransports) {
        for (const Case& c : table) {
            // HTTP has no SASL exchange.
            if (std::string(t.name) == "http" && c.wait == Wait::sasl)
                continue;
            std::vector<std::string> options = t.serverOptions;
            if (atLogin(c.wait)) {
                options.push_back("--fault");
                options.push_back(faultText(c.fault, c.wait));
            }
            std::string key;
            for (const std::string& o : options)
                key += o + " ";
            auto& server = servers[key];
            if (!server) {
                server = std::make_unique<Hs2Process>(options);
                ASSERT_NE(0, server->port()) << key;
            }
            jobs.push_back({&t, server.get(), c, ""});
        }
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&] {
            for (size_t j = next++; j < jobs.size(); j = next++)
                jobs[j].result = runCase(*jobs[j].peer, *jobs[j].transport, jobs[j].c);
        });
    for (std::thread& w : workers)
        w.join();
    for (const Job& job : jobs)
        EXPECT_EQ("", job.result) << job.transport->name << " " << nameOf(job.c);
}

// A query time-out that falls while the answer to a status poll is on its
// way: the answer comes a moment late, as on a busy server. It is read
// whole, so the query is cancelled at the server and the connection goes
// on; cut off, it would leave the wire out of step with nothing cancelled.
TEST_F(Hs2Timeouts, AStatusAnswerLateAtTheQueryDeadlineStillLetsTheQueryBeCancelled)
{
    for (const katest::Transport& t : katest::kTransports) {
        SCOPED_TRACE(t.name);
        const std::string log = iniDir + "/late-poll-" + t.name + ".log";
        std::vector<std::string> options = t.serverOptions;
        options.push_back("--verbose");
        const Hs2Process peer(options, log);
        ASSERT_NE(0, peer.port());
        SQLHDBC conn = SQL_NULL_HDBC;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &conn));
        // Polls follow each other at once, so the deadline nearly always
        // meets one on its way.
        const std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + peer.portText() + ";UID=u;PWD=p;" +
                               t.keywords + "LoginTimeout=30;OperationStatusDelay=1";
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(conn, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, conn);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt));
        // Each poll of the query is answered 300 ms late, and the query runs
        // for 4 s (the second setting holds its own statement that long).
        for (const char* set :
             {"SET hs2server.fault.stall=GetOperationStatus@SELECT 12:300", "SET hs2server.fault.running=4000"}) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql(set), SQL_NTS))) << diagText(SQL_HANDLE_STMT, stmt);
            SQLCloseCursor(stmt);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0));
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, sql("SELECT 12"), SQL_NTS));
        std::string state;
        const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ("HYT00", state) << text;
        // Read whole, or still to come when the deadline passed: then the
        // cancel went right behind the poll.
        EXPECT_TRUE(text.find("was cancelled at the server") != std::string::npos ||
                    text.find("the server was asked to cancel it") != std::string::npos)
            << text;
        expectTheConnectionGoesOn(stmt);
        // The cancel reached the server once, whichever way it went.
        EXPECT_EQ(1u, katest::occurrences(katest::fileText(log), "CancelOperation")) << katest::fileText(log);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(conn);
        SQLFreeHandle(SQL_HANDLE_DBC, conn);
    }
}

// A query time-out that falls while the server holds a status poll (run
// asynchronously, a server answers the poll only when the operation's
// state changes or after its long polling time-out, here 20 s, longer than
// the time-out and its margin): the execute ends at its time-out, the
// query is cancelled at the server, and the connection goes on, its next
// queries each run once (over the binary link once the held answer came).
TEST_F(Hs2Timeouts, AQueryTimeOutInsideAHeldStatusPollCancelsTheQueryAndKeepsTheConnection)
{
    for (const katest::Transport& t : katest::kTransports) {
        SCOPED_TRACE(t.name);
        const std::string log = iniDir + "/held-poll-" + t.name + ".log";
        std::vector<std::string> options = t.serverOptions;
        for (const char* o : {"--server", "spark-3", "--long-polling-timeout", "20000", "--verbose"})
            options.push_back(o);
        const Hs2Process peer(options, log);
        ASSERT_NE(0, peer.port());
        SQLHDBC conn = SQL_NULL_HDBC;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &conn));
        const std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + peer.portText() + ";UID=u;PWD=p;" +
                               t.keywords + "LoginTimeout=30;UseAsyncExecute=1";
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnect(conn, nullptr, sql(in.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, conn);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, conn, &stmt));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql("SET hs2server.fault.running=300000@SELECT 12"), SQL_NTS)))
            << diagText(SQL_HANDLE_STMT, stmt);
        SQLCloseCursor(stmt);
        ASSERT_EQ(SQL_SUCCESS,
                  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(intptr_t{kTimeout}), 0));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, sql("SELECT 12"), SQL_NTS));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string state;
        const std::string text = diagText(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ("HYT00", state) << text;
        EXPECT_LT(seconds, kTimeout + kMargin) << text;
        EXPECT_GT(seconds, kTimeout - 0.5) << text;
        // The statement is let go at once: its operation's close waits for
        // the held answer no more than the execute did.
        SQLCloseCursor(stmt);
        expectTheConnectionGoesOn(stmt);
        const std::string served = katest::fileText(log);
        EXPECT_EQ(1u, katest::occurrences(served, "- Cancelled running SELECT 12")) << served;
        EXPECT_EQ(1u, katest::occurrences(served, "ExecuteStatement SELECT 12\n")) << served;
        EXPECT_EQ(1u, katest::occurrences(served, "ExecuteStatement SELECT 13\n")) << served;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(conn);
        SQLFreeHandle(SQL_HANDLE_DBC, conn);
    }
}

}  // namespace
