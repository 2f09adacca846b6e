// The fake driver settings library: the twelve entry points over profiles
// held in memory, and the test controls of fake_driver.h.
//
// It checks what a careful driver would: the interface is initialised
// before use, sessions and profile handles are ones it handed out, records
// carry their version words, names are unique. A faulty call gets a
// negative status, never undefined behaviour.
#include "app/fake_driver.h"

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/driver_interface.h"

namespace {

// Negative statuses for faulty calls. Each entry point answers with one of these, kDriverOk,
// kDriverProfileNotFound, or a status a test set with fake_driver_fail.
constexpr int32_t kError = -1;
constexpr int32_t kNotInitialised = -4;
constexpr int32_t kInvalidArgument = -5;
constexpr int32_t kIncompatibleVersion = -9;
constexpr int32_t kNameInUse = -164;

// The settings map id to value, so setting the same id again overwrites it. Applications keep the
// order in which they were added. gpu_support is copied from the record when the profile is
// created.
struct Profile {
  DriverString name{};
  uint32_t gpu_support = 0;
  std::map<uint32_t, uint32_t> settings;
  std::vector<DriverString> applications;
};

// Profiles live in a list so that a handle (the profile's address) stays
// valid while others are added.
using Profiles = std::list<Profile>;

// A session's working copy of the profiles. load_settings copies the stored list in and
// save_settings copies it back, so changes made in a session reach the stored profiles only once
// they are saved.
struct Session {
  Profiles profiles;
};

// Shared by every entry point and test control. Sessions are held by unique_ptr, so a session
// handle (the Session's address) stays put while the list changes. calls logs each entered id in
// order. failures maps an id to the status it returns at once. withheld ids get no entry point.
// The override flags replace the counts that get_profile_info and enum_applications report.
struct State {
  bool initialised = false;
  Profiles stored;
  std::list<std::unique_ptr<Session>> sessions;
  int saves = 0;
  bool forget_saves = false;
  std::vector<uint32_t> calls;
  std::map<uint32_t, int32_t> failures;
  std::set<uint32_t> withheld;
  bool override_info_count = false;
  uint32_t info_count = 0;
  bool override_enum_count = false;
  uint32_t enum_count = 0;
};

// Built on first use and lives for the whole process; only fake_driver_reset clears it.
State& state() {
  static State s;
  return s;
}

// Each byte is widened to one unit until a null or the unit limit, and the rest stays zero. For
// example, "ab" becomes 'a', 'b', 0, 0 and so on.
DriverString from_bytes(const char* text) {
  DriverString out{};
  for (std::size_t i = 0; text[i] != '\0' && i < kDriverStringUnits; ++i) {
    out[i] = static_cast<unsigned char>(text[i]);
  }
  return out;
}

// Copies a whole DriverString's worth of units whatever the name's length, so the caller's buffer
// must hold that many.
DriverString from_units(const uint16_t* units) {
  DriverString out{};
  std::memcpy(out.data(), units, sizeof(out));
  return out;
}

// Whole arrays are compared, trailing zeros included, and the first match is returned.
Profile* find(Profiles& profiles, const DriverString& name) {
  for (Profile& p : profiles) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Looks only in the stored list, never in a session, so the test controls see what was added
// directly or saved.
Profile* stored_profile(const char* name) { return find(state().stored, from_bytes(name)); }

// Records the call; returns the status it must fail with, or 0 to go on.
int32_t enter(uint32_t interface_id, bool needs_initialise = true) {
  // The call is logged before anything can fail, so a failed call still shows in
  // fake_driver_calls. A status set by fake_driver_fail wins over the not-initialised check, which
  // lets a test make initialize itself fail.
  State& s = state();
  s.calls.push_back(interface_id);
  auto failure = s.failures.find(interface_id);
  if (failure != s.failures.end()) return failure->second;
  if (needs_initialise && !s.initialised) return kNotInitialised;
  return kDriverOk;
}

// A handle matches only a session still in the list. One from a destroyed session, or one made up,
// yields null.
Session* session_of(DriverSession handle) {
  for (auto& s : state().sessions) {
    if (reinterpret_cast<DriverSession>(s.get()) == handle) return s.get();
  }
  return nullptr;
}

// The profile `handle` in the session `session_handle`, or null.
Profile* profile_in(DriverSession session_handle, DriverProfile handle) {
  // A profile handle is accepted only in the session that holds it. The same profile loaded into
  // another session has a different address.
  Session* session = session_of(session_handle);
  if (session == nullptr) return nullptr;
  for (Profile& p : session->profiles) {
    if (reinterpret_cast<DriverProfile>(&p) == handle) return &p;
  }
  return nullptr;
}

// The version word is checked before any other field of the record is read, so a mismatched record
// gets kIncompatibleVersion.
template <typename Record>
bool versioned(const Record* record) {
  return record->word(Record::kVersionOffset) == Record::kVersion;
}

// Of a profile record: the number of settings, which the step never reads.
constexpr std::size_t kSettingCountOffset = 4112;

// Skips the initialise check so that it can be the first call. A second call just sets the flag
// again.
int32_t initialize() {
  if (int32_t status = enter(driver_id::kInitialize, false)) return status;
  state().initialised = true;
  return kDriverOk;
}

// A null out fails before anything is pushed, so no session is added.
int32_t create_session(DriverSession* out) {
  if (int32_t status = enter(driver_id::kCreateSession)) return status;
  if (out == nullptr) return kInvalidArgument;
  state().sessions.push_back(std::make_unique<Session>());
  *out = reinterpret_cast<DriverSession>(state().sessions.back().get());
  return kDriverOk;
}

// Erasing frees the Session and its profiles, and handles taken from it stop matching. An unknown
// handle gets kInvalidArgument.
int32_t destroy_session(DriverSession handle) {
  if (int32_t status = enter(driver_id::kDestroySession)) return status;
  auto& sessions = state().sessions;
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (reinterpret_cast<DriverSession>(it->get()) == handle) {
      sessions.erase(it);
      return kDriverOk;
    }
  }
  return kInvalidArgument;
}

// Replaces the session's profiles with fresh copies, so profile handles taken earlier in this
// session no longer match.
int32_t load_settings(DriverSession handle) {
  if (int32_t status = enter(driver_id::kLoadSettings)) return status;
  Session* session = session_of(handle);
  if (session == nullptr) return kInvalidArgument;
  session->profiles = state().stored;
  return kDriverOk;
}

// Counted even when forget_saves leaves stored unchanged, so a test can see that a save was tried
// without it taking effect.
int32_t save_settings(DriverSession handle) {
  if (int32_t status = enter(driver_id::kSaveSettings)) return status;
  Session* session = session_of(handle);
  if (session == nullptr) return kInvalidArgument;
  if (!state().forget_saves) state().stored = session->profiles;
  ++state().saves;
  return kDriverOk;
}

// A missing profile gets kDriverProfileNotFound rather than kInvalidArgument, so a caller can tell
// "absent" from "bad call".
int32_t find_profile_by_name(DriverSession handle, const uint16_t* name, DriverProfile* out) {
  if (int32_t status = enter(driver_id::kFindProfileByName)) return status;
  Session* session = session_of(handle);
  if (session == nullptr || name == nullptr || out == nullptr) return kInvalidArgument;
  Profile* p = find(session->profiles, from_units(name));
  if (p == nullptr) return kDriverProfileNotFound;
  *out = reinterpret_cast<DriverProfile>(p);
  return kDriverOk;
}

// Checks run in order: handles and pointers, then version, then a nonempty name, then a name
// unique in the session. Only the name and the GPU support word are taken from the record, so
// settings and applications start empty.
int32_t create_profile(DriverSession handle, DriverProfileRecord* record, DriverProfile* out) {
  if (int32_t status = enter(driver_id::kCreateProfile)) return status;
  Session* session = session_of(handle);
  if (session == nullptr || record == nullptr || out == nullptr) return kInvalidArgument;
  if (!versioned(record)) return kIncompatibleVersion;
  Profile p;
  record->read_string(DriverProfileRecord::kNameOffset, p.name);
  if (p.name[0] == 0) return kInvalidArgument;
  if (find(session->profiles, p.name) != nullptr) return kNameInUse;
  p.gpu_support = record->word(DriverProfileRecord::kGpuSupportOffset);
  session->profiles.push_back(p);
  *out = reinterpret_cast<DriverProfile>(&session->profiles.back());
  return kDriverOk;
}

// The handle must be the address of one of this session's profiles; a handle from another session
// fails.
int32_t delete_profile(DriverSession handle, DriverProfile profile) {
  if (int32_t status = enter(driver_id::kDeleteProfile)) return status;
  Session* session = session_of(handle);
  if (session == nullptr) return kInvalidArgument;
  for (auto it = session->profiles.begin(); it != session->profiles.end(); ++it) {
    if (reinterpret_cast<DriverProfile>(&*it) == profile) {
      session->profiles.erase(it);
      return kDriverOk;
    }
  }
  return kInvalidArgument;
}

// Only value type 0 is accepted. The current value is stored under the setting id, replacing any
// earlier value.
int32_t set_setting(DriverSession handle, DriverProfile profile, DriverSettingRecord* record) {
  if (int32_t status = enter(driver_id::kSetSetting)) return status;
  Profile* p = profile_in(handle, profile);
  if (p == nullptr || record == nullptr) return kInvalidArgument;
  if (!versioned(record)) return kIncompatibleVersion;
  if (record->word(DriverSettingRecord::kValueTypeOffset) != 0) return kInvalidArgument;  // words only
  p->settings[record->word(DriverSettingRecord::kSettingIdOffset)] =
      record->word(DriverSettingRecord::kCurrentValueOffset);
  return kDriverOk;
}

// Writes only the name, the GPU support word, the application count and the setting count, and
// leaves the record's other bytes alone. With two applications after
// fake_driver_report_application_count(5), the record says 5.
int32_t get_profile_info(DriverSession handle, DriverProfile profile, DriverProfileRecord* record) {
  if (int32_t status = enter(driver_id::kGetProfileInfo)) return status;
  Profile* p = profile_in(handle, profile);
  if (p == nullptr || record == nullptr) return kInvalidArgument;
  if (!versioned(record)) return kIncompatibleVersion;
  const State& s = state();
  record->write_string(DriverProfileRecord::kNameOffset, p->name);
  record->set_word(DriverProfileRecord::kGpuSupportOffset, p->gpu_support);
  record->set_word(DriverProfileRecord::kApplicationCountOffset,
                   s.override_info_count ? s.info_count : static_cast<uint32_t>(p->applications.size()));
  record->set_word(kSettingCountOffset, static_cast<uint32_t>(p->settings.size()));
  return kDriverOk;
}

// Fills up to *count records from index start, then sets *count to the number filled unless it is
// overridden. With three applications, start 1 and *count 10, records 0 and 1 are filled and
// *count becomes 2. A start past the end fills none and still returns kDriverOk. Only the first
// record's version is checked.
int32_t enum_applications(DriverSession handle, DriverProfile profile, uint32_t start, uint32_t* count,
                          DriverApplicationRecord* records) {
  if (int32_t status = enter(driver_id::kEnumApplications)) return status;
  Profile* p = profile_in(handle, profile);
  if (p == nullptr || count == nullptr || records == nullptr || *count == 0) return kInvalidArgument;
  if (!versioned(&records[0])) return kIncompatibleVersion;
  uint32_t filled = 0;
  for (std::size_t i = start; i < p->applications.size() && filled < *count; ++i, ++filled) {
    DriverApplicationRecord& r = records[filled];
    std::memset(r.bytes, 0, sizeof(r.bytes));
    r.set_word(DriverApplicationRecord::kVersionOffset, DriverApplicationRecord::kVersion);
    r.write_string(DriverApplicationRecord::kNameOffset, p->applications[i]);
  }
  *count = state().override_enum_count ? state().enum_count : filled;
  return kDriverOk;
}

// A name already in the profile gets kError and leaves the list as it was.
int32_t create_application(DriverSession handle, DriverProfile profile, DriverApplicationRecord* record) {
  if (int32_t status = enter(driver_id::kCreateApplication)) return status;
  Profile* p = profile_in(handle, profile);
  if (p == nullptr || record == nullptr) return kInvalidArgument;
  if (!versioned(record)) return kIncompatibleVersion;
  DriverString name;
  record->read_string(DriverApplicationRecord::kNameOffset, name);
  if (name[0] == 0) return kInvalidArgument;
  for (const DriverString& listed : p->applications) {
    if (listed == name) return kError;  // already listed
  }
  p->applications.push_back(name);
  return kDriverOk;
}

// An unknown id gets null, the same answer a withheld id gets.
void* entry_point(uint32_t interface_id) {
  switch (interface_id) {
    case driver_id::kCreateApplication: return reinterpret_cast<void*>(&create_application);
    case driver_id::kCreateProfile: return reinterpret_cast<void*>(&create_profile);
    case driver_id::kCreateSession: return reinterpret_cast<void*>(&create_session);
    case driver_id::kDeleteProfile: return reinterpret_cast<void*>(&delete_profile);
    case driver_id::kDestroySession: return reinterpret_cast<void*>(&destroy_session);
    case driver_id::kEnumApplications: return reinterpret_cast<void*>(&enum_applications);
    case driver_id::kFindProfileByName: return reinterpret_cast<void*>(&find_profile_by_name);
    case driver_id::kGetProfileInfo: return reinterpret_cast<void*>(&get_profile_info);
    case driver_id::kLoadSettings: return reinterpret_cast<void*>(&load_settings);
    case driver_id::kSaveSettings: return reinterpret_cast<void*>(&save_settings);
    case driver_id::kSetSetting: return reinterpret_cast<void*>(&set_setting);
    case driver_id::kInitialize: return reinterpret_cast<void*>(&initialize);
    default: return nullptr;
  }
}

// Type checks: every entry point has the signature the step calls it with.
static_assert(std::is_same<decltype(&create_application), DriverCreateApplicationFn>::value, "");
// Each assert stops the build if a function's type differs from the pointer type the caller casts
// the looked-up address to.
static_assert(std::is_same<decltype(&create_profile), DriverCreateProfileFn>::value, "");
static_assert(std::is_same<decltype(&create_session), DriverCreateSessionFn>::value, "");
static_assert(std::is_same<decltype(&delete_profile), DriverDeleteProfileFn>::value, "");
static_assert(std::is_same<decltype(&destroy_session), DriverDestroySessionFn>::value, "");
static_assert(std::is_same<decltype(&enum_applications), DriverEnumApplicationsFn>::value, "");
static_assert(std::is_same<decltype(&find_profile_by_name), DriverFindProfileByNameFn>::value, "");
static_assert(std::is_same<decltype(&get_profile_info), DriverGetProfileInfoFn>::value, "");
static_assert(std::is_same<decltype(&load_settings), DriverLoadSettingsFn>::value, "");
static_assert(std::is_same<decltype(&save_settings), DriverSaveSettingsFn>::value, "");
static_assert(std::is_same<decltype(&set_setting), DriverSetSettingFn>::value, "");
static_assert(std::is_same<decltype(&initialize), DriverInitializeFn>::value, "");

}  // namespace

