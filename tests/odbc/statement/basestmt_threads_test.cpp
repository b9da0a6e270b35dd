// Eight threads allocating, using and freeing statements and descriptors on
// one connection under each thread model, each attaching its descriptor to
// its statement and freeing it while the others run. Under the per-connection and
// per-driver models every statement call is serialised, which a plain
// counter touched by each call shows (ThreadSanitizer reports it otherwise;
// tools/test-all runs this suite in a ThreadSanitizer build too). A cancel
// from another thread meets the statement's own thread reading its
// diagnostics.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kadiscard.h"
#include "odbc/connection/baseconn.h"
#include "odbc/statement/basestmt.h"
#include "odbc/connection/basestubconn.h"
#include "support/errorscope.h"
#include "support/testconnection.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100;

// Counts the calls its statements enter, in a plain counter.
struct CallCounter {
    long calls = 0;
};

class CountingStatement : public BaseStatement {
public:
    CountingStatement(BaseConnection* conn, CallCounter* counter) noexcept : BaseStatement(conn), counter_(counter) {}
    KaStatus enterHook() noexcept override
    {
        // Held here, the call keeps the call lock until let go.
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++entered;
        // Shared by all statements only where the model serialises their
        // calls; each statement keeps its own otherwise.
        long* target = connection->threadModel == kBaseThreadSafe ? &ownCalls : &counter_->calls;
        *target = *target + 1;
        return KaStatus::success();
    }
    // A text is prepared as it stands, so that a prepare changes the state.
    KaStatus prepareHook(BaseSqlStringW*) noexcept override { return KaStatus::success(); }
    long ownCalls = 0;
    std::atomic<bool> hold{false};
    std::atomic<long> entered{0};

private:
    CallCounter* counter_;
};

class CountingConnection : public katest::TestConnection {
public:
    CountingConnection(BaseEnv* env, katest::TestConnectionControl* control, CallCounter* counter) noexcept
        : TestConnection(env, control), counter_(counter)
    {}
    KaExpected<BaseStatementOwner> createStatement() noexcept override
    {
        return katest::makeStatement<CountingStatement>(this, counter_);
    }

private:
    CallCounter* counter_;
};

class StatementThreads : public ::testing::TestWithParam<int32_t> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(katest::openCatalogue(), 0); }
    static void TearDownTestSuite() { katest::closeCatalogue(); }

    void SetUp() override
    {
        env = new katest::TestEnv(&control);
        handle = new BaseStubConnection(env);
        conn = new CountingConnection(env, &control, &counter);
        conn->threadModel = GetParam();
        ASSERT_EQ(handle->setCurrentConnection(conn), 0);
        conn->connectionFlags |= kBaseConnConnected;
    }
    void TearDown() override
    {
        delete handle;
        delete env;
    }

    // Runs round(failures) kRounds times on each of kThreads threads; a
    // round that returns false ends its thread.
    template <class Round>
    void onThreads(std::atomic<int>* failures, Round round)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i)
                    if (!round(failures))
                        return;
            });
        for (std::thread& t : threads)
            t.join();
    }

    // Without a connection lock the application keeps its connection calls
    // apart; the statement calls run side by side.
    std::unique_lock<std::mutex> connectionCall()
    {
        std::unique_lock<std::mutex> hold(application, std::defer_lock);
        if (unlocked())
            hold.lock();
        return hold;
    }
    bool unlocked() const { return GetParam() == kBaseThreadSafe; }

    // Far beyond any pause of a busy machine: met only by a wait that never
    // ends, which then fails the test instead of hanging it.
    static constexpr auto kNever = std::chrono::seconds(60);

    // Two statements of the connection, with the counting statements behind
    // their handles.
    struct Pair {
        SQLHANDLE first = nullptr, second = nullptr;
        CountingStatement* firstCounted = nullptr;
        CountingStatement* secondCounted = nullptr;
    };
    void allocatePair(Pair* pair)
    {
        for (SQLHANDLE* h : {&pair->first, &pair->second})
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, h), SQL_SUCCESS);
        pair->firstCounted = dynamic_cast<CountingStatement*>(static_cast<KaObject*>(pair->first));
        pair->secondCounted = dynamic_cast<CountingStatement*>(static_cast<KaObject*>(pair->second));
        ASSERT_NE(pair->firstCounted, nullptr);
        ASSERT_NE(pair->secondCounted, nullptr);
    }
    // A call of `holder`'s that holds the connection's call lock until its
    // statement's `hold` is cleared; returns once that call runs.
    static std::thread holdCallLock(SQLHANDLE holder, CountingStatement* held)
    {
        held->hold = true;
        std::thread holding([holder] { kaForEffect(SQLFetch(holder)); });
        while (held->callState.runningApi() == -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return holding;
    }
    // The two entries a call waiting for the lock takes: SQLFetch's short
    // frame and SQLExecDirect's general one.
    static std::vector<std::function<SQLRETURN()>> entryRoads(SQLHANDLE stmt)
    {
        return {
            [stmt] { return SQLFetch(stmt); },
            [stmt] { return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS); }};
    }

    std::mutex application;
    katest::TestConnectionControl control;
    CallCounter counter;
    katest::TestEnv* env = nullptr;
    BaseStubConnection* handle = nullptr;
    CountingConnection* conn = nullptr;
};

