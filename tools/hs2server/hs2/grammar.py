"""Hive's and Spark's own grammars as a judge of SQL text.

One long-lived Node process (grammar/judge.mjs, over npm's dt-sql-parser)
answers each check; verdicts are cached by dialect and text, since the
suites send the same statements many times. Used by the test server's
strict mode and by tests that check what the driver sends.
"""

import json
import os
import subprocess
import threading

_HERE = os.path.dirname(os.path.abspath(__file__))
_GRAMMAR = os.path.join(os.path.dirname(_HERE), "grammar")

DIALECTS = ("hive", "spark")


class GrammarUnavailable(Exception):
    """The judge could not be started or stopped answering."""


class GrammarJudge:
    def __init__(self, node="node"):
        self._node = node
        self._proc = None
        self._lock = threading.Lock()
        self._cache = {}

    def _start(self):
        try:
            self._proc = subprocess.Popen(
                [self._node, "--import", "./register.mjs", "judge.mjs"],
                cwd=_GRAMMAR, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, text=True, encoding="utf-8", bufsize=1)
        except OSError as e:
            raise GrammarUnavailable("cannot start the grammar judge: %s" % e)

    def errors(self, dialect, sql):
        """The grammar's complaints about sql, an empty list when it accepts it."""
        if dialect not in DIALECTS:
            raise ValueError("unknown dialect %r" % (dialect,))
        key = (dialect, sql)
        with self._lock:
            hit = self._cache.get(key)
            if hit is not None:
                return list(hit)
            if self._proc is None or self._proc.poll() is not None:
                self._start()
            try:
                self._proc.stdin.write(json.dumps({"dialect": dialect, "sql": sql}) + "\n")
                self._proc.stdin.flush()
                line = self._proc.stdout.readline()
            except (OSError, ValueError) as e:
                self._proc = None
                raise GrammarUnavailable("the grammar judge stopped: %s" % e)
            if not line:
                self._proc = None
                raise GrammarUnavailable("the grammar judge stopped without an answer")
            answer = json.loads(line)
            if "failure" in answer:
                raise GrammarUnavailable("the grammar judge failed: %s" % answer["failure"])
            verdict = tuple(answer["errors"])
            self._cache[key] = verdict
            return list(verdict)

    def close(self):
        with self._lock:
            if self._proc is not None:
                try:
                    self._proc.stdin.close()
                    self._proc.wait(timeout=5)
                except (OSError, subprocess.TimeoutExpired):
                    self._proc.kill()
                self._proc = None


_shared = None
_shared_lock = threading.Lock()


def shared():
    """One judge per process."""
    global _shared
    with _shared_lock:
        if _shared is None:
            _shared = GrammarJudge()
        return _shared
