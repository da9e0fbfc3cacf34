#pragma once
// One step of a spin wait: tells the processor the thread is waiting for
// another core, so that it saves power and hands its resources to a sibling
// hardware thread (no-op where the processor has no such hint).
inline __attribute__((always_inline)) void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}
