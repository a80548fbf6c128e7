// Findings of each level, disable comments that silence some, and one rule's equal message
// twice on one line.
var count = 0;
function tally(items, unused) {
  for (var i = 0; i < items.length; i++) if (items[i] == null) count++;
  const limit = 10;
  let total = limit;
  undeclared = undeclared + 1;
  eval("total");
  // eslint-disable-next-line no-eval
  eval("count");
  /* eslint-disable eqeqeq */
  if (total == 3) return 3;
  /* eslint-enable eqeqeq */
  function inner(items) {
    return items;
  }
  return inner(items);
}
module.exports = { tally };
