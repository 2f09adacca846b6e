// The input snapshot on one thread: what successive input passes see of the
// batches the capture side publishes, the key codes, the wheel and warps.
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace in = glfw27::input;
using namespace glfw27;

namespace {

class InputSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { in::reset(); }
  void TearDown() override { in::reset(); }

  static std::pair<int, int> pointer() {
    int x = -1, y = -1;
    glfwGetMousePos(&x, &y);
    return {x, y};
  }
};

// A key or button, driven and read through the older interface's codes.
struct Control {
  const char* name;
  bool is_key;
  int code;
};

void set_control(const Control& c, bool down) {
  if (c.is_key) {
    in::set_key(c.code, down);
  } else {
    in::set_button(c.code, down);
  }
}

int read_control(const Control& c) {
  return c.is_key ? glfwGetKey(c.code) : glfwGetMouseButton(c.code);
}

const Control kControls[] = {
    {"left shift", true, GLFW_KEY_LSHIFT},  {"right shift", true, GLFW_KEY_RSHIFT},
    {"left ctrl", true, GLFW_KEY_LCTRL},    {"right ctrl", true, GLFW_KEY_RCTRL},
    {"escape", true, GLFW_KEY_ESC},         {"left button", false, GLFW_MOUSE_BUTTON_LEFT},
    {"right button", false, GLFW_MOUSE_BUTTON_RIGHT},
    {"middle button", false, GLFW_MOUSE_BUTTON_MIDDLE},
};

}  // namespace

// However long the frame, a press and a release published together reach
// two successive passes, and later passes stay released.
TEST_F(InputSnapshot, PressAndReleaseInOneBatchReachTwoPasses) {
  for (const Control& c : kControls) {
    SCOPED_TRACE(c.name);
    in::reset();
    set_control(c, true);
    set_control(c, false);
    in::end_batch();
    in::begin_pass();
    EXPECT_EQ(read_control(c), GLFW_PRESS);
    in::begin_pass();
    EXPECT_EQ(read_control(c), GLFW_RELEASE);
    in::begin_pass();
    EXPECT_EQ(read_control(c), GLFW_RELEASE);
  }
}

TEST_F(InputSnapshot, EveryClickOfABatchGetsItsOwnPasses) {
  for (int i = 0; i < 3; ++i) {
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
  }
  // A key held through the clicks stays held in every pass.
  in::set_key(GLFW_KEY_LSHIFT, true);
  in::end_batch();
  std::string seen;
  for (int pass = 0; pass < 7; ++pass) {
    in::begin_pass();
    seen += glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS ? 'D' : 'u';
  }
  EXPECT_EQ(seen, "DuDuDuu");
  EXPECT_EQ(glfwGetKey(GLFW_KEY_LSHIFT), GLFW_PRESS);
}

// A key pressed in one batch and released in the next is held in between;
// repeated downs (key repeat) change nothing.
TEST_F(InputSnapshot, ChangesAcrossBatchesAndRepeats) {
  in::set_key(GLFW_KEY_RCTRL, true);
  in::set_key(GLFW_KEY_RCTRL, true);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(glfwGetKey(GLFW_KEY_RCTRL), GLFW_PRESS);
  in::begin_pass();
  EXPECT_EQ(glfwGetKey(GLFW_KEY_RCTRL), GLFW_PRESS);
  in::set_key(GLFW_KEY_RCTRL, false);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(glfwGetKey(GLFW_KEY_RCTRL), GLFW_RELEASE);
}

// The pass of a press sees the pointer where the button went down, and the
// pass of the release where it came up, even when all of it is one batch.
TEST_F(InputSnapshot, PressAndReleaseKeepTheirPointer) {
  in::move_pointer(10, 20);
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
  in::move_pointer(30, 40);
  in::move_pointer(50, 60);
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
  in::move_pointer(70, 80);
  in::end_batch();

  in::begin_pass();
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), GLFW_PRESS);
  EXPECT_EQ(pointer(), std::make_pair(10, 20));
  in::begin_pass();
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), GLFW_RELEASE);
  EXPECT_EQ(pointer(), std::make_pair(50, 60));
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(70, 80));
}

