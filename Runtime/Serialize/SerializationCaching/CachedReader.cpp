#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Utilities/LogAssert.h"

CachedReader::CachedReader()
    : m_ActivePosition(nullptr), m_CacheStart(nullptr), m_CacheEnd(nullptr), m_Cacher(nullptr), m_Block(-1),
      m_CacheSize(0), m_MinimumPosition(0), m_MaximumPosition(0), m_OutOfBoundsRead(false), m_WholeSource(false), m_ResourceImages()
{
}

core::string GetNicePath(const CacheReaderBase& cacher)
{
    return cacher.GetPathName();
}

core::string CachedReader::GetSerializedFilePathName() const
{
    return m_Cacher != nullptr ? m_Cacher->GetPathName() : core::string();
}

void CachedReader::LockBlock(int block)
{
    // A source locked whole has only block 0.
    if (!m_WholeSource || !m_Cacher->LockWholeSource(m_CacheStart, m_CacheEnd))
        m_Cacher->LockCacheBlock(block, m_CacheStart, m_CacheEnd);
    m_Block = block;
    ClipBlockToRange();
}

void CachedReader::ClipBlockToRange()
{
    // Every block is clipped to the range, so that a read past the range
    // always reaches the bounds test instead of the next object's bytes.
    const uint64_t blockStart = static_cast<uint64_t>(m_Block) * m_CacheSize;
    const uint64_t valid = static_cast<uint64_t>(m_CacheEnd - m_CacheStart);
    if (blockStart + valid > m_MaximumPosition)
        m_CacheEnd = m_CacheStart + (m_MaximumPosition > blockStart ? m_MaximumPosition - blockStart : 0);
    if (m_Cacher->LastReadFailed())
        Fail();
}

void CachedReader::Fail()
{
    m_OutOfBoundsRead = true;
    // An empty block: no fast path can hand out bytes from now on.
    m_CacheEnd = m_CacheStart;
}

void CachedReader::UnlockBlock()
{
    if (m_Block != -1)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
}

void CachedReader::InitRead(CacheReaderBase& cacher, size_t position, size_t size)
{
    m_Cacher = &cacher;
    m_MinimumPosition = position;
    m_MaximumPosition = position + size < position ? SIZE_MAX : position + size;
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    m_WholeSource = cacher.LockWholeSource(start, end);
    if (m_WholeSource)
    {
        // Locked once here; LockBlock locks it again only after an unlock.
        m_CacheSize = kWholeSourceBlockSize;
        m_CacheStart = start;
        m_CacheEnd = end;
        m_Block = 0;
        ClipBlockToRange();
    }
    else
    {
        m_CacheSize = cacher.GetCacheSize();
        LockBlock(static_cast<int>(position / m_CacheSize));
    }
    m_ActivePosition = m_CacheStart;
    SetPosition(position);
}

size_t CachedReader::End()
{
    const size_t position = GetPosition();
    OutOfBoundsError(position, 0);
    UnlockBlock();
    m_ActivePosition = m_CacheStart = m_CacheEnd = nullptr;
    return position;
}

void CachedReader::ReportCorruption(int line, const char* detail)
{
    core::string message("The file '");
    message.append(GetSerializedFilePathName());
    message.append("' is corrupted! Remove it and launch korvi again!\n");
    message.append(detail);
    DebugStringToFile(message.c_str(), 0, "Runtime/Serialize/SerializationCaching/CachedReader", line, 0x8011);
    Fail();
}

bool CachedReader::OutOfBoundsError(size_t position, size_t size)
{
    if (m_OutOfBoundsRead)
        return true;
    // A size that wraps the position lies beyond every source.
    const uint64_t end = size > UINT64_MAX - position ? UINT64_MAX : static_cast<uint64_t>(position) + size;
    if (m_Cacher->GetFileLength() < end)
        ReportCorruption(217, "[Position out of bounds!]");
    else if (m_MaximumPosition < end)
        ReportCorruption(223, "[Position out of bounds!]");
    else if (position < m_MinimumPosition)
        ReportCorruption(229, "[Position out of bounds!]");
    return m_OutOfBoundsRead;
}

size_t CachedReader::GetRemainingBytes() const
{
    // A range that reaches past its source has only the source's bytes.
    const size_t position = GetPosition();
    const size_t fileLength = m_Cacher != nullptr ? m_Cacher->GetFileLength() : 0;
    const size_t end = m_MaximumPosition < fileLength ? m_MaximumPosition : fileLength;
    return position < end ? end - position : 0;
}

bool CachedReader::ValidateElementCountSlow(int64_t count, size_t minimumElementSize)
{
    if (count == 0)
        return true;
    if (m_OutOfBoundsRead)
        return false;
    // 64-bit arithmetic: a count below 2^31 times a small size cannot overflow.
    if (count < 0 || static_cast<uint64_t>(count) * minimumElementSize > GetRemainingBytes())
    {
        ReportCorruption(__LINE__, "[Invalid element count!]");
        return false;
    }
    return true;
}

