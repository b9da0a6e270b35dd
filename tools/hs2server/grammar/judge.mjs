// Checks SQL texts by Hive's and Spark's own grammars (dt-sql-parser).
// One request a line, {"dialect": "hive"|"spark", "sql": "..."}, one answer a
// line, {"errors": ["...", ...]} (empty when the grammar accepts the text) or
// {"failure": "..."} when the check itself failed.
// Run as: node --import ./register.mjs judge.mjs
//   reads standard input and answers on standard output; or
// node --import ./register.mjs judge.mjs --listen SOCKET --idle SECONDS
//   answers every connection to the Unix socket SOCKET, shares its verdicts
//   between them and exits once no request came for SECONDS.
import { createServer } from 'node:net';
import { unlinkSync } from 'node:fs';
import { createInterface } from 'node:readline';

// Loading a grammar takes seconds: each dialect's module is loaded the first
// time a text of that dialect comes, the other dialects of the package never.
const modules = {
  hive: ['dt-sql-parser/dist/parser/hive/index.js', 'HiveSQL'],
  spark: ['dt-sql-parser/dist/parser/spark/index.js', 'SparkSQL'],
};
const parsers = {};
// Verdicts by dialect and text; texts above this size are judged each time
// rather than kept.
const CACHED_TEXT_LIMIT = 1 << 16;
const verdicts = new Map();

async function judge(request) {
  const entry = modules[request.dialect];
  if (!entry) {
    return { failure: `unknown dialect ${JSON.stringify(request.dialect)}` };
  }
  const sql = String(request.sql);
  const key = request.dialect + '\n' + sql;
  const hit = verdicts.get(key);
  if (hit) {
    return hit;
  }
  if (!parsers[request.dialect]) {
    const loaded = await import(entry[0]);
    parsers[request.dialect] = new loaded[entry[1]]();
  }
  const errors = parsers[request.dialect].validate(sql);
  const answer = {
    errors: errors.map((e) => `line ${e.startLine}:${e.startColumn} ${e.message}`),
  };
  if (sql.length <= CACHED_TEXT_LIMIT) {
    verdicts.set(key, answer);
  }
  return answer;
}

async function answer(line) {
  try {
    return JSON.stringify(await judge(JSON.parse(line))) + '\n';
  } catch (e) {
    return JSON.stringify({ failure: String(e && e.message ? e.message : e) }) + '\n';
  }
}

async function serve(stream, out) {
  const lines = createInterface({ input: stream, crlfDelay: Infinity });
  for await (const line of lines) {
    out.write(await answer(line));
  }
}

const listen = process.argv.indexOf('--listen');
if (listen < 0) {
  await serve(process.stdin, process.stdout);
} else {
  const path = process.argv[listen + 1];
  const idleAt = process.argv.indexOf('--idle');
  const idleMs = (idleAt < 0 ? 120 : Number(process.argv[idleAt + 1])) * 1000;
  let open = 0;
  let timer = null;
  const server = createServer((socket) => {
    open += 1;
    clearTimeout(timer);
    socket.on('error', () => socket.destroy());
    socket.on('close', () => {
      open -= 1;
      rest();
    });
    serve(socket, socket).catch(() => socket.destroy());
  });
  // Leaves once nobody has asked for a while: the servers that share the
  // judge come and go, and the next one starts it again when it is gone.
  const rest = () => {
    clearTimeout(timer);
    if (open === 0) {
      timer = setTimeout(() => {
        server.close();
        try {
          unlinkSync(path);
        } catch {
          // already gone
        }
        process.exit(0);
      }, idleMs);
    }
  };
  server.listen(path, () => {
    // The line the starter waits for: from now on connections are answered.
    process.stdout.write('ready\n');
    rest();
  });
}
