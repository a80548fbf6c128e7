// The review on Linux as the README gives it, driven by the official MCP TypeScript SDK client:
// `vintrel facts`, `vintrel view skeleton`, a worktree of the base, `vintrel mcp` on the two
// worktrees, then a session: a scenario, notes of which one quotes code the file does not hold,
// a retain and a drop inside the reviewer's question, finish; then `vintrel view skeleton` and
// `vintrel view build` again. No file of the run is written by hand but the reviewer's question.
// Usage: node linux_road_test.mjs <path to the vintrel binary>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const binary = process.argv[2];
assert.ok(binary, 'usage: node linux_road_test.mjs <vintrel binary>');
const version = execFileSync(binary, ['--version'], { encoding: 'utf8' }).trim().replace(/^vintrel /, '');
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vintrel-linux-road-'));
const env = { ...process.env, NO_COLOR: '1', VINTREL_DATA_DIR: path.join(root, 'data') };
const gitEnv = { ...env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't',
  GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com' };

// What a reviewer types: status, standard output and standard error of one command.
function vintrel(args, cwd) {
  const r = spawnSync(binary, args, { cwd, env, encoding: 'utf8' });
  return { status: r.status, out: r.stdout, err: r.stderr };
}
const ran = (what, r) => assert.equal(r.status, 0, `${what}: status ${r.status}\n${r.out}\n${r.err}`);

// A repository whose change makes `answer` 42, with a declared scenario.
function makeRepo(dir) {
  const repo = path.join(dir, 'repo');
  fs.mkdirSync(path.join(repo, '.review'), { recursive: true });
  const git = (...a) => execFileSync('git', a, { cwd: repo, env: gitEnv, encoding: 'utf8' }).trim();
  git('init', '-q', '-b', 'main');
  fs.writeFileSync(path.join(repo, '.review', 'config.yml'),
    `version: 1\nvintrel: ${version}\nscenarios:\n  - id: hello\n    run: [echo, hello]\n`);
  fs.writeFileSync(path.join(repo, 'a.ts'), 'export const answer = 41;\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  git('checkout', '-q', '-b', 'change');
  fs.writeFileSync(path.join(repo, 'a.ts'), 'export const answer = 42;\nexport const other = 1;\n');
  git('commit', '-q', '-am', 'head');
  return { repo, git };
}

// The README's road up to the server: facts, skeleton, the base worktree.
function road(dir) {
  const { repo, git } = makeRepo(dir);
  const run = path.join(dir, 'run');
  const baseTree = path.join(dir, 'base');
  ran('facts', vintrel(['facts', '--base', 'main', '--run-dir', run], repo));
  ran('view skeleton', vintrel(['view', 'skeleton', '--base', 'main', '--run-dir', run], repo));
  git('worktree', 'add', '-q', '--detach', baseTree, 'main');
  // The settings the desktop app keeps: a machine without bubblewrap may run the scenario unconfined.
  fs.writeFileSync(path.join(run, 'settings.json'), JSON.stringify({ allowUnconfinedScenarios: true }));
  return { repo, git, run, baseTree };
}

async function session(args, body) {
  const transport = new StdioClientTransport({ command: binary, args: ['mcp', ...args], stderr: 'pipe', env });
  let log = '';
  transport.stderr?.on('data', (d) => { log += d; });
  const client = new Client({ name: 'vintrel-linux-road-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    const call = async (name, a) => {
      const r = await client.callTool({ name, arguments: a });
      assert.equal(r.isError, false, `${name}: ${r.content[0].text}\n${log}`);
      return r.structuredContent;
    };
    await body(call);
  } finally {
    await client.close();
  }
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const note = (view, id) => view.notes.find((n) => n.id === id);
const invented = { id: 'R-1', claim: 'a.ts appelle `deleteEverything(users)` au chargement.', severity: 'low',
  status: 'proposed', at: { path: 'a.ts', line: 1 } };
const quoted = { id: 'R-2', claim: 'a.ts exporte `export const answer = 42;` désormais.', severity: 'low',
  status: 'proposed', at: { path: 'a.ts', line: 1 } };

// The whole road: the header is vintrel's, the invented quote stays downgraded through finish
// and every later build, the decisions are recorded, the skeleton is made again after a scenario.
{
  const dir = path.join(root, 'road');
  const { repo, git, run, baseTree } = road(dir);
  assert.ok(!fs.existsSync(path.join(run, 'run.json')), 'no command before the server writes the header');
  await session(['--run', run, '--base', baseTree, '--head', repo], async (call) => {
    const header = readJson(path.join(run, 'run.json'));
    assert.equal(header.writtenBy, 'vintrel');
    assert.equal(header.head, git('rev-parse', 'change'));
    assert.equal(header.base, git('rev-parse', 'main'));
    assert.deepEqual(header.worktrees, { base: baseTree, head: repo });
    const x = await call('scenario', { id: 'hello' });
    assert.equal(x.id, 'X-1');
    assert.equal(x.same, true, JSON.stringify(x));
    const exec = { k: 'exec', by: 'scénario hello', ref: 'X-1' };
    const put = await call('put_section', { section: 'notes',
      content: [{ ...invented, prov: exec }, { ...quoted, prov: exec }] });
    assert.equal(put.accepted, true, JSON.stringify(put));
    const quoteWarnings = (put.warnings ?? []).filter((w) => w.rule === 'QUOTE');
    assert.equal(quoteWarnings.length, 1, JSON.stringify(put.warnings));
    assert.ok(quoteWarnings[0].message.includes('deleteEverything'), quoteWarnings[0].message);
    // The reviewer asks a question and, in it, asks to retain one remark and drop the other.
    fs.writeFileSync(path.join(run, 'threads.jsonl'), JSON.stringify({ type: 'question', id: 'Q-1',
      at: '2025-01-01T00:00:00.000Z', text: 'Retiens R-2 et écarte R-1.' }) + '\n');
    fs.writeFileSync(path.join(run, 'agent-turn.json'), JSON.stringify({ thread: 'Q-1' }));
    const retained = await call('retain', { thread_id: 'Q-1', finding: 'R-2', label: 'ask',
      body: 'Pourquoi la valeur passe-t-elle à 42 ?' });
    assert.equal(retained.ok, true, JSON.stringify(retained));
    const dropped = await call('drop', { thread_id: 'Q-1', finding: 'R-1', reason: 'false' });
    assert.equal(dropped.ok, true, JSON.stringify(dropped));
    fs.rmSync(path.join(run, 'agent-turn.json'));
    const decided = await call('review_get', {});
    assert.equal(decided.remarks.find((r) => r.id === 'R-2').decision.decision, 'take');
    assert.equal(decided.remarks.find((r) => r.id === 'R-1').decision.decision, 'drop');
    const done = await call('finish', { summary: 'Revue terminée.', force: true });
    assert.equal(done.accepted, true, JSON.stringify(done));
  });
  const decisions = fs.readFileSync(path.join(run, 'decisions.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
  assert.deepEqual(decisions.map((d) => d.decision), ['take', 'drop']);
  const shown = (what) => {
    const view = readJson(path.join(run, 'view.json'));
    assert.equal(note(view, 'R-1').prov.k, 'ai', `${what}: the invented quote is shown as ${JSON.stringify(note(view, 'R-1').prov)}`);
    assert.ok(note(view, 'R-1').prov.downgraded.reason.includes('deleteEverything'), what);
    assert.equal(note(view, 'R-2').prov.k, 'exec', `${what}: the true quote keeps its proof`);
  };
  shown('after finish');
  // After a scenario, the skeleton is made again and the view built again: the quote is judged
  // against the same texts, through the folders of the header.
  ran('view skeleton after a scenario', vintrel(['view', 'skeleton', '--base', 'main', '--run-dir', run], repo));
  shown('after view skeleton');
  const build = vintrel(['view', 'build', '--run-dir', run]);
  ran('view build', build);
  shown('after view build');
}

// A header written by another hand that names no repository: finish reads quoted code from the
// server's worktrees; a build that can read none says so and keeps what the last check found.
{
  const dir = path.join(root, 'no-repo');
  const { repo, git, run, baseTree } = road(dir);
  fs.writeFileSync(path.join(run, 'run.json'), JSON.stringify({ head: git('rev-parse', 'change') }));
  await session(['--run', run, '--base', baseTree, '--head', repo], async (call) => {
    assert.deepEqual(readJson(path.join(run, 'run.json')), { head: git('rev-parse', 'change') },
      'a header already there is never replaced');
    const put = await call('put_section', { section: 'notes', content: [{ ...invented, prov: { k: 'ai', by: 'agent' } }] });
    assert.equal(put.accepted, true, JSON.stringify(put));
    assert.equal((put.warnings ?? []).filter((w) => w.rule === 'QUOTE').length, 1, JSON.stringify(put.warnings));
    const done = await call('finish', { summary: 'Revue terminée.', force: true });
    assert.equal(done.accepted, true, JSON.stringify(done));
  });
  const downgraded = () => note(readJson(path.join(run, 'view.json')), 'R-1').prov.downgraded;
  assert.ok(downgraded()?.reason.includes('deleteEverything'), 'after finish: ' + JSON.stringify(downgraded()));
  const build = vintrel(['view', 'build', '--run-dir', run]);
  ran('view build', build);
  assert.ok(build.err.includes('the code the sections quote was not checked'), build.err);
  assert.ok(downgraded()?.reason.includes('deleteEverything'), 'after view build: ' + JSON.stringify(downgraded()));
}

fs.rmSync(root, { recursive: true, force: true });
console.log('the Linux road passed');
