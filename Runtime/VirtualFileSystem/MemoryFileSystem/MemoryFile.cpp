/*
 * Turns positioned and sequential file calls into offset operations on a reference-counted byte
 * store. The position and the permission belong to this object, while the bytes may be shared with
 * other open files. The sequential calls run through the offset versions, which move the position
 * to the end of the bytes transferred. After Close the store pointer is null, and reads, writes
 * and seeks fail.
 */
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFileAdapter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileData.h"

#include <algorithm>

MemoryFile::MemoryFile(const MemLabelId& label, MemoryFileData* data, FilePermission permission)
    : m_Data(data), m_Permission(permission), m_Label(label), m_Position(0)
{
    // A new store already has a count of 1, which becomes this file's reference; only a store
    // handed in needs AddRef.
    if (m_Data != nullptr)
        m_Data->AddRef();
    else
        m_Data = new MultiBlocksMemoryFileData(label, MultiBlocksMemoryFileData::kDefaultBlockSize);
}

MemoryFile::~MemoryFile() { Close(); }

bool MemoryFile::Close()
{
    if (m_Data != nullptr)
        m_Data->Release();
    m_Data = nullptr;
    return true;
}

bool MemoryFile::Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    if (read != nullptr)
        *read = 0;
    if (m_Data == nullptr || (m_Permission != kReadPermission && m_Permission != kReadWritePermission))
        return false;
    // At or past the end is a successful read of zero bytes, and the position stays where it was.
    if (offset >= m_Data->Size())
        return true;
    const uint64_t count = m_Data->Read(offset, size, buffer);
    m_Position = offset + count;
    if (read != nullptr)
        *read = count;
    return true;
}

bool MemoryFile::Read(uint64_t size, void* buffer, uint64_t* read) { return Read(m_Position, size, buffer, read); }

bool MemoryFile::Write(uint64_t offset, uint64_t size, const void* buffer, uint64_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (m_Data == nullptr || m_Permission == kReadPermission)
        return false;
    const uint64_t count = m_Data->Write(offset, size, buffer);
    m_Position = offset + count;
    if (written != nullptr)
        *written = count;
    return true;
}

bool MemoryFile::Write(uint64_t size, const void* buffer, uint64_t* written) { return Write(m_Position, size, buffer, written); }

bool MemoryFile::Seek(int64_t offset, FileOrigin origin)
{
    if (m_Data == nullptr)
        return false;
    const uint64_t size = m_Data->Size();
    uint64_t base = origin == kBeginning ? 0 : origin == kCurrent ? m_Position : size;
    int64_t signedOffset = origin == kEnd ? -offset : offset;
    uint64_t target;
    if (signedOffset < 0)
    {
        // Negating the lowest int64_t directly would overflow, so 1 is added before the negation
        // and again after it. For -5 this gives 4 + 1 = 5.
        const uint64_t back = static_cast<uint64_t>(-(signedOffset + 1)) + 1;
        if (back > base)
            return false;
        target = base - back;
    }
    else
    {
        // Compares with the room left instead of adding first, so the sum cannot wrap. With size
        // 100 and base 40, an offset of 60 is accepted and 61 is refused.
        if (static_cast<uint64_t>(signedOffset) > size - std::min(base, size))
            return false;
        target = base + static_cast<uint64_t>(signedOffset);
    }
    // Still needed when SetLength has left the position beyond the end and the offset is 0.
    if (target > size)
        return false;
    m_Position = target;
    return true;
}

bool MemoryFile::SetLength(uint64_t length)
{
    if (m_Data == nullptr || m_Permission == kReadPermission)
        return false;
    m_Data->SetLength(length);
    return true;
}

uint64_t MemoryFile::Size() const { return m_Data != nullptr ? m_Data->Size() : 0; }

FileSystemEntry MemoryFile::CreateFileSystemEntry(const MemLabelId& label, FilePermission permission, void* bytes, uint64_t size,
                                                  bool takeOwnership)
{
    MemoryFileData* data = new SingleBlockMemoryFileData(label, bytes, size, takeOwnership);
    MemoryFile* file = new MemoryFile(label, data, permission);
    // The file took its own reference, so dropping the creator's leaves the file as sole holder.
    data->Release();
    return IFileAdapter::CreateEntry(file, true);
}
