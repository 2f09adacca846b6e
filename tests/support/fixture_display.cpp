// Linked into every test program that needs an X server: before any test
// runs, DISPLAY is set to the display of the server the "xvfb" fixture
// started. That server took a free display of its own, which it wrote into
// the file named by HALVORA_DISPLAY_FILE; the number is not known before.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const bool g_display_set = [] {
  const char* file = std::getenv("HALVORA_DISPLAY_FILE");
  if (file == nullptr) return false;
  std::FILE* f = std::fopen(file, "r");
  if (f == nullptr) return false;
  int number = -1;
  const bool read = std::fscanf(f, "%d", &number) == 1 && number >= 0;
  std::fclose(f);
  if (read) setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
  return read;
}();

}  // namespace
