// With no usable output device, opening the sound output prints the audio
// library's error text and ends the process with status 1.
#include <gtest/gtest.h>
#include <portaudio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(AudioDeviceWithoutOutput, PrintsTheLibraryErrorAndExitsWithStatusOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(HALVORA_AUDIO_OPEN_PROBE, HALVORA_AUDIO_OPEN_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string printed;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 1) << printed;
  // The default output device is missing, which the library reports as an
  // invalid device when the stream is opened.
  EXPECT_EQ(printed, std::string("PortAudio Error: '") + Pa_GetErrorText(paInvalidDevice) + "'\n");
}

}  // namespace
