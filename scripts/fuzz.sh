#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz: scripts/fuzz.sh [TARGET|all] [SECONDS]
# Builds what it needs in build-fuzz/ (clang, everything instrumented, AddressSanitizer and
# UBSan), then runs each target for SECONDS (default 60), one after the other, from its
# committed seed corpus and regression cases. New corpus entries go to build-fuzz/corpus/<target>/,
# a failing input to build-fuzz/findings/<target>/; exits non-zero when any target found one.
# Each target's executions and coverage are appended to build-fuzz/fuzz-summary.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

all_targets=(page_message bindings_file agent_output folder_queries addresses state_files)
which=${1:-all}
seconds=${2:-60}
if [ "$which" = all ]; then
  targets=("${all_targets[@]}")
else
  targets=("$which")
  [[ " ${all_targets[*]} " == *" $which "* ]] || { echo "fuzz: no target '$which' (${all_targets[*]})" >&2; exit 2; }
fi

build=build-fuzz
jobs=${ZANFO_FUZZ_BUILD_JOBS:-2}
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S . -B "$build" -DZANFO_FUZZ=ON -DZANFO_BUILD_APP=OFF \
    -DZANFO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/fuzz-configure.log" 2>&1 ||
    { cat "$build/fuzz-configure.log" >&2; exit 1; }
fi
if ! cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1; then
  tail -40 "$build/fuzz-build.log" >&2
  echo "fuzz: the build failed (log: $build/fuzz-build.log)" >&2
  exit 1
fi

# The targets write their files in a temporary folder: a memory-backed one when there is one,
# since the state files are flushed to disk on every write. A target that fails leaves its
# folder behind; this one goes at the end either way.
tmp_base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=/dev/shm; fi
TMPDIR=$(mktemp -d "$tmp_base/zanfo-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -A dict=([page_message]=json [bindings_file]=json [state_files]=json
                 [agent_output]="" [folder_queries]=porcelain [addresses]=uri)
# The largest input each target is given: an address or a stream of a few lines finds what a
# longer one would, at a fraction of the cost of every cut of it.
declare -A max_len=([page_message]=4096 [bindings_file]=4096 [state_files]=4096
                    [agent_output]=1024 [folder_queries]=2048 [addresses]=1024)
summary=$build/fuzz-summary.txt
failed=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
        -max_len="${max_len[$t]}" -artifact_prefix="$findings/")
  [ -n "${dict[$t]}" ] && args+=(-dict="tests/fuzz/dict/${dict[$t]}.dict")
  log=$build/fuzz-$t.log
  echo "fuzz: $t for ${seconds}s"
  status=0
  "$build/tests/fuzz/fuzz_$t" "${args[@]}" "$corpus" "tests/fuzz/corpus/$t" \
    $( [ -d "tests/fuzz/regressions/$t" ] && echo "tests/fuzz/regressions/$t" ) >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  printf '%s %s target=%s seconds=%s execs=%s %s status=%s\n' "$(date -u +%FT%TZ)" \
    "$(git rev-parse --short HEAD 2>/dev/null || echo -)" "$t" "$seconds" "${execs:-?}" \
    "${cov:-}" "$status" | tee -a "$summary"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz: $t found a failing input (log: $log, input in $findings/):" >&2
    grep -E 'ERROR|property broken|SUMMARY|Test unit written' "$log" | head -20 >&2 || true
  fi
done
exit "$failed"
