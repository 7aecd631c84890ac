#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing. Safe to
# run again and again.
#   install-deps.sh demo   what the programs need: compiler, CMake, Ninja, libftdi1, nng,
#                          libspng and libjpeg (lrit-image), nlohmann-json (JSON output),
#                          nettle (GK-2A decryption, --keys),
#                          toml++ (products settings), libzip (EMWIN zips), PROJ
#                          (navigation: crops and overlays), netCDF and GSHHG's
#                          coastlines and borders (map overlays, gmt-gshhg-low: its
#                          intermediate resolution suits a 2 km full disk), SoapySDR
#                          (SDR devices for the demodulator) and giflib (products'
#                          animated loops)
#   install-deps.sh full   (default) also the test-only libraries (libaec, libfec,
#                          GoogleTest, Google Benchmark, libnanomsg), clang for the fuzzers,
#                          MinGW-w64 for the Windows build, Chromium and Python's
#                          prometheus_client for the --http tests, systemd's tools for the
#                          service checks, and the arm64 cross build: Debian's cross
#                          compiler, qemu-user and the arm64 libraries (multiarch:
#                          the arm64 architecture is added to dpkg when missing)
set -euo pipefail

set_name=${1:-full}
demo_packages=(cmake ninja-build make pkg-config g++ libftdi1-dev libnng-dev libspng-dev
               libjpeg62-turbo-dev nlohmann-json3-dev
               nettle-dev libtomlplusplus-dev libzip-dev
               libproj-dev libnetcdf-dev gmt-gshhg-low libsoapysdr-dev
               libgif-dev)
test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libaec-dev libpng-dev libnanomsg-dev libfec-dev
  g++-mingw-w64-x86-64
  chromium python3-prometheus-client
  systemd
  g++-aarch64-linux-gnu qemu-user
  libnng-dev:arm64 libspng-dev:arm64 libjpeg62-turbo-dev:arm64 nettle-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libzip-dev:arm64 libaec-dev:arm64 libpng-dev:arm64
  libfec-dev:arm64
  libtomlplusplus-dev:arm64
  # PROJ for the arm64 navigation; netCDF's arm64 -dev package cannot be installed beside
  # the programs' own (libhdf5-dev is one architecture per machine), so the arm64 build
  # has no map overlays and says so.
  libproj-dev:arm64
  # libftdi1-dev is one architecture per machine (not Multi-Arch: same), and the
  # programs' own libftdi1-dev comes first: the arm64 build takes its headers with the
  # arm64 library.
  libftdi1-2:arm64 libusb-1.0-0-dev:arm64
  # No libsoapysdr-dev:arm64: its CMake files are shared with the build machine's package
  # and differ, so the two cannot be installed together; the arm64 tree builds the
  # demodulator without SDR sources (demod/sdr_none.cpp).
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
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
