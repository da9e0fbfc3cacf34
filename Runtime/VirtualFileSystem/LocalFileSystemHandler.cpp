/*
 * Answers the path, entry and folder questions that the disk handlers have in common, leaving file
 * access to the derived classes. Two static buffers hold the process's paths, and both setters go
 * through one bounded copy, so a reader finds a terminated string. A relative path is resolved
 * against the stored directory first and the working directory of the process second. The folder
 * and error queries answer an empty string or 0 unless a derived class overrides them.
 */
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"
#include "Runtime/Utilities/PathNameUtility.h"

#include <cstring>
#include <unistd.h>

char LocalFileSystemHandler::ms_ApplicationPath[FileEntryData::kMaxPathLength + 1];
char LocalFileSystemHandler::ms_CurrentDirectory[FileEntryData::kMaxPathLength + 1];

// Taking the array by reference ties the length check and the terminator to the real buffer size.
// Null is stored as an empty string.
static bool StorePath(char (&storage)[FileEntryData::kMaxPathLength + 1], const char* text)
{
    size_t length = text != nullptr ? strlen(text) : 0;
    // Tested before the first byte is copied, so a refusal leaves the old text whole. Exactly
    // kMaxPathLength characters still fit, because the array has one more byte for the terminator.
    if (length > FileEntryData::kMaxPathLength)
        return false;
    memcpy(storage, text != nullptr ? text : "", length);
    storage[length] = '\0';
    return true;
}

bool LocalFileSystemHandler::CanHandle(const char*) { return true; }

bool LocalFileSystemHandler::IsAbsoluteFilePath(const char* path)
{
    return path != nullptr && path[0] == '/';
}

core::string LocalFileSystemHandler::ToAbsolute(const char* path)
{
    if (IsAbsoluteFilePath(path))
        return path;
    core::string base = ms_CurrentDirectory;
    if (base.empty())
    {
        // No directory of our own: the process's working directory, so the
        // answer is still an absolute path.
        char buffer[FileEntryData::kMaxPathLength + 1];
        if (getcwd(buffer, sizeof(buffer)) != nullptr)
            base = buffer;
    }
    return AppendPathName(base, path != nullptr ? path : "");
}

void LocalFileSystemHandler::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.accessorHandler = this;
}

void LocalFileSystemHandler::DestroyFileEntry(FileEntryData&) {}

const char* LocalFileSystemHandler::Name() { return "Local"; }

bool LocalFileSystemHandler::MakeLocal(FileEntryData& entry, bool flag)
{
    return flag ? false : Exists(entry);
}

core::string LocalFileSystemHandler::GetApplicationManagedPath() { return core::string(); }
core::string LocalFileSystemHandler::GetApplicationContentsPath() { return core::string(); }
core::string LocalFileSystemHandler::GetUserAppCacheFolder() { return core::string(); }
core::string LocalFileSystemHandler::GetUserAppDataFolder() { return core::string(); }
core::string LocalFileSystemHandler::GetUserConfigFolder() { return core::string(); }
core::string LocalFileSystemHandler::LastErrorMessage() { return core::string(); }
int LocalFileSystemHandler::LastError() { return 0; }

bool LocalFileSystemHandler::SetApplicationPath(const char* path)
{
    return StorePath(ms_ApplicationPath, path);
}

core::string LocalFileSystemHandler::CurrentDirectory()
{
    return ms_CurrentDirectory;
}

core::string LocalFileSystemHandler::SetCurrentDirectory(const core::string& directory)
{
    // Copied out first, because the store below overwrites the buffer. After a refusal the
    // returned text is also the current directory.
    core::string previous = ms_CurrentDirectory;
    StorePath(ms_CurrentDirectory, directory.c_str());
    return previous;
}
