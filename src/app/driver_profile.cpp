#include "app/driver_profile.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/executable_path.h"

DriverQueryInterfaceFn g_nv_query_interface = nullptr;
DriverCreateApplicationFn g_nv_create_application = nullptr;
DriverCreateProfileFn g_nv_create_profile = nullptr;
DriverCreateSessionFn g_nv_create_session = nullptr;
DriverDeleteProfileFn g_nv_delete_profile = nullptr;
DriverDestroySessionFn g_nv_destroy_session = nullptr;
DriverEnumApplicationsFn g_nv_enum_applications = nullptr;
DriverFindProfileByNameFn g_nv_find_profile_by_name = nullptr;
DriverGetProfileInfoFn g_nv_get_profile_info = nullptr;
DriverLoadSettingsFn g_nv_load_settings = nullptr;
DriverSaveSettingsFn g_nv_save_settings = nullptr;
DriverSetSettingFn g_nv_set_setting = nullptr;
DriverInitializeFn g_nv_initialize = nullptr;

namespace {

template <typename Fn>
bool obtain(uint32_t interface_id, Fn& entry) {
  entry = reinterpret_cast<Fn>(g_nv_query_interface(interface_id));
  return entry != nullptr;
}

// Only A to Z change: the result must not depend on a locale.
void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Steps after the session is open; the caller closes the session whatever
// this returns.
int update_profile(DriverSession session, const DriverString& profile16, const DriverString& app16) {
  if (g_nv_load_settings(session) != kDriverOk) return -1;

  DriverProfile profile = nullptr;
  const int32_t found = g_nv_find_profile_by_name(session, profile16.data(), &profile);
  if (found == kDriverProfileNotFound) {
    DriverProfileRecord created{};
    created.set_word(DriverProfileRecord::kVersionOffset, DriverProfileRecord::kVersion);
    created.write_string(DriverProfileRecord::kNameOffset, profile16);
    created.set_word(DriverProfileRecord::kGpuSupportOffset, 1);
    if (g_nv_create_profile(session, &created, &profile) != kDriverOk) return -1;

    DriverSettingRecord setting{};
    setting.set_word(DriverSettingRecord::kVersionOffset, DriverSettingRecord::kVersion);
    setting.set_word(DriverSettingRecord::kSettingIdOffset, kDriverProfileSettingId);
    setting.set_word(DriverSettingRecord::kValueTypeOffset, 0);
    setting.set_word(DriverSettingRecord::kCurrentValueOffset, kDriverProfileSettingValue);
    if (g_nv_set_setting(session, profile, &setting) != kDriverOk) return -1;
  } else if (found != kDriverOk) {
    return -1;
  }

  DriverProfileRecord info{};
  info.set_word(DriverProfileRecord::kVersionOffset, DriverProfileRecord::kVersion);
  if (g_nv_get_profile_info(session, profile, &info) != kDriverOk) return -1;

  if (profile_has_application(session, profile, info, app16)) return 0;

  DriverApplicationRecord application{};
  application.set_word(DriverApplicationRecord::kVersionOffset, DriverApplicationRecord::kVersion);
  application.set_word(DriverApplicationRecord::kPredefinedOffset, 0);
  application.write_string(DriverApplicationRecord::kNameOffset, app16);
  if (g_nv_create_application(session, profile, &application) != kDriverOk) return -1;

  if (g_nv_save_settings(session) != kDriverOk) return -1;
  return 1;
}

}  // namespace

void to_driver_string(const std::string& text, DriverString& out) {
  for (std::size_t i = 0; i < kDriverStringUnits; ++i) {
    if (i < text.size()) {
      const auto byte = static_cast<signed char>(text[i]);
      out[i] = static_cast<uint16_t>(static_cast<int16_t>(byte));
    } else {
      out[i] = 0;
    }
  }
}

