#include "Page.h"

namespace dialwire::oscquery {

std::string pageHtml() {
    return "<!DOCTYPE html>\n"
           "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>dialwire</title></head>\n"
           "<body><h1>dialwire</h1>\n"
           "<p>This is dialwire's OSCQuery server. Its address space: "
           "<a href=\"/?HOST_INFO\">HOST_INFO</a>, <a href=\"/powermate\">/powermate</a>, "
           "<a href=\"/?DIALWIRE_STATUS\">status</a>.</p>\n"
           "</body></html>\n";
}

} // namespace dialwire::oscquery
