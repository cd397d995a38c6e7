#!/usr/bin/env bash
# The TLS front of deploy/nginx/ludora.conf, run for real: the shipped file, with only its
# ports, certificate and upstream addresses swapped for this test's, in front of the real
# ludora server. A phone's many requests share one HTTP/2 connection and get what Ludora
# answers directly, byte for byte; a request Ludora leaves unanswered becomes a 502;
# Ludora logs the phone's address, not nginx's; port 443 forwards WeChat Pay's API v3
# notifications, port 80 its v2 ones and nothing else; the console's host name reaches the
# console over TLS, with its uploads whole, and over plain HTTP only a redirect to HTTPS.
#   nginx_front_test.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when nginx is not installed.
#
# LUDORA_NO_TRUSTED_PROXIES=1 is for a server that does not yet know
# server.trusted_proxies: the key is left out of its configuration, and the check that the
# log shows the phone's address becomes a check that it shows nginx's.
set -euo pipefail

nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx_front_test: skipped: nginx is not installed"; exit 77; }

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
shipped=$source_dir/deploy/nginx/ludora.conf
without_trusted_proxies=${LUDORA_NO_TRUSTED_PROXIES:-}
work=$(mktemp -d)
ludora_pid=
nginx_pid=
# shellcheck source=../support/server_processes.sh
. "$source_dir/tests/support/server_processes.sh"

cleanup() {
  stop_process "$nginx_pid"
  stop_process "$ludora_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "nginx_front_test: FAILED: $*" >&2
  for log in nginx/error.log ludora.err; do
    [ -s "$work/$log" ] && { echo "--- $log" >&2; tail -n 20 "$work/$log" >&2; }
  done
  exit 1
}
stage() { echo "nginx_front_test: $*"; }

make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/ca.key" 2>/dev/null \
    || fail "openssl genpkey (CA key) failed"
  openssl req -x509 -new -key "$dir/ca.key" -subj "/CN=Ludora nginx front test CA" \
    -days 2 -sha256 -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$dir/ca.pem" 2>"$dir/openssl.err" || fail "openssl req (CA): $(cat "$dir/openssl.err")"
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/server.key" 2>/dev/null \
    || fail "openssl genpkey (server key) failed"
  openssl req -new -key "$dir/server.key" -subj "/CN=localhost" -out "$dir/server.csr" \
    2>"$dir/openssl.err" || fail "openssl req (server request): $(cat "$dir/openssl.err")"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:localhost,DNS:console.example.com,IP:127.0.0.1" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -sha256 -extfile "$dir/server.ext" -out "$dir/server.pem" \
    2>"$dir/openssl.err" || fail "openssl x509 (server certificate): $(cat "$dir/openssl.err")"
  chmod 600 "$dir/ca.key" "$dir/server.key"
}

# The demo store, with one picture as large as a phone's camera makes them.
lay_out_store() {
  local store=$work/store
  mkdir -p "$store"
  cp -r "$source_dir/demo/ftp/1.jpg" "$source_dir/demo/ftp/ZPVpicture" \
    "$source_dir/demo/ftp/ZPVtrack" "$store/"
  head -c $((24 * 1024 * 1024)) /dev/urandom \
    >"$store/ZPVpicture/202405121/photog001/big/IMG_0020.jpg"
}

