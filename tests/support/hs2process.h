// The bundled HiveServer2 test server (tools/hs2server) as a child process
// on a free loopback port, stopped by its process id with the object. Used
// by the suites that open Hive connections against it, in-process and
// through the driver manager. It dies with the test process (peerspawn.h).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/peerspawn.h"
#include "support/sourceroot.h"

namespace katest {

// Starts args (a program and its arguments) with its standard output on a
// pipe and, when stderrFile is given, its standard error into that file;
// *pid is -1 when it could not start. Answers the first line the peer
// prints (its loopback port).
inline std::string spawnPeer(std::vector<std::string> args, const std::string& stderrFile, pid_t* pid)
{
    *pid = -1;
    int out[2];
    // Close-on-exec: no other peer started later holds this pipe.
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    PeerStdio stdio;
    stdio.out = out[1];
    stdio.errFile = stderrFile;
    *pid = spawnTiedPeer(std::move(args), stdio);
    close(out[1]);
    std::string line;
    char c;
    while (*pid > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    return line;
}

// Stops a peer spawnPeer started, a frozen one too.
// Asks a peer to end and reaps it. One that is still there after a grace
// (Apache httpd drains its held requests on SIGTERM, for up to its Timeout)
// is killed, so a suite never waits on a peer's own shutdown.
inline void stopPeer(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    int status;
    // A guard against a hang, not a measure of speed.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

class Hs2Process {
public:
    // log: a file that receives the server's standard error (its call log
    // under --verbose); empty leaves it alone.
    explicit Hs2Process(const std::vector<std::string>& options, const std::string& log = "")
    {
        std::string tool = sourceRoot() + "/tools/hs2server/hs2server";
        std::vector<std::string> args = {"/usr/bin/python3", tool, "--port", "0", "--synthetic-rows", "1000"};
        args.insert(args.end(), options.begin(), options.end());
        const std::string line = spawnPeer(args, log, &pid_);
        port_ = atoi(line.c_str());
    }
    ~Hs2Process() { stopPeer(pid_); }
    Hs2Process(const Hs2Process&) = delete;
    Hs2Process& operator=(const Hs2Process&) = delete;

    uint16_t port() const { return uint16_t(port_); }
    // The server stops answering (SIGSTOP) until it is stopped for good.
    void freeze() const
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGSTOP);
        // Each thread stops as it next runs: the server answers nothing more
        // once the process reads as stopped (state T in /proc).
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(stat);
            std::string line;
            std::getline(in, line);
            const size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T')
                return;
            usleep(5000);
        }
    }
    // A frozen server answers again (SIGCONT).
    void thaw() const
    {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
    }
    std::string portText() const { return std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace katest
