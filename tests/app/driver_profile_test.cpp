#include "app/driver_profile.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/fake_driver.h"
#include "platform/dynamic_library.h"

namespace {

const char* const kFake = HALVORA_FAKE_DRIVER;

// The fake's test controls, looked up in the loaded fake by name. The step
// loads the same path, so both see one instance of the fake.
template <typename Fn>
Fn control(const char* name) {
  static void* const library = platform::load_library(kFake);
  void* symbol = platform::library_symbol(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "fake driver control %s not found in %s\n", name, kFake);
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}
#define FAKE(name) control<decltype(&::name)>(#name)

// A name as the fake stores it from a byte string: one unit per byte.
DriverString units(const std::string& bytes) {
  DriverString out{};
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

std::vector<DriverString> stored_applications(const char* profile) {
  std::vector<DriverString> out;
  const int n = FAKE(fake_driver_application_count)(profile);
  for (int i = 0; i < n; ++i) {
    DriverString name{};
    if (FAKE(fake_driver_application)(profile, i, name.data()) != 0) out.push_back(name);
  }
  return out;
}

std::vector<uint32_t> calls() {
  std::vector<uint32_t> ids(FAKE(fake_driver_calls)(nullptr, 0));
  FAKE(fake_driver_calls)(ids.data(), static_cast<int>(ids.size()));
  return ids;
}

bool called(uint32_t id) {
  for (uint32_t c : calls()) {
    if (c == id) return true;
  }
  return false;
}

using namespace driver_id;

class DriverProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { FAKE(fake_driver_reset)(); }
  void TearDown() override {
    EXPECT_EQ(FAKE(fake_driver_open_sessions)(), 0) << "every session is closed";
  }

  static int run(const std::string& executable = "halvora.bin") {
    return ensure_driver_profile(kDriverProfileName, executable, kFake);
  }
  static void add_profile(const char* name, std::vector<const char*> applications) {
    FAKE(fake_driver_add_profile)(name);
    for (const char* a : applications) FAKE(fake_driver_add_application)(name, a);
  }
};

TEST_F(DriverProfileTest, WithoutTheInterfaceOrANameFailsAndTouchesNothing) {
  add_profile("Halvora", {});
  // No such library; a library without the export; and, on this platform,
  // the library the program itself looks for.
  EXPECT_EQ(ensure_driver_profile("Halvora", "halvora.bin", "/nonexistent/libnvapi.so"), -1);
  EXPECT_EQ(ensure_driver_profile("Halvora", "halvora.bin", "libm.so.6"), -1);
  EXPECT_EQ(ensure_driver_profile("Halvora", "halvora.bin"), -1);
  EXPECT_FALSE(load_driver_api("/nonexistent/libnvapi.so"));
  // An executable name the system did not give is not added to anything.
  EXPECT_EQ(ensure_driver_profile("Halvora", "", kFake), -1);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(FAKE(fake_driver_application_count)("Halvora"), 0);
}

TEST_F(DriverProfileTest, AnEntryPointNotHandedOutFailsBeforeAnyCall) {
  for (uint32_t id : {kCreateApplication, kCreateProfile, kCreateSession, kDeleteProfile, kDestroySession,
                      kEnumApplications, kFindProfileByName, kGetProfileInfo, kLoadSettings, kSaveSettings,
                      kSetSetting, kInitialize}) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    FAKE(fake_driver_reset)();
    FAKE(fake_driver_withhold)(id);
    EXPECT_FALSE(load_driver_api(kFake));
    EXPECT_EQ(run(), -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(FAKE(fake_driver_profile_count)(), 0);
  }
  FAKE(fake_driver_reset)();
  EXPECT_TRUE(load_driver_api(kFake));
}

TEST_F(DriverProfileTest, ProfileListingTheExecutableIsLeftAlone) {
  add_profile("Halvora", {"other.bin", "halvora.bin"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(calls(), (std::vector<uint32_t>{kInitialize, kCreateSession, kLoadSettings, kFindProfileByName,
                                            kGetProfileInfo, kEnumApplications, kDestroySession}));
  EXPECT_EQ(FAKE(fake_driver_save_count)(), 0);
  EXPECT_EQ(FAKE(fake_driver_setting_count)("Halvora"), 0);
}

// Names are compared in all their units: a listed name that only starts or
// ends like the executable's is another application.
TEST_F(DriverProfileTest, ProfileWithoutTheExecutableGetsItAddedAndSaved) {
  add_profile("Halvora", {"halvora.bi", "halvora.bin.old", "xhalvora.bin"});
  FAKE(fake_driver_add_setting)("Halvora", kDriverProfileSettingId, 0x5);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(calls(),
            (std::vector<uint32_t>{kInitialize, kCreateSession, kLoadSettings, kFindProfileByName, kGetProfileInfo,
                                   kEnumApplications, kCreateApplication, kSaveSettings, kDestroySession}));
  EXPECT_EQ(FAKE(fake_driver_save_count)(), 1);
  EXPECT_EQ(stored_applications("Halvora"), (std::vector<DriverString>{units("halvora.bi"),
                                                                       units("halvora.bin.old"),
                                                                       units("xhalvora.bin"),
                                                                       units("halvora.bin")}));
  uint32_t value = 0;
  ASSERT_TRUE(FAKE(fake_driver_setting)("Halvora", kDriverProfileSettingId, &value));
  EXPECT_EQ(value, 0x5u) << "an existing profile's settings are not changed";
  EXPECT_EQ(FAKE(fake_driver_setting_count)("Halvora"), 1);
  EXPECT_EQ(run(), 0);
}

TEST_F(DriverProfileTest, MissingProfileIsCreatedWithItsSettingThenFound) {
  // A profile whose name differs only in case is another profile.
  add_profile("halvora", {"halvora.bin"});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(calls(), (std::vector<uint32_t>{kInitialize, kCreateSession, kLoadSettings, kFindProfileByName,
                                            kCreateProfile, kSetSetting, kGetProfileInfo, kCreateApplication,
                                            kSaveSettings, kDestroySession}));
  EXPECT_EQ(FAKE(fake_driver_save_count)(), 1);
  EXPECT_EQ(FAKE(fake_driver_profile_count)(), 2);
  EXPECT_EQ(FAKE(fake_driver_gpu_support)("Halvora"), 1u);
  uint32_t value = 0;
  ASSERT_TRUE(FAKE(fake_driver_setting)("Halvora", 0x10F9DC81, &value));
  EXPECT_EQ(value, 0x11u);
  EXPECT_EQ(FAKE(fake_driver_setting_count)("Halvora"), 1);
  EXPECT_EQ(stored_applications("Halvora"), (std::vector<DriverString>{units("halvora.bin")}));
  EXPECT_EQ(stored_applications("halvora"), (std::vector<DriverString>{units("halvora.bin")}));

  // The next start finds both and changes nothing.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(FAKE(fake_driver_save_count)(), 1);
  EXPECT_EQ(FAKE(fake_driver_profile_count)(), 2);
}

// Only A to Z are lowered; other bytes (here "@", "[", "`", "{" next to the
// letters, and the two bytes of a UTF-8 letter) stay, sign-extended.
TEST_F(DriverProfileTest, ExecutableNameIsListedAndLookedUpInLowerCase) {
  add_profile("Halvora", {"Halvora.EXE"});
  const std::string name = "Halvora@[`{Z\xC3\x84.EXE";
  EXPECT_EQ(run(name), 1);
  DriverString lowered = units("halvora@[`{z??.exe");
  lowered[12] = 0xFFC3;
  lowered[13] = 0xFF84;
  const std::vector<DriverString> listed = stored_applications("Halvora");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], units("Halvora.EXE"));
  EXPECT_EQ(listed[1], lowered);
  EXPECT_EQ(run(name), 0);
  EXPECT_EQ(run("HALVORA@[`{z\xC3\x84.exe"), 0);
  EXPECT_EQ(FAKE(fake_driver_save_count)(), 1);
}

struct FailingStep {
  const char* what;
  uint32_t id;
  int32_t status;
  int profile;  // 0 missing, 1 present without the executable, 2 present with it
  int expected;
};

// A failing entry point ends the step; from the session's opening on, the
// session is closed first. Nothing is saved. Failures of the enumeration
// and of closing the session do not fail the step.
TEST_F(DriverProfileTest, FailingEntryPointAtEachStep) {
  const FailingStep cases[] = {
      {"initialize", kInitialize, -1, 1, -1},
      {"create session", kCreateSession, -1, 1, -1},
      {"load settings", kLoadSettings, -1, 1, -1},
      {"find profile", kFindProfileByName, -3, 1, -1},
      {"find profile, missing", kFindProfileByName, -3, 0, -1},
      {"create profile", kCreateProfile, -1, 0, -1},
      {"set setting", kSetSetting, -1, 0, -1},
      {"profile info", kGetProfileInfo, -1, 1, -1},
      {"profile info, created", kGetProfileInfo, -1, 0, -1},
      {"create application", kCreateApplication, -1, 1, -1},
      {"create application, created", kCreateApplication, -1, 0, -1},
      {"save", kSaveSettings, -1, 1, -1},
      {"save, created", kSaveSettings, -1, 0, -1},
      {"enumerate: taken as not listed", kEnumApplications, -1, 1, 1},
      {"close session, listed", kDestroySession, -1, 2, 0},
      {"close session, added", kDestroySession, -1, 1, 1},
  };
  for (const FailingStep& c : cases) {
    SCOPED_TRACE(c.what);
    FAKE(fake_driver_reset)();
    if (c.profile > 0) add_profile("Halvora", {"other.bin"});
    if (c.profile > 1) FAKE(fake_driver_add_application)("Halvora", "halvora.bin");
    FAKE(fake_driver_fail)(c.id, c.status);
    EXPECT_EQ(run(), c.expected);
    const std::vector<uint32_t> made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), c.id == kInitialize || c.id == kCreateSession ? c.id : kDestroySession);
    if (c.expected == -1) {
      EXPECT_EQ(FAKE(fake_driver_save_count)(), 0);
      EXPECT_EQ(FAKE(fake_driver_profile_count)(), c.profile > 0 ? 1 : 0);
      if (c.profile > 0) {
        EXPECT_EQ(FAKE(fake_driver_application_count)("Halvora"), 1);
      }
    }
    if (c.id == kDestroySession) FAKE(fake_driver_reset)();  // the fake still holds that session
  }
}

