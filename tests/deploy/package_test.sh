#!/usr/bin/env bash
# The install rules and the Debian package, from a build folder: what `cmake --install`
# puts where, the packaged configuration (system paths, no password, set up for the
# shipped nginx front and the socket-authenticated database account, loads), the unit as
# systemd reads it, logrotate's reload, and the .deb that CPack makes from the same rules.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
root=$work/root
for file in usr/bin/ludora etc/ludora/ludora.toml usr/lib/systemd/system/ludora.service \
            etc/logrotate.d/ludora usr/share/doc/ludora/README.md \
            usr/share/doc/ludora/schema.sql usr/share/doc/ludora/grants.sql; do
  [ -e "$root/$file" ] || fail "cmake --install put no $file"
done
[ "$(stat -c %a "$root/etc/ludora/ludora.toml")" = 640 ] || fail "the configuration is not 0640"

config=$root/etc/ludora/ludora.toml
grep -q '^password = "" ' "$config" || fail "the packaged configuration carries a password"
grep -q '^user = "ludora" ' "$config" || fail "the package does not connect as the ludora account"
grep -q '^socket = "/run/mysqld/mysqld.sock" ' "$config" || fail "the package does not use MariaDB's socket"
# The shipped nginx front forwards from 127.0.0.1 (and may from ::1), payment
# notifications to 127.0.0.1:1969.
grep -q '^trusted_proxies = "127.0.0.1,::1" ' "$config" || fail "the package does not trust its nginx front"
grep -q '^notify_listen = "127.0.0.1:1969" ' "$config" || fail "the payment listener is not where nginx forwards"
grep -q '^requests = "/var/log/ludora/loglog.txt"' "$config" || fail "request log not in /var/log/ludora"
grep -q '^root = "/srv/ludora/ftp"' "$config" || fail "store not in /srv/ludora/ftp"
grep -q '^fee_check = "catalogue"' "$config" || fail "the package does not check fees against the catalogue"
described=$("$root/usr/bin/ludora" --check-config "$config") || fail "the packaged configuration does not load"
grep -q '^address = "127.0.0.1"$' <<<"$described" || fail "the package listens beyond this machine"
grep -q '^trusted_proxies = "127.0.0.1,::1"$' <<<"$described" || fail "trusted_proxies did not load as written"
# Behind the TLS front the console's session cookie travels over HTTPS only, and the
# console answers the host name of its server block in the nginx file.
grep -q '^secure_cookies = true$' <<<"$described" || fail "the package's console cookies are not Secure"
grep -q '^listen = "127.0.0.1:1971"$' <<<"$described" || fail "the console is not where nginx forwards"
grep -q '^hosts = "console.example.com"$' <<<"$described" || fail "the console does not answer its nginx host name"
# The account the configuration names is the one the grants make, and the one the unit
# runs as: unix_socket lets in only the system user of the same name.
grep -q "CREATE USER IF NOT EXISTS \`ludora\`@\`localhost\` IDENTIFIED VIA unix_socket;" \
  "$root/usr/share/doc/ludora/grants.sql" || fail "grants.sql does not make ludora@localhost via unix_socket"
grep -q '^User=ludora$' "$root/usr/lib/systemd/system/ludora.service" || fail "the unit does not run as ludora"
# The console publishes into the store, so the sandbox leaves it (and only it, besides the
# logs) writable; the package makes it for the service's user.
grep -q '^ReadWritePaths=-/srv/ludora/ftp$' "$root/usr/lib/systemd/system/ludora.service" ||
  fail "the unit does not let the service write the store"
[ "$(grep -c '^ReadWritePaths=' "$root/usr/lib/systemd/system/ludora.service")" = 2 ] ||
  fail "the unit makes more than the logs and the store writable"

# systemd checks that ExecStart exists: point it at the installed copy of the program.
sed "s|/usr/bin/ludora|$root/usr/bin/ludora|" "$root/usr/lib/systemd/system/ludora.service" \
  >"$work/ludora.service"
verified=$(systemd-analyze verify "$work/ludora.service" 2>&1) || fail "systemd-analyze: $verified"
[ -z "$verified" ] || fail "systemd-analyze: $verified"
grep -q '^Type=notify$' "$work/ludora.service" || fail "the unit is not Type=notify"
# Without glibc's per-thread malloc caches RSS stays flat over the hours; glibc reads the
# setting only from the environment the program starts in.
grep -q '^Environment=GLIBC_TUNABLES=glibc.malloc.tcache_count=0$' "$work/ludora.service" ||
  fail "the unit leaves glibc's per-thread malloc caches on"

# A rotation reopens the logs of the service only, through systemd.
grep -q 'systemctl reload ludora.service' "$root/etc/logrotate.d/ludora" || fail "logrotate does not reload the unit"
! grep -q 'pkill\|killall' "$root/etc/logrotate.d/ludora" || fail "logrotate signals processes by name"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$work"/package/ludora_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/ludora ./etc/ludora/ludora.toml ./usr/lib/systemd/system/ludora.service \
            ./usr/share/doc/ludora/grants.sql; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
[ "$(dpkg-deb -f "$deb" Package)" = ludora ] || fail "the package is not named ludora"
dpkg-deb -f "$deb" Depends | grep -q libmariadb3 || fail "the package does not depend on libmariadb3"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/ludora/ludora.toml \
  || fail "the configuration is no conffile: an upgrade would overwrite it"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst |
  grep -q 'install -d -m 0755 -o ludora -g ludora /srv/ludora/ftp' ||
  fail "the package does not make the store for the service"
echo "package_test: ok ($deb)"
