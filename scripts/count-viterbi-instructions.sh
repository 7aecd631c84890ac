#!/usr/bin/env bash
# Guest instructions per decoded bit of each Viterbi path of the arm64 tree, counted under
# qemu-user, where times mean nothing. Debian's qemu-user has no TCG plugins, so qemu logs
# each translated block's instructions (-d in_asm) and each execution of a block (-d exec,
# with nochain so that chained blocks are logged too); the instructions executed are the
# sum over executions of their block's length. viterbi-count decodes a frame's window 1
# and 1 + N times: the difference, over N windows' bits, is the cost per bit without the
# program's start.
#   scripts/count-viterbi-instructions.sh [BUILD_DIR (build/arm64)] [N (4)]
set -euo pipefail

build=${1:-build/arm64}
extra=${2:-4}
cmake --build "$build" --target viterbi-count >/dev/null
program="$build/bin/viterbi-count"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

count() {  # path windows -> "instructions bits-per-window"
  qemu-aarch64 -L / -d in_asm,exec,nochain -D "$log" "$program" "$1" "$2" >/dev/null
  python3 - "$log" <<'PY'
import re, sys
length = {}
total = 0
block = None
with open(sys.argv[1], errors="replace") as log:
    for line in log:
        if line.startswith("Trace "):
            pc = int(line.split("[", 1)[1].split("/")[1], 16)
            total += length[pc]
        elif line.startswith("IN:"):
            block = None
        elif line.startswith("0x"):
            address = int(line.split(":", 1)[0], 16)
            if block is None:
                block = address
                length[block] = 0
            length[block] += 1
        elif not line.strip():
            block = None
print(total)
PY
}

bits=$(qemu-aarch64 -L / "$program" neon 1 | awk '{print $2}')
for path in portable neon; do
  one=$(count "$path" 1)
  more=$(count "$path" $((1 + extra)))
  awk -v p="$path" -v a="$one" -v b="$more" -v n="$extra" -v bits="$bits" \
    'BEGIN { printf "%-9s %.1f instructions per decoded bit\n", p, (b - a) / (n * bits) }'
done
