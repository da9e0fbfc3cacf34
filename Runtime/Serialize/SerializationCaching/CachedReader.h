#pragma once
// Reads a byte range of a cacher block by block. Basic values take the fast
// path (one compare and a copy inside the locked block); everything else goes
// through the block path. A source lying in one piece of memory is locked
// whole, as one block holding the entire range: no read then changes blocks,
// and every read the range holds takes the fast path. A read outside the range or the source is reported
// once as file corruption, and from then on every read yields zero bytes, so
// an object read from a damaged file is filled with zeros, not garbage.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"

class CachedReader
{
public:
    CachedReader();

    // Starts reading size bytes of the cacher from position on.
    void InitRead(CacheReaderBase& cacher, size_t position, size_t size);
    // Stops reading (checks the final position, unlocks the block); returns
    // the position reached.
    size_t End();

    // Forced inline: a record's fields are read one by one, and a call per
    // field (the compiler's choice otherwise) costs more than the copy.
    __attribute__((always_inline)) void Read(void* data, size_t size)
    {
        if (FitsInBlock(size))
        {
            // Nothing to copy may meet a reader with no block (null pointers).
            if (size != 0)
                memcpy(data, m_ActivePosition, size);
            m_ActivePosition += size;
        }
        else
            ReadSlow(data, size);
    }
    template<class T>
    __attribute__((always_inline)) void Read(T& data) { Read(&data, sizeof(T)); }
    // One value at an absolute position.
    template<class T, class = typename std::enable_if<std::is_arithmetic<T>::value>::type>
    void Read(T& data, size_t position) { ReadAt(&data, sizeof(T), position); }

    // A stored boolean is one byte, and a damaged file may hold any value
    // there: every read of one goes through StoredByteToBool, so a bool never
    // holds anything but 0 or 1.
    static bool StoredByteToBool(uint8_t stored) { return stored != 0; }
    __attribute__((always_inline)) void Read(bool& data)
    {
        uint8_t stored = 0;
        Read(stored);
        data = StoredByteToBool(stored);
    }
    void Read(bool& data, size_t position)
    {
        uint8_t stored = 0;
        ReadAt(&stored, 1, position);
        data = StoredByteToBool(stored);
    }
    // count stored booleans into data, one byte each.
    void ReadBools(bool* data, size_t count)
    {
        for (size_t i = 0; i < count; i++)
            Read(data[i]);
    }

    // Reads the size bytes at the position, a multiple of 4, into out; false
    // (nothing read, nothing reported, the position kept) when the position
    // is not a multiple of 4, when the bytes do not all lie before the end
    // of the range and the source, or once failed. A caller that finds it
    // cannot use them steps back with Unread.
    __attribute__((always_inline)) bool ReadIfAllThereAligned4(void* out, size_t size)
    {
        if (((m_ActivePosition - m_CacheStart) & 3) != 0)
            return false;
        if (FitsInBlock(size))
        {
            // An empty source has no block memory (null pointers).
            if (size != 0)
                memcpy(out, m_ActivePosition, size);
            m_ActivePosition += size;
            return true;
        }
        return ReadIfAllThereAcrossBlocks(out, size);
    }
    // The size bytes at the position, a multiple of 4, when they all lie in
    // the current block: a pointer to them in the block, nothing consumed
    // (SkipPeeked moves past them); null otherwise. Decoding a record
    // straight from the block saves the copy (and its store-to-load stall).
    __attribute__((always_inline)) const uint8_t* PeekInBlockAligned4(size_t size) const
    {
        if (((m_ActivePosition - m_CacheStart) & 3) != 0 || !FitsInBlock(size))
            return nullptr;
        return m_ActivePosition;
    }
    // The bytes from the position, a multiple of 4, to the end of the
    // current block (the rest of the range, for a source locked whole): a
    // pointer to them in the block and their number in size, nothing
    // consumed; null (size 0) when the position is not a multiple of 4 or
    // no byte is left in the block.
    __attribute__((always_inline)) const uint8_t* PeekBlockRestAligned4(size_t& size) const
    {
        size = ((m_ActivePosition - m_CacheStart) & 3) != 0 ? 0 : BytesInBlock();
        return size != 0 ? m_ActivePosition : nullptr;
    }
    // Past size bytes a PeekInBlockAligned4 (or PeekBlockRestAligned4) handed out.
    __attribute__((always_inline)) void SkipPeeked(size_t size) { m_ActivePosition += size; }
    // Back over the size bytes just read.
    void Unread(size_t size) { SetPosition(GetPosition() - size); }
    void Skip(size_t size);
    void SetPosition(size_t position);
    size_t GetPosition() const
    {
        return static_cast<size_t>(m_Block) * m_CacheSize + static_cast<size_t>(m_ActivePosition - m_CacheStart);
    }
    // Rounds the position up to a multiple of 4 (blocks start at multiples
    // of 4). A block clipped to the range or the source may end off a
    // multiple of 4: rounding past its end is a move out of bounds.
    __attribute__((always_inline)) void Align4Read()
    {
        const size_t padding = static_cast<size_t>(-static_cast<intptr_t>(m_ActivePosition - m_CacheStart)) & 3;
        if (FitsInBlock(padding))
            m_ActivePosition += padding;
        else
            SetPosition(GetPosition() + padding);
    }

