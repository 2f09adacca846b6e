#pragma once
// Keeping the OpenGL driver loaded until the process ends, in
// AddressSanitizer builds.
//
// Closing the last window closes the X connection, and with it the GL
// loader unloads the vendor library and the DRI driver it chose (and what
// they brought in: LLVM, libdrm, ...). The driver keeps some allocations
// until exit; once its code is unmapped, the leak checker can no longer say
// whose they are ("<unknown module>"), so no suppression can match them and
// the run fails on drivers that leave such allocations behind. Pinned, the
// frames keep their library names and the suppressions in scripts/lsan.supp
// apply; our own leaks are still reported.
//
// The libraries are not named here: right after a context is made current,
// whatever the loader has loaded is what the window uses, so every shared
// object then in the process is reopened in place (RTLD_NOLOAD) with
// RTLD_NODELETE. Objects loaded with the program are never unloaded anyway.
namespace platform {

#if defined(HALVORA_PIN_GL_DRIVER)
inline constexpr bool kGlDriverPinned = true;
// Call with a context current. Returns how many shared objects were pinned.
int pin_gl_driver();
#else
inline constexpr bool kGlDriverPinned = false;
inline int pin_gl_driver() { return 0; }
#endif

}  // namespace platform
