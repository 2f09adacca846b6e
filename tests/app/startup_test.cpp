// Start-up pieces: the check for the program's files, the relaunch (the
// program's own file started again without a shell, with no arguments, in
// the same working directory and environment, and not waited for; a probe
// program stands in for the program) and the dust layers as they enter the
// first frame.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "graphics/display.h"
#include "platform/runtime_rand.h"
#include "simulation/test_support.h"

namespace {

class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "halvora_relaunch_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    mark_ = dir_ + "/mark";
    setenv("HALVORA_RELAUNCH_MARK", mark_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALVORA_RELAUNCH_MARK");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // What the probe wrote, once it has written it (up to 10 s).
  std::string wait_for_mark() {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(mark_);
      if (in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  std::string dir_;
  std::string mark_;
};

std::string working_directory() {
  char cwd[4096] = {};
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

TEST_F(Relaunch, StartsTheFileWithoutArgumentsOrShellAndDoesNotWait) {
  // A path with blanks and a quote reaches the system as it is.
  const std::string program = dir_ + "/my \"copy\" of halvora";
  ASSERT_EQ(std::system(("cp '" HALVORA_RELAUNCH_PROBE "' '" + program + "'").c_str()), 0);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(relaunch(program));
  const auto took = std::chrono::steady_clock::now() - before;
  // The probe stays alive for seconds after it starts.
  EXPECT_LT(took, std::chrono::seconds(2)) << "the new process is not waited for";

  EXPECT_EQ(wait_for_mark(), "1\n" + program + "\n" + working_directory() + "\n");
}

TEST_F(Relaunch, NothingToStartIsReported) {
  EXPECT_FALSE(relaunch(""));
  EXPECT_FALSE(relaunch(dir_ + "/no such program"));
}

// A working directory of its own holding data/rsc/ with every file the
// window needs (empty: only their presence is looked at), left again at
// the end.
class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    std::string pattern = ::testing::TempDir() + "halvora_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // data/rsc/ laid out anew, complete.
  void lay_out() {
    ASSERT_EQ(std::system("rm -rf data && mkdir -p data/rsc"), 0);
    for (const char* path : kDisplayFiles) std::ofstream(path).put('x');
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string old_cwd_;
  std::string dir_;
};

TEST_F(ProgramFiles, TheFirstFileThatIsNotThereIsNamed) {
  struct Case {
    std::string what;
    std::string command;  // run in the working directory
    const char* missing;  // nullptr: nothing is missing
  };
  std::vector<Case> cases = {
      {"everything there", "true", nullptr},
      {"started from another folder: no data/", "rm -r data", kFontFile},
      {"data/ without rsc/", "rm -r data/rsc", kFontFile},
      {"a folder where an image should be", "rm data/rsc/rope.png && mkdir data/rsc/rope.png", kRopeImage},
      {"two missing: the font comes first", "rm data/rsc/dust.png data/rsc/font.ttf", kFontFile},
  };
  for (const char* path : kDisplayFiles) cases.push_back({std::string("only ") + path + " missing",
                                                          std::string("rm ") + path, path});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out();
    ASSERT_EQ(std::system(c.command.c_str()), 0);
    const char* missing = first_missing_display_file();
    if (c.missing == nullptr) {
      EXPECT_EQ(missing, nullptr) << missing;
    } else {
      ASSERT_NE(missing, nullptr);
      EXPECT_STREQ(missing, c.missing);
    }
  }
}

// Only a file that is not there is taken for a start away from the
// program's folder. One that is there but cannot be read is named for what
// it is: a folder, not a regular file (a FIFO, a device), or the system's
// reason, which only an ordinary user meets (root reads past the bits).
// Each case in a child with an alarm: a look that waits on the FIFO ends it.
TEST_F(ProgramFiles, AFileThatIsThereButCannotBeReadIsNamedForWhatItIs) {
  struct Case {
    const char* what;
    std::string command;    // run in the working directory on a complete layout
    bool as_ordinary_user;  // else as this process's user
    std::string line;
  };
  const auto cannot_find = [](const char* path) { return missing_file_line(path); };
  const auto cannot_read = [](const char* path, const char* why) {
    return std::string("Cannot read ") + path + ": " + why + ".\n";
  };
  const char* const other_kind = "it is not a regular file; put back the file that came with Halvora";
  const Case cases[] = {
      {"missing", "rm data/rsc/font.ttf", false, cannot_find(kFontFile)},
      {"a link to nothing", "rm data/rsc/font.ttf && ln -s gone.ttf data/rsc/font.ttf", false,
       cannot_find(kFontFile)},
      {"a file where rsc/ should be", "rm -r data/rsc && touch data/rsc", false, cannot_find(kFontFile)},
      {"a folder", "rm data/rsc/font.ttf && mkdir data/rsc/font.ttf", false,
       cannot_read(kFontFile, "it is a folder, not a file; put back the file that came with Halvora")},
      {"a FIFO", "rm data/rsc/dust.png && mkfifo data/rsc/dust.png", false, cannot_read(kDustImage, other_kind)},
      {"/dev/null through a link", "rm data/rsc/rope.png && ln -s /dev/null data/rsc/rope.png", false,
       cannot_read(kRopeImage, other_kind)},
      {"unreadable", "chmod 0 data/rsc/font.ttf", true, cannot_read(kFontFile, "Permission denied")},
      {"in a folder that may not be searched", "chmod 0 data/rsc", true,
       cannot_read(kFontFile, "Permission denied")},
  };
  const test_support::OrdinaryUser user = test_support::ordinary_user();
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the ordinary user reaches it
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out();
    ASSERT_EQ(std::system(c.command.c_str()), 0);
    const auto print_line = [] {
      alarm(5);
      std::fputs(display_files_line().c_str(), stdout);
      std::fflush(stdout);
      _exit(0);
    };
    if (c.as_ordinary_user && !user.why_not.empty()) {
      skipped += std::string(c.what) + ": " + user.why_not + "\n";
      continue;
    }
    const auto child = c.as_ordinary_user ? test_support::run_as(user, print_line)
                                          : test_support::run_in_child(print_line);
    if (child.exited && child.status == test_support::kCannotBecomeUser) {
      skipped += std::string(c.what) + ": cannot become user " + std::to_string(user.uid) + " here\n";
      continue;
    }
    EXPECT_TRUE(child.exited) << "the look waited";
    EXPECT_EQ(child.printed, c.line);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A font that is there but cannot be drawn with ends the start like a
// missing one, with its own line; a missing file still comes first. Images
// are not looked into: one that cannot be read is drawn plain white.
TEST_F(ProgramFiles, AFontThatCannotBeDrawnWithIsNamed) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/data/rsc/font.ttf", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(good.size(), 10000u);
  std::string noise(40000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* what;
    std::string font;       // written to data/rsc/font.ttf
    const char* also_bad;  // another file, given random bytes; nullptr = none
    const char* removed;   // removed; nullptr = none
    std::string line;
  };
  const std::string bad_font = unusable_font_line(kFontFile);
  const Case cases[] = {
      {"empty", "", nullptr, nullptr, bad_font},
      {"random bytes", noise, nullptr, nullptr, bad_font},
      {"the real font cut in half", good.substr(0, good.size() / 2), nullptr, nullptr, bad_font},
      {"the real font's first kilobyte", good.substr(0, 1024), nullptr, nullptr, bad_font},
      {"the real font", good, nullptr, nullptr, ""},
      {"the real font, an image of random bytes", good, kDustImage, nullptr, ""},
      {"an empty font and a missing image", "", nullptr, kLogoImage, missing_file_line(kLogoImage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out();
    std::ofstream(kFontFile, std::ios::binary | std::ios::trunc) << c.font;
    if (c.also_bad != nullptr) std::ofstream(c.also_bad, std::ios::binary | std::ios::trunc) << noise;
    if (c.removed != nullptr) {
      ASSERT_EQ(std::remove(c.removed), 0);
    }
    EXPECT_EQ(display_files_line(), c.line);
  }
}

TEST(ProgramFilesLine, NamesTheFileOnOneLine) {
  const std::string line = missing_file_line(kLogoImage);
  EXPECT_EQ(line.rfind("Cannot find ./data/rsc/logos.png", 0), 0u) << line;
  EXPECT_NE(line.find("folder"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  const std::string font = unusable_font_line(kFontFile);
  EXPECT_EQ(font.rfind("Cannot load ./data/rsc/font.ttf: ", 0), 0u) << font;
  EXPECT_EQ(font.find('\n'), font.size() - 1) << font;
}

TEST(RelaunchPath, IsTheRunningExecutableOrElseTheFirstArgument) {
  struct Case {
    const char* what;
    std::string executable;  // as the system reported it; "" when it did not
    const char* first_argument;
    std::string path;
  };
  const Case cases[] = {
      {"executable known", "/opt/halvora/halvora", "./halvora", "/opt/halvora/halvora"},
      {"executable known, no first argument", "/opt/halvora/halvora", nullptr, "/opt/halvora/halvora"},
      {"executable unknown", "", "./halvora", "./halvora"},
      {"neither known", "", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_relaunch_path(c.executable, c.first_argument), c.path);
  }
  // Here the system tells it: this test program's own file, whatever the
  // first argument says.
  EXPECT_EQ(relaunch_path("./elsewhere"), std::filesystem::canonical("/proc/self/exe").string());
}

// The same layout on every screen, and after the warm-up only particles near
// the end of their lives (at most 32 - 30 seconds left).
TEST(StartDust, LaidOutForA1024By768WindowAndWarmedUpByThirtySeconds) {
  rt::srand(12345);
  const DustEmitter dust = make_start_dust();
  EXPECT_EQ(dust.origin_x, 512.0f);
  EXPECT_EQ(dust.origin_y, 384.0f);
  EXPECT_EQ(dust.rate, 1.0f);
  EXPECT_EQ(dust.distance_min, 0.0f);
  EXPECT_EQ(dust.distance_range, 512.0f);
  EXPECT_EQ(dust.angle_range, 360.0f);
  EXPECT_EQ(dust.heading_range, 360.0f);
  // The speed's first value is 1024 * 0.01 and its second 1024 * 0.02, in
  // single precision; a draw of 0 gives the second.
  EXPECT_EQ(dust.speed_min, 1024.0f * 0.02f);
  EXPECT_EQ(dust.speed_min + dust.speed_range, 1024.0f * 0.01f);
  EXPECT_EQ(dust.lifetime_min, 16.0f);
  EXPECT_EQ(dust.lifetime_range, 16.0f);
  EXPECT_EQ(dust.scale_min, 1.0f);
  EXPECT_EQ(dust.scale_range, 2.0f);
  EXPECT_EQ(dust.accumulator, 0.0f);
  int alive = 0;
  for (const DustParticle& p : dust.particles) {
    if (!p.alive) continue;
    ++alive;
    EXPECT_GT(p.life_left, 0.0f);
    EXPECT_LE(p.life_left, 2.0f);
  }
  EXPECT_EQ(alive + static_cast<int>(dust.free_slots.size()), DustEmitter::kPoolSize);
}

}  // namespace
