#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/HandlerChain.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"
#include "Runtime/VirtualFileSystem/Posix/LocalFileSystemPosix.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
    std::atomic<FileSystem*> g_FileSystem(nullptr);
    // Orders a first use on two threads before start-up has run.
    Mutex& CreationMutex()
    {
        static Mutex s_Mutex;
        return s_Mutex;
    }

    // The file system is made by start-up and goes with the run time, before
    // the memory manager that holds its handlers and folder strings.
    void StaticInitializeFileSystem(void*) { FileSystem::Start(); }
    void StaticDestroyFileSystem(void*) { FileSystem::Shutdown(); }
    RegisterRuntimeInitializeAndCleanup s_FileSystemCallbacks(StaticInitializeFileSystem, StaticDestroyFileSystem, 0);
}

void FileSystem::Start()
{
    Mutex::AutoLock lock(CreationMutex());
    if (g_FileSystem.load(std::memory_order_acquire) == nullptr)
        g_FileSystem.store(KORVI_NEW(FileSystem, kMemFile)(), std::memory_order_release);
}

void FileSystem::Shutdown()
{
    Mutex::AutoLock lock(CreationMutex());
    FileSystem* fileSystem = g_FileSystem.exchange(nullptr, std::memory_order_acq_rel);
    if (fileSystem != nullptr)
        KORVI_DELETE(fileSystem, kMemFile);
}

FileSystem& GetFileSystem()
{
    FileSystem* fileSystem = g_FileSystem.load(std::memory_order_acquire);
    if (fileSystem == nullptr)
    {
        FileSystem::Start();
        fileSystem = g_FileSystem.load(std::memory_order_acquire);
    }
    return *fileSystem;
}

bool FileSystemIsMounted()
{
    return g_FileSystem.load(std::memory_order_acquire) != nullptr;
}

FileSystem::FileSystem()
    : m_DefaultHandler(nullptr), m_LocalHandler(nullptr), m_DataArchive(nullptr), m_MemoryFileSystem(nullptr),
    m_DataChain(nullptr), m_MountedHandlers(kMemFile), m_MemoryMountCount(0)
{
    m_LocalHandler = KORVI_NEW(LocalFileSystemPosix, kMemFile)();
    m_DefaultHandler = m_LocalHandler;
    m_MemoryFileSystem = KORVI_NEW(MemoryFileSystem, kMemFile)(kMemoryFileSystemMountPoint);
}

FileSystem::~FileSystem()
{
    KORVI_DELETE(m_MemoryFileSystem, kMemFile);
    if (m_DataArchive != nullptr)
        KORVI_DELETE(m_DataArchive, kMemFile);
    KORVI_DELETE(m_LocalHandler, kMemFile);
    if (m_DataChain != nullptr)
        KORVI_DELETE(m_DataChain, kMemFile);
}

bool FileSystem::MountHandler(FileSystemHandler* handler)
{
    if (handler == nullptr)
        return false;
    AutoWriteLockHelper lock(m_MountLock);
    if (std::find(m_MountedHandlers.begin(), m_MountedHandlers.end(), handler) != m_MountedHandlers.end())
        return false;
    m_MountedHandlers.push_back(handler);
    return true;
}

bool FileSystem::UnmountHandler(FileSystemHandler* handler)
{
    AutoWriteLockHelper lock(m_MountLock);
    FileSystemHandler** found = std::find(m_MountedHandlers.begin(), m_MountedHandlers.end(), handler);
    if (found == m_MountedHandlers.end())
        return false;
    m_MountedHandlers.erase(found);
    return true;
}

MemoryFileSystem* FileSystem::MountMemoryFileSystem()
{
    Mutex::AutoLock lock(m_MemoryMountMutex);
    if (m_MemoryMountCount++ <= 0)
        MountHandler(m_MemoryFileSystem);
    return m_MemoryFileSystem;
}

void FileSystem::UnmountMemoryFileSystem()
{
    Mutex::AutoLock lock(m_MemoryMountMutex);
    if (m_MemoryMountCount-- == 1)
        UnmountHandler(m_MemoryFileSystem);
}

void FileSystem::MountDataFolderFileSystem(const char* mountFolder, const char* archivePath)
{
    if (!FileSystemEntry(archivePath, m_LocalHandler).Exists())
        return;
    if (m_DataArchive != nullptr)
    {
        printf_console("Player data archive is already mounted!\n");
        return;
    }
    ArchiveFileSystem* archive = KORVI_NEW(ArchiveFileSystem, kMemFile)(mountFolder);
    if (!archive->MountArchive(archivePath, nullptr))
    {
        printf_console("Failed to install Player data archive: %s!\n", archivePath);
        KORVI_DELETE(archive, kMemFile);
        return;
    }
    MountDataArchive(archive);
}

