// Tests with subtests: node counts each such test as a test of its own, and its report writes it
// as a suite of its subtests, as it writes a describe block; the failure of its own assertion,
// after its subtests passed, is in the closing summary alone.
const assert = require('node:assert');
const { test } = require('node:test');

test('has subtests', async (t) => {
  await t.test('passes', () => {});
  await t.test('fails', () => {
    assert.strictEqual('a', 'b');
  });
});

test('fails after its subtests pass', async (t) => {
  await t.test('passes', () => {});
  assert.strictEqual(1, 2);
});
