// Checks SQL texts by Hive's and Spark's own grammars (dt-sql-parser).
// One request a line on standard input, {"dialect": "hive"|"spark", "sql": "..."},
// one answer a line on standard output, {"errors": ["...", ...]} (empty when the
// grammar accepts the text) or {"failure": "..."} when the check itself failed.
// Run as: node --import ./register.mjs judge.mjs
import { createInterface } from 'node:readline';
import { HiveSQL, SparkSQL } from 'dt-sql-parser';

const parsers = { hive: new HiveSQL(), spark: new SparkSQL() };

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of lines) {
  let answer;
  try {
    const request = JSON.parse(line);
    const parser = parsers[request.dialect];
    if (!parser) {
      answer = { failure: `unknown dialect ${JSON.stringify(request.dialect)}` };
    } else {
      const errors = parser.validate(String(request.sql));
      answer = {
        errors: errors.map((e) => `line ${e.startLine}:${e.startColumn} ${e.message}`),
      };
    }
  } catch (e) {
    answer = { failure: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
}
