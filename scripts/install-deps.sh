#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing. Safe to
# run again and again.
#   install-deps.sh demo   what the programs need: compiler, CMake, Ninja, libftdi1, nng,
#                          libspng and libjpeg (lrit-image), nlohmann-json (JSON output),
#                          toml++ (products settings) and libzip (EMWIN zips)
#   install-deps.sh full   (default) also the test-only libraries (libaec, GoogleTest,
#                          Google Benchmark, libnanomsg), clang for the fuzzers and
#                          MinGW-w64 for the Windows build
set -euo pipefail

set_name=${1:-full}
demo_packages=(cmake ninja-build make pkg-config g++ libftdi1-dev libnng-dev libspng-dev
               libjpeg62-turbo-dev nlohmann-json3-dev
               libtomlplusplus-dev libzip-dev)
test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libaec-dev libpng-dev libnanomsg-dev
  g++-mingw-w64-x86-64
)
case "$set_name" in
  demo) packages=("${demo_packages[@]}") ;;
  full) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [demo|full]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "error: these packages are missing and installing them needs root (apt-get):" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
