/*
 * Exercises the Ui model directly: a fixed pool of 128 widget ids, button layout scaled to the
 * screen, hit testing and hover, the tool carousel, the three message channels (tips, status lines
 * and the tool help line) and the gauge. Calls such as select_tool, post_status and empty_tips
 * queue commands. apply_commands carries them out, and play_messages does so too before it
 * advances message time. Each play_messages call reads every channel's fraction before counting
 * down by the frame's seconds, and returns them in a MessageFrame. Ids come off the back of
 * free_widget_ids and are never returned, so expected ids in later tests depend on how many
 * widgets were added before.
 */
#include "editing/ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The default 640 x 480 gives scale 1, which the hit-test coordinates below rely on.
std::unique_ptr<Ui> make_ui(int w = 640, int h = 480) { return std::make_unique<Ui>(w, h); }

// Returns the id of the first widget of that type in widgets() order, or -1 when none exists, so a
// missing button makes the lookups below fail rather than crash.
int id_of_type(const Ui& ui, int type) {
  for (const Widget& w : ui.widgets()) {
    if (w.type == type) return w.id;
  }
  return -1;
}

TEST(UiModel, StartsWithoutWidgetsMessagesOrGaugeAndWithStrike) {
  auto ui = make_ui(1920, 1080);
  EXPECT_EQ(ui->widget_capacity, 128);
  EXPECT_EQ(ui->screen_width, 1920);
  EXPECT_EQ(ui->screen_height, 1080);
  // 2.25 equals 1080 / 480, and rectangle half sizes below are multiplied by it.
  EXPECT_EQ(ui->scale, 2.25f);
  EXPECT_TRUE(ui->widgets().empty());
  EXPECT_TRUE(ui->tip_queue.empty());
  EXPECT_TRUE(ui->status_queue.empty());
  EXPECT_EQ(ui->tool_help.text, "");
  EXPECT_EQ(ui->tool_help.time_left, 0.0f);
  EXPECT_EQ(ui->tool_help.pause_at, 0.0f);
  EXPECT_EQ(ui->tool_help.dismiss_widget, -1);
  // The free ids form a stack whose back is taken first, so the first widget gets 127 and the next
  // gets 126.
  ASSERT_EQ(ui->free_widget_ids.size(), 128u);
  EXPECT_EQ(ui->free_widget_ids.back(), 127);
  EXPECT_EQ(ui->free_widget_ids.front(), 0);
  const UiState s = ui->read_state();
  EXPECT_EQ(s.current_tool, kToolStrike);
  EXPECT_FALSE(s.gauge_visible);
  EXPECT_EQ(s.gauge_x, 0);
  EXPECT_EQ(s.gauge_y, 0);
  EXPECT_EQ(s.gauge_value, 0.0f);
  // The help line is not shown until a tool is selected.
  const MessageFrame f = ui->play_messages(0.1f);
  EXPECT_EQ(f.help.message, nullptr);
  EXPECT_EQ(ui->tool_help.time_left, 0.0f);
}

