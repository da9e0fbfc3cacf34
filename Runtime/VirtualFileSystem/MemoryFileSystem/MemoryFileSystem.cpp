#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/PathNameUtility.h"

#include <cstring>

const char* const kMemoryFileSystemMountPoint = "mem:/";

// The loading profiler's group.
static const uint16_t kProfilerGroupLoading = 10;
static const ProfilerInformation gMemoryFileSystemOpen("Loading.MemoryFileSystemOpen", kProfilerGroupLoading);
static const ProfilerInformation gMemoryFileSystemClose("Loading.MemoryFileSystemClose", kProfilerGroupLoading);
static const ProfilerInformation gMemoryFileSystemSize("Loading.MemoryFileSystemSize", kProfilerGroupLoading);
static const ProfilerInformation gMemoryFileSystemRead("Loading.MemoryFileSystemRead", kProfilerGroupLoading);
static const ProfilerInformation gMemoryFileSystemWrite("Loading.MemoryFileSystemWrite", kProfilerGroupLoading);

// What an open entry's file points at.
struct MemoryFileSystem::OpenFile
{
    core::string key;
    uint64_t position;
    bool writable;
};

MemoryFileSystem::MemoryFileSystem(const char* mountPoint) : m_MountPoint(mountPoint) {}
MemoryFileSystem::~MemoryFileSystem() {}

core::string MemoryFileSystem::Key(const char* path)
{
    core::string key = path != nullptr ? path : "";
    while (key.size() > 1 && key.back() == '/')
        key.resize(key.size() - 1);
    return key;
}

bool MemoryFileSystem::IsBelow(const core::string& path, const core::string& folder)
{
    if (path.size() <= folder.size() || memcmp(path.data(), folder.data(), folder.size()) != 0)
        return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}

bool MemoryFileSystem::CanHandle(const char* path) { return path != nullptr && strstr(path, "mem:") != nullptr; }
bool MemoryFileSystem::IsAbsoluteFilePath(const char* path) { return CanHandle(path); }

core::string MemoryFileSystem::ToAbsolute(const char* path)
{
    return IsAbsoluteFilePath(path) ? core::string(path) : AppendPathName(m_MountPoint, path != nullptr ? path : "");
}

void MemoryFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.accessorHandler = this;
}

void MemoryFileSystem::DestroyFileEntry(FileEntryData& entry) { Close(entry); }
const char* MemoryFileSystem::Name() { return "Memory"; }

bool MemoryFileSystem::Exists(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Nodes.count(Key(entry.path)) != 0 || Key(entry.path) == Key(m_MountPoint.c_str());
}

bool MemoryFileSystem::IsDir(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator found = m_Nodes.find(Key(entry.path));
    return found != m_Nodes.end() ? found->second.isDirectory : Key(entry.path) == Key(m_MountPoint.c_str());
}

bool MemoryFileSystem::CreateAsFile(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    bool created = m_Nodes.insert(NodeMap::value_type(Key(entry.path), Node{false, core::string()})).second;
    entry.lastError = created ? kFileSystemErrorNone : kFileSystemErrorUnknown;
    return created;
}

bool MemoryFileSystem::CreateAsDir(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    bool created = m_Nodes.insert(NodeMap::value_type(Key(entry.path), Node{true, core::string()})).second;
    entry.lastError = created ? kFileSystemErrorNone : kFileSystemErrorUnknown;
    return created;
}

bool MemoryFileSystem::Delete(FileEntryData& entry, bool recursive)
{
    Mutex::AutoLock lock(m_Mutex);
    const core::string key = Key(entry.path);
    NodeMap::iterator found = m_Nodes.find(key);
    if (found == m_Nodes.end())
    {
        entry.lastError = kFileSystemErrorNotFound;
        return false;
    }
    NodeMap::iterator child = m_Nodes.upper_bound(key);
    bool hasChildren = child != m_Nodes.end() && IsBelow(child->first, key);
    if (hasChildren && !recursive)
    {
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    for (NodeMap::iterator it = m_Nodes.begin(); it != m_Nodes.end();)
        it = IsBelow(it->first, key) ? m_Nodes.erase(it) : std::next(it);
    m_Nodes.erase(key);
    entry.lastError = kFileSystemErrorNone;
    return true;
}

bool MemoryFileSystem::AtomicMove(FileEntryData& from, FileEntryData& to)
{
    Mutex::AutoLock lock(m_Mutex);
    const core::string source = Key(from.path), target = Key(to.path);
    if (m_Nodes.count(source) == 0 || m_Nodes.count(target) != 0)
    {
        from.lastError = m_Nodes.count(source) == 0 ? kFileSystemErrorNotFound : kFileSystemErrorUnknown;
        return false;
    }
    NodeMap moved;
    for (NodeMap::iterator it = m_Nodes.begin(); it != m_Nodes.end();)
    {
        if (it->first == source || IsBelow(it->first, source))
        {
            core::string renamed = target;
            renamed += it->first.substr(source.size());
            moved[renamed] = it->second;
            it = m_Nodes.erase(it);
        }
        else
            ++it;
    }
    m_Nodes.insert(moved.begin(), moved.end());
    from.lastError = kFileSystemErrorNone;
    return true;
}

bool MemoryFileSystem::Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags)
{
    const core::string folder = Key(path);
    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_Mutex);
        NodeMap::iterator self = m_Nodes.find(folder);
        if ((self == m_Nodes.end() || !self->second.isDirectory) && folder != Key(m_MountPoint.c_str()))
            return false;
        for (NodeMap::iterator it = m_Nodes.upper_bound(folder); it != m_Nodes.end() && IsBelow(it->first, folder); ++it)
        {
            const size_t start = folder.size() + (folder.back() == '/' ? 0 : 1);
            if (it->first.find('/', start) != core::string::npos || it->first.size() >= FileEntryInfo::kMaxPathLength)
                continue;
            FileEntryInfo info = {};
            memcpy(info.path, it->first.c_str(), it->first.size() + 1);
            info.isDirectory = it->second.isDirectory;
            if (!IsEntryDroppedByEnumerationFilter(info, info.path + start, flags))
                found.push_back(info);
        }
    }
    for (const FileEntryInfo& info : found)
    {
        out->push_back(info);
        if (recursive && info.isDirectory)
            Enumerate(info.path, out, true, context, flags);
    }
    return true;
}

