// graphql-inspector calls this hook with its result once the diff is done: the result is
// printed on one marked line, so that the caller can tell it from the tool's own prose.
module.exports = function onComplete(result) {
  process.stdout.write("\n@@VINTREL_GRAPHQL_CHANGES@@" + JSON.stringify(result) + "\n");
};
