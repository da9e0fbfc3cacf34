/*
 * Forwards entry operations to a single IFile. Opening puts the adapter's file pointer into the
 * entry, and reads, writes and seeks then go through that pointer, answering false or 0 while it
 * is null. Closing only clears the pointer, so the file itself stays open and the entry can be
 * opened again.
 */
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFileAdapter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFile.h"

FileSystemEntry IFileAdapter::CreateEntry(IFile* file, bool ownsFile)
{
    return FileSystemEntry("", new IFileAdapter(file, ownsFile));
}

IFileAdapter::~IFileAdapter()
{
    if (m_OwnsFile)
        delete m_File;
}

void IFileAdapter::InitializeFileEntry(FileEntryData& entry)
{
    entry.handler = this;
    entry.accessorHandler = this;
    // Pairs with the fetch_sub in DestroyFileEntry. The count starts at 0, so the first entry
    // brings it to 1.
    m_Entries.fetch_add(1);
}

void IFileAdapter::DestroyFileEntry(FileEntryData&)
{
    // fetch_sub returns the value before the subtraction, so 1 means that this was the last entry.
    // No member may be touched after the delete.
    if (m_Entries.fetch_sub(1) == 1)
        delete this;
}

bool IFileAdapter::Open(FileEntryData& entry, FilePermission, FileAutoBehavior)
{
    if (m_File == nullptr || !m_File->IsOpen())
    {
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    entry.file = m_File;
    return true;
}

bool IFileAdapter::Close(FileEntryData& entry)
{
    entry.file = nullptr;
    return true;
}

#define KORVI_OPEN_FILE(entry) static_cast<IFile*>((entry).file)

bool IFileAdapter::Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    return entry.file != nullptr && KORVI_OPEN_FILE(entry)->Read(offset, size, buffer, read);
}

bool IFileAdapter::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read)
{
    return entry.file != nullptr && KORVI_OPEN_FILE(entry)->Read(size, buffer, read);
}

bool IFileAdapter::Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written)
{
    return entry.file != nullptr && KORVI_OPEN_FILE(entry)->Write(offset, size, buffer, written);
}

bool IFileAdapter::Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written)
{
    return entry.file != nullptr && KORVI_OPEN_FILE(entry)->Write(size, buffer, written);
}

bool IFileAdapter::Seek(FileEntryData& entry, int64_t offset, FileOrigin origin)
{
    return entry.file != nullptr && KORVI_OPEN_FILE(entry)->Seek(offset, origin);
}

uint64_t IFileAdapter::Position(FileEntryData& entry) { return entry.file != nullptr ? KORVI_OPEN_FILE(entry)->Position() : 0; }

bool IFileAdapter::SetLength(FileEntryData& entry, uint64_t length)
{
    return entry.file != nullptr && KORVI_OPEN_FILE(entry)->SetLength(length);
}

// Asks the adapter's own file and not entry.file, so the size is known before Open and after
// Close.
uint64_t IFileAdapter::Size(FileEntryData&) { return m_File != nullptr ? m_File->Size() : 0; }