std::string stateOf(SQLHSTMT stmt)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &length) == SQL_ERROR)
        return "";
    std::string out;
    for (int i = 0; i < 5; ++i)
        out += static_cast<char>(state[i]);
    return out;
}

}  // namespace

TEST_P(StatementThreads, EightThreadsAllocateUseAndFreeStatementsOnOneConnection)
{
    std::atomic<int> failures{0};
    onThreads(&failures, [&](std::atomic<int>* failed) {
        SQLHANDLE stmt = nullptr;
        SQLHANDLE desc = nullptr;
        if (auto hold = connectionCall(); SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt) != SQL_SUCCESS ||
                                          SQLAllocHandle(SQL_HANDLE_DESC, handle, &desc) != SQL_SUCCESS) {
            ++*failed;
            return false;
        }
        if (SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0) != SQL_SUCCESS)
            ++*failed;
        if (SQLFetch(stmt) != SQL_ERROR || stateOf(stmt) != "HY010")
            ++*failed;
        SQLLEN rows = 0;
        if (SQLRowCount(stmt, &rows) != SQL_ERROR)
            ++*failed;
        auto* counting = static_cast<CountingStatement*>(stmt);
        if (unlocked() && counting->ownCalls != 3)
            ++*failed;
        if (SQLFreeHandle(SQL_HANDLE_DESC, desc) != SQL_SUCCESS || SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS)
            ++*failed;
        return true;
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(conn->statements.count, 0u);
    EXPECT_EQ(conn->descriptors.count, 0u);
    if (!unlocked()) {
        // The attached descriptor, two refused calls and the drop enter
        // each statement.
        EXPECT_EQ(counter.calls, long{kThreads} * kRounds * 4);
    }
}

// Another statement's automatic descriptor offered as an application
// descriptor is refused with HY017 while other threads make and free
// statements and with them automatic descriptors: telling it apart reads no
// statement that another thread may be making.
TEST_P(StatementThreads, AutomaticDescriptorsAreRefusedWhileOtherStatementsComeAndGo)
{
    SQLHANDLE shared = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, &shared), SQL_SUCCESS);
    SQLHANDLE sharedArd = nullptr;
    ASSERT_EQ(SQLGetStmtAttrW(shared, SQL_ATTR_APP_ROW_DESC, &sharedArd, 0, nullptr), SQL_SUCCESS);
    std::atomic<int> failures{0};
    onThreads(&failures, [&](std::atomic<int>* failed) {
        SQLHANDLE stmt = nullptr;
        if (auto hold = connectionCall(); SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt) != SQL_SUCCESS) {
            ++*failed;
            return false;
        }
        SQLHANDLE ownIrd = nullptr;
        if (SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &ownIrd, 0, nullptr) != SQL_SUCCESS)
            ++*failed;
        for (SQLHANDLE automatic : {sharedArd, ownIrd})
            if (SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, automatic, 0) != SQL_ERROR || stateOf(stmt) != "HY017")
                ++*failed;
        if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS)
            ++*failed;
        return true;
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, shared), SQL_SUCCESS);
    EXPECT_EQ(conn->statements.count, 0u);
}

