/*
 * Checks platform::load_library and platform::library_symbol against the system's libm. A loaded
 * library gives an export that can be called, while a missing library, a missing export, a null
 * library or a null name each give null.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicLibrary, LoadsALibraryAndFindsItsExports) {
  void* libm = platform::load_library("libm.so.6");
  ASSERT_NE(libm, nullptr);
  auto* hypot_fn = reinterpret_cast<double (*)(double, double)>(platform::library_symbol(libm, "hypot"));
  ASSERT_NE(hypot_fn, nullptr);
  // The 3-4-5 triangle gives a result that is exact in double, so exact equality holds.
  EXPECT_EQ(hypot_fn(3.0, 4.0), 5.0);
  EXPECT_EQ(platform::library_symbol(libm, "no_such_export_here"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryOrNameGivesNull) {
  EXPECT_EQ(platform::load_library("/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(platform::load_library("libnothing-at-all.so"), nullptr);
  EXPECT_EQ(platform::load_library(nullptr), nullptr);
  EXPECT_EQ(platform::library_symbol(nullptr, "hypot"), nullptr);
  void* libm = platform::load_library("libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_EQ(platform::library_symbol(libm, nullptr), nullptr);
}

}  // namespace
