#!/usr/bin/env bash
# The Debian package and the install: cpack makes the .deb from the build
# tree, dpkg-deb unpacks it into a scratch root, and the unpacked program
# answers --version; the unit it carries passes systemd-analyze verify
# (skipped, with the reason, where systemd-analyze is missing).
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d /tmp/cw-authd-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

timeout 120 cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/cartwell-authd_*.deb) || fail "no .deb made"
[[ $(dpkg-deb -f "$deb" Package) == cartwell-authd ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsqlite3-0 libgmp10 libssl3 libsystemd0; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
mkdir -p "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
  [[ -x $scratch/control/$script ]] || fail "no executable $script"
  sh -n "$scratch/control/$script" || fail "$script is not valid sh"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
out=$("$root/usr/bin/cartwell-authd" --version)
[[ $out == "cartwell-authd $version (card processor: simulated)" ]] || fail "--version said: $out"
# Read whole: grep -q leaves at its match, and a help longer than one pipe
# write would then die of SIGPIPE under pipefail.
serve_help=$("$root/usr/bin/cartwell-authd" serve --help) || fail "serve --help"
grep -q -- '--listen' <<<"$serve_help" || fail "serve --help lacks --listen"
for f in usr/lib/systemd/system/cartwell-authd.service usr/lib/sysusers.d/cartwell-authd.conf \
         usr/share/man/man8/cartwell-authd.8.gz usr/share/doc/cartwell-authd/examples/cartwell-authd.default \
         usr/share/doc/cartwell-authd/copyright usr/share/doc/cartwell-authd/changelog.Debian.gz etc/default/cartwell-authd; do
  [[ -s $root/$f ]] || fail "the package lacks $f"
done
unit=$root/usr/lib/systemd/system/cartwell-authd.service
for line in 'Type=notify' 'User=cartwell-authd' 'StateDirectory=cartwell-authd' 'ProtectSystem=strict' \
            'NoNewPrivileges=yes' 'PrivateTmp=yes' 'ExecReload=/bin/kill -HUP $MAINPID' \
            'ExecStart=/usr/bin/cartwell-authd serve --keys /etc/cartwell-authd $CARTWELL_AUTHD_OPTIONS'; do
  grep -qxF "$line" "$unit" || fail "unit lacks '$line'"
done
# A copy of the keys (LoadCredential) would make a reload reread the old key.
grep -q '^LoadCredential' "$unit" && fail "the unit hands the keys over as credentials: a reload could not rotate them"
zgrep -q 'simulated' "$root/usr/share/man/man8/cartwell-authd.8.gz" || fail "the man page does not say the processor is simulated"

# cmake --install puts the same files under any prefix.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --component authd >/dev/null
for f in bin/cartwell-authd lib/systemd/system/cartwell-authd.service share/man/man8/cartwell-authd.8.gz \
         share/doc/cartwell-authd/examples/cartwell-authd.default etc/default/cartwell-authd; do
  [[ -e $prefix/$f ]] || fail "cmake --install did not put $f"
done
grep -qxF "ExecStart=$prefix/bin/cartwell-authd serve --keys /etc/cartwell-authd \$CARTWELL_AUTHD_OPTIONS" \
  "$prefix/lib/systemd/system/cartwell-authd.service" || fail "installed unit names another program"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed: the unit was not verified"
  exit 77
fi
# verify needs the program the unit names and its man page: point both into
# the scratch root. It reports problems on stderr while exiting 0, so any
# output fails.
mkdir -p "$scratch/units"
sed "s|/usr/bin/cartwell-authd|$root/usr/bin/cartwell-authd|" "$unit" >"$scratch/units/cartwell-authd.service"
if ! MANPATH=$root/usr/share/man timeout 60 systemd-analyze verify "$scratch/units/cartwell-authd.service" \
     >"$scratch/verify.log" 2>&1 || [[ -s $scratch/verify.log ]]; then
  cat "$scratch/verify.log" >&2
  fail "systemd-analyze verify"
fi
echo "package $(basename "$deb"): unpacked, --version answered, unit verified"
