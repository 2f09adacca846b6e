// step_block() runs on the audio thread, so it must not call the allocator:
// not on a ringing scene's blocks, and not on the blocks that build the plan
// again (the first, those after a load or an edit, and the kernel timing's,
// which builds it at every change of vector width, again at every recheck).
//
// This program replaces the global operator new, every form of it, with one
// that counts the calls made on this thread while a step_block() runs and
// otherwise does what the library's does; whatever else allocates (the
// scenes' building, loads and edits, the test framework) is not counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "simulation/block_path.h"
#include "simulation/scene.h"
#include "simulation/scene_builders.h"
#include "simulation/scene_file.h"
#include "simulation/scene_file_test_support.h"
#include "simulation/step_isa_params.h"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_counted{0};

void* allocate(std::size_t size, std::size_t align, bool nothrow) {
  if (t_counting) g_counted.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment (the
  // sanitizers' version insists on it).
  void* p = align == 0 ? std::malloc(size) : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  return p;
}

std::size_t alignment(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, alignment(a), false); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, alignment(a), false); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, alignment(a), true);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, alignment(a), true);
}

// What the new above took from malloc goes back to free. GCC, seeing a new
// and a delete of this program inlined into one function, would warn that
// free is not operator delete's partner.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace scene_builders;

// The allocations `run` makes on this thread.
template <typename Run>
long allocations_in(Run run) {
  const long before = g_counted.load(std::memory_order_relaxed);
  t_counting = true;
  run();
  t_counting = false;
  return g_counted.load(std::memory_order_relaxed) - before;
}

// The allocations of `blocks` blocks of `scene`.
long allocations_stepping(Scene& scene, long blocks) {
  return allocations_in([&] {
    for (long b = 0; b < blocks; ++b) scene.step_block();
  });
}

// A stored pointer the compiler cannot drop, so that a new and its delete
// are not taken out as a pair.
void* volatile g_kept = nullptr;

struct Overaligned {
  alignas(64) float lanes[16];
};

// The counting itself: every form of new is seen, once a call, and only
// while counting is on.
TEST(AllocationCount, SeesEveryFormOfNewOnlyWhileCounting) {
  struct Form {
    const char* name;
    void (*run)();
  };
  const Form forms[] = {
      {"new", [] { g_kept = new int(1); delete static_cast<int*>(g_kept); }},
      {"new[]", [] { g_kept = new int[9]; delete[] static_cast<int*>(g_kept); }},
      {"nothrow new", [] { g_kept = new (std::nothrow) int(1); delete static_cast<int*>(g_kept); }},
      {"nothrow new[]", [] { g_kept = new (std::nothrow) int[9]; delete[] static_cast<int*>(g_kept); }},
      {"aligned new", [] { g_kept = new Overaligned; delete static_cast<Overaligned*>(g_kept); }},
      {"aligned new[]", [] { g_kept = new Overaligned[3]; delete[] static_cast<Overaligned*>(g_kept); }},
      {"aligned nothrow new",
       [] {
         g_kept = new (std::nothrow) Overaligned;
         delete static_cast<Overaligned*>(g_kept);
       }},
      {"aligned nothrow new[]",
       [] {
         g_kept = new (std::nothrow) Overaligned[3];
         delete[] static_cast<Overaligned*>(g_kept);
       }},
      {"a container's storage", [] { g_kept = std::vector<float>(100).data(); }},
  };
  for (const Form& f : forms) {
    EXPECT_EQ(allocations_in(f.run), 1) << f.name;
    const long before = g_counted.load();
    f.run();
    EXPECT_EQ(g_counted.load(), before) << f.name << " counted while counting was off";
  }
}

// The kernels a case runs: forced to one way of running the springs, or
// chosen by timing (use_fastest).
struct Kernels {
  bool timed;
  SpringKernelChoice choice;
};

void PrintTo(const Kernels& k, std::ostream* os) { *os << (k.timed ? "timed" : spring_kernels_name(k.choice)); }

std::string kernels_name(const ::testing::TestParamInfo<Kernels>& info) {
  if (info.param.timed) return "Fastest";
  return step_isa::kernels_test_name(::testing::TestParamInfo<SpringKernelChoice>(info.param.choice, info.index));
}

// The blocks of one whole timing of the kernels (fewer when a candidate is
// dropped).
constexpr long kTimingBlocks = SpringKernelChooser::kRounds * kSpringKernelChoices;

