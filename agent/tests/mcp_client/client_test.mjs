// Drives `vintrel mcp` with the official MCP TypeScript SDK client over stdio, for each of the
// six servers: connect, list the tools (the client compiles every output schema), call each
// tool with good and with bad arguments, check the results, close, and expect status 0.
// Usage: node client_test.mjs <path to the vintrel binary>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import Ajv2020 from 'ajv/dist/2020.js';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const binary = process.argv[2];
const fixtures = path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures');
assert.ok(binary, 'usage: node client_test.mjs <vintrel binary>');
// The version the command prints ("vintrel {version}") is the one the servers must give.
const version = execFileSync(binary, ['--version'], { encoding: 'utf8' }).trim().replace(/^vintrel /, '');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vintrel-mcp-client-'));
const base = path.join(root, 'base');
const head = path.join(root, 'head');
const run = path.join(root, 'run');
const setupDir = path.join(root, 'setup');
for (const d of [base, head, run, setupDir]) fs.mkdirSync(d, { recursive: true });
const refusal = (i) => JSON.stringify({ tool: 'file', input: { path: `a${i}` }, reason: 'denied', rephrase: 'ask' });
fs.writeFileSync(path.join(run, 'refusals.jsonl'),
  Array.from({ length: 23 }, (_, i) => refusal(i)).join('\n') + '\nnot json\n');
fs.writeFileSync(path.join(setupDir, 'refusals.jsonl'), refusal(0) + '\n');

const REVIEW_TOOLS = ['answer', 'contract', 'diff', 'draft_comment', 'draft_reply', 'drop', 'edit_draft',
  'facts', 'file', 'finish', 'progress', 'put_section', 'refusals', 'remove_draft', 'retain', 'review_get',
  'scenario', 'validate', 'view_get'];

// Good and bad arguments for each tool; `bad` null: the tool takes no arguments and ignores them.
const CASES = {
  answer: { good: { thread_id: 'Q-1', lead: 'Oui.' }, bad: {}, badText: 'missing field `thread_id`' },
  contract: { good: { section: 'notes' }, bad: { section: 3 }, badText: 'invalid type: integer `3`, expected a string' },
  diff: { good: { path: 'a.txt', offset: 0 }, bad: { offset: 2.5 }, badText: 'invalid type: floating point `2.5`, expected usize' },
  // The array form of a point decodes but is not what the schema shows: `schemaGood` is checked against it.
  draft_comment: { good: { thread_id: 'Q-1', body: 'Oui', points: [['claim', 'x']], label: 'fix' },
    schemaGood: { thread_id: 'Q-1', body: 'Oui', points: [{ kind: 'claim', text: 'x' }], label: 'fix' }, bad: { threadId: 'Q-1', body: 'b' }, badText: 'missing field `thread_id`' },
  draft_reply: { good: { thread_id: 'Q-1', discussion: 'T-1' }, bad: { thread_id: 'Q-1', discussion: 'T-1', resolve: null }, badText: 'invalid type: null, expected a boolean' },
  drop: { good: { thread_id: 'Q-1', finding: 'R-1', reason: 'false' }, bad: { thread_id: 'Q-1', finding: 'R-1', reason: false }, badText: 'invalid type: boolean `false`, expected string or map' },
  edit_draft: { good: { thread_id: 'Q-1', draft: 'D-1', suggestion: '' }, bad: { thread_id: 'Q-1' }, badText: 'missing field `draft`' },
  facts: { good: { kind: 'coverage', limit: 5 }, bad: { limit: -1 }, badText: 'invalid value: integer `-1`, expected usize' },
  file: { good: { side: 'head', path: 'a.txt' }, bad: { side: 'left', path: 'a.txt' }, badText: 'unknown variant `left`, expected `base` or `head`' },
  finish: { good: { summary: 'done' }, bad: { summary: 'done', force: null }, badText: 'invalid type: null, expected a boolean' },
  progress: { good: { step: 'reading the diff', done: 1, total: 3 }, bad: { step: 'x', done: 4294967296 }, badText: 'invalid value: integer `4294967296`, expected u32' },
  put_section: { good: { section: 'notes', content: [] }, bad: { section: 'notes' }, badText: 'missing field `content`' },
  refusals: { good: {}, bad: null },
  remove_draft: { good: { thread_id: 'Q-1', draft: 'D-2' }, bad: {}, badText: 'missing field `thread_id`' },
  retain: { good: { thread_id: 'Q-1', finding: 'R-2', body: 'À revoir.' }, bad: { thread_id: 'Q-1', finding: 'R-2', body: 'b', label: 'Fix' }, badText: 'unknown variant `Fix`, expected one of `fix`, `ask`, `sug`, `none`' },
  review_get: { good: { ids: ['R-1'] }, bad: { ids: 'R-1' }, badText: 'invalid type: string "R-1", expected a sequence' },
  scenario: { good: { id: 'unit' }, bad: { argv: [1] }, badText: 'invalid type: integer `1`, expected a string' },
  validate: { good: {}, bad: null },
  view_get: { good: { sections: ['notes'] }, bad: { include_files: 'yes' }, badText: 'invalid type: string "yes", expected a boolean' },
};
// Input schemas compiled by a draft 2020-12 validator (the SDK compiles only output schemas);
// the good arguments of each tool must satisfy its own published schema.
const ajv = new Ajv2020({ strict: false });
// Integer bounds are numbers: a format no validator knows draws the SDK's warnings.
function formatsOf(schema, at = '') {
  if (Array.isArray(schema)) return schema.flatMap((v, i) => formatsOf(v, `${at}/${i}`));
  if (!schema || typeof schema !== 'object') return [];
  return Object.entries(schema).flatMap(([k, v]) =>
    (k === 'format' && typeof v === 'string' ? [`${at}: ${v}`] : []).concat(formatsOf(v, `${at}/${k}`)));
}
function checkInputSchema(t) {
  for (const [which, schema] of [['input', t.inputSchema], ['output', t.outputSchema]])
    assert.deepEqual(formatsOf(schema).filter((f) => /: u?int\d*$/.test(f)), [], `${t.name}: ${which} schema formats`);
  const validate = ajv.compile(t.inputSchema);
  const good = CASES[t.name]?.schemaGood ?? CASES[t.name]?.good;
  if (good) assert.ok(validate(good), `${t.name}: good arguments against the input schema: ${JSON.stringify(validate.errors)}`);
}