bool CachedReader::ReadIfAllThereAcrossBlocks(void* out, size_t size)
{
    if (m_OutOfBoundsRead || GetRemainingBytes() < size)
        return false;
    // The bytes exist. A run shorter than a block ends in the next block:
    // what is left of this one, then the rest from the next, with one
    // block change (what ReadSlow does, without its per-part checks).
    if (size <= m_CacheSize)
    {
        const size_t inBlock = BytesInBlock();
        if (inBlock != 0)
            memcpy(out, m_ActivePosition, inBlock);
        // The bytes are there, so the next position passes the bounds test:
        // at the start of the next block (the usual case) only the block
        // changes.
        const size_t next = GetPosition() + inBlock;
        if (next == static_cast<size_t>(m_Block + 1) * m_CacheSize)
        {
            UnlockBlock();
            LockBlock(static_cast<int>(next / m_CacheSize));
            m_ActivePosition = m_CacheStart;
        }
        else
            SetPosition(next);
        const size_t rest = size - inBlock;
        if (!m_OutOfBoundsRead && FitsInBlock(rest))
        {
            memcpy(static_cast<uint8_t*>(out) + inBlock, m_ActivePosition, rest);
            m_ActivePosition += rest;
            return true;
        }
        // A short block of the source, or one that failed to load.
        ReadSlow(static_cast<uint8_t*>(out) + inBlock, rest);
        return !m_OutOfBoundsRead;
    }
    // Read them as any read would.
    ReadSlow(out, size);
    return !m_OutOfBoundsRead;  // false when the source failed under the read
}

void CachedReader::SetPosition(size_t position)
{
    if (OutOfBoundsError(position, 0))
        return;
    const int block = static_cast<int>(position / m_CacheSize);
    if (block != m_Block)
    {
        UnlockBlock();
        LockBlock(block);
    }
    m_ActivePosition = m_CacheStart + (position - static_cast<size_t>(block) * m_CacheSize);
}

void CachedReader::Skip(size_t size)
{
    if (FitsInBlock(size))
    {
        m_ActivePosition += size;
        return;
    }
    const size_t position = GetPosition();
    if (!OutOfBoundsError(position, size))
        SetPosition(position + size);
}

void CachedReader::UpdateReadCache(void* data, size_t size)
{
    const size_t position = GetPosition();
    if (OutOfBoundsError(position, size))
    {
        memset(data, 0, size);
        return;
    }
    SetPosition(position);
    uint8_t* out = static_cast<uint8_t*>(data);
    size_t inBlock = BytesInBlock();
    if (inBlock > size)
        inBlock = size;
    memcpy(out, m_ActivePosition, inBlock);
    if (inBlock == size)
    {
        m_ActivePosition += size;
        return;
    }
    SetPosition(position + inBlock);
    const size_t rest = size - inBlock;
    if (m_OutOfBoundsRead || !FitsInBlock(rest))
    {
        // A short block of the source (or a failed block read).
        memset(out + inBlock, 0, rest);
        if (!m_OutOfBoundsRead)
            ReportCorruption(__LINE__, "[Position out of bounds!]");
        return;
    }
    memcpy(out + inBlock, m_ActivePosition, rest);
    m_ActivePosition += rest;
}

void CachedReader::ReadSlow(void* data, size_t size)
{
    size_t position = GetPosition();
    uint8_t* out = static_cast<uint8_t*>(data);
    if (OutOfBoundsError(position, size))
    {
        memset(out, 0, size);
        return;
    }
    const size_t offsetInBlock = position % m_CacheSize;
    if (offsetInBlock != 0)
    {
        size_t count = m_CacheSize - offsetInBlock;
        if (count > size)
            count = size;
        UpdateReadCache(out, count);
        out += count;
        size -= count;
        position += count;
    }
    const size_t wholeBlocks = size / m_CacheSize;
    if (wholeBlocks > 0 && !m_OutOfBoundsRead)
    {
        const size_t bytes = wholeBlocks * m_CacheSize;
        m_Cacher->DirectRead(out, position, bytes);
        if (m_Cacher->LastReadFailed())
            Fail();
        out += bytes;
        size -= bytes;
        position += bytes;
        SetPosition(position);
    }
    while (size > 0)
    {
        if (m_OutOfBoundsRead)
        {
            memset(out, 0, size);
            return;
        }
        const size_t count = size < m_CacheSize ? size : m_CacheSize;
        UpdateReadCache(out, count);
        out += count;
        size -= count;
    }
}

void CachedReader::ReadAt(void* data, size_t size, size_t position)
{
    // Compared and measured in size_t before a pointer is made: a position
    // far past the block (a damaged offset) must neither pass for the held
    // block nor form an address outside it.
    const size_t block = position / m_CacheSize;
    if (m_Block >= 0 && block == static_cast<size_t>(m_Block) && m_CacheStart != nullptr)
    {
        const size_t offset = position - block * m_CacheSize;
        const size_t held = static_cast<size_t>(m_CacheEnd - m_CacheStart);
        if (offset <= held && held - offset >= size)
        {
            uint8_t* at = m_CacheStart + offset;
            memcpy(data, at, size);
            m_ActivePosition = at + size;
            return;
        }
    }
    SetPosition(position);
    if (m_OutOfBoundsRead)
    {
        memset(data, 0, size);
        return;
    }
    UpdateReadCache(data, size);
}

void CachedReader::InitResourceImages(const ResourceImageGroup& group)
{
    for (int i = 0; i < kResourceImageCount; i++)
        m_ResourceImages[i] = group.resourceImages[i];
}

const uint8_t* CachedReader::FetchResourceImageData(ActiveResourceImage image, size_t offset, size_t size)
{
    ResourceImage* resource = (image >= 0 && image < kResourceImageCount) ? m_ResourceImages[image] : nullptr;
    if (resource != nullptr && resource->IsLoaded() && static_cast<uint64_t>(offset) + size <= resource->GetSize())
        return resource->GetData() + offset;
    core::string message("Resource image for '");
    message.append(GetSerializedFilePathName());
    message.append("' couldn't be loaded!");
    DebugStringToFile(message.c_str(), 0, "Runtime/Serialize/SerializationCaching/CachedReader", 89, kError);
    return nullptr;
}
