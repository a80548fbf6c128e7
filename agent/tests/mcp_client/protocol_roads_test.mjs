// `vintrel mcp` driven by the official MCP TypeScript SDK client on the roads of the protocol
// beside the tools: a client that asks for a protocol version the server does not know still
// connects, and a call the client cancels (an aborted signal) is heard of no more, neither its
// progress nor its answer, while its scenario still runs to its end. Then what no client of the
// SDK sends, written by hand: every request is answered once with its id, no notification is,
// what cannot be answered under its id is answered once without one, and every message the
// server writes is one of the protocol, as the SDK's own schemas read it.
// Usage: node protocol_roads_test.mjs <path to the vintrel binary>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema, EmptyResultSchema, InitializeResultSchema, JSONRPCMessageSchema,
  ListToolsResultSchema } from '@modelcontextprotocol/sdk/types.js';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { scenarioRepo, until } from './support.mjs';

const binary = process.argv[2] && path.resolve(process.argv[2]);
assert.ok(binary, 'usage: node protocol_roads_test.mjs <vintrel binary>');
// A repository whose scenario says it started, then waits for the file `go`.
const { root, env, repo, baseTree, run } = scenarioRepo('vintrel-protocol-roads-',
  { name: 'wait.sh', text: 'echo started >> "$1"\nwhile [ ! -e "$2" ]; do sleep 0.05; done\n' },
  (dir) => `  - id: wait\n    run: [sh, wait.sh, ${path.join(dir, 'started')}, ${path.join(dir, 'go')}]\n    sandbox: false\n    timeoutSec: 600\n`);
const started = path.join(root, 'started');
const go = path.join(root, 'go');

// A client on a server of its own; `errors` gathers what the client finds wrong in what it reads,
// `seen` every message it reads.
function session(rewrite = (m) => m) {
  const transport = new StdioClientTransport({ command: binary, args: ['mcp', '--run', run, '--base', baseTree, '--head', repo],
    cwd: repo, env, stderr: 'ignore' });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => send(rewrite(message), options);
  const seen = [];
  transport.onmessage = (m) => seen.push(m);
  const client = new Client({ name: 'vintrel-protocol-roads-test', version: '1.0.0' });
  const errors = [];
  client.onerror = (e) => errors.push(String(e?.message ?? e));
  return { client, transport, errors, seen };
}