TEST_F(DriverProfileTest, ApplicationCountZeroNeverMatchesAndIsNotEnumerated) {
  add_profile("Halvora", {});
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(called(kEnumApplications));
  EXPECT_EQ(stored_applications("Halvora"), (std::vector<DriverString>{units("halvora.bin")}));

  // Even when the profile does list the executable, a count of 0 is taken
  // at its word: the step goes on to add the name (which this driver refuses).
  FAKE(fake_driver_reset)();
  add_profile("Halvora", {"halvora.bin"});
  FAKE(fake_driver_report_application_count)(0);
  EXPECT_EQ(run(), -1);
  EXPECT_FALSE(called(kEnumApplications));
  EXPECT_TRUE(called(kCreateApplication));
}

// A count that reads as negative, or is beyond any real profile, is no
// match: nothing is enumerated and nothing of that size is allocated.
TEST_F(DriverProfileTest, ImplausibleApplicationCountIsNoMatch) {
  for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                         static_cast<uint32_t>(kMaxDriverApplications) + 1}) {
    SCOPED_TRACE(count);
    FAKE(fake_driver_reset)();
    add_profile("Halvora", {"other.bin"});
    FAKE(fake_driver_report_application_count)(count);
    EXPECT_EQ(run(), 1);
    EXPECT_FALSE(called(kEnumApplications));
    EXPECT_EQ(FAKE(fake_driver_application_count)("Halvora"), 2);
  }
}

