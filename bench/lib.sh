# Shared by the benchmark scripts (sourced, not run): free ports, waiting for a listener,
# the configuration every benchmark server starts from, and the local WeChat sandbox with
# the three mini-programs' secrets. The caller runs from the repository's top folder.

# A port nobody listens on now; the kernel picks it.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Returns once 127.0.0.1:PORT takes a connection, or fails after about 10 s.
bench_wait_port() {
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Prints the [server], [log], [database] and [store] tables of a server on 127.0.0.1:PORT
# against the private MariaDB in WORK/mariadb and the demo file store; each further
# argument is one more [server] line ("backlog = 128"). The logs land in log/ beside the
# file the caller writes this into.
bench_toml_base() {
  local port=$1 work=$2
  shift 2
  cat <<TOML
[server]
address = "127.0.0.1"
port = $port
TOML
  [ $# -eq 0 ] || printf '%s\n' "$@"
  cat <<TOML
[log]
requests = "log/loglog.txt"
errors = "log/loglogerr.txt"
monitor = "none"
[database]
socket = "$(cat "$work/mariadb/socket")"
password = "$(cat "$work/mariadb/password")"
[store]
root = "$PWD/demo/ftp"
TOML
}

# The sandbox's fixed ids, from their one home: bench_app_in, bench_app_3, bench_app_zz
# and bench_merchant_id.
while IFS='=' read -r name value; do
  printf -v "bench_$name" '%s' "$value"
done < <(python3 scripts/ludora_rig.py sandbox-ids)
[ -n "${bench_merchant_id:-}" ] || { echo "bench/lib.sh: no sandbox ids from scripts/ludora_rig.py" >&2; exit 2; }

# Starts the WeChat sandbox in DIR with fresh secrets for the three mini-programs and a
# fresh merchant key, and sets bench_sandbox_base (its URL) and bench_secret_in,
# bench_secret_3, bench_secret_zz and bench_merchant_key. The secrets reach the sandbox
# on its standard input only, never on a command line. Stop it with
# tests/fakes/sandbox stop --dir DIR.
bench_start_sandbox() {
  local dir=$1
  bench_secret_in=$(openssl rand -hex 16)
  bench_secret_3=$(openssl rand -hex 16)
  bench_secret_zz=$(openssl rand -hex 16)
  bench_merchant_key=$(openssl rand -hex 16)
  bench_sandbox_base=$(printf 'app %s %s\napp %s %s\napp %s %s\nmerchant-key %s\n' \
      "$bench_app_in" "$bench_secret_in" "$bench_app_3" "$bench_secret_3" \
      "$bench_app_zz" "$bench_secret_zz" "$bench_merchant_key" |
    tests/fakes/sandbox start --dir "$dir" --binary build/tests/fakes/wechat_fake \
      --merchant-id "$bench_merchant_id")
}

# Prints the [tls], [wechat] and [pay] tables that point a server at the sandbox started
# in DIR by bench_start_sandbox. Any further [pay] keys may follow directly.
bench_toml_sandbox() {
  local dir=$1
  cat <<TOML
[tls]
ca_file = "$dir/ca.pem"
[wechat]
api_base = "$bench_sandbox_base"
[wechat.app_in]
id = "$bench_app_in"
secret = "$bench_secret_in"
[wechat.app_3]
id = "$bench_app_3"
secret = "$bench_secret_3"
[wechat.app_zz]
id = "$bench_app_zz"
secret = "$bench_secret_zz"
[pay]
api_base = "$bench_sandbox_base"
merchant_id = "$bench_merchant_id"
merchant_key = "$bench_merchant_key"
TOML
}