// ---- open files ------------------------------------------------------------

bool MemoryFileSystem::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior)
{
    PROFILER_AUTO(gMemoryFileSystemOpen, nullptr);
    Close(entry);
    entry.handler = this;
    entry.accessorHandler = this;
    Mutex::AutoLock lock(m_Mutex);
    const core::string key = Key(entry.path);
    NodeMap::iterator found = m_Nodes.find(key);
    if (found != m_Nodes.end() && found->second.isDirectory)
    {
        entry.lastError = kFileSystemErrorAccessDenied;
        return false;
    }
    if (found == m_Nodes.end())
    {
        if (permission == kReadPermission)
        {
            entry.lastError = kFileSystemErrorNotFound;
            return false;
        }
        found = m_Nodes.insert(NodeMap::value_type(key, Node{false, core::string()})).first;
    }
    if (permission == kWritePermission)
        found->second.bytes.clear();
    OpenFile* file = KORVI_NEW(OpenFile, kMemFile)();
    file->key = key;
    file->position = permission == kAppendPermission ? found->second.bytes.size() : 0;
    file->writable = permission != kReadPermission;
    entry.file = file;
    entry.lastError = kFileSystemErrorNone;
    return true;
}

bool MemoryFileSystem::Close(FileEntryData& entry)
{
    PROFILER_AUTO(gMemoryFileSystemClose, nullptr);
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    entry.file = nullptr;
    if (file != nullptr)
        KORVI_DELETE(file, kMemFile);
    return true;
}

bool MemoryFileSystem::Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    PROFILER_AUTO(gMemoryFileSystemRead, nullptr);
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    if (file == nullptr)
        return false;
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator found = m_Nodes.find(file->key);
    if (found == m_Nodes.end())
        return false;
    const core::string& bytes = found->second.bytes;
    uint64_t count = offset < bytes.size() ? bytes.size() - offset : 0;
    if (count > size)
        count = size;
    if (count > 0)
        memcpy(buffer, bytes.data() + offset, static_cast<size_t>(count));
    if (read != nullptr)
        *read = count;
    return true;
}

bool MemoryFileSystem::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read)
{
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    uint64_t count = 0;
    if (file == nullptr || !Read(entry, file->position, size, buffer, &count))
        return false;
    file->position += count;
    if (read != nullptr)
        *read = count;
    return true;
}

bool MemoryFileSystem::Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written)
{
    PROFILER_AUTO(gMemoryFileSystemWrite, nullptr);
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    if (file == nullptr || !file->writable)
        return false;
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator found = m_Nodes.find(file->key);
    if (found == m_Nodes.end() || offset > SIZE_MAX / 2 || size > SIZE_MAX / 2 - offset)
        return false;
    core::string& bytes = found->second.bytes;
    if (bytes.size() < offset + size)
        bytes.resize(static_cast<size_t>(offset + size));
    if (size > 0)
        memcpy(&bytes[static_cast<size_t>(offset)], buffer, static_cast<size_t>(size));
    if (written != nullptr)
        *written = size;
    return true;
}

bool MemoryFileSystem::Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written)
{
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    if (file == nullptr || !Write(entry, file->position, size, buffer, written))
        return false;
    file->position += size;
    return true;
}

bool MemoryFileSystem::Seek(FileEntryData& entry, int64_t offset, FileOrigin origin)
{
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    if (file == nullptr)
        return false;
    int64_t base = origin == kCurrent ? static_cast<int64_t>(file->position) : (origin == kEnd ? static_cast<int64_t>(Size(entry)) : 0);
    if (offset < -base)
        return false;
    file->position = static_cast<uint64_t>(base + offset);
    return true;
}

uint64_t MemoryFileSystem::Position(FileEntryData& entry)
{
    OpenFile* file = static_cast<OpenFile*>(entry.file);
    return file != nullptr ? file->position : 0;
}

bool MemoryFileSystem::SetLength(FileEntryData& entry, uint64_t length)
{
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator found = m_Nodes.find(Key(entry.path));
    if (found == m_Nodes.end() || found->second.isDirectory || length > SIZE_MAX / 2)
        return false;
    found->second.bytes.resize(static_cast<size_t>(length));
    return true;
}

uint64_t MemoryFileSystem::Size(FileEntryData& entry)
{
    PROFILER_AUTO(gMemoryFileSystemSize, nullptr);
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator found = m_Nodes.find(Key(entry.path));
    return found != m_Nodes.end() ? found->second.bytes.size() : 0;
}
