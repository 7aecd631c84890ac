#!/usr/bin/env bash
# Peak memory and open file descriptors of the two programs over long runs:
#   1. lrit-decode on a recording of random bytes (default 1 GB);
#   2. lrit-capture on the simulated receiver looping over the bundled sample (default
#      600 s).
# Both are sampled every few seconds from /proc (resident set size and open descriptors);
# the figures show whether either grows with the length of the run.
#
#   scripts/measure-resources.sh <bin dir> [MB of random recording] [seconds of capture]
#
# Needs about the recording's size free under ${TMPDIR:-/tmp}. Prints a summary per
# program; the peak resident set size comes from the kernel (GNU time's %M).
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <bin dir> [MB of random recording, default 1024] [capture seconds, default 600]" >&2
  exit 2
fi
bin=$1
megabytes=${2:-1024}
seconds=${3:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lrit-resources-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Samples a process until it ends (or for at most $2 seconds): "elapsed rss_kb fds".
sample() {
  local pid=$1 limit=$2 every=$3 start now rss fds
  start=$(date +%s)
  while kill -0 "$pid" 2>/dev/null; do
    now=$(( $(date +%s) - start ))
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    [ -n "$rss" ] && echo "$now $rss $fds"
    [ "$now" -ge "$limit" ] && break
    sleep "$every"
  done
}

summarise() {  # name, samples file, peak RSS from getrusage (kB) or empty
  awk -v name="$1" -v peak="$3" '
    $3 == 0 { next }  # the process was ending
    !seen++ { first_rss = $2; first_fd = $3 }
    { if ($2 > max_rss) max_rss = $2; if ($3 > max_fd) max_fd = $3; if (min_fd == "" || $3 < min_fd) min_fd = $3
      last_rss = $2; last_fd = $3; n++ }
    END {
      printf "%s: %d samples; RSS first %.1f MB, last %.1f MB, highest %.1f MB", name, n,
             first_rss / 1024, last_rss / 1024, max_rss / 1024
      if (peak != "") printf " (peak from the kernel %.1f MB)", peak / 1024
      printf "; open descriptors %d to %d\n", min_fd, max_fd
    }' "$2"
}

echo "== lrit-decode on the bundled sample (254 units), for comparison"
mkdir -p "$work/small-out"
/usr/bin/time -f "%M %e" -o "$work/small.time" \
  "$bin/lrit-decode" --output-dir "$work/small-out" "$root/samples/sample.units" 2> /dev/null
read -r small_peak small_elapsed < "$work/small.time"
echo "peak RSS $(awk -v k="$small_peak" 'BEGIN { printf "%.1f", k / 1024 }') MB after ${small_elapsed}s"

echo
echo "== lrit-decode on $megabytes MB of random bytes"
mkdir -p "$work/decode-out"
# The sample's units first: lrit-decode refuses a recording whose first records are not
# frames, and the point here is the frame walk over garbage.
{ cat "$root/samples/sample.units"; head -c "$((megabytes * 1024 * 1024))" /dev/urandom; } \
  > "$work/random.units"
# Once sampled from /proc while it runs (the descriptors it holds), once under GNU time
# for the kernel's peak RSS.
"$bin/lrit-decode" --format units --output-dir "$work/decode-out" "$work/random.units" \
  > /dev/null 2> /dev/null &
sample $! 100000 0.01 > "$work/decode.samples"
wait $!
rm -rf "$work/decode-out" && mkdir -p "$work/decode-out"
/usr/bin/time -f "%M %e" -o "$work/decode.time" \
  "$bin/lrit-decode" --format units --output-dir "$work/decode-out" "$work/random.units" \
  > /dev/null 2> "$work/decode.err"
status=$?
read -r peak elapsed < "$work/decode.time"
rm -f "$work/random.units"
files=$(find "$work/decode-out" -type f | wc -l)
echo "exit status $status after ${elapsed}s; $files files created from the random bytes"
tail -n 3 "$work/decode.err"
summarise lrit-decode "$work/decode.samples" "$peak"
awk -v mb="$megabytes" -v s="$elapsed" 'BEGIN { printf "throughput %.0f MB/s\n", mb * 1.048576 / s }' 

echo
echo "== lrit-capture on the looping simulated receiver for ${seconds}s"
mkdir -p "$work/capture-out"
(cd "$work/capture-out" &&
 LRIT_SIMULATED_RECEIVER="$root/samples/sample.units" LRIT_SIMULATED_RECEIVER_LOOP=1 \
 exec "$bin/lrit-capture" < /dev/null > "$work/capture.out" 2> "$work/capture.err") &
capture_pid=$!
sample "$capture_pid" "$seconds" 10 > "$work/capture.samples"
kill -TERM "$capture_pid"
wait "$capture_pid"
echo "exit status $? after SIGTERM; files in the output directory: $(ls "$work/capture-out" | wc -l)"
summarise lrit-capture "$work/capture.samples" ""
