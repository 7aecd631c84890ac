#!/usr/bin/env bash
# The CPU cost of --http with the dashboard open: lrit-decode reads a live-rate feed of
# GK-2A's real recording (looped) from a FIFO, once without --http and once, at the same
# time and on the same feed rate, with --http and a client that loads the page and then
# polls /api/status and /metrics as the page and a Prometheus scrape do. Each run's user
# and system CPU time comes from /proc/PID/stat at its end.
#
#   scripts/measure-http-cpu.sh <bin dir> [frames per second, default 16] [seconds, default 60]
#
# 16 frames/s is the LRIT rate of GOES (128 kbit/s of 1024-byte CADUs); GOES HRIT (927
# kbit/s) is about 113 and GK-2A HRIT (3 Mbit/s) about 366.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <bin dir> [frames per second] [seconds]" >&2
  exit 2
fi
bin=$1
rate=${2:-16}
seconds=${3:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
recording=$root/tests/data/gk2a-lrit-20190722.vcdu
work=$(mktemp -d "${TMPDIR:-/tmp}/lrit-http-cpu-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# Writes the recording's frames into FIFO $1 at $rate frames per second for $seconds.
feed() {
  python3 - "$recording" "$1" "$rate" "$seconds" <<'PY'
import os, sys, time
path, fifo, rate, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
size = 1024 if path.endswith(".units") else 892
data = open(path, "rb").read()
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
out = os.open(fifo, os.O_WRONLY)
start = time.monotonic()
sent = 0
while True:
    now = time.monotonic() - start
    if now >= seconds:
        break
    due = int(now * rate) + 1
    while sent < due:
        os.write(out, frames[sent % len(frames)])
        sent += 1
    time.sleep(0.01)
os.close(out)
PY
}

# CPU seconds (user + system) of process $1, read just before it ends.
cpu_of() {
  local ticks
  ticks=$(getconf CLK_TCK)
  awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"
}

run() {  # $1: name, $2...: extra options
  local name=$1
  shift
  mkfifo "$work/$name.fifo"
  "$bin/lrit-decode" -f "${recording##*.}" -o "$work/$name-out" "$@" "$work/$name.fifo" \
    2>"$work/$name.err" &
  echo $! >"$work/$name.pid"
  feed "$work/$name.fifo" &
}

run plain
run http --http 127.0.0.1:0
pids=($(cat "$work/plain.pid") $(cat "$work/http.pid"))
# The page: loaded once, then its status every 3 seconds; a scrape every 15.
until grep -q "dashboard on" "$work/http.err"; do sleep 0.1; done
url=$(grep -o 'http://[^ ]*' "$work/http.err")
curl -s "$url" >/dev/null
(
  for ((i = 0; ; i++)); do
    curl -s "${url}api/status" >/dev/null
    ((i % 5 == 0)) && curl -s "${url}metrics" >/dev/null
    sleep 3
  done
) &
poller=$!
# Each run ends when its feed closes the FIFO; its CPU time is read until then.
watch_cpu() {  # $1: name
  local pid now
  pid=$(cat "$work/$1.pid")
  while kill -0 "$pid" 2>/dev/null; do
    now=$(cpu_of "$pid" 2>/dev/null) && echo "$now" >"$work/$1.cpu"
    sleep 0.2
  done
}
watch_cpu plain &
watch_cpu http &
wait "${pids[@]}" 2>/dev/null
sleep 0.5
for name in plain http; do
  last=$(cat "$work/$name.cpu" 2>/dev/null || echo "?")
  printf '%-6s %s CPU seconds in %s s at %s frames/s (%s)\n' "$name" "$last" "$seconds" "$rate" \
    "$(grep -o '[0-9]* frames read' "$work/$name.err" | head -1)"
done
kill "$poller" 2>/dev/null
