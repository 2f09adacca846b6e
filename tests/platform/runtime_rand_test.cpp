#include "platform/runtime_rand.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <set>

// The first values of the classic generator seeded with 1 are well known:
// 41, 18467, 6334, 26500, 19169, ...
TEST(RuntimeRand, MatchesClassicSequence) {
  rt::srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int e : expected) EXPECT_EQ(rt::rand(), e);
}

TEST(RuntimeRand, SeedRestartsSequenceAndStaysInRange) {
  rt::srand(12345);
  std::vector<int> first;
  for (int i = 0; i < 1000; ++i) {
    int v = rt::rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, rt::RAND_MAX_VALUE);
    first.push_back(v);
  }
  rt::srand(12345);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(rt::rand(), first[i]);
}

// Two threads drawing at once take distinct steps of one sequence: together
// they see exactly the states a single thread would have seen.
TEST(RuntimeRand, ConcurrentDrawsShareOneSequence) {
  constexpr int kPerThread = 20000;
  rt::srand(7);
  std::vector<uint32_t> states;
  {
    uint32_t s = 7;
    for (int i = 0; i < 2 * kPerThread; ++i) {
      s = s * 214013u + 2531011u;
      states.push_back(s);
    }
  }
  std::multiset<int> expected;
  for (uint32_t s : states) expected.insert(static_cast<int>((s >> 16) & 0x7FFF));

  std::vector<int> a, b;
  a.reserve(kPerThread);
  b.reserve(kPerThread);
  std::thread t([&] { for (int i = 0; i < kPerThread; ++i) a.push_back(rt::rand()); });
  for (int i = 0; i < kPerThread; ++i) b.push_back(rt::rand());
  t.join();
  std::multiset<int> got(a.begin(), a.end());
  got.insert(b.begin(), b.end());
  EXPECT_EQ(got, expected);
}
