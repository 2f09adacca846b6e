#include "e2e_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <jack/jack.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "png_writer.h"

extern char** environ;

namespace e2e {

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// The test's own environment with `overrides` (NAME=VALUE) put in place.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The file a program name stands for, looked up in PATH as a shell would.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::istringstream path(env_or("PATH", "/usr/bin:/bin"));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Starts a process without a shell; its standard output and error go to the
// given files ("" = /dev/null), its input comes from /dev/null; `fd3`, when
// given, becomes its file descriptor 3. The process is killed when the test
// process dies, so a test that crashes leaves no program or server running.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd = "",
            const std::string& out = "", const std::string& err = "", int fd3 = -1) {
  const std::string program = find_program(argv[0]);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  const std::string out_path = out.empty() ? "/dev/null" : out;
  const std::string err_path = err.empty() ? "/dev/null" : err;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after a fork, up to the exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in_fd = open("/dev/null", O_RDONLY);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(127);
  if (fd3 >= 0 && dup2(fd3, 3) != 3) _exit(127);
  if (dup2(in_fd, 0) != 0 || dup2(out_fd, 1) != 1 || dup2(err_fd, 2) != 2) _exit(127);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  execve(program.c_str(), args.data(), envp.data());
  _exit(127);
}

// Runs a command to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = spawn(argv, env);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a process we started: SIGTERM, then SIGKILL after a grace period.
void stop_process(pid_t& pid, int grace_ms = 3000) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int waited = 0; waited < grace_ms; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

// --- sound ----------------------------------------------------------------------

// A JACK client of the test's own with two inputs, connected to whatever
// plays into the server's first two outputs; it keeps every frame in memory.
class Recorder {
 public:
  static constexpr int64_t kCapacityFrames = 44100LL * 120;

