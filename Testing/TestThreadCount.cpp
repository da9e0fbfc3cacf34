// Linked into every test program: counts the threads the program starts and
// fails the program when it starts one but is not on the thread checker's
// list (KORVI_THREADED_TEST_PROGRAMS, cmake/KorviThreadedTests.cmake). The
// ThreadSanitizer stage builds and runs only the programs on that list, so a
// program whose code (or a library it drives: the managed runtime, the audio
// kit, libcurl) starts threads without being listed would have its races
// go unchecked; this makes the sanitizer and armhf stages, which run every
// program, say so.
//
// The count comes from the program's own pthread_create, which every thread
// start of the process reaches first (the executable comes first in symbol
// lookup, for the engine's code and every shared library alike) and which
// hands the start on: to the sanitizer's interceptor in the sanitizer
// builds, which must see every thread, and to the C library otherwise.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#include "Runtime/Utilities/SanitizerBuild.h"

#if !defined(KORVI_THREADED_TEST_PROGRAMS)
#error "KORVI_THREADED_TEST_PROGRAMS (the thread checker's list) must be defined"
#endif

namespace
{
    std::atomic<int> s_ThreadsStarted{0};
    // The test running when the first thread started (empty: before or between tests).
    char s_FirstThreadTest[512];
    std::atomic<bool> s_FirstThreadSeen{false};

    typedef int PthreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

    void NoteThreadStart()
    {
        s_ThreadsStarted.fetch_add(1, std::memory_order_relaxed);
        if (s_FirstThreadSeen.exchange(true))
            return;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        if (info != nullptr)
            snprintf(s_FirstThreadTest, sizeof(s_FirstThreadTest), "%s.%s", info->test_suite_name(), info->name());
    }

    std::string ProgramName()
    {
        char path[4096] = {};
        if (readlink("/proc/self/exe", path, sizeof(path) - 1) <= 0)
            return std::string();
        const char* slash = strrchr(path, '/');
        return slash != nullptr ? slash + 1 : path;
    }

    bool IsOnThreadCheckerList(const std::string& program)
    {
        const std::string list = std::string(" ") + KORVI_THREADED_TEST_PROGRAMS + " ";
        return !program.empty() && list.find(" " + program + " ") != std::string::npos;
    }

    class ThreadCheckerListCheck : public testing::Environment
    {
    public:
        void TearDown() override
        {
            const int started = s_ThreadsStarted.load();
            const std::string program = ProgramName();
            // For keeping the list: KORVI_TEST_THREAD_REPORT=1 prints every program's count.
            if (getenv("KORVI_TEST_THREAD_REPORT") != nullptr)
                printf("%s: %d thread(s) started%s%s\n", program.c_str(), started, s_FirstThreadTest[0] != '\0' ? ", the first in " : "",
                       s_FirstThreadTest);
            if (started == 0 || IsOnThreadCheckerList(program))
                return;
            ADD_FAILURE() << program << " started " << started << " thread(s)"
                          << (s_FirstThreadTest[0] != '\0' ? std::string(", the first in ") + s_FirstThreadTest : std::string())
                          << ", but it is not on the thread checker's list: add it to KORVI_THREADED_TEST_PROGRAMS in "
                             "cmake/KorviThreadedTests.cmake, so that the ThreadSanitizer stage runs its tests";
        }
    };

    testing::Environment* const s_ThreadCheckerListCheck = testing::AddGlobalTestEnvironment(new ThreadCheckerListCheck);
}

#if defined(KORVI_ADDRESS_SANITIZER) || defined(KORVI_THREAD_SANITIZER)
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
#endif

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    NoteThreadStart();
#if defined(KORVI_ADDRESS_SANITIZER) || defined(KORVI_THREAD_SANITIZER)
    return __interceptor_pthread_create(thread, attributes, start, argument);
#else
    static PthreadCreate* const next = reinterpret_cast<PthreadCreate*>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
#endif
}
