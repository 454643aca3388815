# Finds oscpack, which ships neither a CMake package nor a pkg-config file.
#
# Defines Oscpack_FOUND, Oscpack_INCLUDE_DIR, Oscpack_LIBRARY and the imported
# target Oscpack::Oscpack. Headers are included as <osc/...> and <ip/...>.
find_path(Oscpack_INCLUDE_DIR
  NAMES osc/OscOutboundPacketStream.h
  PATH_SUFFIXES oscpack)
find_library(Oscpack_LIBRARY NAMES oscpack)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Oscpack REQUIRED_VARS Oscpack_LIBRARY Oscpack_INCLUDE_DIR)

if(Oscpack_FOUND AND NOT TARGET Oscpack::Oscpack)
  add_library(Oscpack::Oscpack UNKNOWN IMPORTED)
  set_target_properties(Oscpack::Oscpack PROPERTIES
    IMPORTED_LOCATION "${Oscpack_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Oscpack_INCLUDE_DIR}")
endif()
mark_as_advanced(Oscpack_INCLUDE_DIR Oscpack_LIBRARY)
