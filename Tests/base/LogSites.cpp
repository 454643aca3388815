/*
 * Log statements whose file and line are fixed by #line, so that tests can address them wherever
 * they stand in the source.
 */
#include "LogSites.h"

#include "base/Log.h"

namespace sites {

// Must equal the name in the #line directives.
char const* const kFile = "sites.cpp";

// Each LOG must directly follow its #line, which numbers the very next line.
void debugAt100() {
#line 100 "sites.cpp"
    LOG(base::logDEBUG) << "debug 100";
}

void infoAt200() {
#line 200 "sites.cpp"
    LOG(base::logINFO) << "info 200";
}

void debugAt300() {
#line 300 "sites.cpp"
    LOG(base::logDEBUG) << "debug 300";
}

void debugAt300Again() {
#line 300 "sites.cpp"
    LOG(base::logDEBUG) << "debug 300 again";
}

void debugAt400() {
#line 400 "sites.cpp"
    LOG(base::logDEBUG) << "debug 400";
}

void infoAt500() {
#line 500 "sites.cpp"
    LOG(base::logINFO) << "info 500";
}

} // namespace sites
