/*
 * Serves the nodes of mounted archives as read-only files under a root path. Mounting adds the
 * nodes to one sorted map, keyed by mount prefix plus node path; lookups strip the root from the
 * given path and search that map. Opening an entry creates a file object that holds a reference to
 * the archive's reader and keeps its storage in use until closed, so reads need neither the map
 * nor its mutex. Mounts by path or from memory own a reference to their reader, while a reader
 * passed in directly stays the caller's and must outlive its mount.
 */
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/PathNameUtility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace ArchiveStorageHeader;

static const uint16_t kProfilerGroupLoading = 10;
static const ProfilerInformation gArchiveFileSystemMount("Loading.ArchiveFileSystemMount", kProfilerGroupLoading);
static const ProfilerInformation gArchiveFileSystemMountFromMemory("Loading.ArchiveFileSystemMountFromMemory", kProfilerGroupLoading);
static const ProfilerInformation gArchiveFileSystemOpen("Loading.ArchiveFileSystemOpen", kProfilerGroupLoading);
static const ProfilerInformation gArchiveFileSystemClose("Loading.ArchiveFileSystemClose", kProfilerGroupLoading);
static const ProfilerInformation gArchiveFileSystemSize("Loading.ArchiveFileSystemSize", kProfilerGroupLoading);
static const ProfilerInformation gArchiveFileSystemRead("Loading.ArchiveFileSystemRead", kProfilerGroupLoading);
static const ProfilerInformation gArchiveFileSystemWrite("Loading.ArchiveFileSystemWrite", kProfilerGroupLoading);

// Builds the file name of a memory archive from its number, so unmounting can rebuild it from the
// number alone. The longest result is 10 letters plus 10 digits and the terminator, 21 bytes,
// which fits the buffer.
static core::string MemoryArchiveName(uint32_t number)
{
    char name[32];
    snprintf(name, sizeof(name), "memarchive%u", number);
    return name;
}

// ---- open entries ------------------------------------------------------------

ArchiveReadFile::ArchiveReadFile(ArchiveStorageReader* reader, const Node* node) : m_Reader(reader), m_Node(node), m_Position(0)
{
    // The reference keeps the reader, and with it the node that m_Node points to, alive after an
    // unmount.
    m_Reader->AddRef();
    if (!m_Reader->MakeStorageUsed())
    {
        // The use is given back even though MakeStorageUsed failed. The null reader then makes
        // IsOpen false, which is how Open learns of the failure.
        m_Reader->MakeStorageUnused();
        m_Reader->Release();
        m_Reader = nullptr;
    }
}

ArchiveReadFile::~ArchiveReadFile() { Close(); }

// Gives back the storage use before the reference, since the release may be the last one. A second
// call, such as the destructor's after an explicit Close, finds a null reader and does nothing.
bool ArchiveReadFile::Close()
{
    if (m_Reader != nullptr)
    {
        m_Reader->MakeStorageUnused();
        m_Reader->Release();
        m_Reader = nullptr;
    }
    return true;
}

// Reads at an absolute position within the node and also moves the current position to the end of
// what was read. A request past the end is shortened: with a node of 100 bytes, 20 bytes at
// position 90 read 10 and leave the position at 100. Reading at exactly 100 succeeds with 0 bytes;
// starting at 101 fails.
bool ArchiveReadFile::Read(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (m_Reader == nullptr || position > m_Node->size)
        return false;
    // Position is known to be at most the size here, so the subtraction cannot wrap around.
    const uint64_t count = std::min(size, m_Node->size - position);
    uint64_t read = 0;
    // The node lies inside the data (checked when the archive was read).
    const bool ok = count == 0 || m_Reader->Read(m_Node->offset + position, count, buffer, &read);
    m_Position = position + read;
    if (bytesRead != nullptr)
        *bytesRead = read;
    return ok;
}

bool ArchiveReadFile::Read(uint64_t size, void* buffer, uint64_t* bytesRead) { return Read(m_Position, size, buffer, bytesRead); }