// An application's cancel button while its worker reads why a call failed:
// a cancel of a statement with no call running has no effect, and the
// failed call's record stays there, whole, for every read.
TEST_P(StatementThreads, ACancelFromAnotherThreadLeavesTheRecordsBeingRead)
{
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt), SQL_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> cancels{0};
    std::atomic<int> failures{0};
    std::thread canceller([&] {
        while (!done) {
            if (SQLCancel(stmt) != SQL_SUCCESS)
                ++failures;
            ++cancels;
        }
    });
    for (int i = 0; i < kRounds * 20; ++i) {
        if (SQLFetch(stmt) != SQL_ERROR) {
            ++failures;
            continue;
        }
        // Each read is another window for the cancel.
        for (int read = 0; read < 4; ++read) {
            SQLWCHAR state[6] = {};
            SQLWCHAR text[256] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 256, &length) != SQL_SUCCESS ||
                length <= 0) {
                ++failures;
                break;
            }
            std::string got;
            for (int k = 0; k < 5; ++k)
                got += static_cast<char>(state[k]);
            // HY008: the cancel met the call while it waited for the lock.
            if (got != "HY010" && got != "HY008") {
                ++failures;
                break;
            }
        }
    }
    done = true;
    canceller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(cancels.load(), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A call on one statement holds the connection's call lock; another
// statement's call waits for it, and a third thread cancels that waiting
// call: SQLCancel returns without waiting for the holder, and the waiting
// call ends with HY008 before the holder lets go (it never ran). Both roads
// of the entry: the short frame of SQLFetch and the general one of SQLExecDirect.
TEST_P(StatementThreads, ACancelOfACallWaitingBehindAnotherStatementsCallEndsItWithoutWaitingItself)
{
    // Without a call lock shared between statements nothing waits.
    if (unlocked())
        return;
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(allocatePair(&pair));
    SQLHANDLE holder = pair.first, waiter = pair.second;
    CountingStatement *held = pair.firstCounted, *waiting = pair.secondCounted;
    for (const auto& road : entryRoads(waiter)) {
        std::thread holding = holdCallLock(holder, held);
        auto call = std::async(std::launch::async, road);
        while (!waiting->callState.callEntering())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto cancel = std::async(std::launch::async, [&] { return SQLCancel(waiter); });
        const bool cancelReturned = cancel.wait_for(kNever) == std::future_status::ready;
        const bool callEnded = call.wait_for(kNever) == std::future_status::ready;
        // Only now the holder lets go.
        held->hold = false;
        holding.join();
        EXPECT_TRUE(cancelReturned) << "SQLCancel waited for another statement's call";
        EXPECT_TRUE(callEnded) << "the cancelled call waited on";
        EXPECT_EQ(cancel.get(), SQL_SUCCESS);
        EXPECT_EQ(call.get(), SQL_ERROR);
        EXPECT_EQ(stateOf(waiter), "HY008");
        EXPECT_EQ(waiting->entered.load(), 0) << "the cancelled call ran";
    }
    // The cancel was that call's: the statement's next call runs.
    EXPECT_EQ(SQLFetch(waiter), SQL_ERROR);
    EXPECT_EQ(stateOf(waiter), "HY010");
    for (SQLHANDLE h : {holder, waiter})
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

// The mark a call's wait for the call lock sets, which tells a cancel to
// leave its request to the wait, goes when the wait ends: the lock taken
// (the call then runs) or the wait given up at a cancel. A mark left
// behind would send a later cancel with no call away without its work.
TEST_P(StatementThreads, AWaitForTheCallLockLeavesNoMarkOnceItEnds)
{
    if (unlocked())
        return;
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(allocatePair(&pair));
    SQLHANDLE holder = pair.first, waiter = pair.second;
    CountingStatement *held = pair.firstCounted, *waiting = pair.secondCounted;
    for (const bool cancelled : {false, true}) {
        for (const auto& road : entryRoads(waiter)) {
            SCOPED_TRACE(cancelled ? "given up at a cancel" : "the lock taken");
            const long enteredBefore = waiting->entered.load();
            std::thread holding = holdCallLock(holder, held);
            auto call = std::async(std::launch::async, road);
            while (!waiting->callState.callEntering())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (cancelled)
                EXPECT_EQ(SQLCancel(waiter), SQL_SUCCESS);
            else
                held->hold = false;
            const bool ended = call.wait_for(kNever) == std::future_status::ready;
            held->hold = false;
            holding.join();
            ASSERT_TRUE(ended) << "the waiting call never ended";
            const SQLRETURN rc = call.get();
            EXPECT_FALSE(waiting->callState.callEntering()) << "the wait's mark outlived it";
            if (cancelled) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(stateOf(waiter), "HY008");
                EXPECT_EQ(waiting->entered.load(), enteredBefore) << "the cancelled call ran";
            } else {
                EXPECT_EQ(waiting->entered.load(), enteredBefore + 1) << "the call that took the lock did not run";
            }
            // Whatever the call left open is closed for the next round.
            EXPECT_EQ(SQLFreeStmt(waiter, SQL_CLOSE), SQL_SUCCESS);
        }
    }
    for (SQLHANDLE h : {holder, waiter})
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

// A cancel of a statement with no call, while another statement's call
// holds the connection's call lock: it has nothing to stop, so it returns
// without waiting for that call, and the statement's next call runs.
TEST_P(StatementThreads, ACancelOfAStatementWithNoCallDoesNotWaitForAnotherStatementsCall)
{
    if (unlocked())
        return;
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(allocatePair(&pair));
    SQLHANDLE holder = pair.first, idle = pair.second;
    CountingStatement *held = pair.firstCounted, *quiet = pair.secondCounted;
    std::thread holding = holdCallLock(holder, held);
    auto cancel = std::async(std::launch::async, [&] { return SQLCancel(idle); });
    const bool returned = cancel.wait_for(kNever) == std::future_status::ready;
    held->hold = false;
    holding.join();
    EXPECT_TRUE(returned) << "SQLCancel of an idle statement waited for another statement's call";
    EXPECT_EQ(cancel.get(), SQL_SUCCESS);
    // The cancel ended nothing: the statement's next call runs and says
    // what it says without a cancel.
    EXPECT_EQ(SQLFetch(idle), SQL_ERROR);
    EXPECT_EQ(stateOf(idle), "HY010");
    EXPECT_EQ(quiet->entered.load(), 1);
    for (SQLHANDLE h : {holder, idle})
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

// The statement's own thread prepares and closes it again and again while
// another thread cancels it: a cancel that finds no call reads the
// statement's state without the call lock (ThreadSanitizer watches that
// read), a prepare ends as if no cancel came or with HY008 (the cancel met
// it on its way in), and a close, which a cancel has nothing to stop in,
// always succeeds.
TEST_P(StatementThreads, ACancelBesideTheStatementsOwnCallsEndsOnlyTheCallsItCanStop)
{
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt), SQL_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread canceller([&] {
        while (!done)
            if (SQLCancel(stmt) != SQL_SUCCESS)
                ++refused;
    });
    for (int i = 0; i < kRounds * 20; ++i) {
        const SQLRETURN prepared = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS);
        if (prepared != SQL_SUCCESS && stateOf(stmt) != "HY008")
            ADD_FAILURE() << "SQLPrepare: " << prepared << " " << stateOf(stmt);
        if (const SQLRETURN closed = SQLFreeStmt(stmt, SQL_CLOSE); closed != SQL_SUCCESS)
            ADD_FAILURE() << "SQLFreeStmt(SQL_CLOSE): " << closed << " " << stateOf(stmt);
    }
    done = true;
    canceller.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_P(StatementThreads, StatementsLeftAllocatedGoWithTheirConnection)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            SQLHANDLE stmt = nullptr;
            std::lock_guard<std::mutex> hold(application);
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt), SQL_SUCCESS);
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, handle, &stmt), SQL_SUCCESS);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(conn->statements.count, size_t{kThreads});
    EXPECT_EQ(conn->descriptors.count, size_t{kThreads});
    // TearDown frees the handle, its connection and with it all of them.
}

INSTANTIATE_TEST_SUITE_P(Models, StatementThreads,
                         ::testing::Values(kBaseThreadSafe, kBaseThreadPerConnection, kBaseThreadPerDriver),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == kBaseThreadSafe            ? std::string("none")
                                    : info.param == kBaseThreadPerConnection ? std::string("perConnection")
                                                                             : std::string("perDriver");
                         });