  explicit Recorder(const std::string& server) : samples_(2 * kCapacityFrames, 0.0f) {
    // Its attempts while the server is still starting are expected to fail.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    for (int tries = 0; tries < 200 && client_ == nullptr; ++tries) {
      jack_status_t status;
      client_ = jack_client_open("halvora-test-recorder",
                                 static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                 server.c_str());
      if (client_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (client_ == nullptr) return;
    left_ = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    right_ = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Recorder::process, this);
    if (jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Recorder() {
    // Also after the server went away: the library then lets go at once.
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }

  bool ok() const { return client_ != nullptr; }

  // Connects to the ports that feed the server's outputs; true once both
  // channels have a source.
  bool connect_sources() {
    if (client_ == nullptr) return false;
    bool both = true;
    const char* outputs[2] = {"system:playback_1", "system:playback_2"};
    jack_port_t* mine[2] = {left_, right_};
    for (int ch = 0; ch < 2; ++ch) {
      jack_port_t* out = jack_port_by_name(client_, outputs[ch]);
      const char** sources = out != nullptr ? jack_port_get_all_connections(client_, out) : nullptr;
      if (sources == nullptr) {
        both = false;
        continue;
      }
      for (const char** s = sources; *s != nullptr; ++s) {
        if (!jack_port_connected_to(mine[ch], *s)) jack_connect(client_, *s, jack_port_name(mine[ch]));
      }
      jack_free(sources);
    }
    return both;
  }

  int64_t frames() const { return frames_.load(std::memory_order_acquire); }
  float sample(int64_t frame, int channel) const { return samples_[2 * frame + channel]; }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    const auto* l = static_cast<const float*>(jack_port_get_buffer(self->left_, n));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(self->right_, n));
    int64_t at = self->frames_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n && at < kCapacityFrames; ++i, ++at) {
      self->samples_[2 * at] = l[i];
      self->samples_[2 * at + 1] = r[i];
    }
    self->frames_.store(at, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* left_ = nullptr;
  jack_port_t* right_ = nullptr;
  std::vector<float> samples_;
  std::atomic<int64_t> frames_{0};
};

// --- session --------------------------------------------------------------------

Session::Session(const std::string& name, SessionOptions options)
    : name_(name), options_(options) {
  const std::string source = env_or("HALVORA_SOURCE_DIR", HALVORA_E2E_SOURCE_DIR);
  program_ = env_or("HALVORA_PROGRAM", HALVORA_E2E_PROGRAM);
  if (program_.empty()) {
    error_ = "HALVORA_PROGRAM is not set";
    return;
  }
  artifacts_ = env_or("HALVORA_E2E_ARTIFACTS", HALVORA_E2E_ARTIFACTS_DIR);
  mkdir(artifacts_.c_str(), 0755);
  // Only this run's screenshots and logs stay under the session's name.
  run({"find", artifacts_, "-maxdepth", "1", "-name", name_ + "-*", "-delete"}, environment_with({}));
  static int sessions = 0;
  jack_name_ = "halvora-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);

  if (options_.beside != nullptr) {
    dir_ = options_.beside->dir_;
    jack_name_ = options_.beside->jack_name_;
    jack_group_ = options_.beside->jack_group_;
    start_x_server();
    return;
  }
  // The program's files, copied: the tests never write into the repository.
  std::string pattern = "/tmp/halvora_e2e_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a working directory";
    return;
  }
  dir_ = pattern;
  owns_dir_ = true;
  if (options_.with_data_dir) {
    mkdir((dir_ + "/data").c_str(), 0755);
    mkdir((dir_ + "/data/rsc").c_str(), 0755);
    for (const char* f : {"font.ttf", "medallion.png", "fixed.png", "rope.png", "logos.png", "dust.png"}) {
      copy_file(source + "/data/rsc/" + f, dir_ + "/data/rsc/" + f);
    }
    copy_file(source + "/data/tutorial_scene.dat", dir_ + "/data/tutorial_scene.dat");
  }
  if (options_.with_user_dir) {
    mkdir((dir_ + "/user").c_str(), 0755);
    if (options_.with_user_scene) copy_file(source + "/user/user_scene.dat", dir_ + "/user/user_scene.dat");
  }
  // Sound: ALSA's default device goes to JACK, and JACK is this session's
  // own server on the dummy driver; the library may also reach JACK
  // directly. Either way the sound ends at the server's outputs.
  std::ofstream(dir_ + "/asound.conf") << "pcm.!default {\n  type jack\n"
                                          "  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n";
  if (!options_.user.empty() && !hand_over_to_user()) return;

  if (!start_x_server()) return;
  if (!start_jack_server()) return;
}

Session::~Session() {
  stop_all();
  if (owns_dir_) run({"rm", "-rf", dir_}, environment_with({}));
}

std::string Session::artifact(const std::string& suffix) const { return artifacts_ + "/" + name_ + suffix; }

bool Session::hand_over_to_user() {
  const passwd* pw = getpwnam(options_.user.c_str());
  if (pw == nullptr) {
    error_ = "there is no user " + options_.user;
    return false;
  }
  const std::string uid = std::to_string(pw->pw_uid);
  const std::string gid = std::to_string(pw->pw_gid);
  const group* gr = getgrgid(pw->pw_gid);
  if (gr == nullptr) {
    error_ = "user " + options_.user + " has no group of a name";
    return false;
  }
  jack_group_ = gr->gr_name;
  const std::string setpriv = find_program("setpriv");
  if (access(setpriv.c_str(), X_OK) != 0) {
    error_ = "setpriv is not installed (util-linux): the program cannot run as " + options_.user;
    return false;
  }
  // The folder mkdtemp made is private to this process's user.
  if (run({"chown", "-R", uid + ":" + gid, dir_}, environment_with({})) != 0) {
    error_ = "cannot give the working copy to " + options_.user;
    return false;
  }
  as_user_ = {setpriv, "--reuid=" + uid, "--regid=" + gid, "--clear-groups"};
  return true;
}