start_ludora() {
  local proxies=('trusted_proxies = "127.0.0.3"')
  [ -n "$without_trusted_proxies" ] && proxies=()
  server_toml_head "${proxies[@]}" >"$work/ludora.toml"
  cat >>"$work/ludora.toml" <<EOF
[database]
port = 1

[store]
root = "store"

[pay]
notify_listen = "127.0.0.1:$notify_port"
reconcile_interval_s = 0
# API v3 with the fixed keys of its test vectors, so that v3's notify path is served.
v3_key = "Vh3nK8qLz2Wp5xT9cR4mB7yF1dG6jS0a"
merchant_serial = "5E5C1AD2E3E8A5B4A1F0C0DEC0FFEE0012345678"
merchant_private_key_file = "$source_dir/tests/wechat/v3_vectors/merchant_key.pem"
wechatpay_public_key_file = "$source_dir/tests/wechat/v3_vectors/wechatpay_public.pem"
wechatpay_public_key_id = "PUB_KEY_ID_0114"

[console]
listen = "127.0.0.1:$console_port"
hosts = "console.example.com"
EOF
  "$build/ludora" --config "$work/ludora.toml" >"$work/ludora.out" 2>"$work/ludora.err" </dev/null &
  ludora_pid=$!
  local waited=0
  wait_for_ludora "$ludora_pid" "$work/ludora.out" ludora_port 10 "$notify_port" "$console_port" \
    || waited=$?
  if [ "$waited" = 1 ]; then
    grep -q 'trusted_proxies: unknown key' "$work/ludora.err" \
      && fail "this ludora does not know server.trusted_proxies yet; LUDORA_NO_TRUSTED_PROXIES=1 runs the other checks"
    fail "ludora did not start: $(cat "$work/ludora.err")"
  fi
  [ "$waited" = 0 ] || fail "ludora did not listen within 10 s"
}

