#include "Page.h"

#include <cstddef>

namespace dialwire::oscquery {

namespace {

// kPageHtml and kPageHtmlSize: page/index.html with its scripts inlined, made
// at build time by cmake/EmbedPage.cmake.
#include "PageHtml.inc"

} // namespace

std::string pageHtml() {
    return std::string(kPageHtml, kPageHtmlSize);
}

} // namespace dialwire::oscquery
