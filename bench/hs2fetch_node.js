// The Node side of the end-to-end fetch benchmark (bench/hs2fetch runs it):
// hive-driver, the HiveServer2 client the test server is checked against,
// fetches a query's rows from a running test server and turns each block
// into row objects, as its applications do, dropping each block after.
// Prints one line: mode, rows, seconds, rows/s, and the process's CPU seconds
// from the query to the last row.
//
// Usage: node hs2fetch_node.js binary|http|raw PORT QUERY ROWS BLOCK
//        node hs2fetch_node.js connect-http PORT COUNT
//   raw: FetchResults only, without turning blocks into rows: what the
//   server (and the Thrift decoding) costs alone.
//   connect-http: COUNT times a connect over HTTP, a session opened and
//   closed, and the connection closed, after one that warms up; prints the
//   connects a second and the CPU a connect took.
'use strict';

const path = require('path');

const root = path.resolve(__dirname, '..');
const hive = require(path.join(root, 'tools', 'hs2server', 'node_modules', 'hive-driver'));
const { TCLIService, TCLIService_types: T } = hive.thrift;

async function connectOnce(port) {
  const client = new hive.HiveClient(TCLIService, T);
  await client.connect({ host: '127.0.0.1', port, options: { path: '/cliservice' } },
    new hive.connections.HttpConnection(),
    new hive.auth.PlainHttpAuthentication({ username: 'bench', password: 'bench' }));
  const session = await client.openSession({
    client_protocol: T.TProtocolVersion.HIVE_CLI_SERVICE_PROTOCOL_V10,
  });
  await session.close();
  await client.close();
}

async function connects(port, count) {
  await connectOnce(port);
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  for (let i = 0; i < count; i += 1) {
    await connectOnce(port);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuStart);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  console.log(`node-connect-http connects=${count} seconds=${seconds.toFixed(3)} connects_per_s=${(count / seconds).toFixed(1)} cpu_s=${cpuSeconds.toFixed(3)} cpu_ms_per_connect=${(cpuSeconds * 1000 / count).toFixed(3)}`);
}

async function main() {
  const [mode, portText, query, rowsText, blockText] = process.argv.slice(2);
  if (mode === 'connect-http') {
    await connects(parseInt(portText, 10), parseInt(query, 10));
    return;
  }
  const port = parseInt(portText, 10);
  const limit = parseInt(rowsText, 10);
  const block = parseInt(blockText, 10);
  const client = new hive.HiveClient(TCLIService, T);
  if (mode === 'http') {
    await client.connect({ host: '127.0.0.1', port, options: { path: '/cliservice' } },
      new hive.connections.HttpConnection(),
      new hive.auth.PlainHttpAuthentication({ username: 'bench', password: 'bench' }));
  } else {
    await client.connect({ host: '127.0.0.1', port }, new hive.connections.TcpConnection(),
      new hive.auth.PlainTcpAuthentication({ username: 'bench', password: 'bench' }));
  }
  const session = await client.openSession({
    client_protocol: T.TProtocolVersion.HIVE_CLI_SERVICE_PROTOCOL_V10,
  });
  const utils = new hive.HiveUtils(T);
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  const op = await session.executeStatement(query);
  await utils.waitUntilReady(op, false, () => {});
  op.setMaxRows(block);
  let rows = 0;
  do {
    await op.fetch();
    if (mode === 'raw') {
      for (const set of op.getData()) {
        const col = (set.columns || [])[0] || {};
        const values = Object.values(col).find((v) => v && v.values);
        rows += values ? values.values.length : 0;
      }
    } else {
      rows += utils.getResult(op).getValue().length;
    }
    op.flush();
  } while (op.hasMoreRows() && rows < limit);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuStart);
  await op.close();
  await session.close();
  await client.close();
  const label = mode === 'raw' ? 'node-raw' : 'node-' + mode;
  console.log(`${label.padEnd(8)} rows=${rows} seconds=${seconds.toFixed(3)} rows_per_s=${Math.round(rows / seconds)} fetch_cpu_s=${((cpu.user + cpu.system) / 1e6).toFixed(6)}`);
}

main().catch((e) => { console.error('hs2fetch_node: ' + (e && e.stack ? e.stack : e)); process.exit(1); });
