#pragma once

#include <string>

namespace dialwire::oscquery {

/// The HTML page served at "/" to a browser (a request whose Accept header
/// asks for text/html before application/json). Pure; any thread.
std::string pageHtml();

} // namespace dialwire::oscquery
