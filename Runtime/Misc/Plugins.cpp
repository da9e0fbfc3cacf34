/*
 * Turns a plug-in name into a loaded, registered library and passes engine events on to it. A
 * request becomes a path, the opened file is checked against its signature, loaded through the
 * same descriptor and cached by name, and its entry points go into the registry. Device, render
 * and audio calls then read that registry by position, in load order. One process-wide state
 * object holds the registry, the name cache and the folders, and a lock guards the cache alone.
 * Unloading empties both, after which strings and handles given out earlier must no longer be
 * used.
 */
#include "Runtime/Misc/Plugins.h"
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include "Runtime/File/File.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/PluginInterface/PluginInterface.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
    const char kDefaultPluginFolder[] = "/dtv/";
    const char kSignatureExtension[] = ".signature";
    // Renderers whose cached state a plug-in's own GL calls can invalidate.
    const int kRenderersInvalidatedByPluginLoad[] = { 8, 11, 17 };
    // Sent with a null device while preloaded plug-ins are being loaded, before graphics exist.
    const int kNoDeviceRenderer = 4;

    struct Plugin
    {
        void* handle;
        KorviPluginFunctions functions;
    };

    // The cached outcome of one request. A loaded plug-in has all three fields set; a refused one
    // keeps the empty path, null handle and fd of -1, and is cached just the same.
    struct ResolvedPlugin
    {
        std::string path;
        void* handle = nullptr;
        // The descriptor the library was loaded from. The loader knows the
        // library by the descriptor's /proc name, so the number stays taken
        // while the library may be loaded: a reused number would make a later
        // load return this library.
        int fd = -1;
    };

    // Descriptor 7 gives "/proc/self/fd/7". The load and the still-loaded probe in
    // UnloadAllPlugins must build the same string, because the loader looks the library up by it.
    std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    struct PluginState
    {
        std::vector<Plugin> registry;
        // Guards pathMap only. It is not recursive, so no plug-in code that might request another
        // plug-in may run while it is held.
        std::mutex pathMapLock;
        std::map<std::string, ResolvedPlugin> pathMap;
        std::string pluginFolder = kDefaultPluginFolder;
        std::string signatureFolder;
    };

    // Created on first use, so it works during static initialisation, and never deleted, so code
    // that runs during exit can still reach it.
    PluginState& State()
    {
        static PluginState* s_State = new PluginState();
        return *s_State;
    }

    // Only the last path component of the request counts: "some/folder/Good" becomes "libGood.so"
    // in the plug-in folder, whatever folders the caller put in front.
    std::string PluginLocation(const std::string& name)
    {
        return AppendPathName(State().pluginFolder.c_str(), ("lib" + std::string(GetLastPathNameComponent(name.c_str()).c_str()) + ".so").c_str()).c_str();
    }

    // The full file name is kept and extended, so "/dtv/libGood.so" is matched by
    // "libGood.so.signature". The application path is asked for at each call when no signature
    // folder is set.
    std::string SignatureLocation(const std::string& pluginPath)
    {
        std::string folder = State().signatureFolder;
        if (folder.empty())
            folder = GetFileSystem().GetApplicationPath().c_str();
        const std::string file = std::string(GetLastPathNameComponent(pluginPath.c_str()).c_str()) + kSignatureExtension;
        return AppendPathName(folder.c_str(), file.c_str()).c_str();
    }

    // Reads the whole file as sized by fstat, leaving the descriptor's own offset untouched
    // because pread takes explicit positions. Anything but a regular file is rejected.
    bool ReadDescriptor(int fd, std::string& bytes)
    {
        struct stat status;
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t got = pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
            // A signal interrupted the read before any data arrived, so the same range is tried
            // again.
            if (got < 0 && errno == EINTR)
                continue;
            // Zero here means the file ended before the size fstat gave; a partial buffer must not
            // reach the signature check.
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

    // Opens the file once; true with fd left open when its bytes verify.
    bool OpenVerified(const std::string& path, int& fd)
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            printf_console("ERROR: File does not exist %s\n", path.c_str());
            return false;
        }
        std::string bytes;
        core::string signature;
        // The checks short-circuit: the signature file is read only once the library's bytes are
        // complete, and verification runs only when both are in memory.
        const bool verified = ReadDescriptor(fd, bytes)
            && ReadStringFromFile(&signature, SignatureLocation(path).c_str())
            && LYRVerify::VerifySignature(bytes.data(), bytes.size(), signature.data(), signature.size(), false);
        if (!verified)
        {
            printf_console("ERROR: Unable to verify file %s\n", path.c_str());
            close(fd);
            fd = -1;
            return false;
        }
        return true;
    }

    // Loads exactly the open file: the descriptor's /proc entry names it.
    void* LoadFromDescriptor(int fd, const std::string& path)
    {
        void* handle = dlopen(DescriptorPath(fd).c_str(), RTLD_NOW);
        if (handle == nullptr)
        {
            // dlerror may return null, and passing null to %s is undefined, hence the empty
            // fallback.
            const char* error = dlerror();
            ErrorStringMsg("Couldn't open %s, error: %s", path.c_str(), error != nullptr ? error : "");
        }
        return handle;
    }

    // A symbol the library doesn't export comes back as null, which is how optional entry points
    // end up as null function pointers.
    template<typename T>
    T Resolve(void* handle, const char* name)
    {
        return reinterpret_cast<T>(dlsym(handle, name));
    }
}