// Batches that only move the pointer or the wheel do not queue up behind a
// slow reader: the next pass sees the latest of them.
TEST_F(InputSnapshot, MotionOnlyBatchesFoldIntoOnePass) {
  for (int i = 1; i <= 40; ++i) {
    in::move_pointer(i, 2 * i);
    in::scroll(1);
    in::end_batch();
  }
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(40, 80));
  EXPECT_EQ(glfwGetMouseWheel(), 40);
}

// Motion queued behind a click still waits for the click's passes.
TEST_F(InputSnapshot, MotionAfterAClickWaitsForItsPasses) {
  in::move_pointer(5, 5);
  in::end_batch();
  in::set_button(GLFW_MOUSE_BUTTON_RIGHT, true);
  in::set_button(GLFW_MOUSE_BUTTON_RIGHT, false);
  in::end_batch();
  in::move_pointer(9, 9);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_RIGHT), GLFW_PRESS);
  EXPECT_EQ(pointer(), std::make_pair(5, 5));
  in::begin_pass();
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_RIGHT), GLFW_RELEASE);
  EXPECT_EQ(pointer(), std::make_pair(5, 5));
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(9, 9));
}

TEST_F(InputSnapshot, WheelIsAPositionAddedUpUntilRestart) {
  struct Step {
    double notches;
    int expected;
  };
  const Step steps[] = {{1, 1}, {1, 2}, {-3, -1}, {0.25, -1}, {0.25, 0}, {-0.25, -1}, {2.75, 2}};
  for (const Step& s : steps) {
    in::scroll(s.notches);
    in::end_batch();
    in::begin_pass();
    EXPECT_EQ(glfwGetMouseWheel(), s.expected) << "after " << s.notches;
  }
  in::scroll(5);
  in::set_key(GLFW_KEY_LCTRL, true);
  in::set_button(GLFW_MOUSE_BUTTON_MIDDLE, true);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(glfwGetMouseWheel(), 7);
  // Starting over (a new window) releases everything and puts the wheel at 0.
  in::restart();
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(glfwGetMouseWheel(), 0);
  EXPECT_EQ(glfwGetKey(GLFW_KEY_LCTRL), GLFW_RELEASE);
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_MIDDLE), GLFW_RELEASE);
}

// The older codes read the keys that GLFW 3 reports under its own codes.
TEST_F(InputSnapshot, OlderKeyCodesReadGlfw3Keys) {
  struct Mapping {
    int older;
    int glfw3;
  };
  const Mapping table[] = {
      {GLFW_KEY_ESC, 256},          {GLFW_KEY_LSHIFT, 340},       {GLFW_KEY_RSHIFT, 344},
      {GLFW_KEY_LCTRL, 341},        {GLFW_KEY_RCTRL, 345},        {GLFW_KEY_SPECIAL + 2, 290},
      {GLFW_KEY_SPECIAL + 26, 314}, {GLFW_KEY_SPECIAL + 27, 265}, {GLFW_KEY_SPECIAL + 35, 342},
      {GLFW_KEY_SPECIAL + 38, 257}, {GLFW_KEY_SPECIAL + 46, 320}, {GLFW_KEY_SPECIAL + 62, 335},
      {GLFW_KEY_SPECIAL + 63, 282}, {GLFW_KEY_SPECIAL + 69, 348}, {'A', 65},
      {'Z', 90},                    {'0', 48},                    {' ', 32},
  };
  for (const Mapping& m : table) {
    SCOPED_TRACE(m.older);
    in::reset();
    in::set_key_glfw3(m.glfw3, true);
    in::end_batch();
    in::begin_pass();
    for (const Mapping& other : table) {
      EXPECT_EQ(glfwGetKey(other.older), other.older == m.older ? GLFW_PRESS : GLFW_RELEASE)
          << "reading " << other.older;
    }
    // Driving the snapshot with the older code reaches the same key.
    in::set_key(m.older, false);
    in::end_batch();
    in::begin_pass();
    EXPECT_EQ(glfwGetKey(m.older), GLFW_RELEASE);
  }
  // Letters may be asked for in lower case.
  in::set_key('Q', true);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(glfwGetKey('q'), GLFW_PRESS);
}

