#!/usr/bin/env bash
# The load generator's placement options: malformed or unavailable CPU
# lists are refused with a usage error naming the option (exit 2, no crash),
# and a good list is applied to both the spawned server and the generator,
# as the kernel reports them.
set -uo pipefail
load=$1 authd=$2 keys=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
first=${allowed%%[-,]*}
# A CPU number this process may not run on: one past the highest allowed.
last=${allowed##*[-,]}
beyond=$((last + 1))

# option, value, what the message must say
while IFS='|' read -r option value expect; do
  out=$(timeout 30 "$load" --keys "$keys" --spawn "$authd" --address 127.0.0.159 --mode open --rate 10 --seconds 1 \
        --no-openssl "$option" "$value" 2>&1)
  rc=$?
  [[ $rc -eq 2 ]] || fail "$option '$value': exit $rc, not 2: $out"
  grep -qF -- "$expect" <<<"$out" || fail "$option '$value': no '$expect' in: $out"
done <<EOF2
--client-cpus||--client-cpus needs a CPU list
--client-cpus|abc|--client-cpus: "abc" is not a CPU list
--client-cpus|3-1|--client-cpus: the range 3-1 runs backwards
--client-cpus|0-|--client-cpus: "0-" is not a CPU list
--client-cpus|1,,2|--client-cpus: "1,,2" is not a CPU list
--client-cpus|-1|--client-cpus: "-1" is not a CPU list
--client-cpus| 1|--client-cpus: " 1" is not a CPU list
--client-cpus|0-1-2|--client-cpus: "0-1-2" is not a CPU list
--client-cpus|99999|--client-cpus: "99999" is not a CPU list
--client-cpus|1024|--client-cpus: CPU 1024 is beyond what this system can name
--server-cpus|$beyond|--server-cpus: CPU $beyond is not one this process may run on ($allowed)
--server-cpus|$first-$beyond|--server-cpus: CPU $beyond is not one this process may run on
--server-cpus|$first,x|--server-cpus: "$first,x" is not a CPU list
EOF2

# --server-cpus without a server to place.
out=$(timeout 30 "$load" --keys "$keys" --address 127.0.0.159 --mode open --rate 10 --seconds 1 --no-openssl \
      --server-cpus "$first" 2>&1)
rc=$?
[[ $rc -eq 2 && $out == *"--server-cpus places a server this run starts: it needs --spawn"* ]] ||
  fail "--server-cpus without --spawn: exit $rc: $out"

# A good list: both sides on the first allowed CPU, read back from the kernel.
out=$(timeout 90 "$load" --keys "$keys" --spawn "$authd" --address 127.0.0.159 --server-threads 1 --mode open \
      --rate 20 --seconds 1 --client-threads 1 --no-openssl --protocol 1 \
      --server-cpus "$first" --client-cpus "$first" 2>/dev/null)
rc=$?
[[ $rc -eq 0 ]] || fail "placed run: exit $rc: $out"
grep -qF "CPUs: server $first (its status: $first), load generator $first (its status: $first)" <<<"$out" ||
  fail "placed run: placement not as asked: $out"
grep -qE "open loop, 20/s: authorized 20 in [0-9.]+ s: .*, 0 failed, 0 unfinished" <<<"$out" ||
  fail "placed run: not every purchase authorized: $out"
grep -qE "^  load average [0-9.]+ [0-9.]+ [0-9.]+ at the start, [0-9.]+ [0-9.]+ [0-9.]+ at the end$" <<<"$out" ||
  fail "placed run: no load average: $out"

[[ $failures -eq 0 ]] && echo "cpu options: all passed"
exit $((failures > 0))
