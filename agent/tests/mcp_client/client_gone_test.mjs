// `vintrel mcp` driven by the official MCP TypeScript SDK client, the client killed in the middle
// of a scenario call: the server ends at once instead of at the scenario's time-out (an hour), and
// what the scenario started in a session of its own ends with it.
// Usage: node client_gone_test.mjs <path to the vintrel binary>
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const binary = process.argv[2] && path.resolve(process.argv[2]);
assert.ok(binary, 'usage: node client_gone_test.mjs <vintrel binary>');
const here = path.dirname(new URL(import.meta.url).pathname);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vintrel-client-gone-'));
const env = { ...process.env, NO_COLOR: '1', VINTREL_DATA_DIR: path.join(root, 'data'), HOME: root };
const gitEnv = { ...env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't',
  GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com' };

// A repository whose scenario starts a process of its own session, which writes its id to
// `away`, then sleeps.
const repo = path.join(root, 'repo');
const away = path.join(root, 'away.pid');
fs.mkdirSync(path.join(repo, '.review'), { recursive: true });
const git = (...a) => execFileSync('git', a, { cwd: repo, env: gitEnv, encoding: 'utf8' }).trim();
git('init', '-q', '-b', 'main');
fs.writeFileSync(path.join(repo, 'away.sh'), `setsid sh -c 'echo $$ > "$0"; exec sleep 305' "$1" &\nexec sleep 306\n`);
fs.writeFileSync(path.join(repo, '.review', 'config.yml'),
  `version: 1\nscenarios:\n  - id: endless\n    run: [sh, away.sh, ${away}]\n    sandbox: false\n    timeoutSec: 3600\n`);
fs.writeFileSync(path.join(repo, 'a.txt'), 'a\n');
git('add', '-A');
git('commit', '-q', '-m', 'base');
fs.writeFileSync(path.join(repo, 'a.txt'), 'b\n');
git('commit', '-q', '-am', 'head');
const baseTree = path.join(root, 'base');
git('worktree', 'add', '-q', '--detach', baseTree, 'main~1');
const run = path.join(root, 'run');
fs.mkdirSync(run);
fs.writeFileSync(path.join(run, 'settings.json'), JSON.stringify({ allowUnconfinedScenarios: true }));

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
// Waits, up to `bound` milliseconds (a bound on waiting, never a measure), for `done()`.
async function until(done, bound) {
  const end = Date.now() + bound;
  while (!done() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  return done();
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
