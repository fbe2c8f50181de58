#!/bin/sh
# The instructions one native call from byte code executes, counted by callgrind: each
# byte-code loop of bench_natives (1,000,000 calls in one benchmark iteration) less the same
# loop without its call. Steady from run to run, unlike the times on a busy machine.
# Usage: bench/natives_instructions.sh BUILD_DIR
set -eu
build=${1:?usage: natives_instructions.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
calls=1000000
loop() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" \
    "$build/bench/bench_natives" --benchmark_filter="BM_Native_$1\$" \
    --benchmark_min_time=0.000001 >/dev/null 2>&1
  # Inclusive instructions of the loop's runs: one iteration, which alone outlasts min_time.
  callgrind_annotate --inclusive=yes "$work/$1.out" | grep 'TLCPUModule::Run' | head -1 |
    awk '{gsub(",", "", $1); print $1}'
}
empty=$(loop EmptyLoop)
for name in GetIntegerProperty Copy Pi; do
  total=$(loop "$name")
  echo "$name: $(( (total - empty) / calls )) instructions per call"
done
