/*
 * Turns one frame's scene and interface state into renderer queue entries, converting window
 * pixels or window fractions to device coordinates with each renderer's sx and sy.
 * draw_scene_and_interface is the single entry point per frame: it queues both dust layers, then
 * takes one Scene draw snapshot for springs and nodes, then reads one Ui state for the gauge and
 * the carousel, then the message lines, then the widget labels. Highlighted items queue a wider
 * coloured element before their white one. Every list is walked from its last entry to its first.
 */
#include "app/frame_drawing.h"

#include <cmath>
#include <utility>

namespace {

constexpr float kPi = 3.14159265358979f;

void set_color(float (&out)[4], float r, float g, float b, float a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// Pixel point to device coordinates with a renderer's factors.
float device_x(float px, float sx) { return px * sx - 1.0f; }
// Pixel y grows downward and device y grows upward, hence the subtraction: py = 0 maps to 1, the
// top edge.
float device_y(float py, float sy) { return 1.0f - py * sy; }

// The normal element of an item is white, half transparent for the craft
// preview's items.
float normal_alpha(int32_t kind) { return kind == kHighlightPreview ? 0.5f : 1.0f; }

// How each message channel is laid out and faded.
struct Channel {
  float x, y;  // fractions of the window size
  int size;
  int h_align, v_align;
  float wrap;  // fraction of the window width; 0: no wrapping
  // Fade thresholds passed to message_alpha: the line fades in while the fraction left is above hi
  // and fades out once it is at or below lo.
  float hi, lo;
};
// The status line is centred horizontally, bottom-aligned at 92.5% of the height, and never
// wrapped; with hi 0.75 it reaches full alpha after its first quarter.
constexpr Channel kStatusChannel{0.5f, 0.925f, 1, kHAlignCentre, kVAlignBottom, 0.0f, 0.75f, 0.25f};
constexpr Channel kTipChannel{0.01f, 0.86f, 0, kHAlignLeft, kVAlignTop, 0.29333f, 0.66667f, 0.33333f};
constexpr Channel kHelpChannel{0.75f, 0.95f, 0, kHAlignLeft, kVAlignBottom, 0.2f, 0.66667f, 0.33333f};

// Nothing is queued for a missing message or empty text. The wrap width is the window fraction
// scaled to device units by sx but not halved, so a wrap of 0 stays 0.
void queue_message(const MessageShown& shown, const Channel& channel, int width, int height, TextRenderer& text) {
  if (shown.message == nullptr || shown.message->text.empty()) return;
  float f = shown.fraction;
  if (f > 1.0f) f = 1.0f;
  TextItem item;
  item.x = device_x(channel.x * static_cast<float>(width), text.sx);
  item.y = device_y(channel.y * static_cast<float>(height), text.sy);
  item.text = shown.message->text;
  item.size = channel.size;
  set_color(item.color, 1.0f, 1.0f, 1.0f, message_alpha(f, channel.hi, channel.lo));
  item.h_align = channel.h_align;
  item.v_align = channel.v_align;
  item.wrap_width = channel.wrap * static_cast<float>(width) * text.sx;
  text.queue.push_back(std::move(item));
}

}  // namespace

// Only these five kinds return a colour. For any other kind the caller draws only the white
// element.
bool highlight_color(int32_t kind, float (&out)[4]) {
  switch (kind) {
    case kHighlightLevel: set_color(out, 1.0f, 1.0f, 0.25f, 1.0f); return true;
    case kHighlightStrike: set_color(out, 0.8f, 0.8f, 0.8f, 1.0f); return true;
    case kHighlightCraft: set_color(out, 0.25f, 1.0f, 1.0f, 1.0f); return true;
    case kHighlightCut: set_color(out, 1.0f, 0.5f, 0.25f, 1.0f); return true;
    case kHighlightPressed: set_color(out, 1.0f, 0.0f, 0.0f, 1.0f); return true;
    default: return false;
  }
}

// --- dust -------------------------------------------------------------------

DustDrawItem dust_draw_item(const DustParticle& p) {
  // Clamped so that a life_left outside the lifetime still gives a fraction the sine fade can use.
  float life = p.life_left * p.inv_lifetime;
  if (life < 0.0f) life = 0.0f;
  if (life > 1.0f) life = 1.0f;
  return DustDrawItem{p.x, p.y, life, p.scale_x, p.scale_y};
}

SpriteQuad dust_sprite(const DustDrawItem& item, float scale, float sx, float sy) {
  // The size is worked in double and narrowed. With scale_x 1 and scale 1.5, w = 1106 * 0.5 * 1.5
  // = 829.5 px. A negative scale_x makes w negative, which flips the half extent and moves the
  // centre left of x.
  const float w = static_cast<float>(static_cast<double>(kDustImageWidth * item.scale_x) * 0.5 * scale);
  const float h = static_cast<float>(static_cast<double>(kDustImageHeight * item.scale_y) * 0.5 * scale);
  // At life 0.5 alpha is 0.3 * sin(pi/2) = 0.3, and at life 0 or 1 it is 0, so particles fade in
  // and out.
  const float alpha = 0.3f * static_cast<float>(std::sin(static_cast<double>(kPi * item.life)));
  SpriteQuad quad{device_x(item.x + w / 2.0f, sx), device_y(item.y + h / 2.0f, sy), w * sx / 2.0f,
                  h * sy / 2.0f, {0.3f, 0.3f, 0.3f, alpha}};
  return quad;
}

void queue_dust(const DustEmitter& emitter, float scale, SpriteRenderer& layer) {
  // The items are gathered first and then popped from the back, so the emitter's last slot is
  // queued first.
  std::deque<DustDrawItem> items;
  for (const DustParticle& p : emitter.particles) items.push_back(dust_draw_item(p));
  while (!items.empty()) {
    layer.queue.push_back(dust_sprite(items.back(), scale, layer.sx, layer.sy));
    items.pop_back();
  }
}

// --- scene --------------------------------------------------------------------

void queue_springs(const std::deque<SpringDrawRecord>& records, float scale, RopeRenderer& ropes) {
  const float sx = ropes.sx, sy = ropes.sy;
  // Each rope end gets its own half extents, so a spring tapers when its two sizes differ. The
  // spring's stiffness, damping and length factor ride along to the rope renderer.
  auto segment = [&](const SpringDrawRecord& r, float width0, float width1, const float (&color)[4]) {
    RopeSegment s{device_x(r.x0, sx),
                  device_y(r.y0, sy),
                  width0 * sx / 2.0f,
                  width0 * sy / 2.0f,
                  device_x(r.x1, sx),
                  device_y(r.y1, sy),
                  width1 * sx / 2.0f,
                  width1 * sy / 2.0f,
                  {color[0], color[1], color[2], color[3]},
                  {r.stiffness, r.damping, r.length_factor}};
    ropes.queue.push_back(s);
  };
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const SpringDrawRecord& r = *it;
    // For example size0 = 0.5 gives 8 + 28 = 36 px, and the highlight under it is 44 px; both are
    // multiplied by the interface scale.
    const float r0 = 8.0f + 56.0f * r.size0;
    const float r1 = 8.0f + 56.0f * r.size1;
    float color[4];
    // The highlight is queued before the white rope so that the white rope follows it in the same
    // queue.
    if (highlight_color(r.kind, color)) segment(r, (r0 + 8.0f) * scale, (r1 + 8.0f) * scale, color);
    const float white[4] = {1.0f, 1.0f, 1.0f, normal_alpha(r.kind)};
    segment(r, r0 * scale, r1 * scale, white);
  }
}

