// What the scripts that call a scenario share: a repository of two commits with the scenario's
// script and the configuration that declares it unconfined, a worktree of the base, and a run
// folder that allows unconfined scenarios, all under a new temporary folder; and a bounded wait.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// `script`: the file name and text of the scenario's script; `scenario(root)`: the configuration's
// scenario entry, its lines indented under `scenarios:`.
export function scenarioRepo(prefix, script, scenario) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = { ...process.env, NO_COLOR: '1', VINTREL_DATA_DIR: path.join(root, 'data'), HOME: root };
  const gitEnv = { ...env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't',
    GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com' };
  const repo = path.join(root, 'repo');
  fs.mkdirSync(path.join(repo, '.review'), { recursive: true });
  const git = (...a) => execFileSync('git', a, { cwd: repo, env: gitEnv, encoding: 'utf8' }).trim();
  git('init', '-q', '-b', 'main');
  fs.writeFileSync(path.join(repo, script.name), script.text);
  fs.writeFileSync(path.join(repo, '.review', 'config.yml'), `version: 1\nscenarios:\n${scenario(root)}`);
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
  return { root, env, repo, baseTree, run };
}

// Waits, up to `bound` milliseconds (a bound on waiting, never a measure), for `done()`.
export async function until(done, bound) {
  const end = Date.now() + bound;
  while (!done() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  return done();
}
