/*
 * Keeps files and folders in memory as a flat map from normalised path to node. A node without
 * data is a folder; a file node holds one reference to its byte store, and each open MemoryFile
 * holds another. Path calls reduce the path to its key and look it up under the node-map mutex,
 * while reads and writes go straight to the MemoryFile that Open put into the entry. Close drops
 * that file's reference and resets the node's open state once only the node's own reference is
 * left. Creating a path does not create its parent folders.
 */
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileData.h"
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

// The size test comes first so that memcmp stays within the shorter text.
static bool StartsWith(const core::string& text, const core::string& prefix)
{
    return text.size() >= prefix.size() && memcmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The cast relies on Open having stored a MemoryFile in the entry. Close sets the pointer back to
// null, which the callers test for.
static MemoryFile* OpenFileOf(FileEntryData& entry) { return static_cast<MemoryFile*>(entry.file); }

MemoryFileSystem::MemoryFileSystem(const char* mountPoint) : m_Root(mountPoint != nullptr ? mountPoint : "")
{
    // The root is kept without its trailing slash, since Enumerate adds the separator itself:
    // "mem:/" becomes "mem:".
    if (!m_Root.empty() && m_Root.back() == '/')
        m_Root.resize(m_Root.size() - 1);
    // The root folder has the empty key. Enumerating the mount point needs this node, and IsEmpty
    // counts on it.
    FindNodeOrCreate(core::string(), true);
}

MemoryFileSystem::~MemoryFileSystem()
{
    // Drops only the nodes' references; a MemoryFile that is still open keeps its bytes alive.
    for (NodeMap::iterator it = m_Nodes.begin(); it != m_Nodes.end(); ++it)
        FreeNode(it->second);
}

// Builds the map key: the text after the mount root, without leading slashes and without one
// trailing slash, in lower case. With the root "mem:", "mem:/Data/A.txt" becomes "data/a.txt". A
// null path and the mount point itself both give the empty key of the root folder.
core::string MemoryFileSystem::GetRelativeCaseInsensitivePath(const char* path) const
{
    const char* text = path != nullptr ? path : "";
    if (!m_Root.empty())
    {
        // The root is matched as written, before the text is lowered. A path that does not contain
        // it is taken as relative to the mount already.
        const char* found = strstr(text, m_Root.c_str());
        if (found != nullptr)
            text = found + m_Root.size();
    }
    while (*text == '/')
        text++;
    core::string key(text);
    if (!key.empty() && key.back() == '/')
        key.resize(key.size() - 1);
    // Only A to Z are changed, so the bytes of multi-byte UTF-8 characters pass through unaltered.
    for (size_t i = 0; i < key.size(); i++)
        if (key[i] >= 'A' && key[i] <= 'Z')
            key[i] = static_cast<char>(key[i] - 'A' + 'a');
    return key;
}

// The separator test keeps siblings apart: "dir/a" is inside "dir", while "dir.txt" and "dir"
// itself are not. Any key but the empty one is inside the root.
bool MemoryFileSystem::IsInside(const core::string& key, const core::string& folder)
{
    if (folder.empty())
        return !key.empty();
    return key.size() > folder.size() && StartsWith(key, folder) && key[folder.size()] == '/';
}

// The caller holds m_Mutex and must not use the node after releasing it, because another thread
// may then delete it.
MemoryFileSystem::Node* MemoryFileSystem::FindNode(const core::string& key)
{
    NodeMap::iterator found = m_Nodes.find(key);
    return found != m_Nodes.end() ? found->second : nullptr;
}

// A new key gets a null slot from operator[], which tells it from an existing one. An existing
// node is returned as it is, whatever asFolder says, so callers must look at its data to learn
// whether it is a folder.
MemoryFileSystem::Node* MemoryFileSystem::FindNodeOrCreate(const core::string& key, bool asFolder)
{
    Node*& slot = m_Nodes[key];
    if (slot != nullptr)
        return slot;
    slot = KORVI_NEW(Node, kMemFile)();
    slot->data = asFolder ? nullptr : new MultiBlocksMemoryFileData(kMemFile, MultiBlocksMemoryFileData::kDefaultBlockSize);
    slot->lastModified = DateTime();
    slot->openState = kClosed;
    return slot;
}

// Leaves the map alone, so the caller has to erase the slot or be done with the map. The bytes
// outlive the node while an open file still refers to them.
void MemoryFileSystem::FreeNode(Node* node)
{
    if (node->data != nullptr)
        node->data->Release();
    KORVI_DELETE(node, kMemFile);
}

bool MemoryFileSystem::CanHandle(const char* path) { return MountedPathNamesRoot(m_Root, path); }
bool MemoryFileSystem::IsAbsoluteFilePath(const char* path) { return MountedPathIsAbsolute(m_Root, path); }
core::string MemoryFileSystem::ToAbsolute(const char* path) { return MountedPathToAbsolute(m_Root, path); }

void MemoryFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.accessorHandler = this;
}