# Replaces the COUNT (1 unless given) lines of the shipped file holding FROM with TO, so
# that a changed shipped file fails here instead of leaving a setting of the machine's in
# the test.
swap() {
  local from=$1 to=$2 count=${3:-1}
  [ "$(grep -cF -- "$from" <<<"$derived")" = "$count" ] \
    || fail "$shipped has not exactly $count \"$from\""
  derived=${derived//"$from"/"$to"}
}

start_nginx() {
  local dir=$work/nginx line
  mkdir -p "$dir"
  derived=$(cat "$shipped")
  # The mini-program's host and the console's, told apart by their names.
  swap "listen 443 ssl http2;" "listen 127.0.0.1:$tls_port ssl http2;" 2
  swap "listen 80;" "listen 127.0.0.1:$http_port;" 2
  local file
  for file in $(sed -n 's/^ *ssl_certificate \(.*\);$/\1/p' "$shipped"); do
    swap "ssl_certificate $file;" "ssl_certificate $work/tls/server.pem;"
  done
  for file in $(sed -n 's/^ *ssl_certificate_key \(.*\);$/\1/p' "$shipped"); do
    swap "ssl_certificate_key $file;" "ssl_certificate_key $work/tls/server.key;"
  done
  # nginx reaches Ludora from 127.0.0.3, the trusted proxy, while the phone is 127.0.0.2.
  swap "proxy_pass http://127.0.0.1:1968;" \
       "proxy_pass http://127.0.0.1:$ludora_port; proxy_bind 127.0.0.3;"
  # v3's notifications on port 443, v2's on port 80.
  swap "proxy_pass http://127.0.0.1:1969;" "proxy_pass http://127.0.0.1:$notify_port;" 2
  swap "proxy_pass http://127.0.0.1:1971;" \
       "proxy_pass http://127.0.0.1:$console_port; proxy_bind 127.0.0.3;"
  # The test has no IPv6 to rely on, and must never take the machine's own ports.
  derived=$(grep -v 'listen \[::\]:' <<<"$derived")
  while read -r line; do
    [[ $line == "listen 127.0.0.1:$tls_port ssl http2;" || $line == "listen 127.0.0.1:$http_port;" ]] \
      || fail "the derived configuration still has \"$line\""
  done < <(grep -o 'listen [^;]*;' <<<"$derived")
  grep -v '^ *#' <<<"$derived" | grep -qE '127\.0\.0\.1:(1968|1969|1971)' \
    && fail "the derived configuration still names port 1968, 1969 or 1971"
  printf '%s\n' "$derived" >"$dir/ludora.conf"

  {
    # Run as root, nginx would hand its workers to "nobody", who cannot enter this folder.
    [ "$(id -u)" = 0 ] && echo "user $(id -un) $(id -gn);"
    cat <<EOF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 64; }
http {
    # As Debian's nginx.conf has it: the front must not compress what Ludora sends.
    gzip on;
    access_log $dir/access.log;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    include $dir/ludora.conf;
}
EOF
  } >"$dir/nginx.conf"
  local nginx_args=(-p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log")
  "$nginx" "${nginx_args[@]}" -t 2>"$dir/test.out" || fail "nginx -t: $(cat "$dir/test.out")"
  "$nginx" "${nginx_args[@]}" -g 'daemon off;' </dev/null >/dev/null 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null \
       && (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null; then
      return 0
    fi
    kill -0 "$nginx_pid" 2>/dev/null || fail "nginx did not start"
    sleep 0.1
  done
  fail "nginx did not listen within 10 s"
}

header() {  # header NAME FILE: the value of a header line, without its line end
  sed -n "s/^$1: *\\(.*\\)\\r\$/\\1/Ip" "$2" | head -n 1
}

make_certificates "$work/tls"
lay_out_store
free_port tls_port || fail "no free port found"
free_port http_port || fail "no free port found"
free_port notify_port || fail "no free port found"
free_port console_port || fail "no free port found"
start_ludora
stage "ludora listens on $ludora_port, its payment listener on $notify_port"
start_nginx
stage "nginx -t passes on the derived copy; nginx listens on $tls_port (TLS) and $http_port"

# What the phone asks, and what it must get: Ludora's own answer, or a 502 where Ludora
# closes without one. The 502 sits mid-way, so the connection is seen to outlive it.
targets=(
  "/protocolonejpg=                                                             answer"
  "/protocol9picname&date=20240512&numnum=1&name9pic=photog001&pagenumber=2     answer"
  "/nothing-here                                                                none"
  "/protocolgettrack&trackid=t02                                                answer"
  "/?protocoldownloadpicbig=&date=20240512&numnum=1&name9pic=photog001&bigpic=IMG_0020 answer"
)

mkdir -p "$work/direct" "$work/front"
via_front=()
for i in "${!targets[@]}"; do
  read -r target expect <<<"${targets[$i]}"
  status=0
  curl -sS -g --http1.0 --max-time 60 -D "$work/direct/$i.head" -o "$work/direct/$i.body" \
    "http://127.0.0.1:$ludora_port$target" 2>/dev/null || status=$?
  case $expect in
    answer) [ "$status" = 0 ] || fail "direct $target: curl exit $status" ;;
    none) [ "$status" = 52 ] || fail "direct $target: expected no reply at all, curl exit $status" ;;
  esac
  via_front+=(-o "$work/front/$i.body" "https://127.0.0.1:$tls_port$target")
done
stage "direct answers fetched from ludora"

# One curl run, as one phone: every request over one TLS connection from 127.0.0.2,
# offering gzip as phones do.
curl -sS -g --http2 --cacert "$work/tls/ca.pem" --interface 127.0.0.2 --max-time 120 \
  -H 'Accept-Encoding: gzip, deflate' \
  -w '%{http_code}\t%{http_version}\t%{num_connects}\t%{local_port}\t%{content_type}\t%header{content-length}\n' \
  "${via_front[@]}" >"$work/front/results" || fail "curl through nginx: exit $?"
mapfile -t results <"$work/front/results"
[ "${#results[@]}" = "${#targets[@]}" ] || fail "curl reported ${#results[@]} transfers for ${#targets[@]} targets"

