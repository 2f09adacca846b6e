// Opens the Display as the program's start-up does and ends as it does when
// the window cannot be used: status 1. Prints nothing of its own unless the
// Display left its window open after reporting a failure.
#include <cstdio>

#include "graphics/display.h"
#include "platform/glfw27.h"

int main() {
  int width = 1024, height = 768;
  Display display("Halvora", &width, &height, 400, 100, true);
  if (!display.opened) {
    if (glfw27::glfwGetWindowParam(glfw27::GLFW_OPENED) != 0) std::printf("window left open\n");
    return 1;
  }
  return 0;
}