void MemoryFileSystem::DestroyFileEntry(FileEntryData&) {}
const char* MemoryFileSystem::Name() { return "Memory"; }

bool MemoryFileSystem::Exists(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    return FindNode(GetRelativeCaseInsensitivePath(entry.path)) != nullptr;
}

bool MemoryFileSystem::IsDir(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(entry.path));
    return node != nullptr && node->data == nullptr;
}

DateTime MemoryFileSystem::LastModified(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(entry.path));
    return node != nullptr ? node->lastModified : DateTime();
}

bool MemoryFileSystem::IsLocked(FileEntryData& entry)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(entry.path));
    // Only a writer counts as a lock; a file open for reading does not.
    return node != nullptr && node->data != nullptr && node->openState == kOpenForWriting;
}

bool MemoryFileSystem::Parent(FileEntryData& entry, core::string& out)
{
    // The parent's path is handed out even when the answer is false, which means that no node
    // exists for it.
    out = DeleteLastPathNameComponent(entry.path);
    Mutex::AutoLock lock(m_Mutex);
    return FindNode(GetRelativeCaseInsensitivePath(out.c_str())) != nullptr;
}

// Explicit locks are refused for every entry; exclusion comes from the open state that Open sets.
bool MemoryFileSystem::Lock(FileEntryData&, FileLockMode)
{
    Mutex::AutoLock lock(m_Mutex);
    return false;
}

bool MemoryFileSystem::Touch(FileEntryData&)
{
    Mutex::AutoLock lock(m_Mutex);
    return false;
}

bool MemoryFileSystem::CreateAsDir(FileEntryData& entry)
{
    const core::string key = GetRelativeCaseInsensitivePath(StandardizePathName(entry.path).c_str());
    Mutex::AutoLock lock(m_Mutex);
    // Any node under the key, file or folder, makes the call fail, so success means that the
    // folder is new.
    if (FindNode(key) != nullptr)
        return false;
    FindNodeOrCreate(key, true);
    return true;
}

bool MemoryFileSystem::CreateAsFile(FileEntryData& entry)
{
    const core::string key = GetRelativeCaseInsensitivePath(entry.path);
    Mutex::AutoLock lock(m_Mutex);
    if (FindNode(key) != nullptr)
        return false;
    FindNodeOrCreate(key, false);
    return true;
}

bool MemoryFileSystem::Delete(FileEntryData& entry, bool recursive)
{
    const core::string key = GetRelativeCaseInsensitivePath(entry.path);
    // The root folder must stay, because enumeration starts from it and IsEmpty counts it.
    if (key.empty())
        return false;
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator found = m_Nodes.find(key);
    if (found == m_Nodes.end())
        return false;
    if (found->second->data == nullptr)
    {
        // Children follow the folder's key in key order, but a sibling that
        // merely extends the key ("dir.txt" beside "dir") may lie between
        // them: walk every key with the prefix.
        bool hasChildren = false;
        for (NodeMap::iterator it = std::next(found); it != m_Nodes.end() && StartsWith(it->first, key); ++it)
            if (IsInside(it->first, key))
                hasChildren = true;
        // Decided before anything is freed, so a refused deletion leaves the folder and its
        // contents whole.
        if (hasChildren && !recursive)
            return false;
        for (NodeMap::iterator it = std::next(found); it != m_Nodes.end() && StartsWith(it->first, key);)
        {
            if (IsInside(it->first, key))
            {
                FreeNode(it->second);
                // erase already returns the following position, so the loop steps forward either
                // here or with ++it, never with both.
                it = m_Nodes.erase(it);
            }
            else
                ++it;
        }
    }
    // Open files do not hold up the deletion. Their own references keep the bytes usable although
    // no path leads to them now.
    FreeNode(found->second);
    m_Nodes.erase(found);
    return true;
}

