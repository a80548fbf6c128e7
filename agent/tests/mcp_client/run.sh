#!/usr/bin/env bash
# Runs an MCP SDK client test (client_test.mjs unless another script is named) against the
# built vintrel; status 77 (skipped) without node.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$1"
script="${2:-client_test.mjs}"
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed (scripts/setup installs it)" >&2
  exit 77
fi
if [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "the MCP SDK client is not installed: run scripts/setup (npm ci in agent/tests/mcp_client)" >&2
  exit 1
fi
# A run from a git hook or `git rebase --exec` names the caller's repository in git's variables:
# the repositories the tests make are their own.
for name in $(git rev-parse --local-env-vars 2>/dev/null); do unset "$name"; done
cd "$here"
exec node "$script" "$binary"
