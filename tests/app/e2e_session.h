#pragma once
// One run of the real program, driven like a person would: its own X server
// (Xvfb at a chosen size), its own JACK server on the dummy driver (which
// paces the sound in real time, as a sound card would), a working directory
// that is a fresh copy of the program's files, the pointer and keys driven
// with xdotool, screenshots taken with ImageMagick's import, and the sound
// recorded by a JACK client of the test's own from whatever plays into the
// server's outputs.
//
// Built in: the program, the repository (for data/ and user/) and the folder
// where screenshots and logs are kept; the environment variables
// HALVORA_PROGRAM, HALVORA_SOURCE_DIR and HALVORA_E2E_ARTIFACTS override
// them. The X server takes a free display of its own (-displayfd) and the
// JACK server a name of its own, so sessions never meet another run's.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// An RGB screenshot, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  struct Rgb {
    int r, g, b;
  };
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Pixels in the rectangle [x0, x1) x [y0, y1) for which `test` holds.
  template <typename Test>
  int count(int x0, int y0, int x1, int y1, Test test) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += test(at(x, y)) ? 1 : 0;
    }
    return n;
  }
};

// Text and labels (grey to white); the faint dust never gets this bright.
inline bool bright(const Image::Rgb& c) { return c.r + c.g + c.b > 240; }
// The warm colours of ropes and medallions.
inline bool warm(const Image::Rgb& c) { return c.r > 80 && c.r - c.b > 40; }
// The pale gold of the medallions' highlights (green close to red), which
// the brown ropes (green about 0.75 of red) never show, nor the grey dust
// drifting over both.
inline bool medallion_light(const Image::Rgb& c) {
  return c.r > 150 && 100 * c.g > 88 * c.r && 4 * c.b < 3 * c.g;
}

// The sound recorded so far: interleaved stereo floats at 44,100 Hz.
class Recorder;

struct SessionOptions {
  int width = 640;
  int height = 480;
  bool with_user_scene = true;  // copy the repository's user/user_scene.dat
  bool with_user_dir = true;    // create user/ at all
  bool with_data_dir = true;    // copy data/ (the font, the images, the music box) at all
  // Run beside this other session: in its working directory (instead of a
  // fresh copy of the program's files) and on its JACK server, with an X
  // server of its own. Nothing is recorded; the directory and the JACK
  // server stay the other session's.
  const class Session* beside = nullptr;
  // Runs the program under this command (its arguments first, the program
  // last), strace to slow the program's system calls, for one. A wrapper
  // may also become the program (nohup, a shell's exec).
  std::vector<std::string> wrapper;
  // Runs the program as this user ("nobody", say) rather than as the test's
  // own, through setpriv: as a player, whom the permission bits hold where
  // they do not hold root. The working copy becomes the user's, and the
  // JACK server lets the user's group in, by JACK's shared (promiscuous)
  // mode, which this process then uses too. Empty: the test's own user.
  std::string user;
  // start() waits until the program's sound is open and records it; off
  // for a start whose sound cannot open (a sound server held), where the
  // recorder would wait on the server too.
  bool record = true;
};

// Options for a screen of `width` by `height`, with or without the
// repository's user/user_scene.dat, beside another session or not; the rest
// as by default.
inline SessionOptions screen_options(int width, int height, bool with_user_scene,
                                     const class Session* beside = nullptr) {
  SessionOptions o;
  o.width = width;
  o.height = height;
  o.with_user_scene = with_user_scene;
  o.beside = beside;
  return o;
}