bool MemoryFileSystem::AtomicMove(FileEntryData& from, FileEntryData& to)
{
    const core::string source = GetRelativeCaseInsensitivePath(from.path);
    const core::string target = GetRelativeCaseInsensitivePath(to.path);
    if (source.empty())
        return false;
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator sourceIt = m_Nodes.find(source);
    // Only files can be moved; a folder has no data and is refused.
    if (sourceIt == m_Nodes.end() || sourceIt->second->data == nullptr)
        return false;
    Node* sourceNode = sourceIt->second;
    Node* targetNode = FindNode(target);
    if (targetNode != nullptr)
    {
        // Moving a file onto itself has to stop here, or the Release below would drop the very
        // bytes being moved. Folders and files open for writing are not replaced either.
        if (targetNode->data == nullptr || targetNode->openState == kOpenForWriting || targetNode == sourceNode)
            return false;
        targetNode->data->Release();
    }
    else
        targetNode = FindNodeOrCreate(target, true);
    // The source node's reference passes to the target, so the count stays the same. Clearing the
    // source's pointer keeps FreeNode from releasing it. A missing target was created as a folder
    // to avoid allocating a store that this line would overwrite.
    targetNode->data = sourceNode->data;
    sourceNode->data = nullptr;
    FreeNode(sourceNode);
    m_Nodes.erase(sourceIt);
    return true;
}

bool MemoryFileSystem::Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void**, int flags)
{
    if (out == nullptr)
        return false;
    const bool absolute = IsAbsoluteFilePath(path);
    const core::string folder = GetRelativeCaseInsensitivePath(path);
    Mutex::AutoLock lock(m_Mutex);
    NodeMap::iterator it = m_Nodes.find(folder);
    if (it == m_Nodes.end())
        return false;
    // Keys are ordered, so those that share the folder's prefix follow it in one run and the walk
    // can stop at the first one without it.
    for (++it; it != m_Nodes.end() && StartsWith(it->first, folder); ++it)
    {
        if (!IsInside(it->first, folder))
            continue;
        // Index where the name below the folder begins. For "data" it is 5: "data/a.txt" has no
        // slash from there on and is listed, while "data/sub/b.txt" has one at 8 and appears only
        // in a recursive listing.
        const size_t start = folder.empty() ? 0 : folder.size() + 1;
        if (!recursive && it->first.find('/', start) != core::string::npos)
            continue;
        // Paths are reported from the mount root, not from the enumerated folder, and in the key's
        // lower case. The key "data/a.txt" is reported as "mem:/data/a.txt" when the request was
        // absolute, otherwise unchanged.
        core::string reported;
        if (absolute)
        {
            reported = m_Root;
            reported += "/";
        }
        reported += it->first;
        // A cut path could name another file: such an entry is not reported.
        if (reported.size() >= FileEntryInfo::kMaxPathLength || reported.size() > FileEntryData::kMaxPathLength)
            continue;
        FileEntryInfo info = {};
        memcpy(info.path, reported.c_str(), reported.size() + 1);
        info.isDirectory = it->second->data == nullptr;
        info.lastModified = it->second->lastModified;
        if (!IsEntryDroppedByEnumerationFilter(info, FilenameOfPath(info.path), flags))
            out->push_back(info);
    }
    return true;
}

// ---- open files ------------------------------------------------------------

bool MemoryFileSystem::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior)
{
    PROFILER_AUTO(gMemoryFileSystemOpen, nullptr);
    if (permission < kReadPermission || permission > kAppendPermission)
        return false;
    const core::string key = GetRelativeCaseInsensitivePath(entry.path);
    MemoryFile* file = nullptr;
    {
        // The lookup, the test of the open state and its change happen under one lock, so two
        // writers cannot both get the file.
        Mutex::AutoLock lock(m_Mutex);
        // Reading needs an existing node, while the other permissions create a missing file. An
        // existing folder can come back either way and is turned down below for having no data.
        Node* node = permission == kReadPermission ? FindNode(key) : FindNodeOrCreate(key, false);
        // A writer keeps out every later open, but files open for reading do not keep out a
        // writer.
        if (node != nullptr && node->data != nullptr && node->openState != kOpenForWriting)
        {
            node->openState = permission == kReadPermission ? kOpenForReading : kOpenForWriting;
            file = KORVI_NEW(MemoryFile, kMemFile)(kMemFile, node->data, permission);
            // Write permission empties the shared store itself, so files already open for reading
            // see the change too. Append starts at size - 0, the end of the data; if that seek
            // fails the file is closed, and the IsOpen test below reports the failure.
            if (permission == kWritePermission)
                file->SetLength(0);
            else if (permission == kAppendPermission && !file->Seek(0, kEnd))
                file->Close();
        }
    }
    if (file == nullptr)
        return false;
    if (!file->IsOpen())
    {
        KORVI_DELETE(file, kMemFile);
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    entry.file = file;
    entry.handler = this;
    entry.accessorHandler = this;
    return true;
}

bool MemoryFileSystem::Close(FileEntryData& entry)
{
    PROFILER_AUTO(gMemoryFileSystemClose, nullptr);
    MemoryFile* file = OpenFileOf(entry);
    if (file == nullptr)
        return false;
    // Deleting the file releases its reference, so the count tested below no longer includes it.
    KORVI_DELETE(file, kMemFile);
    entry.file = nullptr;
    entry.lastError = kFileSystemErrorNone;
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(entry.path));
    // A count of 1 is the node's own reference, which means that no open file is left. With other
    // holders remaining, the state stays as it was.
    if (node != nullptr && (node->data == nullptr || node->data->GetRefCount() == 1))
        node->openState = kClosed;
    return true;
}

