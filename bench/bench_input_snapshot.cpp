// One input pass as the editor polls it: the start of the pass, the four
// watched keys, the pointer, the wheel and the three buttons; with nothing
// new published, after a batch was published, and warping the pointer as the
// level tools do every pass.
#include <benchmark/benchmark.h>

#include "platform/glfw27.h"
#include "platform/input_snapshot.h"

namespace in = glfw27::input;
using namespace glfw27;

namespace {

int poll_like_the_editor() {
  int sum = glfwGetKey(GLFW_KEY_LSHIFT) + glfwGetKey(GLFW_KEY_RSHIFT) + glfwGetKey(GLFW_KEY_LCTRL) +
            glfwGetKey(GLFW_KEY_RCTRL);
  int x = 0, y = 0;
  glfwGetMousePos(&x, &y);
  sum += x + y + glfwGetMouseWheel();
  sum += glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT) + glfwGetMouseButton(GLFW_MOUSE_BUTTON_MIDDLE) +
         glfwGetMouseButton(GLFW_MOUSE_BUTTON_RIGHT);
  return sum;
}

// Runs passes from a published pointer at (100, 100); `before` and `after`
// run around each pass, inside the timing.
template <typename Before, typename After>
void run_passes(benchmark::State& state, Before before, After after) {
  in::reset();
  in::move_pointer(100, 100);
  in::end_batch();
  for (auto _ : state) {
    before();
    in::begin_pass();
    benchmark::DoNotOptimize(poll_like_the_editor());
    after();
  }
  in::reset();
}

void BM_PassNothingNew(benchmark::State& state) {
  run_passes(state, [] {}, [] {});
}
BENCHMARK(BM_PassNothingNew);

// Both sides in turn: a batch that moves the pointer is published, then a
// pass takes it.
void BM_BatchThenPass(benchmark::State& state) {
  double x = 100;
  run_passes(state, [&x] {
    in::move_pointer(x += 1, 100);
    in::end_batch();
  }, [] {});
}
BENCHMARK(BM_BatchThenPass);

void BM_PassWithWarp(benchmark::State& state) {
  run_passes(state, [] {}, [] { glfwSetMousePos(100, 100); });
}
BENCHMARK(BM_PassWithWarp);

}  // namespace