connects=0
phone_port=
for i in "${!targets[@]}"; do
  read -r target expect <<<"${targets[$i]}"
  IFS=$'\t' read -r code version connected local_port content_type content_length <<<"${results[$i]}"
  [ "$version" = 2 ] || fail "$target: HTTP version $version through nginx, not 2"
  connects=$((connects + connected))
  [ -z "$phone_port" ] || [ "$local_port" = "$phone_port" ] \
    || fail "$target: came from port $local_port, the first request from $phone_port"
  phone_port=$local_port
  if [ "$expect" = none ]; then
    [ "$code" = 502 ] || fail "$target: $code through nginx, not 502"
    continue
  fi
  [ "$code" = 200 ] || fail "$target: $code through nginx"
  cmp -s "$work/direct/$i.body" "$work/front/$i.body" \
    || fail "$target: the body through nginx differs from ludora's ($(stat -c %s "$work/front/$i.body") bytes against $(stat -c %s "$work/direct/$i.body"))"
  direct_type=$(header Content-Type "$work/direct/$i.head")
  direct_length=$(header Content-Length "$work/direct/$i.head")
  [ "$content_type" = "$direct_type" ] \
    || fail "$target: Content-Type \"$content_type\" through nginx, \"$direct_type\" from ludora"
  [ "$content_length" = "$direct_length" ] \
    || fail "$target: Content-Length \"$content_length\" through nginx, \"$direct_length\" from ludora"
done
[ "$connects" = 1 ] || fail "${#targets[@]} requests took $connects connections, not one"
stage "${#targets[@]} requests over one HTTP/2 connection: ludora's bodies and headers, 502 where it does not answer"

# Who Ludora saw: each request through nginx logs one line with an address.
log=$work/log/loglog.txt
phone_lines=$(grep -c "IP地址：127\.0\.0\.2 端口：$phone_port"$'\t' "$log" || true)
nginx_lines=$(grep -c "IP地址：127\.0\.0\.3 端口：" "$log" || true)
if [ -n "$without_trusted_proxies" ]; then
  [ "$nginx_lines" = "${#targets[@]}" ] \
    || fail "without trusted proxies the log should show nginx (127.0.0.3) ${#targets[@]} times, not $nginx_lines"
  stage "SKIPPED: the client-address check (LUDORA_NO_TRUSTED_PROXIES): ludora logged nginx's address, as it must without trusted_proxies"
else
  [ "$phone_lines" = "${#targets[@]}" ] && [ "$nginx_lines" = 0 ] \
    || fail "the request log should show the phone 127.0.0.2:$phone_port ${#targets[@]} times and nginx never; it shows the phone $phone_lines times and nginx $nginx_lines times"
  stage "ludora logged the phone's address and port from X-Real-IP and X-Real-Port"
fi

# Port 80: WeChat Pay's notifications reach the payment listener as they are; any other
# path stops at nginx. The notification is not signed, so the listener answers FAIL.
notification='<xml><return_code><![CDATA[SUCCESS]]></return_code></xml>'
curl -sS --max-time 30 -H 'Content-Type: text/xml' --data-binary "$notification" \
  -o "$work/direct/notify" "http://127.0.0.1:$notify_port/wxpay/pay.php" \
  || fail "the payment listener did not answer directly"
port80=(
  "POST /wxpay/pay.php   200"
  "GET  /protocolonejpg= 404"
  "POST /other           404"
)
for i in "${!port80[@]}"; do
  read -r method path expect <<<"${port80[$i]}"
  data=()
  [ "$method" = POST ] && data=(-H 'Content-Type: text/xml' --data-binary "$notification")
  code=$(curl -sS --max-time 30 -X "$method" "${data[@]}" -o "$work/front/port80.$i" \
    -w '%{http_code}' "http://127.0.0.1:$http_port$path") || fail "port 80 $method $path: curl failed"
  [ "$code" = "$expect" ] || fail "port 80 $method $path: $code, not $expect"
done
grep -q 'FAIL' "$work/direct/notify" || fail "the payment listener did not refuse an unsigned notification"
cmp -s "$work/direct/notify" "$work/front/port80.0" \
  || fail "the notification answer through nginx differs from the listener's"
stage "port 80 forwards /wxpay/pay.php to the payment listener and nothing else"

