# Shared by the shell tests that run the real ludora (sourced, not run): ports nothing
# listens on, stopping a process, the head of a test server's configuration, and waiting
# until the server and its side listeners listen. Nothing here prints a failure or exits:
# each caller says what failed in its own words.

# Sets the variable named NAME to a port nothing listens on, below the range the kernel
# hands out to outgoing connections, and not one an earlier call handed out. Fails when
# none is found.
taken_ports=" "
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    [[ $taken_ports == *" $port "* ]] && continue
    if ! listening "$port"; then
      taken_ports+="$port "
      printf -v "$1" '%s' "$port"
      return 0
    fi
  done
  return 1
}

# Whether 127.0.0.1:PORT takes a connection.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Stops PID (a child of the caller's shell) with SIGTERM, and with SIGKILL when it has not
# ended within SECONDS (10); nothing when it is not running.
stop_process() {
  local pid=$1 tenths=$((${2:-10} * 10))
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid"
  for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}

# The [server] and [log] tables of a test server on 127.0.0.1 and a free port, which it
# shows on its monitor, the standard output (see wait_for_ludora); further lines of
# [server] are the arguments. The logs land in log/ beside the configuration.
server_toml_head() {
  printf '%s\n' "[server]" 'address = "127.0.0.1"' "port = 0" "$@" "" \
    "[log]" 'requests = "log/loglog.txt"' 'errors = "log/loglogerr.txt"' 'monitor = "console"' ""
}

# Waits until the ludora PID, whose standard output goes to OUT, shows on its monitor the
# port it took, and each PORT takes connections; sets the variable named NAME to the port.
# Returns 1 when the process has ended, 2 when SECONDS ran out.
wait_for_ludora() {
  local pid=$1 out=$2 name=$3 seconds=$4 port found
  shift 4
  for _ in $(seq $((seconds * 10))); do
    found=$(sed -n 's/.*IP地址：127\.0\.0\.1 端口：\([0-9]*\).*/\1/p' "$out" | head -n 1)
    if [ -n "$found" ]; then
      for port in "$@"; do listening "$port" || found=; done
      if [ -n "$found" ]; then
        printf -v "$name" '%s' "$found"
        return 0
      fi
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 2
}