bool Session::start_x_server() {
  // The server picks a free display itself and names it on descriptor 3:
  // other runs on this machine have servers of their own.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe for Xvfb";
    return false;
  }
  const std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  x_pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, environment_with({}), "",
                 "", artifact("-xvfb.log"), fds[1]);
  close(fds[1]);
  if (x_pid_ < 0) {
    close(fds[0]);
    error_ = "cannot start Xvfb";
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb named no display: " + slurp(artifact("-xvfb.log"));
    return false;
  }
  display_ = ":" + number;
  for (int i = 0; i < 200; ++i) {
    if (run({"xdpyinfo", "-display", display_}, environment_with({})) == 0) return true;
    if (waitpid(x_pid_, nullptr, WNOHANG) == x_pid_) {
      x_pid_ = -1;
      error_ = "Xvfb " + display_ + " ended at once: " + slurp(artifact("-xvfb.log"));
      return false;
    }
    pause(50);
  }
  error_ = "Xvfb " + display_ + " did not come up";
  return false;
}

pid_t Session::spawn_jack_server(const std::string& logs, const std::string& name) const {
  std::vector<std::string> env = {"JACK_NO_AUDIO_RESERVATION=1"};
  if (!jack_group_.empty()) env.push_back("JACK_PROMISCUOUS_SERVER=" + jack_group_);
  return spawn({"jackd", "-n", name.empty() ? jack_name_ : name, "--no-realtime", "-d", "dummy", "-r", "44100",
                "-p", "64"},
               environment_with(env), "", artifact(logs + ".log"), artifact(logs + ".err"));
}

bool Session::start_jack_server() {
  // A server in shared mode names its socket and semaphores without a
  // user's number: its clients, the recorder among them, must look for
  // those names. The library reads the setting when a process opens its
  // first client; it stays until the session has closed its last.
  if (!jack_group_.empty()) {
    setenv("JACK_PROMISCUOUS_SERVER", jack_group_.c_str(), 1);
    set_jack_group_env_ = true;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    jack_pid_ = spawn_jack_server("-jackd");
    if (jack_pid_ < 0) {
      error_ = "cannot start jackd";
      return false;
    }
    // The recorder's client also tells when the server is ready.
    recorder_ = std::make_unique<Recorder>(jack_name_);
    if (recorder_->ok()) {
      error_.clear();
      return true;
    }
    error_ = "the JACK server did not come up: " + slurp(artifact("-jackd.err"));
    recorder_.reset();
    waitpid(jack_pid_, nullptr, 0);
    jack_pid_ = -1;
    // The machine-wide table of servers holds eight; a test process that
    // died before it could stop its servers leaves theirs there for good.
    if (error_.find("Too many servers") == std::string::npos) return false;
    clear_entries_of_ended_tests();
  }
  return false;
}

void Session::clear_entries_of_ended_tests() {
  const std::string registry = slurp("/dev/shm/jack-shm-registry");
  const std::string prefix = "halvora-e2e-";
  std::vector<std::string> names;
  for (size_t at = registry.find(prefix); at != std::string::npos; at = registry.find(prefix, at + 1)) {
    size_t end = at + prefix.size();
    while (end < registry.size() && (std::isdigit(static_cast<unsigned char>(registry[end])) || registry[end] == '-')) {
      ++end;
    }
    const std::string name = registry.substr(at, end - at);
    const long pid = std::atol(name.c_str() + prefix.size());
    // Only a test process that has ended: a live one may still use it.
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) names.push_back(name);
  }
  for (const std::string& name : names) clear_server_entry(name);
}