void queue_nodes(const std::deque<NodeDrawRecord>& records, float scale, MedallionRenderer& medallions) {
  const float sx = medallions.sx, sy = medallions.sy;
  auto quad = [&](const NodeDrawRecord& n, float side, const float (&color)[4], bool use_medallion) {
    MedallionQuad q{device_x(n.x, sx), device_y(n.y, sy), side * sx / 2.0f, side * sy / 2.0f,
                    {color[0], color[1], color[2], color[3]}, use_medallion};
    medallions.queue.push_back(q);
  };
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const NodeDrawRecord& n = *it;
    // At size 0, r is 8 px and the white quad has use_medallion false, while its highlight is
    // always drawn as a medallion.
    const float r = 8.0f + 40.0f * n.size;
    float color[4];
    // The highlight is the medallion's silhouette, for anchors as well.
    if (highlight_color(n.kind, color)) quad(n, (r + 8.0f) * scale, color, true);
    const float white[4] = {1.0f, 1.0f, 1.0f, normal_alpha(n.kind)};
    quad(n, r * scale, white, n.size != 0.0f);
  }
}

// --- interface ----------------------------------------------------------------

void queue_gauge(const UiState& state, FlatRectRenderer& rects) {
  // A hidden gauge queues nothing, so the rect queue gets no entry from it.
  if (!state.gauge_visible) return;
  const float gx = static_cast<float>(state.gauge_x);
  const float gy = static_cast<float>(state.gauge_y);
  const float v = state.gauge_value;
  const float sx = rects.sx, sy = rects.sy;
  auto rect = [&](float x0, float y0, float x1, float y1, float r, float g, float b) {
    rects.queue.push_back(
        ColorRect{device_x(x0, sx), device_y(y0, sy), device_x(x1, sx), device_y(y1, sy), {r, g, b, 1.0f}});
  };
  // The frame is 72 by 20 px, up and right of (gauge_x, gauge_y); the fill sits 4 px inside it and
  // is 64 * v px wide, for example 32 px at v = 0.5. Neither is multiplied by the interface scale.
  rect(gx + 4.0f, gy - 24.0f, gx + 76.0f, gy - 4.0f, 0.25f, 0.45f, 0.1f);
  rect(gx + 8.0f, gy - 20.0f, gx + 8.0f + 64.0f * v, gy - 8.0f, 0.5f, 0.9f, 0.2f);
}

