#pragma once
// Tests that run once per instruction set of the block path's kernels. A set
// the processor lacks is skipped with a message naming it, never passed
// without running:
//
//   class MyTest : public step_isa::EachSet {};
//   TEST_P(MyTest, ...) { ... GetParam() ... }
//   INSTANTIATE_TEST_SUITE_P(EachInstructionSet, MyTest, step_isa::kAllSets, step_isa::test_name);
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "simulation/block_path.h"

// Test names and messages show the instruction set by name.
inline void PrintTo(StepIsa isa, std::ostream* os) {
  *os << (isa == StepIsa::kSse2 ? "SSE2" : isa == StepIsa::kAvx2 ? "AVX2" : "AVX-512");
}

namespace step_isa {

inline std::string name(StepIsa isa) { return ::testing::PrintToString(isa); }

// Skips the running test when the processor lacks `isa`. From SetUp() the
// test body does not run; elsewhere return when IsSkipped().
inline void skip_unless_supported(StepIsa isa) {
  if (!step_isa_supported(isa)) GTEST_SKIP() << "this processor lacks " << name(isa) << ": not tested here";
}

inline const auto kAllSets = ::testing::Values(StepIsa::kSse2, StepIsa::kAvx2, StepIsa::kAvx512);

// "Sse2", "Avx2", "Avx512" in test names.
inline std::string test_name(const ::testing::TestParamInfo<StepIsa>& info) {
  switch (info.param) {
    case StepIsa::kSse2: return "Sse2";
    case StepIsa::kAvx2: return "Avx2";
    case StepIsa::kAvx512: return "Avx512";
  }
  return "Unknown";
}

// A fixture per instruction set, skipped by name where the processor lacks it.
class EachSet : public ::testing::TestWithParam<StepIsa> {
 protected:
  void SetUp() override { skip_unless_supported(GetParam()); }
};

}  // namespace step_isa
