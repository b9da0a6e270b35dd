// The server passes of a connect through unixODBC over loopback listeners
// the test opens: a closed port, a listener that takes its connections only
// after a delay and then relays them to the bundled HiveServer2 test server,
// and the test server itself. The order the servers are tried in, how long
// a late one is waited for, and which server the connection ends on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/drivermanager.h"
#include "support/hs2process.h"
#include "transport/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback port nothing listens on: bound, then let go.
uint16_t closedPort()
{
    uint16_t port = 0;
    int fd = katest::listenLoopback(&port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Takes each connection only after `delay`, then relays it to the target
// port until either side closes. Every connection taken is logged with the
// time it was taken. Stops with the object; every wait is bounded.
class LateRelay {
public:
    LateRelay(std::chrono::milliseconds delay, uint16_t target) : delay_(delay), target_(target)
    {
        listener_ = katest::listenLoopback(&port_);
        if (listener_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~LateRelay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
    }
    LateRelay(const LateRelay&) = delete;
    LateRelay& operator=(const LateRelay&) = delete;

    uint16_t port() const { return port_; }
    std::vector<Clock::time_point> taken()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return taken_;
    }

private:
    // Waits for fd to be readable, in slices so that a stop is seen.
    bool readable(int fd, Clock::time_point until)
    {
        while (!stop_ && Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void sleepUntil(Clock::time_point until)
    {
        while (!stop_ && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void run()
    {
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (!stop_ && Clock::now() < end) {
            if (!readable(listener_, end))
                return;
            // The connection waits, made by the kernel, until it is taken.
            sleepUntil(Clock::now() + delay_);
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                continue;
            {
                std::lock_guard<std::mutex> guard(lock_);
                taken_.push_back(Clock::now());
            }
            relay(client, end);
            close(client);
        }
    }
    void relay(int client, Clock::time_point end)
    {
        int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (server >= 0)
                close(server);
            return;
        }
        char buffer[16384];
        while (!stop_ && Clock::now() < end) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                open = n > 0 && write(p[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
            }
            if (!open)
                break;
        }
        close(server);
    }

    std::chrono::milliseconds delay_;
    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Clock::time_point> taken_;
};

class Hs2Servers : public katest::DriverManagerSuite {
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<katest::Hs2Process>(std::vector<std::string>{"--user", "ann", "--password", "pw"});
        ASSERT_NE(0, server->port());
        writeIni("hs2-servers", "[VYspark28]\nDescription=Driver under test\nDriver=" + katest::driverLibrary() + "\n",
                 "");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        DriverManagerSuite::TearDownTestSuite();
    }

    static std::string at(uint16_t port) { return "HOST=127.0.0.1:PORT=" + std::to_string(port); }

    inline static std::unique_ptr<katest::Hs2Process> server;
};

TEST_F(Hs2Servers, ALateServerIsWaitedForOnlyWithinTheLoginTimeOut)
{
    struct Case {
        const char* name;
        int delayMs;  // before the relay takes a connection
        int loginTimeout;
        bool endsOnRelay;
    };
    // A relay taking half a second is waited for under a time-out far longer.
    // One taking twenty seconds uses up a two second time-out, which bounds
    // the whole connect: the connect ends on it with the time-out, and the
    // server listed after it is not tried.
    const Case cases[] = {{"AcceptsWithinTheTimeOut", 500, 60, true}, {"AcceptsAfterTheTimeOut", 20000, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateRelay relay(std::chrono::milliseconds(c.delayMs), server->port());
        ASSERT_NE(0, relay.port());
        uint16_t refused = closedPort();
        // The primary refuses; the alternates are the late relay, then the
        // server itself.
        std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + std::to_string(refused) +
                         ";LoginTimeout=" + std::to_string(c.loginTimeout) + ";UID=ann;PWD=pw;ASRV=(" +
                         at(relay.port()) + "," + at(server->port()) + ")";
        const auto start = Clock::now();
        std::string completed;
        SQLRETURN rc = driverConnect(in, &completed);
        const auto took = Clock::now() - start;
        std::string diags = katest::diagText(SQL_HANDLE_DBC, dbc);
        std::vector<Clock::time_point> taken = relay.taken();
        if (c.endsOnRelay) {
            ASSERT_EQ(SQL_SUCCESS_WITH_INFO, rc) << diags;
            EXPECT_NE(std::string::npos,
                      diags.find("alternate server HostName=127.0.0.1:PortNumber=" + std::to_string(relay.port())))
                << diags;
            // The relay was tried after the refusing primary and waited for.
            ASSERT_FALSE(taken.empty());
            EXPECT_GE(taken.front() - start, std::chrono::milliseconds(c.delayMs));
            // The completed string names the primary server, not the one reached.
            EXPECT_NE(std::string::npos, completed.find("Port=" + std::to_string(refused))) << completed;
            EXPECT_EQ(std::string::npos, completed.find("Port=" + std::to_string(relay.port()))) << completed;
            EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
        } else {
            ASSERT_EQ(SQL_ERROR, rc) << diags;
            // The time-out ran out on the relay, which never took the
            // connection, and said so; the connect went no further.
            EXPECT_GE(took, std::chrono::seconds(c.loginTimeout));
            EXPECT_TRUE(taken.empty());
            EXPECT_NE(std::string::npos, diags.find("[HYT00]")) << diags;
            EXPECT_NE(std::string::npos, diags.find("login time-out of 2 seconds (LoginTimeout) ran out")) << diags;
            // The attempt it ran out on says why, beside the connect's record.
            EXPECT_NE(std::string::npos, diags.find("did not answer the login exchange")) << diags;
            EXPECT_EQ(std::string::npos, diags.find("alternate server HostName")) << diags;
        }
    }
}

TEST_F(Hs2Servers, EveryServerFailingEndsWithTheListAndTheLastAttemptsError)
{
    // The alternates: a relay to a closed port, which hangs up at once, or
    // one that takes the connection only after the time-out ran out; then
    // a closed port. The primary refuses.
    for (const int relayDelayMs : {0, 20000}) {
        SCOPED_TRACE(relayDelayMs);
        const bool late = relayDelayMs != 0;
        LateRelay relay(std::chrono::milliseconds(relayDelayMs), late ? server->port() : closedPort());
        ASSERT_NE(0, relay.port());
        uint16_t refused = closedPort();
        uint16_t last = closedPort();
        std::string list = "(" + at(relay.port()) + "," + at(last) + ")";
        // The late relay's case is the time-out; the servers that fail at
        // once get a generous one, which a busy machine cannot use up.
        std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + std::to_string(refused) +
                         ";LoginTimeout=" + (late ? "2" : "60") + ";UID=ann;PWD=pw;ASRV=" + list;
        const auto start = Clock::now();
        EXPECT_EQ(SQL_ERROR, driverConnect(in));
        const auto took = Clock::now() - start;
        std::string diags = katest::diagText(SQL_HANDLE_DBC, dbc);
        EXPECT_NE(std::string::npos, diags.find("[08001]")) << diags;
        if (!late) {
            EXPECT_NE(std::string::npos, diags.find("The connection failed on every server of " + list)) << diags;
            continue;
        }
        // The late relay used up the time-out: the last server was never
        // tried, and the connect says which were and which not.
        EXPECT_GE(took, std::chrono::seconds(2));
        auto named = [](uint16_t port) { return "HostName=127.0.0.1:PortNumber=" + std::to_string(port); };
        EXPECT_NE(std::string::npos,
                  diags.find("The login time-out ran out before every server was tried: tried " + named(refused) +
                             ", " + named(relay.port()) + "; not tried " + named(last) + "."))
            << diags;
        EXPECT_EQ(std::string::npos, diags.find("failed on every server")) << diags;
    }
}

TEST_F(Hs2Servers, AFailingServerAloneIsTriedOncePerPassWithTheRetryDelayBetween)
{
    // A listener that takes each connection and hangs up at once (the
    // relay's target is closed): every attempt fails fast and is counted
    // when taken. Under a time-out far longer than the passes, each pass
    // tries the server once, with the pause between.
    LateRelay hangsUp(std::chrono::milliseconds(0), closedPort());
    ASSERT_NE(0, hangsUp.port());
    std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + std::to_string(hangsUp.port()) +
                     ";LoginTimeout=60;UID=ann;PWD=pw;CONNECTIONRETRYCOUNT=2;CONNECTIONRETRYDELAY=1";
    EXPECT_EQ(SQL_ERROR, driverConnect(in));
    std::string diags = katest::diagText(SQL_HANDLE_DBC, dbc);
    std::vector<Clock::time_point> taken = hangsUp.taken();
    ASSERT_EQ(3u, taken.size()) << diags;
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_GE(taken[i] - taken[i - 1], std::chrono::seconds(1));
    // Without alternate servers no summary is added to the last attempt's
    // error, and no time-out is claimed.
    EXPECT_EQ(std::string::npos, diags.find("every server")) << diags;
    EXPECT_EQ(std::string::npos, diags.find("time-out")) << diags;
}

TEST_F(Hs2Servers, ASilentServerAloneUsesUpTheLoginTimeOutOfTheWholeConnect)
{
    // A listener that never takes its connections: the kernel completes
    // each one and queues it, so every attempt is counted after the connect
    // and waits until the time-out. The time-out bounds the whole connect,
    // so the first attempt uses it up and no second pass is made.
    uint16_t port = 0;
    int silent = katest::listenLoopback(&port);
    ASSERT_LE(0, silent);
    std::string in = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=" + std::to_string(port) +
                     ";LoginTimeout=2;UID=ann;PWD=pw;CONNECTIONRETRYCOUNT=3;CONNECTIONRETRYDELAY=1";
    const auto start = Clock::now();
    EXPECT_EQ(SQL_ERROR, driverConnect(in));
    const auto took = Clock::now() - start;
    std::string diags = katest::diagText(SQL_HANDLE_DBC, dbc);
    int attempts = 0;
    for (pollfd p{silent, POLLIN, 0}; poll(&p, 1, 0) > 0; p.revents = 0) {
        int fd = accept(silent, nullptr, nullptr);
        if (fd < 0)
            break;
        close(fd);
        ++attempts;
    }
    close(silent);
    EXPECT_EQ(1, attempts);
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_NE(std::string::npos, diags.find("[HYT00]")) << diags;
    EXPECT_NE(std::string::npos, diags.find("login time-out of 2 seconds")) << diags;
    EXPECT_EQ(std::string::npos, diags.find("every server")) << diags;
}

}  // namespace
