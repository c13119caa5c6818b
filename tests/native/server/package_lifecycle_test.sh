#!/usr/bin/env bash
# The .deb as dpkg and an operator meet it: lintian finds no error or
# warning; then install, upgrade from the previous release's package,
# remove and purge, each with its maintainer scripts really run by dpkg,
# in a copy-on-write view of this machine (an overlay over / in a mount
# namespace of its own, chrooted into): the machine itself is never touched.
# The previous release is built from the commit server/dist/previous-release
# names (once, kept in BUILD_DIR/previous-release).
#   package_lifecycle_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in lintian unshare chroot git; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[[ $(id -u) -eq 0 ]] || { echo "SKIP: needs root for the mount namespace"; exit 77; }
scratch=$(mktemp -d /tmp/cw-authd-lifecycle-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

timeout 120 cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/cartwell-authd_*.deb)

# lintian: every error and warning fails (overrides, each with its reason,
# would be in the package itself).
timeout 300 lintian --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1 || true
if grep -E '^(E|W): ' "$scratch/lintian.log"; then fail "lintian"; fi
dpkg-deb -I "$deb" conffiles | grep -qx '/etc/default/cartwell-authd' ||
  fail "/etc/default/cartwell-authd is not a conffile"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g' | grep -qx systemd &&
  fail "systemd is a dependency: $(dpkg-deb -f "$deb" Depends)"
[[ $(dpkg-deb -f "$deb" Recommends) == *systemd* ]] || fail "systemd is not recommended"

# The previous release's package, built from its commit.
prev_commit=$(grep -v '^#' "$src/server/dist/previous-release" | head -1)
prev=$build/previous-release
if ! ls "$prev"/out/cartwell-authd_*.deb >/dev/null 2>&1; then
  rm -rf "$prev" && mkdir -p "$prev/src"
  git -C "$src" archive "$prev_commit" | tar -x -C "$prev/src" ||
    { echo "SKIP: commit $prev_commit is not in this checkout's history"; exit 77; }
  (cd "$prev/src" && cmake --preset native -B "$prev/build" >"$prev/build.log" 2>&1 &&
     cmake --build "$prev/build" -j "${CARTWELL_JOBS:-4}" --target cartwell-authd cartwell_authd_man >>"$prev/build.log" 2>&1 &&
     cpack -G DEB -B "$prev/out" --config "$prev/build/CPackConfig.cmake" >>"$prev/build.log" 2>&1) ||
    { tail -20 "$prev/build.log" >&2; fail "building the previous release ($prev_commit)"; }
fi
prev_deb=$(ls "$prev"/out/cartwell-authd_*.deb)
dpkg --compare-versions "$(dpkg-deb -f "$deb" Version)" gt "$(dpkg-deb -f "$prev_deb" Version)" ||
  fail "this package's version does not upgrade $(basename "$prev_deb")"

# The copy-on-write machine: / as the lower layer, every change in a tmpfs.
cp "$deb" "$prev_deb" "$scratch/"
cat >"$scratch/inside.sh" <<'INSIDE'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
new=$1 old=$2
keys=/etc/cartwell-authd state=/var/lib/cartwell-authd
dpkg -s cartwell-authd >/dev/null 2>&1 && fail "cartwell-authd is installed on this machine already"

# A release of the previous package, then the upgrade to this one.
dpkg -i "/pkgs/$old" >/pkgs/old.log 2>&1 || { cat /pkgs/old.log; fail "installing the previous release"; }
getent passwd cartwell-authd >/dev/null || fail "the previous release made no user"
enc_before=$(cartwell-authd fingerprint $keys/encryption.key)
dpkg -i "/pkgs/$new" >/pkgs/upgrade.log 2>&1 || { cat /pkgs/upgrade.log; fail "upgrading"; }
cat /pkgs/upgrade.log
[[ $(dpkg-query -W -f='${Version}' cartwell-authd) == "$(dpkg-deb -f "/pkgs/$new" Version)" ]] || fail "version after upgrade"
[[ $(cartwell-authd fingerprint $keys/encryption.key) == "$enc_before" ]] || fail "the upgrade replaced a key"
for k in operator.key operator2.key encryption.key; do
  [[ $(stat -c %U:%G:%a $keys/$k) == root:cartwell-authd:640 ]] || fail "$k is $(stat -c %U:%G:%a $keys/$k)"
done
grep -q "systemd is not running here, so the service was not started" /pkgs/upgrade.log || fail "postinst did not say the service was not started"
grep -q "operator2.pub (fingerprint [0-9a-f]\{16\})" /pkgs/upgrade.log || fail "postinst did not name operator2.pub"
# Version 2's key is P-256 after the upgrade, whatever the previous release
# left; postinst printed the fingerprint the server itself gives.
[[ $(head -1 $keys/operator2.key) == "-----BEGIN PRIVATE KEY-----" ]] || fail "operator2.key is not PKCS#8 after the upgrade"
fp2=$(cartwell-authd fingerprint $keys/operator2.pub)
grep -q "operator2.pub (fingerprint $fp2)" /pkgs/upgrade.log || fail "postinst printed another operator2 fingerprint"
# The receipt key the upgrade made is named too: vendors check receipts with it.
fpr=$(cartwell-authd fingerprint $keys/receipt.pub)
grep -q "receipt.pub (fingerprint $fpr)" /pkgs/upgrade.log || fail "postinst did not name receipt.pub"
[[ $(stat -c %U:%a $state) == cartwell-authd:750 ]] || fail "state folder: $(stat -c %U:%a $state)"

