"""docs/architecture.md's walk through one query, held against the driver
that runs it. The section's example runs through unixODBC against the test
server, in docpath_client under gdb (docpath_gdb.py), with a breakpoint on
every function the section writes with "()"; each must run, name one
function only, and stand in the file the section writes right after it in
parentheses. The names come from the document, so the test fails when the
document and the code part. Run with /usr/bin/python3; arguments: the
client, the driver library (a build with debug information), the source
tree and gdb."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from odbctestenv import ini_folder, start_server, stop_server  # noqa: E402

SECTION = "## One query, from SQLExecDirectW to the buffer and back"
# `name()`, then optionally " (dir/file.cpp" on the same or the next line.
NAMED = re.compile(r"`([A-Za-z_~][\w:~]*)\(\)`(?:\s*\(([\w/.-]+\.(?:cpp|h))\b)?")
QUERY = re.compile(r'SQLExecDirectW\(hstmt, L"([^"]+)"')
# What the client and the server's table stand for; the section must say it.
EXAMPLE_FACTS = ("`t (id INT, name STRING)`", "`id` as SQL_C_SLONG", "`name` as SQL_C_WCHAR")
TABLE = {"database": "default", "tables": [{"name": "t", "columns": [["id", "int"], ["name", "string"]],
                                            "rows": [[1, "one"], [2, "two"]]}]}
EXPECTED_ROWS = ["row 1 one", "row 2 two"]
# Calls the example makes: a section in which they are not found was not
# read right.
EXPORTS = {"SQLExecDirectW", "SQLBindCol", "SQLFetch"}


def walk_section(source):
    with open(os.path.join(source, "docs", "architecture.md")) as f:
        text = f.read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def named_functions(section):
    """(name, file) pairs in the order of the section, each once; file is ""
    where none follows the name."""
    seen = []
    for m in NAMED.finditer(section):
        pair = (m.group(1), m.group(2) or "")
        if pair not in seen:
            seen.append(pair)
    return seen


class ArchitectureWalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.section = walk_section(SOURCE)
        cls.names = named_functions(cls.section)
        cls.work = tempfile.TemporaryDirectory(prefix="docpath_test.")
        data = os.path.join(cls.work.name, "data")
        os.mkdir(data)
        with open(os.path.join(data, "t.json"), "w") as f:
            json.dump(TABLE, f)
        with open(os.path.join(cls.work.name, "names"), "w") as f:
            f.writelines("%s\t%s\n" % pair for pair in cls.names)
        server, port = start_server(SOURCE, "--data", data, "--synthetic-rows", "10")
        try:
            query = QUERY.search(cls.section)
            cls.run_gdb(port, query.group(1) if query else "")
        finally:
            stop_server(server)

    @classmethod
    def run_gdb(cls, port, query):
        env = dict(os.environ)
        # gdb and the test server are not sanitized: the client links its own
        # runtime. LeakSanitizer stops under a tracer, so leaks are other
        # suites' to find.
        env.pop("LD_PRELOAD", None)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        env["KA_DOCPATH_NAMES"] = os.path.join(cls.work.name, "names")
        connection = "DRIVER={VYspark28};HOST=127.0.0.1;PORT=%d;UID=u;PWD=p;" % port
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docpath_gdb.py")
        done = subprocess.run([GDB, "-nx", "-batch", "-x", script, "--args", CLIENT, connection, query], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        cls.output = done.stdout
        cls.rows = [line for line in done.stdout.splitlines() if line.startswith("row ")]
        cls.exit = None
        cls.seen = {}
        for line in done.stdout.splitlines():
            if line.startswith("KA-DOCPATH-EXIT "):
                cls.exit = json.loads(line.split(" ", 1)[1])
            elif line.startswith("KA-DOCPATH "):
                r = json.loads(line.split(" ", 1)[1])
                cls.seen[(r["name"], r["file"])] = r

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_section_states_the_example_the_client_runs(self):
        self.assertIsNotNone(QUERY.search(self.section), "the section's SQLExecDirectW call is not found")
        flowing = " ".join(self.section.split())
        for fact in EXAMPLE_FACTS:
            self.assertTrue(fact in flowing, "the section does not say %s; docpath_client.cpp and the test's table "
                            "follow the section's example" % fact)
        self.assertTrue(EXPORTS <= {name for name, _ in self.names}, self.names)

    def test_the_example_runs(self):
        self.assertEqual(self.exit, 0, self.output)
        self.assertEqual(self.rows, EXPECTED_ROWS, self.output)

    def test_every_function_the_section_names_runs_where_it_says(self):
        self.assertEqual(self.exit, 0, self.output)
        problems = []
        for name, path in self.names:
            r = self.seen.get((name, path))
            where = " in " + path if path else ""
            if r is None:
                problems.append("%s: gdb gave no answer" % name)
            elif r["places"] == 0:
                problems.append("%s: the driver has no such function%s" % (name, where))
            elif r["places"] > 1:
                problems.append("%s names %d functions (%s): qualify it" % (name, r["places"], ", ".join(r["files"])))
            elif path and not all(f == path or f.endswith("/" + path) for f in r["files"]):
                problems.append("%s is in %s, not in %s" % (name, ", ".join(r["files"]), path))
            elif r["hits"] == 0:
                problems.append("%s%s does not run for the example" % (name, where))
        self.assertEqual(problems, [], "\n" + "\n".join(problems))


if __name__ == "__main__":
    CLIENT, LIBRARY, SOURCE, GDB = sys.argv[1:5]
    del sys.argv[1:5]
    ini_folder("docpath_test.", "[VYspark28]\nDescription=Driver under test\nDriver=%s\n" % LIBRARY,
               "[ODBC]\nIANAAppCodePage=106\n")
    unittest.main()
