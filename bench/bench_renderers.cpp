// Filling and flushing one frame of a full scene at 1280 x 720: 1024 ropes,
// 1024 medallions, a few text items, plus the dust and the gauge, drawn in
// the frame loop's order and finished with glFinish. Needs an X display
// (Xvfb with Mesa's software renderer will do); without one it is skipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "graphics/batch_renderers.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"
#include "offscreen_context.h"

namespace {

// Builds one set of renderers on an offscreen context, lazily on first use, and keeps it for the
// whole run so both benchmarks share it. queue_scene fills every renderer's queue with a full
// scene's ropes, medallions, dust, logo, rectangles and text in clip-space coordinates.
// BM_FullFrame clears the context, queues, draws and then waits for the GL work to end.
// BM_FillOnly fills the queues and empties them by hand, so the gap between the two is the
// drawing.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Sizes below are given for a 480-pixel-tall screen; at 720 this is 1.5, so an 8-pixel rope end
// becomes 12.
constexpr float kScale = kHeight / 480.0f;

// The context is the first member, so it is built before the renderers and destroyed after them.
struct Renderers {
  OffscreenContext context{kWidth, kHeight};
  TextRenderer text;
  FlatRectRenderer rects;
  MedallionRenderer medallions;
  RopeRenderer ropes;
  SpriteRenderer logo, dust_back, dust_front;