// A few free masses of the scene set moving, so that it sounds.
void strike(Scene& scene) {
  int struck = 0;
  for (int n = 0; n < kMaxNodes && struck < 12; n += 37) {
    Node& node = scene.nodes[n];
    if (!(node.active && node.free && node.inv_mass > 0.0f)) continue;
    node.vx += struck % 2 ? -5.0f : 5.0f;
    node.vy += 3.0f;
    ++struck;
  }
}

// The music box, loaded from its file in the source tree.
bool load_music_box(Scene& scene) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  if (root == nullptr) return false;
  const Bytes bytes = read_file(std::string(root) + "/data/tutorial_scene.dat");
  return !bytes.empty() && scene.load_image(bytes.data(), bytes.size());
}

// The instruments at their largest: every node or spring slot in use, or
// nearly; and the music box.
struct SceneCase {
  const char* name;
  bool (*build)(Scene& scene);
};
const SceneCase kLargeScenes[] = {
    {"sixteen closed strings", [](Scene& s) { return add_closed_strings(s, 16), true; }},
    {"one closed string of 1024", [](Scene& s) { return add_closed_strings(s, 1), true; }},
    {"plate 23x23", [](Scene& s) { return add_plate(s, 23, 23, 500.0f, 200.0f, 30.0f), true; }},
    {"random pairs", [](Scene& s) { return add_random_pairs(s, 12, kMaxNodes, kMaxSprings), true; }},
    {"music box", load_music_box},
};

// Smaller instruments of the same shapes, cheap enough to ring through a
// timing, its recheck and the next.
const SceneCase kSmallScenes[] = {
    {"three strings",
     [](Scene& s) {
       add_string(s, 100.0f, 300.0f, 900.0f, 300.0f, 24);
       add_string(s, 100.0f, 400.0f, 900.0f, 420.0f, 16, 20.0f, SpringLevels{120.0f, 5.0f, 30.0f});
       add_string(s, 100.0f, 500.0f, 900.0f, 480.0f, 10);
       return true;
     }},
    {"plate 8x8", [](Scene& s) { return add_plate(s, 8, 8, 100.0f, 100.0f, 50.0f), true; }},
    {"random pairs", [](Scene& s) { return add_random_pairs(s, 5, 100, 120), true; }},
    {"one long chain", [](Scene& s) { return add_string(s, 100.0f, 600.0f, 1100.0f, 600.0f, 100), true; }},
};

class StepBlockAllocations : public ::testing::TestWithParam<Kernels> {
 protected:
  void SetUp() override {
    if (!GetParam().timed && !spring_kernels_supported(GetParam().choice)) {
      GTEST_SKIP() << "this processor lacks " << spring_kernels_name(GetParam().choice) << ": not tested here";
    }
  }
  // A new scene built by `c`, its kernels those of the case.
  std::unique_ptr<Scene> make(const SceneCase& c) {
    auto scene = std::make_unique<Scene>(44100, 64);
    EXPECT_TRUE(c.build(*scene)) << c.name;
    strike(*scene);
    listen_at(*scene, 500.0f, 400.0f, 1080.0f);
    use_kernels(*scene);
    return scene;
  }
  void use_kernels(Scene& scene) {
    if (GetParam().timed) {
      scene.block_path->use_fastest();
    } else {
      EXPECT_TRUE(use_spring_kernels(scene, GetParam().choice));
    }
  }
};

// The first blocks of the largest scenes: the plan built for them, and the
// kernels' first timing where they are timed.
TEST_P(StepBlockAllocations, LargestScenesFromTheirFirstBlock) {
  for (const SceneCase& c : kLargeScenes) {
    auto scene = make(c);
    EXPECT_EQ(allocations_stepping(*scene, kTimingBlocks + 8), 0) << c.name;
    EXPECT_GE(scene->block_path->plan_builds(), 1) << c.name;
  }
}