// Works out the target in signed arithmetic so that one before the start shows up as negative. In
// a node of 100 bytes, kEnd with offset 10 gives 90, while kEnd with offset 0 gives 100 and is
// refused. A refused seek leaves the position as it was.
bool ArchiveReadFile::Seek(int64_t offset, FileOrigin origin)
{
    int64_t target;
    const int64_t size = static_cast<int64_t>(m_Node->size);
    if (origin == kBeginning)
        target = offset;
    else if (origin == kCurrent)
        target = static_cast<int64_t>(m_Position) + offset;
    else if (origin == kEnd)
        target = size - offset;
    else
        target = 0;
    if (target < 0 || target >= size)
        return false;
    m_Position = static_cast<uint64_t>(target);
    return true;
}

uint64_t ArchiveReadFile::Size() const { return m_Node->size; }

// ---- the handler ----------------------------------------------------------------

size_t ArchiveFileSystem::Djb2Hash::operator()(const core::string& text) const
{
    size_t hash = 5381;
    for (size_t i = 0; i < text.size(); i++)
        hash = hash * 33 + static_cast<unsigned char>(text[i]);
    return hash;
}

ArchiveFileSystem::ArchiveFileSystem(const char* root)
    : m_RootPath(root != nullptr ? root : ""), m_MemoryFileSystem(nullptr), m_MemoryArchiveCounter(0)
{
    if (!m_RootPath.empty() && m_RootPath.back() == '/')
        m_RootPath.resize(m_RootPath.size() - 1);
    // dense_hash_map needs its empty key before the first insert and its deleted key before the
    // first erase. Both values are reserved and cannot serve as the path of a mount.
    m_PathMounts.set_empty_key(core::string());
    m_PathMounts.set_deleted_key(core::string("<>"));
}

ArchiveFileSystem::~ArchiveFileSystem()
{
    // Only the mounts that own a reference are released. Readers mounted directly are in m_Readers
    // alone and belong to their callers.
    for (PathMounts::iterator it = m_PathMounts.begin(); it != m_PathMounts.end(); ++it)
        it->second->Release();
    for (MemoryMounts::iterator it = m_MemoryMounts.begin(); it != m_MemoryMounts.end(); ++it)
        it->second.second->Release();
    // Goes after the readers, because those of memory mounts were initialised on files in it.
    if (m_MemoryFileSystem != nullptr)
        KORVI_DELETE(m_MemoryFileSystem, kMemFile);
}

// Publishes the reader's nodes; the caller holds m_Mutex. It takes no reference, and the items
// point into the reader's directory, so RemoveStorage must run before the reader goes away.
void ArchiveFileSystem::AddStorage(ArchiveStorageReader* reader)
{
    m_Readers.push_back(reader);
    for (const Node& node : reader->GetDirectoryInfo().nodes)
    {
        core::string key = reader->GetMountPrefix();
        key += node.path;
        // Assignment replaces an item already stored under the same key, which is how the later
        // mount wins.
        m_Items[key] = ArchiveItem{reader, &node};
    }
}

// Withdraws the reader's nodes; the caller holds m_Mutex. An unmounted reader is ignored, so it
// cannot erase another archive's paths.
void ArchiveFileSystem::RemoveStorage(ArchiveStorageReader* reader)
{
    std::vector<ArchiveStorageReader*>::iterator found = std::find(m_Readers.begin(), m_Readers.end(), reader);
    if (found == m_Readers.end())
        return;
    for (const Node& node : reader->GetDirectoryInfo().nodes)
    {
        // The key is built again from the prefix, so the prefix must not change while the reader
        // is mounted.
        core::string key = reader->GetMountPrefix();
        key += node.path;
        m_Items.erase(key);
    }
    m_Readers.erase(found);
}

bool ArchiveFileSystem::MountArchive(const char* path, const char* prefix)
{
    PROFILER_AUTO(gArchiveFileSystemMount, nullptr);
    if (path == nullptr)
        return false;
    ArchiveStorageReader* reader = new ArchiveStorageReader();
    // The archive is read before the mutex is taken, so lookups do not wait for it. Zero means
    // success.
    if (reader->Initialize(path, 0) != 0)
    {
        reader->Release();
        return false;
    }
    // Must come before AddStorage, which builds the item keys from the prefix.
    reader->SetMountPrefix(prefix);
    {
        Mutex::AutoLock lock(m_Mutex);
        // The path is compared as given, so two spellings of one file count as two mounts. When it
        // is already there, the new reader is dropped and the existing mount stays.
        if (!m_PathMounts.insert(PathMounts::value_type(core::string(path), reader)).second)
        {
            reader->MakeStorageUnused();
            reader->Release();
            return false;
        }
        AddStorage(reader);
    }
    // Ends the storage use left by Initialize; from here each open file takes its own. The
    // reference from new stays with m_PathMounts.
    reader->MakeStorageUnused();
    return true;
}

