# DIALWIRE_SANITIZE selects the sanitizers every target is built with.
if(DIALWIRE_SANITIZE)
  if(NOT DIALWIRE_SANITIZE MATCHES "^(address|undefined|address,undefined|undefined,address|thread)$")
    message(FATAL_ERROR "DIALWIRE_SANITIZE must be 'address,undefined' or 'thread', not '${DIALWIRE_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${DIALWIRE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${DIALWIRE_SANITIZE})
endif()

# GCC's flow analysis reports false "may be used uninitialized" warnings in
# the standard library (std::regex, std::function) once sanitizers instrument
# it; they would fail a -Werror build.
if(DIALWIRE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# Asio's handler recycling uses std::atomic_thread_fence, which GCC warns about
# under the thread sanitizer (-Wtsan).
if(DIALWIRE_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-tsan)
endif()
