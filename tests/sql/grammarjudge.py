"""Judges SQL texts by Hive's and Spark's own grammars (npm dt-sql-parser,
through tools/hs2server/hs2/grammar.py) for the SQL text tests: each input
line a JSON array [dialect, text]; prints, per line, a JSON array of the
grammar's complaints, empty when it accepts the text."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools", "hs2server"))

from hs2.grammar import SharedGrammarJudge  # noqa: E402


def main():
    judge = SharedGrammarJudge()
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            dialect, sql = json.loads(line)
            print(json.dumps(judge.errors(dialect, sql)), flush=True)
    finally:
        judge.close()


if __name__ == "__main__":
    main()
