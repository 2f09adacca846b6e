#pragma once
// A stand-in for the graphics driver's settings library, built as a shared
// library for the tests only. Besides the interface's export it exports the
// functions below, which tests look up by name in the loaded library to set
// the fake up and to inspect it. The tests never link the library: they load
// it by path, exactly as the start-up step does, and so share its state.
//
// The driver's stored settings hold profiles (name, GPU-support word,
// settings, applications). A session works on a copy: loading the settings
// copies the stored profiles into it, saving copies them back.
#include <cstdint>

extern "C" {

// Forgets everything: profiles, saves, calls, failures and overrides.
void fake_driver_reset();

// Stored settings, as if saved by an earlier run. Names are byte strings,
// each byte one unit.
void fake_driver_add_profile(const char* profile);
void fake_driver_add_application(const char* profile, const char* application);
void fake_driver_add_setting(const char* profile, uint32_t setting_id, uint32_t value);

// The entry point `interface_id` returns `status` from now on, doing nothing.
void fake_driver_fail(uint32_t interface_id, int32_t status);
// The export hands out no entry point for `interface_id`.
void fake_driver_withhold(uint32_t interface_id);
// get_profile_info reports `count` as the application count, whatever the
// profile lists.
void fake_driver_report_application_count(uint32_t count);
// enum_applications writes `count` back as the number of records filled,
// whatever it filled.
void fake_driver_report_enumerated_count(uint32_t count);

// Saves report success but leave the stored settings as they were, like a
// driver that does not keep what it is given.
void fake_driver_forget_saves();

// What happened: successful saves, sessions still open, and the interface
// ids of the entry points called, in order (returns the number of calls;
// writes up to `capacity` of them).
int fake_driver_save_count();
int fake_driver_open_sessions();
int fake_driver_calls(uint32_t* ids, int capacity);

// The stored settings: profile count; whether a profile exists; its GPU
// support word; its setting count and the value of one setting (1 when
// present); its application count (-1 without the profile) and one
// application's name, all 2048 units of it (1 when present).
int fake_driver_profile_count();
int fake_driver_has_profile(const char* profile);
uint32_t fake_driver_gpu_support(const char* profile);
int fake_driver_setting_count(const char* profile);
int fake_driver_setting(const char* profile, uint32_t setting_id, uint32_t* value);
int fake_driver_application_count(const char* profile);
int fake_driver_application(const char* profile, int index, uint16_t* units);

}  // extern "C"
