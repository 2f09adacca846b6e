#pragma once
// The random generator every draw of the program comes from.
//
// Draws are taken as rand() / 32767.0, so the generator must return 0..32767:
// the classic linear congruential generator (state * 214013 + 2531011, result
// bits 16..30). glibc's rand() returns up to 2^31 - 1 and must never be used.
// The state is one atomic word, so the audio thread (strikes) and the main
// thread (dust) may draw at once without a lock; each call is one draw.
#include <cstdint>

namespace rt {

constexpr int RAND_MAX_VALUE = 32767;

// Sets the state, as the runtime's srand does.
void srand(uint32_t seed);

// Next value in 0..32767.
int rand();

}  // namespace rt
