# Warning flags for every target of the project.
if(MSVC)
  add_compile_options(/W4)
else()
  add_compile_options(-Wall -Wextra -Wpedantic)
  if(DIALWIRE_WERROR)
    add_compile_options(-Werror)
  endif()
endif()
