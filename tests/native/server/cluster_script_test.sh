#!/usr/bin/env bash
# scripts/cluster as an operator runs it: start (PostgreSQL of its own, one
# server, HAProxy), a catalog entry through the PostgreSQL URI, purchases
# through the balancer, status, stop, and nothing left running. Addresses
# of its own: 127.0.0.191 (balancer), 127.0.0.192 (server), PostgreSQL on
# 127.0.0.1:5491.
# usage: cluster_script_test.sh SOURCE_DIR AUTHD LOAD KEYS
set -euo pipefail
src=$1 authd=$2 load=$3 keys=$4
work=$(mktemp -d /tmp/cw-cluster-script.XXXXXX)
chmod 755 "$work"  # PostgreSQL's own user keeps its data folder in it
export CARTWELL_CLUSTER_DIR=$work/cluster CARTWELL_AUTHD=$authd CARTWELL_CLUSTER_KEYS=$keys
export CARTWELL_CLUSTER_BIND=127.0.0.191:8921 CARTWELL_CLUSTER_SERVERS=127.0.0.192
export CARTWELL_CLUSTER_PG_PORT=5491 CARTWELL_CLUSTER_METRICS_PORT=9191
export CARTWELL_LB_MAX_PER_ADDRESS=10000 CARTWELL_LB_RATE_PER_10S=1000000
cleanup() {
  timeout 90 "$src/scripts/cluster" destroy >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$CARTWELL_CLUSTER_DIR"/*.log; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }

timeout 120 "$src/scripts/cluster" start 1 || fail "start"
uri="postgresql://cartwell@127.0.0.1:5491/cartwell"
PGPASSFILE=$CARTWELL_CLUSTER_DIR/pgpass timeout 30 "$authd" catalog add ACME Zorin 1999 --db "$uri" || fail "catalog add"
# The passfile is the servers' alone.
[[ $(stat -c %a "$CARTWELL_CLUSTER_DIR/pgpass") == 600 ]] || fail "passfile mode"
status=$(timeout 30 "$src/scripts/cluster" status) || fail "status while running: $status"
grep -q "/healthz 200" <<<"$status" || fail "server not healthy: $status"
sleep 1.2  # the server reads the catalog's change counter at most once a second
out=$(timeout 60 "$load" --keys "$keys" --address 127.0.0.191 --mode open --rate 20 --seconds 2 --client-threads 1 \
  --no-openssl) || fail "load: $out"
echo "$out"
grep -Eq "authorized 40 in [0-9.]+ s: [0-9]+ authorizations/s .*, 0 failed, 0 unfinished" <<<"$out" || fail "purchases: $out"
rows=$(PGPASSFILE=$CARTWELL_CLUSTER_DIR/pgpass timeout 30 "$authd" transactions list --db "$uri" --result 1 | tail -n +2 | wc -l)
((rows >= 41)) || fail "only $rows authorized rows"
pids=$(cat "$CARTWELL_CLUSTER_DIR"/*.pid)
timeout 90 "$src/scripts/cluster" stop || fail "stop"
if timeout 30 "$src/scripts/cluster" status; then fail "status after stop says running"; fi
for pid in $pids; do
  if kill -0 "$pid" 2>/dev/null; then fail "process $pid still runs after stop"; fi
done
echo "cluster script: started, served, stopped"
