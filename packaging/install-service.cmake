# Installs the service files, at install time, for the prefix installed to (make
# install's PREFIX, /usr in the Debian package): the systemd units with the programs' and
# environment files' paths filled in, the environment files, the user and the receiver's
# and the SDR dongles' udev rules. Expects LRIT_PACKAGING_DIR (this folder), LRIT_PACKAGING_BUILD_DIR (its place
# in the build tree, where the filled-in units are made: never the folder make install
# runs in, which may be the checkout) and LRIT_BINDIR (bin, relative).
#
# Everything goes under the prefix where systemd and udev look (PREFIX/lib/systemd/system,
# PREFIX/lib/sysusers.d, PREFIX/lib/udev/rules.d), except the environment files: /etc/default
# for the prefix /usr as Debian has it, PREFIX/etc/default otherwise.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc "${prefix}/etc")
endif()
set(LRIT_BIN_DIR "${prefix}/${LRIT_BINDIR}")
set(LRIT_ENV_DIR "${etc}/default")

foreach(unit lrit-capture lrit-decode-subscribe lrit-decode-sdr)
  configure_file("${LRIT_PACKAGING_DIR}/systemd/${unit}.service.in"
                 "${LRIT_PACKAGING_BUILD_DIR}/${unit}.service" @ONLY)
  file(INSTALL "${LRIT_PACKAGING_BUILD_DIR}/${unit}.service"
       DESTINATION "${prefix}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
# An environment file already there holds the station's own options: a new install keeps
# it (and make uninstall, which removes what was installed, leaves it).
foreach(options lrit-capture lrit-decode-subscribe lrit-decode-sdr)
  if(EXISTS "$ENV{DESTDIR}${LRIT_ENV_DIR}/${options}")
    message(STATUS "Kept: $ENV{DESTDIR}${LRIT_ENV_DIR}/${options} (the station's options)")
  else()
    file(INSTALL "${LRIT_PACKAGING_DIR}/default/${options}" DESTINATION "${LRIT_ENV_DIR}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
file(INSTALL "${LRIT_PACKAGING_DIR}/sysusers.d/lrit.conf"
     DESTINATION "${prefix}/lib/sysusers.d" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${LRIT_PACKAGING_DIR}/udev/60-lrit-receiver.rules"
                  "${LRIT_PACKAGING_DIR}/udev/60-lrit-sdr.rules"
     DESTINATION "${prefix}/lib/udev/rules.d" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
