#include "platform/executable_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The program was started by its own path (argv[0]); resolved, it must name
// the same file the system reports.
TEST(ExecutablePath, NamesTheRunningProgram) {
  const std::string path = platform::executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(program_invocation_name, resolved), nullptr) << program_invocation_name;
  EXPECT_EQ(path, std::string(resolved));
  struct stat a {}, b {};
  ASSERT_EQ(stat(path.c_str(), &a), 0);
  ASSERT_EQ(stat("/proc/self/exe", &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

}  // namespace