# The server, as the unit runs it (its user, its key folder, its state
# directory), reads the keys where they are and serves.
unit=/usr/lib/systemd/system/cartwell-authd.service
grep -qx 'ExecStart=/usr/bin/cartwell-authd serve --keys /etc/cartwell-authd $CARTWELL_AUTHD_OPTIONS' $unit ||
  fail "the unit's ExecStart"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' $unit || fail "the unit's ExecReload"
setpriv --reuid=cartwell-authd --regid=cartwell-authd --init-groups env STATE_DIRECTORY=$state cartwell-authd catalog add ACME Zorin 1999 >/dev/null ||
  fail "catalog add as the service user"
# The command the unit runs, as its user, with the options the environment
# file would give; setpriv and env exec, so $! is the server itself.
exec_start=$(sed -n 's/^ExecStart=//p' $unit)
exec_start=${exec_start/\$CARTWELL_AUTHD_OPTIONS/--listen 127.0.0.1 --port 18931}
# shellcheck disable=SC2086
setpriv --reuid=cartwell-authd --regid=cartwell-authd --init-groups env STATE_DIRECTORY=$state $exec_start 2>/pkgs/serve.log &
server=$!
trap 'kill -KILL $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q 'event=start' /pkgs/serve.log && break; sleep 0.1; done
grep -q 'event=start' /pkgs/serve.log || { cat /pkgs/serve.log; fail "the service user's serve did not start"; }
# Rotate as the README says: keygen replaces the file, a reload takes it.
cartwell-authd keygen --encryption-only --force --out $keys >/dev/null
chgrp cartwell-authd $keys/encryption.key && chmod 0640 $keys/encryption.key
enc_after=$(cartwell-authd fingerprint $keys/encryption.key)
kill -HUP $server
for _ in $(seq 100); do grep -q 'event=reload ' /pkgs/serve.log && break; sleep 0.1; done
grep -q "encryption key replaced: $enc_before -> $enc_after" /pkgs/serve.log || { cat /pkgs/serve.log; fail "reload"; }
kill -TERM $server
wait $server || fail "serve exited $? on SIGTERM"

# A changed conffile survives a reinstall.
echo 'CARTWELL_AUTHD_OPTIONS="--listen 0.0.0.0"' >/etc/default/cartwell-authd
dpkg -i --force-confold "/pkgs/$new" >/dev/null 2>&1 || fail "reinstalling"
grep -q 'listen 0.0.0.0' /etc/default/cartwell-authd || fail "reinstall replaced the operator's /etc/default/cartwell-authd"

dpkg -r cartwell-authd >/pkgs/remove.log 2>&1 || { cat /pkgs/remove.log; fail "remove"; }
cat /pkgs/remove.log
[[ -e /usr/bin/cartwell-authd ]] && fail "remove left the program"
[[ -f $keys/operator.key && -d $state ]] || fail "remove took the keys or the ledger"
getent passwd cartwell-authd >/dev/null || fail "remove took the user"
grep -q "kept the keys in $keys" /pkgs/remove.log || fail "remove did not say what it kept"

dpkg --purge cartwell-authd >/pkgs/purge.log 2>&1 || { cat /pkgs/purge.log; fail "purge"; }
cat /pkgs/purge.log
[[ -e $state ]] && fail "purge left the ledger"
getent passwd cartwell-authd >/dev/null && fail "purge left the user"
[[ -e /etc/default/cartwell-authd ]] && fail "purge left the conffile"
[[ $(stat -c %U:%G:%a $keys/operator.key) == root:root:600 ]] || fail "purge did not keep the keys root's alone"
grep -q "purged the ledger" /pkgs/purge.log && grep -q "removed the user" /pkgs/purge.log &&
  grep -q "kept the keys" /pkgs/purge.log || fail "purge did not say what it did"

# Told to, purge takes the keys too.
dpkg -i "/pkgs/$new" >/dev/null 2>&1 || fail "installing again"
CARTWELL_AUTHD_PURGE_KEYS=yes dpkg --purge cartwell-authd >/pkgs/purge2.log 2>&1 || fail "purge with keys"
[[ -e $keys ]] && fail "CARTWELL_AUTHD_PURGE_KEYS=yes left the keys"
echo "lifecycle: install, upgrade, reload, reinstall, remove, purge"
INSIDE

unshare -m -n bash -c '
  set -euo pipefail
  s=$1
  ip link set lo up
  mount --make-rprivate /
  mkdir -p "$s/ov"
  mount -t tmpfs tmpfs "$s/ov"
  mkdir -p "$s/ov/upper" "$s/ov/work" "$s/ov/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$s/ov/upper,workdir=$s/ov/work" "$s/ov/root"
  r=$s/ov/root
  mount --bind /proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs tmpfs "$r/run"
  mount -t tmpfs tmpfs "$r/tmp"
  mkdir -p "$r/pkgs"
  cp "$s"/*.deb "$s/inside.sh" "$r/pkgs/"
  chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash /pkgs/inside.sh "$2" "$3"
' lifecycle "$scratch" "$(basename "$deb")" "$(basename "$prev_deb")"
