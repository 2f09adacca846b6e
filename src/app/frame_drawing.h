#pragma once
// What one frame shows, turned into renderer elements: the two dust layers,
// the springs and nodes of the Scene with their highlights, the level gauge,
// the three message lines with their fades, and the widget labels with the
// tool carousel. Everything is rebuilt every frame; the renderers empty
// their queues when they are flushed.
//
// Positions arrive in window pixels (origin top left, y down) or as
// fractions of the window size and are queued in normalised device
// coordinates with the factors of the renderer that receives them: a point
// (x, y) becomes (x * sx - 1, 1 - y * sy), a length L a half extent of
// L * sx / 2 across and L * sy / 2 down. On-screen sizes but the gauge's grow
// with the interface scale s = window height / 480.
//
// The pieces take a renderer only for its queue and its two factors, so they
// run without a window (renderers set up without a context stay inert but
// keep their factors). Main thread only.
#include <cstdint>
#include <deque>

#include "editing/ui.h"
#include "graphics/batch_renderers.h"
#include "graphics/dust_emitter.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"

// The renderers one frame fills, with the window's size and interface scale.
struct FrameTargets {
  int width;
  int height;
  float scale;
  TextRenderer& text;
  FlatRectRenderer& rects;
  MedallionRenderer& medallions;
  RopeRenderer& ropes;
  SpriteRenderer& logo;
  SpriteRenderer& dust_back;
  SpriteRenderer& dust_front;
};

// The targets of a window that owns the seven renderers under these names.
template <typename Window>
FrameTargets frame_targets(Window& w) {
  return FrameTargets{w.width, w.height, w.scale, w.text, w.rects, w.medallions, w.ropes,
                      w.logo, w.dust_back_sprites, w.dust_front_sprites};
}

// One dust slot as the frame draws it.
struct DustDrawItem {
  float x, y;        // pixels: one corner of the sprite
  float life;        // fraction of life left, clamped to 0..1; 0 for a free slot
  float scale_x, scale_y;  // signed; negative mirrors the sprite
};

// One widget as the frame draws it.
struct WidgetSnapshot {
  int32_t type;
  int32_t hovered;
  float x, y;  // centre, fractions of the window size
};

// Size of the dust image in pixels at scale 1 before the particle's scale
// and the halving.
constexpr float kDustImageWidth = 1106.0f;
constexpr float kDustImageHeight = 601.0f;

// Colour of the highlight element of a node or spring of this kind; false
// (and `out` untouched) for kinds 0, 1 and anything else, which get none.
bool highlight_color(int32_t kind, float (&out)[4]);

// --- dust -------------------------------------------------------------------
DustDrawItem dust_draw_item(const DustParticle& particle);
// The sprite of one dust item: (x, y) and (x + w, y + h) are opposite
// corners, w = 1106 * scale_x * 0.5 * s and h = 601 * scale_y * 0.5 * s;
// grey, faintest at birth and death: alpha 0.3 * sin(pi * life).
SpriteQuad dust_sprite(const DustDrawItem& item, float scale, float sx, float sy);
// All 16 slots of the emitter, alive or not, slot 15 first.
void queue_dust(const DustEmitter& emitter, float scale, SpriteRenderer& layer);

// --- scene --------------------------------------------------------------------
// The records from the last to the first; a highlighted spring queues its
// wider highlight rope (16 + 56 * size pixels at scale 1 at each end) before
// its own (8 + 56 * size).
void queue_springs(const std::deque<SpringDrawRecord>& records, float scale, RopeRenderer& ropes);
// The records from the last to the first; a highlighted node queues its
// highlight medallion (16 + 40 * size pixels square at scale 1) before its
// own (8 + 40 * size), which shows the anchor image when its size is 0.
void queue_nodes(const std::deque<NodeDrawRecord>& records, float scale, MedallionRenderer& medallions);

// --- interface ----------------------------------------------------------------
// The gauge's frame and fill just above and right of (gauge_x, gauge_y),
// at fixed pixel sizes; nothing while it is hidden.
void queue_gauge(const UiState& state, FlatRectRenderer& rects);

// Alpha of a message line at fraction f still to play (limited to 1): fades
// in while f > hi, fades out while f <= lo, 1 in between.
float message_alpha(float fraction, float hi, float lo);
// The status line, the tip and the tool help, each one that shows and has
// text, in this order.
void queue_messages(const MessageFrame& frame, int width, int height, TextRenderer& text);

// The tool shown by a carousel widget type (7 to 11) with `current_tool`
// current: current - 2 .. current + 2, modulo 8; -1 for other types.
int carousel_tool(int32_t type, int32_t current_tool);
// A label's colour: hovered widgets white, others grey (command buttons) or
// darker the farther from the carousel's middle; the current tool's label in
// its tool's colour whether hovered or not.
void widget_label_color(const WidgetSnapshot& widget, int32_t current_tool, float (&out)[4]);
// One label per widget, the most recently added first; types outside 0 to 11
// draw nothing.
void queue_widgets(const std::deque<WidgetSnapshot>& widgets, int32_t current_tool, int width, int height,
                   TextRenderer& text);

// --- the whole frame ----------------------------------------------------------
// Takes the Scene's newest draw picture and fills every queue in the fixed
// order: back dust, front dust, springs, nodes, gauge, messages (counted down
// by dt, with their dismiss widgets), widgets and carousel.
void draw_scene_and_interface(const FrameTargets& targets, Scene& scene, Ui& ui, const DustEmitter& dust_back,
                              const DustEmitter& dust_front, float dt);
