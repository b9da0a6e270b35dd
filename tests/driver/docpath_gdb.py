"""Runs inside gdb (gdb -batch -x docpath_gdb.py --args CLIENT ...): stops the
client once the driver is loaded (its kaDocPathReady), sets a breakpoint on
each function of the list in KA_DOCPATH_NAMES (one "name<TAB>file" a line,
file empty where the document names none), lets the client run to its end
and prints one line per function: how many places the name resolved to,
their source files and how often the function ran.
"""
import json
import os

import gdb


class Counter(gdb.Breakpoint):
    """Counts its hits and lets the client run on."""

    def __init__(self, spec):
        super().__init__(spec)
        self.hits = 0

    def stop(self):
        self.hits += 1
        return False


def main():
    with open(os.environ["KA_DOCPATH_NAMES"]) as f:
        wanted = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("handle SIGPIPE nostop noprint pass")
    ready = gdb.Breakpoint("kaDocPathReady", internal=True)
    gdb.execute("run")
    ready.delete()
    counters = []
    for name, path in wanted:
        # FILE:FUNCTION finds the function only in that file.
        spec = path + ":" + name if path else name
        bp = Counter(spec)
        files = sorted({loc.source[0] for loc in bp.locations if loc.source is not None})
        counters.append((name, path, bp, len(bp.locations) if not bp.pending else 0, files))
    gdb.execute("continue")
    code = gdb.convenience_variable("_exitcode")
    print("KA-DOCPATH-EXIT " + json.dumps(int(code) if code is not None else None))
    for name, path, bp, places, files in counters:
        print("KA-DOCPATH " + json.dumps({"name": name, "file": path, "places": places, "files": files,
                                          "hits": bp.hits}))


main()
