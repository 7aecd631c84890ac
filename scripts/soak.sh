#!/usr/bin/env bash
# A long run with --products and --http, at a downlink's rate: whether memory and open
# descriptors stay flat while files, products and names keep coming. lrit-soak-feed makes
# an endless feed of new images and texts (names never seen before, a damaged file every
# tenth round) and writes it into a FIFO at FRAMES per second; lrit-decode reads it with
# --products and --http while a client polls /api/status and /metrics as the dashboard and
# a Prometheus scrape do. The resident set size and the open descriptors of lrit-decode
# are sampled every 10 s from /proc.
#
#   scripts/soak.sh <bin dir> [seconds, default 1800] [frames per second, default 113]
#
# 113 frames/s is GOES HRIT (927 kbit/s). <bin dir> must hold lrit-decode and
# lrit-soak-feed (the test tree: build/test/bin).
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <bin dir> [seconds] [frames per second]" >&2
  exit 2
fi
bin=$1
seconds=${2:-1800}
rate=${3:-113}
work=$(mktemp -d "${TMPDIR:-/tmp}/lrit-soak-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

mkfifo "$work/feed"
"$bin/lrit-decode" --output-dir "$work/files" --products "$work/products" \
  --http 127.0.0.1:0 --no-input-after 100000 "$work/feed" 2> "$work/decode.err" &
decoder=$!
pids+=("$decoder")
"$bin/lrit-soak-feed" "$rate" "$seconds" > "$work/feed" &
pids+=("$!")
until grep -q "dashboard on" "$work/decode.err"; do
  kill -0 "$decoder" 2>/dev/null || { cat "$work/decode.err"; exit 1; }
  sleep 0.2
done
url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/decode.err" | head -1)

python3 - "$url" "$decoder" "$seconds" > "$work/samples" <<'PY' &
import json, os, sys, time, urllib.request
url, pid, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
start = time.monotonic()
next_sample = 0
while True:
    now = time.monotonic() - start
    try:
        status = json.load(urllib.request.urlopen(url + "api/status", timeout=10))
        urllib.request.urlopen(url + "metrics", timeout=10).read()
    except Exception:
        break
    if now >= next_sample:
        rss = [l.split()[1] for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS:")][0]
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        products = (status.get("products") or {}).get("written", 0)
        print(f"{now:.0f} {rss} {fds} {status['files_completed']} {products}", flush=True)
        next_sample += 10
    if now > seconds + 5:
        break
    time.sleep(2)
PY
poller=$!
pids+=("$poller")
wait "$poller"
wait "${pids[1]}" 2>/dev/null
wait "$decoder"
status=$?

echo "seconds  RSS(MB)  descriptors  files  products"
awk 'NR % 6 == 1 { printf "%7d  %7.1f  %11d  %5d  %8d\n", $1, $2 / 1024, $3, $4, $5 }' "$work/samples"
awk '{ if (!n++) { r0 = $2; f0 = $3 } if ($2 > rmax) rmax = $2; if ($3 > fmax) fmax = $3; r = $2; f = $3; files = $4; prod = $5 }
     END { printf "RSS first %.1f MB, last %.1f MB, highest %.1f MB; descriptors first %d, last %d, highest %d; %d files, %d products\n",
           r0 / 1024, r / 1024, rmax / 1024, f0, f, fmax, files, prod }' "$work/samples"
tail -4 "$work/decode.err"
echo "lrit-decode exit status $status"