class Session {
 public:
  explicit Session(const std::string& name, SessionOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- set-up ----------------------------------------------------------------
  // True when the servers came up; otherwise `error()` says why.
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The working directory the program runs in.
  const std::string& dir() const { return dir_; }
  // Writes bytes into a file under the working directory (before start()).
  void write_file(const std::string& relative, const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> read_file(const std::string& relative) const;
  bool file_exists(const std::string& relative) const;
  void remove_file(const std::string& relative) const;

  // --- the program -----------------------------------------------------------
  // Starts the program with the environment of the test plus the display,
  // the JACK server and the sound configuration; standard output and error
  // go to files in the artifacts folder. `extra_env` entries are NAME=VALUE.
  void start(const std::vector<std::string>& extra_env = {});
  // Seconds since start().
  double seconds() const;
  // Everything the program has printed so far.
  std::string output() const;
  std::string errors() const;
  // Waits until the output holds `text` (true) or `timeout` passes (false).
  bool wait_for_output(const std::string& text, double timeout_seconds = 10.0);
  // The seconds since start() at which `text` was first seen by wait_for_output.
  double seen_at() const { return seen_at_; }
  // Waits for the program to end: its exit status, or -1 on a timeout
  // (the program is then killed), or 128 + signal.
  int wait_exit(double timeout_seconds = 10.0);
  bool running();
  // Sends `signal` to the program itself (not to a wrapper it runs under).
  void signal_program(int signal);
  // Waits until the file exists under the working directory.
  bool wait_for_file(const std::string& relative, double timeout_seconds = 10.0);

  // --- the sound server -------------------------------------------------------
  // Sends `signal` to the session's JACK server: SIGKILL or SIGTERM take it
  // away, SIGSTOP holds it (the session continues it before it ends it).
  void signal_sound_server(int signal);
  // Sends `signal` to the session's X server; SIGKILL takes it away.
  void signal_x_server(int signal);

  // --- a person at the controls ----------------------------------------------
  void move(int x, int y);
  // Moves the pointer by (dx, dy) from wherever it is now.
  void move_by(int dx, int dy);
  // Button 1 left, 2 middle, 3 right, held down for `hold_ms`.
  void click(int x, int y, int button = 1, int hold_ms = 150);
  // Presses at `from`, moves to `to` in steps over `ms`, releases there.
  void drag(int x0, int y0, int x1, int y1, int button = 1, int ms = 600);
  void button_down(int button);
  void button_up(int button);
  void key_down(const std::string& key);
  void key_up(const std::string& key);
  void press_key(const std::string& key, int hold_ms = 150);
  // Presses and releases `key` in one go, both events sent together: the
  // program sees them in one batch, however fast it draws.
  void tap_key(const std::string& key);
  // Asks every top-level window that accepts it to close, as a window
  // manager's close button does (WM_DELETE_WINDOW); false when none does.
  bool close_window();
  static void pause(int ms);

  // --- what it shows and plays ------------------------------------------------
  // A screenshot of the whole screen, also written as a PNG named after the
  // session and `label` into the artifacts folder.
  Image screenshot(const std::string& label);
  // Screenshots until one shows what `shows` looks for, or `timeout` has
  // passed; the last one is kept as above and returned. The program reacts
  // within a frame or two, but a loaded machine (or a sanitizer build) can
  // delay its sound callbacks, where every edit happens.
  template <typename Shows>
  Image screenshot_when(const std::string& label, Shows shows, double timeout_seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
      Image img = grab();
      if ((img.width > 0 && shows(img)) || std::chrono::steady_clock::now() > end) {
        keep(img, label);
        return img;
      }
      pause(50);
    }
  }
  // Frames recorded so far (stereo frames).
  int64_t recorded_frames() const;
  // The left channel between two frame positions.
  std::vector<float> recorded(int64_t from, int64_t to) const;
  // Root mean square of the left channel over [from, to).
  double rms(int64_t from, int64_t to) const;
  // Largest absolute value of both channels over [from, to).
  double peak(int64_t from, int64_t to) const;

  // The window size the session was made with.
  int width() const { return options_.width; }
  int height() const { return options_.height; }

 private:
  std::string artifact(const std::string& suffix) const;
  Image grab();
  void keep(const Image& img, const std::string& label);
  bool start_x_server();
  bool start_jack_server();
  // Makes the working copy options_.user's and prepares the program's
  // start as that user; false (with error_ set) when it cannot be.
  bool hand_over_to_user();
  // A JACK server of the session's name, its output in artifacts named
  // after `logs`.
  // A JACK server under `name`, or this session's own name when empty.
  pid_t spawn_jack_server(const std::string& logs, const std::string& name = "") const;
  void clear_killed_server();
  // Starts a server under `name` and stops it in order, which removes the
  // name from JACK's machine-wide table of servers.
  void clear_server_entry(const std::string& name);
  // Clears the table's entries of test processes that have ended.
  void clear_entries_of_ended_tests();
  void xdotool(const std::vector<std::string>& args);
  void stop_all();
  // The program's own process: program_pid_, or its child when it runs
  // under a wrapper; -1 when it has not started yet.
  pid_t program_itself() const;

  std::string name_;
  SessionOptions options_;
  std::string error_;
  std::string dir_;
  bool owns_dir_ = false;
  std::string artifacts_;
  std::string display_;
  std::string jack_name_;
  // The group a JACK server in shared mode lets in (JACK_PROMISCUOUS_SERVER
  // for the server and its clients); empty for a server of this user's own.
  std::string jack_group_;
  bool set_jack_group_env_ = false;  // this session put it in this process's environment
  std::string program_;
  // What the program is started through before any wrapper: setpriv, to
  // run it as options_.user.
  std::vector<std::string> as_user_;
  pid_t x_pid_ = -1;
  pid_t jack_pid_ = -1;
  bool jack_stopped_ = false;  // held by SIGSTOP
  bool x_stopped_ = false;     // held by SIGSTOP
  bool jack_killed_ = false;   // taken away by SIGKILL
  pid_t program_pid_ = -1;
  int program_status_ = -1;
  std::chrono::steady_clock::time_point started_;
  double seen_at_ = -1.0;
  int shot_ = 0;
  std::unique_ptr<Recorder> recorder_;
};

}  // namespace e2e
