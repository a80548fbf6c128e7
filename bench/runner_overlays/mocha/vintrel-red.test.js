// Red tests for the runner sweep: every outcome mocha reports, once or twice each.
const assert = require('assert')
const fs = require('fs')
const path = require('path')

describe('vintrel red', function () {
  [1, 2, 3, 4].forEach(function (n) {
    it('is even ' + n, function () {
      assert.strictEqual(n % 2, 0)
    })
  })

  it('fails on its first try', function () {
    this.retries(2)
    const tried = path.join(__dirname, '.vintrel-tried')
    if (!fs.existsSync(tried)) {
      fs.writeFileSync(tried, '1')
      throw new Error('first try')
    }
  })

  it('fails on every try', function () {
    this.retries(1)
    assert.strictEqual(1, 2)
  })

  it.skip('skipped', function () {})
  it('pending without a body')
  it('skips itself', function () {
    this.skip()
  })

  describe('group', function () {
    describe('inner', function () {
      it('same name', function () {})
    })
    it('same name', function () {
      assert.strictEqual('a', 'b')
    })
  })

  describe.skip('skipped group', function () {
    it('one', function () {})
    it('two', function () {})
  })

  describe('broken setup', function () {
    before(function () {
      throw new Error('setup')
    })
    it('after a failed setup 1', function () {})
    it('after a failed setup 2', function () {})
  })

  describe('broken teardown', function () {
    after(function () {
      throw new Error('teardown')
    })
    it('passes before teardown', function () {})
  })

  describe('broken each', function () {
    beforeEach(function () {
      if (this.currentTest.title === 'second') throw new Error('each')
    })
    it('first', function () {})
    it('second', function () {})
    it('third', function () {})
  })

  it('fails later', async function () {
    await new Promise(function (resolve) { setTimeout(resolve, 5) })
    throw new Error('async')
  })
})
