#!/usr/bin/env bash
# From IQ to frames through lrit-decode, on IQ that lrit-make-iq makes from the real frames
# of tests/data (Reed-Solomon, randomizer, marker, line code, K=7 code, BPSK with the
# downlink's root-raised-cosine pulse, carrier offset and drift, clock error, AWGN,
# complex int8):
#   frames  frames recovered of 300 at 8, 4, 2, 1, 0 and -0.5 dB Es/N0, GOES-R HRIT at
#           2.4 Msps and GK-2A LRIT at 1.024 Msps, 5 kHz offset drifting 100 Hz/s, 40 ppm;
#   lock    the signal time of the first frame recovered (the end of that frame in the
#           stream: its place among the frames sent, from --record), by carrier offset;
#   cpu     user CPU seconds of lrit-decode (demodulator, channel decoder, frame walk and
#           files) per second of signal on one core (taskset), portable demodulator
#           kernels (LRIT_DEMOD_BASELINE=1) and the vector ones, as Msps per core;
#   arm64   instructions per sample of the demodulator under qemu-user (arm64 tree), as
#           scripts/count-viterbi-instructions.sh counts them, portable and NEON.
#
#   scripts/measure-demod.sh [BUILD_DIR (build/test)] [ARM64_BUILD_DIR (build/arm64)] [CPU (7)]
#
# Sections can be chosen with SECTIONS="frames lock cpu arm64" in the environment.
set -euo pipefail

build=${1:-build/test}
arm64=${2:-build/arm64}
cpu=${3:-7}
sections=${SECTIONS:-frames lock cpu arm64}
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/lrit-measure-demod-XXXXXX")
trap 'rm -rf "$work"' EXIT

rate_of() { [ "$1" = goes-hrit ] && echo 2.4e6 || echo 1.024e6; }
symbol_rate_of() { [ "$1" = goes-hrit ] && echo 927000 || echo 128000; }

make_iq() {  # downlink esn0 offset out [extra options...]
  local link=$1 esn0=$2 offset=$3 out=$4
  shift 4
  "$bin/lrit-make-iq" --downlink "$link" --sample-rate "$(rate_of "$link")" --offset "$offset" \
    --drift 100 --ppm 40 --esn0 "$esn0" --format cs8 -o "$out" "$@" 2>/dev/null
}

decode() {  # downlink iq out-dir [extra options...]
  local link=$1 iq=$2 out=$3
  shift 3
  "$bin/lrit-decode" --downlink "$link" --sample-rate "$(rate_of "$link")" --iq "$iq" \
    -o "$out" "$@" >/dev/null 2>&1 || true
}

if [[ " $sections " == *" frames "* ]]; then
  echo "## Frames recovered of 300 (5 kHz, 100 Hz/s, 40 ppm, cs8)"
  echo
  echo "| Es/N0 (dB) | GOES-R HRIT, 2.4 Msps | GK-2A LRIT, 1.024 Msps |"
  echo "|---|---|---|"
  for esn0 in 8 4 2 1 0 -0.5; do
    row="| $esn0 |"
    for link in goes-hrit gk2a-lrit; do
      make_iq "$link" "$esn0" 5000 "$work/iq.cs8" --real 300
      rm -rf "$work/out"
      decode "$link" "$work/iq.cs8" "$work/out" --stats "$work/stats.json"
      frames=$(jq '.coding.frames' "$work/stats.json")
      row="$row $frames |"
    done
    echo "$row"
  done
  echo
fi

if [[ " $sections " == *" lock "* ]]; then
  echo "## Signal time of the first frame recovered, by carrier offset (40 frames sent)"
  echo
  echo "| Offset (Hz) | HRIT 8 dB | HRIT 0 dB | GK-2A 8 dB | GK-2A 0 dB |"
  echo "|---|---|---|---|---|"
  # The frames sent: the first 40 real ones, recovered once from a clean signal.
  for link in goes-hrit gk2a-lrit; do
    make_iq "$link" 20 0 "$work/clean.cs8" --real 40
    rm -rf "$work/out"
    decode "$link" "$work/clean.cs8" "$work/out" --record "$work/$link.vcdu"
  done
  for offset in 0 10000 -10000 30000 -30000 50000 -50000; do
    row="| $offset |"
    for link in goes-hrit gk2a-lrit; do
      for esn0 in 8 0; do
        make_iq "$link" "$esn0" "$offset" "$work/iq.cs8" --frames "$work/$link.vcdu" \
          --bits-out "$work/bits"
        rm -rf "$work/out"
        decode "$link" "$work/iq.cs8" "$work/out" --record "$work/got.vcdu"
        row="$row $(python3 - "$work/$link.vcdu" "$work/got.vcdu" "$work/bits" \
          "$(symbol_rate_of "$link")" <<'PY'
