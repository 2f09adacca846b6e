// The player's work, kept: the real program (see e2e_session.h) with files
// that would stall it, gestures that end on a button, "[undo]" after a
// level gesture and after a blow-up, and two copies of the program working
// in one folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_play.h"
#include "e2e_session.h"

namespace {

using namespace e2e;  // NOLINT: the screen and control helpers
using Clock = std::chrono::steady_clock;

// Starts the program and waits until input is on (the first undo snapshot
// is written then) and a little more.
void start_playing(Session& s) {
  s.start();
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 20)) << s.output() << s.errors();
  Session::pause(500);
}

// The levels a scene file holds, in record order: every node's id and mass
// level, every spring's id and three levels (as bit patterns).
std::string levels_of(const std::vector<unsigned char>& file) {
  const uint32_t nodes = file_word(file, 0), springs = file_word(file, 4);
  std::string out;
  for (uint32_t i = 0; i < nodes; ++i) {
    out += "n" + std::to_string(file_word(file, 8 + 16 * i)) + ":" + std::to_string(file_word(file, 8 + 16 * i + 12)) + " ";
  }
  for (uint32_t i = 0; i < springs; ++i) {
    const size_t at = 8 + 16 * static_cast<size_t>(nodes) + 32 * static_cast<size_t>(i);
    out += "s" + std::to_string(file_word(file, at)) + ":" + std::to_string(file_word(file, at + 12)) + "," +
           std::to_string(file_word(file, at + 16)) + "," + std::to_string(file_word(file, at + 20)) + " ";
  }
  return out;
}

// "[save]", and what it wrote.
std::vector<unsigned char> save_now(Session& s, const Layout& at) {
  s.remove_file("data/user_scene.dat");
  at.press_button(s, kSave);
  EXPECT_TRUE(s.wait_for_file("data/user_scene.dat", 5));
  Session::pause(200);
  return s.read_file("data/user_scene.dat");
}

// A FIFO where "[load]" reads: the load fails at once instead of waiting for
// a writer for ever, the music box still loads and sounds, and Escape ends
// the program in order within two seconds.
TEST(KeepsWorking, AFifoWhereTheUserFileShouldBeStallsNothing) {
  START_SESSION(s, "fifo", screen_options(640, 480, false));
  ASSERT_EQ(mkfifo((s.dir() + "/user/user_scene.dat").c_str(), 0644), 0);
  const Layout at{s.width(), s.height()};
  start_playing(s);

  at.press_button(s, kLoad);
  EXPECT_TRUE(status_shown(s.screenshot_when("fifo_load", status_shown))) << "[ error loading scene... ]";
  s.screenshot_when("fifo_error_gone", [](const Image& img) { return !status_shown(img); });
  at.press_button(s, kMusicBox);
  EXPECT_TRUE(music_box_shown(s.screenshot_when("fifo_musicbox", music_box_shown)));
  const Ringing r = strike_and_listen(s, 163, 159, 1.5);
  EXPECT_GT(r.first, 30 * r.before + 1e-4) << "the music box sounds";

  const auto pressed = Clock::now();
  s.press_key("Escape");
  EXPECT_EQ(s.wait_exit(10), 0) << s.errors();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - pressed).count(), 2.0);
}

// A strike drag from the scene that ends on a button ends there and clicks
// nothing: not "[quit]" (the program runs on), not "[new]" (the string stays).
// A click made on "[quit]" still ends the program with status 1.
TEST(KeepsWorking, ADragFromTheSceneEndingOnAButtonClicksNothing) {
  START_SESSION(s, "drag_to_button", screen_options(640, 480, false));
  const Layout at{s.width(), s.height()};
  start_playing(s);
  at.change_tool(s, kStrike, kCraft);
  s.drag(150, 240, 450, 240);
  ASSERT_TRUE(medallion_at(330, 240)(s.screenshot_when("string", medallion_at(330, 240))));
  at.change_tool(s, kCraft, kStrike);

  s.drag(330, 240, at.x(0.35), at.y(0.025));  // onto "[quit]"
  Session::pause(1500);
  EXPECT_TRUE(s.running()) << "a drag released on [quit] ended the program";
  s.drag(270, 240, at.x(0.05), at.y(0.025));  // onto "[new]"
  Session::pause(1500);
  const Image kept = s.screenshot("after_drags");
  EXPECT_GT(scene_area(kept, medallion_light), 40) << "a drag released on [new] emptied the scene";
  EXPECT_FALSE(status_shown(kept)) << "no command ran";

  at.press_button(s, kQuit);
  EXPECT_EQ(s.wait_exit(10), 1);
}

