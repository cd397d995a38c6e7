#!/usr/bin/env bash
# The install rules and the Debian package, from a build folder: what `cmake --install`
# puts where, the packaged configuration (system paths, no password, loads), the unit as
# systemd reads it, and the .deb that CPack makes from the same rules.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
root=$work/root
for file in usr/bin/ludora etc/ludora/ludora.toml usr/lib/systemd/system/ludora.service \
            etc/logrotate.d/ludora usr/share/doc/ludora/README.md; do
  [ -e "$root/$file" ] || fail "cmake --install put no $file"
done
[ "$(stat -c %a "$root/etc/ludora/ludora.toml")" = 640 ] || fail "the configuration is not 0640"

config=$root/etc/ludora/ludora.toml
grep -q '^password = "" ' "$config" || fail "the packaged configuration carries a password"
grep -q '^requests = "/var/log/ludora/loglog.txt"' "$config" || fail "request log not in /var/log/ludora"
grep -q '^root = "/srv/ludora/ftp"' "$config" || fail "store not in /srv/ludora/ftp"
grep -q '^fee_check = "catalogue"' "$config" || fail "the package does not check fees against the catalogue"
described=$("$root/usr/bin/ludora" --check-config "$config") || fail "the packaged configuration does not load"
grep -q '^address = "127.0.0.1"$' <<<"$described" || fail "the package listens beyond this machine"

# systemd checks that ExecStart exists: point it at the installed copy of the program.
sed "s|/usr/bin/ludora|$root/usr/bin/ludora|" "$root/usr/lib/systemd/system/ludora.service" \
  >"$work/ludora.service"
verified=$(systemd-analyze verify "$work/ludora.service" 2>&1) || fail "systemd-analyze: $verified"
[ -z "$verified" ] || fail "systemd-analyze: $verified"
grep -q '^Type=notify$' "$work/ludora.service" || fail "the unit is not Type=notify"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$work"/package/ludora_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/ludora ./etc/ludora/ludora.toml ./usr/lib/systemd/system/ludora.service; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
[ "$(dpkg-deb -f "$deb" Package)" = ludora ] || fail "the package is not named ludora"
dpkg-deb -f "$deb" Depends | grep -q libmariadb3 || fail "the package does not depend on libmariadb3"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/ludora/ludora.toml \
  || fail "the configuration is no conffile: an upgrade would overwrite it"
echo "package_test: ok ($deb)"
