/*
 * Writes a sequential byte stream into a cacher that hands out memory one locked block at a time.
 * InitWrite must come first, as it locks block 0, and CompleteWriting last, as it releases the
 * held block and passes on the final length. In between, large writes are cut into pieces, and
 * each piece moves the position through SetPosition, which swaps the lock at a block boundary.
 */
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include <cinttypes>
#include "Runtime/Utilities/LogAssert.h"

void CachedWriter::InitWrite(CacheWriterBase& cacher)
{
    ActiveWriter& w = m_ActiveWriter;
    w.cacher = &cacher;
    w.block = 0;
    cacher.LockCacheBlock(0, w.cacheStart, w.cacheEnd);
    w.position = w.cacheStart;
}

bool CachedWriter::SetPosition(size_t position)
{
    ActiveWriter& w = m_ActiveWriter;
    const size_t blockSize = w.cacher->GetCacheSize();
    const size_t block = position / blockSize;
    if (block == static_cast<size_t>(w.block))
    {
        w.position = w.cacheStart + (position - block * blockSize);
        return true;
    }
    // The old block is unlocked before the next is locked, so pointers into it must not be used
    // afterwards.
    if (block == static_cast<size_t>(w.block) + 1)
    {
        w.cacher->UnlockCacheBlock(w.block);
        w.block = static_cast<int>(block);
        w.cacher->LockCacheBlock(w.block, w.cacheStart, w.cacheEnd);
        w.position = w.cacheStart + (position - block * blockSize);
        return true;
    }
    ErrorStringMsg("The cached writer cannot move from position %zu to %zu: it only moves forward within the next block",
                   GetPosition(), position);
    return false;
}

void CachedWriter::UpdateWriteCache(const void* data, size_t size)
{
    ActiveWriter& w = m_ActiveWriter;
    if (size > w.cacher->GetCacheSize())
        return;
    const size_t position = GetPosition();
    size_t inBlock = static_cast<size_t>(w.cacheEnd - w.position);
    if (inBlock > size)
        inBlock = size;
    // This part must be copied before SetPosition, which may replace the block pointers. With
    // 256-byte blocks, 8 bytes at position 252 put 4 here and 4 at the start of block 1.
    memcpy(w.position, data, inBlock);
    if (!SetPosition(position + size))
        return;
    const size_t rest = size - inBlock;
    if (rest > 0)
        memcpy(w.position - rest, static_cast<const uint8_t*>(data) + inBlock, rest);
}

void CachedWriter::WriteSlow(const void* data, size_t size)
{
    const size_t blockSize = m_ActiveWriter.cacher->GetCacheSize();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        // A piece no larger than a block crosses at most one boundary, the furthest SetPosition
        // can move.
        const size_t count = size < blockSize ? size : blockSize;
        UpdateWriteCache(in, count);
        in += count;
        size -= count;
    }
}

void CachedWriter::Align4Write()
{
    ActiveWriter& w = m_ActiveWriter;
    const size_t offset = static_cast<size_t>(w.position - w.cacheStart);
    // Rounds up to a multiple of 4: offset 5 gives 3 padding bytes, offset 8 none.
    const size_t padding = ((offset + 3) & ~size_t(3)) - offset;
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    if (padding > 0)
        Write(kZeros, padding);
}

bool CachedWriter::CompleteWriting()
{
    ActiveWriter& w = m_ActiveWriter;
    // Taken before the block pointers it depends on are cleared.
    const size_t position = GetPosition();
    w.cacher->UnlockCacheBlock(w.block);
    w.block = -1;
    w.position = w.cacheStart = w.cacheEnd = nullptr;
    return w.cacher->CompleteWriting(position);
}
