// The editor's input pass driven through the real stream callback and the
// input snapshot: the event word, the press point, the widgets' hover flags
// and clicks, the listening point, the wheel, the six scene commands and the
// undo snapshot, and the end of the process on "[quit]".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "editing_test_support.h"
#include "files/scene_file_io.h"
#include "session_test_support.h"
#include "simulation/test_support.h"

namespace {

using session::kCtrl;
using session::kLeft;
using session::kMiddle;
using session::kRight;
using session::kShift;
using session::Point;
using session::Session;

namespace fs = std::filesystem;

// What a scene is made of: its items, their ends and levels, the anchors'
// places and the free ids; masses may move while blocks are stepped.
std::string structure(const Scene& s) {
  std::ostringstream o;
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = s.nodes[i];
    if (!n.active) continue;
    o << 'n' << i << ' ' << bits(s.mass_levels.level[i]);
    if (n.inv_mass == 0.0f) o << " @" << bits(n.x) << ',' << bits(n.y);
    o << '\n';
  }
  for (int i = 0; i < kMaxSprings; ++i) {
    const Spring& p = s.springs[i];
    if (!p.active) continue;
    o << 's' << i << ' ' << p.a->id << '-' << p.b->id << ' ' << bits(s.stiffness_levels.level[i]) << ' '
      << bits(s.damping_levels.level[i]) << ' ' << bits(s.length_levels.level[i]) << '\n';
  }
  o << "free";
  for (int id : s.free_node_ids) o << ' ' << id;
  o << " /";
  for (int id : s.free_spring_ids) o << ' ' << id;
  return o.str();
}

std::vector<int> hovered_types(const Ui& ui) {
  std::vector<int> out;
  for (const Widget& w : ui.widgets()) {
    if (w.hovered) out.push_back(w.type);
  }
  return out;
}

