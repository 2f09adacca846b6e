#pragma once
// The full path of the running program's own executable file.
#include <string>

namespace platform {

// The path the system reports for the running executable (symbolic links
// resolved), or "" when it cannot be read.
std::string executable_path();

}  // namespace platform
