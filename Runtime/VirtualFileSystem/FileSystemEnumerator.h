#pragma once
// Walks folder trees with a callback. Each mount point's folder is listed in
// the order the mount points were added; a folder's records are all reported
// before any of its sub-folders is entered, and a sub-folder is entered only
// when the callback returned true for it. Each folder is routed by its path
// (the handler stored with a mount point plays no part in the walk).
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/VirtualFileSystem/FileSystemTypes.h"

class FileSystemHandler;

class FileSystemEnumerator
{
public:
    // True to descend into the entry when it is a folder.
    typedef bool (*Callback)(const FileEntryInfo& info, void* userData);

    struct MountPoint
    {
        core::string folder;
        FileSystemHandler* handler;
    };

    // handler null: the local handler.
    void Mount(const core::string& folder, FileSystemHandler* handler = nullptr);
    void Mount(const char* folder, FileSystemHandler* handler = nullptr);
    void Clear() { m_MountPoints.clear(); }
    const std::vector<MountPoint>& MountPoints() const { return m_MountPoints; }

    bool Enumerate(Callback callback, void* userData, int flags);
    static void EnumerateDirectory(const char* folder, Callback callback, void* userData, int flags);

private:
    std::vector<MountPoint> m_MountPoints;
};