TEST(InputPass, EventWordReportsOneButtonAndThePressPointFollowsEveryPress) {
  Session s;
  struct Step {
    const char* what;
    std::function<void(Session&)> act;
    int word;
    Point press;
    bool shift, ctrl;
  };
  const Step steps[] = {
      {"rest", [](Session& h) { h.move(300, 300); }, 0, {0, 0}, false, false},
      {"left press", [](Session& h) { h.press(kLeft); }, 41, {300, 300}, false, false},
      {"left held", [](Session& h) { h.move(310, 300); }, 33, {300, 300}, false, false},
      {"left release", [](Session& h) { h.release(kLeft); }, 17, {300, 300}, false, false},
      {"right press", [](Session& h) { h.press(kRight); }, 42, {310, 300}, false, false},
      {"right held", [](Session& h) { h.move(320, 300); }, 34, {310, 300}, false, false},
      // The left press is not reported, but it moves the press point.
      {"left press under right", [](Session& h) { h.press(kLeft); }, 34, {320, 300}, false, false},
      {"both held", [](Session& h) { h.move(330, 300); }, 34, {320, 300}, false, false},
      {"right release", [](Session& h) { h.release(kRight); }, 18, {320, 300}, false, false},
      // The left button shows up held, with no press pass.
      {"left alone", [](Session& h) { h.move(340, 300); }, 33, {320, 300}, false, false},
      {"middle press", [](Session& h) { h.press(kMiddle); }, 44, {340, 300}, false, false},
      {"middle held", [](Session& h) { h.move(341, 300); }, 36, {340, 300}, false, false},
      {"middle release", [](Session& h) { h.release(kMiddle); }, 20, {340, 300}, false, false},
      {"left release", [](Session& h) { h.release(kLeft); }, 17, {340, 300}, false, false},
      {"shift", [](Session& h) { h.key(kShift, true); }, 0, {340, 300}, true, false},
      {"and right ctrl", [](Session& h) { h.key(kCtrl, true); }, 0, {340, 300}, true, true},
      {"shift up", [](Session& h) { h.key(kShift, false); }, 0, {340, 300}, false, true},
      {"right shift", [](Session& h) { h.key(glfw27::GLFW_KEY_RSHIFT, true); }, 0, {340, 300}, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(s);
    EXPECT_EQ(s.editor->input_flags, step.word);
    EXPECT_EQ(s.editor->press_x, step.press.x);
    EXPECT_EQ(s.editor->press_y, step.press.y);
    EXPECT_EQ(s.editor->shift, step.shift);
    EXPECT_EQ(s.editor->ctrl, step.ctrl);
  }
}

TEST(InputPass, PointerAndWheelChangesAreMeasuredFromThePreviousPass) {
  Session s;
  s.move(200, 150);  // the first pass measures from 0
  EXPECT_EQ(s.editor->delta_x, 200);
  EXPECT_EQ(s.editor->delta_y, 150);
  s.move(190, 170);
  EXPECT_EQ(s.editor->mouse_x, 190);
  EXPECT_EQ(s.editor->mouse_y, 170);
  EXPECT_EQ(s.editor->delta_x, -10);
  EXPECT_EQ(s.editor->delta_y, 20);
  s.pass();
  EXPECT_EQ(s.editor->delta_x, 0);
  EXPECT_EQ(s.editor->delta_y, 0);
  s.scroll(2.0);
  EXPECT_EQ(s.editor->wheel, 2);
  EXPECT_EQ(s.editor->delta_wheel, 2);
}

TEST(InputPass, ListeningPointFollowsThePointerEverywhere) {
  Session s(1920, 1080);
  const Point targets[] = {{123, 45}, s.widget(kWidgetNew), s.widget(kWidgetToolCurrent), {1900, 1070}};
  for (const Point& p : targets) {
    s.move(p);
    EXPECT_EQ(s.scene->listen_x.target, static_cast<float>(p.x));
    EXPECT_EQ(s.scene->listen_y.target, static_cast<float>(p.y));
    EXPECT_EQ(s.scene->listen_reach, 2304.0f);
    EXPECT_EQ(s.scene->listen_reach_inv, 1.0f / 2304.0f);
  }
}

TEST(InputPass, OnlyTheWidgetUnderAnIdlePointerIsHovered) {
  Session s;
  s.move(s.widget(kWidgetSave));
  EXPECT_EQ(hovered_types(*s.ui), std::vector<int>{kWidgetSave});
  s.move(s.widget(kWidgetUndo));
  EXPECT_EQ(hovered_types(*s.ui), std::vector<int>{kWidgetUndo});
  // With a button down over a widget the flags stay as they were.
  s.press(kRight);
  s.move(s.widget(kWidgetLoad));
  EXPECT_EQ(hovered_types(*s.ui), std::vector<int>{kWidgetUndo});
  // Over the scene none is hovered, button or not.
  s.move(300, 300);
  EXPECT_TRUE(hovered_types(*s.ui).empty());
  s.release(kRight);
  s.move(s.widget(kWidgetQuit));
  EXPECT_EQ(hovered_types(*s.ui), std::vector<int>{kWidgetQuit});
  s.move(300, 310);
  EXPECT_TRUE(hovered_types(*s.ui).empty());
}

TEST(InputPass, CarouselButtonsSelectTheToolTheyShowAndTheUpperOneWinsWhereTheyOverlap) {
  Session s;
  // At x 608 the "tool -1" button covers y 217.6 to 233.6 and the current
  // tool's 232 to 248.
  s.click({608, 233});
  EXPECT_EQ(s.ui->current_tool(), kToolDestroy);
  s.click({608, 234});
  EXPECT_EQ(s.ui->current_tool(), kToolDestroy);
  s.click_widget(kWidgetToolPlus2);
  EXPECT_EQ(s.ui->current_tool(), kToolCraft);
  s.click_widget(kWidgetToolMinus2);
  EXPECT_EQ(s.ui->current_tool(), kToolDestroy);
  s.click_widget(kWidgetToolPlus1);
  EXPECT_EQ(s.ui->current_tool(), kToolStrike);
}

TEST(InputPass, TheWheelStepsTheToolOnceAPassOverScenesAndWidgets) {
  Session s;
  s.move(300, 300);
  s.scroll(3.0);  // away from the user: the previous tool, one step
  EXPECT_EQ(s.ui->current_tool(), kToolDestroy);
  s.scroll(-5.0);
  EXPECT_EQ(s.ui->current_tool(), kToolStrike);
  s.move(s.widget(kWidgetSave));
  s.scroll(-1.0);
  EXPECT_EQ(s.ui->current_tool(), kToolCraft);
  s.pass();  // no change: no step
  EXPECT_EQ(s.ui->current_tool(), kToolCraft);
  EXPECT_TRUE(s.status_lines().empty());
}

// A press over a widget does nothing; the release over the scene reaches the
// tool, but the press never did.
TEST(InputPass, APressOnAWidgetReleasedOverTheSceneReachesOnlyTheToolsLaterPasses) {
  Session s;
  add_craft_node(*s.scene, 300, 300, true);
  s.choose_tool(kToolDestroy);
  s.move(s.widget(kWidgetNew));
  s.press();
  s.move(300, 300);  // a held pass over the node: destroy does nothing
  EXPECT_EQ(s.editor->input_flags, 33);
  EXPECT_TRUE(s.editor->selected_nodes.empty());
  s.release();
  // No press pass marked anything, and the selection was empty: nothing
  // deleted; and "[new]" was not clicked.
  EXPECT_EQ(count_active_nodes(*s.scene), 1);
  s.settle();
  EXPECT_TRUE(s.status_lines().empty());
}

// A button acts only on a click made on it: a gesture that began over the
// scene and ends over a widget ends (the tool never sees the release) and
// clicks nothing, whichever the widget; so does a press on one button
// released on another.
TEST(InputPass, AReleaseClicksOnlyTheWidgetThePressWasMadeOn) {
  struct Case {
    const char* what;
    int pressed_on;  // a widget type, or -1 for the scene
    int released_on;
  };
  const Case cases[] = {
      {"scene to quit", -1, kWidgetQuit},
      {"scene to new", -1, kWidgetNew},
      {"scene to musicbox", -1, kWidgetMusicBox},
      {"scene to save", -1, kWidgetSave},
      {"scene to a carousel button", -1, kWidgetToolPlus1},
      {"save to new", kWidgetSave, kWidgetNew},
      {"new to quit", kWidgetNew, kWidgetQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    fs::create_directory("data");
    fs::copy_file(session::tutorial_scene_source(), "data/tutorial_scene.dat");
    const int n = add_craft_node(*s.scene, 300, 300, true);
    s.choose_tool(kToolDestroy);
    const std::string before = structure(*s.scene);
    if (c.pressed_on < 0) {
      s.move(300, 300);
      s.press();  // marks the node
      EXPECT_EQ(s.scene->nodes[n].highlight, kHighlightPressed);
    } else {
      s.move(s.widget(c.pressed_on));
      s.press();
    }
    s.move(s.widget(c.released_on));
    s.release();
    s.settle();
    EXPECT_FALSE(g_quit_requested.load());
    EXPECT_EQ(structure(*s.scene), before) << "nothing deleted, nothing replaced";
    EXPECT_FALSE(fs::exists("data/user_scene.dat"));
    EXPECT_TRUE(s.status_lines().empty());
    EXPECT_EQ(s.ui->current_tool(), kToolDestroy);
    // The next click on the button is one.
    s.click_widget(kWidgetSave);
    EXPECT_EQ(s.status_lines(), std::vector<std::string>{"[ scene saved ]"});
  }
}

// A level gesture that ends over a widget hides its gauge, as its release
// over the scene would, but the release's step does not happen.
TEST(InputPass, ALevelGestureEndingOverAWidgetHidesTheGauge) {
  Session s;
  const int n = add_craft_node(*s.scene, 300, 300, false);
  s.choose_tool(kToolSize);
  s.move(300, 300);
  s.press();
  ASSERT_TRUE(s.ui->read_state().gauge_visible);
  const float level = s.scene->mass_levels.level[n];
  s.move(s.widget(kWidgetUndo));
  s.release();
  EXPECT_FALSE(s.ui->read_state().gauge_visible);
  EXPECT_EQ(s.scene->mass_levels.level[n], level);
}

// What "[undo]" brings back: the items with their levels, every node's place
// and velocity (a restored scene starts at rest), in brief.
std::string items_and_state(const Scene& s) {
  std::ostringstream o;
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = s.nodes[i];
    if (!n.active) continue;
    o << 'n' << i << ' ' << bits(s.mass_levels.level[i]) << ' ' << bits(n.x) << ',' << bits(n.y) << ' '
      << bits(n.vx) << ',' << bits(n.vy) << '\n';
  }
  for (int i = 0; i < kMaxSprings; ++i) {
    const Spring& p = s.springs[i];
    if (!p.active) continue;
    o << 's' << i << ' ' << p.a->id << '-' << p.b->id << ' ' << bits(s.stiffness_levels.level[i]) << ' '
      << bits(s.damping_levels.level[i]) << ' ' << bits(s.length_levels.level[i]) << '\n';
  }
  return o.str();
}

// "[undo]" brings back the scene as it was before the last left gesture over
// it began: also what a level tool changed while the button was held and
// what a strike set moving; the snapshot is kept in memory and written to
// "data/temp.dat" as well. A second "[undo]" brings back the same scene.
TEST(Undo, BringsBackTheSceneFromBeforeTheLastGestureBegan) {
  struct Case {
    const char* what;
    int tool;
    std::function<void(Session&)> gesture;
  };
  const Case cases[] = {
      {"craft a string", kToolCraft, [](Session& h) { h.drag({100, 420}, {400, 420}); }},
      {"size a medallion up", kToolSize,
       [](Session& h) {
         h.move(200, 200);
         h.press();
         for (int i = 0; i < 5; ++i) h.move(h.pointer().x + 4, 200);
         h.release();
       }},
      {"size a whole group down with shift", kToolSize,
       [](Session& h) {
         h.key(kShift, true);
         h.move(200, 200);
         h.press();
         for (int i = 0; i < 12; ++i) h.move(h.pointer().x - 4, 200);
         h.release();
         h.key(kShift, false);
       }},
      {"tighten a rope", kToolTighten,
       [](Session& h) {
         h.move(250, 200);
         h.press();
         for (int i = 0; i < 5; ++i) h.move(h.pointer().x + 4, 200);
         h.release();
       }},
      {"strike", kToolStrike, [](Session& h) { h.click({200, 200}); }},
      {"cut", kToolCut, [](Session& h) { h.click({250, 200}); }},
      {"destroy", kToolDestroy, [](Session& h) { h.click({200, 200}); }},
      {"a strike drag begun on a widget", kToolStrike,
       [](Session& h) {
         h.move(h.widget(kWidgetNew));
         h.press();
         h.move(190, 195);
         h.move(200, 200);  // held passes over the medallion kick it
         h.release();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    // Nothing moves but by the tools: "before" is the scene as the gesture
    // finds it.
    s.step_blocks = false;
    fs::create_directory("data");
    const int a = add_craft_node(*s.scene, 200, 200, false);
    const int b = add_craft_node(*s.scene, 300, 200, false);
    add_craft_spring(*s.scene, a, b);
    add_craft_spring(*s.scene, b, add_craft_node(*s.scene, 300, 300, true));
    s.choose_tool(c.tool);
    const std::string before = items_and_state(*s.scene);

    c.gesture(s);
    ASSERT_NE(items_and_state(*s.scene), before) << "the gesture changed nothing";
    s.settle();
    Scene written(44100, 64);
    ASSERT_TRUE(load_scene_file(written, "data/temp.dat"));
    EXPECT_EQ(items_and_state(written), before);

    for (int i = 0; i < 2; ++i) {
      s.click_widget(kWidgetUndo);
      EXPECT_EQ(items_and_state(*s.scene), before) << "undo " << i + 1;
      s.drag({200, 200}, {220, 230}, kRight);  // the right button pulls; a second undo undoes that too
    }
    EXPECT_EQ(s.ui->current_tool(), c.tool);
    EXPECT_TRUE(s.status_lines().empty());
  }
}

// Replacing the scene takes a snapshot first: "[undo]" after "[new]", a
// "[load]" or "[musicbox]" brings back what they replaced. A failed load
// replaces nothing and takes none.
TEST(Undo, BringsBackWhatANewOrALoadedSceneReplaced) {
  struct Case {
    const char* what;
    int widget;
    bool replaces;
  };
  const Case cases[] = {
      {"new", kWidgetNew, true},
      {"load", kWidgetLoad, true},
      {"musicbox", kWidgetMusicBox, true},
      {"load of a missing file", kWidgetLoad, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.step_blocks = false;  // only the commands change the scene
    fs::create_directory("data");
    fs::copy_file(session::tutorial_scene_source(), "data/tutorial_scene.dat");
    if (c.replaces) {
      fs::create_directory("user");
      fs::copy_file(session::tutorial_scene_source(), "user/user_scene.dat");
    }
    s.choose_tool(kToolCraft);
    s.drag({100, 420}, {400, 420});
    const std::string built = items_and_state(*s.scene);
    ASSERT_GT(count_active_nodes(*s.scene), 0);

    s.click_widget(c.widget);
    EXPECT_EQ(items_and_state(*s.scene) != built, c.replaces);
    s.click_widget(kWidgetUndo);
    // Without a replacement the snapshot is still the one from before the
    // string: undo takes the string away.
    if (c.replaces) {
      EXPECT_EQ(items_and_state(*s.scene), built);
    } else {
      EXPECT_EQ(count_active_nodes(*s.scene), 0);
    }
  }
}

// Two instances in one folder share "data/temp.dat", but each undoes into
// its own scene; a folder where nothing can be written does not matter.
TEST(Undo, EachInstanceUndoesIntoItsOwnSceneWhateverTheFile) {
  Session s;
  s.step_blocks = false;
  fs::create_directory("data");
  s.choose_tool(kToolCraft);
  s.drag({100, 420}, {400, 420});
  const std::string first = items_and_state(*s.scene);
  s.drag({100, 200}, {400, 200});
  s.settle();
  // Another instance's snapshot lands in the shared file; then the folder
  // becomes unwritable.
  Scene other(44100, 64);
  add_craft_node(other, 50, 50, true);
  ASSERT_TRUE(save_scene_file(other, "data/temp.dat"));
  fs::remove_all("data");
  s.click_widget(kWidgetUndo);
  EXPECT_EQ(items_and_state(*s.scene), first);
}

// --- the scene commands ------------------------------------------------------------

// A scene of anchors (it does not move while blocks are stepped), so "kept
// as it was" is one fingerprint comparison.
void build_anchors(Scene& scene, float y) {
  const int a = add_craft_node(scene, 100, y, true);
  const int b = add_craft_node(scene, 200, y, true);
  const int c = add_craft_node(scene, 300, y + 50, true);
  add_craft_spring(scene, a, b);
  add_craft_spring(scene, b, c);
}

void write_scene_file(const char* path, float y) {
  Scene scene(44100, 64);
  build_anchors(scene, y);
  add_craft_node(scene, 500, y, true);
  ASSERT_TRUE(save_scene_file(scene, path));
}

void write_bytes(const char* path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct CommandCase {
  const char* what;
  int widget;
  std::function<void()> prepare;  // files and directories in the working directory
  const char* status;             // nullptr: no line
  const char* loaded;             // the file the scene must equal afterwards; nullptr: kept, "" empty
  bool resets_tool;               // strike again, its help restarted, tips emptied
};

TEST(SceneCommands, StatusLinesToolResetTipsAndTheSceneKeptWhenAFileIsMissingOrRefused) {
  const auto data_dir = [] { fs::create_directory("data"); };
  const auto user_file = [] {
    fs::create_directory("user");
    write_scene_file("user/user_scene.dat", 350);
  };
  const auto undo_file = [] {
    fs::create_directory("data");
    write_scene_file("data/temp.dat", 250);
  };
  const auto music_box = [] {
    fs::create_directory("data");
    fs::copy_file(session::tutorial_scene_source(), "data/tutorial_scene.dat");
  };
  const CommandCase cases[] = {
      {"new", kWidgetNew, [] {}, "[ new scene ]", "", true},
      {"save", kWidgetSave, data_dir, "[ scene saved ]", nullptr, false},
      {"save without data/", kWidgetSave, [] {}, "[ error saving scene... ]", nullptr, false},
      {"load", kWidgetLoad, user_file, "[ scene loaded ]", "user/user_scene.dat", true},
      {"load without user/", kWidgetLoad, [] {}, "[ error loading scene... ]", nullptr, false},
      {"load reads user/, not data/", kWidgetLoad,
       [] {
         fs::create_directory("data");
         write_scene_file("data/user_scene.dat", 350);
       },
       "[ error loading scene... ]", nullptr, false},
      {"load of a refused file", kWidgetLoad,
       [] {
         fs::create_directory("user");
         write_bytes("user/user_scene.dat", "not a scene");
       },
       "[ error loading scene... ]", nullptr, false},
      {"load of a directory", kWidgetLoad, [] { fs::create_directories("user/user_scene.dat"); },
       "[ error loading scene... ]", nullptr, false},
      // "[undo]" brings back its snapshot from memory: another scene in the
      // file changes nothing (with no gesture since, the snapshot is the
      // scene as it is).
      {"undo reads no file", kWidgetUndo, undo_file, nullptr, nullptr, false},
      {"musicbox", kWidgetMusicBox, music_box, "[ musicbox loaded ]", "data/tutorial_scene.dat", true},
      {"musicbox missing", kWidgetMusicBox, data_dir, "[ error loading musicbox... ]", nullptr, false},
      {"musicbox refused", kWidgetMusicBox,
       [] {
         fs::create_directory("data");
         write_bytes("data/tutorial_scene.dat", std::string(12, '\xff'));
       },
       "[ error loading musicbox... ]", nullptr, false},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    build_anchors(*s.scene, 150);
    s.choose_tool(kToolTighten);
    c.prepare();  // after the first pass: it would write a first undo snapshot
    s.ui->apply_commands();
    s.ui->tool_help.time_left = 1.0f;  // part played
    s.ui->tip_queue.push_back(Message("first tip", kTipSeconds, kTipPauseAt));
    s.ui->tip_queue.push_back(Message("second tip", kTipSeconds, kTipPauseAt));
    const std::string before = scene_fingerprint(*s.scene);

    s.click_widget(c.widget);

    const std::vector<std::string> lines = s.status_lines();
    if (c.status != nullptr) {
      EXPECT_EQ(lines, std::vector<std::string>{c.status});
      EXPECT_EQ(s.ui->status_queue.front().time_left, kStatusSeconds);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    if (c.resets_tool) {
      EXPECT_EQ(s.ui->current_tool(), kToolStrike);
      EXPECT_EQ(s.ui->tool_help.text, tool_help_text(kToolStrike));
      EXPECT_EQ(s.ui->tool_help.time_left, kHelpSeconds);
      EXPECT_TRUE(s.ui->tip_queue.empty());
    } else {
      EXPECT_EQ(s.ui->current_tool(), kToolTighten);
      EXPECT_EQ(s.ui->tool_help.time_left, 1.0f);
      EXPECT_EQ(s.ui->tip_queue.size(), 2u);
    }
    if (c.loaded == nullptr) {
      EXPECT_EQ(scene_fingerprint(*s.scene), before);
    } else {
      Scene expected(44100, 64);
      if (*c.loaded != '\0') {
        ASSERT_TRUE(load_scene_file(expected, c.loaded));
      }
      EXPECT_EQ(structure(*s.scene), structure(expected));
    }
    EXPECT_SCENE_INVARIANTS(*s.scene);
  }
}

TEST(SceneCommands, SaveWritesTheSceneThatLoadReadsBack) {
  Session s;
  fs::create_directory("data");
  build_anchors(*s.scene, 150);
  // The line each command posted: the newest in the queue (a newer one
  // takes the place of a line still waiting).
  std::vector<std::string> posted;
  const auto click = [&s, &posted](int widget) {
    s.click_widget(widget);
    const std::vector<std::string> lines = s.status_lines();
    posted.push_back(lines.empty() ? "" : lines.back());
  };
  click(kWidgetSave);
  // 3 nodes and 2 springs.
  EXPECT_EQ(fs::file_size("data/user_scene.dat"), 8u + 3 * 16 + 2 * 32);
  // "[load]" reads only what was placed under user/ by other means.
  click(kWidgetLoad);
  fs::create_directory("user");
  fs::copy_file("data/user_scene.dat", "user/user_scene.dat");
  click(kWidgetNew);
  EXPECT_EQ(count_active_nodes(*s.scene), 0);
  click(kWidgetLoad);
  EXPECT_EQ(count_active_nodes(*s.scene), 3);
  EXPECT_EQ(count_active_springs(*s.scene), 2);
  EXPECT_EQ(posted, (std::vector<std::string>{"[ scene saved ]", "[ error loading scene... ]", "[ new scene ]",
                                               "[ scene loaded ]"}));
  // On screen the first, behind it only the last.
  EXPECT_EQ(s.status_lines(), (std::vector<std::string>{"[ scene saved ]", "[ scene loaded ]"}));
}

// After a command replaced the scene the editor names none of the old items:
// a press in the very next pass (no hover pass has picked since) acts on
// nothing, although the new scene has items with the same ids.
TEST(SceneCommands, ReplacingTheSceneForgetsTheSelectionHighlightsAndTheString) {
  struct Case {
    const char* what;
    int widget;
    const char* file;  // where the replacing scene lies; "" the undo snapshot
  };
  const Case cases[] = {
      {"new", kWidgetNew, nullptr},
      {"load", kWidgetLoad, "user/user_scene.dat"},
      {"undo", kWidgetUndo, ""},
      {"musicbox", kWidgetMusicBox, "data/tutorial_scene.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.pass();  // the first pass: no first undo snapshot without data/
    fs::create_directory("data");
    fs::create_directory("user");
    // The old scene: one spring (id 0) whose midpoint is at (300, 400).
    const int left = add_craft_node(*s.scene, 250, 400, true);
    add_craft_spring(*s.scene, left, add_craft_node(*s.scene, 350, 400, true));
    if (c.file != nullptr) {
      // The new scene: spring 0 lies far away from (300, 400).
      Scene other(44100, 64);
      const int first = add_craft_node(other, 100, 100, true);
      add_craft_spring(other, first, add_craft_node(other, 150, 120, true));
      if (*c.file != '\0') {
        ASSERT_TRUE(save_scene_file(other, c.file));
      } else {
        s.editor->take_undo_snapshot(other);
      }
    }
    s.choose_tool(kToolCut);
    s.move(300, 400);  // hover: spring 0 picked
    ASSERT_EQ(ids_of(s.editor->selected_springs), std::vector<int>{0});
    s.click_widget(c.widget);
    EXPECT_TRUE(s.editor->selected_springs.empty());
    EXPECT_TRUE(s.editor->selected_spring_ends.empty());
    EXPECT_TRUE(s.editor->selected_nodes.empty());
    EXPECT_EQ(std::count(std::begin(s.editor->spring_highlight), std::end(s.editor->spring_highlight), 0),
              kMaxSprings);
    EXPECT_EQ(std::count(std::begin(s.editor->node_highlight), std::end(s.editor->node_highlight), 0), kMaxNodes);
    EXPECT_EQ(s.editor->line_start_node, -1);
    EXPECT_EQ(s.editor->line_end_node, -1);
    EXPECT_FALSE(s.scene->preview.on);
    const std::string replaced = structure(*s.scene);

    // Back to where the old spring was, pressing in the same pass.
    s.choose_tool(kToolCut);
    glfw27::input::move_pointer(300, 400);
    s.press();
    EXPECT_EQ(s.editor->input_flags, 41);
    s.release();
    EXPECT_EQ(structure(*s.scene), replaced) << "the press acted on an old id";
    EXPECT_SCENE_INVARIANTS(*s.scene);
  }
}

// --- "[quit]" ------------------------------------------------------------------------

// A click on "[quit]" asks the main thread to end the program (which it
// does once the files being written are written); from then on the callback
// runs no input pass, so nothing more is edited or clicked.
TEST(Quit, AClickOnQuitAsksForTheEndAndStopsInput) {
  Session s;
  s.move(300, 300);
  s.move(s.widget(kWidgetQuit));
  s.press();
  EXPECT_FALSE(g_quit_requested.load());
  s.release();
  EXPECT_TRUE(g_quit_requested.load());
  const int x_before = s.editor->mouse_x;
  s.click_widget(kWidgetNew);
  s.move(100, 100);
  EXPECT_EQ(s.editor->mouse_x, x_before) << "no pass ran";
  EXPECT_TRUE(s.status_lines().empty());
}

// The pass that clicks "[quit]" returns false at once: the wheel turned in
// the same pass does not step the tool. Every other pass returns true.
TEST(Quit, TheQuitPassReturnsFalseAndSkipsTheWheel) {
  Session s;
  s.move(s.widget(kWidgetQuit));
  s.press();
  glfw27::input::scroll(1.0);
  glfw27::input::set_button(kLeft, false);
  glfw27::input::end_batch();
  EXPECT_FALSE(editor_input_pass());
  EXPECT_EQ(s.ui->current_tool(), kToolStrike);
  // A later pass over the scene is an ordinary one again.
  glfw27::input::move_pointer(300, 300);
  glfw27::input::end_batch();
  EXPECT_TRUE(editor_input_pass());
}

// The first pass after input starts writes the first undo snapshot: the
// scene as it was then, before any tool acted.
TEST(InputStart, TheFirstPassWritesTheFirstUndoSnapshot) {
  Session s;
  fs::create_directory("data");
  g_input_pass.store(nullptr);  // input off
  build_anchors(*s.scene, 150);
  s.pass();
  s.settle();
  EXPECT_FALSE(fs::exists("data/temp.dat"));  // input off
  enable_editor_input();
  s.pass();
  s.settle();
  Scene snapshot(44100, 64);
  ASSERT_TRUE(load_scene_file(snapshot, "data/temp.dat"));
  EXPECT_EQ(structure(snapshot), structure(*s.scene));
  fs::remove("data/temp.dat");
  s.pass();  // only the first pass writes it
  s.settle();
  EXPECT_FALSE(fs::exists("data/temp.dat"));
}

// Input starts from the latest state: clicks captured before input was
// enabled are not replayed.
TEST(InputStart, TheFirstPassSkipsWhatWasCapturedBefore) {
  Session s;
  g_input_pass.store(nullptr);  // input off
  // Clicks on "[new]" during the intro, then the pointer over the scene.
  build_anchors(*s.scene, 150);
  for (int i = 0; i < 3; ++i) {
    glfw27::input::move_pointer(s.widget(kWidgetNew).x, s.widget(kWidgetNew).y);
    glfw27::input::set_button(kLeft, true);
    glfw27::input::end_batch();
    glfw27::input::set_button(kLeft, false);
    glfw27::input::end_batch();
  }
  glfw27::input::move_pointer(300, 300);
  glfw27::input::end_batch();
  s.pass();  // input off: no pass
  EXPECT_EQ(s.editor->mouse_x, 0);
  enable_editor_input();
  for (int i = 0; i < 8; ++i) s.pass();
  EXPECT_EQ(s.editor->mouse_x, 300);
  EXPECT_EQ(count_active_nodes(*s.scene), 3);
  EXPECT_TRUE(s.status_lines().empty());
}

}  // namespace