// f counts down from 1. With hi 0.75, f = 0.875 gives (1 - 0.875) / 0.25 = 0.5; with lo 0.25, f =
// 0.125 gives 0.5.
float message_alpha(float f, float hi, float lo) {
  if (f > 1.0f) f = 1.0f;
  if (f > hi) return (1.0f - f) / (1.0f - hi);
  if (f <= lo) return f / lo;
  return 1.0f;
}

void queue_messages(const MessageFrame& frame, int width, int height, TextRenderer& text) {
  queue_message(frame.status, kStatusChannel, width, height, text);
  queue_message(frame.tip, kTipChannel, width, height, text);
  queue_message(frame.help, kHelpChannel, width, height, text);
}

int carousel_tool(int32_t type, int32_t current_tool) {
  // The offset from kWidgetToolCurrent spans -2 to +2. The result wraps by at most one kToolCount,
  // so current 0 at offset -2 gives kToolCount - 2.
  if (type < kWidgetToolMinus2 || type > kWidgetToolPlus2) return -1;
  int tool = current_tool + (type - kWidgetToolCurrent);
  if (tool < 0) tool += kToolCount;
  if (tool >= kToolCount) tool -= kToolCount;
  return tool;
}

void widget_label_color(const WidgetSnapshot& w, int32_t current_tool, float (&out)[4]) {
  // The current tool's label is checked before hover, so hovering never turns it white.
  if (w.type == kWidgetToolCurrent) {
    switch (current_tool) {
      case kToolStrike: set_color(out, 0.8f, 0.8f, 0.8f, 1.0f); return;
      case kToolCraft: set_color(out, 0.25f, 1.0f, 1.0f, 1.0f); return;
      case kToolCut:
      case kToolDestroy: set_color(out, 1.0f, 0.5f, 0.25f, 1.0f); return;
      default: set_color(out, 1.0f, 1.0f, 0.5f, 1.0f); return;  // the four level tools
    }
  }
  if (w.hovered == 1) {
    set_color(out, 1.0f, 1.0f, 1.0f, 1.0f);
    return;
  }
  // Command buttons stay at two thirds grey, the ±1 neighbours at one third, and the ±2 neighbours
  // at one sixth.
  float grey = 0.66667f;
  if (w.type == kWidgetToolMinus2 || w.type == kWidgetToolPlus2) grey = 0.166667f;
  if (w.type == kWidgetToolMinus1 || w.type == kWidgetToolPlus1) grey = 0.333333f;
  set_color(out, grey, grey, grey, 1.0f);
}

void queue_widgets(const std::deque<WidgetSnapshot>& widgets, int32_t current_tool, int width, int height,
                   TextRenderer& text) {
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    const WidgetSnapshot& w = *it;
    TextItem item;
    float px = 0.0f;
    // These range tests rely on the numbering: command types form one block and the five carousel
    // types another.
    if (w.type >= kWidgetDismiss && w.type <= kWidgetQuit) {
      item.text = widget_label(w.type);
      px = w.x * static_cast<float>(width);
      item.h_align = kHAlignCentre;
    } else if (w.type >= kWidgetToolMinus2 && w.type <= kWidgetToolPlus2) {
      item.text = tool_label(carousel_tool(w.type, current_tool));
      // The labels end right of their buttons' centres.
      px = static_cast<float>((static_cast<double>(w.x) + 0.025) * width);
      item.h_align = kHAlignRight;
    } else {
      // Other widget types get no label.
      continue;
    }
    item.x = device_x(px, text.sx);
    item.y = device_y(w.y * static_cast<float>(height), text.sy);
    item.size = 0;
    item.v_align = kVAlignMiddle;
    item.wrap_width = 0.0f;
    widget_label_color(w, current_tool, item.color);
    text.queue.push_back(std::move(item));
  }
}

// --- the whole frame ----------------------------------------------------------

void draw_scene_and_interface(const FrameTargets& t, Scene& scene, Ui& ui, const DustEmitter& dust_back,
                              const DustEmitter& dust_front, float dt) {
  queue_dust(dust_back, t.scale, t.dust_back);
  queue_dust(dust_front, t.scale, t.dust_front);

  // One picture of the scene for both feeds, so springs and nodes agree.
  scene.acquire_draw_snapshot();
  std::deque<SpringDrawRecord> springs;
  scene.collect_spring_records(springs);
  queue_springs(springs, t.scale, t.ropes);
  std::deque<NodeDrawRecord> nodes;
  scene.collect_node_records(nodes);
  queue_nodes(nodes, t.scale, t.medallions);

  // Tool and gauge from one publication.
  const UiState state = ui.read_state();
  queue_gauge(state, t.rects);

  // play_messages advances the message timers by dt, so it is called exactly once per frame.
  queue_messages(ui.play_messages(dt), t.width, t.height, t.text);

  std::deque<WidgetSnapshot> widgets;
  // Only the type, hover state and centre are copied, so queue_widgets works on plain snapshots
  // rather than on the Ui's widgets.
  ui.for_each_widget([&widgets](const Widget& w) {
    widgets.push_back(WidgetSnapshot{w.type, w.hovered, w.x, w.y});
  });
  queue_widgets(widgets, state.current_tool, t.width, t.height, t.text);
}
