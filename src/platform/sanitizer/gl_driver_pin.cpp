// Built into AddressSanitizer builds only (see gl_driver_pin.h).
#include "platform/gl_driver_pin.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace platform {

int pin_gl_driver() {
  // The names first, the reopening after: the walk holds the loader's lock.
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // The program itself comes unnamed.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &names);
  int pinned = 0;
  for (const std::string& name : names) {
    // Not loaded again (the vDSO, which dlopen does not know, is left
    // out): only marked, so that no dlclose unmaps it.
    if (dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) ++pinned;
  }
  return pinned;
}

}  // namespace platform
