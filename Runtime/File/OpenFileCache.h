#pragma once
// The few files the read thread keeps open, reused by path and recycled least
// recently used first. Only the read thread touches it.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/File/File.h"

class OpenFileCache
{
public:
    enum { kSlotCount = 5 };

    OpenFileCache() {}
    ~OpenFileCache() { ForceCloseAll(); }
    OpenFileCache(const OpenFileCache&) = delete;
    OpenFileCache& operator=(const OpenFileCache&) = delete;

    // The open file for path, opened for reading in the least recently used
    // slot when it is not cached; null (with a logged error) when it cannot be
    // opened.
    File* OpenCached(const core::string& path);
    void ForceClose(const core::string& path);
    void ForceCloseAll();

    // Whether a slot holds path open (for diagnostics and tests).
    bool IsCached(const core::string& path) const;

private:
    struct Slot
    {
        File file;
        core::string path;
        int32_t stamp = 0;
    };

    void CloseSlot(Slot& slot);

    Slot m_Slots[kSlotCount];
    int32_t m_UseCounter = 0;
};
