#include "Page.h"

#include <cstddef>

namespace dialwire::oscquery {

namespace detail {
// page/index.html with its scripts inlined, kPageHtmlSize bytes without a
// terminating zero: defined in the source that cmake/EmbedPage.cmake makes at
// build time.
extern std::size_t const kPageHtmlSize;
extern char const kPageHtml[];
} // namespace detail

std::string pageHtml() {
    return std::string(detail::kPageHtml, detail::kPageHtmlSize);
}

} // namespace dialwire::oscquery
