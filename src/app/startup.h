#pragma once
// The first step of start-up: make sure of the graphics driver's profile,
// and start the program again when the profile had to change, since the
// driver reads it only when a program starts.
#include <string>

#include "app/driver_profile.h"
#include "graphics/dust_emitter.h"

// The program reads its font and images from data/rsc/ under the working
// directory. The first of those files that is not there as a readable file,
// or nullptr when all are: started elsewhere the program would show a grey
// window with no text and no buttons.
const char* first_missing_display_file();

// The one line start-up prints before it ends for want of `path`: it names
// the file and tells to start the program from its own folder.
std::string missing_file_line(const char* path);

// The line start-up prints before it ends for the file at `path`, or "" when
// it is a regular file this user may read. Only a file that is not there
// (nor a folder on its way) gets missing_file_line; one that is there but
// cannot be read gets a line that names it and says why: a folder, not a
// regular file (a FIFO, a device, a socket), or the system's reason ("Cannot
// read ./data/rsc/font.ttf: Permission denied."). Looked at before it is
// opened, and opened only if a regular file, so nothing waits on a FIFO.
std::string display_file_line(const char* path);

// The one line start-up prints before it ends for a font at `path` that is
// there but cannot be drawn with (empty, damaged, not a font): it names the
// file and tells to put a working font back.
std::string unusable_font_line(const char* path);

// What start-up prints before it ends, for the program's files: the line
// for the first file that is missing or cannot be read (display_file_line),
// else the line for a font that cannot be drawn with (the window would open
// with no text and no buttons), else "" and the program starts. An image
// that can be read is not looked into: one that is no image is drawn plain
// white.
std::string display_files_line();

enum class ProfileStepOutcome {
  kContinue,  // go on starting
  kRelaunch,  // start a new copy of the program and return at once
};

// Runs the driver-profile step for `profile_name` and `executable_name`.
// When it fails, prints "SOP Error...\n" and goes on. When it changed the
// profile, asks for a relaunch only if a second look finds the executable
// listed: a driver that never keeps the profile would otherwise have every
// new copy relaunch again, for ever.
ProfileStepOutcome driver_profile_step(const std::string& profile_name, const std::string& executable_name,
                                       const char* library = kDriverLibraryName);

// The path a relaunch starts: the running executable's own file, or
// `first_argument` (the path the program was started by) when the system
// does not tell it.
std::string relaunch_path(const char* first_argument);
// The choice relaunch_path makes, given the executable's path as the system
// reported it ("" when it did not): on Linux the system always tells, so
// only this way does the fallback run. "" when neither is known.
std::string choose_relaunch_path(const std::string& executable, const char* first_argument);

// Starts `path` as a new process with no arguments, the same environment,
// working directory and standard streams, without a shell (so no quoting
// of the path is needed) and without waiting for it. True when the process
// was started.
bool relaunch(const std::string& path);

// One of the two dust layers as start-up makes them: laid out for a 1024 x
// 768 window whatever the desktop's size (which is known only once the
// window is open): centred at (512, 384), born up to 512 pixels away in any
// direction, drifting 10.24 to 20.48 pixels a second in any direction, one
// birth a second, lives of 16 to 32 seconds, scales 1 to 3; then advanced
// by 30 seconds at once, so that the first frame shows only the
// longest-lived particles near the end of their lives.
DustEmitter make_start_dust();