extern "C" {

// The interface's one export.
void* nvapi_QueryInterface(uint32_t interface_id) {
  // Withheld ids are checked first and never reach enter, so looking one up is not logged in
  // calls.
  if (state().withheld.count(interface_id) != 0) return nullptr;
  return entry_point(interface_id);
}
static_assert(std::is_same<decltype(&nvapi_QueryInterface), DriverQueryInterfaceFn>::value, "");

// Replaces the whole state, which destroys open sessions and clears the initialised flag. Without
// it, state carries over from one test to the next.
void fake_driver_reset() { state() = State{}; }

// Duplicate names are not checked here; lookups find the first.
void fake_driver_add_profile(const char* profile) {
  Profile p;
  p.name = from_bytes(profile);
  state().stored.push_back(p);
}

// Does nothing when the profile is not stored.
void fake_driver_add_application(const char* profile, const char* application) {
  if (Profile* p = stored_profile(profile)) p->applications.push_back(from_bytes(application));
}

// Does nothing when the profile is not stored, and overwrites an existing value for the id.
void fake_driver_add_setting(const char* profile, uint32_t setting_id, uint32_t value) {
  if (Profile* p = stored_profile(profile)) p->settings[setting_id] = value;
}

// Holds for every later call with that id until reset.
void fake_driver_fail(uint32_t interface_id, int32_t status) { state().failures[interface_id] = status; }

void fake_driver_withhold(uint32_t interface_id) { state().withheld.insert(interface_id); }

// Holds until reset, whatever the profile's real count.
void fake_driver_report_application_count(uint32_t count) {
  state().override_info_count = true;
  state().info_count = count;
}

void fake_driver_report_enumerated_count(uint32_t count) {
  state().override_enum_count = true;
  state().enum_count = count;
}

// Later saves are still counted but no longer change stored.
void fake_driver_forget_saves() { state().forget_saves = true; }

int fake_driver_save_count() { return state().saves; }

int fake_driver_open_sessions() { return static_cast<int>(state().sessions.size()); }

// Copies at most capacity ids but returns the total. With five calls and capacity 3, three ids are
// copied and 5 is returned.
int fake_driver_calls(uint32_t* ids, int capacity) {
  const std::vector<uint32_t>& calls = state().calls;
  for (int i = 0; i < capacity && i < static_cast<int>(calls.size()); ++i) ids[i] = calls[i];
  return static_cast<int>(calls.size());
}

int fake_driver_profile_count() { return static_cast<int>(state().stored.size()); }

int fake_driver_has_profile(const char* profile) { return stored_profile(profile) != nullptr; }

uint32_t fake_driver_gpu_support(const char* profile) {
  const Profile* p = stored_profile(profile);
  return p != nullptr ? p->gpu_support : 0;
}

// Returns -1 for a missing profile so it is told apart from one with no settings.
int fake_driver_setting_count(const char* profile) {
  const Profile* p = stored_profile(profile);
  return p != nullptr ? static_cast<int>(p->settings.size()) : -1;
}

// Writes *value and returns 1 only when the setting exists; otherwise *value is left untouched.
int fake_driver_setting(const char* profile, uint32_t setting_id, uint32_t* value) {
  const Profile* p = stored_profile(profile);
  if (p == nullptr) return 0;
  auto it = p->settings.find(setting_id);
  if (it == p->settings.end()) return 0;
  *value = it->second;
  return 1;
}

int fake_driver_application_count(const char* profile) {
  const Profile* p = stored_profile(profile);
  return p != nullptr ? static_cast<int>(p->applications.size()) : -1;
}

// Copies a whole DriverString, so units must hold that many. An index out of range returns 0 and
// writes nothing.
int fake_driver_application(const char* profile, int index, uint16_t* units) {
  const Profile* p = stored_profile(profile);
  if (p == nullptr || index < 0 || index >= static_cast<int>(p->applications.size())) return 0;
  std::memcpy(units, p->applications[static_cast<std::size_t>(index)].data(), sizeof(DriverString));
  return 1;
}

}  // extern "C"