void Session::start(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {"DISPLAY=" + display_, "JACK_DEFAULT_SERVER=" + jack_name_,
                                  "JACK_NO_START_SERVER=1", "ALSA_CONFIG_PATH=" + dir_ + "/asound.conf"};
  if (!jack_group_.empty()) env.push_back("JACK_PROMISCUOUS_SERVER=" + jack_group_);
#ifdef HALVORA_E2E_ADDRESS_SANITIZER
  // The leak checker cannot work in a process traced by another (strace
  // slowing the disk): it would end the program with a fatal error of its
  // own. Such a run is checked for memory errors; every other run for leaks.
  if (!options_.wrapper.empty() && options_.wrapper[0] == "strace") {
    env.push_back("ASAN_OPTIONS=" + env_or("ASAN_OPTIONS", "") + ":detect_leaks=0");
  }
#endif
  for (const std::string& extra : extra_env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    bool replaced = false;
    for (std::string& e : env) {
      if (e.compare(0, name.size(), name) == 0) {
        e = extra;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(extra);
  }
  started_ = std::chrono::steady_clock::now();
  // setpriv starts what follows in its own place: the process is still
  // the wrapper's, or the program's.
  std::vector<std::string> argv = as_user_;
  argv.insert(argv.end(), options_.wrapper.begin(), options_.wrapper.end());
  argv.push_back(program_);
  program_pid_ = spawn(argv, environment_with(env), dir_, artifact("-stdout.txt"), artifact("-stderr.txt"));
  if (!recorder_ || !options_.record) return;
  // The stream's ports appear once the sound is open (before the window).
  for (int i = 0; i < 400 && running(); ++i) {
    if (recorder_->connect_sources()) return;
    pause(25);
  }
}

double Session::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string Session::output() const { return slurp(artifact("-stdout.txt")); }
std::string Session::errors() const { return slurp(artifact("-stderr.txt")); }

bool Session::wait_for_output(const std::string& text, double timeout_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (output().find(text) != std::string::npos) {
      seen_at_ = seconds();
      return true;
    }
    pause(5);
  }
  return false;
}

pid_t Session::program_itself() const {
  if (program_pid_ <= 0 || options_.wrapper.empty()) return program_pid_;
  // The wrapper's first child is the program; or the wrapper became the
  // program itself.
  const std::string proc = "/proc/" + std::to_string(program_pid_);
  std::ifstream children(proc + "/task/" + std::to_string(program_pid_) + "/children");
  pid_t child = -1;
  if (children >> child) return child;
  char exe[4096];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  char* program = realpath(program_.c_str(), nullptr);
  const bool became = n > 0 && program != nullptr && std::string(exe, static_cast<size_t>(n)) == program;
  std::free(program);
  return became ? program_pid_ : -1;
}

void Session::signal_program(int signal) {
  const pid_t pid = program_itself();
  if (pid > 0) kill(pid, signal);
}

bool Session::running() {
  if (program_pid_ <= 0) return false;
  int status = 0;
  if (waitpid(program_pid_, &status, WNOHANG) == program_pid_) {
    program_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    program_pid_ = -1;
    return false;
  }
  return true;
}

int Session::wait_exit(double timeout_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (running()) {
    if (std::chrono::steady_clock::now() > end) {
      stop_process(program_pid_, 0);
      return -1;
    }
    pause(10);
  }
  return program_status_;
}

bool Session::wait_for_file(const std::string& relative, double timeout_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (file_exists(relative)) return true;
    pause(20);
  }
  return false;
}

