#!/bin/sh
# The Debian package of a build tree, made with CPack as make deb makes it, checked with
# dpkg's own tools: its fields and contents (dpkg-deb), the processor its programs are
# for (readelf), and an install and removal with dpkg into a scratch root, where the
# maintainer scripts run with DPKG_ROOT set and create the services' user, and where
# systemd-analyze verify reads the installed units.
# usage: check-deb.sh BUILD_DIR ARCHITECTURE ELF_MACHINE WORK_DIR
set -eu
build=$1 arch=$2 machine=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "check-deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/lrit_*_"$arch".deb) || fail "no lrit_*_$arch.deb made"

# Fields.
[ "$(dpkg-deb -f "$deb" Package)" = lrit ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libftdi1-2 libnng1 libspng0 libjpeg62-turbo systemd; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$d\( \|$\)" || fail "Depends lacks $d: $depends"
done

# Contents: programs, manual pages, units, environment files, user, udev rule.
dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/contents"
for f in ./usr/bin/lrit-capture ./usr/bin/lrit-decode ./usr/bin/lrit-info ./usr/bin/lrit-image \
         ./usr/bin/lrit-products ./usr/share/man/man1/lrit-products.1 \
         ./usr/share/man/man1/lrit-capture.1 ./usr/share/man/man1/lrit-decode.1 \
         ./usr/share/man/man1/lrit-info.1 ./usr/share/man/man1/lrit-image.1 \
         ./usr/lib/systemd/system/lrit-capture.service \
         ./usr/lib/systemd/system/lrit-decode-subscribe.service \
         ./usr/lib/systemd/system/lrit-decode-sdr.service \
         ./etc/default/lrit-capture ./etc/default/lrit-decode-subscribe \
         ./etc/default/lrit-decode-sdr ./usr/lib/sysusers.d/lrit.conf \
         ./usr/lib/udev/rules.d/60-lrit-receiver.rules ./usr/lib/udev/rules.d/60-lrit-sdr.rules; do
  grep -qx "$f" "$work/contents" || fail "$f not in the package"
done
dpkg-deb -e "$deb" "$work/control"
for f in /etc/default/lrit-capture /etc/default/lrit-decode-subscribe /etc/default/lrit-decode-sdr; do
  grep -qx "$f" "$work/control/conffiles" || fail "$f is not a configuration file"
done

# The programs are for the package's processor, stripped.
dpkg-deb -x "$deb" "$work/tree"
for p in "$work"/tree/usr/bin/*; do
  readelf -h "$p" | grep -q "Machine: *$machine" || fail "$p is not for $machine"
  ! readelf -S "$p" | grep -q '\.debug_info' || fail "$p is not stripped"
done

# The SDR dongles the SDR service reads are the plugdev group's: each vendor:product on
# a rule of its own that gives the group the device.
for id in 0bda:2838 0bda:2832 1d50:60a1; do
  grep "ATTR{idVendor}==\"${id%:*}\", ATTR{idProduct}==\"${id#*:}\"" \
      "$work/tree/usr/lib/udev/rules.d/60-lrit-sdr.rules" | grep -q 'GROUP="plugdev"' ||
    fail "no udev rule gives plugdev the dongle $id"
done

# Every library a program needs comes from a package the package depends on (the list is
# declared by hand): the package that holds the library on this machine, where multiarch
# keeps the arm64 ones too; the C and C++ runtime come with libc6, libstdc++6, libgcc-s1.
case "$arch" in amd64) triplet=x86_64-linux-gnu ;; arm64) triplet=aarch64-linux-gnu ;; *) triplet=$arch ;; esac
for p in "$work"/tree/usr/bin/*; do
  for soname in $(readelf -d "$p" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tee -a "$work/needed"); do
    # The sanitizers' runtimes come with a sanitizer test tree, never with a package,
    # which is made from the programs' own tree.
    case "$soname" in libasan.so.*|libubsan.so.*|libtsan.so.*|liblsan.so.*) continue ;; esac
    owner=$(dpkg -S "*/$soname" 2>/dev/null |
              awk -F': ' -v a="/usr/lib/$triplet/$soname" -v b="/lib/$triplet/$soname" \
                '$2 == a || $2 == b { print $1; exit }' | cut -d: -f1) || true
    [ -n "$owner" ] || fail "$p needs $soname, which no installed $arch package holds"
    case "$owner" in libc6|libstdc++6|libgcc-s1) continue ;; esac
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$owner\( \|$\)" ||
      fail "$(basename "$p") needs $soname from $owner, which Depends lacks: $depends"
  done
done

# The map overlays' data are files, not a library: where a program reads them with
# netCDF, the package that brings them is a dependency too.
if grep -q 'libnetcdf\.so' "$work/needed" 2>/dev/null; then
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *gmt-gshhg-low\( \|$\)" ||
    fail "the programs read maps with netCDF, but Depends lacks gmt-gshhg-low: $depends"
fi

# The units name the installed programs and environment files.
for unit in "$work"/tree/usr/lib/systemd/system/*.service; do
  exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ -x "$work/tree$exec_start" ] || fail "$unit runs $exec_start, not in the package"
  env_file=$(sed -n 's/^EnvironmentFile=-\(.*\)/\1/p' "$unit")
  [ -f "$work/tree$env_file" ] || fail "$unit reads $env_file, not in the package"
done

# Installed into a scratch root by dpkg (whose database starts empty there, so the
# dependencies are not: --force-depends), then removed.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
dpkg="dpkg --root=$root --force-script-chrootless --force-depends --force-architecture --force-not-root"
$dpkg -i "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i failed"; }
$dpkg -s lrit | grep -qx 'Status: install ok installed' || fail "not installed"
[ -x "$root/usr/bin/lrit-decode" ] || fail "lrit-decode not installed"
grep -q '^lrit:' "$root/etc/passwd" || fail "no user lrit made by the package"
grep -q '^plugdev:.*lrit' "$root/etc/group" || fail "user lrit not in plugdev"
# The units as systemd reads them in that root, beside this machine's own units (the
# targets they are ordered after); verify warns about anything it ignores.
cp -Rn /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
log=$(systemd-analyze verify --man=no --root="$root" lrit-capture.service \
        lrit-decode-subscribe.service lrit-decode-sdr.service 2>&1) || { printf '%s\n' "$log"; fail "verify"; }
[ -z "$log" ] || { printf '%s\n' "$log"; fail "verify warned"; }
$dpkg -r lrit > "$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
[ ! -e "$root/usr/bin/lrit-decode" ] || fail "lrit-decode left after removal"
[ -f "$root/etc/default/lrit-capture" ] || fail "configuration removed with the package"
echo "$deb: checked"