// A size gesture changes the level while the button is held; "[undo]" after
// it brings back the levels from before the gesture, as "[save]" then shows.
TEST(KeepsWorking, UndoTakesBackALevelChange) {
  START_SESSION(s, "undo_level", screen_options(640, 480, false));
  const Layout at{s.width(), s.height()};
  start_playing(s);
  at.change_tool(s, kStrike, kCraft);
  s.drag(150, 240, 450, 240);
  ASSERT_TRUE(medallion_at(270, 240)(s.screenshot_when("string", medallion_at(270, 240))));
  Session::pause(1500);  // at rest
  const std::string before = levels_of(save_now(s, at));

  at.change_tool(s, kCraft, kSize);
  s.move(270, 240);
  Session::pause(300);
  s.button_down(1);
  Session::pause(200);
  for (int i = 0; i < 8; ++i) {
    s.move(282, 240);  // the program puts the pointer back each time
    Session::pause(60);
  }
  s.button_up(1);
  Session::pause(300);
  const std::string sized = levels_of(save_now(s, at));
  EXPECT_NE(sized, before) << "the gesture changed a level";

  at.press_button(s, kUndo);
  Session::pause(300);
  EXPECT_EQ(levels_of(save_now(s, at)), before);
}

// Shrinking a ringing plate's masses to the lightest with Shift makes the
// model blow up: the masses fly off the screen. "[undo]" brings the plate
// back as it was before the shrinking, and it sounds when struck.
TEST(KeepsWorking, UndoBringsBackAPlateThatBlewUp) {
  START_SESSION(s, "undo_blowup", screen_options(640, 480, false));
  const Layout at{s.width(), s.height()};
  start_playing(s);
  at.change_tool(s, kStrike, kCraft);
  s.key_down("shift");
  s.drag(60, 80, 540, 380);
  s.key_up("shift");
  // The gold of the plate's inner masses (its ring is anchored): 8 by 4 of
  // them, 50 pixels apart, from (140, 180) to (490, 330). A plate this large
  // blows up with masses this light; a small one stays stable.
  const auto inner_gold = [](const Image& img) { return img.count(115, 155, 516, 356, e2e::medallion_light); };
  const Image plate = s.screenshot_when("plate", [&](const Image& img) { return inner_gold(img) > 30; });
  const int gold = inner_gold(plate);
  ASSERT_GT(gold, 30);

  // Ringing, its masses made as light as they go: they take off.
  at.change_tool(s, kCraft, kStrike);
  const Ringing first = strike_and_listen(s, 340, 280, 0.5);
  EXPECT_GT(first.first, 20 * first.before + 1e-4) << "the new plate sounds";
  at.change_tool(s, kStrike, kSize);
  s.move(340, 280);
  Session::pause(300);
  s.key_down("shift");
  s.button_down(1);
  Session::pause(200);
  for (int i = 0; i < 16; ++i) {
    s.move(328, 280);
    Session::pause(60);
  }
  s.button_up(1);
  s.key_up("shift");
  const auto gone = [&](const Image& img) { return inner_gold(img) < gold / 10; };
  ASSERT_TRUE(gone(s.screenshot_when("blown_up", gone, 5.0))) << "the plate did not blow up";

  at.press_button(s, kUndo);
  const auto back = [&](const Image& img) { return inner_gold(img) > gold / 2; };
  EXPECT_TRUE(back(s.screenshot_when("undone", back))) << "the plate is back";
  at.change_tool(s, kSize, kStrike);
  // On the very pixel the size tool kept putting the pointer back on, which
  // the window library no longer reports a move onto.
  const Ringing r = strike_and_listen(s, 340, 280, 1.0);
  EXPECT_GT(r.first, 20 * r.before + 1e-4) << "and it sounds";
  EXPECT_LE(r.peak, 1.1);
}

