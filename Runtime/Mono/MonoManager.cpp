#include "Runtime/Mono/MonoManager.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
    bool s_Initialized = false;
}

bool InitializeMonoFromMain(const std::vector<core::string>& assemblyFolders, const core::string& configFolder,
                            int argc, const char** argv, bool enableDebugger)
{
    (void)configFolder;
    (void)argc;
    (void)argv;
    (void)enableDebugger;
    for (const core::string& folder : assemblyFolders)
        if (!IsDirectoryCreated(folder))
            return false;
    s_Initialized = true;
    return true;
}

void CleanupMono()
{
    s_Initialized = false;
}

bool IsMonoInitialized()
{
    return s_Initialized;
}
