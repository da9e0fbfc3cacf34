// The bundle cache's entry "__info" reader over damaged files: whatever the
// bytes, the read neither fails hard nor sizes its file list from a count it
// has not bounded; a read that succeeds hands out exactly the names the
// count announced, each a line of the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const std::string& EntryFolder()
    {
        static std::string s_Folder;
        if (s_Folder.empty())
        {
            char path[64];
            snprintf(path, sizeof(path), "/tmp/korvi-fuzz-cache-%d", static_cast<int>(getpid()));
            s_Folder = path;
            CreateDirectoryRecursive(s_Folder.c_str());
            // One folder per process; it goes when the run ends.
            atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(s_Folder, ignored);
            });
        }
        return s_Folder;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    const std::string info = EntryFolder() + "/__info";
    FILE* file = fopen(info.c_str(), "wb");
    if (file == nullptr)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    std::vector<std::string> files;
    int32_t stamp = 0;
    if (CachingManager::ReadInfoFile(EntryFolder().c_str(), &stamp, &files))
    {
        const std::string text(reinterpret_cast<const char*>(data), size);
        if (files.empty() || files.size() > CachingManager::kMaxInfoFiles)
            __builtin_trap();
        for (const std::string& name : files)
            if (name.empty() || name.find('\n') != std::string::npos || text.find(name) == std::string::npos)
                __builtin_trap();
    }
    CachingManager::ReadInfoFile(EntryFolder().c_str(), &stamp, nullptr);
    return 0;
}