// A level tool puts the pointer back on the pixel it was pressed on; the
// window library then reports no move onto that pixel. A press there after
// the pointer went elsewhere still acts there: on the music box's medallion
// under it, not on the tool label or the "[new]" the pointer went over
// without a click (which would change the tool, or empty the scene).
TEST(KeepsWorking, APressWhereALevelToolPutThePointerBackActsThere) {
  struct Case {
    const char* what;
    int x, y;          // a medallion of the music box
    int over_x, over_y;  // where the pointer goes in between, without a click
  };
  const Case cases[] = {
      {"over the [muffle] label", 158, 442, 1216, 382},
      {"over [new]", 551, 521, 64, 18},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    START_SESSION(s, "warp_pixel_" + std::to_string(n++), screen_options(1280, 720, false));
    const Layout at{s.width(), s.height()};
    start_playing(s);
    at.press_button(s, kMusicBox);
    Session::pause(1500);
    at.change_tool(s, kStrike, kSize);  // the "[size]" label at (1216, 403)
    const std::vector<unsigned char> loaded = save_now(s, at);
    ASSERT_EQ(file_word(loaded, 0), 90u) << "the music box";

    // Press, three moves of 8 pixels to the right, release.
    const auto size_gesture = [&] {
      s.move(c.x, c.y);
      Session::pause(300);
      s.button_down(1);
      Session::pause(200);
      for (int i = 0; i < 3; ++i) {
        s.move_by(8, 0);
        Session::pause(100);
      }
      s.button_up(1);
      Session::pause(300);
    };
    // The current tool's label, at the middle of the carousel.
    const auto tool_label = [](const Image& img) { return lit_in(img, 0.88, 0.48, 1.0, 0.52); };
    // The mass level of the node with id `id` in a scene file (as bits); 0
    // when it holds none.
    const auto mass_of = [](const std::vector<unsigned char>& file, uint32_t id) {
      for (uint32_t i = 0; i < file_word(file, 0); ++i) {
        if (file_word(file, 8 + 16 * i) == id) return file_word(file, 8 + 16 * i + 12);
      }
      return 0u;
    };
    size_gesture();
    const std::vector<unsigned char> first = save_now(s, at);
    // The medallion: the one node whose mass the gesture changed.
    std::vector<uint32_t> sized;
    for (uint32_t i = 0; i < file_word(first, 0); ++i) {
      const uint32_t id = file_word(first, 8 + 16 * i);
      if (mass_of(first, id) != mass_of(loaded, id)) sized.push_back(id);
    }
    ASSERT_EQ(sized.size(), 1u) << "the first gesture changed one medallion";

    s.move(c.over_x, c.over_y);
    Session::pause(500);
    s.move(c.x, c.y);  // exactly back
    Session::pause(300);
    const int size_label = tool_label(s.screenshot("back"));
    size_gesture();
    const int label_after = tool_label(s.screenshot("after"));
    const std::vector<unsigned char> second = save_now(s, at);
    EXPECT_EQ(file_word(second, 0), 90u) << "the scene was not emptied";
    EXPECT_NE(mass_of(second, sized[0]), mass_of(first, sized[0])) << "the second gesture changed the medallion";
    EXPECT_NEAR(label_after, size_label, size_label / 10) << "the tool is still [size]";
  }
}

// Two copies of the program in one folder share "data/temp.dat", but each
// "[undo]" brings back its own scene.
TEST(KeepsWorking, TwoCopiesInOneFolderEachUndoIntoTheirOwnScene) {
  START_SESSION(a, "two_a", screen_options(640, 480, false));
  START_SESSION(b, "two_b", screen_options(640, 480, false, &a));
  const Layout at{a.width(), a.height()};
  a.start();
  b.start();
  ASSERT_TRUE(a.wait_for_output("[3] (", 20)) << a.output() << a.errors();
  ASSERT_TRUE(b.wait_for_output("[3] (", 20)) << b.output() << b.errors();
  Session::pause(1500);  // input is on in both
  at.change_tool(a, kStrike, kCraft);
  at.change_tool(b, kStrike, kCraft);
  // Each makes a first string, then a second; each second gesture's
  // snapshot lands in the shared file, b's last.
  a.drag(150, 240, 450, 240);
  b.drag(150, 120, 450, 120);
  a.drag(150, 360, 450, 360);
  b.drag(150, 300, 450, 300);
  Session::pause(500);

  at.press_button(a, kUndo);
  at.press_button(b, kUndo);
  const auto only_at = [](int y) {
    return [y](const Image& img) {
      int elsewhere = 0;
      for (int other : {120, 240, 300, 360}) {
        if (other != y) elsewhere += img.count(100, other - 12, 500, other + 12, e2e::warm);
      }
      return medallion_at(330, y)(img) && elsewhere == 0;
    };
  };
  EXPECT_TRUE(only_at(240)(a.screenshot_when("a_undone", only_at(240)))) << "a's own first string";
  EXPECT_TRUE(only_at(120)(b.screenshot_when("b_undone", only_at(120)))) << "b's own first string";
}

}  // namespace
