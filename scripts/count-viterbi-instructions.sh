#!/usr/bin/env bash
# Guest instructions per decoded bit of each Viterbi path of the arm64 tree, counted under
# qemu-user, where times mean nothing (scripts/qemu-instructions counts them from qemu's
# logs). viterbi-count decodes a frame's window 1
# and 1 + N times: the difference, over N windows' bits, is the cost per bit without the
# program's start.
#   scripts/count-viterbi-instructions.sh [BUILD_DIR (build/arm64)] [N (4)]
set -euo pipefail

build=${1:-build/arm64}
extra=${2:-4}
cmake --build "$build" --target viterbi-count >/dev/null
program="$build/bin/viterbi-count"
count() {  # path windows -> instructions
  "$(dirname "$0")/qemu-instructions" "$program" "$1" "$2"
}

bits=$(qemu-aarch64 -L / "$program" neon 1 | awk '{print $2}')
for path in portable neon; do
  one=$(count "$path" 1)
  more=$(count "$path" $((1 + extra)))
  awk -v p="$path" -v a="$one" -v b="$more" -v n="$extra" -v bits="$bits" \
    'BEGIN { printf "%-9s %.1f instructions per decoded bit\n", p, (b - a) / (n * bits) }'
done
