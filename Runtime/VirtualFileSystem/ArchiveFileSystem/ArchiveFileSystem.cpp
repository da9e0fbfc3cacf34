#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/Utilities/PathNameUtility.h"

#include <cstring>

ArchiveFileSystem::ArchiveFileSystem(const char* mountFolder) : m_MountFolder(mountFolder != nullptr ? mountFolder : "") {}

bool ArchiveFileSystem::MountArchive(const char*, ArchiveStorageReader*) { return false; }

bool ArchiveFileSystem::CanHandle(const char* path)
{
    return path != nullptr && !m_MountFolder.empty() && strncmp(path, m_MountFolder.c_str(), m_MountFolder.size()) == 0;
}

bool ArchiveFileSystem::IsAbsoluteFilePath(const char* path) { return CanHandle(path); }

core::string ArchiveFileSystem::ToAbsolute(const char* path)
{
    return CanHandle(path) ? core::string(path) : AppendPathName(m_MountFolder, path != nullptr ? path : "");
}

void ArchiveFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.accessorHandler = this;
}

void ArchiveFileSystem::DestroyFileEntry(FileEntryData&) {}
const char* ArchiveFileSystem::Name() { return "Archive"; }

// Nothing is mounted, so nothing exists and nothing can be changed.
bool ArchiveFileSystem::Open(FileEntryData& entry, FilePermission, FileAutoBehavior) { entry.lastError = kFileSystemErrorNotFound; return false; }
bool ArchiveFileSystem::Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t*) { return false; }
bool ArchiveFileSystem::Read(FileEntryData&, uint64_t, void*, uint64_t*) { return false; }
bool ArchiveFileSystem::Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t*) { return false; }
bool ArchiveFileSystem::Write(FileEntryData&, uint64_t, const void*, uint64_t*) { return false; }
bool ArchiveFileSystem::Close(FileEntryData&) { return true; }
bool ArchiveFileSystem::Seek(FileEntryData&, int64_t, FileOrigin) { return false; }
uint64_t ArchiveFileSystem::Position(FileEntryData&) { return 0; }
bool ArchiveFileSystem::SetLength(FileEntryData&, uint64_t) { return false; }
uint64_t ArchiveFileSystem::Size(FileEntryData&) { return 0; }
bool ArchiveFileSystem::IsDir(FileEntryData&) { return false; }
bool ArchiveFileSystem::CreateAsDir(FileEntryData&) { return false; }
bool ArchiveFileSystem::Delete(FileEntryData&, bool) { return false; }
bool ArchiveFileSystem::Enumerate(const char*, dynamic_array<FileEntryInfo>*, bool, void**, int) { return false; }
bool ArchiveFileSystem::Exists(FileEntryData&) { return false; }
