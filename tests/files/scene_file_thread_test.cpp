// The file threads: the newest image of each write channel is written and
// reported, every read is answered once and in turn, nothing on the audio
// thread's side waits while the disk hangs, a hung read holds back no write,
// and the end waits for pending writes but not for ever, and not for reads.
// Run under ThreadSanitizer in CI.
#include "files/scene_file_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A stand-in for the disk: records what it was asked to write, and hangs
// while the gate is closed.
struct StandInDisk {
  std::mutex mutex;
  std::vector<std::string> writes;  // "<path>:<first byte>"
  std::atomic<bool> gate_open{true};
  std::atomic<int> entered{0};
  std::atomic<bool> read_gate_open{true};  // reads hang while closed
  std::atomic<int> reads_entered{0};
  std::atomic<int> reads_left{0};
};
StandInDisk* g_disk = nullptr;

bool stand_in_writer(const char* path, const void* data, std::size_t size) {
  g_disk->entered.fetch_add(1);
  while (!g_disk->gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lock(g_disk->mutex);
  const int first = size > 0 ? static_cast<const unsigned char*>(data)[0] : -1;
  g_disk->writes.push_back(std::string(path) + ":" + std::to_string(first));
  return std::strcmp(path, "refused") != 0;
}

void wait_until(const std::atomic<int>& value, int at_least);

// A read that hangs while the read gate is closed, as an open() of a file on
// a dead share or held by a slowed disk; it then finds an empty scene.
bool stand_in_reader(const char*, SceneImage& out) {
  g_disk->reads_entered.fetch_add(1);
  while (!g_disk->read_gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out.size = 8;
  std::memset(out.bytes, 0, 8);
  g_disk->reads_left.fetch_add(1);
  return true;
}

class WithStandInDisk : public ::testing::Test {
 protected:
  void SetUp() override { g_disk = &disk; }
  void TearDown() override {
    disk.gate_open.store(true);
    disk.read_gate_open.store(true);
    // A thread left behind in a read must be out of it before the disk goes.
    wait_until(disk.reads_left, disk.reads_entered.load());
    g_disk = nullptr;
  }
  StandInDisk disk;
};

// An image whose first byte tells it apart.
void fill(SceneImage& image, unsigned char mark) {
  image.size = 8;
  std::memset(image.bytes, 0, 8);
  image.bytes[0] = mark;
}

void wait_until(const std::atomic<int>& value, int at_least) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (value.load() < at_least && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(WithStandInDisk, TheNewestImageOfEachChannelIsWrittenAndReported) {
  SceneFileThread files(stand_in_writer);
  disk.gate_open.store(false);
  fill(files.image_to_write(0), 1);
  EXPECT_EQ(files.send_write(0, "a"), 1u);
  wait_until(disk.entered, 1);  // the first write hangs in the disk
  // Meanwhile: two more on channel 0 (only the newer will be written), one
  // on channel 1, one that the disk refuses on channel 1 after it.
  fill(files.image_to_write(0), 2);
  files.send_write(0, "a");
  fill(files.image_to_write(0), 3);
  EXPECT_EQ(files.send_write(0, "a"), 3u);
  fill(files.image_to_write(1), 7);
  files.send_write(1, "b");
  SceneFileWritten done;
  EXPECT_FALSE(files.take_written(0, done)) << "nothing finished yet";
  disk.gate_open.store(true);
  ASSERT_TRUE(files.wait_idle(std::chrono::seconds(10)));
  // Each channel in its own order; channels do not wait for each other.
  std::vector<std::string> a, b;
  for (const std::string& w : disk.writes) (w[0] == 'a' ? a : b).push_back(w);
  EXPECT_EQ(a, (std::vector<std::string>{"a:1", "a:3"}));
  EXPECT_EQ(b, std::vector<std::string>{"b:7"});

  ASSERT_TRUE(files.take_written(0, done));
  EXPECT_EQ(done.serial, 3u);
  EXPECT_TRUE(done.ok);
  EXPECT_FALSE(files.take_written(0, done)) << "each result once";
  ASSERT_TRUE(files.take_written(1, done));
  EXPECT_EQ(done.serial, 1u);

  fill(files.image_to_write(1), 8);
  files.send_write(1, "refused");
  ASSERT_TRUE(files.wait_idle(std::chrono::seconds(10)));
  ASSERT_TRUE(files.take_written(1, done));
  EXPECT_EQ(done.serial, 2u);
  EXPECT_FALSE(done.ok);
  EXPECT_TRUE(files.finish(std::chrono::seconds(10)));
}

// The audio thread's calls return at once however long the disk hangs; the
// read queue refuses a request rather than wait for room.
TEST_F(WithStandInDisk, NothingOnTheAudioSideWaitsWhileTheDiskHangs) {
  SceneFileThread files(stand_in_writer, stand_in_reader);
  disk.gate_open.store(false);
  disk.read_gate_open.store(false);
  fill(files.image_to_write(0), 1);
  files.send_write(0, "a");
  wait_until(disk.entered, 1);
  ASSERT_EQ(files.send_read("/nonexistent/scene.dat"), 1u);
  wait_until(disk.reads_entered, 1);  // a read hangs as well
  const auto start = Clock::now();
  uint32_t refused_at = 0;
  for (uint32_t i = 1; i <= 2 * SceneFileThread::kReadQueue + 2; ++i) {
    fill(files.image_to_write(i % 2), static_cast<unsigned char>(i));
    files.send_write(i % 2, "a");
    if (files.send_read("/nonexistent/scene.dat") == 0 && refused_at == 0) refused_at = i;
    SceneFileWritten done;
    files.take_written(0, done);
    EXPECT_EQ(files.take_read(), nullptr);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(refused_at, static_cast<uint32_t>(SceneFileThread::kReadQueue) + 1);
  disk.gate_open.store(true);
  disk.read_gate_open.store(true);
  EXPECT_TRUE(files.finish(std::chrono::seconds(10)));
}

TEST_F(WithStandInDisk, TheEndWaitsForPendingWritesButNotForAHangingOne) {
  {
    SceneFileThread files(stand_in_writer);
    fill(files.image_to_write(1), 5);
    files.send_write(1, "saved");
    EXPECT_TRUE(files.finish(std::chrono::seconds(10)));
    EXPECT_EQ(files.unfinished_write(), nullptr);
    EXPECT_EQ(disk.writes, std::vector<std::string>{"saved:5"});
  }
  disk.gate_open.store(false);
  SceneFileThread files(stand_in_writer);
  fill(files.image_to_write(1), 6);
  files.send_write(1, "hangs");
  const auto start = Clock::now();
  EXPECT_FALSE(files.finish(std::chrono::milliseconds(200)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The end can name the file that did not reach the disk.
  ASSERT_NE(files.unfinished_write(), nullptr);
  EXPECT_STREQ(files.unfinished_write(), "hangs");
  // The thread left behind goes on once the disk answers; nothing it
  // touches has gone.
  disk.gate_open.store(true);
  const auto end = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(disk.mutex);
      if (disk.writes.size() == 2u || Clock::now() > end) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(disk.mutex);
  EXPECT_EQ(disk.writes.back(), "hangs:6");
}

// A read that hangs delays neither a save sent after it nor the end: the
// save reaches the disk while the read still hangs, and finish() returns
// at once, leaving the read behind.
TEST_F(WithStandInDisk, AHangingReadHoldsBackNoSaveAndNotTheEnd) {
  SceneFileThread files(stand_in_writer, stand_in_reader);
  disk.read_gate_open.store(false);
  EXPECT_EQ(files.send_read("hung"), 1u);
  wait_until(disk.reads_entered, 1);
  fill(files.image_to_write(0), 7);
  files.send_write(0, "saved");
  EXPECT_FALSE(files.wait_idle(std::chrono::seconds(0)));
  // The save is done while the read still hangs.
  const auto end = Clock::now() + std::chrono::seconds(10);
  SceneFileWritten done;
  while (!files.take_written(0, done) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done.serial, 1u);
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(disk.reads_left.load(), 0) << "the read was to hang throughout";
  // A second read waits behind the hung one and is dropped at the end.
  EXPECT_EQ(files.send_read("dropped"), 2u);
  fill(files.image_to_write(1), 8);
  files.send_write(1, "last");
  const auto start = Clock::now();
  EXPECT_TRUE(files.finish(std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(files.unfinished_write(), nullptr);
  EXPECT_EQ(disk.reads_left.load(), 0);
  std::lock_guard<std::mutex> lock(disk.mutex);
  EXPECT_EQ(disk.writes, (std::vector<std::string>{"saved:7", "last:8"}));
}

// Real files: each read is answered once, in the order asked, with what the
// file held; a FIFO without a writer is refused at once; the next answer
// waits until the audio side has let the previous one go.
TEST(SceneFileThread, EveryReadIsAnsweredOnceInTurnAndAFifoIsRefusedAtOnce) {
  char tmpl[] = "/tmp/halvora-file-thread-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  Scene scene(44100, 64);
  add_craft_node(scene, 100, 100, true);
  add_craft_node(scene, 200, 100, false);
  const std::string good = dir + "/good.dat";
  const std::string fifo = dir + "/fifo.dat";
  const std::string missing = dir + "/missing.dat";
  ASSERT_TRUE(save_scene_file(scene, good));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  SceneFileThread files;
  const auto start = Clock::now();
  EXPECT_EQ(files.send_read(fifo.c_str()), 1u);
  EXPECT_EQ(files.send_read(good.c_str()), 2u);
  EXPECT_EQ(files.send_read(missing.c_str()), 3u);
  struct Answer {
    uint32_t serial;
    bool ok;
    uint32_t size;
  };
  std::vector<Answer> answers;
  while (answers.size() < 3 && Clock::now() - start < std::chrono::seconds(10)) {
    const SceneFileReadDone* r = files.take_read();
    if (r == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    answers.push_back({r->serial, r->ok, r->image.size});
    if (r->ok) {
      Scene loaded(44100, 64);
      EXPECT_TRUE(loaded.load_image(r->image.bytes, r->image.size));
      EXPECT_EQ(loaded.nodes[1].x, 200.0f);
    }
    // Held for a while: the next answer must not overwrite this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r->serial, answers.back().serial);
    files.release_read();
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].serial, 1u);
  EXPECT_FALSE(answers[0].ok) << "a FIFO";
  EXPECT_EQ(answers[1].serial, 2u);
  EXPECT_TRUE(answers[1].ok);
  EXPECT_EQ(answers[1].size, 8u + 2 * 16);
  EXPECT_EQ(answers[2].serial, 3u);
  EXPECT_FALSE(answers[2].ok);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(files.finish(std::chrono::seconds(10)));
  fs::remove_all(dir);
}

// Both sides at full speed: an audio thread sends a numbered image on every
// "callback" and reads a file now and then, taking each answer; the file on
// disk ends as the last image sent, and every answer is a whole file.
TEST(SceneFileThreadThreads, TheAudioSideSendsAndTakesWhileTheFileThreadWorks) {
  char tmpl[] = "/tmp/halvora-file-thread-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string out = dir + "/out.dat";
  const std::string in = dir + "/in.dat";
  Scene source(44100, 64);
  for (int i = 0; i < 50; ++i) add_craft_node(source, 10.0f * i, 100, false);
  ASSERT_TRUE(save_scene_file(source, in));

  SceneFileThread files;
  std::atomic<int> asked{0}, answers{0}, whole{0}, reported{0};
  std::thread audio([&] {
    Scene scene(44100, 64);
    const auto take_answer = [&] {
      if (const SceneFileReadDone* r = files.take_read()) {
        answers.fetch_add(1);
        if (r->ok && r->image.size == 8u + 50 * 16) whole.fetch_add(1);
        files.release_read();
      }
    };
    for (int call = 0; call < 3000; ++call) {
      if (call % 3 == 0) {
        scene.clear();
        for (int i = 0; i <= call % 40; ++i) add_craft_node(scene, 1.0f * i, 2.0f, false);
        scene.write_image(files.image_to_write(1));
        files.send_write(1, out.c_str());
      }
      if (call % 50 == 0 && files.send_read(in.c_str()) != 0) asked.fetch_add(1);
      SceneFileWritten done;
      if (files.take_written(1, done) && done.ok) reported.fetch_add(1);
      take_answer();
    }
    // The answers still on their way.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (answers.load() < asked.load() && Clock::now() < end) take_answer();
  });
  audio.join();
  EXPECT_TRUE(files.finish(std::chrono::seconds(10)));
  // The last image: call 2997, 2997 % 40 = 37, so 38 nodes.
  Scene last(44100, 64);
  ASSERT_TRUE(load_scene_file(last, out));
  int nodes = 0;
  for (const Node& n : last.nodes) nodes += n.active;
  EXPECT_EQ(nodes, 38);
  EXPECT_GT(reported.load(), 0);
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(answers.load(), asked.load());
  EXPECT_EQ(whole.load(), asked.load());
  fs::remove_all(dir);
}

}  // namespace
