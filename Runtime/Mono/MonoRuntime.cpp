#include "Runtime/Mono/MonoRuntime.h"
#include <cstdlib>
#include <dlfcn.h>
#include <cstring>
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Mono/FatalSignalReport.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/ScriptComponentSupport.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

const char* const kDefaultMonoDebuggerOptions = "--debugger-agent=transport=dt_socket,embedding=1,defer=y";

namespace
{
    // Its presence means the runtime is up.
    void* s_MonoDomainContainer = nullptr;
    std::vector<core::string>* s_MonoPaths = nullptr;
    RegisterInternalCallsFunction s_RegisterAllInternalCalls = nullptr;

    const unsigned kDebuggerBasePort = 56000;
    const unsigned kDebuggerPortRange = 1000;

    std::string JoinPaths(const std::vector<core::string>& paths)
    {
        std::string joined;
        for (size_t i = 0; i < paths.size(); i++)
        {
            if (i != 0)
                joined += ":";
            core::string platform = paths[i];
            ConvertSeparatorsToPlatform(platform);
            joined += platform.c_str();
        }
        return joined;
    }
}

void MonoPathContainer::StaticInitialize()
{
    if (s_MonoPaths == nullptr)
        s_MonoPaths = KORVI_NEW(std::vector<core::string>, kMemMono)();
}

void MonoPathContainer::StaticDestroy()
{
    if (s_MonoPaths != nullptr)
    {
        s_MonoPaths->~vector();
        KORVI_FREE(kMemMono, s_MonoPaths);
        s_MonoPaths = nullptr;
    }
}

void MonoPathContainer::SetMonoPaths(const std::vector<core::string>& paths)
{
    StaticInitialize();
    *s_MonoPaths = paths;
}

const std::vector<core::string>& MonoPathContainer::GetMonoPaths()
{
    static const std::vector<core::string> s_None;
    return s_MonoPaths != nullptr ? *s_MonoPaths : s_None;
}

void MonoPathContainer::AppendMonoPath(const core::string& path)
{
    StaticInitialize();
    s_MonoPaths->push_back(path);
}

void StoreGlobalMonoPaths(const std::vector<core::string>& paths)
{
    MonoPathContainer::SetMonoPaths(paths);
}

void SetRegisterAllInternalCallsFunction(RegisterInternalCallsFunction function)
{
    s_RegisterAllInternalCalls = function;
}

std::string ChooseMonoOptions(const std::string& dataFolder, bool enableDebugging)
{
    const char* fromEnvironment = getenv("MONO_ARGUMENTS");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0')
        return fromEnvironment;

    PlayerConnection::InitializeScriptDebugging(dataFolder, enableDebugging);
    if (!PlayerConnection::ScriptDebuggingAllowed())
        return std::string();

    const unsigned port = kDebuggerBasePort + GeneralConnection::GetProcessLocalGuid() % kDebuggerPortRange;
    char address[64];
    snprintf(address, sizeof(address), ",address=0.0.0.0:%u", port);
    printf_console("WARNING: script debugging is enabled; a managed debugger may attach on port %u\n", port);
    return std::string(kDefaultMonoDebuggerOptions) + address;
}

namespace
{
    // The class library's native helpers (number formatting, sockets) call
    // back into the runtime by symbol. A host that loads the player with
    // local symbols hides the runtime's from them, so the runtime library is
    // made global before anything loads a helper.
    void PublishRuntimeSymbols()
    {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&mono_jit_init_version), &info) == 0 || info.dli_fname == nullptr)
            return;
        if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr)
            printf_console("The managed runtime's symbols could not be published: %s\n", dlerror());
    }
}

