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
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <bin dir> [seconds per target]" >&2
  exit 2
fi
bin_dir=$1
seconds=${2:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${FUZZ_WORK_DIR:-$root/fuzz/corpus-work}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "error: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
if [ ! -d "$bin_dir" ]; then
  echo "error: no bin directory $bin_dir (build with -DLRIT_FUZZ=ON first)" >&2
  exit 2
fi

found=0
failed=()
for exe in "$bin_dir"/fuzz-*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  grep -qa LLVMFuzzerTestOneInput "$exe" || continue
  found=$((found + 1))
  name=${exe##*/fuzz-}
  corpus=$work/$name
  artifacts=$work/$name-artifacts
  log=$work/$name.log
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  seeds="no seed corpus"
  if [ -d "$root/fuzz/$name/corpus" ]; then
    cp -R "$root/fuzz/$name/corpus/." "$corpus/"
    seeds="seeds from fuzz/$name/corpus"
  fi
  options=()
  if [ -f "$root/fuzz/$name/options" ]; then
    read -r -a options < "$root/fuzz/$name/options"
  fi

  echo "== fuzz-$name: ${seconds}s, $seeds"
  "$exe" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
  status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  inputs=$(find "$corpus" -type f | wc -l)
  echo "   executions: ${executions:-?}  coverage: ${coverage:-?} edges, ${features:-?} features" \
       " corpus: $inputs inputs  exit: $status"
  if [ "$status" -ne 0 ]; then
    failed+=("fuzz-$name")
    echo "   FAILED; log: $log; reproducers in $artifacts/" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 10 >&2
  fi
done

if [ "$found" -eq 0 ]; then
  echo "error: no fuzz targets (fuzz-*) in $bin_dir" >&2
  exit 2
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "all $found fuzz targets ran ${seconds}s each without a finding"