bool ArchiveFileSystem::MountArchive(ArchiveStorageReader* reader)
{
    PROFILER_AUTO(gArchiveFileSystemMount, nullptr);
    if (reader == nullptr)
        return false;
    Mutex::AutoLock lock(m_Mutex);
    AddStorage(reader);
    return true;
}

// Wraps the block in a file of the in-memory file system and mounts that file like an archive on
// disk. The data pointer is the key for unmounting, so one block can be mounted only once at a
// time.
bool ArchiveFileSystem::MountArchiveFromMemory(const void* data, uint32_t size, bool takeOwnership)
{
    PROFILER_AUTO(gArchiveFileSystemMountFromMemory, nullptr);
    uint32_t number;
    {
        Mutex::AutoLock lock(m_Mutex);
        if (m_MemoryFileSystem == nullptr)
            m_MemoryFileSystem = KORVI_NEW(MemoryFileSystem, kMemFile)("");
        // Taken under the mutex, so concurrent mounts get different numbers and thus different
        // file names.
        number = m_MemoryArchiveCounter++;
    }
    const core::string name = MemoryArchiveName(number);
    if (!m_MemoryFileSystem->CreateFileFromData(name.c_str(), const_cast<void*>(data), size, takeOwnership))
        return false;
    ArchiveStorageReader* reader = new ArchiveStorageReader();
    if (reader->Initialize(FileSystemEntry(name.c_str(), m_MemoryFileSystem), 0) != 0)
    {
        reader->Release();
        FileSystemEntry created(name.c_str(), m_MemoryFileSystem);
        m_MemoryFileSystem->Delete(created, false);
        return false;
    }
    {
        Mutex::AutoLock lock(m_Mutex);
        if (!m_MemoryMounts.insert(MemoryMounts::value_type(data, std::make_pair(number, reader))).second)
        {
            reader->MakeStorageUnused();
            reader->Release();
            return false;
        }
        AddStorage(reader);
    }
    reader->MakeStorageUnused();
    return true;
}

bool ArchiveFileSystem::UnmountArchive(const char* path)
{
    ArchiveStorageReader* reader = nullptr;
    {
        Mutex::AutoLock lock(m_Mutex);
        PathMounts::iterator found = m_PathMounts.find(core::string(path != nullptr ? path : ""));
        if (path == nullptr || found == m_PathMounts.end())
            return false;
        reader = found->second;
        // The items must go while the reader is still held, since RemoveStorage walks its
        // directory.
        RemoveStorage(reader);
        m_PathMounts.erase(found);
    }
    // May destroy the reader, unless an open file still holds a reference. It runs after the mutex
    // is let go.
    reader->Release();
    return true;
}

// Withdraws the entries without releasing the reader, as mounting took no reference. It returns
// true even for a reader that was not mounted.
bool ArchiveFileSystem::UnmountArchive(ArchiveStorageReader* reader)
{
    Mutex::AutoLock lock(m_Mutex);
    RemoveStorage(reader);
    return true;
}

bool ArchiveFileSystem::UnmountArchiveFromMemory(const void* data)
{
    ArchiveStorageReader* reader = nullptr;
    uint32_t number = 0;
    {
        Mutex::AutoLock lock(m_Mutex);
        MemoryMounts::iterator found = m_MemoryMounts.find(data);
        if (found == m_MemoryMounts.end())
            return false;
        number = found->second.first;
        reader = found->second.second;
        RemoveStorage(reader);
        m_MemoryMounts.erase(found);
    }
    // The reader is released before the file it was initialised on is deleted.
    reader->Release();
    FileSystemEntry file(MemoryArchiveName(number).c_str(), m_MemoryFileSystem);
    m_MemoryFileSystem->Delete(file, false);
    return true;
}