bool FileSystem::MountDataArchive(ArchiveFileSystem* archive)
{
    if (archive == nullptr || m_DataArchive != nullptr)
        return false;
    HandlerChain* chain = KORVI_NEW(HandlerChain, kMemFile)();
    chain->PushHandler(m_LocalHandler);
    chain->PushHandler(archive);   // the last pushed is tried first
    AutoWriteLockHelper lock(m_MountLock);
    m_DataArchive = archive;
    m_DataChain = chain;
    m_DefaultHandler = chain;
    return true;
}

FileSystemHandler* FileSystem::GetHandlerForPath(const char* path)
{
    AutoReadLockHelper lock(m_MountLock);
    for (size_t i = m_MountedHandlers.size(); i-- > 0;)
        if (m_MountedHandlers[i]->CanHandle(path))
            return m_MountedHandlers[i];
    return m_DefaultHandler;
}

bool FileSystem::IsAbsoluteFilePath(const char* path)
{
    {
        AutoReadLockHelper lock(m_MountLock);
        for (size_t i = m_MountedHandlers.size(); i-- > 0;)
            if (m_MountedHandlers[i]->IsAbsoluteFilePath(path))
                return true;
    }
    return m_LocalHandler->IsAbsoluteFilePath(path);
}

core::string FileSystem::ToAbsolute(const char* path)
{
    {
        AutoReadLockHelper lock(m_MountLock);
        for (size_t i = m_MountedHandlers.size(); i-- > 0;)
            if (m_MountedHandlers[i]->IsAbsoluteFilePath(path))
                return path;
    }
    return m_LocalHandler->ToAbsolute(path);
}

bool FileSystem::Enumerate(const char* folder, dynamic_array<FileEntryInfo>* out, bool recursive, int flags)
{
    FileEntryData entry;
    if (!entry.SetPathText(folder))
        return false;
    FileSystemHandler* routed = GetHandlerForPath(folder);
    routed->InitializeFileEntry(entry);
    if (entry.handler == nullptr)
        return false;
    void* context = nullptr;
    return entry.handler->Enumerate(entry.path, out, recursive, &context, flags);
}

bool FileSystem::Enumerate(const char* folder, std::vector<FileEntryInfo>& out, bool recursive, int flags)
{
    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    bool ok = Enumerate(folder, &found, recursive, flags);
    out.insert(out.end(), found.begin(), found.end());
    return ok;
}

bool FileSystem::Delete(const char* path, bool recursive) { return FileSystemEntry(path).Delete(recursive); }
bool FileSystem::MoveToTrash(const char* path) { return FileSystemEntry(path).MoveToTrash(); }

bool FileSystem::CopyTo(const char* from, const char* to)
{
    FileSystemEntry source(from);
    FileSystemEntry target(to);
    return source.CopyTo(target, kCopyMoveReplace);
}

bool FileSystem::CreatePath(const char* path)
{
    const char* text = path != nullptr ? path : "";
    if (IsAbsoluteFilePath(text) && FileSystemEntry(text).CreateAsDir())
        return true;
    core::string built = IsAbsoluteFilePath(text) ? "/" : "";
    const char* cursor = text;
    while (*cursor != '\0')
    {
        const char* end = strchr(cursor, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - cursor) : strlen(cursor);
        if (length > 0)
        {
            if (!built.empty() && built[built.size() - 1] != '/')
                built += '/';
            built += core::string(cursor, length);
            FileSystemEntry(built).CreateAsDir();   // an existing folder is fine
        }
        cursor += length;
        if (*cursor == '/')
            cursor++;
    }
    // Callers learn whether the folder is there now.
    return FileSystemEntry(text).FolderExists();
}

core::string FileSystem::CurrentDirectory() const { return LocalFileSystemHandler::CurrentDirectory(); }
core::string FileSystem::SetCurrentDirectory(const core::string& directory) { return LocalFileSystemHandler::SetCurrentDirectory(directory); }
bool FileSystem::SetApplicationPath(const core::string& path) { return LocalFileSystemHandler::SetApplicationPath(path.c_str()); }
core::string FileSystem::GetApplicationPath() const { return m_LocalHandler->GetApplicationPath(); }
core::string FileSystem::GetApplicationFolder() const { return m_LocalHandler->GetApplicationFolder(); }
core::string FileSystem::GetApplicationManagedPath() const { return m_LocalHandler->GetApplicationManagedPath(); }
core::string FileSystem::GetApplicationContentsPath() const { return m_LocalHandler->GetApplicationContentsPath(); }
core::string FileSystem::GetUserAppDataFolder() const { return m_LocalHandler->GetUserAppDataFolder(); }
core::string FileSystem::GetUserAppCacheFolder() const { return m_LocalHandler->GetUserAppCacheFolder(); }
core::string FileSystem::GetUserConfigFolder() const { return m_LocalHandler->GetUserConfigFolder(); }
int FileSystem::LastError() const { return m_LocalHandler->LastError(); }
core::string FileSystem::LastErrorMessage() const { return m_LocalHandler->LastErrorMessage(); }