bool MemoryFileSystem::Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    PROFILER_AUTO(gMemoryFileSystemRead, nullptr);
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Read(offset, size, buffer, read);
}

bool MemoryFileSystem::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read)
{
    PROFILER_AUTO(gMemoryFileSystemRead, nullptr);
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Read(size, buffer, read);
}

bool MemoryFileSystem::Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written)
{
    PROFILER_AUTO(gMemoryFileSystemWrite, nullptr);
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Write(offset, size, buffer, written);
}

bool MemoryFileSystem::Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written)
{
    PROFILER_AUTO(gMemoryFileSystemWrite, nullptr);
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Write(size, buffer, written);
}

bool MemoryFileSystem::Seek(FileEntryData& entry, int64_t offset, FileOrigin origin)
{
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->Seek(offset, origin);
}

uint64_t MemoryFileSystem::Position(FileEntryData& entry) { return OpenFileOf(entry) != nullptr ? OpenFileOf(entry)->Position() : 0; }

bool MemoryFileSystem::SetLength(FileEntryData& entry, uint64_t length)
{
    return OpenFileOf(entry) != nullptr && OpenFileOf(entry)->SetLength(length);
}

uint64_t MemoryFileSystem::Size(FileEntryData& entry)
{
    PROFILER_AUTO(gMemoryFileSystemSize, nullptr);
    // An open entry asks its own file, which still answers after the path has been deleted or
    // given other data. Without an open file the path is looked up, and a folder or a missing path
    // gives 0.
    if (OpenFileOf(entry) != nullptr)
        return OpenFileOf(entry)->Size();
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(entry.path));
    return node != nullptr && node->data != nullptr ? node->data->Size() : 0;
}

// ---- the store's own operations ---------------------------------------------

bool MemoryFileSystem::CreateFileFromData(const char* path, void* bytes, uint64_t size, bool takeOwnership)
{
    const core::string key = GetRelativeCaseInsensitivePath(path);
    Mutex::AutoLock lock(m_Mutex);
    // Asking for a folder avoids allocating a block store that would be replaced at once. An
    // existing file has its store exchanged, and files already open go on with the old one through
    // their own references.
    Node* node = FindNodeOrCreate(key, true);
    if (node->data != nullptr)
        node->data->Release();
    node->data = new SingleBlockMemoryFileData(kMemFile, bytes, size, takeOwnership);
    return true;
}

// The data's own lock is never taken while the node map is locked (and the
// other way round): a holder of the view unlocks it through this store.
MemoryFileData* MemoryFileSystem::AcquireFileData(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(path));
    if (node == nullptr || node->data == nullptr)
        return nullptr;
    // Taken while the map is still locked, so a Delete on another thread cannot free the data
    // between lookup and AddRef. The caller must Release it.
    node->data->AddRef();
    return node->data;
}

bool MemoryFileSystem::LockFileData(const char* path, void** view, uint64_t* size)
{
    MemoryFileData* data = AcquireFileData(path);
    if (data == nullptr)
        return false;
    *size = data->Size();
    const bool locked = data->Lock(view);
    // Gives back only the temporary reference that protected the store during the call. If locked
    // is true, the store's mutex stays held until UnlockFileData is called from the same thread.
    data->Release();
    return locked;
}

bool MemoryFileSystem::UnlockFileData(const char* path, void* view)
{
    MemoryFileData* data = AcquireFileData(path);
    if (data == nullptr)
        return false;
    // The path was looked up afresh, so it must still name the store that LockFileData locked, and
    // view must be the pointer it handed out.
    data->Unlock(view);
    data->Release();
    return true;
}

// Counts 1 for the node and one for each other holder, such as an open file. A folder or a missing
// path gives 0.
int MemoryFileSystem::GetFileRefCount(const char* path)
{
    Mutex::AutoLock lock(m_Mutex);
    Node* node = FindNode(GetRelativeCaseInsensitivePath(path));
    return node != nullptr && node->data != nullptr ? node->data->GetRefCount() : 0;
}

bool MemoryFileSystem::IsEmpty()
{
    Mutex::AutoLock lock(m_Mutex);
    // The root folder's node is created by the constructor and Delete refuses it, so a size of 1
    // means that nothing else is stored.
    return m_Nodes.size() == 1;
}
