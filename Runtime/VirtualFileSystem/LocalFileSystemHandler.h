#pragma once
// The common base of the disk handlers. It claims every path, takes a path
// with a leading '/' as absolute and resolves others against the process-wide
// current directory of the file system.
//
// The application path and the current directory are single copies for the
// process; they are set during start-up and read afterwards without a lock.
// A text longer than FileEntryData::kMaxPathLength is refused (the old value
// stays), never cut.
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class LocalFileSystemHandler : public FileSystemHandler
{
public:
    bool CanHandle(const char* path) override;
    core::string ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    // With the flag set: false; otherwise whether the entry exists.
    bool MakeLocal(FileEntryData& entry, bool flag) override;

    virtual core::string GetApplicationPath() = 0;
    virtual core::string GetApplicationFolder() = 0;
    virtual core::string GetApplicationManagedPath();
    virtual core::string GetApplicationContentsPath();
    virtual core::string GetUserAppCacheFolder();
    virtual core::string GetUserAppDataFolder();
    virtual core::string GetUserConfigFolder();
    virtual core::string LastErrorMessage();
    virtual int LastError();

    // False (nothing stored) for an over-long path.
    static bool SetApplicationPath(const char* path);
    static core::string CurrentDirectory();
    // Returns the previous directory. An over-long directory is refused and
    // the current one stays.
    static core::string SetCurrentDirectory(const core::string& directory);

protected:
    static char ms_ApplicationPath[FileEntryData::kMaxPathLength + 1];
    static char ms_CurrentDirectory[FileEntryData::kMaxPathLength + 1];
};
