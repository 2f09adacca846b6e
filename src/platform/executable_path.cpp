#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string executable_path() {
  // readlink does not say when it had to cut the path short, so grow the
  // buffer until the answer leaves room to spare.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    if (buffer.size() >= (size_t{1} << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
