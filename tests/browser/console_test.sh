#!/usr/bin/env bash
# The organisers' console in a real browser, on the real server: the ludora binary of
# BUILD_DIR with a private MariaDB (scripts/mariadb-private), the WeChat sandbox over
# HTTPS (tests/fakes/sandbox: logins, WeChat Pay's orders, payments, notifications and
# refunds over the merchant's client certificate) and its payment listener, driven by
# Debian's headless chromium through playwright-core (console.mjs says what each step
# checks). The first admin is made here as an operator makes one, with `ludora user add`
# and the password on standard input.
#
# It leaves a screenshot of each main page in BUILD_DIR/artifacts/console-*.png; with
# LUDORA_UPDATE_SCREENSHOTS=1 it also copies them into SOURCE_DIR/docs/, where the README
# shows them.
#   console_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when chromium cannot start.
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
here=$source_dir/tests/browser
sandbox=$source_dir/tests/fakes/sandbox
work=$(mktemp -d)
ludora_pid=
# shellcheck source=../support/server_processes.sh
. "$source_dir/tests/support/server_processes.sh"

say() { echo "console_test: $*"; }

cleanup() {
  stop_process "$ludora_pid" 30
  "$sandbox" stop --dir "$work/wechat" >/dev/null 2>&1 || true
  [ ! -d "$work/mariadb" ] || "$source_dir/scripts/mariadb-private" stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# What each part logged, so that a failure in CI can be read without the work folder.
show_logs() {
  local name lines
  for name in ludora.err log/loglogerr.txt ludora.out user-add.err wechat/wechat_fake.err \
              wechat/requests.log mariadb/mysqld.err; do
    lines=40
    [ "$name" = ludora.out ] && lines=80
    [ -s "$work/$name" ] && { echo "--- $name (last $lines lines)" >&2; tail -n "$lines" "$work/$name" >&2; }
  done
  return 0
}
fail() {
  echo "console_test: FAILED: $*" >&2
  show_logs
  exit 1
}

command -v node >/dev/null || fail "node is not installed: run scripts/install-deps"
[ -d "$here/node_modules/playwright-core" ] \
  || fail "playwright-core is not installed in $here/node_modules: run scripts/install-deps"
command -v mariadbd >/dev/null || fail "mariadbd is not installed: run scripts/install-deps"
[ -x "$build/tests/fakes/wechat_fake" ] || fail "no $build/tests/fakes/wechat_fake: build it first"

say "starting a private MariaDB"
"$source_dir/scripts/mariadb-private" start "$work/mariadb" >"$work/mariadb.out" 2>&1 \
  || { cat "$work/mariadb.out" >&2; fail "the private MariaDB did not start"; }

# The sandbox's secrets, made afresh and handed over on standard input only.
app_in_id=wx5b3e90d1c7a24f68
merchant_id=1590274316
app_secret=$(openssl rand -hex 16)
merchant_key=$(openssl rand -hex 16)
say "starting the WeChat sandbox"
wechat_base=$(printf 'app %s %s\nmerchant-key %s\n' "$app_in_id" "$app_secret" "$merchant_key" \
  | "$sandbox" start --dir "$work/wechat" --binary "$build/tests/fakes/wechat_fake" \
      --merchant-id "$merchant_id" 2>"$work/sandbox.err") \
  || { cat "$work/sandbox.err" >&2; fail "the WeChat sandbox did not start"; }

free_port notify_port || fail "no free port found"
free_port console_port || fail "no free port found"
mkdir -p "$work/store"
# Orders under API v2, confirmed by the sandbox's notification alone: the reconciliation
# is off, so that a payment the console shows has come through the payment listener.
(umask 077 && server_toml_head >"$work/ludora.toml" && cat >>"$work/ludora.toml" <<EOF
[database]
socket = "$(cat "$work/mariadb/socket")"
user = "$(cat "$work/mariadb/server-user")"
password = "$(cat "$work/mariadb/server-password")"

[store]
root = "store"

[tls]
ca_file = "wechat/ca.pem"

[wechat]
api_base = "$wechat_base"
[wechat.app_in]
id = "$app_in_id"
secret = "$app_secret"

[pay]
api_base = "$wechat_base"
merchant_id = "$merchant_id"
merchant_key = "$merchant_key"
client_cert_file = "wechat/apiclient_cert.pem"
client_key_file = "wechat/apiclient_key.pem"
notify_listen = "127.0.0.1:$notify_port"
notify_host = "127.0.0.1:$notify_port"
fee_check = "catalogue"
reconcile_interval_s = 0

[admin]
listen = ""

[console]
listen = "127.0.0.1:$console_port"
secure_cookies = false
EOF
)

# The first account, as the README says an operator makes it.
admin_name=admin
admin_password=$(openssl rand -hex 12)
say "ludora user add $admin_name --role admin"
printf '%s\n' "$admin_password" \
  | timeout 120 "$build/ludora" user add "$admin_name" --role admin --config "$work/ludora.toml" \
      >"$work/user-add.out" 2>"$work/user-add.err" \
  || fail "ludora user add did not make the first admin"

"$build/ludora" --config "$work/ludora.toml" >"$work/ludora.out" 2>"$work/ludora.err" </dev/null &
ludora_pid=$!
waited=0
wait_for_ludora "$ludora_pid" "$work/ludora.out" protocol_port 60 "$notify_port" "$console_port" \
  || waited=$?
[ "$waited" = 1 ] && fail "ludora did not start"
[ "$waited" = 2 ] && fail "ludora, its payment listener and its console did not listen within 60 s"
say "ludora listens on $protocol_port, its payment listener on $notify_port, its console on $console_port"

# Only this run's screenshots, so that the set copied into docs/ is the one just made.
mkdir -p "$build/artifacts"
rm -f "$build"/artifacts/console-*.png
# A hang ends here, well before CTest's limit, so that the logs are shown and everything
# started is stopped.
status=0
CONSOLE_ADMIN=$admin_name CONSOLE_ADMIN_PASSWORD=$admin_password \
  timeout --kill-after=10 600 \
  node "$here/console.mjs" "http://127.0.0.1:$console_port" "$protocol_port" "$work/wechat" \
    "$build/artifacts" || status=$?
[ "$status" = 77 ] && exit 77
[ "$status" = 124 ] && fail "the browser's steps did not end within 600 s"
[ "$status" = 0 ] || fail "the console did not do what an organiser asked (node exit $status)"

# The server must also end well: under the sanitizers, what they found in it shows here.
kill -TERM "$ludora_pid"
for _ in $(seq 600); do kill -0 "$ludora_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$ludora_pid" 2>/dev/null || fail "ludora did not stop within 60 s of SIGTERM"
ludora_status=0
wait "$ludora_pid" || ludora_status=$?
ludora_pid=
[ "$ludora_status" = 0 ] || fail "ludora ended with status $ludora_status after SIGTERM"

if [ "${LUDORA_UPDATE_SCREENSHOTS:-}" = 1 ]; then
  cp "$build"/artifacts/console-*.png "$source_dir/docs/"
  say "copied the screenshots into $source_dir/docs/"
fi
say "ok"
