// Red tests for the runner sweep: every outcome node's test runner reports, once or twice each.
const assert = require('node:assert');
const { describe, it, test, before, after } = require('node:test');

for (const n of [1, 2, 3, 4]) {
  test(`is even ${n}`, () => {
    assert.strictEqual(n % 2, 0);
  });
}

test('skipped', { skip: 'not here' }, () => {});
test('to do', { todo: true }, () => {});
test('skips itself', (t) => {
  t.skip('not now');
});

describe('group', () => {
  describe('inner', () => {
    it('same name', () => {});
  });
  it('same name', () => {
    assert.strictEqual('a', 'b');
  });
});

describe('broken setup', () => {
  before(() => {
    throw new Error('setup');
  });
  it('after a failed setup 1', () => {});
  it('after a failed setup 2', () => {});
});

describe('broken teardown', () => {
  after(() => {
    throw new Error('teardown');
  });
  it('passes before teardown', () => {});
});

test('to do that fails', { todo: 'not written yet' }, () => {
  assert.strictEqual(1, 2);
});

test('to do that passes', { todo: true }, () => {});

test('times out', { timeout: 20 }, async () => {
  await new Promise((resolve) => setTimeout(resolve, 200));
});
