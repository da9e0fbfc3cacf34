// Thread-sanitizer builds only: the managed runtime's own mutex waits, made
// interruptible by its collector.
//
// The collector stops the world by signalling every runtime thread and
// waiting until each one answers from its signal handler. The thread
// sanitizer holds an asynchronous signal back until the thread next passes
// through one of its interceptors, unless the thread waits in a call it knows
// to block (a condition or semaphore wait, a sleep); a mutex lock is not one
// of them. A runtime thread that waits in a mutex the collecting thread holds
// (the finalizer thread waking while a collection runs) therefore never
// answers, and the collection waits for ever.
//
// A thread the runtime has just started meets the same wait with every
// signal blocked: the sanitizer starts threads that way and unblocks them
// only later, while the runtime's thread start already registers the thread
// with the collector and takes its lock (the finalizer thread starting while
// a collection runs). The kernel then holds the stop signal back as well.
//
// Here the test programs define the mutex lock themselves, ahead of the
// sanitizer's: a lock taken from the runtime's code waits by trying the lock
// and sleeping briefly between tries, the sleep through the sanitizer (which
// runs a signal it held back) and with the thread's signals unblocked, as a
// thread started without the sanitizer would have them. Every other caller
// keeps the sanitizer's lock untouched, with its lock-order checks.
#include "Runtime/Utilities/SanitizerBuild.h"

#if defined(KORVI_THREAD_SANITIZER)
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <link.h>
#include <pthread.h>
#include <csignal>
#include <mono/metadata/mono-gc.h>

extern "C" int __interceptor_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __interceptor_pthread_mutex_trylock(pthread_mutex_t* mutex);
extern "C" int __interceptor_usleep(unsigned int microseconds);
extern "C" int __interceptor_pthread_sigmask(int how, const sigset_t* set, sigset_t* old);

namespace
{
    // The address range of the runtime library's loaded segments; empty
    // until the program's constructors have run.
    std::atomic<uintptr_t> s_RuntimeCodeBegin{0};
    std::atomic<uintptr_t> s_RuntimeCodeEnd{0};

    int FindObjectContaining(dl_phdr_info* info, size_t, void* data)
    {
        const uintptr_t probe = reinterpret_cast<uintptr_t>(data);
        uintptr_t begin = UINTPTR_MAX;
        uintptr_t end = 0;
        for (int i = 0; i < info->dlpi_phnum; i++)
        {
            const ElfW(Phdr)& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD)
                continue;
            const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            begin = start < begin ? start : begin;
            end = start + segment.p_memsz > end ? start + segment.p_memsz : end;
        }
        if (probe < begin || probe >= end)
            return 0;
        s_RuntimeCodeBegin.store(begin, std::memory_order_relaxed);
        s_RuntimeCodeEnd.store(end, std::memory_order_relaxed);
        return 1;
    }

    __attribute__((constructor)) void FindManagedRuntimeCode()
    {
        dl_iterate_phdr(FindObjectContaining, reinterpret_cast<void*>(&mono_gc_collect));
    }
}

extern "C" __attribute__((visibility("default"), no_sanitize_thread)) int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (caller < s_RuntimeCodeBegin.load(std::memory_order_relaxed) || caller >= s_RuntimeCodeEnd.load(std::memory_order_relaxed))
        return __interceptor_pthread_mutex_lock(mutex);
    sigset_t none;
    sigemptyset(&none);
    for (;;)
    {
        const int result = __interceptor_pthread_mutex_trylock(mutex);
        if (result != EBUSY)
            return result;
        sigset_t saved;
        __interceptor_pthread_sigmask(SIG_SETMASK, &none, &saved);
        __interceptor_usleep(20);
        __interceptor_pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
}
#endif
