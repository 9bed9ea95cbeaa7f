#pragma once

namespace zelvano {

// Tells the CPU this is a wait loop, so a spinning thread does not slow its neighbour on the same core.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace zelvano
