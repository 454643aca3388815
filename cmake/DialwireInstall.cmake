# What `cmake --install` puts in place (debian/rules builds the Debian package
# from the same rules).
#
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. Installed, below the prefix:
#   bin/dialwire
#   share/man/man1/dialwire.1
#   share/dialwire/examples/powermate.pd     (a Pure Data patch;
#                                             DIALWIRE_INSTALL_EXAMPLESDIR)
#   share/dialwire/examples/two-powermates.pd (the same for two knobs, --all)
#   share/dialwire/examples/powermate.scd    (SuperCollider, one knob and --all)
#   share/dialwire/examples/options          (the user unit's options file)
#   Linux: lib/udev/rules.d/70-dialwire-powermate.rules
#                                            (DIALWIRE_INSTALL_UDEVRULESDIR)
#          lib/systemd/user/dialwire.service
#          share/metainfo/org.dialwire.dialwire.metainfo.xml   (AppStream)
#   macOS: share/dialwire/launchd/org.dialwire.dialwire.plist
#
# The two directories in brackets are settings, relative to the prefix or
# absolute: the Debian package puts the examples in its documentation folder
# and the rule in /lib/udev/rules.d, where Debian 12's udev package keeps its
# own.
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
set(DIALWIRE_INSTALL_EXAMPLESDIR "${CMAKE_INSTALL_DATADIR}/dialwire/examples"
    CACHE STRING "Where the examples (patches, options file) are installed")
set(DIALWIRE_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed")
install(FILES "${_dialwire_root}/doc/examples/powermate.pd"
              "${_dialwire_root}/doc/examples/two-powermates.pd"
              "${_dialwire_root}/doc/examples/powermate.scd"
              "${_dialwire_root}/doc/examples/options"
        DESTINATION "${DIALWIRE_INSTALL_EXAMPLESDIR}")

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
  install(FILES "${_dialwire_dist}/udev/70-dialwire-powermate.rules" DESTINATION "${DIALWIRE_INSTALL_UDEVRULESDIR}")
  dialwire_install_configured("${_dialwire_dist}/systemd/dialwire.service.in" lib/systemd/user)
  install(FILES "${_dialwire_dist}/appstream/org.dialwire.dialwire.metainfo.xml"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
elseif(APPLE)
  dialwire_install_configured("${_dialwire_dist}/launchd/org.dialwire.dialwire.plist.in"
                              ${CMAKE_INSTALL_DATADIR}/dialwire/launchd)
endif()
