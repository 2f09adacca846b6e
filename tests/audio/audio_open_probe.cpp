// Opens and closes the sound output the way main does, on whatever devices
// the environment gives; prints "opened and closed" when both succeed.
#include <cstdio>
#include <memory>

#include "audio/audio_device.h"
#include "simulation/scene.h"

int main() {
  auto scene = std::make_unique<Scene>(44100, 64);
  g_scene = scene.get();
  AudioDevice device;
  device.open(44100, 64);
  const PaError err = device.close();
  if (err != paNoError) {
    std::printf("PortAudio Error: '%s'\n", Pa_GetErrorText(err));
    return 1;
  }
  std::printf("opened and closed\n");
  g_scene = nullptr;
  return 0;
}
