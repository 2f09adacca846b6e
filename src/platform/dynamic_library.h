#pragma once
// Loading a shared library at run time and looking up one of its exports, the
// way the graphics-driver interface is reached where it exists.

namespace platform {

// Loads the library (a bare name is searched the usual way, a path is taken
// as it is) and keeps it loaded until the process ends: callers hold on to
// its functions for the rest of the run. nullptr when it cannot be loaded.
void* load_library(const char* name);

// The address of the export `name` of a library from load_library, or
// nullptr when the library has no such export.
void* library_symbol(void* library, const char* name);

}  // namespace platform
