/*
 * Forwards file operations to the accessor handler of the entry it holds, passing that entry along
 * so the handler can find the open file in it. Open stores its own copy of the entry, Close and
 * the destructor give the file back, and AdoptLockedFile takes over a file that is already open.
 * The transfer calls clear their count first and answer false when there is no handler.
 */
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

FileAccessor::~FileAccessor()
{
    Close();
}

bool FileAccessor::Open(const FileSystemEntry& entry, int permission, int behavior)
{
    // The old file is closed while m_Entry still describes it; the assignment below releases and
    // overwrites those fields.
    Close();
    // Copying an entry does not share its open file, so the caller's entry and this accessor stay
    // independent.
    m_Entry = entry;
    // Set before the handler answers, so it stays true when the open fails. IsOpen therefore looks
    // at the entry's file as well.
    m_IsOpen = true;
    if (m_Entry.accessorHandler == nullptr)
        return false;
    return m_Entry.accessorHandler->Open(m_Entry, static_cast<FilePermission>(permission), static_cast<FileAutoBehavior>(behavior));
}

bool FileAccessor::Open(const char* path, int permission, int behavior)
{
    // The temporary entry resolves the path to its handlers; m_Entry keeps a copy after it is
    // gone.
    return Open(FileSystemEntry(path), permission, behavior);
}

bool FileAccessor::Close()
{
    if (!m_IsOpen)
        return true;
    if (m_Entry.accessorHandler == nullptr)
        return false;
    return m_Entry.accessorHandler->Close(m_Entry);
}

void FileAccessor::AdoptLockedFile(FileSystemEntry& locked)
{
    Close();
    m_Entry = locked;
    // The copy above leaves file null, so the pointer is moved by hand.
    m_Entry.file = locked.file;
    // Without this both entries would own the same file, and destroying the lock's entry would
    // release it under this accessor.
    locked.file = nullptr;
    m_IsOpen = true;
}

bool FileAccessor::Read(uint64_t size, void* buffer, uint64_t* read)
{
    // Cleared first so that the count is defined even when no handler is there to set it. A null
    // pointer means the caller does not want the count.
    if (read != nullptr)
        *read = 0;
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->Read(m_Entry, size, buffer, read);
}

bool FileAccessor::Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    if (read != nullptr)
        *read = 0;
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->Read(m_Entry, offset, size, buffer, read);
}

bool FileAccessor::Write(uint64_t size, const void* buffer, uint64_t* written)
{
    if (written != nullptr)
        *written = 0;
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->Write(m_Entry, size, buffer, written);
}

bool FileAccessor::Write(uint64_t offset, uint64_t size, const void* buffer, uint64_t* written)
{
    if (written != nullptr)
        *written = 0;
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->Write(m_Entry, offset, size, buffer, written);
}

bool FileAccessor::Seek(int64_t offset, FileOrigin origin)
{
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->Seek(m_Entry, offset, origin);
}

uint64_t FileAccessor::Position()
{
    // 0 is also the answer without a handler, so it does not prove that a file is open at its
    // start.
    return m_Entry.accessorHandler != nullptr ? m_Entry.accessorHandler->Position(m_Entry) : 0;
}

uint64_t FileAccessor::Size()
{
    return m_Entry.accessorHandler != nullptr ? m_Entry.accessorHandler->Size(m_Entry) : 0;
}

bool FileAccessor::SetLength(uint64_t length)
{
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->SetLength(m_Entry, length);
}

bool FileAccessor::ReplaceContents(uint64_t size, const void* buffer, uint64_t* written)
{
    if (written != nullptr)
        *written = 0;
    return m_Entry.accessorHandler != nullptr && m_Entry.accessorHandler->ReplaceContents(m_Entry, size, buffer, written);
}

uint64_t FileAccessor::OpenFileSize()
{
    return m_Entry.accessorHandler != nullptr ? m_Entry.accessorHandler->OpenFileSize(m_Entry) : 0;
}
