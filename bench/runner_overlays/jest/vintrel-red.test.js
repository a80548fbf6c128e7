// Red tests for the runner sweep: every outcome jest reports, once or twice each.
const fs = require('fs');
const path = require('path');

jest.retryTimes(2);

test.each([1, 2, 3, 4])('is even %i', (n) => {
  expect(n % 2).toBe(0);
});

test('fails on its first try', () => {
  const tried = path.join(__dirname, '.vintrel-tried');
  if (!fs.existsSync(tried)) {
    fs.writeFileSync(tried, '1');
    throw new Error('first try');
  }
});

test('fails on every try', () => {
  expect(1).toBe(2);
});

test.skip('skipped', () => {});
test.todo('to do');
test.failing('expected to fail', () => {
  expect(1).toBe(2);
});
test.failing('expected to fail and passes', () => {});

describe('group', () => {
  describe('inner', () => {
    test('same name', () => {});
  });
  test('same name', () => {
    expect('a').toBe('b');
  });
});

describe.skip('skipped group', () => {
  test('one', () => {});
  test('two', () => {});
});

describe('broken setup', () => {
  beforeAll(() => {
    throw new Error('setup');
  });
  test('after a failed setup 1', () => {});
  test('after a failed setup 2', () => {});
});

describe('broken teardown', () => {
  afterAll(() => {
    throw new Error('teardown');
  });
  test('passes before teardown', () => {});
});

test.concurrent('concurrent a', async () => {});
test.concurrent('concurrent b', async () => {
  throw new Error('b');
});
