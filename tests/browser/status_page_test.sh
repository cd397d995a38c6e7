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

stop() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$ludora_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "status_page_test: FAILED: $*" >&2
  [ -s "$work/ludora.err" ] && { echo "--- ludora.err" >&2; tail -n 20 "$work/ludora.err" >&2; }
  exit 1
}

# A port nothing listens on, below the range the kernel hands out to outgoing connections.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port found"
}

command -v node >/dev/null || fail "node is not installed: run scripts/install-deps"
[ -d "$here/node_modules/playwright-core" ] \
  || fail "playwright-core is not installed in $here/node_modules: run scripts/install-deps"

admin_port=$(free_port)
mkdir -p "$work/store"
# No database listens on port 1: the page must work while the database is down.
cat >"$work/ludora.toml" <<EOF
[server]
address = "127.0.0.1"
port = 0

[log]
requests = "log/loglog.txt"
errors = "log/loglogerr.txt"
monitor = "console"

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
ludora_port=
for _ in $(seq 100); do
  ludora_port=$(sed -n 's/.*IP地址：127\.0\.0\.1 端口：\([0-9]*\).*/\1/p' "$work/ludora.out" | head -n 1)
  if [ -n "$ludora_port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$admin_port") 2>/dev/null; then
    break
  fi
  kill -0 "$ludora_pid" 2>/dev/null || fail "ludora did not start"
  ludora_port=
  sleep 0.1
done
[ -n "$ludora_port" ] || fail "ludora and its admin listener did not listen within 10 s"
echo "status_page_test: ludora listens on $ludora_port, its admin listener on $admin_port"

mkdir -p "$build/artifacts"
status=0
node "$here/status_page.mjs" "http://127.0.0.1:$admin_port" "$ludora_port" \
  "$build/artifacts/status-page.png" || status=$?
[ "$status" = 77 ] && exit 77
[ "$status" = 0 ] || fail "the page did not follow the server (node exit $status)"

echo "status_page_test: ok"
