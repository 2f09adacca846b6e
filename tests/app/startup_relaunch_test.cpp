// The relaunch: the program's own file started again without a shell, with
// no arguments, in the same working directory and environment, and not
// waited for. A probe program stands in for the program.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "platform/executable_path.h"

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

TEST(RelaunchPath, IsTheRunningExecutableOrElseTheFirstArgument) {
  EXPECT_EQ(relaunch_path("ignored"), platform::executable_path());
  EXPECT_FALSE(relaunch_path(nullptr).empty());
}

}  // namespace