TEST_F(InputSnapshot, CodesOutsideTheTablesReadReleased) {
  in::set_key_glfw3(-1, true);      // GLFW 3's unknown key
  in::set_key_glfw3(100000, true);
  in::set_key(GLFW_KEY_SPECIAL + 70, true);
  in::set_button(8, true);
  in::set_button(-1, true);
  for (int k = 0; k <= 348; ++k) in::set_key_glfw3(k, true);
  in::end_batch();
  in::begin_pass();
  for (int code : {-1, 0, 31, 128, 255, GLFW_KEY_SPECIAL, GLFW_KEY_SPECIAL + 70, 100000}) {
    EXPECT_EQ(glfwGetKey(code), GLFW_RELEASE) << code;
  }
  for (int b : {-1, 8, 1000}) EXPECT_EQ(glfwGetMouseButton(b), GLFW_RELEASE) << b;
  EXPECT_EQ(glfwGetKey(GLFW_KEY_ESC), GLFW_PRESS);
}

// A warp moves the pointer every view reports at once, before the capture
// side has done anything.
TEST_F(InputSnapshot, WarpMovesThePointerAtOnce) {
  in::move_pointer(100, 100);
  in::end_batch();
  in::begin_pass();
  ASSERT_EQ(pointer(), std::make_pair(100, 100));
  glfwSetMousePos(30, 40);
  EXPECT_EQ(pointer(), std::make_pair(30, 40));
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(30, 40));
}

// Pointer positions captured before the capture side took the warp never
// bring the older position back; motion the pass had not seen when it
// warped is kept on top of the warp, and motion after it counts.
TEST_F(InputSnapshot, PositionsCapturedBeforeTheWarpDoNotUndoIt) {
  in::move_pointer(100, 100);
  in::end_batch();
  in::begin_pass();
  in::begin_batch();  // the frame's events start before the pass warps
  in::move_pointer(110, 95);
  glfwSetMousePos(30, 40);
  in::move_pointer(112, 95);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(30, 40));

  const in::Warp w = in::begin_batch();
  ASSERT_TRUE(w.pending);
  EXPECT_DOUBLE_EQ(w.x, 30 + 12);
  EXPECT_DOUBLE_EQ(w.y, 40 - 5);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(42, 35));
  // The device now reports positions around the warped pointer.
  in::move_pointer(50, 35);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(50, 35));
  // The warp is taken once.
  EXPECT_FALSE(in::begin_batch().pending);
}

// Warping again before the first warp was taken: the latest wins, and the
// motion kept on top is still measured from the last pointer the pass saw.
TEST_F(InputSnapshot, LatestOfSeveralWarpsIsTaken) {
  in::move_pointer(200, 200);
  in::end_batch();
  in::begin_pass();
  in::begin_batch();
  glfwSetMousePos(10, 10);
  in::move_pointer(203, 200);
  in::end_batch();
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(10, 10));
  glfwSetMousePos(20, 20);
  EXPECT_EQ(pointer(), std::make_pair(20, 20));
  const in::Warp w = in::begin_batch();
  ASSERT_TRUE(w.pending);
  EXPECT_DOUBLE_EQ(w.x, 23);
  EXPECT_DOUBLE_EQ(w.y, 20);
}

// A pass that puts the pointer back where it already sees it asks for
// nothing, so a pass that does so on every run (the level tools) still sees
// every later move: here each frame moves the pointer 12 pixels right of the
// press point and two passes run per frame, each stepping by the sideways
// motion and putting the pointer back.
TEST_F(InputSnapshot, PuttingThePointerBackOnEveryPassStillSeesEachMove) {
  in::move_pointer(100, 50);
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
  in::end_batch();
  int prev_x = 100;
  int steps = 0;
  for (int frame = 0; frame < 6; ++frame) {
    const in::Warp w = in::begin_batch();
    const double at = w.pending ? w.x : 100;
    in::move_pointer(at + 12, 50);
    in::end_batch();
    for (int pass = 0; pass < 2; ++pass) {
      in::begin_pass();
      const std::pair<int, int> p = pointer();
      if (p.first - prev_x > 0) ++steps;
      glfwSetMousePos(100, 50);
      prev_x = 100;
      EXPECT_EQ(pointer(), std::make_pair(100, 50));
    }
  }
  EXPECT_EQ(steps, 6) << "one step for each frame's move";
  // Nothing was asked for by the passes that saw the pointer at the press
  // point: the last request is the last frame's.
  in::begin_pass();
  glfwSetMousePos(100, 50);
  const in::Warp w = in::begin_batch();
  ASSERT_TRUE(w.pending);
  EXPECT_DOUBLE_EQ(w.x, 100);
  EXPECT_FALSE(in::begin_batch().pending);
}

