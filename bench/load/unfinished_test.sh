#!/usr/bin/env bash
# A server that stops answering mid-run: the open loop's purchases that
# never end are counted as unfinished, every scheduled purchase is
# accounted for (authorized + failed + unfinished), and the percentiles
# hold the unfinished ones at the time they had waited, so the tail shows
# the stall instead of hiding it. The server is stopped (SIGSTOP) shortly
# after the load starts and resumed when the generator has given up.
# usage: unfinished_test.sh LOAD AUTHD KEYS
set -uo pipefail
load=$1 authd=$2 keys=$3
work=$(mktemp -d /tmp/cw-load-unfinished.XXXXXX)
server=
cleanup() {
  if [[ -n $server ]]; then kill -CONT "$server" 2>/dev/null; kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

timeout 30 "$authd" catalog add ACME Zorin 1999 --db "$work/ledger.db" >/dev/null || fail "catalog add"
"$authd" serve --keys "$keys" --db "$work/ledger.db" --listen 127.0.0.160 --threads 1 --max-connections 4096 \
  --max-per-address 4096 --request-rate 1000000 --request-burst 1000000 --log-level warn 2>"$work/server.log" &
server=$!

# 100 purchases over 2 s; the generator gives up 10 s after the schedule ends.
timeout 90 "$load" --keys "$keys" --address 127.0.0.160 --mode open --rate 50 --seconds 2 --client-threads 1 \
  --no-openssl --protocol 1 >"$work/load.out" 2>&1 &
gen=$!
for _ in $(seq 1 600); do
  grep -q "server crypto limit per core" "$work/load.out" && break
  kill -0 "$gen" 2>/dev/null || break
  sleep 0.05
done
grep -q "server crypto limit per core" "$work/load.out" || fail "the load never started: $(cat "$work/load.out")"
# Stopped once the ledger shows a first authorization and its answer has had
# a moment to reach the generator (at most about 1 s in, so that most of the
# schedule still falls into the stall): a fixed pause could pass with
# nothing authorized on a loaded machine.
for _ in $(seq 1 16); do
  (("$("$authd" transactions list --result 1 --db "$work/ledger.db" 2>/dev/null | wc -l)" > 1)) && break
  sleep 0.05
done
sleep 0.1
kill -STOP "$server"
wait "$gen"
rc=$?
out=$(cat "$work/load.out")
[[ $rc -eq 0 ]] || fail "generator exit $rc: $out"
line=$(grep -E "open loop, 50/s: authorized [0-9]+ in" <<<"$out") || fail "no result line: $out"
[[ $line =~ authorized\ ([0-9]+)\ in.*\ ([0-9]+)\ failed,\ ([0-9]+)\ unfinished ]] || fail "unreadable: $line"
ok=${BASH_REMATCH[1]} failed=${BASH_REMATCH[2]} unfinished=${BASH_REMATCH[3]}
((ok + failed + unfinished == 100)) || fail "$ok + $failed + $unfinished is not the 100 scheduled: $line"
((unfinished >= 50)) || fail "only $unfinished unfinished with the server stopped for most of the run: $line"
((ok >= 1)) || fail "nothing authorized before the stop: $line"
latency=$(grep -E "^  latency p50" <<<"$out") || fail "no latency line: $out"
[[ $latency =~ p99\ ([0-9]+)\.[0-9]+\ ms ]] || fail "unreadable: $latency"
# The last purchase was due 2 s in and given up on 12 s in: it waited 10 s.
((BASH_REMATCH[1] >= 9000)) || fail "p99 of ${BASH_REMATCH[1]} ms hides the stalled purchases: $latency"
echo "stalled server: $line / $latency"
