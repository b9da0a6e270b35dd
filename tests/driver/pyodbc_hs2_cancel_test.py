"""cursor.cancel() (SQLCancel) from a second Python thread while the first
runs a query or an INSERT that the bundled HiveServer2 test server keeps
running, over the binary transport, HTTP and HTTPS, through pyodbc and
unixODBC: the cancelled call raises HY008 with a text that says what became
of it, a cancelled INSERT stores no row unless its text says it may have
run, and the connection runs its next query. Run with /usr/bin/python3;
arguments: the driver library, the source tree."""
import os
import re
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from odbctestenv import (await_logged_text, ini_folder, logged_text, make_certificate, start_server,  # noqa: E402
                         stop_server)

# How long the server keeps the statements under test running (ms): far
# past the wait for the cancelled call, which a call the cancel did not end
# would outlast.
RUNNING_MS = 120000
# The bound on that wait: a guard against a hang, not a measure of speed.
JOIN_SECONDS = 60
# How long the server holds a synchronous INSERT's answer (ms): the cancel
# must end the call well before, and the connection's next call on the
# binary transport waits for that answer first.
SYNC_HOLD_MS = 6000
# What a cancelled call's text says of the statement: cancelled at the
# server, or asked to be; "may have run" where the server did not confirm.
CANCELLED = re.compile(r"cancell?ed")
MAY_HAVE_RUN = "may have run"