std::string file_name_of_path(const std::string& path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string executable_file_name() { return file_name_of_path(platform::executable_path()); }

bool load_driver_api(const char* library) {
  void* handle = platform::load_library(library);
  if (handle == nullptr) return false;
  g_nv_query_interface =
      reinterpret_cast<DriverQueryInterfaceFn>(platform::library_symbol(handle, kDriverQueryInterfaceExport));
  if (g_nv_query_interface == nullptr) return false;

  // Ask for all twelve in their order; the step goes on only when every one
  // was handed out, so no entry point is ever called that was not obtained.
  bool all = true;
  all = obtain(driver_id::kCreateApplication, g_nv_create_application) && all;
  all = obtain(driver_id::kCreateProfile, g_nv_create_profile) && all;
  all = obtain(driver_id::kCreateSession, g_nv_create_session) && all;
  all = obtain(driver_id::kDeleteProfile, g_nv_delete_profile) && all;
  all = obtain(driver_id::kDestroySession, g_nv_destroy_session) && all;
  all = obtain(driver_id::kEnumApplications, g_nv_enum_applications) && all;
  all = obtain(driver_id::kFindProfileByName, g_nv_find_profile_by_name) && all;
  all = obtain(driver_id::kGetProfileInfo, g_nv_get_profile_info) && all;
  all = obtain(driver_id::kLoadSettings, g_nv_load_settings) && all;
  all = obtain(driver_id::kSaveSettings, g_nv_save_settings) && all;
  all = obtain(driver_id::kSetSetting, g_nv_set_setting) && all;
  all = obtain(driver_id::kInitialize, g_nv_initialize) && all;
  return all;
}

bool profile_has_application(DriverSession session, DriverProfile profile,
                             const DriverProfileRecord& record, const DriverString& name) {
  // The interface's count is unsigned; one that reads as negative or is
  // beyond any real profile is a fault, not a size to allocate.
  const auto count = static_cast<int32_t>(record.word(DriverProfileRecord::kApplicationCountOffset));
  if (count <= 0 || count > kMaxDriverApplications) return false;

  std::vector<DriverApplicationRecord> applications(static_cast<std::size_t>(count));
  applications[0].set_word(DriverApplicationRecord::kVersionOffset, DriverApplicationRecord::kVersion);
  uint32_t filled = static_cast<uint32_t>(count);
  if (g_nv_enum_applications(session, profile, 0, &filled, applications.data()) != kDriverOk) return false;

  // Never read past the records that were handed over, whatever the count says.
  const std::size_t returned = std::min<std::size_t>(filled, applications.size());
  for (std::size_t i = 0; i < returned; ++i) {
    if (applications[i].string_equals(DriverApplicationRecord::kNameOffset, name)) return true;
  }
  return false;
}

namespace {

// Runs `step` on an open session of the interface with the profile's and
// the lower-cased executable's names as the interface spells them; -1 when
// there is no name, no interface or no session. The session is closed
// whatever the step returns.
template <typename Step>
int with_driver_session(const std::string& profile_name, std::string executable_name, const char* library,
                        Step step) {
  // No name to look for (the system did not tell it): nothing sensible to do.
  if (executable_name.empty()) return -1;
  if (!load_driver_api(library)) return -1;
  if (g_nv_initialize() != kDriverOk) return -1;

  DriverString profile16;
  to_driver_string(profile_name, profile16);
  lower_ascii(executable_name);
  DriverString app16;
  to_driver_string(executable_name, app16);

  DriverSession session = nullptr;
  if (g_nv_create_session(&session) != kDriverOk) return -1;
  const int result = step(session, profile16, app16);
  g_nv_destroy_session(session);
  return result;
}

int look_up_profile(DriverSession session, const DriverString& profile16, const DriverString& app16) {
  if (g_nv_load_settings(session) != kDriverOk) return -1;
  DriverProfile profile = nullptr;
  if (g_nv_find_profile_by_name(session, profile16.data(), &profile) != kDriverOk) return 0;
  DriverProfileRecord info{};
  info.set_word(DriverProfileRecord::kVersionOffset, DriverProfileRecord::kVersion);
  if (g_nv_get_profile_info(session, profile, &info) != kDriverOk) return -1;
  return profile_has_application(session, profile, info, app16) ? 1 : 0;
}

}  // namespace

int ensure_driver_profile(std::string profile_name, std::string executable_name, const char* library) {
  return with_driver_session(profile_name, std::move(executable_name), library, update_profile);
}

bool driver_profile_lists(std::string profile_name, std::string executable_name, const char* library) {
  return with_driver_session(profile_name, std::move(executable_name), library, look_up_profile) == 1;
}
