/*
 * Turns block locks and direct reads into asynchronous read commands and waits for their results.
 * A lock finds or requests its block in one of two slots, starts the following block in the other,
 * then waits only for its own. Slot i pairs m_Commands[i] with m_Cache[i], so a buffer may be
 * reused or freed only once its command is done. Both read paths clear m_LastReadFailed on entry,
 * so it describes the latest call only.
 */
#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

FileCacherRead::FileCacherRead(const core::string& path, size_t cacheSize, int)
    : m_CacheSize(cacheSize), m_FileSize(0), m_Path(PathToAbsolutePath(path)), m_RequestCount(0),
      m_LastReadFailed(false), m_FailureReported(false)
{
    const uint64_t length = ::GetFileLength(m_Path);
    // Where size_t has 32 bits a longer file is capped, not truncated to a small length.
    m_FileSize = length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(length);
    for (int i = 0; i < 2; i++)
        m_Cache[i].data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemFile, cacheSize, 16));
}

FileCacherRead::~FileCacherRead()
{
    for (int i = 0; i < 2; i++)
    {
        // The wait comes before the free because a read in flight still writes into the buffer.
        AsyncReadWaitDone(m_Commands[i]);
        KORVI_FREE(kMemFile, m_Cache[i].data);
    }
    AsyncReadWaitDone(m_DirectCommand);
    // Not waited for: a read of the file asked for later opens it again.
    AsyncReadRequestCloseFile(m_Path);
}

bool FileCacherRead::SetCacheSize(size_t size)
{
    // A locked block means a reader holds pointers into the buffer, which is freed below.
    if (size == 0 || size % 4 != 0 || m_Cache[0].locked || m_Cache[1].locked)
        return false;
    // The blocks held (or on their way) stay.
    if (size == m_CacheSize)
        return true;
    for (int i = 0; i < 2; i++)
    {
        // A read in flight still writes into the old buffer.
        AsyncReadWaitDone(m_Commands[i]);
        // Block numbers count in units of the cache size: block 2 starts at 8192 with 4096-byte
        // blocks but at 16384 with 8192-byte ones.
        m_Cache[i].block = -1;
        KORVI_FREE(kMemFile, m_Cache[i].data);
        m_Cache[i].data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemFile, size, 16));
    }
    m_CacheSize = size;
    return true;
}

bool FileCacherRead::Request(int block, AsyncReadCommand& command, CacheBlock& cacheBlock)
{
    const uint64_t offset = static_cast<uint64_t>(block) * m_CacheSize;
    if (block < 0 || offset >= m_FileSize)
        return false;
    const uint64_t left = m_FileSize - offset;
    command.fileName = m_Path;
    command.buffer = cacheBlock.data;
    // The last block is cut to the file: with 10000 bytes and 4096-byte blocks, block 2 gets 1808.
    // LockCacheBlock derives the block's end from this size.
    command.size = static_cast<uint32_t>(left < m_CacheSize ? left : m_CacheSize);
    // The read command addresses 32-bit offsets; beyond them the read fails
    // instead of wrapping around to the start of the file.
    command.offset = offset > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(offset);
    // Set before the bytes arrive, so a lock of a block being read ahead waits for that read
    // instead of issuing a second.
    cacheBlock.block = block;
    m_RequestCount++;
    AsyncReadRequest(command);
    return true;
}

int FileCacherRead::RequestBlock(int block)
{
    for (int i = 0; i < 2; i++)
        if (m_Cache[i].block == block)
            return i;
    // Slot 1 is taken unless its read is still running. The choice ignores the locked flag, so a
    // reader must unlock its block before locking another.
    if (m_Commands[1].GetStatus() == AsyncReadCommand::kInProgress)
    {
        AsyncReadWaitDone(m_Commands[0]);
        Request(block, m_Commands[0], m_Cache[0]);
        return 0;
    }
    Request(block, m_Commands[1], m_Cache[1]);
    return 1;
}

void FileCacherRead::ReportFailure(const AsyncReadCommand& command)
{
    m_LastReadFailed = true;
    if (m_FailureReported)
        return;
    m_FailureReported = true;
    ErrorStringMsg("Failed to read %u bytes at offset %u of '%s'", command.size, command.offset, m_Path.c_str());
}

void FileCacherRead::LockCacheBlock(int block, uint8_t*& start, uint8_t*& end)
{
    m_LastReadFailed = false;
    // An empty file ends here even for block 0; no slot is locked and no failure is flagged.
    if (block < 0 || static_cast<uint64_t>(block) * m_CacheSize >= m_FileSize)
    {
        // Past the end of the file: a block without bytes.
        start = end = m_Cache[0].data;
        return;
    }
    const int slot = RequestBlock(block);
    const int other = 1 - slot;
    // Started before the wait below so both reads can overlap; at the end of the file Request
    // refuses and the slot keeps its block.
    if (m_Commands[other].GetStatus() != AsyncReadCommand::kInProgress && m_Cache[other].block != block + 1)
        Request(block + 1, m_Commands[other], m_Cache[other]);
    AsyncReadCommand& command = m_Commands[slot];
    AsyncReadWaitDone(command);
    m_Cache[slot].locked = true;
    start = m_Cache[slot].data;
    end = start + command.size;
    // The offset test catches blocks whose offset was capped in Request: block 65536 of 65536
    // bytes starts at 4294967296, one past UINT32_MAX.
    if (command.GetStatus() != AsyncReadCommand::kCompleted || command.offset != static_cast<uint64_t>(block) * m_CacheSize)
    {
        // Never hand back what an earlier read left in the buffer.
        memset(m_Cache[slot].data, 0, command.size);
        ReportFailure(command);
        // The next lock of this block asks the file again.
        m_Cache[slot].block = -1;
    }
}

void FileCacherRead::UnlockCacheBlock(int block)
{
    // A block whose read failed was renumbered -1 while locked, so its unlock has to match that
    // too.
    for (int i = 0; i < 2; i++)
        if (m_Cache[i].locked && (m_Cache[i].block == block || m_Cache[i].block == -1))
        {
            m_Cache[i].locked = false;
            return;
        }
}

void FileCacherRead::DirectRead(void* buffer, size_t position, size_t size)
{
    m_LastReadFailed = false;
    // The position is tested first because the unsigned subtraction would wrap. The range is only
    // logged here.
    if (position > m_FileSize || m_FileSize - position < size)
        DebugStringToFile("m_FileSize - position < size", 0, "Runtime/Serialize/SerializationCaching/FileCacherRead", 73, 0x8011);
    if (static_cast<uint64_t>(position) + size > UINT32_MAX)
    {
        memset(buffer, 0, size);
        // No read is issued; the command is filled in only for the failure message.
        m_DirectCommand.size = static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);
        m_DirectCommand.offset = position > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(position);
        ReportFailure(m_DirectCommand);
        return;
    }
    m_DirectCommand.fileName = m_Path;
    m_DirectCommand.buffer = buffer;
    m_DirectCommand.size = static_cast<uint32_t>(size);
    m_DirectCommand.offset = static_cast<uint32_t>(position);
    AsyncReadRequest(m_DirectCommand);
    AsyncReadWaitDone(m_DirectCommand);
    if (m_DirectCommand.GetStatus() != AsyncReadCommand::kCompleted)
    {
        memset(buffer, 0, size);
        ReportFailure(m_DirectCommand);
    }
}