TEST(UiModel, ButtonsGetIdsFromTheTopInTableOrderWithScaledRectangles) {
  auto ui = make_ui(1920, 1080);  // scale 2.25
  ui->create_buttons();
  struct Expected {
    int type;
    float x, y, hw, hh;
  };
  // Half sizes are the scale-1 sizes times 2.25: 12 * 2.25 = 27, 16 * 2.25 = 36 and 8 * 2.25 = 18.
  // Positions stay as screen fractions.
  const Expected table[] = {
      {1, 0.05f, 0.025f, 27, 18},  {2, 0.11f, 0.025f, 27, 18},  {3, 0.17f, 0.025f, 27, 18},
      {4, 0.23f, 0.025f, 27, 18},  {5, 0.29f, 0.025f, 27, 18},  {6, 0.35f, 0.025f, 27, 18},
      {7, 0.95f, 0.44f, 36, 18},   {8, 0.95f, 0.47f, 36, 18},   {9, 0.95f, 0.5f, 36, 18},
      {10, 0.95f, 0.53f, 36, 18},  {11, 0.95f, 0.56f, 36, 18},
  };
  const std::vector<Widget> widgets = ui->widgets();
  ASSERT_EQ(widgets.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    // Eleven buttons take ids 127 down to 117 in table order.
    EXPECT_EQ(widgets[i].id, 127 - i);
    EXPECT_EQ(widgets[i].type, table[i].type);
    EXPECT_EQ(widgets[i].hovered, 0);
    EXPECT_EQ(widgets[i].x, table[i].x);
    EXPECT_EQ(widgets[i].y, table[i].y);
    EXPECT_EQ(widgets[i].half_width, table[i].hw);
    EXPECT_EQ(widgets[i].half_height, table[i].hh);
  }
  // The next free id after the eleven buttons is 116.
  EXPECT_EQ(ui->add_widget(kWidgetDismiss, 0.31333f, 0.86f, 18, 18), 116);
}

TEST(UiModel, IdsAreNeverGivenBack) {
  auto ui = make_ui();
  // 120 widgets take ids 127 down to 8, leaving exactly eight ids for create_buttons.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(ui->add_widget(kWidgetDismiss, 0.5f, 0.5f, 8, 8), 127 - i);
  // Eight ids left: the buttons stop after the eighth (tool -1).
  ui->create_buttons();
  const std::vector<Widget> widgets = ui->widgets();
  ASSERT_EQ(widgets.size(), 128u);
  // Type 8, the eighth table entry, gets the last id, 0. The remaining three buttons are silently
  // not created.
  EXPECT_EQ(widgets.back().type, kWidgetToolMinus1);
  EXPECT_EQ(widgets.back().id, 0);
  // Removing widgets does not free their ids.
  EXPECT_EQ(ui->click_widget(127), kWidgetDismiss);
  EXPECT_EQ(ui->click_widget(126), kWidgetDismiss);
  EXPECT_EQ(ui->add_widget(kWidgetDismiss, 0.5f, 0.5f, 8, 8), -1);
  EXPECT_EQ(ui->widgets().size(), 126u);
  // A removed id is gone for good.
  EXPECT_EQ(ui->click_widget(127), -1);
}

