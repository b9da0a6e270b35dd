"""The driver against damaged replies: pyodbc through unixODBC to the bundled
HiveServer2 test server behind tools/hs2damage, a proxy that spoils one reply
per connection as a seed says (bit flips, cut frames and bodies, huge or
negative lengths and list counts, changed field types, dropped or repeated
fields, structs ended early, replies sent twice, stalls past the time-outs,
garbage before the first byte), on the binary (SASL) and the HTTP transport.

Each seed opens one ODBC connection (LoginTimeout and ConnectionTimeout
small), runs SELECT * FROM default.people (column-wise for even seeds,
row-wise with CSP=4 for odd ones) and a catalog call (SQLColumns), and
closes. Only the seed's first TCP connection is damaged; the driver's
reconnects after it pass clean, so each outcome is down to one fault. Every
call is held to:
- no crash and no sanitizer report (the seeds run in worker processes, so a
  crash names its seed);
- an end within its time-out plus a generous margin;
- a diagnostic record for every failure;
- for structural damage (anything but a bit flip inside a value, or a
  row-wise value whose value field is dropped, which means NULL), never
  success with rows or columns other than those of the undamaged run.

Damage today's driver is known not to catch is listed in KNOWN_GAPS; its
seeds are counted and printed but do not fail the test. KA_DAMAGE_STRICT=1
holds them to the same rules (set it, or empty the list, once the driver
refuses them).

On demand: KA_DAMAGE_SEEDS=0-5000 (ranges and single seeds, comma-separated)
runs those seeds on each transport in place of the default range,
KA_DAMAGE_WORKERS sets the number of worker processes (default 6),
KA_DAMAGE_REPORT=FILE writes every seed's outcome as JSON lines, and
KA_DAMAGE_TRANSPORTS=binary or http runs one transport. A seed that fails
goes into FIXED_SEEDS so that every run keeps it. The proxy's log of what it
did to each connection is printed with any failure.

Run with /usr/bin/python3; arguments: the driver library, the source tree."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from odbctestenv import ini_folder, start_server, stop_server, popen_tied

DEFAULT_SEEDS = "0-99"
# Seeds that once failed, run on every transport in every run: binary 47,
# 967, 1424, http 433, 744 a reply without a required field; binary 294
# metadata without its schema; http 1661 and 2278 a fetch without its row set
# or columns; http 298 a stalled request for the next block; binary 2965 a
# list count lowered, leaving bytes in the frame; seed 0 in the default range
# showed no-diagnostic-after-failure on both.
FIXED_SEEDS = (47, 294, 298, 433, 744, 967, 1424, 1661, 2278, 2965)
TIMEOUT_S = 3
# A call waits at most TIMEOUT_S for the server; the rest is room for a
# loaded machine under the sanitizers. Stalls last STALL_MS, twice beyond,
# so that a call that waited one out still shows (a stall ends as soon as
# its client goes, so a long one costs nothing).
CALL_LIMIT_S = TIMEOUT_S + 57
STALL_MS = 120000
QUERY = "SELECT * FROM default.people"
NO_DIAGNOSTIC = "The driver did not supply an error"


# KNOWN_GAPS: the damage today's driver lets through, each as (name, the rule
# it breaks, a test of the faults it covers, what goes wrong). A seed that
# breaks a rule with a fault that a gap's test matches is counted under the
# gap and printed, not failed. KA_DAMAGE_STRICT=1 ignores the list; remove an
# entry once the driver mends it. Today the driver refuses every class the
# proxy makes.
KNOWN_GAPS = ()


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            lo, hi = part.split("-", 1)
            seeds.extend(range(int(lo), int(hi) + 1))
        else:
            seeds.append(int(part))
    return seeds


# -- the worker: runs seeds on one transport, one JSON line per seed --------------
def connection_string(transport, port, layout):
    text = ("DRIVER={VYspark28};HOST=127.0.0.1;PORT=%d;UID=ann;PWD=pw;"
            "LoginTimeout=%d;ConnectionTimeout=%d;" % (port, TIMEOUT_S, TIMEOUT_S))
    if transport == "http":
        text += "TransportMode=1;HTTPPath=/cliservice;"
    return text + layout


def run_step(steps, name, action):
    """Runs one ODBC step: its outcome (rows or diagnostic) and duration."""
    import pyodbc
    started = time.monotonic()
    step = {"step": name}
    try:
        step["result"] = action()
        step["ok"] = True
    except pyodbc.Error as e:
        step["ok"] = False
        step["state"] = str(e.args[0]) if e.args else ""
        step["message"] = str(e.args[1]) if len(e.args) > 1 else str(e)
    step["secs"] = round(time.monotonic() - started, 3)
    steps.append(step)
    return step


def scenario(transport, port, seed):
    import pyodbc
    layout = "CSP=4;" if seed is not None and seed % 2 else ""
    steps = []
    holder = {}

    def connect():
        holder["conn"] = pyodbc.connect(connection_string(transport, port, layout), autocommit=True)
        return None

    def query():
        cur = holder["conn"].cursor()
        cur.execute(QUERY)
        desc = [list(d[:2]) for d in cur.description]
        rows = [list(r) for r in cur.fetchall()]
        cur.close()
        return repr((desc, rows))

    def catalog():
        cur = holder["conn"].cursor()
        rows = [[r.table_name, r.column_name, r.data_type, r.type_name, r.ordinal_position]
                for r in cur.columns(table="people", schema="default")]
        cur.close()
        return repr(rows)

    def close():
        holder.pop("conn").close()
        return None

    if run_step(steps, "connect", connect)["ok"]:
        run_step(steps, "query", query)
        run_step(steps, "catalog", catalog)
        run_step(steps, "close", close)
    return steps


def worker(transport, source, seeds_text, out_path, log_path):
    ini_folder("hs2_damage_test.", "[VYspark28]\nDescription=Driver under test\nDriver=%s\n" % LIBRARY,
               "")
    sys.path.insert(0, os.path.join(source, "tools", "hs2damage"))
    import damage
    proc, port = start_server(source, "--transport", transport, "--synthetic-rows", "10")
    # One fault a seed: the driver's reconnects after it go through clean.
    proxy = damage.DamageProxy(port, transport, log_path, stall_ms=STALL_MS, damaged=1)
    try:
        with open(out_path, "a") as out:
            def emit(record):
                out.write(json.dumps(record) + "\n")
                out.flush()
            for layout_seed in (0, 1):  # the undamaged runs, one per layout
                proxy.set_seed(None)
                emit({"reference": layout_seed % 2, "steps": scenario(transport, proxy.port, layout_seed)})
            for seed in parse_seeds(seeds_text):
                emit({"begin": seed})
                proxy.set_seed(seed)
                emit({"seed": seed, "steps": scenario(transport, proxy.port, seed)})
    finally:
        proxy.stop()
        stop_server(proc)


# -- judging ------------------------------------------------------------------------
def faults_of(log_path):
    by_seed = {}
    try:
        with open(log_path) as f:
            for line in f:
                r = json.loads(line)
                by_seed.setdefault(r["seed"], []).append(r)
    except OSError:
        pass
    return by_seed


def judge(transport, seed, steps, reference, faults):
    """The rules one seed broke: [(rule, text)]."""
    broken = []
    structural = any(f["structural"] and f["applied"] for f in faults)
    failed_before = False
    for step in steps:
        if step["secs"] > CALL_LIMIT_S:
            broken.append(("too-slow", "%s took %.1f s" % (step["step"], step["secs"])))
        if not step["ok"] and NO_DIAGNOSTIC in step.get("message", ""):
            # Told apart: the call that met the fault, and a later call on
            # the connection an earlier failure left behind.
            rule = "no-diagnostic-later" if failed_before else "no-diagnostic"
            broken.append((rule, "%s failed without a diagnostic" % step["step"]))
        failed_before = failed_before or not step["ok"]
        want = reference.get(step["step"])
        if step["ok"] and structural and step["step"] in ("query", "catalog") and step["result"] != want:
            broken.append(("wrong-result", "%s succeeded with %s" % (step["step"], difference(step["result"], want))))
    return broken


def difference(got, want):
    """Where two results part: a few characters of each around the first
    place they differ."""
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    lo = max(at - 40, 0)
    return "...%s... where the undamaged run has ...%s..." % (got[lo:at + 60], want[lo:at + 60])


def outcome(steps, reference):
    """One word for a seed: what the worst-hit step did."""
    if not steps:
        return "none"
    worst = "same"
    for step in steps:
        if not step["ok"]:
            word = "nodiag" if NO_DIAGNOSTIC in step.get("message", "") else "error"
        elif step["step"] in ("query", "catalog") and step["result"] != reference.get(step["step"]):
            word = "differs"
        else:
            word = "same"
        order = ("same", "error", "differs", "nodiag")
        if order.index(word) > order.index(worst):
            worst = word
    return worst


def known_gap(rule, faults):
    for name, gap_rule, matches, _why in KNOWN_GAPS:
        if gap_rule == rule and any(f["applied"] and matches(f) for f in faults):
            return name
    return None


def start_worker(transport, seeds, base):
    """A worker process running seeds on transport: (transport, base, its
    stderr file, the process); base.out, .log and .err are its files."""
    err = open(base + ".err", "w")
    return (transport, base, err, popen_tied(
        ["/usr/bin/python3", os.path.abspath(__file__), "--worker", transport, LIBRARY, SOURCE,
         ",".join(map(str, seeds)), base + ".out", base + ".log"],
        stdout=err, stderr=subprocess.STDOUT))


class DamagedRepliesAreRefused(unittest.TestCase):
    def test_a_seed_replays_the_same_damage(self):
        # A failing seed is only worth keeping if it does the same again.
        seeds = list(range(1, 7))
        with tempfile.TemporaryDirectory(prefix="hs2_damage_test.") as work:
            runs = [start_worker(t, seeds, os.path.join(work, "%s-%d" % (t, n)))
                    for n in (0, 1) for t in ("binary", "http")]
            logs = []
            for _t, base, err, proc in runs:
                self.assertEqual(proc.wait(timeout=600), 0)
                err.close()
                by_seed = faults_of(base + ".log")
                logs.append({seed: [(f["conn"], f["kind"], f["call"], f["nth"], f["applied"], f.get("detail"))
                                    for f in by_seed.get(seed, [])] for seed in seeds})
            self.assertEqual(logs[0], logs[2])
            self.assertEqual(logs[1], logs[3])
            for log in logs:
                self.assertTrue(all(log[seed] for seed in seeds), log)
                self.assertGreater(len({log[seed][0][1] for seed in seeds}), 3, log)


    def test_seeds_on_both_transports(self):
        seeds = parse_seeds(os.environ.get("KA_DAMAGE_SEEDS", DEFAULT_SEEDS))
        seeds = sorted(set(seeds) | set(FIXED_SEEDS))
        transports = os.environ.get("KA_DAMAGE_TRANSPORTS", "binary,http").split(",")
        workers = max(1, int(os.environ.get("KA_DAMAGE_WORKERS", "6")) // len(transports))
        strict = os.environ.get("KA_DAMAGE_STRICT") == "1"
        work = tempfile.TemporaryDirectory(prefix="hs2_damage_test.")
        procs = []
        for transport in transports:
            for w in range(workers):
                part = seeds[w::workers]
                if not part:
                    continue
                base = os.path.join(work.name, "%s-%d" % (transport, w))
                procs.append(start_worker(transport, part, base))
        failures, gaps, counts, report = [], {}, {}, []
        for transport, base, err, proc in procs:
            try:
                code = proc.wait(timeout=3600)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
            err.close()
            with open(base + ".err", errors="replace") as f:
                errtext = f.read()
            faults = faults_of(base + ".log")
            reference, last_begun, done = {}, None, set()
            with open(base + ".out") as f:
                for line in f:
                    r = json.loads(line)
                    if "reference" in r:
                        ref = {s["step"]: s.get("result") for s in r["steps"]}
                        self.assertTrue(all(s["ok"] for s in r["steps"]),
                                        "undamaged run failed on %s: %s" % (transport, r["steps"]))
                        reference[r["reference"]] = ref
                    elif "begin" in r:
                        last_begun = r["begin"]
                    else:
                        seed = r["seed"]
                        done.add(seed)
                        ref = reference[seed % 2]
                        fs = faults.get(seed, [])
                        applied = [f for f in fs if f["applied"]]
                        key = (transport, applied[0]["kind"] if applied else "unapplied",
                               outcome(r["steps"], ref))
                        counts[key] = counts.get(key, 0) + 1
                        report.append({"transport": transport, "seed": seed, "faults": fs,
                                       "outcome": key[2], "steps": r["steps"]})
                        for rule, text in judge(transport, seed, r["steps"], ref, fs):
                            gap = None if strict else known_gap(rule, fs)
                            if gap:
                                gaps.setdefault(gap, []).append("%s:%d" % (transport, seed))
                            else:
                                failures.append("%s seed %d: %s (%s); faults %s"
                                                % (transport, seed, rule, text, json.dumps(fs)))
            sanitizer = "AddressSanitizer" in errtext or "runtime error:" in errtext
            if code != 0 or sanitizer:
                failures.append("%s seed %s: the worker ended with %d%s; faults %s\n%s"
                                % (transport, last_begun, code, " and a sanitizer report" if sanitizer else "",
                                   json.dumps(faults.get(last_begun, [])), errtext[-4000:]))
        if os.environ.get("KA_DAMAGE_REPORT"):
            with open(os.environ["KA_DAMAGE_REPORT"], "w") as f:
                for r in report:
                    f.write(json.dumps(r) + "\n")
        print("\nfault kind x outcome (seeds):", file=sys.stderr)
        for key in sorted(counts):
            print("  %-7s %-14s %-8s %d" % (key + (counts[key],)), file=sys.stderr)
        for name in sorted(gaps):
            print("known gap %s: %d seeds: %s" % (name, len(gaps[name]), " ".join(gaps[name][:40])),
                  file=sys.stderr)
        work.cleanup()
        self.assertEqual(failures, [], "\n".join(failures[:30]))


if __name__ == "__main__":
    if sys.argv[1] == "--worker":
        LIBRARY = sys.argv[3]
        worker(sys.argv[2], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7])
        sys.exit(0)
    LIBRARY, SOURCE = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