bool ArchiveFileSystem::HasMountedArchives()
{
    Mutex::AutoLock lock(m_Mutex);
    return !m_Readers.empty();
}

// Turns a path into a key of m_Items by removing the root, if present, and then one leading '/'.
// With the root "archive:", both "archive:/a/b" and "a/b" give "a/b". Null is treated as an empty
// path.
core::string ArchiveFileSystem::GetLocalPath(const char* path) const
{
    const char* text = path != nullptr ? path : "";
    if (strncmp(text, m_RootPath.c_str(), m_RootPath.size()) == 0)
        text += m_RootPath.size();
    if (*text == '/')
        text++;
    return text;
}

// The pointer refers to a map element, so it may be used only while m_Mutex stays held; an unmount
// could erase it.
const ArchiveFileSystem::ArchiveItem* ArchiveFileSystem::FindItemByPath(const char* path)
{
    Items::iterator found = m_Items.find(GetLocalPath(path));
    return found != m_Items.end() ? &found->second : nullptr;
}

bool ArchiveFileSystem::CanHandle(const char* path) { return MountedPathNamesRoot(m_RootPath, path); }
bool ArchiveFileSystem::IsAbsoluteFilePath(const char* path) { return MountedPathIsAbsolute(m_RootPath, path); }
core::string ArchiveFileSystem::ToAbsolute(const char* path) { return MountedPathToAbsolute(m_RootPath, path); }

void ArchiveFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.accessorHandler = this;
}

void ArchiveFileSystem::DestroyFileEntry(FileEntryData&) {}
const char* ArchiveFileSystem::Name() { return "Archive"; }
const char* ArchiveFileSystem::Filename(FileEntryData& entry) { return entry.path; }

bool ArchiveFileSystem::Exists(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    return FindItemByPath(entry.path) != nullptr;
}

bool ArchiveFileSystem::IsDir(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    const ArchiveItem* item = FindItemByPath(entry.path);
    return item != nullptr && (item->node->flags & kNodeDirectory) != 0;
}

// Writes the parent path to out in either case. The result tells whether that parent is itself a
// published entry.
bool ArchiveFileSystem::Parent(FileEntryData& entry, core::string& out)
{
    out = DeleteLastPathNameComponent(entry.path);
    Mutex::AutoLock lock(m_Mutex);
    return FindItemByPath(out.c_str()) != nullptr;
}

// A read-only store.
bool ArchiveFileSystem::CreateAsFile(FileEntryData&) { return false; }
bool ArchiveFileSystem::CreateAsDir(FileEntryData&) { return false; }
bool ArchiveFileSystem::Delete(FileEntryData&, bool) { return false; }
bool ArchiveFileSystem::MoveToTrash(FileEntryData&) { return false; }
bool ArchiveFileSystem::Lock(FileEntryData&, FileLockMode) { return false; }
bool ArchiveFileSystem::Copy(FileEntryData&, FileEntryData&) { return false; }
bool ArchiveFileSystem::Touch(FileEntryData&) { return false; }
bool ArchiveFileSystem::SetLength(FileEntryData&, uint64_t) { return false; }

bool ArchiveFileSystem::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior)
{
    PROFILER_AUTO(gArchiveFileSystemOpen, nullptr);
    if (permission != kReadPermission)
        return false;
    ArchiveReadFile* file;
    {
        Mutex::AutoLock lock(m_Mutex);
        const ArchiveItem* item = FindItemByPath(entry.path);
        if (item == nullptr)
            return false;
        // Created under the mutex, so that no unmount can release the reader between the lookup
        // and the file's AddRef.
        file = KORVI_NEW(ArchiveReadFile, kMemFile)(item->reader, item->node);
    }
    if (!file->IsOpen())
    {
        KORVI_DELETE(file, kMemFile);
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    // Reached through a handler chain, the open file is served by this handler.
    entry.file = file;
    entry.handler = this;
    entry.accessorHandler = this;
    return true;
}

static ArchiveReadFile* OpenFileOf(FileEntryData& entry) { return static_cast<ArchiveReadFile*>(entry.file); }

bool ArchiveFileSystem::Close(FileEntryData& entry)
{
    PROFILER_AUTO(gArchiveFileSystemClose, nullptr);
    ArchiveReadFile* file = OpenFileOf(entry);
    if (file == nullptr)
        return false;
    // The destructor closes the file, which gives back the storage use and the reader reference.
    KORVI_DELETE(file, kMemFile);
    entry.file = nullptr;
    entry.lastError = kFileSystemErrorNone;
    return true;
}

bool ArchiveFileSystem::Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    PROFILER_AUTO(gArchiveFileSystemRead, nullptr);
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Read(offset, size, buffer, read);
}