bool InitializeMonoFromMain(const std::vector<core::string>& monoPaths, const core::string& monoConfigPath, int argc,
                            const char** argv, bool enableDebugging)
{
    if (s_MonoDomainContainer != nullptr || monoPaths.empty())
        return false;

    // A block of its own that owns, for the memory profiler, what the runtime
    // allocates while it starts; making it pushes it, so pop and re-enter it
    // for the rest of start-up only.
    s_MonoDomainContainer = new (kMemMono, 16, "MonoDomain", "", __FILE__, __LINE__) int(0);
    pop_allocation_root();
    AutoScopeRoot root(s_MonoDomainContainer);
    MonoPathContainer::StaticInitialize();
    PublishRuntimeSymbols();

    setenv("MONO_DEBUG", "explicit-null-checks", 1);
    // Engine threads attach to the runtime for a while (the loading thread
    // reading scripts) and later wait in native code without telling it; a
    // collection can stop such threads only by signal, so the cooperative
    // modes would wait for them forever. A value set by the user wins.
    setenv("MONO_THREADS_SUSPEND", "preemptive", 0);

    for (size_t i = 0; i < monoPaths.size(); i++)
        printf_console("Mono path[%d] = '%s'\n", static_cast<int>(i), monoPaths[i].c_str());
    printf_console("Mono config path = '%s'\n", monoConfigPath.c_str());

    core::string libraryFolder = monoPaths[0];
    core::string configFolder = monoConfigPath;
    ConvertSeparatorsToPlatform(libraryFolder);
    ConvertSeparatorsToPlatform(configFolder);
    // Without its class library the runtime ends the process while it
    // starts; the caller is told instead, so it can report and return.
    const core::string corlib = AppendPathName(AppendPathName(libraryFolder, kMonoClassLibraryFolder), "mscorlib.dll");
    if (!IsFileCreated(corlib))
    {
        printf_console("The managed runtime's class library was not found at '%s'\n", corlib.c_str());
        free_alloc_internal(s_MonoDomainContainer, kMemMono);
        s_MonoDomainContainer = nullptr;
        MonoPathContainer::StaticDestroy();
        return false;
    }
    mono_set_dirs(libraryFolder.c_str(), configFolder.c_str());
    const std::string searchPath = JoinPaths(monoPaths);
    mono_set_assemblies_path(searchPath.c_str());
    StoreGlobalMonoPaths(monoPaths);

    mono_config_parse(nullptr);
    mono_set_signal_chaining(1);
    mono_set_defaults(0, mono_parse_default_optimizations(nullptr));

    const std::string options = ChooseMonoOptions(DeleteLastPathNameComponent(monoPaths[0]).c_str(), enableDebugging);
    if (!options.empty())
    {
        printf_console("Using monoOptions %s\n", options.c_str());
        char* optionText = strdup(options.c_str());
        char* optionList[1] = {optionText};
        mono_jit_parse_options(1, optionList);
        free(optionText);
    }

    mono_debug_init(MONO_DEBUG_FORMAT_MONO);

    static const char* s_EmptyArgument[1] = {""};
    if (argv == nullptr)
    {
        argc = 1;
        argv = s_EmptyArgument;
    }

    RememberFatalSignalActionsBeforeRuntime();
    MonoDomain* domain = mono_jit_init_version("Korvi Root Domain", "v2.0.50727");
    if (domain == nullptr)
        return false;
    // A crash on an engine thread must not end as the runtime ends it there.
    ChainFatalSignalHandlersAheadOfRuntime();
    // This runtime takes the command line only once a domain exists.
    mono_runtime_set_main_args(argc, const_cast<char**>(argv));
    mono_thread_set_main(mono_thread_current());
    scripting_set_thread_known_attached(true);

    mono_korvi_set_embeddinghostname("Korvi");
    // The unhandled-exception policy cannot be chosen in this runtime; its
    // default (the legacy policy) is what the player wants.
    if (s_RegisterAllInternalCalls != nullptr)
        s_RegisterAllInternalCalls();
    // From here on script classes can be added as components, and loaded
    // script components awake in their scripts' order.
    InstallScriptingLayerSupport();
    return true;
}

void CleanupMono()
{
    if (s_MonoDomainContainer == nullptr)
        return;
    RegisterLogPreprocessor(nullptr);
    RemoveScriptingLayerSupport();
    mono_runtime_set_shutting_down();
    scripting_set_thread_known_attached(false);
    mono_jit_cleanup(mono_get_root_domain());
    mono_korvi_class_clear_all_userdata();
    MonoPathContainer::StaticDestroy();
    free_alloc_internal(s_MonoDomainContainer, kMemMono);
    s_MonoDomainContainer = nullptr;
}

bool IsMonoInitialized()
{
    return s_MonoDomainContainer != nullptr;
}

const void* GetMonoDomainContainer()
{
    return s_MonoDomainContainer;
}
