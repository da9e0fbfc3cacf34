/*
 * Maps paths to open read handles in a fixed set of slots. Each request raises a counter that is
 * stamped on the slot it uses, so the smallest stamp marks the slot to recycle. A returned File
 * stays owned by its slot, and a later request or forced close may close it.
 */
#include "Runtime/File/OpenFileCache.h"
#include "Runtime/Utilities/LogAssert.h"

void OpenFileCache::CloseSlot(Slot& slot)
{
    if (slot.file.IsValid())
        slot.file.Close();
    slot.path.clear();
    slot.stamp = 0;
}

File* OpenFileCache::OpenCached(const core::string& path)
{
    m_UseCounter++;
    for (Slot& slot : m_Slots)
    {
        // Free slots have an empty path; the first test keeps an empty request from matching one.
        if (!slot.path.empty() && slot.path == path)
        {
            slot.stamp = m_UseCounter;
            return &slot.file;
        }
    }

    // Free slots carry stamp 0, so they are taken before any used one; among
    // equal stamps the lowest slot wins.
    Slot* victim = &m_Slots[0];
    for (Slot& slot : m_Slots)
        if (slot.stamp < victim->stamp)
            victim = &slot;
    // Closing comes before opening, so a failed open leaves this slot free and its former file
    // uncached.
    CloseSlot(*victim);

    if (!victim->file.Open(path, File::kReadPermission, File::kNormalBehavior))
    {
        ErrorStringMsg("Could not open file %s for read", path.c_str());
        victim->path.clear();
        victim->stamp = 0;
        return nullptr;
    }
    victim->path = path;
    victim->stamp = m_UseCounter;
    return &victim->file;
}

void OpenFileCache::ForceClose(const core::string& path)
{
    for (Slot& slot : m_Slots)
    {
        if (!slot.path.empty() && slot.path == path)
        {
            CloseSlot(slot);
            return;
        }
    }
}

void OpenFileCache::ForceCloseAll()
{
    for (Slot& slot : m_Slots)
        CloseSlot(slot);
}

bool OpenFileCache::IsCached(const core::string& path) const
{
    for (const Slot& slot : m_Slots)
        if (!slot.path.empty() && slot.path == path)
            return true;
    return false;
}