TEST_F(DriverProfileTest, LargestTrustedCountIsEnumeratedWhole) {
  FAKE(fake_driver_add_profile)("Halvora");
  std::vector<std::string> names;
  for (int i = 0; i + 1 < kMaxDriverApplications; ++i) names.push_back("app" + std::to_string(i));
  for (const std::string& n : names) FAKE(fake_driver_add_application)("Halvora", n.c_str());
  FAKE(fake_driver_add_application)("Halvora", "halvora.bin");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(FAKE(fake_driver_save_count)(), 0);
}

// The enumeration says how many records it filled; the step reads no more
// than it handed over, whatever that number says.
TEST_F(DriverProfileTest, OverstatedEnumerationIsReadOnlyAsFarAsHandedOver) {
  add_profile("Halvora", {"a.bin", "b.bin"});
  FAKE(fake_driver_report_enumerated_count)(5000);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(FAKE(fake_driver_application_count)("Halvora"), 3);
}

// The second look: it only reads, and names the executable the way the step
// lists it.
TEST_F(DriverProfileTest, SecondLookReadsOnly) {
  EXPECT_FALSE(driver_profile_lists("Halvora", "halvora.bin", kFake)) << "no profile";
  add_profile("Halvora", {"other.bin"});
  EXPECT_FALSE(driver_profile_lists("Halvora", "halvora.bin", kFake)) << "not listed";
  FAKE(fake_driver_add_application)("Halvora", "halvora.bin");
  EXPECT_TRUE(driver_profile_lists("Halvora", "Halvora.BIN", kFake));
  EXPECT_FALSE(driver_profile_lists("Halvora", "", kFake));
  EXPECT_FALSE(driver_profile_lists("Halvora", "halvora.bin", "/nonexistent/libnvapi.so"));
  for (uint32_t c : calls()) {
    EXPECT_TRUE(c != kCreateApplication && c != kCreateProfile && c != kSetSetting && c != kSaveSettings &&
                c != kDeleteProfile)
        << std::hex << c;
  }
  EXPECT_EQ(FAKE(fake_driver_profile_count)(), 1);
  FAKE(fake_driver_fail)(kGetProfileInfo, -5);
  EXPECT_FALSE(driver_profile_lists("Halvora", "halvora.bin", kFake));
}

