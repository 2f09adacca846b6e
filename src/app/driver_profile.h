#pragma once
// The graphics-driver profile step run first at start-up: make sure the
// driver's settings hold a profile of the program's name that lists the
// program's executable, creating the profile when it is missing.
//
// Where the driver offers no settings interface (this platform has no driver
// library of that name) the step fails with -1 and changes nothing.
#include <cstdint>
#include <string>

#include "platform/driver_interface.h"

// The library that offers the driver's settings interface.
constexpr char kDriverLibraryName[] = "libnvapi.so";

// The profile the program keeps for itself.
constexpr char kDriverProfileName[] = "Halvora";

// The setting written into a profile the step creates.
constexpr uint32_t kDriverProfileSettingId = 0x10F9DC81;
constexpr uint32_t kDriverProfileSettingValue = 0x11;

// A profile reported to list more applications than this is taken not to
// list ours: the count is never trusted to size an allocation beyond it
// (each application record is 16 KiB).
constexpr int32_t kMaxDriverApplications = 1024;

// The entry points, kept for the rest of the run once load_driver_api has
// obtained them; null until then.
extern DriverQueryInterfaceFn g_nv_query_interface;
extern DriverCreateApplicationFn g_nv_create_application;
extern DriverCreateProfileFn g_nv_create_profile;
extern DriverCreateSessionFn g_nv_create_session;
extern DriverDeleteProfileFn g_nv_delete_profile;
extern DriverDestroySessionFn g_nv_destroy_session;
extern DriverEnumApplicationsFn g_nv_enum_applications;
extern DriverFindProfileByNameFn g_nv_find_profile_by_name;
extern DriverGetProfileInfoFn g_nv_get_profile_info;
extern DriverLoadSettingsFn g_nv_load_settings;
extern DriverSaveSettingsFn g_nv_save_settings;
extern DriverSetSettingFn g_nv_set_setting;
extern DriverInitializeFn g_nv_initialize;

// Makes sure the profile `profile_name` exists and lists `executable_name`
// (lower-cased, A to Z only). Returns -1 on any failure (among others when
// the interface is not installed, or when the executable's name is empty,
// in which case nothing at all is done), 0 when the profile already listed the
// executable, 1 when the step added it (and perhaps created the profile),
// after which the driver's settings have been saved. `library` is the
// library to take the interface from; only tests pass another.
int ensure_driver_profile(std::string profile_name, std::string executable_name,
                          const char* library = kDriverLibraryName);

// Whether the stored settings now hold the profile `profile_name` listing
// `executable_name` (lower-cased as above); false on any failure or when the
// name is empty. Changes nothing. Start-up takes this second look before it
// relaunches, so a driver that does not keep the profile cannot make the
// program start itself again and again.
bool driver_profile_lists(std::string profile_name, std::string executable_name,
                          const char* library = kDriverLibraryName);

// The running program's executable file name without its directories, or
// "" when the system does not tell.
std::string executable_file_name();

// The part of `path` after its last "/", or the whole path when it has none.
std::string file_name_of_path(const std::string& path);

// Unit i is byte i of `text` sign-extended to 16 bits, zero from the end of
// `text` on; a text of 2048 bytes or more is cut at 2048 units and has no
// terminating zero.
void to_driver_string(const std::string& text, DriverString& out);

// Loads `library`, takes its export and asks it for the twelve entry points;
// true when all of them were handed out. Nothing is called here.
bool load_driver_api(const char* library = kDriverLibraryName);

// True when the profile lists an application whose name equals `name` in
// all 2048 units; `record` is the profile's record as the interface filled
// it, of which only the application count is read.
bool profile_has_application(DriverSession session, DriverProfile profile,
                             const DriverProfileRecord& record, const DriverString& name);
