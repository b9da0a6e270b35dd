"""The strict mode: each statement the server receives is first judged by the
grammar of the engine it poses as (Hive's for the Hive identities, Spark's for
spark-3), and a text that engine would refuse is refused as its parser refuses
it, naming the grammar's complaint. SQLite accepts much that neither engine
does, so without this the suites could not tell what the engines would say.
"""

import re

from .grammar import GrammarUnavailable

# Texts longer than this are not judged: the grammars take seconds for 100 KB
# of INSERT ... VALUES and minutes for a megabyte, and the suites that send
# such texts test their length, not their grammar.
STRICT_TEXT_LIMIT = 32 * 1024

# Where the grammars (dt-sql-parser 4.5.1) refuse what the engine accepts:
# (dialect, pattern the whole text matches), each with the documented syntax
# that makes the engine take it. Keep it short.
GRAMMAR_GAPS = (
    # HiveServer2 hands SET and RESET to its command processors, which read
    # "key[=value]" themselves: the SQL grammar never sees them (SET ROLE is
    # the exception, parsed as SQL).
    ("hive", r"(?!set\s+role\b)(set|reset)\b.*"),
)

# Hive's lexer hides every /* ... */ comment but a /*+ hint */ (HiveLexer's
# QUERY_HINT); Hive's grammar here takes one only where a hint may stand. A
# comment the grammar complains about is blanked and the text judged again.
_BLOCK_COMMENT_COMPLAINT = re.compile(r"line (\d+):(\d+) '(/\*(?!\+).*?\*/)' is not valid", re.S)
CATALOG_TARGET = re.compile(
    r"(\b(?:into|overwrite|update|from)\s+(?:table\s+)?)`?spark_catalog`?\s*\.\s*(?=[\w`]+\s*\.)", re.I)
_WHERE = re.compile(r"line (\d+):(\d+) (.*)", re.S)


class StrictMode:
    def __init__(self, judge, identity, errors):
        self.judge = judge
        self.dialect = "spark" if identity.is_spark else "hive"
        self.errors = errors
        self.gaps = [re.compile(p, re.S | re.I) for d, p in GRAMMAR_GAPS if d == self.dialect]

    def check(self, sql):
        """Raises the engine's parse error when the grammar refuses sql."""
        if len(sql) > STRICT_TEXT_LIMIT:
            return
        try:
            complaints = self.judge.errors(self.dialect, sql)
        except GrammarUnavailable as e:
            raise self.errors.other("The test server's strict mode cannot judge the "
                                    "statement: %s" % e) from None
        complaints = self._without_block_comments(sql, complaints)
        complaints = self._without_catalog_targets(sql, complaints)
        if not complaints or any(g.fullmatch(sql.strip()) for g in self.gaps):
            return
        m = _WHERE.match(complaints[0])
        # The grammar counts columns from 1, Hive's parser from 0.
        line, col, text = (int(m.group(1)), max(int(m.group(2)) - 1, 0), m.group(3)) if m else \
            (1, 0, complaints[0])
        raise self.errors.grammar(line, col, text)

    def _without_catalog_targets(self, sql, complaints):
        """Spark takes a catalog's three-part name as the target of INSERT,
        UPDATE, DELETE and MERGE (multipartIdentifier); the grammar here
        takes two parts there. The text is judged again with spark_catalog.
        left out of such targets."""
        if self.dialect != "spark" or not complaints:
            return complaints
        bare = CATALOG_TARGET.sub(r"\1", sql)
        return complaints if bare == sql else self.judge.errors(self.dialect, bare)

    def _without_block_comments(self, sql, complaints):
        for _ in range(100):
            if self.dialect != "hive" or not complaints:
                return complaints
            m = _BLOCK_COMMENT_COMPLAINT.match(complaints[0])
            if not m:
                return complaints
            line, col, comment = int(m.group(1)), int(m.group(2)), m.group(3)
            lines = sql.split("\n")
            at = sum(len(x) + 1 for x in lines[:line - 1]) + col - 1
            if line > len(lines) or sql[at:at + len(comment)] != comment:
                return complaints
            sql = sql[:at] + " " * len(comment) + sql[at + len(comment):]
            complaints = self.judge.errors(self.dialect, sql)
        return complaints