// On a thread that runs no passes (the frame loop), a warp puts the pointer
// exactly where asked, and the calls read the latest published state.
TEST_F(InputSnapshot, OtherThreadsReadTheLatestStateAndWarpExactly) {
  in::move_pointer(100, 100);
  in::set_key(GLFW_KEY_ESC, true);
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
  in::scroll(2);
  in::end_batch();
  EXPECT_EQ(glfwGetKey(GLFW_KEY_ESC), GLFW_PRESS);
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), GLFW_RELEASE);
  EXPECT_EQ(glfwGetMouseWheel(), 2);
  EXPECT_EQ(pointer(), std::make_pair(100, 100));

  in::begin_batch();
  glfwSetMousePos(640, 360);
  in::move_pointer(130, 100);
  in::end_batch();
  EXPECT_EQ(pointer(), std::make_pair(640, 360));
  const in::Warp w = in::begin_batch();
  ASSERT_TRUE(w.pending);
  EXPECT_DOUBLE_EQ(w.x, 640);
  EXPECT_DOUBLE_EQ(w.y, 360);
}

// A warp asked for before any pass saw a pointer is exact too.
TEST_F(InputSnapshot, WarpBeforeAnyPointerWasSeenIsExact) {
  in::begin_pass();  // nothing published yet
  in::begin_batch();
  glfwSetMousePos(7, 8);
  in::move_pointer(300, 300);
  in::end_batch();
  const in::Warp w = in::begin_batch();
  ASSERT_TRUE(w.pending);
  EXPECT_DOUBLE_EQ(w.x, 7);
  EXPECT_DOUBLE_EQ(w.y, 8);
}

// When polling starts late, a resync skips the clicks made meanwhile.
TEST_F(InputSnapshot, ResyncSkipsWhatWasQueued) {
  for (int i = 0; i < 5; ++i) {
    in::move_pointer(i, i);
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
    in::end_batch();
  }
  in::move_pointer(77, 66);
  in::set_key(GLFW_KEY_RSHIFT, true);
  in::end_batch();
  in::request_resync();
  for (int pass = 0; pass < 3; ++pass) {
    in::begin_pass();
    EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), GLFW_RELEASE);
    EXPECT_EQ(glfwGetKey(GLFW_KEY_RSHIFT), GLFW_PRESS);
    EXPECT_EQ(pointer(), std::make_pair(77, 66));
  }
}

// With no passes for a long time the queue fills; publishing goes on, the
// newest state arrives once there is room, and nothing is overwritten.
TEST_F(InputSnapshot, FullQueueKeepsTheNewestStateForLater) {
  for (int i = 0; i < 1000; ++i) {
    in::move_pointer(i, 0);
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
    in::end_batch();
  }
  in::move_pointer(5000, 1);
  in::scroll(3);
  in::end_batch();
  // Threads that run no passes see it at once.
  EXPECT_EQ(pointer(), std::make_pair(5000, 1));
  // The queue still starts with the first click, at its own pointer.
  in::begin_pass();
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), GLFW_PRESS);
  EXPECT_EQ(pointer(), std::make_pair(0, 0));
  in::request_resync();
  in::begin_pass();
  in::end_batch();  // the next frame brings the held-back state
  in::begin_pass();
  EXPECT_EQ(pointer(), std::make_pair(5000, 1));
  EXPECT_EQ(glfwGetMouseWheel(), 3);
  EXPECT_EQ(glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT), GLFW_RELEASE);
}

