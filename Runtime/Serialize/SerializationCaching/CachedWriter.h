#pragma once
// Writes forward into a cacher block by block. The position moves only
// forward, by at most one block at a time; a move it cannot make is
// reported and refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/Serialize/SerializationCaching/CacheWriterBase.h"

class CachedWriter
{
public:
    struct ActiveWriter
    {
        uint8_t* position = nullptr;
        uint8_t* cacheStart = nullptr;
        uint8_t* cacheEnd = nullptr;
        int block = -1;
        CacheWriterBase* cacher = nullptr;
    };

    // Locks block 0 and starts at position 0.
    void InitWrite(CacheWriterBase& cacher);

    void Write(const void* data, size_t size)
    {
        ActiveWriter& w = m_ActiveWriter;
        if (static_cast<size_t>(w.cacheEnd - w.position) > size)
        {
            memcpy(w.position, data, size);
            w.position += size;
        }
        else
            WriteSlow(data, size);
    }
    template<class T>
    void Write(const T& value) { Write(&value, sizeof(T)); }

    // Zero bytes until the position is a multiple of 4.
    void Align4Write();
    size_t GetPosition() const
    {
        const ActiveWriter& w = m_ActiveWriter;
        return static_cast<size_t>(w.block) * w.cacher->GetCacheSize() + static_cast<size_t>(w.position - w.cacheStart);
    }
    // Only a position in the locked block or the next one can be honoured;
    // any other is reported and refused (false, nothing changes).
    bool SetPosition(size_t position);
    // Unlocks the block and tells the cacher the final length; its answer.
    bool CompleteWriting();

    CacheWriterBase* GetCacheBase() { return m_ActiveWriter.cacher; }

private:
    void WriteSlow(const void* data, size_t size);
    void UpdateWriteCache(const void* data, size_t size);

    ActiveWriter m_ActiveWriter;
};
