// What a save costs the file thread, on a real disk: replace_file_contents
// of the tutorial scene's file (4.6 kB) and of a full scene (1024 nodes,
// 1024 springs: 49 kB), as the program does it (the temporary flushed before
// the rename and the folder after), and the same without those two flushes,
// to tell what they add. The folder is HALVORA_BENCH_DIR, or the system's
// temporary folder; its file system decides the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "files/scene_file_io.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

namespace fs = std::filesystem;

int no_fsync(int) { return 0; }

// With --benchmark_repetitions, also the fastest repetition: on a shared
// machine the least disturbed one.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

FileSystemCalls without_flushes() {
  FileSystemCalls calls = real_file_system_calls();
  calls.fsync = no_fsync;
  calls.syncfs = no_fsync;
  return calls;
}

std::vector<unsigned char> tutorial_image() {
  std::ifstream in(fs::path(HALVORA_SOURCE_DIR) / "data" / "tutorial_scene.dat", std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> full_image() {
  const auto scene = std::make_unique<Scene>(44100, 64);
  int ids[32][32];
  for (int row = 0; row < 32; ++row) {
    for (int i = 0; i < 32; ++i) ids[row][i] = add_craft_node(*scene, 10.0f + 19.5f * i, 10.0f + 14.5f * row, i == 0);
  }
  for (int row = 0; row < 32; ++row) {
    for (int i = 1; i < 32; ++i) add_craft_spring(*scene, ids[row][i - 1], ids[row][i]);
    add_craft_spring(*scene, ids[row][1], ids[(row + 1) % 32][1]);
  }
  const auto image = std::make_unique<SceneImage>();
  scene->write_image(*image);
  return std::vector<unsigned char>(image->bytes, image->bytes + image->size);
}

// Arguments: 0 = the tutorial scene, 1 = a full scene; 0 = without the
// flushes, 1 = as the program saves.
void BM_ReplaceSceneFile(benchmark::State& state) {
  const std::vector<unsigned char> bytes = state.range(0) == 0 ? tutorial_image() : full_image();
  const FileSystemCalls calls = state.range(1) == 0 ? without_flushes() : real_file_system_calls();
  const char* where = std::getenv("HALVORA_BENCH_DIR");
  std::string dir = ((where != nullptr ? fs::path(where) : fs::temp_directory_path()) / "halvora-save-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no folder to save in");
    return;
  }
  const std::string path = dir + "/user_scene.dat";
  for (auto _ : state) {
    if (!replace_file_contents(path.c_str(), bytes.data(), bytes.size(), calls)) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ReplaceSceneFile)
    ->ArgNames({"full", "flushed"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace
