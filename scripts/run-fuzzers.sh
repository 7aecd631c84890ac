#!/usr/bin/env bash
# Runs every libFuzzer target in a bin directory for a bounded time each.
#
#   scripts/run-fuzzers.sh <bin dir> [seconds per target, default 600]
#
# A target is an executable named fuzz-<name> that carries the libFuzzer entry point
# (corpus generators and other helpers beside it are skipped). Its committed seed corpus,
# fuzz/<name>/corpus, is copied into a scratch working corpus under fuzz/corpus-work/
# (FUZZ_WORK_DIR overrides), so the inputs the run adds never bloat the committed one.
# Extra libFuzzer options for a target may be listed in fuzz/<name>/options.
# Prints executions and coverage per target; exits non-zero if any target found a
# crash, leak or timeout (its reproducer is kept in the work directory).
# FUZZ_PARALLEL=N runs up to N targets at once (default 1, one after the other), each in a
# working directory of its own under the work directory: the targets that write files
# check that their working directory does not change, and the others' corpora grow beside
# them. Run it under `nice -n 19` on a machine others build on.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <bin dir> [seconds per target]" >&2
  exit 2
fi
bin_dir=$1
seconds=${2:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${FUZZ_WORK_DIR:-$root/fuzz/corpus-work}
parallel=${FUZZ_PARALLEL:-1}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "error: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
if ! [[ $parallel =~ ^[0-9]+$ ]] || [ "$parallel" -lt 1 ]; then
  echo "error: FUZZ_PARALLEL must be a positive whole number, not '$parallel'" >&2
  exit 2
fi
if [ ! -d "$bin_dir" ]; then
  echo "error: no bin directory $bin_dir (build with -DLRIT_FUZZ=ON first)" >&2
  exit 2
fi
bin_dir=$(cd "$bin_dir" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Runs one target; its report goes to $work/<name>.summary, the first line its exit status.
run_target() {
  local exe=$1 name=${1##*/fuzz-}
  local corpus=$work/$name artifacts=$work/$name-artifacts log=$work/$name.log
  local cwd=$work/$name-cwd summary=$work/$name.summary
  rm -rf "$corpus" "$cwd"
  mkdir -p "$corpus" "$artifacts" "$cwd"
  local seeds="no seed corpus"
  if [ -d "$root/fuzz/$name/corpus" ]; then
    cp -R "$root/fuzz/$name/corpus/." "$corpus/"
    seeds="seeds from fuzz/$name/corpus"
  fi
  local options=()
  if [ -f "$root/fuzz/$name/options" ]; then
    read -r -a options < "$root/fuzz/$name/options"
  fi

  (cd "$cwd" && "$exe" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus") >"$log" 2>&1
  local status=$?

  local executions last coverage features inputs
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  inputs=$(find "$corpus" -type f | wc -l)
  {
    echo "$status"
    echo "== fuzz-$name: ${seconds}s, $seeds"
    echo "   executions: ${executions:-?}  coverage: ${coverage:-?} edges, ${features:-?} features" \
         " corpus: $inputs inputs  exit: $status"
  } >"$summary"
  if [ "$status" -ne 0 ]; then
    {
      echo "   FAILED; log: $log; reproducers in $artifacts/"
      grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 10
    } >"$summary.err"
  fi
}

# Prints a target's report and notes whether it failed.
report() {
  local name=$1 summary=$work/$1.summary
  if [ ! -f "$summary" ]; then
    echo "== fuzz-$name: no report" >&2
    failed+=("fuzz-$name")
    return
  fi
  tail -n +2 "$summary"
  if [ -f "$summary.err" ]; then cat "$summary.err" >&2; fi
  [ "$(head -n 1 "$summary")" = 0 ] || failed+=("fuzz-$name")
}

found=0
failed=()
names=()
running=0
for exe in "$bin_dir"/fuzz-*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  grep -qa LLVMFuzzerTestOneInput "$exe" || continue
  found=$((found + 1))
  name=${exe##*/fuzz-}
  names+=("$name")
  rm -f "$work/$name.summary" "$work/$name.summary.err"
  if [ "$parallel" -eq 1 ]; then
    run_target "$exe"
    report "$name"
  else
    if [ "$running" -ge "$parallel" ]; then
      wait -n
      running=$((running - 1))
    fi
    run_target "$exe" &
    running=$((running + 1))
  fi
done
wait
if [ "$parallel" -gt 1 ]; then
  for name in "${names[@]}"; do report "$name"; done
fi

if [ "$found" -eq 0 ]; then
  echo "error: no fuzz targets (fuzz-*) in $bin_dir" >&2
  exit 2
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "all $found fuzz targets ran ${seconds}s each without a finding"
