"""Pooled connections across a restart of the server, through unixODBC and
pyodbc: the bundled HiveServer2 test server is stopped and started again on
the same port under a live application, which then connects and queries as
before. With the driver's own pool (the driver manager's off) and with
unixODBC's pool (odbcinst.ini's Pooling=Yes, which asks the driver whether a
pooled connection is dead before it hands it out), the first query after
the restart runs on a new link; and a connection whose link failed while
the application held it is not handed out again. Each application is a
child process with ini files of its own, since unixODBC reads its pooling
setting once a process. Run with /usr/bin/python3; arguments: the driver
library, the source tree."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from odbctestenv import start_server, stop_server, popen_tied

# The application: connects, queries and closes once, says "ready" and
# waits for a line (the server is restarted meanwhile), then connects,
# queries and closes the given number of times. With held, the first
# connection stays open across the restart and queries after it. It prints
# one JSON list: per query, the row or the error's SQLSTATE.
CHILD = r"""
import json, sys
import pyodbc
pyodbc.pooling = sys.argv[1] == "dm"
text, rounds, held = sys.argv[2], int(sys.argv[3]), sys.argv[4] == "held"
anchor = None
if not pyodbc.pooling:
    # The driver manager unloads a driver whose last connection closes, and
    # its pool with it: an application that pools keeps one open.
    anchor = pyodbc.connect(sys.argv[5], timeout=20, autocommit=True)

def query(conn):
    try:
        return conn.cursor().execute("SELECT 1").fetchone()[0]
    except pyodbc.Error as e:
        return e.args[0]

results = []
conn = pyodbc.connect(text, timeout=20, autocommit=True)
results.append(query(conn))
if not held:
    conn.close()
print("ready", flush=True)
sys.stdin.readline()
if held:
    results.append(query(conn))
    conn.close()
for _ in range(rounds):
    try:
        conn = pyodbc.connect(text, timeout=20, autocommit=True)
    except pyodbc.Error as e:
        results.append("connect " + e.args[0])
        continue
    results.append(query(conn))
    conn.close()
print(json.dumps(results), flush=True)
"""


class PoolAcrossRestart(unittest.TestCase):
    def setUp(self):
        self.proc, self.port = start_server(SOURCE)
        self.folder = tempfile.TemporaryDirectory(prefix="pyodbc_restart_test.")

    def tearDown(self):
        stop_server(self.proc)
        self.folder.cleanup()

    def restart(self):
        stop_server(self.proc)
        self.proc, port = start_server(SOURCE, "--port", str(self.port))
        self.assertEqual(port, self.port)

    def run_application(self, pooling, text, rounds, held=False, dm_pooling=False):
        """The application's results: the query before the restart, the
        held connection's query after it (held), then one per round."""
        odbcinst = ""
        if dm_pooling:
            odbcinst += "[ODBC]\nPooling=Yes\n"
        odbcinst += "[VYspark28]\nDescription=Driver under test\nDriver=%s\n" % LIBRARY
        if dm_pooling:
            odbcinst += "CPTimeout=600\n"
        with open(os.path.join(self.folder.name, "odbcinst.ini"), "w") as f:
            f.write(odbcinst)
        with open(os.path.join(self.folder.name, "odbc.ini"), "w") as f:
            f.write("")
        env = dict(os.environ, ODBCSYSINI=self.folder.name, ODBCINSTINI="odbcinst.ini",
                   ODBCINI=os.path.join(self.folder.name, "odbc.ini"))
        anchor = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=%d;UID=u;PWD=p;LT=20" % self.port
        child = popen_tied(["/usr/bin/python3", "-c", CHILD, pooling, text, str(rounds),
                            "held" if held else "free", anchor],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        try:
            self.assertEqual(child.stdout.readline().strip(), "ready")
            self.restart()
            child.stdin.write("go\n")
            child.stdin.flush()
            results = json.loads(child.stdout.readline())
        finally:
            child.stdin.close()
            child.wait(timeout=120)
            child.stdout.close()
        self.assertEqual(child.returncode, 0)
        return results

    def pooled_text(self, extra=""):
        return "DRIVER={VYspark28};HOST=127.0.0.1;PORT=%d;UID=u;PWD=p;LT=20;%s" % (self.port, extra)

    def test_the_driver_pool_hands_out_a_new_link_after_a_restart(self):
        for failover in ("", "FailoverMode=1", "FailoverMode=2"):
            with self.subTest(failover=failover):
                results = self.run_application("driver", self.pooled_text("Pooling=1;" + failover), 4)
                self.assertEqual(results, [1] * 5)

    def test_the_driver_pool_does_not_take_back_a_connection_whose_link_failed(self):
        results = self.run_application("driver", self.pooled_text("Pooling=1"), 3, held=True)
        # The held connection learns of the loss; every connect after it
        # gets a working link.
        self.assertEqual(results, [1, "08S01", 1, 1, 1])

    def test_the_driver_managers_pool_asks_whether_the_connection_is_dead(self):
        results = self.run_application("dm", self.pooled_text(), 4, dm_pooling=True)
        self.assertEqual(results, [1] * 5)

    def test_the_driver_managers_pool_drops_a_connection_whose_link_failed(self):
        results = self.run_application("dm", self.pooled_text(), 3, held=True, dm_pooling=True)
        self.assertEqual(results, [1, "08S01", 1, 1, 1])


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
