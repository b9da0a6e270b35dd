// Starts a test's peer process (the HiveServer2 test server, openssl
// s_server, a Python peer) tied to the test: the kernel kills it when the
// test process ends, a crash included, so that no peer outlives its test
// holding the test's output pipe open. Used by hs2process.h and tlspeers.h.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace katest {

// The descriptors a tied peer gets: each of in, out and err, when not -1,
// becomes its standard input, output and error; errFile, when not empty,
// is opened (truncated) as its standard error instead. closeInChild are the
// parent's ends of the pipes, which the peer must not hold.
struct PeerStdio {
    int in = -1;
    int out = -1;
    int err = -1;
    std::string errFile;
    std::vector<int> closeInChild;
};

// Starts args (a program and its arguments); the process id, or -1. The
// peer is killed when the thread that started it ends; tests start their
// peers on their main thread.
inline pid_t spawnTiedPeer(std::vector<std::string> args, const PeerStdio& stdio)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int errFd = stdio.err;
    if (!stdio.errFile.empty())
        errFd = open(stdio.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec: the test
        // process may run other threads.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        for (int fd : stdio.closeInChild)
            close(fd);
        if ((stdio.in >= 0 && dup2(stdio.in, 0) < 0) || (stdio.out >= 0 && dup2(stdio.out, 1) < 0) ||
            (errFd >= 0 && dup2(errFd, 2) < 0))
            _exit(127);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    if (!stdio.errFile.empty() && errFd >= 0)
        close(errFd);
    return pid;
}

}  // namespace katest