std::string FindPluginExecutable(const std::string& name)
{
    const std::string path = PluginLocation(name);
    int fd = -1;
    if (!OpenVerified(path, fd))
        return std::string();
    close(fd);
    return path;
}

const char* FindAndLoadKorviPlugin(const char* name, void** outHandle)
{
    if (outHandle != nullptr)
        *outHandle = nullptr;
    PluginState& state = State();
    // Building a std::string from a null pointer is undefined, so a null name is looked up as the
    // empty one.
    const std::string key = name != nullptr ? name : "";
    // Stays null on a cache hit, so registration below runs only for the call that did the
    // loading.
    void* loaded = nullptr;
    const char* result;
    {
        std::lock_guard<std::mutex> lock(state.pathMapLock);
        std::map<std::string, ResolvedPlugin>::iterator found = state.pathMap.find(key);
        if (found == state.pathMap.end())
        {
            ResolvedPlugin resolved;
            const std::string path = PluginLocation(key);
            int fd = -1;
            if (OpenVerified(path, fd))
            {
                // Only a loaded library gives a path: a caller never has
                // to open one itself.
                resolved.handle = LoadFromDescriptor(fd, path);
                if (resolved.handle != nullptr)
                {
                    resolved.path = path;
                    resolved.fd = fd;
                }
                else
                    close(fd);
                loaded = resolved.handle;
            }
            // Refusals are stored too, so a failed name is not opened or logged again until
            // UnloadAllPlugins.
            found = state.pathMap.emplace(key, resolved).first;
        }
        // Points into the map node. Inserting other names doesn't move it, so the pointer outlives
        // the lock and stays valid until the cache is cleared.
        result = found->second.path.c_str();
        if (outHandle != nullptr)
            *outHandle = found->second.handle;
    }
    // Registered outside the lock: a plug-in's load entry may ask for others.
    if (loaded != nullptr)
    {
        KorviPluginFunctions functions;
        functions.setGraphicsDevice = Resolve<KorviSetGraphicsDeviceFunc>(loaded, "KorviSetGraphicsDevice");
        functions.renderEvent = Resolve<KorviRenderEventFunc>(loaded, "KorviRenderEvent");
        functions.getAudioEffectDefinitions = Resolve<KorviGetAudioEffectDefinitionsFunc>(loaded, "KorviGetAudioEffectDefinitions");
        functions.pluginLoad = Resolve<KorviPluginLoadFunc>(loaded, "KorviPluginLoad");
        functions.pluginUnload = Resolve<KorviPluginUnloadFunc>(loaded, "KorviPluginUnload");
        RegisterPlugin(loaded, functions);
    }
    return result;
}

void RegisterPlugin(void* handle, const KorviPluginFunctions& functions)
{
    std::vector<Plugin>& registry = State().registry;
    // The loader returns the same handle for a library that is already loaded, so the handle
    // identifies the plug-in.
    for (const Plugin& plugin : registry)
        if (plugin.handle == handle)
            return;
    // Added before its load entry runs, so plug-ins requested from inside that entry land after
    // it. The code below uses the caller's functions, not the stored copy, because such a nested
    // push_back may move the elements.
    registry.push_back(Plugin{ handle, functions });

    if (functions.pluginLoad != nullptr)
    {
        functions.pluginLoad(GetKorviInterfaces());
        if (IsGfxDevice())
        {
            const int renderer = GetGfxDevice().GetRenderer();
            for (int invalidated : kRenderersInvalidatedByPluginLoad)
                if (renderer == invalidated)
                    GetGfxDevice().InvalidateState();
        }
    }
    // A plug-in loaded after the device was created has missed the initialise event, so it is sent
    // here, to this plug-in alone.
    if (IsGfxDevice() && functions.setGraphicsDevice != nullptr)
    {
        GfxDevice& device = GetGfxDevice();
        functions.setGraphicsDevice(device.GetNativeGfxDevice(), device.GetRenderer(), kKorviGfxDeviceEventInitialize);
    }
}

