# Makes the browser page that dialwire serves from the files of its folder:
# index.html with each <script src="NAME"></script> of that folder replaced by
# the script itself, so that the page is one self-contained file. Writes it
# as OUTPUT_HTML and as the C++ source OUTPUT_CPP that defines
# dialwire::oscquery::detail::kPageHtml (kPageHtmlSize bytes, no terminating
# zero), which Page.cpp declares.
#
#   cmake -DPAGE_DIR=... -DOUTPUT_HTML=... -DOUTPUT_CPP=... -P EmbedPage.cmake
#
# Fails when a script holds "</script" (it would end the element early) or
# when the page reaches 100 KiB.
foreach(var PAGE_DIR OUTPUT_HTML OUTPUT_CPP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedPage.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${PAGE_DIR}/index.html" page)
string(REGEX MATCHALL "<script src=\"[A-Za-z0-9_.-]+\"></script>" tags "${page}")
foreach(tag IN LISTS tags)
  string(REGEX REPLACE "<script src=\"([^\"]+)\"></script>" "\\1" name "${tag}")
  file(READ "${PAGE_DIR}/${name}" script)
  string(TOLOWER "${script}" lower)
  string(FIND "${lower}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "EmbedPage.cmake: ${name} holds \"</script\"")
  endif()
  string(REPLACE "${tag}" "<script>\n${script}</script>" page "${page}")
endforeach()

string(LENGTH "${page}" size)
if(size GREATER_EQUAL 102400)
  message(FATAL_ERROR "EmbedPage.cmake: the page has ${size} bytes, 100 KiB or more")
endif()
file(WRITE "${OUTPUT_HTML}" "${page}")

# As bytes, so that no string literal limit or escape applies.
file(READ "${OUTPUT_HTML}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," array "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" array "${array}")
file(WRITE "${OUTPUT_CPP}"
  "// Made by cmake/EmbedPage.cmake from ${PAGE_DIR}: do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace dialwire::oscquery::detail {\n\n"
  "extern std::size_t const kPageHtmlSize;\n"
  "extern char const kPageHtml[];\n\n"
  "std::size_t const kPageHtmlSize = ${bytes};\n"
  "char const kPageHtml[] = {\n${array}\n};\n\n"
  "} // namespace dialwire::oscquery::detail\n")
