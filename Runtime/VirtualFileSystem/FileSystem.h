#pragma once
// The virtual file system: the one object every file access goes through.
// It keeps the handlers and routes each path to the handler that answers for
// it: the mounted handlers newest first (a handler mounted later shadows an
// earlier one for the paths both claim), else the default handler (the local
// disk, or the chain of data archive and disk once the data archive is
// mounted). Copying, moving and the free helpers over it are in
// FileSystemEntry.h, FileSystemEnumerator.h and Runtime/Utilities/FileVFS.h.
//
// Threads: routing and absolute-path queries take the mount lock for reading,
// mounting and unmounting take it for writing; the memory file system's mount
// count has its own mutex, taken before the mount lock. A handler stays alive
// after it is unmounted (entries may still name it) until the file system is
// destroyed. The current directory and application path are set during
// start-up and read afterwards without a lock.
//
// Every object of the file system is allocated under kMemFile.
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ReadWriteLock.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/FileSystemTypes.h"

class ArchiveFileSystem;
class FileSystemHandler;
class HandlerChain;
class LocalFileSystemHandler;
class MemoryFileSystem;

class FileSystem
{
public:
    // Creates the local handler (the first default handler) and the memory
    // file system; nothing is mounted.
    FileSystem();
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Creates the global file system (start-up) and destroys it (shutdown).
    static void Start();
    static void Shutdown();

    // False for null or a handler already in the table.
    bool MountHandler(FileSystemHandler* handler);
    // Removes the first occurrence; false when absent.
    bool UnmountHandler(FileSystemHandler* handler);
    // Counted: the first call mounts the memory file system, the matching
    // last UnmountMemoryFileSystem unmounts it.
    MemoryFileSystem* MountMemoryFileSystem();
    void UnmountMemoryFileSystem();
    // Mounts the packaged data file at archivePath (inside the data folder
    // mountFolder) so its files are found before those of the disk. Nothing
    // happens when no file is there; the reasons it cannot be mounted are
    // printed on the console and the player goes on with the plain folder.
    void MountDataFolderFileSystem(const char* mountFolder, const char* archivePath);
    // The last step of it: takes ownership of an archive handler that holds
    // the data archive and makes the default handler try it before the disk.
    // False (and nothing taken) when a data archive is already mounted.
    bool MountDataArchive(ArchiveFileSystem* archive);

    FileSystemHandler* GetHandlerForPath(const char* path);
    bool IsAbsoluteFilePath(const char* path);
    // The path unchanged when a mounted handler takes it as absolute, else
    // the local handler's absolute form.
    core::string ToAbsolute(const char* path);
    // Appends one record per item below folder (not the folder itself), as
    // the handler that answers for folder lists them.
    bool Enumerate(const char* folder, dynamic_array<FileEntryInfo>* out, bool recursive, int flags);
    bool Enumerate(const char* folder, std::vector<FileEntryInfo>& out, bool recursive, int flags);
    bool Delete(const char* path, bool recursive);
    bool MoveToTrash(const char* path);
    // Copies (replacing the target); see FileSystemEntry::CopyTo.
    bool CopyTo(const char* from, const char* to);
    // Creates every missing folder of the path; true when the path is a
    // folder afterwards.
    bool CreatePath(const char* path);

    core::string CurrentDirectory() const;
    core::string GetCurrentDirectory() const { return CurrentDirectory(); }
    // Returns the previous directory.
    core::string SetCurrentDirectory(const core::string& directory);
    // False (nothing stored) for a path too long to keep.
    bool SetApplicationPath(const core::string& path);
    core::string GetApplicationPath() const;
    core::string GetApplicationFolder() const;
    core::string GetApplicationManagedPath() const;
    core::string GetApplicationContentsPath() const;
    core::string GetUserAppDataFolder() const;
    core::string GetUserAppCacheFolder() const;
    core::string GetUserConfigFolder() const;
    int LastError() const;
    core::string LastErrorMessage() const;

    LocalFileSystemHandler* LocalFileSystem() const { return m_LocalHandler; }
    FileSystemHandler* DefaultHandler() const { return m_DefaultHandler; }
    ArchiveFileSystem* DataArchive() const { return m_DataArchive; }
    MemoryFileSystem* GetMemoryFileSystem() const { return m_MemoryFileSystem; }

private:
    FileSystemHandler* m_DefaultHandler;
    LocalFileSystemHandler* m_LocalHandler;
    ArchiveFileSystem* m_DataArchive;
    MemoryFileSystem* m_MemoryFileSystem;
    HandlerChain* m_DataChain;
    dynamic_array<FileSystemHandler*> m_MountedHandlers;
    ReadWriteLock m_MountLock;
    Mutex m_MemoryMountMutex;
    int m_MemoryMountCount;
};

// The global file system. Start-up creates it; code that runs before (static
// initialisers, tests that run before the runtime) has it created on first use.
FileSystem& GetFileSystem();
bool FileSystemIsMounted();

// The free file helpers, for the callers that reach them through this header.
#include "Runtime/Utilities/FileVFS.h"
