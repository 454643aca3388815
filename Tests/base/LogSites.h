#pragma once

// Log statements at fixed file names and lines (see LogSites.cpp), so that
// tests can name them in setEnabler().
namespace sites {

extern char const* const kFile;
void debugAt100();
void infoAt200();
void debugAt300();
void debugAt300Again(); // a second statement at the same file and line
void debugAt400();
void infoAt500();

} // namespace sites
