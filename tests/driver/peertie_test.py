"""The peers Python tests start (through odbctestenv.start_server and
peertie.popen_tied) end with the test process, a crash included: a peer that
outlived it would hold the suite's output pipe open, and the suite would hang
until its time-out instead of failing at once."""
import os
import signal
import subprocess
import sys
import time
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else \
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A guard against a hang, ample for a loaded machine, not a measure of speed.
GONE_WITHIN = 60.0

# The dying test: starts its peer, says so, and waits to be killed.
CHILDREN = {
    "test server": """
import sys
sys.path.insert(0, sys.argv[1] + "/tests/driver")
import odbctestenv
proc, port = odbctestenv.start_server(sys.argv[1])
print(proc.pid, flush=True)
sys.stdin.read()
""",
    "scripted peer": """
import sys
sys.path.insert(0, sys.argv[1] + "/tests/support")
from peertie import popen_tied
proc = popen_tied(["/usr/bin/python3", "-c", "import time; time.sleep(600)"])
print(proc.pid, flush=True)
sys.stdin.read()
""",
}


class PeerTie(unittest.TestCase):
    def test_a_peer_ends_when_the_test_that_started_it_is_killed(self):
        for name, code in CHILDREN.items():
            with self.subTest(name):
                child = subprocess.Popen(["/usr/bin/python3", "-c", code, SOURCE], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, start_new_session=True)
                peer = int(child.stdout.readline())
                child.kill()
                child.wait()
                child.stdout.close()
                child.stdin.close()
                started = time.monotonic()
                while alive(peer) and time.monotonic() - started < GONE_WITHIN:
                    time.sleep(0.05)
                gone = not alive(peer)
                if not gone:
                    # What outlived it goes with its session.
                    os.killpg(child.pid, signal.SIGKILL)
                self.assertTrue(gone, "the peer outlived its test")


def alive(pid):
    """Whether the process runs: neither gone nor a zombie waiting for its
    new parent to reap it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