// Presses are counted where the window's events arrive: a tap whose press
// and release share one batch counts although no published state shows the
// key down, a key held over many batches counts once, and a release alone
// or a restart counts nothing.
TEST_F(InputSnapshot, KeyPressesAreCountedEvenWhenReleasedInTheSameBatch) {
  struct Step {
    bool down;
    bool end_batch;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    uint32_t presses;
    int latest;  // what a thread that runs no passes reads after the steps
  };
  const Case cases[] = {
      {"tap within one batch", {{true, false}, {false, true}}, 1, GLFW_RELEASE},
      {"two taps within one batch", {{true, false}, {false, false}, {true, false}, {false, true}}, 2, GLFW_RELEASE},
      {"held over batches", {{true, true}, {true, true}, {true, true}}, 1, GLFW_PRESS},
      {"press, then release in the next batch", {{true, true}, {false, true}}, 1, GLFW_RELEASE},
      {"release alone", {{false, true}}, 0, GLFW_RELEASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in::reset();
    for (const Step& s : c.steps) {
      in::set_key(GLFW_KEY_ESC, s.down);
      if (s.end_batch) in::end_batch();
    }
    EXPECT_EQ(in::key_presses(GLFW_KEY_ESC), c.presses);
    EXPECT_EQ(glfwGetKey(GLFW_KEY_ESC), c.latest);
    EXPECT_EQ(in::key_presses(GLFW_KEY_LSHIFT), 0u) << "each key counts its own";
  }
  in::reset();
  in::set_key(GLFW_KEY_ESC, true);
  in::end_batch();
  in::restart();
  in::end_batch();
  EXPECT_EQ(in::key_presses(GLFW_KEY_ESC), 1u) << "a restart releases, it presses nothing";
  EXPECT_EQ(in::key_presses(-5), 0u);
}

// The end of the program waits until handled() reaches captured(): that is
// so only once the pass that took the last state captured has ended, a
// resync counts what it skipped, and a state kept back for want of room is
// waited for until a pass has taken it.
TEST_F(InputSnapshot, HandledReachesCapturedOnlyWhenThePassesHaveEnded) {
  // A click, then a key tap, each in a batch of its own: four states.
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, true);
  in::set_button(GLFW_MOUSE_BUTTON_LEFT, false);
  in::end_batch();
  in::set_key(GLFW_KEY_ESC, true);
  in::set_key(GLFW_KEY_ESC, false);
  in::end_batch();
  const uint64_t mark = in::captured();
  EXPECT_EQ(mark, 4u);
  EXPECT_EQ(in::handled(), 0u);
  for (uint64_t pass = 1; pass <= 4; ++pass) {
    in::begin_pass();
    EXPECT_EQ(in::handled(), pass - 1) << "the pass that took a state has not ended yet";
    in::end_pass();
    EXPECT_EQ(in::handled(), pass);
  }
  in::begin_pass();
  in::end_pass();
  EXPECT_EQ(in::handled(), mark) << "a pass with nothing new changes nothing";

  // A resync skips what was queued: it counts as handled.
  for (int i = 0; i < 3; ++i) {
    in::set_button(GLFW_MOUSE_BUTTON_RIGHT, true);
    in::set_button(GLFW_MOUSE_BUTTON_RIGHT, false);
    in::end_batch();
  }
  EXPECT_EQ(in::captured(), mark + 6);
  in::request_resync();
  in::begin_pass();
  in::end_pass();
  EXPECT_EQ(in::handled(), in::captured());

  // A full queue: the state kept back counts as captured, and is handled
  // only after a later batch queued it and a pass took it.
  in::reset();
  uint64_t queued = 0;
  for (; queued < 2000 && in::captured() == queued; ++queued) {
    in::set_button(GLFW_MOUSE_BUTTON_LEFT, queued % 2 == 0);
    in::end_batch();
  }
  const uint64_t with_kept = in::captured();
  EXPECT_GT(with_kept, 0u);
  in::request_resync();
  in::begin_pass();
  in::end_pass();
  EXPECT_LT(in::handled(), with_kept) << "the state kept back is not handled yet";
  in::end_batch();
  in::begin_pass();
  in::end_pass();
  EXPECT_EQ(in::handled(), with_kept);
}
