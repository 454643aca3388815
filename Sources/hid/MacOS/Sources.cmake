# The macOS backend's sources but the factory's, listed once: its own
# CMakeLists.txt builds them on Apple systems, and Tests/macos builds them
# against the stand-in elsewhere (without the factory, whose static
# initialiser the foreign-factory test must leave out).
set(HID_MACOS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DeviceOSX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputMonitoring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManagerOSX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MatchingDictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RunLoopOSX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringConversion.cpp)
set(HID_MACOS_FACTORY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/FactoryOSX.cpp)