class CancelFromAnotherThread:
    """The cases, on a server of the class's transport (under TLS when
    the class says so), which the connection string's extra part names."""

    tls = False
    # Whether a synchronous execute's answer that a cancel left owed is
    # read at the connection's next use (the binary transport), or lost
    # with its request (HTTP).
    answer_owed = False

    @classmethod
    def setUpClass(cls):
        cls.log = tempfile.NamedTemporaryFile(prefix="pyodbc_hs2_cancel_test.%s." % cls.way, suffix=".log")
        options = []
        cls.tls_extra = ""
        if cls.tls:
            cls.certificates = tempfile.TemporaryDirectory(prefix="pyodbc_hs2_cancel_test.tls.")
            cert, key = make_certificate(cls.certificates.name, "server", "localhost")
            options = ["--tls-cert", cert, "--tls-key", key]
            cls.tls_extra = ";EncryptionMethod=1;TrustStore=%s;HostNameInCertificate=localhost" % cert
        # A poll is answered after at most 100 ms: the execute polls often.
        cls.proc, cls.port = start_server(SOURCE, "--transport", cls.transport, "--long-polling-timeout", "100",
                                          "--verbose", *options, log=cls.log)
        cls.dir = ini_folder("pyodbc_hs2_cancel_test.",
                             "[VYspark28]\nDescription=Driver under test\nDriver=%s\n" % LIBRARY, "")

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.proc)
        cls.log.close()
        if cls.tls:
            cls.certificates.cleanup()
        cls.dir.cleanup()

    def connect(self, asynchronous=True):
        # Run asynchronously, as a query that may be cancelled is: a
        # synchronous execute is answered only once its query ended.
        conn = pyodbc.connect("DRIVER={VYspark28};HOST=127.0.0.1;PORT=%d;UID=u;PWD=p;LT=20;UseAsyncExecute=%d;%s"
                              % (self.port, 1 if asynchronous else 0, self.extra + self.tls_extra), timeout=20,
                              autocommit=True)
        self.addCleanup(conn.close)
        return conn

    def logged(self, text):
        return logged_text(self.log.name, text)

    def await_logged(self, text, count):
        return await_logged_text(self.log.name, text, count)

    def cancelled(self, cursor, sql, awaited="GetOperationStatus", within=None):
        """Runs sql on cursor in a thread of its own and cancels it from
        this one once the server logged awaited once more (by default, once
        it polled it): the error it raised. within: the seconds the call
        may take after the cancel (a guard against a wait for an answer the
        server holds longer)."""
        outcome = {}

        def run():
            try:
                cursor.execute(sql)
                outcome["done"] = True
            except pyodbc.Error as e:
                outcome["error"] = e

        before = self.logged(awaited)
        runner = threading.Thread(target=run)
        runner.start()
        self.assertTrue(self.await_logged(awaited, before + 1), "the execute never came so far")
        # Past the server's log line, the call waits for its answer.
        time.sleep(0.3)
        cancelled_at = time.monotonic()
        cursor.cancel()
        runner.join(timeout=JOIN_SECONDS)
        self.assertFalse(runner.is_alive(), "the cancelled call went on")
        if within is not None:
            self.assertLess(time.monotonic() - cancelled_at, within)
        self.assertNotIn("done", outcome)
        error = outcome["error"]
        self.assertEqual(error.args[0], "HY008", error.args[1])
        self.assertRegex(error.args[1], CANCELLED)
        return error

    def goes_on(self, conn):
        cursor = conn.cursor()
        cursor.execute("SELECT id FROM people WHERE id = 3")
        self.assertEqual([tuple(r) for r in cursor.fetchall()], [(3,)])

    def test_a_cancelled_query_raises_HY008_and_the_connection_goes_on(self):
        conn = self.connect()
        cursor = conn.cursor()
        cursor.execute("SET hs2server.fault.running=%d@SELECT 21" % RUNNING_MS)
        self.cancelled(cursor, "SELECT 21")
        # The same cursor and another one run their next queries.
        cursor.execute("SELECT name FROM people WHERE id = 1")
        self.assertEqual(cursor.fetchone()[0], "Ada")
        self.goes_on(conn)

    def test_a_cancelled_insert_stores_no_row_unless_its_text_says_it_may_have_run(self):
        conn = self.connect()
        cursor = conn.cursor()
        table = "cancelled_%s" % self.way
        cursor.execute("CREATE TABLE %s (n int)" % table)
        cursor.execute("SET hs2server.fault.running=%d@INSERT" % RUNNING_MS)
        error = self.cancelled(cursor, "INSERT INTO %s VALUES (7)" % table)
        stored = conn.cursor().execute("SELECT count(*) FROM %s" % table).fetchone()[0]
        if MAY_HAVE_RUN not in error.args[1]:
            self.assertEqual(stored, 0, error.args[1])
        self.assertTrue(self.await_logged("- Cancelled running INSERT INTO %s" % table, 1))
        self.goes_on(conn)

    def test_after_a_cancel_the_same_cursor_runs_the_next_execute_catalog_call_or_prepared_execute(self):
        # A pyodbc user's habits: cursor.cancel() from another thread while
        # a query runs, or after a fetch (mid-result or read through, when
        # no call runs), then the same cursor's next call through the wide
        # entries: an execute, cursor.tables(), or an execute with a
        # parameter (prepared). Each runs, and the result the cancel met is
        # closed at the server.
        nexts = {
            "execute": (lambda c: c.execute("SELECT name FROM people WHERE id = 1").fetchall(), [("Ada",)]),
            "tables": (lambda c: [r.table_name for r in c.tables(table="people").fetchall()], ["people"]),
            "prepared": (lambda c: c.execute("SELECT id FROM people WHERE id = ?", 3).fetchall(), [(3,)]),
        }
        conn = self.connect()
        for when in ("from another thread", "mid-result", "read through"):
            for name, (call, want) in nexts.items():
                with self.subTest(when=when, next=name):
                    cursor = conn.cursor()
                    closes = self.logged("CloseOperation")
                    if when == "from another thread":
                        cursor.execute("SET hs2server.fault.running=%d@SELECT 21" % RUNNING_MS)
                        self.cancelled(cursor, "SELECT 21")
                    else:
                        cursor.execute("SELECT id FROM people ORDER BY id")
                        if when == "mid-result":
                            self.assertEqual(cursor.fetchone()[0], 1)
                        else:
                            self.assertEqual(len(cursor.fetchall()), 8)
                        cursor.cancel()
                    got = call(cursor)
                    self.assertEqual([tuple(r) if not isinstance(r, str) else r for r in got], want)
                    self.assertTrue(self.await_logged("CloseOperation", closes + 1), "the cancelled result stays open")
                    cursor.close()
        self.goes_on(conn)

    def test_a_cancelled_synchronous_insert_ends_before_its_held_answer_saying_it_may_run_to_its_end(self):
        # UseAsyncExecute=0, the default: the server answers the INSERT only
        # once it ended, and that answer alone names its operation. The
        # cancel ends the call long before, HY008 saying the statement may
        # run to its end; it does, its row stored, no cancel reaching the
        # server; the connection runs its next query. On the binary
        # transport that call reads the answer first and closes the
        # operation; over HTTP the answer went with its request, and the
        # text says nothing could close the operation.
        conn = self.connect(asynchronous=False)
        cursor = conn.cursor()
        table = "sync_cancelled_%s" % self.way
        cursor.execute("CREATE TABLE %s (n int)" % table)
        cursor.execute("SET hs2server.fault.running=%d@INSERT" % SYNC_HOLD_MS)
        sql = "INSERT INTO %s VALUES (7)" % table
        error = self.cancelled(cursor, sql, "ExecuteStatement " + sql, SYNC_HOLD_MS / 1000.0 - 1.5)
        self.assertIn("may run to its end", error.args[1])
        self.assertIn("reads that answer at its next use" if self.answer_owed
                      else "could be asked neither to cancel nor to close it", error.args[1])
        self.goes_on(conn)
        stored = 0
        for _ in range(300):
            stored = conn.cursor().execute("SELECT count(*) FROM %s" % table).fetchone()[0]
            if stored == 1:
                break
            time.sleep(0.1)
        self.assertEqual(stored, 1)
        self.assertEqual(self.logged("- Cancelled running " + sql), 0)
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            served = f.read()
        sent = served.find("ExecuteStatement " + sql)
        after = served.find("ExecuteStatement SELECT id FROM people", sent)
        self.assertNotEqual(after, -1, served)
        self.assertEqual("CloseOperation" in served[sent:after], self.answer_owed, served[sent:after])


class BinaryTransport(CancelFromAnotherThread, unittest.TestCase):
    way = transport = "binary"
    extra = ""
    answer_owed = True


class HttpTransport(CancelFromAnotherThread, unittest.TestCase):
    way = transport = "http"
    extra = "TransportMode=1;HTTPPath=/cliservice"


class HttpsTransport(CancelFromAnotherThread, unittest.TestCase):
    way = "https"
    transport = "http"
    tls = True
    extra = "TransportMode=1;HTTPPath=/cliservice"


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    SOURCE = sys.argv.pop(1)
    import pyodbc
    unittest.main(verbosity=2)