void PluginsSetGraphicsDevice(void* device, int rendererType, int eventType)
{
    DeliverKorviGfxDeviceEvent(rendererType, eventType);
    for (const Plugin& plugin : State().registry)
        if (plugin.functions.setGraphicsDevice != nullptr)
            plugin.functions.setGraphicsDevice(device, rendererType, eventType);
}

void PluginsRenderMarker(int eventId)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    for (const Plugin& plugin : State().registry)
    {
        // Skipped before the device calls, so a plug-in with no render entry causes no state save
        // or restore around nothing.
        if (plugin.functions.renderEvent == nullptr)
            continue;
        device.BeforePluginRender();
        plugin.functions.renderEvent(eventId);
        device.AfterPluginRender();
    }
}

int PluginsGetCount()
{
    return static_cast<int>(State().registry.size());
}

int GetAudioEffectDefinitions(int index, void*** definitions)
{
    const std::vector<Plugin>& registry = State().registry;
    // The range test must come first, since the last condition indexes the vector. With two
    // plug-ins, -1 and 2 both stop here, and definitions is left unwritten.
    if (index < 0 || index >= static_cast<int>(registry.size()) || registry[index].functions.getAudioEffectDefinitions == nullptr)
        return 0;
    return registry[index].functions.getAudioEffectDefinitions(definitions);
}

void UnloadAllPlugins()
{
    PluginState& state = State();
    for (const Plugin& plugin : state.registry)
    {
        // Must precede dlclose, because the entry's code lives in the library being closed.
        if (plugin.functions.pluginUnload != nullptr)
            plugin.functions.pluginUnload();
        // The one open made when the plug-in was loaded.
        dlclose(plugin.handle);
    }
    state.registry.clear();
    std::lock_guard<std::mutex> lock(state.pathMapLock);
    for (const auto& entry : state.pathMap)
    {
        if (entry.second.fd < 0)
            continue;
        // Someone else's reference keeps the library loaded: its descriptor
        // stays open so that its number is not reused.
        void* still = dlopen(DescriptorPath(entry.second.fd).c_str(), RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD loads nothing, but a successful probe adds a reference, which is given back
        // here.
        if (still != nullptr)
            dlclose(still);
        else
            close(entry.second.fd);
    }
    // Frees the path strings that FindAndLoadKorviPlugin returned.
    state.pathMap.clear();
}

void PluginsInitializePreloadedPlugins()
{
    BuildSettings* settings = GetBuildSettingsPtr();
    if (settings == nullptr)
        return;
    for (const core::string& plugin : settings->preloadedPlugins)
    {
        // A refused plug-in doesn't stop the loop; the remaining ones are still tried.
        FindAndLoadKorviPlugin(plugin.c_str(), nullptr);
        PluginsSetGraphicsDevice(nullptr, kNoDeviceRenderer, kKorviGfxDeviceEventInitialize);
    }
}

namespace
{
    // The plug-ins the build settings list are loaded once the engine has
    // started without graphics.
    void RegisterPreloadedPluginsCallback(void*)
    {
        GlobalCallbacks& callbacks = GlobalCallbacks::Get();
        if (!callbacks.initializedEngineNoGraphics.IsRegistered(&PluginsInitializePreloadedPlugins))
            callbacks.initializedEngineNoGraphics.Register(&PluginsInitializePreloadedPlugins);
    }
    RegisterRuntimeInitializeAndCleanup s_PreloadedPluginsCallback(RegisterPreloadedPluginsCallback, nullptr, 0);
}

void SetPluginFolders(const std::string& pluginFolder, const std::string& signatureFolder)
{
    // An empty plug-in folder restores the default. Names already cached keep their earlier
    // result, so a change affects only new lookups.
    State().pluginFolder = pluginFolder.empty() ? std::string(kDefaultPluginFolder) : pluginFolder;
    State().signatureFolder = signatureFolder;
}