try {
  // A version newer than any the server knows: the server offers one the client speaks.
  {
    const s = session((m) => (m.method === 'initialize'
      ? { ...m, params: { ...m.params, protocolVersion: '2099-01-01' } } : m));
    await s.client.connect(s.transport);
    const agreed = s.seen.find((m) => m.id !== undefined && m.result?.protocolVersion)?.result.protocolVersion;
    assert.equal(agreed, '2025-11-25', 'the version offered to a client asking for one not known');
    assert.equal((await s.client.callTool({ name: 'refusals' })).isError, false);
    await s.client.close();
    assert.deepEqual(s.errors, []);
  }

  // A scenario call cancelled while it runs.
  {
    const s = session();
    await s.client.connect(s.transport);
    const abort = new AbortController();
    const progress = [];
    const call = s.client.callTool({ name: 'scenario', arguments: { id: 'wait' } }, undefined,
      { signal: abort.signal, onprogress: (p) => progress.push(p), timeout: 600000 });
    call.catch(() => {});
    assert.ok(await until(() => fs.existsSync(started), 60000), 'the scenario never started');
    abort.abort('the reviewer stopped it');
    await assert.rejects(call);
    // Answered after the cancel was read: the server goes on, and from here on says nothing of the call.
    await s.client.ping();
    assert.equal((await s.client.callTool({ name: 'refusals' })).isError, false);
    fs.writeFileSync(go, '');
    const events = path.join(run, 'events.jsonl');
    assert.ok(await until(() => fs.existsSync(events) && fs.readFileSync(events, 'utf8').includes('"kind":"scenario"'), 60000),
      'the cancelled scenario did not run to its end');
    // The end of the input lets the server finish what it had under way and write it out.
    await s.client.close();
    assert.deepEqual(s.errors, [], 'messages the client could not place');
    const execution = JSON.parse(fs.readFileSync(events, 'utf8').trim().split('\n').find((l) => l.includes('"kind":"scenario"')));
    assert.equal(execution.scenario, 'wait');
    assert.equal(execution.headExit, 0);
  }

  // Lines by hand: [the line, the id its answer carries (undefined: no answer), the method whose
  // result it is (undefined: an error)].
  const line = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });
  const note = (method, params) => JSON.stringify({ jsonrpc: '2.0', method, ...(params ? { params } : {}) });
  const roads = [
    [line('p0', 'ping'), 'p0', 'ping'],
    [line('d0', 'server/discover', { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } }), 'd0'],
    [line('t0', 'tools/list'), 't0'],
    [line(0, 'initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'hand', version: '1' } }), 0, 'initialize'],
    [note('notifications/initialized')],
    [line('s', 'ping'), 's', 'ping'],
    [line(-7, 'ping', { _meta: { progressToken: 'p' } }), -7, 'ping'],
    [line(9007199254740991, 'ping'), 9007199254740991, 'ping'],
    ['{"jsonrpc":"2.0","id":1.5,"method":"ping"}', null],
    ['{"jsonrpc":"2.0","id":null,"method":"ping"}', null],
    [line(11, 'x/y', { a: 1 }), 11],
    [note('notifications/unknown', { a: 1 })],
    [note('notifications/cancelled', { requestId: 424242 })],
    [line(12, 'tools/list', { cursor: 'c' }), 12],
    [line(13, 'tools/list', { unknown: true, _meta: { progressToken: 13 } }), 13, 'tools/list'],
    [line(14, 'tools/call', { name: 'refusals', arguments: { unused: [1] } }), 14, 'tools/call'],
    [line(15, 'tools/call', { arguments: {} }), 15],
    [line(16, 'tools/call', { name: 'file', arguments: { path: 7 } }), 16],
    [line(17, 'tools/call', { name: 'file', arguments: { side: 'head', path: 'a.txt' } }), 17, 'tools/call'],
    [`[${line(20, 'ping')},${line(21, 'tools/list')},${note('notifications/unknown')},${line(22, 'tools/call', { name: 'refusals' })}]`,
      [20, 21, 22], ['ping', 'tools/list', 'tools/call']],
    [line(23, 'ping') + '\r', 23, 'ping'],
    [''],
    ['{"jsonrpc":"2.0","id":24,"method":', 24],
    ['not json', null],
    ['5', null],
    ['[]', null],
    // What the server cannot answer as it was asked: a batch longer than it serves (refused whole,
    // once), an id holding a lone surrogate (it would come back as another text).
    [`[${Array.from({ length: 1001 }, (_, i) => line(1000 + i, 'ping')).join(',')}]`, null],
    ['{"jsonrpc":"2.0","id":"\\ud800","method":"ping"}', null],
  ];
  const server = spawn(binary, ['mcp', '--run', run, '--base', baseTree, '--head', repo], { cwd: repo, env, stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  server.stdout.on('data', (d) => { out += d; });
  const ended = new Promise((resolve) => server.on('close', resolve));
  server.stdin.end(roads.map((r) => r[0]).join('\n') + '\n');
  assert.equal(await ended, 0, 'the status of the server');
  const methodOf = new Map();
  let unknown = 0;
  for (const [, id, method] of roads) {
    if (Array.isArray(id)) id.forEach((one, i) => methodOf.set(one, method[i]));
    else if (id === null) ++unknown;
    else if (id !== undefined) methodOf.set(id, method);
  }
  const resultSchemas = { initialize: InitializeResultSchema, ping: EmptyResultSchema, 'tools/list': ListToolsResultSchema,
    'tools/call': CallToolResultSchema };
  const answered = new Map();
  let withoutId = 0;
  for (const text of out.split('\n').filter((l) => l !== '')) {
    const parsed = JSON.parse(text);
    for (const m of Array.isArray(parsed) ? parsed : [parsed]) {
      const read = JSONRPCMessageSchema.safeParse(m);
      assert.ok(read.success, `not a message of the protocol: ${text.slice(0, 300)}: ${read.error}`);
      if (m.method !== undefined) {
        assert.equal(m.method, 'notifications/progress', `a message of the server's own: ${text.slice(0, 300)}`);
        continue;
      }
      if (m.id === undefined) {
        ++withoutId;
        assert.ok(m.error, text);
        continue;
      }
      assert.ok(methodOf.has(m.id), `an answer to no request: ${text.slice(0, 300)}`);
      assert.ok(!answered.has(m.id), `a second answer to ${m.id}`);
      answered.set(m.id, m);
      const method = methodOf.get(m.id);
      if (method === undefined) {
        assert.ok(m.error, `${m.id} should be refused: ${text.slice(0, 300)}`);
        continue;
      }
      assert.ok(m.result, `${m.id} (${method}) refused: ${text.slice(0, 300)}`);
      const result = resultSchemas[method].safeParse(m.result);
      assert.ok(result.success, `${m.id}: not a ${method} result: ${result.error}`);
    }
  }
  assert.deepEqual([...methodOf.keys()].filter((id) => !answered.has(id)), [], 'requests left unanswered');
  assert.equal(withoutId, unknown, 'answers to requests whose id is not known');
  assert.equal(answered.get('d0').error.code, -32601);
  assert.equal(answered.get('t0').error.code, -32600);
  assert.equal(answered.get(17).result.isError, false, JSON.stringify(answered.get(17)));
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
console.log('protocol roads: an unknown version, a cancelled call, and the lines no client of the SDK sends');