# Port 443: v3's notify path reaches the payment listener's v3 notifications (an unsigned
# body is refused there, in WeChat Pay's error document), and port 80 does not take it.
code=$(curl -sS -g --cacert "$work/tls/ca.pem" --max-time 30 -H 'Content-Type: application/json' \
  --data-binary '{"id":"EV-1"}' -o "$work/front/v3" -w '%{http_code}' \
  "https://127.0.0.1:$tls_port/wxpay/notify-v3") || fail "port 443 POST /wxpay/notify-v3: curl failed"
[ "$code" = 400 ] || fail "port 443 POST /wxpay/notify-v3: $code, not the listener's 400"
grep -q '"code":"FAIL"' "$work/front/v3" || fail "port 443 /wxpay/notify-v3 did not reach the v3 listener: $(cat "$work/front/v3")"
code=$(curl -sS --max-time 30 --data-binary '{}' -o /dev/null -w '%{http_code}' \
  "http://127.0.0.1:$http_port/wxpay/notify-v3") || fail "port 80 POST /wxpay/notify-v3: curl failed"
[ "$code" = 404 ] || fail "port 80 POST /wxpay/notify-v3: $code, not 404"
stage "port 443 forwards /wxpay/notify-v3 to the payment listener's v3 notifications"

# The console's host name: its pages over TLS, Ludora's own Secure cookie and headers,
# HTTPS-only from then on; an upload of many megabytes passed on whole (the login form
# refuses it, having no token: the answer is the console's, not nginx's); a body over
# client_max_body_size stopped at nginx; plain HTTP only a redirect.
console=(--cacert "$work/tls/ca.pem" --resolve "console.example.com:$tls_port:127.0.0.1"
         --max-time 60 -sS)
code=$(curl "${console[@]}" -D "$work/front/console.head" -o "$work/front/console.body" \
  -w '%{http_code}' "https://console.example.com:$tls_port/login") || fail "the console through nginx: curl failed"
[ "$code" = 200 ] || fail "the console's login page through nginx: $code"
grep -q 'id="login"' "$work/front/console.body" || fail "the console's login page has no login form"
grep -qi '^Set-Cookie: __Host-console-login=[^;]*;.*Secure' "$work/front/console.head" \
  || fail "the console's cookie through the front is not Secure: $(grep -i set-cookie "$work/front/console.head")"
grep -qi '^Strict-Transport-Security:' "$work/front/console.head" || fail "the console's host sends no HSTS"
grep -qi "^Content-Security-Policy: default-src 'none'" "$work/front/console.head" \
  || fail "the console's own Content-Security-Policy did not pass nginx"
head -c $((20 * 1024 * 1024)) /dev/zero >"$work/upload.bin"
code=$(curl "${console[@]}" -o "$work/front/upload.body" -w '%{http_code}' \
  -F "photos=@$work/upload.bin;type=image/jpeg" "https://console.example.com:$tls_port/login") \
  || fail "an upload to the console through nginx: curl failed"
[ "$code" = 403 ] && grep -q 'The form has expired' "$work/front/upload.body" \
  || fail "a 20 MB upload through nginx did not reach the console whole: $code"
head -c $((65 * 1024 * 1024)) /dev/zero >"$work/upload.bin"
code=$(curl "${console[@]}" -o /dev/null -w '%{http_code}' \
  -F "photos=@$work/upload.bin" "https://console.example.com:$tls_port/login") || true
[ "$code" = 413 ] || fail "a 65 MB upload through nginx: $code, not 413"
code=$(curl -sS --max-time 30 -H 'Host: console.example.com' -D "$work/front/console80.head" \
  -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http_port/login") || fail "port 80 console: curl failed"
[ "$code" = 301 ] && grep -qi '^Location: https://console.example.com/login' "$work/front/console80.head" \
  || fail "port 80 for the console's host: $code, not a redirect to HTTPS"
stage "the console's host reaches the console over TLS with its Secure cookie, uploads whole, plain HTTP redirected"

echo "nginx_front_test: ok"