bool ArchiveFileSystem::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read)
{
    PROFILER_AUTO(gArchiveFileSystemRead, nullptr);
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Read(size, buffer, read);
}

bool ArchiveFileSystem::Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t*)
{
    PROFILER_AUTO(gArchiveFileSystemWrite, nullptr);
    return false;
}

bool ArchiveFileSystem::Write(FileEntryData&, uint64_t, const void*, uint64_t*)
{
    PROFILER_AUTO(gArchiveFileSystemWrite, nullptr);
    return false;
}

bool ArchiveFileSystem::Seek(FileEntryData& entry, int64_t offset, FileOrigin origin)
{
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Seek(offset, origin);
}

uint64_t ArchiveFileSystem::Position(FileEntryData& entry) { return OpenFileOf(entry) != nullptr ? OpenFileOf(entry)->Position() : 0; }

// An open file answers from its own node, so its size is still known after an unmount. Otherwise
// the path is looked up, and an unknown path gives 0.
uint64_t ArchiveFileSystem::Size(FileEntryData& entry)
{
    PROFILER_AUTO(gArchiveFileSystemSize, nullptr);
    if (OpenFileOf(entry) != nullptr)
        return OpenFileOf(entry)->Size();
    Mutex::AutoLock lock(m_Mutex);
    const ArchiveItem* item = FindItemByPath(entry.path);
    return item != nullptr ? item->node->size : 0;
}

// Lists the entries below a path, using the sorted order of m_Items: keys that share a prefix lie
// next to each other, so the walk starts at the directory and stops at the first key without the
// prefix. The path must be a published entry or the root, otherwise the result is false. Results
// are added to out without clearing it.
bool ArchiveFileSystem::Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void**, int flags)
{
    if (out == nullptr)
        return false;
    core::string local = GetLocalPath(path);
    if (!local.empty() && local.back() == '/')
        local.resize(local.size() - 1);
    const bool absolute = IsAbsoluteFilePath(path);
    Mutex::AutoLock lock(m_Mutex);
    Items::iterator it = m_Items.begin();
    if (!local.empty())
    {
        it = m_Items.find(local);
        if (it == m_Items.end())
            return false;
        // Steps past the directory itself, which is not part of its own listing.
        ++it;
    }
    for (; it != m_Items.end() && it->first.size() >= local.size() && memcmp(it->first.c_str(), local.c_str(), local.size()) == 0; ++it)
    {
        const size_t start = local.empty() ? 0 : local.size() + 1;
        // Skips names that merely begin the same way: for "a", the key "a-b" shares the prefix but
        // is not below it. The walk goes on, as "a/b" may still follow.
        if (!local.empty() && (it->first.size() <= local.size() || it->first[local.size()] != '/'))
            continue;
        // A further '/' means a deeper level. For "a" the search starts at index 2, so "a/b" is
        // listed and "a/b/c" is not.
        if (!recursive && it->first.find('/', start) != core::string::npos)
            continue;
        core::string reported;
        // Entries are reported in the form the caller used: with the root in front for an absolute
        // path, otherwise relative to it.
        if (absolute)
        {
            reported = m_RootPath;
            reported += "/";
        }
        reported += it->first;
        // Paths too long for the fixed buffers are left out without an error. The first test uses
        // >= to leave room for the terminator copied below.
        if (reported.size() >= FileEntryInfo::kMaxPathLength || reported.size() > FileEntryData::kMaxPathLength)
            continue;
        FileEntryInfo info = {};
        memcpy(info.path, reported.c_str(), reported.size() + 1);
        info.isDirectory = (it->second.node->flags & kNodeDirectory) != 0;
        if (!IsEntryDroppedByEnumerationFilter(info, FilenameOfPath(info.path), flags))
            out->push_back(info);
    }
    return true;
}