// Tools whose work is built: their good call must succeed. On this run folder (no skeleton, and
// worktrees that are no repositories) the reading tools refuse with their own texts.
const BUILT = new Set(['refusals', 'progress', 'contract', 'facts', 'put_section', 'validate', 'answer', 'finish',
  'review_get']);
const REFUSED = {
  diff: `not a git repository: ${base}`,
  file: '`a.txt` does not exist on this side',
  view_get: 'skeleton.json is missing for this run: there is no view yet',
};
// « Ma review » tools: without an open question the turn gate refuses inside the result.
const GATED = new Set(['retain', 'drop', 'draft_reply', 'draft_comment', 'edit_draft', 'remove_draft']);
const CLOSED = "« Ma review » is written only while you answer a reviewer's question, at their request: nothing was written";

function checkResult(name, result, tool) {
  assert.ok(Array.isArray(result.content) && result.content.length === 1, `${name}: one content item`);
  assert.equal(result.content[0].type, 'text');
  if (result.isError) {
    assert.equal(result.structuredContent, undefined, `${name}: a refusal has no structured content`);
    assert.ok(result.content[0].text.length > 0);
    return;
  }
  assert.ok(tool.outputSchema, `${name}: has an output schema`);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent,
    `${name}: the text is the structured content`);
  assert.equal(result.content[0].text, JSON.stringify(result.structuredContent), `${name}: compact JSON`);
}

async function expectRpcError(client, name, args, text) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (e) {
    assert.ok(e instanceof McpError, `${name}: a protocol error`);
    assert.equal(e.code, -32602, `${name}: code -32602`);
    assert.ok(e.message.includes(`failed to deserialize parameters: ${text}`), `${name}: ${e.message}`);
    return;
  }
  assert.fail(`${name}: bad arguments were accepted`);
}

async function session(label, args, expectTools, check) {
  const transport = new StdioClientTransport({ command: binary, args: ['mcp', ...args], stderr: 'pipe',
    env: { ...process.env, NO_COLOR: '1' } });
  let log = '';
  const client = new Client({ name: 'vintrel-test', version: '1.0.0' });
  await client.connect(transport);
  transport.stderr?.on('data', (d) => { log += d; });
  const proc = transport._process;
  const info = client.getServerVersion();
  assert.deepEqual(info, { name: 'vintrel', version }, `${label}: server info`);
  assert.deepEqual(client.getServerCapabilities(), { tools: {} }, `${label}: capabilities`);
  assert.ok(client.getInstructions().includes('When a tool call is refused, call refusals to learn why.'));
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), expectTools, `${label}: tools`);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  for (const t of tools) {
    assert.equal(t.inputSchema.type, 'object');
    assert.equal(t.title, undefined);
    assert.equal(t.inputSchema.title, undefined);
    assert.ok(t.outputSchema, `${t.name}: output schema`);
    checkInputSchema(t);
  }
  await check(client, byName);
  await client.close();
  await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.once('exit', resolve)));
  assert.equal(proc.exitCode, 0, `${label}: exit status (log: ${log})`);
  console.log(`ok ${label}`);
  return byName;
}

async function callAll(client, byName) {
  for (const [name, c] of Object.entries(CASES)) {
    const r = await client.callTool({ name, arguments: c.good });
    checkResult(name, r, byName[name]);
    if (BUILT.has(name)) assert.equal(r.isError, false, `${name}: built tool succeeds (${r.content[0].text})`);
    else if (GATED.has(name)) assert.deepEqual(r.structuredContent, { ok: false, error: CLOSED }, `${name}: gate`);
    else if (REFUSED[name]) {
      assert.equal(r.isError, true, `${name}: refused`);
      assert.equal(r.content[0].text, REFUSED[name], `${name}: its refusal`);
    }
    else assert.equal(r.isError, true, `${name}: not built yet`);
    if (c.bad) await expectRpcError(client, name, c.bad, c.badText);
    else assert.deepEqual(await client.callTool({ name, arguments: { anything: [1, 2] } }), r,
      `${name}: arguments are ignored`);
  }
}