// What start-up does with the step's result: go on (with one line when it
// failed), or relaunch only when the changed profile is seen to hold.
TEST_F(DriverProfileTest, StartUpRelaunchesOnlyWhenTheChangedProfileWasKept) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    const char* library;
    ProfileStepOutcome outcome;
    const char* printed;
  };
  const Case cases[] = {
      {"no interface", [] {}, "/nonexistent/libnvapi.so", ProfileStepOutcome::kContinue, "SOP Error...\n"},
      {"already listed", [] { add_profile("Halvora", {"halvora.bin"}); }, kFake, ProfileStepOutcome::kContinue, ""},
      {"created and kept", [] {}, kFake, ProfileStepOutcome::kRelaunch, ""},
      {"added and kept", [] { add_profile("Halvora", {"other.bin"}); }, kFake, ProfileStepOutcome::kRelaunch, ""},
      {"added, not kept", [] { add_profile("Halvora", {}); FAKE(fake_driver_forget_saves)(); }, kFake,
       ProfileStepOutcome::kContinue, ""},
      {"created, not kept", [] { FAKE(fake_driver_forget_saves)(); }, kFake, ProfileStepOutcome::kContinue, ""},
      {"save failed", [] { FAKE(fake_driver_fail)(kSaveSettings, -1); }, kFake, ProfileStepOutcome::kContinue,
       "SOP Error...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FAKE(fake_driver_reset)();
    c.set_up();
    testing::internal::CaptureStdout();
    const ProfileStepOutcome outcome = driver_profile_step("Halvora", "halvora.bin", c.library);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(DriverString, FromBytes) {
  struct Case {
    std::string text;
    std::vector<uint16_t> head;  // the first units
    std::size_t zeros_from;      // units from here on are 0
  };
  const Case cases[] = {
      {"", {0}, 0},
      {"abc", {'a', 'b', 'c', 0}, 3},
      {std::string("a\0b", 3), {'a', 0, 'b', 0}, 3},
      {"\x80\xff\x7f", {0xFF80, 0xFFFF, 0x7F, 0}, 3},
      {std::string(2047, 'x'), {'x'}, 2047},
      {std::string(2048, 'y'), {'y'}, 2048},
      {std::string(3000, 'z'), {'z'}, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    DriverString out;
    out.fill(0xABCD);
    to_driver_string(c.text, out);
    // The head, then its last unit repeated up to zeros_from, then zeros.
    for (std::size_t i = 0; i < kDriverStringUnits; ++i) {
      const uint16_t want = i < c.head.size() ? c.head[i] : i < c.zeros_from ? c.head.back() : 0;
      ASSERT_EQ(out[i], want) << "unit " << i;
    }
  }
}

TEST(ExecutableFileName, IsThePartAfterTheLastSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin/halvora", "halvora"},
      {"halvora", "halvora"},
      {"dir/sub/halvora.bin", "halvora.bin"},
      {"/dir/", ""},
      {"", ""},
      {"C:\\games\\halvora.exe", "C:\\games\\halvora.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_of_path(c.first), c.second) << c.first;
  }
  EXPECT_EQ(executable_file_name(), HALVORA_TEST_EXE_NAME);
}

}  // namespace
