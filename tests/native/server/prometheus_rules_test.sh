#!/usr/bin/env bash
# The alert and recording rules of server/dist/prometheus/ checked by
# promtool (Debian's prometheus package): the scrape configuration and the
# rules parse, their unit tests pass, and a unit test that expects the
# wrong thing fails (so that the run above could have).
set -euo pipefail
dir="$1/server/dist/prometheus"
promtool=$(command -v promtool || true)
if [[ -z "$promtool" ]]; then
  echo "promtool not found: scripts/install-deps installs the prometheus package" >&2
  exit 1
fi
"$promtool" check config "$dir/prometheus.yml"
"$promtool" check rules "$dir/cartwell-authd.rules.yml"
"$promtool" test rules "$dir/cartwell-authd.test.yml"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$dir/cartwell-authd.rules.yml" "$scratch/"
sed 's/2 ledger commits or catalog reads failed/3 ledger commits or catalog reads failed/' \
  "$dir/cartwell-authd.test.yml" >"$scratch/cartwell-authd.test.yml"
if "$promtool" test rules "$scratch/cartwell-authd.test.yml" >"$scratch/out" 2>&1; then
  echo "a rules test that expects the wrong annotation passed" >&2
  exit 1
fi
grep -q "CartwellAuthdStoreErrors" "$scratch/out"
echo "prometheus rules: checked and tested"