  Renderers() {
    // Without a working context no init runs; renderers() then sees the failure and discards this
    // object.
    if (!context.ok()) return;
    // The HALVORA_SOURCE_DIR environment variable overrides the compiled-in folder of the same
    // name.
    const char* env = std::getenv("HALVORA_SOURCE_DIR");
    const std::string rsc = std::string(env ? env : HALVORA_SOURCE_DIR) + "/data/rsc/";
    text.init(kWidth, kHeight, (rsc + "font.ttf").c_str());
    rects.init(kWidth, kHeight);
    medallions.init(rsc + "medallion.png", rsc + "fixed.png", kWidth, kHeight);
    ropes.init(rsc + "rope.png", kWidth, kHeight);
    logo.init(rsc + "logos.png", kWidth, kHeight);
    dust_back.init(rsc + "dust.png", kWidth, kHeight);
    dust_front.init(rsc + "dust.png", kWidth, kHeight);
  }
};

// One context for the whole run; null (with the reason printed once) when
// no display is there.
Renderers* renderers(benchmark::State& state) {
  // Both statics outlive each call: once error is set, construction is never retried and every
  // later benchmark skips with the same message.
  static std::unique_ptr<Renderers> r;
  static std::string error;
  if (!r && error.empty()) {
    if (std::getenv("DISPLAY") == nullptr) {
      error = "no X display (DISPLAY is not set): the renderer benchmarks need one";
    } else {
      r = std::make_unique<Renderers>();
      if (!r->context.ok()) {
        error = r->context.error();
        r.reset();
      }
    }
  }
  if (!r) state.SkipWithError(error.c_str());
  return r.get();
}

// 1024 nodes on a 32 x 32 grid, 1024 springs between neighbours; every
// eighth item highlighted, as picked items are drawn twice.
void queue_scene(Renderers& r) {
  // Pixel x maps to x * sx - 1 and pixel y flips to 1 - y * sy, using the medallion renderer's
  // factors for every item.
  auto px = [&](float x) { return x * r.medallions.sx - 1; };
  auto py = [&](float y) { return 1 - y * r.medallions.sy; };
  for (int i = 0; i < 1024; ++i) {
    const float x0 = 40 + 37.5f * (i % 32), y0 = 20 + 21.5f * (i / 32);
    const float x1 = x0 + 37.5f, y1 = y0 + 10;
    // size steps through 0, 1/6 … 1 with i % 7, and the two end widths swap: i = 0 gives w0 = 8 *
    // 1.5 = 12 and w1 = 64 * 1.5 = 96.
    const float size = (i % 7) / 6.0f;
    const float w0 = (8 + 56 * size) * kScale, w1 = (8 + 56 * (1 - size)) * kScale;
    // Every eighth rope gets a tinted copy 8 wider at each end, queued before its plain copy.
    if (i % 8 == 0)
      r.ropes.queue.push_back({px(x0), py(y0), (w0 + 8) * r.ropes.sx / 2, (w0 + 8) * r.ropes.sy / 2,
                               px(x1), py(y1), (w1 + 8) * r.ropes.sx / 2, (w1 + 8) * r.ropes.sy / 2,
                               {1, 0.5f, 0.25f, 1}, {size, 0.5f, 0.3f}});
    r.ropes.queue.push_back({px(x0), py(y0), w0 * r.ropes.sx / 2, w0 * r.ropes.sy / 2, px(x1),
                             py(y1), w1 * r.ropes.sx / 2, w1 * r.ropes.sy / 2, {1, 1, 1, 1},
                             {size, 0.5f, 0.3f}});
  }
  for (int i = 0; i < 1024; ++i) {
    const float x = 40 + 37.5f * (i % 32), y = 20 + 21.5f * (i / 32);
    // For every fifth medallion size is 0, so its plain copy passes false in the last field;
    // tinted copies always pass true.
    const float size = (i % 5) / 4.0f, side = (8 + 40 * size) * kScale;
    if (i % 8 == 0)
      r.medallions.queue.push_back({px(x), py(y), (side + 8 * kScale) * r.medallions.sx / 2,
                                    (side + 8 * kScale) * r.medallions.sy / 2,
                                    {0.8f, 0.8f, 0.8f, 1}, true});
    r.medallions.queue.push_back({px(x), py(y), side * r.medallions.sx / 2,
                                  side * r.medallions.sy / 2, {1, 1, 1, 1}, size != 0});
  }
  // Sixteen sprites per dust layer, stepping left and right from opposite sides.
  for (int i = 0; i < 16; ++i) {
    r.dust_back.queue.push_back({-0.5f + 0.05f * i, 0, 0.6f, 0.5f, {0.3f, 0.3f, 0.3f, 0.1f}});
    r.dust_front.queue.push_back({0.5f - 0.05f * i, 0, 0.6f, 0.5f, {0.3f, 0.3f, 0.3f, 0.1f}});
  }
  r.logo.queue.push_back({0, 0, 426.6624f * kScale * r.logo.sx / 2,
                          159.9984f * kScale * r.logo.sy / 2, {1, 1, 1, 0.5f}});
  r.rects.queue.push_back({0.5f, 0.5f, 0.6f, 0.55f, {0.25f, 0.45f, 0.1f, 1}});
  r.rects.queue.push_back({0.51f, 0.51f, 0.57f, 0.54f, {0.5f, 0.9f, 0.2f, 1}});
  const char* lines[] = {
      "Welcome to Halvora v0.1b\n\nUse the tools on the right to craft your instrument or "
      "click [musicbox] to see some examples.",
      "[ scene saved ]", "[strike]", "[craft]", "[size]", "[muffle]", "[stretch]", "[new]",
      "[save]", "[load]", "[undo]", "[musicbox]", "[quit]"};
  // k grows while y is computed, so from size on it is one ahead: only the second line gets size
  // 1, only the first (the welcome text) wraps, and alignments cycle starting at 1.
  int k = 0;
  for (const char* line : lines) {
    TextItem item;
    item.x = -0.9f + 0.1f * (k % 3);
    item.y = 0.9f - 0.12f * k++;
    item.text = line;
    item.size = k == 2 ? 1 : 0;
    item.wrap_width = k == 1 ? 0.29333f * 2 : 0;
    item.h_align = k % 3;
    item.v_align = k % 3;
    r.text.queue.push_back(item);
  }
}

// The order is the frame loop's: back dust first, text last.
void flush(Renderers& r) {
  r.dust_back.draw();
  r.ropes.draw();
  r.medallions.draw();
  r.logo.draw();
  r.dust_front.draw();
  r.rects.draw();
  r.text.draw();
}

void BM_FullFrame(benchmark::State& state) {
  Renderers* r = renderers(state);
  if (r == nullptr) return;
  for (auto _ : state) {
    r->context.clear(0, 0, 0, 1);
    queue_scene(*r);
    flush(*r);
    // Waiting here puts the whole GL work inside the iteration, which UseRealTime measures.
    glFinish();
  }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with the queues filled but nothing drawn: what is left of
// BM_FullFrame is drawing.
void BM_FillOnly(benchmark::State& state) {
  Renderers* r = renderers(state);
  if (r == nullptr) return;
  for (auto _ : state) {
    queue_scene(*r);
    // Emptying every queue after filling keeps each iteration's fill the same size.
    r->ropes.queue.clear();
    r->medallions.queue.clear();
    r->text.queue.clear();
    r->dust_back.queue.clear();
    r->dust_front.queue.clear();
    r->logo.queue.clear();
    r->rects.queue.clear();
  }
}
BENCHMARK(BM_FillOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