void Session::write_file(const std::string& relative, const std::vector<unsigned char>& bytes) {
  std::ofstream out(dir_ + "/" + relative, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> Session::read_file(const std::string& relative) const {
  const std::string s = slurp(dir_ + "/" + relative);
  return std::vector<unsigned char>(s.begin(), s.end());
}

void Session::remove_file(const std::string& relative) const { unlink((dir_ + "/" + relative).c_str()); }

bool Session::file_exists(const std::string& relative) const {
  struct stat st;
  return stat((dir_ + "/" + relative).c_str(), &st) == 0;
}

// --- the sound server --------------------------------------------------------------

void Session::signal_sound_server(int signal) {
  if (jack_pid_ <= 0) return;
  kill(jack_pid_, signal);
  if (signal == SIGSTOP) jack_stopped_ = true;
  if (signal == SIGCONT) jack_stopped_ = false;
  if (signal == SIGKILL) jack_killed_ = true;
}

void Session::signal_x_server(int signal) {
  if (x_pid_ <= 0) return;
  kill(x_pid_, signal);
  if (signal == SIGSTOP) x_stopped_ = true;
  if (signal == SIGCONT) x_stopped_ = false;
}

// A JACK server that was killed keeps its entry in the machine's table of
// servers, which has room for only a few; another server of the same name
// clears it when it starts and again when it stops in order.
void Session::clear_killed_server() { clear_server_entry(jack_name_); }

void Session::clear_server_entry(const std::string& name) {
  const pid_t pid = spawn_jack_server("-jackd-clearing", name);
  if (pid < 0) return;
  for (int tries = 0; tries < 200; ++tries) {
    jack_status_t status;
    jack_client_t* probe = jack_client_open("halvora-test-probe",
                                            static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, name.c_str());
    if (probe != nullptr) {
      jack_client_close(probe);
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    pause(50);
  }
  pid_t stopping = pid;
  // Killed again it would leave the entry behind: give it time, even on a
  // loaded machine.
  stop_process(stopping, 10000);
}

// --- controls ----------------------------------------------------------------------

void Session::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run(argv, environment_with({"DISPLAY=" + display_}));
}

void Session::pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Session::move(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }

void Session::move_by(int dx, int dy) {
  xdotool({"mousemove_relative", "--", std::to_string(dx), std::to_string(dy)});
}

void Session::button_down(int button) { xdotool({"mousedown", std::to_string(button)}); }
void Session::button_up(int button) { xdotool({"mouseup", std::to_string(button)}); }

void Session::click(int x, int y, int button, int hold_ms) {
  move(x, y);
  // The program polls; let it see the pointer arrive before the press, and
  // the press before the release.
  pause(100);
  button_down(button);
  pause(hold_ms);
  button_up(button);
  pause(100);
}

void Session::drag(int x0, int y0, int x1, int y1, int button, int ms) {
  move(x0, y0);
  pause(100);
  button_down(button);
  pause(100);
  const int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    pause(ms / steps);
  }
  pause(100);
  button_up(button);
  pause(100);
}

void Session::key_down(const std::string& key) { xdotool({"keydown", key}); }
void Session::key_up(const std::string& key) { xdotool({"keyup", key}); }

void Session::press_key(const std::string& key, int hold_ms) {
  key_down(key);
  pause(hold_ms);
  key_up(key);
}

void Session::tap_key(const std::string& key) { xdotool({"keydown", "--delay", "0", key, "keyup", "--delay", "0", key}); }

bool Session::close_window() {
  ::Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) return false;
  const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(x, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int asked = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      Atom* accepted = nullptr;
      int n = 0;
      bool accepts = false;
      if (XGetWMProtocols(x, children[i], &accepted, &n) != 0) {
        for (int k = 0; k < n; ++k) accepts = accepts || accepted[k] == delete_window;
        XFree(accepted);
      }
      if (!accepts) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(x, children[i], False, NoEventMask, &event);
      ++asked;
    }
    if (children != nullptr) XFree(children);
  }
  XFlush(x);
  XCloseDisplay(x);
  return asked > 0;
}

// --- screen and sound -------------------------------------------------------------

Image Session::grab() {
  Image image;
  const std::string raw = dir_ + "/screen.rgb";
  const int status = run({"import", "-display", display_, "-window", "root", "-depth", "8", "rgb:" + raw},
                         environment_with({}));
  const std::string bytes = slurp(raw);
  const size_t expected = static_cast<size_t>(options_.width) * options_.height * 3;
  if (status != 0 || bytes.size() != expected) {
    std::fprintf(stderr, "screenshot: import ended with %d, %zu bytes of %zu\n", status, bytes.size(), expected);
    return image;
  }
  image.width = options_.width;
  image.height = options_.height;
  image.rgb.assign(bytes.begin(), bytes.end());
  return image;
}

