# The Debian package, made by CPack from this build (the package's release
# build): `bash packaging/build-deb.sh` builds what it needs and writes
# build/merbit_<version>_amd64.deb and its debug package. The package's files
# are laid out by stage.sh alone; no other install rule of the tree reaches
# the package.
set(MERBIT_STAGE_SCRIPT ${CMAKE_BINARY_DIR}/packaging/stage-deb.cmake)
# CPack stages a DEB under DESTDIR; without one the script refuses rather
# than lay the package out over this machine.
file(GENERATE OUTPUT ${MERBIT_STAGE_SCRIPT} CONTENT
"if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
  message(FATAL_ERROR \"the package is staged under DESTDIR, which cpack sets\")
endif()
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/stage.sh \$ENV{DESTDIR}
  $<TARGET_FILE:Merbit> ${PROJECT_VERSION} $<TARGET_FILE:sqlite_addon> $<TARGET_FILE:merbit-key>
  COMMAND_ERROR_IS_FATAL ANY)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME merbit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Merbit)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Your office, running on this computer")
# Each line of the long description becomes a line of the control file's
# Description as it stands, so it is wrapped here, below 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
Merbit starts a local office server, keeps its log, starts it again when it
stops and shows its page in a window of its own. When the office cannot run,
the window says why and offers to try again, show the log or start fresh.

Connector keys stay in the desktop's keyring (the Secret Service), and local
connectors run in a bubblewrap sandbox. The app folder under /opt/merbit
carries its own Node runtime, a demo office, the connector key tool
merbit-key and a SQLite module for the office.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS ${MERBIT_STAGE_SCRIPT})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/deb)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Merbit developers <packages@merbit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The binaries ship stripped; their symbols (and, with the flags build-deb.sh
# builds with, their debug information) go to merbit-dbgsym, one file per
# build-id under /usr/lib/debug/.build-id, where gdb finds them by itself.
# CPack does the split on every unstripped ELF file of the staged package, so
# node goes the same way as our own binaries and no list of binaries is kept
# by hand; build-deb.sh has fix-dbgsym.sh make a proper Debian package of the
# .ddeb CPack writes.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_THREADS 0)
# What the app runs besides the libraries dpkg-shlibdeps finds: git for the
# office, bubblewrap for local connectors, and a Secret Service for the keys
# (KeePassXC and KWallet serve it once switched on).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, bubblewrap, gnome-keyring | keepassxc | libkf5wallet-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "notification-daemon")
include(CPack)
