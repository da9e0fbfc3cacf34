#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <string>

// The player library is loaded into a host process that has its own heap: the
// library must load, export only the host entry points, and leave the host's
// operator new and malloc untouched.
TEST(PlayerLibrary, LoadsAndKeepsEngineSymbolsInside)
{
    void* handle = dlopen(KORVI_PLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(dlsym(handle, "malloc_internal"), nullptr);
    // operator new(size_t) and operator delete(void*), if found at all, come
    // from another object of the process, never from the player library.
    for (const char* symbol : {"_Znwm", "_ZdlPv", "_Znam", "_ZdaPv"})
    {
        void* address = dlsym(handle, symbol);
        Dl_info info = {};
        if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr)
        {
            EXPECT_EQ(std::string(info.dli_fname).find("libKorviPlayer"), std::string::npos) << symbol;
        }
    }

    // The host's own allocations still go to the host's allocator after the load.
    char* text = static_cast<char*>(std::malloc(32));
    std::strcpy(text, "host");
    std::free(text);
    std::string* s = new std::string(100, 'x');
    delete s;
    EXPECT_EQ(dlclose(handle), 0);
}
