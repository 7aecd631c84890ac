#!/bin/sh
# systemd-analyze verify on the service units, configured with the built programs' paths:
# it fails on errors, and so does this on any warning it prints (unknown keys, bad
# values, missing programs), which verify itself lets pass.
# usage: verify-units.sh UNIT...
set -u
log=$(systemd-analyze verify --man=no "$@" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$log" ]; then
  printf '%s\n' "$log"
  echo "systemd-analyze verify: status $status" >&2
  exit 1
fi
echo "verified: $*"
