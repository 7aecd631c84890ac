#!/usr/bin/env bash
# Runs the README's shell blocks (those fenced as ```sh), in order, the way a newcomer
# runs them right after `make demo`: in a scratch copy of the checkout whose build/ is this
# checkout's programs tree and whose demo-output/ is the demo's. Blocks for other systems
# are fenced as ```text and left out. Each block runs with bash -e, within a time limit.
#
#   scripts/check-readme.sh [README]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
readme=${1:-$root/README.md}
limit=${README_BLOCK_SECONDS:-120}

if [ ! -x "$root/build/bin/lrit-decode" ] || [ ! -d "$root/demo-output" ]; then
  echo "error: run make demo first (no build/bin/lrit-decode or demo-output/)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lrit-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The checkout as a clone has it: tracked files only (all files outside build/ when this is
# not a git checkout).
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$work")
else
  (cd "$root" && find . -path ./build -prune -o -type f -print0 | xargs -0 cp --parents -t "$work")
fi
ln -s "$root/build" "$work/build"
cp -r "$root/demo-output" "$work/demo-output"

blocks=$work/.readme-blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^```sh[[:space:]]*$/ { n++; file = sprintf("%s/%03d.sh", dir, n); inside = 1; next }
  inside && /^```[[:space:]]*$/ { inside = 0; close(file); next }
  inside { print > file }
' "$readme"

count=$(find "$blocks" -name '*.sh' | wc -l)
if [ "$count" -eq 0 ]; then
  echo "error: no \`\`\`sh blocks in $readme" >&2
  exit 1
fi

status=0
for block in "$blocks"/*.sh; do
  echo "== README block ${block##*/}:"
  sed 's/^/   $ /' "$block"
  if ! (cd "$work" && timeout --kill-after=10 "$limit" bash -e "$block") </dev/null; then
    echo "error: README block ${block##*/} failed" >&2
    status=1
    break
  fi
done
[ "$status" -eq 0 ] && echo "All $count README blocks ran."
exit "$status"