// At scale 1 on 640 x 480: "[new]" covers x 20..44, y 4..20; the carousel
// buttons cover x 592..624, "tool -2" y 203.2..219.2, "tool -1" 217.6..233.6.
TEST(UiModel, HitTestUsesClosedRectanglesAndTheEarlierWidgetWins) {
  auto ui = make_ui();
  ui->create_buttons();
  const int new_id = id_of_type(*ui, kWidgetNew);
  const int minus2 = id_of_type(*ui, kWidgetToolMinus2);
  const int minus1 = id_of_type(*ui, kWidgetToolMinus1);
  struct Case {
    int x, y, expected;
  };
  const Case cases[] = {
      {32, 12, new_id}, {20, 4, new_id},  {44, 20, new_id},  {19, 12, -1},       {45, 12, -1},
      {32, 3, -1},      {32, 21, -1},     {592, 210, minus2}, {624, 210, minus2}, {591, 210, -1},
      {608, 218, minus2}, {608, 219, minus2}, {608, 220, minus1}, {608, 233, minus1}, {300, 300, -1},
  };
  // Worked example for "[new]": the centre is 0.05 * 640 = 32 and 0.025 * 480 = 12, and half sizes
  // 12 and 8 give x 20..44 and y 4..20, edges included. The carousel rectangles overlap at y 218
  // and 219, where tool -2, created first, wins. y 220 lies past 219.2, so tool -1 answers there.
  for (const Case& c : cases) EXPECT_EQ(ui->widget_at(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(UiModel, HoverMarksOnlyOneWidget) {
  auto ui = make_ui();
  ui->create_buttons();
  // 120 is one of the eleven button ids (127..117). Each set_hover call clears the previous mark,
  // and -1 clears all of them.
  ui->set_hover(120);
  for (const Widget& w : ui->widgets()) EXPECT_EQ(w.hovered, w.id == 120 ? 1 : 0) << w.id;
  ui->set_hover(125);
  for (const Widget& w : ui->widgets()) EXPECT_EQ(w.hovered, w.id == 125 ? 1 : 0) << w.id;
  ui->set_hover(-1);
  for (const Widget& w : ui->widgets()) EXPECT_EQ(w.hovered, 0) << w.id;
}

TEST(UiModel, ClicksOnUnknownIdsCommandButtonsAndTheCurrentToolChangeNothing) {
  auto ui = make_ui();
  ui->create_buttons();
  ui->select_tool(kToolCut);
  // One second into a 16 s help line leaves 15 s, the value checked below to show that nothing
  // restarted it.
  ui->play_messages(1.0f);  // the help line is one second in
  // 0 and 116 are inside the id range but unused here, so they answer -1 like ids that are out of
  // range.
  for (int id : {-1, 0, 116, 128, 1000}) EXPECT_EQ(ui->click_widget(id), -1) << id;
  // Command buttons report their type and leave the tool and the widget count alone; acting on
  // them is the caller's job.
  for (int type = kWidgetNew; type <= kWidgetQuit; ++type) EXPECT_EQ(ui->click_widget(id_of_type(*ui, type)), type);
  EXPECT_EQ(ui->click_widget(id_of_type(*ui, kWidgetToolCurrent)), kWidgetToolCurrent);
  ui->apply_commands();
  EXPECT_EQ(ui->read_state().current_tool, kToolCut);
  EXPECT_EQ(ui->tool_help.time_left, 15.0f);  // not restarted
  EXPECT_EQ(ui->widgets().size(), 11u);
  EXPECT_TRUE(ui->status_queue.empty());
}

TEST(UiModel, EveryCarouselButtonSelectsTheToolWhoseLabelItShows) {
  struct Case {
    int current, type, expected;
  };
  // Tools are ordered strike 0 through destroy 7 as in the label table, and the carousel wraps
  // modulo 8. For example, destroy 7 plus 1 is 0 (strike), strike 0 minus 1 is 7 (destroy), and
  // destroy 7 minus 2 is 5 (tighten).
  const Case cases[] = {
      {kToolDestroy, kWidgetToolPlus1, kToolStrike}, {kToolDestroy, kWidgetToolPlus2, kToolCraft},
      {kToolDestroy, kWidgetToolMinus1, kToolCut},   {kToolDestroy, kWidgetToolMinus2, kToolTighten},
      {kToolStrike, kWidgetToolMinus1, kToolDestroy}, {kToolStrike, kWidgetToolMinus2, kToolCut},
      {kToolStrike, kWidgetToolPlus1, kToolCraft},   {kToolStrike, kWidgetToolPlus2, kToolSize},
      {kToolCut, kWidgetToolPlus2, kToolStrike},     {kToolCraft, kWidgetToolMinus2, kToolDestroy},
      {kToolSize, kWidgetToolMinus2, kToolStrike},   {kToolMuffle, kWidgetToolPlus1, kToolStretch},
  };
  for (const Case& c : cases) {
    auto ui = make_ui();
    ui->create_buttons();
    ui->select_tool(c.current);
    EXPECT_EQ(ui->click_widget(id_of_type(*ui, c.type)), c.type);
    // The tool changes as soon as the button is clicked, while the help text only follows once
    // apply_commands runs.
    EXPECT_EQ(ui->current_tool(), c.expected) << "from " << c.current << " type " << c.type;
    EXPECT_EQ(ui->read_state().current_tool, c.expected);
    ui->apply_commands();
    EXPECT_EQ(ui->tool_help.text, tool_help_text(c.expected));
  }
}

TEST(UiModel, SelectToolWrapsAndAlwaysRestartsTheHelpLine) {
  auto ui = make_ui();
  // Wrapping is modulo 8 in both directions: -2 becomes 6 and 9 becomes 1.
  const int wraps[][2] = {{-2, 6}, {-1, 7}, {0, 0}, {7, 7}, {8, 0}, {9, 1}};
  for (const auto& w : wraps) {
    ui->select_tool(w[0]);
    EXPECT_EQ(ui->read_state().current_tool, w[1]) << w[0];
  }
  ui->select_tool(kToolSize);
  ui->play_messages(5.0f);
  EXPECT_EQ(ui->tool_help.time_left, 11.0f);
  // Reselecting the current tool through select_tool restarts the help line from 16 s (11 s
  // becomes 16 s). Clicking the current-tool button does not.
  ui->select_tool(kToolSize);
  ui->apply_commands();
  EXPECT_EQ(ui->tool_help.time_left, 16.0f);
  // Several in quick succession: only the last one's text, from the start.
  ui->select_tool(kToolCut);
  ui->select_tool(kToolCraft);
  ui->select_tool(kToolMuffle);
  // A zero-length frame applies the queued selections without counting down, so the help line
  // shows its full fraction 1.
  const MessageFrame f = ui->play_messages(0.0f);
  EXPECT_EQ(ui->tool_help.text, tool_help_text(kToolMuffle));
  EXPECT_EQ(ui->tool_help.time_left, 16.0f);
  // 0.0625 is 1 / 16, the reciprocal of the 16 s help duration.
  EXPECT_EQ(ui->tool_help.inv_duration, 0.0625f);
  EXPECT_EQ(ui->tool_help.pause_at, 0.0f);
  EXPECT_EQ(ui->tool_help.dismiss_widget, -1);
  EXPECT_EQ(f.help.message, &ui->tool_help);
  EXPECT_EQ(f.help.fraction, 1.0f);
}

TEST(UiModel, LabelsAndHelpTextsAreTheSystemsOwn) {
  const char* labels[] = {"[strike]", "[craft]", "[size]", "[muffle]", "[stretch]", "[tighten]", "[cut]", "[destroy]"};
  const char* help[] = {
      "strike the instrument with a \"hammer\", click & drag to strike multiple times, hold shift to select entire "
      "group.",
      "click & drag to create strings, start or end string on a circle medallion to connect to it, hold shift to "
      "create 2-D plates.",
      "change the size of the golden medallions, hold shift to select entire group.",
      "control how long or short the sound is, hold shift to select entire group.",
      "controls how rigid or elastic the instrument is, hold shift to select entire group.",
      "controls how tight or loose the instrument is, hold shift to select entire group.",
      "cut the instrument, hold shift to select entire group.",
      "destroy a medallion, hold shift to select entire group.",
  };
  for (int t = 0; t < kToolCount; ++t) {
    EXPECT_STREQ(tool_label(t), labels[t]);
    EXPECT_STREQ(tool_help_text(t), help[t]);
  }
  const char* widgets[] = {"[X]", "[new]", "[save]", "[load]", "[undo]", "[musicbox]", "[quit]"};
  for (int t = 0; t <= kWidgetQuit; ++t) EXPECT_STREQ(widget_label(t), widgets[t]);
  // Indexes outside the tables, on either side, give nullptr rather than text.
  EXPECT_EQ(tool_label(8), nullptr);
  EXPECT_EQ(tool_help_text(-1), nullptr);
  EXPECT_EQ(widget_label(kWidgetToolCurrent), nullptr);
}

TEST(UiMessages, KindsCarryTheirTiming) {
  const Message tip("t", kTipSeconds, kTipPauseAt);
  EXPECT_EQ(tip.time_left, 2.0f);
  // fraction = time_left * inv_duration, so a 2 s tip starts at 1. pause_at 0.5 is the fraction at
  // which it stops to wait.
  EXPECT_EQ(tip.inv_duration, 0.5f);
  EXPECT_EQ(tip.pause_at, 0.5f);
  EXPECT_EQ(tip.dismiss_widget, -1);
  const Message status("s", kStatusSeconds, 0.0f);
  EXPECT_EQ(status.time_left, 3.0f);
  // Status lines last 3 s, so each 0.5 s frame lowers the fraction by 1/6.
  EXPECT_EQ(status.inv_duration, 1.0f / 3.0f);
  EXPECT_EQ(status.dismiss_widget, -1);
  const Message help("h", kHelpSeconds, 0.0f);
  EXPECT_EQ(help.inv_duration, 0.0625f);
}

// Status lines queue up; each plays its full 3 s once the one before it is
// gone. A front line whose fraction reaches exactly 0 is removed in that
// pass and shows nothing.
TEST(UiMessages, StatusLinesPlayOneAfterAnother) {
  auto ui = make_ui();
  ui->post_status("[ scene saved ]");
  ui->post_status("[ error loading scene... ]");
  std::vector<std::pair<std::string, float>> shown;
  for (int frame = 0; frame < 16; ++frame) {
    // The fraction is read before the 0.5 s countdown. The sixth frame shows 0.5 / 3, and the
    // seventh finds 0 and removes the line without showing it.
    const MessageFrame f = ui->play_messages(0.5f);
    shown.emplace_back(f.status.message ? f.status.message->text : "", f.status.fraction);
  }
  const float third = 1.0f / 3.0f;
  // Twelve frames of lines plus two empty frames account for 14 of the 16. The last two show that
  // an empty queue stays silent.
  const std::vector<std::pair<std::string, float>> expected = {
      {"[ scene saved ]", 3.0f * third},  {"[ scene saved ]", 2.5f * third},
      {"[ scene saved ]", 2.0f * third},  {"[ scene saved ]", 1.5f * third},
      {"[ scene saved ]", 1.0f * third},  {"[ scene saved ]", 0.5f * third},
      {"", 0.0f},  // fraction 0: removed, nothing shown
      {"[ error loading scene... ]", 3.0f * third}, {"[ error loading scene... ]", 2.5f * third},
      {"[ error loading scene... ]", 2.0f * third}, {"[ error loading scene... ]", 1.5f * third},
      {"[ error loading scene... ]", 1.0f * third}, {"[ error loading scene... ]", 0.5f * third},
      {"", 0.0f},
      {"", 0.0f},
      {"", 0.0f},
  };
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(ui->status_queue.empty());
}

// Status lines never lag: behind the line on screen at most one waits, and
// a newer line takes the waiting one's place; the line on screen plays its
// full 3 s. Frames of 0.5 s: a line shows for six frames, and the frame in
// which it runs out shows nothing.
TEST(UiMessages, AtMostOneStatusLineWaitsAndTheNewestTakesItsPlace) {
  struct Post {
    int frame;  // posted before this frame's turn with the messages
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Post> posts;
    // The status channel frame by frame: (text, number of frames) runs.
    std::vector<std::pair<std::string, int>> shown;
  };
  // Ten distinct texts make it visible which save survives the replacements.
  static const char* const kSaves[] = {"save 1", "save 2", "save 3", "save 4", "save 5",
                                       "save 6", "save 7", "save 8", "save 9", "save 10"};
  std::vector<Post> saves_then_error;
  for (int i = 0; i < 10; ++i) saves_then_error.push_back({i, kSaves[i]});
  saves_then_error.push_back({10, "load failed"});
  std::vector<Post> burst;
  for (const char* text : kSaves) burst.push_back({0, text});
  burst.push_back({0, "load failed"});

  // Trace of the first case: "save 1" shows in frames 0 to 5 while saves 2 to 6 each replace the
  // waiting one. Frame 6 is blank as "save 1" runs out, and "save 7", posted that frame, is the
  // one waiting. It plays frames 7 to 12 while saves 8 to 10 and then the failed load replace one
  // another, so the failed load plays from frame 14.
  const Case cases[] = {
      // One a frame: "save 7" arrives as "save 1" runs out and so is next;
      // the failed load then replaces "save 10" behind it, 2 s after it
      // was posted instead of 27 s.
      {"ten saves, one a frame, then a failed load",
       saves_then_error,
       {{"save 1", 6}, {"", 1}, {"save 7", 6}, {"", 1}, {"load failed", 6}, {"", 4}}},
      {"all in one frame", burst, {{"save 1", 6}, {"", 1}, {"load failed", 6}, {"", 4}}},
      {"a line posted while the one on screen plays waits for it to finish",
       {{0, "new"}, {4, "saved"}},
       {{"new", 6}, {"", 1}, {"saved", 6}, {"", 4}}},
      {"a line posted to an empty channel shows at once",
       {{3, "loaded"}},
       {{"", 3}, {"loaded", 6}, {"", 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ui = make_ui();
    std::vector<std::string> expected;
    // Expands each (text, count) run into one expected entry per frame.
    for (const auto& run : c.shown) expected.insert(expected.end(), run.second, run.first);
    std::vector<std::string> shown;
    for (int frame = 0; frame < static_cast<int>(expected.size()); ++frame) {
      for (const Post& p : c.posts) {
        // Posts happen before that frame's play_messages, so a line posted to an empty channel
        // shows in the same frame.
        if (p.frame == frame) ui->post_status(p.text);
      }
      const MessageFrame f = ui->play_messages(0.5f);
      shown.push_back(f.status.message != nullptr ? f.status.message->text : "");
      // At most one line on screen plus one waiting.
      EXPECT_LE(ui->status_queue.size(), 2u) << "frame " << frame;
    }
    EXPECT_EQ(shown, expected);
  }
}

// A tip plays to its half-way point, waits there with exactly one "[X]",
// plays on after the click and is removed; the next tip then starts at its
// full duration.
TEST(UiMessages, WelcomeTipsWaitForTheirDismissWidget) {
  auto ui = make_ui(1920, 1080);
  ui->create_buttons();
  ui->tip_queue.push_back(Message("first", kTipSeconds, kTipPauseAt));
  ui->tip_queue.push_back(Message("second", kTipSeconds, kTipPauseAt));

  // Frame 1 shows 2.0 * 0.5 = 1 and counts down to 1.5. Frame 2 shows 0.75 and leaves 1.0, which
  // is the pause point.
  MessageFrame f = ui->play_messages(0.5f);
  EXPECT_EQ(f.tip.fraction, 1.0f);
  f = ui->play_messages(0.5f);
  EXPECT_EQ(f.tip.fraction, 0.75f);
  EXPECT_EQ(ui->tip_queue.front().time_left, 1.0f);
  // While waiting the countdown stops, so time_left stays 1.0 and the fraction stays at 0.5
  // however many frames pass.
  for (int i = 0; i < 5; ++i) {
    f = ui->play_messages(0.5f);
    ASSERT_NE(f.tip.message, nullptr);
    EXPECT_EQ(f.tip.message->text, "first");
    EXPECT_EQ(f.tip.fraction, 0.5f);  // waiting, not counted down
  }
  // The "[X]" takes 116, the first id after the eleven buttons. It is added once, not once per
  // waiting frame.
  EXPECT_EQ(ui->tip_queue.front().dismiss_widget, 116);
  std::vector<Widget> widgets = ui->widgets();
  ASSERT_EQ(widgets.size(), 12u);  // exactly one "[X]"
  EXPECT_EQ(widgets.back().type, kWidgetDismiss);
  EXPECT_EQ(widgets.back().x, 0.31333f);
  EXPECT_EQ(widgets.back().y, 0.86f);
  EXPECT_EQ(widgets.back().half_width, 18.0f);
  EXPECT_EQ(widgets.back().half_height, 18.0f);
  // The "[X]" centre in pixels, 0.31333 * 1920 by 0.86 * 1080, hits the new widget.
  EXPECT_EQ(ui->widget_at(static_cast<int>(0.31333f * 1920), static_cast<int>(0.86f * 1080)), 116);

  // The click removes the "[X]" and clears pause_at, so the tip counts down again from 1.0 s.
  EXPECT_EQ(ui->click_widget(116), kWidgetDismiss);
  EXPECT_EQ(ui->widgets().size(), 11u);
  f = ui->play_messages(0.5f);
  EXPECT_EQ(f.tip.fraction, 0.5f);
  EXPECT_EQ(ui->tip_queue.front().pause_at, 0.0f);
  f = ui->play_messages(0.5f);
  EXPECT_EQ(f.tip.fraction, 0.25f);
  f = ui->play_messages(0.5f);
  // The fraction reaches exactly 0 here, so the tip is dropped and the next one only starts in the
  // following frame.
  EXPECT_EQ(f.tip.message, nullptr);  // fraction 0: removed
  ASSERT_EQ(ui->tip_queue.size(), 1u);
  f = ui->play_messages(0.5f);
  ASSERT_NE(f.tip.message, nullptr);
  EXPECT_EQ(f.tip.message->text, "second");
  EXPECT_EQ(f.tip.fraction, 1.0f);
  f = ui->play_messages(0.5f);
  f = ui->play_messages(0.5f);
  // The second tip's "[X]" gets 115 because 116 was never given back.
  EXPECT_EQ(ui->tip_queue.front().dismiss_widget, 115);
}

TEST(UiMessages, ADismissWidgetOutlivesEmptiedTipsAndThenOnlyGoesAway) {
  auto ui = make_ui();
  ui->create_buttons();
  ui->tip_queue.push_back(Message("first", kTipSeconds, kTipPauseAt));
  // Three 0.5 s frames bring the tip to its pause point, where its "[X]" is created.
  for (int i = 0; i < 3; ++i) ui->play_messages(0.5f);
  ASSERT_EQ(ui->tip_queue.front().dismiss_widget, 116);
  // Emptying the queue removes the tips but not their "[X]". The widget stays until it is clicked.
  ui->empty_tips();
  ui->apply_commands();
  EXPECT_TRUE(ui->tip_queue.empty());
  EXPECT_EQ(id_of_type(*ui, kWidgetDismiss), 116);
  EXPECT_EQ(ui->click_widget(116), kWidgetDismiss);
  const MessageFrame f = ui->play_messages(0.5f);
  EXPECT_EQ(f.tip.message, nullptr);
  EXPECT_EQ(id_of_type(*ui, kWidgetDismiss), -1);
  EXPECT_EQ(ui->widgets().size(), 11u);
}

// With no id left the waiting tip keeps -1 and tries again each frame.
TEST(UiMessages, AWaitingTipRetriesItsDismissWidget) {
  auto ui = make_ui();
  // Fills all 128 ids so the tip cannot get its "[X]".
  for (int i = 0; i < 128; ++i) ui->add_widget(kWidgetNew, 0.5f, 0.5f, 1, 1);
  ui->tip_queue.push_back(Message("tip", kTipSeconds, kTipPauseAt));
  for (int i = 0; i < 5; ++i) ui->play_messages(0.5f);
  EXPECT_EQ(ui->tip_queue.front().dismiss_widget, -1);
  // Two frames counted 2.0 down to 1.0. The three waiting frames did not count, and each retried
  // the id allocation.
  EXPECT_EQ(ui->tip_queue.front().time_left, 1.0f);
}

TEST(UiMessages, HelpLinePlaysSixteenSecondsAndIsNeverRemoved) {
  auto ui = make_ui();
  ui->select_tool(kToolStretch);
  MessageFrame f;
  for (int i = 0; i < 4; ++i) {
    // Each 4 s frame lowers the 16 s help line by 0.25, read before the countdown.
    f = ui->play_messages(4.0f);
    ASSERT_EQ(f.help.message, &ui->tool_help) << i;
    EXPECT_EQ(f.help.fraction, 1.0f - 0.25f * i);
  }
  EXPECT_EQ(ui->tool_help.time_left, 0.0f);
  f = ui->play_messages(4.0f);
  // At time_left 0 the help line is hidden but kept, and it is not counted below zero.
  EXPECT_EQ(f.help.message, nullptr);
  EXPECT_EQ(ui->tool_help.time_left, 0.0f);  // no longer counted
  EXPECT_EQ(ui->tool_help.text, tool_help_text(kToolStretch));
}

TEST(UiMessages, CommandsApplyInOrderAndLongStatusTextsAreCut) {
  auto ui = make_ui();
  ui->tip_queue.push_back(Message("old tip", kTipSeconds, kTipPauseAt));
  // The tip was pushed directly, so empty_tips must run before anything else to clear it. The
  // commands are applied in the order they were posted.
  ui->empty_tips();
  ui->post_status("[ new scene ]");
  ui->select_tool(kToolStrike);
  const std::string long_text(80, 'x');
  ui->post_status(long_text.c_str());
  ui->apply_commands();
  EXPECT_TRUE(ui->tip_queue.empty());
  ASSERT_EQ(ui->status_queue.size(), 2u);
  EXPECT_EQ(ui->status_queue[0].text, "[ new scene ]");
  // Texts longer than kStatusTextCapacity are truncated to that many characters.
  EXPECT_EQ(ui->status_queue[1].text, long_text.substr(0, Ui::kStatusTextCapacity));
  EXPECT_EQ(ui->tool_help.text, tool_help_text(kToolStrike));
  EXPECT_EQ(ui->dropped_commands(), 0u);
}

TEST(UiMessages, AFullCommandQueueDropsAndCountsInsteadOfWaiting) {
  auto ui = make_ui();
  const int extra = 5;
  // Posting never blocks: the last five posts find the queue full and are only counted.
  for (int i = 0; i < static_cast<int>(Ui::kCommandCapacity) + extra; ++i) {
    ui->post_status(std::to_string(i).c_str());
  }
  EXPECT_EQ(ui->dropped_commands(), static_cast<uint32_t>(extra));
  ui->apply_commands();
  // The first line and the last one that found room: the dropped ones never
  // arrived to take its place.
  ASSERT_EQ(ui->status_queue.size(), 2u);
  EXPECT_EQ(ui->status_queue.front().text, "0");
  // Every applied post after the first replaced the waiting line, so the waiting one is the last
  // post that fit, kCommandCapacity - 1.
  EXPECT_EQ(ui->status_queue.back().text, std::to_string(Ui::kCommandCapacity - 1));
  // Room again once the main thread has applied them.
  ui->post_status("later");
  ui->apply_commands();
  EXPECT_EQ(ui->status_queue.back().text, "later");
}

TEST(UiGauge, ShowHideAndValueArePublishedTogether) {
  auto ui = make_ui();
  ui->show_gauge(120, 340, 0.25f);
  UiState s = ui->read_state();
  EXPECT_TRUE(s.gauge_visible);
  EXPECT_EQ(s.gauge_x, 120);
  EXPECT_EQ(s.gauge_y, 340);
  EXPECT_EQ(s.gauge_value, 0.25f);
  ui->set_gauge_value(0.75f);
  // Hiding keeps the gauge's position and value. Only the visible flag changes.
  ui->hide_gauge();
  s = ui->read_state();
  EXPECT_FALSE(s.gauge_visible);
  EXPECT_EQ(s.gauge_x, 120);
  EXPECT_EQ(s.gauge_value, 0.75f);
  // The single accessors report the same values as the read_state snapshot.
  EXPECT_EQ(ui->gauge_x(), 120);
  EXPECT_EQ(ui->gauge_y(), 340);
  EXPECT_FALSE(ui->gauge_visible());
  EXPECT_EQ(ui->gauge_value(), 0.75f);
}

}  // namespace
