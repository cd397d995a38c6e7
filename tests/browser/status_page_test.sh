#!/usr/bin/env bash
# The status page in a real browser: the real ludora, its admin listener on a free port and
# no database, watched by Debian's headless chromium (driven by status_page.mjs through
# playwright-core) while protocol requests come in. The page must show their request
# lines as they arrive and count them in its word table; a screenshot is left in
# BUILD_DIR/artifacts/status-page.png.
#   status_page_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when chromium cannot start.
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
here=$source_dir/tests/browser
work=$(mktemp -d)
ludora_pid=
# shellcheck source=../support/server_processes.sh
. "$source_dir/tests/support/server_processes.sh"

cleanup() {
  stop_process "$ludora_pid" 20
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "status_page_test: FAILED: $*" >&2
  [ -s "$work/ludora.err" ] && { echo "--- ludora.err" >&2; tail -n 20 "$work/ludora.err" >&2; }
  exit 1
}

command -v node >/dev/null || fail "node is not installed: run scripts/install-deps"
[ -d "$here/node_modules/playwright-core" ] \
  || fail "playwright-core is not installed in $here/node_modules: run scripts/install-deps"

free_port admin_port || fail "no free port found"
mkdir -p "$work/store"
# No database listens on port 1: the page must work while the database is down.
server_toml_head >"$work/ludora.toml"
cat >>"$work/ludora.toml" <<EOF
[database]
port = 1

[store]
root = "store"

[pay]
reconcile_interval_s = 0

[admin]
listen = "127.0.0.1:$admin_port"
EOF
"$build/ludora" --config "$work/ludora.toml" >"$work/ludora.out" 2>"$work/ludora.err" </dev/null &
ludora_pid=$!
waited=0
wait_for_ludora "$ludora_pid" "$work/ludora.out" ludora_port 10 "$admin_port" || waited=$?
[ "$waited" = 1 ] && fail "ludora did not start"
[ "$waited" = 2 ] && fail "ludora and its admin listener did not listen within 10 s"
echo "status_page_test: ludora listens on $ludora_port, its admin listener on $admin_port"

mkdir -p "$build/artifacts"
status=0
node "$here/status_page.mjs" "http://127.0.0.1:$admin_port" "$ludora_port" \
  "$build/artifacts/status-page.png" || status=$?
[ "$status" = 77 ] && exit 77
[ "$status" = 0 ] || fail "the page did not follow the server (node exit $status)"

echo "status_page_test: ok"
