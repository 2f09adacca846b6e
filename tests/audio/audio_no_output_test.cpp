// With no usable output device, opening the sound output prints the audio
// library's error text and ends the process with status 1.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <string>

#include "simulation/test_support.h"

namespace {

TEST(AudioDeviceWithoutOutput, PrintsTheLibraryErrorAndExitsWithStatusOne) {
  const test_support::ChildResult r = test_support::run_in_child([] {
    execl(HALVORA_AUDIO_OPEN_PROBE, HALVORA_AUDIO_OPEN_PROBE, static_cast<char*>(nullptr));
  });
  ASSERT_TRUE(r.exited) << r.printed;
  EXPECT_EQ(r.status, 1) << r.printed;
  // The default output device is missing, which the library reports as an
  // invalid device when the stream is opened.
  EXPECT_EQ(r.printed, std::string("PortAudio Error: '") + Pa_GetErrorText(paInvalidDevice) + "'\n");
}

}  // namespace
