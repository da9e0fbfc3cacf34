/*
 * Keeps a list of folders and walks the tree below each one. The file system is asked for one
 * level at a time and the recursion happens here, so a callback can prune a branch before that
 * branch is listed.
 */
#include "Runtime/VirtualFileSystem/FileSystemEnumerator.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

void FileSystemEnumerator::Mount(const core::string& folder, FileSystemHandler* handler)
{
    MountPoint point;
    point.folder = folder;
    point.handler = handler != nullptr ? handler : GetFileSystem().LocalFileSystem();
    m_MountPoints.push_back(point);
}

void FileSystemEnumerator::Mount(const char* folder, FileSystemHandler* handler)
{
    Mount(core::string(folder != nullptr ? folder : ""), handler);
}

bool FileSystemEnumerator::Enumerate(Callback callback, void* userData, int flags)
{
    for (const MountPoint& point : m_MountPoints)
        EnumerateDirectory(point.folder.c_str(), callback, userData, flags);
    return true;
}

void FileSystemEnumerator::EnumerateDirectory(const char* folder, Callback callback, void* userData, int flags)
{
    dynamic_array<FileEntryInfo> records(kMemDynamicArray);
    if (!GetFileSystem().Enumerate(folder, &records, false, flags))
        return;
    // Holds the answers between the two passes, so the callback runs once per record.
    dynamic_array<bool> descend(records.size(), false, kMemDynamicArray);
    // The callback stands first in the && so that it also sees plain files, whose answer is then
    // dropped.
    for (size_t i = 0; i < records.size(); i++)
        descend[i] = callback(records[i], userData) && records[i].isDirectory;
    for (size_t i = 0; i < records.size(); i++)
        if (descend[i])
            EnumerateDirectory(records[i].path, callback, userData, flags);
}