// Every scene of the table loaded (from an image another scene wrote) into
// a scene that was ringing: the blocks after the load build a new plan.
TEST_P(StepBlockAllocations, AfterALoad) {
  auto ringing = make(kSmallScenes[0]);
  EXPECT_EQ(allocations_stepping(*ringing, 4), 0) << "three strings, before any load";
  auto image = std::make_unique<SceneImage>();
  auto load_and_step = [&](const SceneCase& c) {
    make(c)->write_image(*image);
    ASSERT_TRUE(ringing->load_image(image->bytes, image->size)) << c.name;
    strike(*ringing);
    const long builds = ringing->block_path->plan_builds();
    EXPECT_EQ(allocations_stepping(*ringing, kTimingBlocks + 8), 0) << "after loading " << c.name;
    EXPECT_GT(ringing->block_path->plan_builds(), builds) << c.name;
  };
  for (const SceneCase& c : kLargeScenes) load_and_step(c);
  for (const SceneCase& c : kSmallScenes) load_and_step(c);
}

// Edits between blocks, each of which changes what the plan was built
// from: a spring cut, a node deleted with its springs, new nodes and
// springs, a mass made an anchor, a drag that holds nodes and ends within
// the block.
TEST_P(StepBlockAllocations, AfterEditsBetweenBlocks) {
  auto scene = make({"plate 10x18", [](Scene& s) { return add_plate(s, 18, 10, 100.0f, 100.0f, 50.0f), true; }});
  EXPECT_EQ(allocations_stepping(*scene, 4), 0) << "before any edit";
  for (int round = 0; round < 20; ++round) {
    const int n = 11 + 7 * round;
    switch (round % 5) {
      case 0: scene->delete_springs(IdList{3 * round + 1}); break;
      case 1: scene->delete_nodes(IdList{n}); break;
      case 2: {
        const int a = add_node(*scene, 300.0f + 10.0f * round, 80.0f, 64.0f);
        const int b = add_node(*scene, 310.0f + 10.0f * round, 70.0f, 64.0f);
        add_spring(*scene, a, n);
        add_spring(*scene, b, a);
        break;
      }
      case 3: scene->adjust_node_mass(n, -1.0f); break;
      case 4: scene->grab_nodes(IdList{n, n + 1, n + 18}, 2.0f, -1.0f); break;
    }
    const long builds = scene->block_path->plan_builds();
    EXPECT_EQ(allocations_stepping(*scene, 6), 0) << "after edit " << round;
    EXPECT_GT(scene->block_path->plan_builds(), builds) << "edit " << round << " changed nothing the plan depends on";
  }
}

INSTANTIATE_TEST_SUITE_P(EachWay, StepBlockAllocations,
                         ::testing::Values(Kernels{false, kAllSpringKernels[0]}, Kernels{false, kAllSpringKernels[1]},
                                           Kernels{false, kAllSpringKernels[2]}, Kernels{false, kAllSpringKernels[3]},
                                           Kernels{false, kAllSpringKernels[4]}, Kernels{true, kAllSpringKernels[0]}),
                         kernels_name);

// With the kernels chosen by timing: the timing at the first block, the
// recheck kRecheckBlocks later and the one after that, each rebuilding the
// plan at every change of width.
TEST(StepBlockAllocationsTimed, ThroughTheTimingAndTwoRechecks) {
  // The widths the candidates come in: each timing runs them all in its
  // first round, widest first, building the plan at every change.
  int candidates = 0, widths = 0, last_width = 0;
  for (const SpringKernelChoice& c : kAllSpringKernels) {
    if (!spring_kernels_supported(c)) continue;
    ++candidates;
    widths += spring_kernels_for(c).width != last_width;
    last_width = spring_kernels_for(c).width;
  }
  const long blocks = 2 * SpringKernelChooser::kRecheckBlocks + 3 * kTimingBlocks;
  for (const SceneCase& c : kSmallScenes) {
    auto scene = std::make_unique<Scene>(44100, 64);
    ASSERT_TRUE(c.build(*scene)) << c.name;
    strike(*scene);
    listen_at(*scene, 500.0f, 400.0f, 1080.0f);
    scene->block_path->use_fastest();
    const BlockPath& path = *scene->block_path;
    long allocations = 0;
    int timings = 0;
    bool was_timing = false;
    for (long b = 0; b < blocks; ++b) {
      timings += path.chooser().timing() && !was_timing;
      was_timing = path.chooser().timing();
      allocations += allocations_stepping(*scene, 1);
    }
    EXPECT_EQ(allocations, 0) << c.name;
    if (candidates > 1) {
      EXPECT_EQ(timings, 3) << c.name;
      EXPECT_GE(path.plan_builds(), 1 + timings * (widths - 1)) << c.name;
    }
  }
}

}  // namespace
