// Drives `vintrel mcp` with the official MCP TypeScript SDK client and sends tool calls whose
// argument strings are cut inside an emoji: JSON.stringify writes the lone half as a surrogate
// escape, and each call must still get its result (a reply, not a hang).
// Usage: node cut_string_test.mjs <path to the vintrel binary>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const binary = process.argv[2];
assert.ok(binary, 'usage: node cut_string_test.mjs <vintrel binary>');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vintrel-mcp-cut-'));
const [base, head, run] = ['base', 'head', 'run'].map((d) => path.join(root, d));
for (const d of [base, head, run]) fs.mkdirSync(d, { recursive: true });

const cut = 'Oui 😀'.slice(0, 5);  // ends with the first UTF-16 unit of the emoji
assert.equal(JSON.stringify(cut), '"Oui \\ud83d"', 'the client writes a lone surrogate escape');
const tail = '😀 fin'.slice(1);  // begins with the second unit
assert.equal(JSON.stringify(tail), '"\\ude00 fin"');

const transport = new StdioClientTransport({ command: binary, args: ['mcp', '--run', run, '--base', base, '--head', head],
  stderr: 'pipe', env: { ...process.env, NO_COLOR: '1' } });
let log = '';
const client = new Client({ name: 'vintrel-test', version: '1.0.0' });
await client.connect(transport);
transport.stderr?.on('data', (d) => { log += d; });
const proc = transport._process;
// A call left unanswered fails here after 10 seconds instead of hanging the test.
const options = { timeout: 10000 };

const progress = await client.callTool({ name: 'progress', arguments: { step: cut } }, undefined, options);
assert.equal(progress.isError, false, `progress: ${JSON.stringify(progress)}`);
assert.deepEqual(progress.structuredContent, { ok: true });
const events = fs.readFileSync(path.join(run, 'events.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
assert.equal(events.at(-1).step, 'Oui \uFFFD', 'the lone half is read as U+FFFD');

const file = await client.callTool({ name: 'file', arguments: { side: 'head', path: tail } }, undefined, options);
assert.equal(file.isError, true, `file: ${JSON.stringify(file)}`);
assert.equal(file.content[0].text, '`\uFFFD fin` does not exist on this side');

await client.close();
await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.once('exit', resolve)));
assert.equal(proc.exitCode, 0, `exit status (log: ${log})`);
fs.rmSync(root, { recursive: true, force: true });
console.log('ok cut strings');
