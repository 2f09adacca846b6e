// The input snapshot with its two sides on two threads, as in the program:
// one thread captures batches of events (the frame loop), another runs input
// passes as fast as it can, polling and warping the pointer (the audio
// callback).
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace in = glfw27::input;
using namespace glfw27;

// The capturing thread plays a device: it moves the pointer only to the
// right, clicks, scrolls, and follows the warps it takes. The passing thread
// warps the pointer up by one pixel from where it sees it, now and then.
// Every click must reach the passes once, the pointer seen by the passes
// must never go left nor down (no position from before a warp), no motion
// to the right may be lost, and in the end both sides agree on pointer and
// wheel.
TEST(InputSnapshotThreads, CaptureAndPassesRunConcurrently) {
  in::reset();
  constexpr int kBatches = 3000;
  std::atomic<bool> batches_done{false};
  std::atomic<bool> warps_stopped{false};
  std::atomic<bool> capture_done{false};
  int clicks_sent = 0;
  std::atomic<int> presses_seen{0};
  int wheel_sent = 0;
  double device_x = 0.0, device_y = 1000.0;
  double motion_sent = 0.0;  // the device only ever moves right
  bool stalled = false;

  std::thread capture([&] {
    uint32_t rng = 12345;
    auto next = [&rng] {
      rng = rng * 1664525u + 1013904223u;
      return rng >> 8;
    };
    auto follow_warp = [&] {
      const in::Warp w = in::begin_batch();
      if (w.pending) {
        device_x = w.x;
        device_y = w.y;
      }
    };
    for (int b = 0; b < kBatches; ++b) {
      follow_warp();
      const uint32_t r = next();
      device_x += 1 + r % 3;
      motion_sent += 1 + r % 3;
      in::move_pointer(device_x, device_y);
      if (r % 5 == 0) {
        // A pass thread that keeps up at all: the queue never fills, which
        // would merge states and may lose clicks by design.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clicks_sent - presses_seen.load() > 16) {
          if (std::chrono::steady_clock::now() > give_up) {
            stalled = true;  // clicks are being lost
            break;
          }
          std::this_thread::yield();
        }
        if (stalled) break;
        in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
        in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
        ++clicks_sent;
        device_x += 1;
        motion_sent += 1;
        in::move_pointer(device_x, device_y);
      }
      if (r % 7 == 0) {
        const int notches = (r >> 4) % 2 ? 1 : -1;
        in::scroll(notches);
        wheel_sent += notches;
      }
      in::end_batch();
      if (r % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    batches_done.store(true);
    while (!warps_stopped.load()) std::this_thread::yield();
    follow_warp();  // the last warp the passes asked for
    in::end_batch();
    capture_done.store(true);
  });

  int warps = 0;
  int prev_x = -1, prev_y = 1 << 30;
  bool prev_down = false;
  bool ordered = true;
  int passes = 0;
  auto pass = [&](bool may_warp) {
    in::begin_pass();
    ++passes;
    const bool down = glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
    if (down && !prev_down) ++presses_seen;
    prev_down = down;
    int x = 0, y = 0;
    glfwGetMousePos(&x, &y);
    // Until the first batch arrives the passes see the pointer at 0, 0; from
    // then on the device has moved right. Warps start only then too: a warp
    // asked for before any pointer was seen is exact and would drop the
    // motion made so far.
    if (x == 0) return;
    if (x < prev_x || y > prev_y) ordered = false;
    prev_x = x;
    prev_y = y;
    if (may_warp && passes % 7 == 0) {
      glfwSetMousePos(x, y - 1);
      ++warps;
      prev_y = y - 1;
    }
  };
  while (!batches_done.load()) pass(true);
  warps_stopped.store(true);
  while (!capture_done.load()) pass(false);
  for (int i = 0; i < 300; ++i) pass(false);  // drain the queue
  capture.join();

  ASSERT_FALSE(stalled) << "passes stopped seeing clicks";
  EXPECT_TRUE(ordered) << "a pass saw the pointer go back";
  EXPECT_GT(warps, 10);
  EXPECT_EQ(presses_seen, clicks_sent);
  EXPECT_FALSE(prev_down);
  EXPECT_EQ(glfwGetMouseWheel(), wheel_sent);
  int x = 0, y = 0;
  glfwGetMousePos(&x, &y);
  EXPECT_EQ(x, static_cast<int>(device_x));
  // Warps move the pointer up only: every bit of motion to the right is seen.
  EXPECT_EQ(x, static_cast<int>(motion_sent));
  EXPECT_EQ(y, static_cast<int>(device_y));
  in::reset();
}

// The frame loop polls Escape from its own thread while the passes run.
TEST(InputSnapshotThreads, FrameThreadReadsLatestWhilePassesRun) {
  in::reset();
  std::atomic<bool> stop{false};
  std::thread passes([&] {
    while (!stop.load()) {
      in::begin_pass();
      (void)glfwGetKey(GLFW_KEY_LSHIFT);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const bool down = i % 2 == 0;
    in::set_key(GLFW_KEY_ESC, down);
    in::end_batch();
    ASSERT_EQ(glfwGetKey(GLFW_KEY_ESC), down ? GLFW_PRESS : GLFW_RELEASE);
  }
  stop.store(true);
  passes.join();
  in::reset();
}