import os, sys
sent = open(sys.argv[1], "rb").read()
got = open(sys.argv[2], "rb").read() if os.path.exists(sys.argv[2]) else b""
frames = [sent[i:i + 892] for i in range(0, len(sent), 892)]
per_frame = os.path.getsize(sys.argv[3]) / len(frames)  # coded symbols of a CADU
if len(got) < 892:
    print("none")
else:
    first = frames.index(got[:892])
    print("%.3f s (frame %d, %d of %d)" % ((first + 1) * per_frame / float(sys.argv[4]), first + 1,
                                           len(got) // 892, len(frames)))
PY
        ) |"
      done
    done
    echo "$row"
  done
  echo
fi

if [[ " $sections " == *" cpu "* ]]; then
  echo "## CPU of lrit-decode --iq on one core (taskset -c $cpu), 300 frames at 8 dB"
  echo
  echo "| Signal | Demodulator kernels | User CPU s per s of signal | Msps per core |"
  echo "|---|---|---|---|"
  for link in goes-hrit gk2a-lrit; do
    make_iq "$link" 8 5000 "$work/iq.cs8" --real 300
    samples=$(($(stat -c %s "$work/iq.cs8") / 2))
    rate=$(rate_of "$link")
    for kernels in portable vector; do
      best=""
      for run in 1 2 3; do  # the least of three: the machine is shared
        rm -rf "$work/out"
        env_set=()
        [ "$kernels" = portable ] && env_set=(LRIT_DEMOD_BASELINE=1)
        user=$(env "${env_set[@]}" /usr/bin/time -f %U taskset -c "$cpu" "$bin/lrit-decode" \
          --threads 1 --downlink "$link" --sample-rate "$rate" --iq "$work/iq.cs8" \
          -o "$work/out" 2>&1 >/dev/null | tail -1 || true)
        best=$(awk -v a="$best" -v b="$user" 'BEGIN { print (a == "" || b < a) ? b : a }')
      done
      awk -v l="$link" -v k="$kernels" -v u="$best" -v n="$samples" -v r="$rate" 'BEGIN {
        s = n / r; printf "| %s, %.3g Msps | %s | %.3f | %.1f |\n", l, r / 1e6, k, u / s, n / u / 1e6 }'
    done
  done
  echo
fi

if [[ " $sections " == *" arm64 "* ]]; then
  program="$arm64/bin/demod-count"
  if [ ! -f "$arm64/build.ninja" ]; then
    echo "## arm64: no arm64 tree in $arm64 (make the Makefile's \$(ARM64_BUILD)/build.ninja)"
    exit 0
  fi
  cmake --build "$arm64" --target demod-count >/dev/null
  echo "## arm64 under qemu-user: demodulator instructions per sample (tracking)"
  echo
  echo "| Signal | Kernels | Instructions per sample |"
  echo "|---|---|---|"
  count() {  # kernels link rate file samples -> instructions
    "$(dirname "$0")/qemu-instructions" "$program" "$@"
  }
  for link in goes-hrit gk2a-lrit; do
    rate=$(rate_of "$link")
    make_iq "$link" 8 5000 "$work/iq.cs8" --symbols 200000
    # 0.1 s and 0.15 s of signal: both past the 60 ms search, the difference is tracking.
    one=$(awk -v r="$rate" 'BEGIN { printf "%d", 0.10 * r }')
    two=$(awk -v r="$rate" 'BEGIN { printf "%d", 0.15 * r }')
    for kernels in portable best; do
      a=$(count "$kernels" "$link" "$rate" "$work/iq.cs8" "$one")
      b=$(count "$kernels" "$link" "$rate" "$work/iq.cs8" "$two")
      awk -v l="$link" -v k="$kernels" -v a="$a" -v b="$b" -v n=$((two - one)) \
        'BEGIN { printf "| %s | %s | %.1f |\n", l, k == "best" ? "neon" : k, (b - a) / n }'
    done
  done
  echo
fi
