#include "Runtime/VirtualFileSystem/FileAccessor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

FileAccessor::~FileAccessor()
{
    Close();
}

bool FileAccessor::Open(const FileSystemEntry& entry, int permission, int)
{
    Close();
    int flags = permission == kFilePermissionWrite ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY;
    do
        m_Descriptor = open(entry.Path(), flags | O_CLOEXEC, 0644);
    while (m_Descriptor < 0 && errno == EINTR);
    m_Position = 0;
    return m_Descriptor >= 0;
}

bool FileAccessor::Close()
{
    if (m_Descriptor < 0)
        return true;
    int result = close(m_Descriptor);
    m_Descriptor = -1;
    m_Position = 0;
    return result == 0;
}

// pread/pwrite take a signed offset and at most SSIZE_MAX bytes per call.
static const uint64_t kMaxChunk = 0x40000000;
static const uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

bool FileAccessor::Read(uint64_t position, uint64_t size, void* buffer, uint64_t* count)
{
    uint64_t done = 0;
    bool ok = m_Descriptor >= 0 && position <= kMaxOffset && size <= kMaxOffset - position;
    while (ok && done < size)
    {
        uint64_t chunk = size - done < kMaxChunk ? size - done : kMaxChunk;
        ssize_t got = pread(m_Descriptor, static_cast<char*>(buffer) + done, chunk, static_cast<off_t>(position + done));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            ok = false;
        }
        else if (got == 0)
            break;
        else
            done += static_cast<uint64_t>(got);
    }
    if (count != nullptr)
        *count = done;
    return ok;
}

bool FileAccessor::Read(uint64_t size, void* buffer, uint64_t* count)
{
    uint64_t done = 0;
    bool ok = Read(m_Position, size, buffer, &done);
    m_Position += done;
    if (count != nullptr)
        *count = done;
    return ok;
}

bool FileAccessor::Write(uint64_t position, uint64_t size, const void* data, uint64_t* count)
{
    uint64_t done = 0;
    bool ok = m_Descriptor >= 0 && position <= kMaxOffset && size <= kMaxOffset - position;
    while (ok && done < size)
    {
        uint64_t chunk = size - done < kMaxChunk ? size - done : kMaxChunk;
        ssize_t put = pwrite(m_Descriptor, static_cast<const char*>(data) + done, chunk, static_cast<off_t>(position + done));
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            ok = false;
        }
        else if (put == 0)
            ok = false;
        else
            done += static_cast<uint64_t>(put);
    }
    if (count != nullptr)
        *count = done;
    return ok;
}

bool FileAccessor::Write(uint64_t size, const void* data, uint64_t* count)
{
    uint64_t done = 0;
    bool ok = Write(m_Position, size, data, &done);
    m_Position += done;
    if (count != nullptr)
        *count = done;
    return ok;
}

bool FileAccessor::SetLength(uint64_t length)
{
    return m_Descriptor >= 0 && length <= kMaxOffset && ftruncate(m_Descriptor, static_cast<off_t>(length)) == 0;
}
