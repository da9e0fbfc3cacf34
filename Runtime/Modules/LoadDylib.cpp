/*
 * Serves library and symbol requests from one name-to-handle map that stays empty, so loads give
 * null. The variadic lookup goes through the single one, which asks for the library first and
 * skips LookupSymbol on a null handle; its error line therefore appears only for a handle that was
 * found or for a direct call.
 */
#include "Runtime/Modules/LoadDylib.h"
#include <cstdarg>
#include <map>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    typedef std::map<std::string, void*> LoadedLibraries;
    // Nothing in this player adds entries.
    LoadedLibraries& GetLoadedLibraries()
    {
        static LoadedLibraries s_Libraries;
        return s_Libraries;
    }
}

void* GetLoadedLibrary(const std::string& name)
{
    LoadedLibraries::iterator found = GetLoadedLibraries().find(name);
    return found != GetLoadedLibraries().end() ? found->second : nullptr;
}

void* LoadDynamicLibrary(const std::string& name)
{
    return GetLoadedLibrary(name);
}

void* LookupSymbol(void* handle, const std::string& symbolName)
{
    (void)handle;
    (void)symbolName;
    ErrorString("LoadAndLookupSymbol is not supported on this platform.\n");
    return nullptr;
}

void* LoadAndLookupSymbol(const std::string& libraryName, const std::string& symbolName)
{
    void* handle = LoadDynamicLibrary(libraryName);
    return handle != nullptr ? LookupSymbol(handle, symbolName) : nullptr;
}

bool LoadAndLookupSymbols(const char* libraryName, ...)
{
    va_list args;
    va_start(args, libraryName);
    bool found = true;
    // The end mark stands where a name would, so a call without pairs returns true and looks
    // nothing up.
    while (const char* symbolName = va_arg(args, const char*))
    {
        void** destination = va_arg(args, void**);
        *destination = LoadAndLookupSymbol(libraryName, symbolName);
        if (*destination == nullptr)
        {
            found = false;
            // Leaves the loop instead of returning, so that va_end runs on the failing path too.
            break;
        }
    }
    va_end(args);
    return found;
}

void UnloadDynamicLibrary(void* handle)
{
    LoadedLibraries& libraries = GetLoadedLibraries();
    for (LoadedLibraries::iterator i = libraries.begin(); i != libraries.end(); ++i)
        if (i->second == handle)
        {
            libraries.erase(i);
            // The erase has invalidated i, so the loop must not go on to increment it.
            return;
        }
}

void UnloadDynamicLibrary(const std::string& name)
{
    GetLoadedLibraries().erase(name);
}

std::string GetPathWithPlatformSpecificDllExtension(const std::string& path)
{
    ErrorString("Dynamic module loading not implemented");
    return path;
}