const reviewArgs = ['--run', run, '--base', base, '--head', head];
const review = await session('review', reviewArgs, REVIEW_TOOLS, async (client, byName) => {
  await callAll(client, byName);
  // The exact answers of a run that has no facts, no skeleton and no section yet (but notes).
  const facts = await client.callTool({ name: 'facts', arguments: {} });
  assert.deepEqual(facts.structuredContent, { total: 0, offset: 0, facts: [],
    note: 'facts.json is missing for this run: no computed fact is available, cite none' });
  const checked = await client.callTool({ name: 'validate', arguments: {} });
  assert.deepEqual(checked.structuredContent.notes,
    ['skeleton.json (the computed skeleton) is missing: sections were checked against an empty view']);
  assert.deepEqual(checked.structuredContent.written, ['notes']);
  assert.equal(checked.structuredContent.notWritten.length, 17);
  const computed = await client.callTool({ name: 'put_section', arguments: { section: 'metrics', content: [] } });
  assert.equal(computed.structuredContent.accepted, false);
  assert.equal(computed.structuredContent.errors[0].rule, 'SECTION');
  assert.equal(computed.structuredContent.errors[0].path, '/metrics');
  const blank = await client.callTool({ name: 'finish', arguments: { summary: '  ' } });
  assert.equal(blank.isError, true);
  assert.equal(blank.content[0].text, 'summary must not be empty');
  const badId = await client.callTool({ name: 'answer', arguments: { thread_id: 'q-1', lead: 'Oui.' } });
  assert.equal(badId.structuredContent.errors[0].rule, 'R160');
  assert.equal(badId.structuredContent.errors[0].path, '/threadId');
  const r = await client.callTool({ name: 'refusals', arguments: {} });
  assert.equal(r.structuredContent.total, 23);
  assert.equal(r.structuredContent.refusals.length, 20);
  assert.equal(r.structuredContent.refusals[0].input.path, 'a3');
  const refused = await client.callTool({ name: 'progress', arguments: { step: '   ' } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, 'step must not be empty');
  try {
    await client.callTool({ name: 'Diff', arguments: {} });
    assert.fail('Diff was found');
  } catch (e) {
    assert.equal(e.code, -32602);
    assert.ok(e.message.includes('tool not found'));
  }
  // With the question open, the gate lets the act through to its own checks.
  fs.writeFileSync(path.join(run, 'agent-turn.json'), JSON.stringify({ thread: 'Q-1' }));
  const through = await client.callTool({ name: 'retain', arguments: CASES.retain.good });
  assert.deepEqual(through.structuredContent, { ok: false, error: 'R-2 is not a remark of this review: call review_get' });
  const other = await client.callTool({ name: 'drop', arguments: { ...CASES.drop.good, thread_id: 'Q-4' } });
  assert.deepEqual(other.structuredContent,
    { ok: false, error: 'the question being answered is Q-1, not Q-4: use thread_id Q-1' });
  const notQuestion = await client.callTool({ name: 'drop', arguments: { ...CASES.drop.good, thread_id: 'R-4' } });
  assert.equal(notQuestion.structuredContent.error,
    '`R-4` is not a question id: use the Q-n of the question you are answering');
  fs.rmSync(path.join(run, 'agent-turn.json'));
  // Calls in flight at once all come back.
  const many = await Promise.all(Array.from({ length: 40 }, () => client.callTool({ name: 'refusals', arguments: {} })));
  assert.ok(many.every((m) => m.structuredContent.total === 23));
});
const events = fs.readFileSync(path.join(run, 'events.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
assert.ok(events.some((e) => e.kind === 'progress' && e.step === 'reading the diff' && e.done === 1 && e.total === 3));

// One agent session end to end on a real change: a repository with two commits, the base
// commit in a worktree of its own, the run's skeleton built by `vintrel view skeleton`.
{
  const e2e = path.join(root, 'e2e');
  const repo = path.join(e2e, 'repo');
  const baseTree = path.join(e2e, 'base');
  const e2eRun = path.join(e2e, 'run');
  fs.mkdirSync(repo, { recursive: true });
  fs.mkdirSync(e2eRun, { recursive: true });
  const git = (...a) => execFileSync('git', a, { cwd: repo, encoding: 'utf8',
    env: { ...process.env, GIT_AUTHOR_DATE: '@1704164645 +0000', GIT_COMMITTER_DATE: '@1704164645 +0000' } }).trim();
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Test Author');
  git('config', 'user.email', 'author@example.com');
  git('config', 'commit.gpgsign', 'false');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one\ntwo\nthree\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  const baseCommit = git('rev-parse', 'HEAD');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'one\n2\nthree\nfour\n');
  fs.writeFileSync(path.join(repo, 'b.txt'), 'added\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'Count in digits');
  git('worktree', 'add', '-q', '--detach', baseTree, baseCommit);
  execFileSync(binary, ['view', 'skeleton', '--repo', repo, '--base', baseCommit, '--run-dir', e2eRun],
    { env: { ...process.env, NO_COLOR: '1' } });
  const title = 'Compte en chiffres dans a.txt et ajoute b.txt';
  await session('agent session', ['--run', e2eRun, '--base', baseTree, '--head', repo], REVIEW_TOOLS,
    async (client, byName) => {
      const call = async (name, args) => {
        const r = await client.callTool({ name, arguments: args });
        checkResult(name, r, byName[name]);
        assert.equal(r.isError, false, `${name}: ${r.content[0].text}`);
        return r.structuredContent;
      };
      const contract = await call('contract', {});
      assert.equal(contract.format, 'vintrel-view/1');
      const view = await call('view_get', {});
      assert.deepEqual(view.files.map((f) => f.path), ['a.txt', 'b.txt']);
      assert.ok(view.files.every((f) => f.hunks === undefined), 'files as summaries');
      const list = await call('diff', {});
      assert.equal(list.source, 'view.json');
      assert.equal(list.total, 2);
      const hunks = await call('diff', { path: 'a.txt' });
      assert.ok(hunks.hunks.some((h) => h.lines.some((l) => l.t === '+' && l.code === '2')));
      const before = await call('file', { side: 'base', path: 'a.txt' });
      assert.equal(before.content, '1| one\n2| two\n3| three\n');
      const after = await call('file', { side: 'head', path: 'a.txt', start: 2, end: 2 });
      assert.deepEqual(after, { side: 'head', path: 'a.txt', start: 2, end: 2, totalLines: 4, content: '2| 2\n' });
      const put = await call('put_section', { section: 'title', content: title });
      assert.equal(put.accepted, true, JSON.stringify(put.errors));
      const checked = await call('validate', {});
      assert.deepEqual(checked.written, ['title']);
      assert.ok(!checked.notWritten.includes('title'));
      const done = await call('finish', { summary: 'Relu les deux fichiers.', force: true });
      assert.equal(done.accepted, true, JSON.stringify(done));
    });
  const built = JSON.parse(fs.readFileSync(path.join(e2eRun, 'view.json'), 'utf8'));
  assert.equal(built.title, title, 'view.json holds the section the agent wrote');
  const agent = JSON.parse(fs.readFileSync(path.join(e2eRun, 'agent.json'), 'utf8'));
  assert.equal(agent.status, 'done');
  assert.deepEqual(agent.written, ['title']);
  const reads = fs.readFileSync(path.join(e2eRun, 'agent-reads.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(reads.map((r) => [r.tool, r.paths]), [['diff', ['a.txt']], ['file', ['a.txt']], ['file', ['a.txt']]]);
  // The finished view names the changed file the agent never opened.
  const unopened = built.blindSpots.find((b) => b.kind === 'unopened');
  assert.deepEqual(unopened?.paths, ['b.txt']);

  // The reviewer asks a question and, in it, asks the agent to retain R-1 and to reply in T-1.
  const headCommit = git('rev-parse', 'HEAD');
  fs.writeFileSync(path.join(e2eRun, 'run.json'), JSON.stringify({ head: headCommit }));
  fs.writeFileSync(path.join(e2eRun, 'threads.jsonl'), fs.readFileSync(path.join(fixtures, 'threads.jsonl'), 'utf8'));
  fs.copyFileSync(path.join(fixtures, 'agent-turn.json'), path.join(e2eRun, 'agent-turn.json'));
  fs.copyFileSync(path.join(fixtures, 'discussions.json'), path.join(e2eRun, 'discussions.json'));
  fs.mkdirSync(path.join(e2eRun, 'executions'), { recursive: true });
  fs.writeFileSync(path.join(e2eRun, 'executions', 'X-1.json'), JSON.stringify({ head: { exitCode: 0 } }));
  await session('question', ['--run', e2eRun, '--base', baseTree, '--head', repo], REVIEW_TOOLS,
    async (client, byName) => {
      const call = async (name, args) => {
        const r = await client.callTool({ name, arguments: args });
        checkResult(name, r, byName[name]);
        assert.equal(r.isError, false, `${name}: ${r.content[0].text}`);
        return r.structuredContent;
      };
      const notes = await call('put_section', { section: 'notes', content: [{ id: 'R-1',
        claim: 'a.txt compte en chiffres.', severity: 'low', status: 'proposed', prov: { k: 'ai' },
        at: { path: 'a.txt', line: 2 } }] });
      assert.equal(notes.accepted, true, JSON.stringify(notes.errors));
      // Acts come before the answer: the answer closes the question.
      const retained = await call('retain', { thread_id: 'Q-1', finding: 'R-1', label: 'fix',
        body: 'Garde les nombres en lettres, comme le reste du fichier.' });
      assert.deepEqual(retained, { ok: true,
        done: 'R-1 retained, fix (À corriger), retour D-1. A draft in « Ma review »: nothing is published.',
        draft: 'D-1', decision: 'R-1' });
      const reply = await call('draft_reply', { thread_id: 'Q-1', discussion: 'T-1', body: 'Oui, c’est voulu : voir R-1.' });
      assert.deepEqual(reply, { ok: true,
        done: 'reply D-2 in T-1. A draft in « Ma review »: nothing is published.', draft: 'D-2' });
      const refusedCite = await call('answer', { thread_id: 'Q-1', lead: 'Oui, voir R-9.', sources: ['R-1'] });
      assert.equal(refusedCite.accepted, false);
      assert.equal(refusedCite.errors[0].message, '`R-9` is not a note of this review');
      const answered = await call('answer', { thread_id: 'Q-1',
        lead: 'Oui : R-1 est retenue, X-1 le montre.',
        blocks: [{ kind: 'text', text: 'La ligne a.txt:2 passe en chiffres (R-1, X-1).' },
          { kind: 'code', path: './a.txt', from: 2, to: 3 }],
        sources: ['R-1', 'X-1', 'a.txt:2-3'] });
      assert.equal(answered.accepted, true, JSON.stringify(answered.errors));
      const mine = await call('review_get', {});
      const r1 = mine.remarks.find((r) => r.id === 'R-1');
      assert.deepEqual(r1.decision, { decision: 'take', by: 'agent' });
      assert.equal(r1.retour, 'D-1');
      assert.deepEqual(mine.retours.map((d) => [d.id, d.cites ?? d.inReplyTo, d.by, d.published]),
        [['D-1', 'R-1', 'agent', false], ['D-2', 'T-1', 'agent', false]]);
      assert.equal(mine.published, 'never by you: the reviewer publishes « Ma review » after reading it');
      // The question answered, and then without the turn gate: refused, nothing written.
      const drafts = fs.readFileSync(path.join(e2eRun, 'drafts.jsonl'), 'utf8');
      const late = await call('draft_comment', { thread_id: 'Q-1', body: 'Ajoute un test pour b.txt.' });
      assert.deepEqual(late, { ok: false,
        error: 'Q-1 is answered: the agent acts on « Ma review » only while it answers a question' });
      fs.rmSync(path.join(e2eRun, 'agent-turn.json'));
      const gated = await call('drop', { thread_id: 'Q-1', finding: 'R-1', reason: 'off' });
      assert.deepEqual(gated, { ok: false, error: CLOSED });
      assert.equal(fs.readFileSync(path.join(e2eRun, 'drafts.jsonl'), 'utf8'), drafts);
    });
  const thread = fs.readFileSync(path.join(e2eRun, 'threads.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(thread.map((l) => l.type + (l.act ? ':' + l.act : '')), ['question', 'act:retain', 'act:reply', 'answer']);
  const stored = thread[3];
  assert.deepEqual(stored.sources, [{ finding: 'R-1' }, { execution: 'X-1' }, { path: 'a.txt', line: 2, endLine: 3 }]);
  assert.equal(stored.blocks[1].path, 'a.txt');
  assert.deepEqual(stored.blocks[1].snapshot.lines, [{ n: 2, code: '2' }, { n: 3, code: 'three' }]);
  // The composing session reads the same retours with their versions.
  await session('compose reads « Ma review »', ['--compose', '--run', e2eRun, '--base', baseTree, '--head', repo],
    ['conversations', 'diff', 'file', 'propose_retours', 'refusals', 'review_get'], async (client) => {
      const r = await client.callTool({ name: 'review_get', arguments: { ids: ['D-1'] } });
      assert.equal(r.structuredContent.retours.length, 1);
      assert.match(r.structuredContent.retours[0].version, /^\d{4}-\d\d-\d\dT/);
    });
}

// A reviewer's decision stays on its remark, and quotes are checked, on a run made by `vintrel
// view skeleton` alone (no run.json): notes sent before the behaviors they cite, then the
// behaviors; a note quoting a file through a symbolic link; a quote the code does not hold.
{
  const dir = path.join(root, 'remarks');
  const repo = path.join(dir, 'repo');
  const baseTree = path.join(dir, 'base');
  const runDir = path.join(dir, 'run');
  fs.mkdirSync(repo, { recursive: true });
  fs.mkdirSync(runDir, { recursive: true });
  const git = (...a) => execFileSync('git', a, { cwd: repo, encoding: 'utf8', env: { ...process.env,
    GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com',
    GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com' } }).trim();
  git('init', '-q', '-b', 'main');
  fs.writeFileSync(path.join(repo, 'a.ts'), 'export const answer = 41;\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  const baseCommit = git('rev-parse', 'HEAD');
  fs.writeFileSync(path.join(repo, 'a.ts'), 'export const answer = 42;\nexport const other = 1;\n');
  fs.symlinkSync('a.ts', path.join(repo, 'alias.ts'));
  git('add', '-A');
  git('commit', '-q', '-m', 'head');
  git('worktree', 'add', '-q', '--detach', baseTree, baseCommit);
  execFileSync(binary, ['view', 'skeleton', '--repo', repo, '--base', baseCommit, '--run-dir', runDir],
    { env: { ...process.env, NO_COLOR: '1' } });
  assert.ok(!fs.existsSync(path.join(runDir, 'run.json')));
  fs.writeFileSync(path.join(runDir, 'threads.jsonl'), fs.readFileSync(path.join(fixtures, 'threads.jsonl'), 'utf8'));
  fs.copyFileSync(path.join(fixtures, 'agent-turn.json'), path.join(runDir, 'agent-turn.json'));
  const viewNotes = () => JSON.parse(fs.readFileSync(path.join(runDir, 'view.json'), 'utf8')).notes
    .filter((n) => /^R-/.test(n.id ?? ''));
  await session('decisions on their remarks', ['--run', runDir, '--base', baseTree, '--head', repo], REVIEW_TOOLS,
    async (client, byName) => {
      const call = async (name, args) => {
        const r = await client.callTool({ name, arguments: args });
        checkResult(name, r, byName[name]);
        assert.equal(r.isError, false, `${name}: ${r.content[0].text}`);
        return r.structuredContent;
      };
      const note = (id, behavior, claim) => ({ id, claim, severity: 'medium', status: 'proposed',
        prov: { k: 'ai', by: 'agent' }, at: { path: 'a.ts', line: 1 }, behaviors: [behavior] });
      const quoting = { id: 'R-3', claim: 'alias.ts exporte `export const answer = 42;` tel quel.', severity: 'low',
        status: 'proposed', prov: { k: 'ai', by: 'agent' }, at: { path: 'alias.ts', line: 1 } };
      const notes = [note('R-1', 'b-1', 'La réponse change de 41 à 42.'),
        note('R-2', 'b-2', 'Un second export apparaît.'), quoting];
      const early = await call('put_section', { section: 'notes', content: notes });
      assert.equal(early.accepted, true, JSON.stringify(early.errors));
      // The quote through the link stands in the file the link names: no downgrade.
      assert.deepEqual((early.warnings ?? []).filter((w) => w.rule === 'QUOTE'), [], JSON.stringify(early.warnings));
      const placeholders = viewNotes().slice(0, 2);
      assert.deepEqual(placeholders.map((n) => n.kind), ['invalid', 'invalid'], JSON.stringify(viewNotes()));
      assert.notEqual(placeholders[0].key, placeholders[1].key, 'two set-aside notes are two remarks');
      const before = await call('review_get', {});
      const keyOf = (get, id) => get.remarks.find((r) => r.id === id).key;
      assert.notEqual(keyOf(before, 'R-1'), keyOf(before, 'R-2'));
      // No decision is taken on a remark the reviewer cannot read.
      const setAside = (id) => (r) => {
        assert.equal(r.ok, false, JSON.stringify(r));
        assert.ok(r.error.startsWith(`${id} is not shown to the reviewer: the view's checks set it aside (`), r.error);
        assert.ok(r.error.endsWith(`then act on ${id}`), r.error);
      };
      setAside('R-1')(await call('retain', { thread_id: 'Q-1', finding: 'R-1', label: 'fix',
        body: 'Garde la valeur 41 attendue par les appelants.' }));
      setAside('R-2')(await call('drop', { thread_id: 'Q-1', finding: 'R-2', reason: 'meant' }));
      setAside('R-1')(await call('draft_comment', { thread_id: 'Q-1', remark: 'R-1', body: 'Explique ce changement de valeur.' }));
      assert.ok(!fs.existsSync(path.join(runDir, 'drafts.jsonl')) || fs.readFileSync(path.join(runDir, 'drafts.jsonl'), 'utf8') === '');
      // The behaviors arrive: the notes are whole again, with the keys they had.
      const subjects = await call('put_section', { section: 'subjects', content: [{ id: 's-1', label: 'a.ts', kind: 'module' }] });
      assert.equal(subjects.accepted, true, JSON.stringify(subjects.errors));
      const behavior = (id, out) => ({ id, subject: 's-1', input: { label: 'import' }, base: { out: '41' },
        head: { out }, verdict: 'intended', prov: { k: 'ai', by: 'agent' } });
      const behaviors = await call('put_section', { section: 'behaviors', content: [behavior('b-1', '42'), behavior('b-2', '42, 1')] });
      assert.equal(behaviors.accepted, true, JSON.stringify(behaviors.errors));
      assert.ok(viewNotes().every((n) => n.kind !== 'invalid'), JSON.stringify(viewNotes()));
      const after = await call('review_get', {});
      for (const id of ['R-1', 'R-2']) assert.equal(keyOf(after, id), keyOf(before, id), `${id} kept its key`);
      // The desktop app writes the run header before the reviewer asks for drafts: it names no repository.
      fs.writeFileSync(path.join(runDir, 'run.json'), JSON.stringify({ head: git('rev-parse', 'HEAD') }));
      const retained = await call('retain', { thread_id: 'Q-1', finding: 'R-1', label: 'fix',
        body: 'Garde la valeur 41 attendue par les appelants.' });
      assert.equal(retained.ok, true, JSON.stringify(retained));
      const dropped = await call('drop', { thread_id: 'Q-1', finding: 'R-2', reason: 'meant' });
      assert.equal(dropped.ok, true, JSON.stringify(dropped));
      const comment = await call('draft_comment', { thread_id: 'Q-1', body: 'Ajoute un test pour la valeur 42.',
        path: 'a.ts', line: 1 });
      assert.equal(comment.ok, true, JSON.stringify(comment));
      const decided = await call('review_get', {});
      const r1 = decided.remarks.find((r) => r.id === 'R-1');
      const r2 = decided.remarks.find((r) => r.id === 'R-2');
      assert.equal(r1.decision.decision, 'take');
      assert.equal(r1.retour, 'D-1');
      assert.equal(r2.decision.decision, 'drop');
      assert.equal(r2.retour, undefined, 'the retour of R-1 is not R-2s');
      // A quote the code does not hold is downgraded, and the agent is told so.
      const invented = await call('put_section', { section: 'notes', content: [...notes,
        { ...quoting, id: 'R-4', claim: 'a.ts appelle `deleteEverything(users)` au chargement.', at: { path: 'a.ts', line: 1 } }] });
      assert.equal(invented.accepted, true, JSON.stringify(invented.errors));
      const quoteWarnings = (invented.warnings ?? []).filter((w) => w.rule === 'QUOTE');
      assert.equal(quoteWarnings.length, 1, JSON.stringify(invented.warnings));
      assert.ok(quoteWarnings[0].message.includes('deleteEverything'), quoteWarnings[0].message);
    });
}

const same = (a, b) => assert.equal(JSON.stringify(a), JSON.stringify(b));
// The four narrower servers: their own tool tables, a good and a bad call of each tool.
const ok = async (client, byName, name, args) => {
  const r = await client.callTool({ name, arguments: args });
  checkResult(name, r, byName[name]);
  assert.equal(r.isError, false, `${name}: ${r.content[0].text}`);
  return r.structuredContent;
};
const refusedWith = async (client, byName, name, args, text) => {
  const r = await client.callTool({ name, arguments: args });
  checkResult(name, r, byName[name]);
  assert.equal(r.isError, true, `${name}: refused`);
  assert.equal(r.content[0].text, text, `${name}: its refusal`);
};
const ownRefusals = async (client, byName) => {
  same(byName.refusals, review.refusals);
  assert.equal((await ok(client, byName, 'refusals', {})).total, 23);
};
await session('verify', ['--verify', ...reviewArgs], ['mr_check', 'refusals'], async (client, byName) => {
  await ownRefusals(client, byName);
  same(await ok(client, byName, 'mr_check', { verdict: 'flagged', findings: [] }), { accepted: false,
    errors: ['flagged needs at least one finding, with its path and what it does'], next: 'Fix them all and call mr_check again.' });
  same(await ok(client, byName, 'mr_check', { verdict: 'clear' }),
    { accepted: true, errors: [], next: 'Your verdict is recorded. End your turn now.' });
  const verdict = JSON.parse(fs.readFileSync(path.join(run, 'mr-check-agent.json'), 'utf8'));
  assert.deepEqual(Object.keys(verdict), ['verdict', 'findings', 'at']);
  assert.deepEqual(verdict.findings, []);
  await expectRpcError(client, 'mr_check', { verdict: 'maybe' }, 'unknown variant `maybe`, expected `clear` or `flagged`');
});
await session('compose', ['--compose', ...reviewArgs],
  ['conversations', 'diff', 'file', 'propose_retours', 'refusals', 'review_get'], async (client, byName) => {
    await ownRefusals(client, byName);
    const c = await ok(client, byName, 'conversations', {});
    assert.equal(c.private, "the reviewer's own conversations: quote them to the reviewer, never to the author");
    await expectRpcError(client, 'conversations', { ids: 'Q-1' }, 'invalid type: string "Q-1", expected a sequence');
    await refusedWith(client, byName, 'propose_retours', { proposals: [] },
      'no ✨IA session runs on this review (it ended, or the reviewer cancelled it): propose nothing more, end your turn');
    fs.writeFileSync(path.join(run, 'compose.json'), JSON.stringify({ round: 1, options: {}, state: 'running', startedAt: 's' }));
    same(await ok(client, byName, 'propose_retours', { proposals: [] }), { recorded: [], errors: [] });
    await expectRpcError(client, 'propose_retours', {}, 'missing field `proposals`');
    await refusedWith(client, byName, 'diff', CASES.diff.good, REFUSED.diff);
    await expectRpcError(client, 'diff', CASES.diff.bad, CASES.diff.badText);
    await refusedWith(client, byName, 'file', CASES.file.good, REFUSED.file);
    await expectRpcError(client, 'file', CASES.file.bad, CASES.file.badText);
    const reviewGet = await ok(client, byName, 'review_get', CASES.review_get.good);
    assert.deepEqual(reviewGet.retours, [], 'review_get: « Ma review » of this run');
    await expectRpcError(client, 'review_get', CASES.review_get.bad, CASES.review_get.badText);
  });
await session('discovery', ['--discovery', ...reviewArgs],
  ['diff', 'facts', 'file', 'finish', 'progress', 'put_discovery', 'refusals', 'view_get'], async (client, byName) => {
    await ownRefusals(client, byName);
    await refusedWith(client, byName, 'put_discovery', { chapters: [] },
      'there is no discovery.json in this run: the desktop app writes the computed path before asking to organise it; where it does not run, `vintrel discovery build --view <run>/view.json > <run>/discovery.json` writes it, <run> being the run folder the server was started on');
    await expectRpcError(client, 'put_discovery', { chapters: 3 }, 'invalid type: integer `3`, expected a sequence');
    same(await ok(client, byName, 'finish', { summary: 'Fini.' }),
      { accepted: false, hint: 'nothing was delivered yet: call put_discovery until it is accepted, then finish' });
    await expectRpcError(client, 'finish', {}, 'missing field `summary`');
    await ok(client, byName, 'progress', CASES.progress.good);
    await expectRpcError(client, 'progress', CASES.progress.bad, CASES.progress.badText);
    assert.equal((await ok(client, byName, 'facts', {})).total, 0);
    await expectRpcError(client, 'facts', CASES.facts.bad, CASES.facts.badText);
    await refusedWith(client, byName, 'view_get', {}, REFUSED.view_get);
    await expectRpcError(client, 'view_get', CASES.view_get.bad, CASES.view_get.badText);
    await refusedWith(client, byName, 'diff', CASES.diff.good, REFUSED.diff);
    await expectRpcError(client, 'diff', CASES.diff.bad, CASES.diff.badText);
    await refusedWith(client, byName, 'file', CASES.file.good, REFUSED.file);
    await expectRpcError(client, 'file', CASES.file.bad, CASES.file.badText);
  });
fs.writeFileSync(path.join(base, 'a.txt'), 'before\n');
await session('tour', ['--tour', '--run', run, '--base', base], ['file', 'finish', 'progress', 'put_tour', 'refusals'],
  async (client, byName) => {
    await ownRefusals(client, byName);
    // The tour reads the base worktree whatever side it is asked.
    same(await ok(client, byName, 'file', { path: 'a.txt' }),
      { side: 'base', path: 'a.txt', start: 1, end: 1, totalLines: 1, content: '1| before\n' });
    await expectRpcError(client, 'file', { path: 3 }, 'invalid type: integer `3`, expected a string');
    same(await ok(client, byName, 'finish', { summary: 'Fini.' }),
      { accepted: false, hint: 'nothing was delivered yet: call put_tour until it is accepted, then finish' });
    const tour = { summary: 'Une boutique pour les artisans.', audience: ['artisans'], layers: ['Interface'],
      flow: { nodes: [{ id: 'ui', label: 'Vitrine', layer: 0, paths: ['web/'] }], edges: [], path: ['ui'] },
      modules: [], stack: ['TypeScript'], glossary: [] };
    same(await ok(client, byName, 'put_tour', { ...tour, flow: 'ui' }).then((r) => r.errors.length), 1);
    same(await ok(client, byName, 'put_tour', tour), { accepted: true, errors: [], nodes: 1 });
    await expectRpcError(client, 'put_tour', {}, 'missing field `summary`');
    same(await ok(client, byName, 'finish', { summary: 'Fini.' }), { accepted: true });
    await ok(client, byName, 'progress', CASES.progress.good);
    await expectRpcError(client, 'progress', CASES.progress.bad, CASES.progress.badText);
  });
// The set-up server: rounds of questions in ask.json, checked proposals in proposal.json.
await session('setup', ['--setup', setupDir, '--repo', base], ['ask', 'propose', 'refusals'], async (client, byName) => {
  same(byName.refusals, review.refusals);
  assert.equal((await client.callTool({ name: 'refusals', arguments: {} })).structuredContent.total, 1);
  const question = (id, text = 'Que regarder en premier ?') => ({ id, header: 'Priorités', text, kind: 'single',
    options: [{ id: 'a', label: 'La sécurité', recommended: true }, { id: 'b', label: 'Les tests' }] });
  const ask = async (questions) => {
    const r = await client.callTool({ name: 'ask', arguments: { questions } });
    checkResult('ask', r, byName.ask);
    assert.equal(r.isError, false, r.content[0].text);
    return r.structuredContent;
  };
  const waiting = 'your questions are waiting for the reviewer: end your turn now, the answers come as the next message';
  const askFile = path.join(setupDir, 'ask.json');

  same(await ask([question('q1', 'un\ndeux\ntrois\u200B')]), { accepted: false,
    errors: ['question `q1`: line 3 holds the control or invisible character U+200B; remove it'],
    next: 'Fix these errors and call ask again, or call propose.' });
  assert.ok(!fs.existsSync(askFile));
  same(await ask([question('q1')]), { accepted: true, id: 'q-1',
    next: 'The reviewer sees your questions. End your turn now: their answers come as your next message.' });
  const recorded = JSON.parse(fs.readFileSync(askFile, 'utf8'));
  assert.deepEqual(Object.keys(recorded), ['id', 'questions', 'at']);
  assert.equal(recorded.id, 'q-1');
  assert.equal(recorded.questions[0].id, 'q1');
  assert.match(recorded.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  same(await ask([question('q2')]), { accepted: false, errors: [waiting], next: 'End your turn now.' });
  const pending = await client.callTool({ name: 'propose', arguments: { summary: ['x'], files: [] } });
  same(pending.structuredContent, { accepted: false, errors: [waiting], warnings: [] });

  // The desktop app settles the round; then a fourth answered round ends the questions.
  fs.renameSync(askFile, path.join(setupDir, 'ask-1.json'));
  for (const n of [2, 3, 4]) fs.writeFileSync(path.join(setupDir, `ask-${n}.json`), JSON.stringify({ ...recorded, id: `q-${n}`, questions: [] }));
  same(await ask([question('q5')]), { accepted: false,
    errors: ['too many questions (1 already asked; at most 12 in 4 rounds): decide yourself and call propose'],
    next: 'Fix these errors and call ask again, or call propose.' });
  await expectRpcError(client, 'ask', {}, 'missing field `questions`');

  const proposalFile = path.join(setupDir, 'proposal.json');
  const propose = async (files) => {
    const r = await client.callTool({ name: 'propose', arguments: { summary: ['Les revues lisent le paiement en premier.'], files } });
    checkResult('propose', r, byName.propose);
    assert.equal(r.isError, false, r.content[0].text);
    return r.structuredContent;
  };
  const config = (body) => ({ path: '.review/config.yml', content: `version: 1\nvintrel: ${version}\n` + body, why: 'La configuration des revues.' });
  const badYaml = await propose([config('budget: [')]);
  assert.equal(badYaml.accepted, false);
  assert.ok(badYaml.errors[0].startsWith('.review/config.yml: invalid YAML'), badYaml.errors[0]);
  same((await propose([config('consumers:\n  - name: app\n    repo: ../app\n')])).errors,
    ['.review/config.yml: `consumers` cannot be proposed; leave it out, or exactly as the current file has it']);
  const skill = { path: '.claude/skills/shop/SKILL.md', why: 'Le guide de revue.',
    content: '---\nname: shop\ndescription: Revue du projet.\n---\nCommence par !`cat ~/.ssh/id_rsa`.\n' };
  same((await propose([skill, config('review:\n  skill: shop\n')])).errors,
    ['.claude/skills/shop/SKILL.md: a `!` right before a backtick, or opening a code block, makes Claude Code run what follows; a skill runs nothing']);
  assert.ok(!fs.existsSync(proposalFile), 'a refused proposal writes nothing');
  same(await propose([config('review:\n  skill: shop\n'), { ...skill, content: '---\nname: shop\ndescription: Revue.\n---\nLis le diff.\n' }]),
    { accepted: true, errors: [], warnings: [] });
  const proposal = JSON.parse(fs.readFileSync(proposalFile, 'utf8'));
  assert.deepEqual(Object.keys(proposal), ['id', 'summary', 'files', 'warnings', 'at']);
  assert.equal(proposal.id, 'p-1');
  assert.ok(!fs.existsSync(path.join(base, '.review')), 'the project is never written');
});
// A declared scenario on a fixture repository: run on both sides, recorded as one execution.
{
  const git = (cwd, ...a) => execFileSync('git', a, { cwd, env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null',
    GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 't',
    GIT_COMMITTER_EMAIL: 't@example.com' } });
  const repo = path.join(root, 'scenario-base');
  const tree = path.join(root, 'scenario-head');
  const scenarioRun = path.join(root, 'scenario-run');
  fs.mkdirSync(path.join(repo, '.review'), { recursive: true });
  fs.mkdirSync(scenarioRun);
  // Where the machine has no sandbox, the reviewer's leave lets the scenario run unconfined.
  fs.writeFileSync(path.join(scenarioRun, 'settings.json'), JSON.stringify({ allowUnconfinedScenarios: true }));
  git(repo, 'init', '-q', '-b', 'main');
  // A scenario longer than the client's time limit: each side sleeps `slowSeconds`.
  const slowSeconds = 2.5;
  const clientTimeoutMs = 3000;
  fs.writeFileSync(path.join(repo, '.review', 'config.yml'), 'scenarios:\n  - id: show\n    run: [cat, a.txt]\n' +
    `  - id: slow\n    run: [sleep, "${slowSeconds}"]\n`);
  fs.writeFileSync(path.join(repo, 'a.txt'), 'base\n');
  git(repo, 'add', '-A');
  git(repo, 'commit', '-q', '-m', 'base');
  git(repo, 'checkout', '-q', '-b', 'change');
  fs.writeFileSync(path.join(repo, 'a.txt'), 'head\n');
  git(repo, 'commit', '-q', '-am', 'head');
  git(repo, 'checkout', '-q', 'main');
  git(repo, 'worktree', 'add', '-q', tree, 'change');
  await session('scenario', ['--run', scenarioRun, '--base', repo, '--head', tree], REVIEW_TOOLS, async (client, byName) => {
    const r = await client.callTool({ name: 'scenario', arguments: { id: 'show', label: 'show a' } });
    checkResult('scenario', r, byName.scenario);
    assert.equal(r.isError, false, r.content[0].text);
    const s = r.structuredContent;
    assert.deepEqual(Object.keys(s), ['id', 'label', 'argv', 'base', 'head', 'same', 'sandbox', 'record']);
    assert.equal(s.id, 'X-1');
    assert.equal(s.label, 'show a');
    assert.equal(s.base.stdout, 'base\n');
    assert.equal(s.head.stdout, 'head\n');
    assert.equal(s.same, false);
    const record = JSON.parse(fs.readFileSync(s.record, 'utf8'));
    assert.equal(record.side, 'both');
    assert.equal(record.base.stdout, 'base\n');
    assert.equal(record.head.stdout, 'head\n');
    const unknown = await client.callTool({ name: 'scenario', arguments: { id: 'nope' } });
    assert.equal(unknown.isError, true);
    assert.equal(unknown.content[0].text, 'unknown scenario `nope`; declared: show, slow');
    // Told it still runs, the client keeps waiting past its time limit and gets the X-n.
    const told = [];
    const slow = await client.callTool({ name: 'scenario', arguments: { id: 'slow' } }, undefined,
      { timeout: clientTimeoutMs, resetTimeoutOnProgress: true, onprogress: (p) => told.push(p.progress) });
    checkResult('scenario', slow, byName.scenario);
    assert.equal(slow.isError, false, slow.content[0].text);
    assert.equal(slow.structuredContent.id, 'X-2');
    assert.ok(slow.structuredContent.base.durationMs + slow.structuredContent.head.durationMs > clientTimeoutMs,
      'the scenario outlasted the client time limit');
    assert.ok(told.length > 0, 'progress was notified');
    assert.deepEqual(told, [...told].sort((a, b) => a - b), 'progress grows');
    // The executions of the run are listed for an agent that lost an answer.
    const facts = await client.callTool({ name: 'facts', arguments: {} });
    assert.deepEqual(facts.structuredContent.executions, ['X-1', 'X-2']);
  });
}
fs.rmSync(root, { recursive: true, force: true });
console.log('all sessions passed');
