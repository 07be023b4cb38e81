#!/usr/bin/env bash
# Runs every fuzz target of a build folder on its seed corpus for FUZZ_SECONDS seconds each (default 30).
# New inputs go to <build>/fuzz-work, never into the checked-in corpus. The first failure ends the run.
# FUZZ_PARALLEL=1 runs all targets at once (at low priority), for long manual runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}

run_one() {
    local name=$1 work="$build/fuzz-work/$1"
    mkdir -p "$work/corpus" "$work/artifacts"
    if ! nice "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "fuzz/corpus/$name" \
        >"$work/log" 2>&1; then
        echo "fuzz_$name FAILED; the input is in $work/artifacts/, the log in $work/log:"
        tail -n 60 "$work/log"
        return 1
    fi
    echo "fuzz_$name: $(grep -o 'number_of_executed_units: [0-9]*' "$work/log" | cut -d' ' -f2) executions in ${seconds} s"
}

names=()
for source in fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name#fuzz_}")
done

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    pids=()
    for name in "${names[@]}"; do
        run_one "$name" &
        pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    exit $status
fi
for name in "${names[@]}"; do
    run_one "$name"
done
