// A test file that fails to import.
const { missing } = require('./vintrel-missing-module');

test('never collected', () => {
  missing();
});
