# What `cmake --install` puts in place, and the Debian package that CPack
# builds from the same rules (`cpack -G DEB` in the build directory).
#
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. Installed, below the prefix:
#   bin/dialwire
#   share/man/man1/dialwire.1
#   share/dialwire/examples/powermate.pd     (a Pure Data patch)
#   share/dialwire/examples/two-powermates.pd (the same for two knobs, --all)
#   Linux: lib/udev/rules.d/70-dialwire-powermate.rules
#          lib/systemd/user/dialwire.service
#   macOS: share/dialwire/launchd/org.dialwire.dialwire.plist
#
# The service files name the program by its absolute path. They are written at
# install time, from the prefix in effect then, so that `cmake --install
# --prefix ...` and the package (prefix /usr) each get their own path.

include_guard(GLOBAL)
include(GNUInstallDirs)

get_filename_component(_dialwire_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_dialwire_dist "${_dialwire_root}/dist")
set(_dialwire_generated "${CMAKE_BINARY_DIR}/dist")

if(TARGET dialwire)
  install(TARGETS dialwire RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES "${_dialwire_root}/doc/dialwire.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${_dialwire_root}/doc/examples/powermate.pd"
              "${_dialwire_root}/doc/examples/two-powermates.pd"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dialwire/examples)

# dialwire_install_configured(<template.in> <destination>): installs the
# template with @DIALWIRE_INSTALL_BINDIR@ and @DIALWIRE_INSTALL_DATADIR@
# replaced by the absolute directories of the prefix used at install time.
function(dialwire_install_configured template destination)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(output "${_dialwire_generated}/${name}")
  install(CODE "
    set(DIALWIRE_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(DIALWIRE_INSTALL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
    configure_file(\"${template}\" \"${output}\" @ONLY)
  ")
  install(FILES "${output}" DESTINATION "${destination}")
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES "${_dialwire_dist}/udev/70-dialwire-powermate.rules" DESTINATION lib/udev/rules.d)
  dialwire_install_configured("${_dialwire_dist}/systemd/dialwire.service.in" lib/systemd/user)
elseif(APPLE)
  dialwire_install_configured("${_dialwire_dist}/launchd/org.dialwire.dialwire.plist.in"
                              ${CMAKE_INSTALL_DATADIR}/dialwire/launchd)
endif()

# The package.
set(DIALWIRE_PACKAGE_CONTACT "Dialwire developers <dialwire@localhost>"
    CACHE STRING "Maintainer written into the Debian package")

set(CPACK_PACKAGE_NAME dialwire)
set(CPACK_PACKAGE_VENDOR "Dialwire developers")
set(CPACK_PACKAGE_CONTACT "${DIALWIRE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Griffin PowerMate knob to Open Sound Control bridge")
set(CPACK_PACKAGE_DESCRIPTION
    "dialwire turns every turn and press of a Griffin PowerMate USB knob into an\n"
    "Open Sound Control bundle sent over UDP to 127.0.0.1:8000, for Pure Data,\n"
    "SuperCollider and other OSC programs, and sets the knob's LED from OSC\n"
    "received on 127.0.0.1:7999. A udev rule gives the logged-in user access to\n"
    "the knob, and a systemd user unit starts it with the session.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY dialwire)
if(NOT CPACK_GENERATOR)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries (libudev1, libevdev2, liboscpack1, Boost.Thread, the
# C++ run time), with their versions, from dpkg-shlibdeps on the program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "liblo-tools, puredata, pd-osc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_dialwire_dist}/debian/postinst;${_dialwire_dist}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