    // The bounds test: true (and reported once) when [position, position +
    // size) leaves the source or the range; true as well once failed.
    bool OutOfBoundsError(size_t position, size_t size);
    // An element count read from the stream is usable when it is not
    // negative and count × minimumElementSize bytes fit in what is left of
    // the range; otherwise it is reported as corruption and the reader fails.
    bool ValidateElementCount(int64_t count, size_t minimumElementSize)
    {
        // The block is clipped to the range and the source: a count whose
        // bytes fit in it fits in what is left (no failed reader has any).
        if (count == 0 || (count > 0 && minimumElementSize != 0 && static_cast<uint64_t>(count) <= BytesInBlock() / minimumElementSize))
            return true;
        return ValidateElementCountSlow(count, minimumElementSize);
    }
    bool HasFailed() const { return m_OutOfBoundsRead; }
    // Bytes left before the end of the range or of the source, whichever
    // comes first (0 when past it).
    size_t GetRemainingBytes() const;

    void InitResourceImages(const ResourceImageGroup& group);
    // A pointer into the loaded image; null (and logged) when it is not loaded.
    const uint8_t* FetchResourceImageData(ActiveResourceImage image, size_t offset, size_t size);

    core::string GetSerializedFilePathName() const;
    CacheReaderBase* GetCacher() { return m_Cacher; }
    size_t GetMinimumPosition() const { return m_MinimumPosition; }
    size_t GetMaximumPosition() const { return m_MaximumPosition; }

private:
    // The fast-path test: size bytes from the position lie in the block. The
    // position never passes the block's end, and a failed reader has an
    // empty block, so that every later read takes the path that yields zeros.
    bool FitsInBlock(size_t size) const { return BytesInBlock() >= size; }
    size_t BytesInBlock() const { return m_ActivePosition <= m_CacheEnd ? static_cast<size_t>(m_CacheEnd - m_ActivePosition) : 0; }
    void Fail();
    bool ValidateElementCountSlow(int64_t count, size_t minimumElementSize);
    bool ReadIfAllThereAcrossBlocks(void* out, size_t size);
    void ReadSlow(void* data, size_t size);
    void ReadAt(void* data, size_t size, size_t position);
    void UpdateReadCache(void* data, size_t size);
    void LockBlock(int block);
    void ClipBlockToRange();
    void UnlockBlock();
    void ReportCorruption(int line, const char* detail);

    // The block size of a source locked whole: every position of a range
    // lies in block 0 (a multiple of 4, as block sizes are).
    static constexpr size_t kWholeSourceBlockSize = SIZE_MAX & ~size_t(3);

    uint8_t* m_ActivePosition;
    uint8_t* m_CacheStart;
    uint8_t* m_CacheEnd;
    CacheReaderBase* m_Cacher;
    int m_Block;
    size_t m_CacheSize;
    size_t m_MinimumPosition;
    size_t m_MaximumPosition;
    bool m_OutOfBoundsRead;
    bool m_WholeSource;
    ResourceImage* m_ResourceImages[kResourceImageCount];
};

// The cacher's path name.
core::string GetNicePath(const CacheReaderBase& cacher);
