"""Starting a test's peer process (the HiveServer2 test server, a KDC, a
scripted peer) tied to the test: the kernel kills it when the process that
started it ends, a crash included, so that no peer outlives its test holding
the suite's output pipe open. The Python twin of tests/support/peerspawn.h."""
import ctypes
import os
import signal
import subprocess

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _tie(parent):
    # In the child, between fork and exec.
    if _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != parent:
        os._exit(127)


def popen_tied(args, **kwargs):
    """subprocess.Popen(args, **kwargs) for a peer that dies with this
    process. Peers are started from the main thread: the kernel ties the
    child to the thread that started it."""
    parent = os.getpid()
    return subprocess.Popen(args, preexec_fn=lambda: _tie(parent), **kwargs)
