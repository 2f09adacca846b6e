// Built into AddressSanitizer builds only (see gl_driver_pin.h).
#include "platform/gl_driver_pin.h"

#include <dlfcn.h>
#include <link.h>

namespace platform {

int pin_gl_driver() {
  int pinned = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* count) {
        // The program itself comes unnamed.
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        // Not loaded again: only marked, so that no dlclose unmaps it.
        if (dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) ++*static_cast<int*>(count);
        return 0;
      },
      &pinned);
  return pinned;
}

}  // namespace platform
