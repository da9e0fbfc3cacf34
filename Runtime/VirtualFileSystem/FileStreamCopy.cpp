/*
 * Copies a file through one heap buffer, alternating reads and writes until the size taken at the
 * start is reached. The result is true only when exactly that many bytes were written and the
 * target closed successfully.
 */
#include "Runtime/VirtualFileSystem/FileStreamCopy.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/Allocator/MemoryManager.h"

bool CopyFileContents(const FileSystemEntry& source, const FileSystemEntry& target)
{
    FileAccessor reader;
    FileAccessor writer;
    if (!reader.Open(source, kReadPermission) || !writer.Open(target, kWritePermission))
        return false;
    const uint64_t size = reader.Size();
    const uint64_t chunk = size < kFileCopyChunkSize ? size : kFileCopyChunkSize;
    if (chunk == 0)
        return writer.Close();
    void* buffer = KORVI_MALLOC(kMemTempAlloc, static_cast<size_t>(chunk));
    uint64_t written = 0;
    bool ok = true;
    while (written < size)
    {
        uint64_t got = 0;
        // If the source ends early, ok stays true; the final comparison of written with size turns
        // that into a failure.
        if (!reader.Read(chunk, buffer, &got) || got == 0)
            break;
        uint64_t put = 0;
        if (!writer.Write(got, buffer, &put) || put != got)
        {
            ok = false;
            break;
        }
        written += put;
    }
    KORVI_FREE(kMemTempAlloc, buffer);
    // Close stands first in the expression so that it also runs after a failed write.
    ok = writer.Close() && ok;
    return ok && written == size;
}
