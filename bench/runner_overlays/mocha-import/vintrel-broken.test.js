// A test file that fails to import.
const { missing } = require('./vintrel-missing-module')

it('never collected', function () {
  missing()
})
