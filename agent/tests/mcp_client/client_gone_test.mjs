// `vintrel mcp` driven by the official MCP TypeScript SDK client, the client killed in the middle
// of a scenario call: the server ends at once instead of at the scenario's time-out (an hour), and
// what the scenario started in a session of its own ends with it.
// Usage: node client_gone_test.mjs <path to the vintrel binary>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { scenarioRepo, until } from './support.mjs';

const binary = process.argv[2] && path.resolve(process.argv[2]);
assert.ok(binary, 'usage: node client_gone_test.mjs <vintrel binary>');
const here = path.dirname(new URL(import.meta.url).pathname);
// A repository whose scenario starts a process of its own session, which writes its id to
// `away`, then sleeps.
const { root, env, repo, baseTree, run } = scenarioRepo('vintrel-client-gone-',
  { name: 'away.sh', text: `setsid sh -c 'echo $$ > "$0"; exec sleep 305' "$1" &\nexec sleep 306\n` },
  (dir) => `  - id: endless\n    run: [sh, away.sh, ${path.join(dir, 'away.pid')}]\n    sandbox: false\n    timeoutSec: 3600\n`);
const away = path.join(root, 'away.pid');

// The client, in a process of its own: it connects, says the server's id, calls the scenario
// and waits for an answer it will never read.
const clientCode = `
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
const [binary, run, base, head] = JSON.parse(process.env.CLIENT_GONE_ARGS);
const transport = new StdioClientTransport({ command: binary, args: ['mcp', '--run', run, '--base', base, '--head', head],
  cwd: head, env: process.env, stderr: 'ignore' });
const client = new Client({ name: 'vintrel-client-gone-test', version: '1.0.0' });
await client.connect(transport);
process.stdout.write(transport.pid + '\\n');
client.callTool({ name: 'scenario', arguments: { id: 'endless' } }, undefined, { timeout: 7200000 }).catch(() => {});
setInterval(() => {}, 1000);
`;
const client = spawn(process.execPath, ['--input-type=module', '-e', clientCode], {
  cwd: here, env: { ...env, CLIENT_GONE_ARGS: JSON.stringify([binary, run, baseTree, repo]) },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const server = await new Promise((resolve, reject) => {
  let out = '';
  client.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) resolve(Number(out.trim()));
  });
  client.on('exit', (code) => reject(new Error(`the client ended (${code}) before it connected`)));
});

// Whether process `pid` runs (a zombie does not).
function runs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}
try {
  assert.ok(await until(() => fs.existsSync(away) && fs.readFileSync(away, 'utf8').trim() !== '', 60000),
    'the scenario never started');
  const escaped = Number(fs.readFileSync(away, 'utf8').trim());
  client.kill('SIGKILL');
  assert.ok(await until(() => !runs(server), 60000), 'the server outlived its client, waiting for its scenario');
  assert.ok(!runs(escaped), `what the scenario started in a session of its own (${escaped}) outlived the server`);
} finally {
  client.kill('SIGKILL');
  for (const pid of [server, Number(fs.existsSync(away) ? fs.readFileSync(away, 'utf8') : 0)])
    if (pid > 0 && runs(pid)) process.kill(pid, 'SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
console.log('client gone: the server and its scenario ended with the client');