void Session::keep(const Image& image, const std::string& label) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", ++shot_);
  if (image.width == 0) return;
  std::vector<unsigned char> rgba(static_cast<size_t>(image.width) * image.height * 4, 255);
  for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
    std::memcpy(&rgba[4 * i], &image.rgb[3 * i], 3);
  }
  write_png(artifact(std::string("-") + number + "-" + label + ".png"), image.width, image.height, rgba.data());
}

Image Session::screenshot(const std::string& label) {
  Image image = grab();
  keep(image, label);
  return image;
}

int64_t Session::recorded_frames() const { return recorder_ ? recorder_->frames() : 0; }

std::vector<float> Session::recorded(int64_t from, int64_t to) const {
  std::vector<float> out;
  if (!recorder_) return out;
  to = std::min(to, recorder_->frames());
  for (int64_t f = std::max<int64_t>(from, 0); f < to; ++f) out.push_back(recorder_->sample(f, 0));
  return out;
}

double Session::rms(int64_t from, int64_t to) const {
  const std::vector<float> s = recorded(from, to);
  if (s.empty()) return 0.0;
  double sum = 0.0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

double Session::peak(int64_t from, int64_t to) const {
  double p = 0.0;
  if (!recorder_) return p;
  to = std::min(to, recorder_->frames());
  for (int64_t f = std::max<int64_t>(from, 0); f < to; ++f) {
    p = std::max(p, static_cast<double>(std::fabs(recorder_->sample(f, 0))));
    p = std::max(p, static_cast<double>(std::fabs(recorder_->sample(f, 1))));
  }
  return p;
}

void Session::stop_all() {
  // A program under a wrapper is not the test's child: it is ended first,
  // so that it never outlives the session.
  if (const pid_t itself = program_itself(); itself > 0 && itself != program_pid_) kill(itself, SIGKILL);
  if (program_pid_ > 0) stop_process(program_pid_);
  // A held server must run again to stop in order.
  if (jack_stopped_ && jack_pid_ > 0) kill(jack_pid_, SIGCONT);
  recorder_.reset();
  if (jack_pid_ > 0) {
    kill(jack_pid_, SIGTERM);
    bool ended = false;
    // A server killed keeps its entry in JACK's table of servers (see
    // clear_killed_server): wait long, even on a loaded machine.
    for (int waited = 0; waited < 10000 && !ended; waited += 10) {
      ended = waitpid(jack_pid_, nullptr, WNOHANG) == jack_pid_;
      if (!ended) pause(10);
    }
    if (!ended) {
      kill(jack_pid_, SIGKILL);
      waitpid(jack_pid_, nullptr, 0);
      jack_killed_ = true;
    }
    jack_pid_ = -1;
  }
  if (jack_killed_) clear_killed_server();
  // What clients of a killed server leave in shared memory is named after
  // the server, whose name is this session's alone (unless it runs beside
  // another session, whose server it is).
  // (A server in shared mode leaves them without the user's number.)
  if (options_.beside == nullptr) {
    for (const std::string& pattern : {"/dev/shm/jack_sem.*_" + jack_name_ + "_*", "/dev/shm/jack_sem." + jack_name_ + "_*"}) {
      glob_t left{};
      if (glob(pattern.c_str(), 0, nullptr, &left) == 0) {
        for (size_t i = 0; i < left.gl_pathc; ++i) unlink(left.gl_pathv[i]);
      }
      globfree(&left);
    }
  }
  if (x_stopped_ && x_pid_ > 0) kill(x_pid_, SIGCONT);
  if (set_jack_group_env_) unsetenv("JACK_PROMISCUOUS_SERVER");
  set_jack_group_env_ = false;
  stop_process(x_pid_);
}

}  // namespace e2e
