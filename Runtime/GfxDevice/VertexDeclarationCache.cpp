/*
 * Finds or creates one declaration per vertex layout, using two maps. GetVertexDecl searches the
 * committed map without a lock, then the pending map under its mutex, and creates what is missing
 * there. Commit moves pending entries across, and Clear commits before destroying. In debug builds
 * both abort if the reader count is not zero.
 */
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include <cstdlib>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
#if defined(NDEBUG)
    const bool kCountReaders = false;
#else
    const bool kCountReaders = true;
#endif

    // Drops the count on each return path of GetVertexDecl, and also if the factory throws.
    struct ReaderScope
    {
        explicit ReaderScope(std::atomic<int>& count) : m_Count(count)
        {
            if (kCountReaders)
                m_Count.fetch_add(1, std::memory_order_acq_rel);
        }
        ~ReaderScope()
        {
            if (kCountReaders)
                m_Count.fetch_sub(1, std::memory_order_acq_rel);
        }
        std::atomic<int>& m_Count;
    };
}

VertexDeclaration* VertexDeclarationCache::GetVertexDecl(const VertexChannelsInfo& channels)
{
    ReaderScope reader(m_ReadersInside);
    Map::const_iterator committed = m_Committed.find(channels);
    if (committed != m_Committed.end())
        return committed->second;

    // The lock is held through creation, so two threads asking for the same new layout cannot both
    // create it.
    Mutex::AutoLock lock(m_PendingMutex);
    Map::const_iterator pending = m_Pending.find(channels);
    if (pending != m_Pending.end())
        return pending->second;
    // A null result stays cached: the factory is not asked again for this layout.
    VertexDeclaration* decl = CreateVertexDeclaration(channels);
    m_Pending.insert(std::make_pair(channels, decl));
    return decl;
}

void VertexDeclarationCache::CheckNoReaderInside(const char* operation) const
{
    if (kCountReaders && m_ReadersInside.load(std::memory_order_acquire) != 0)
    {
        ErrorStringMsg("VertexDeclarationCache::%s while a reader is inside GetVertexDecl", operation);
        abort();
    }
}

void VertexDeclarationCache::Commit()
{
    CheckNoReaderInside("Commit");
    // insert would skip a key already committed, but GetVertexDecl searches the committed map
    // first, so no such key gets into pending.
    m_Committed.insert(m_Pending.begin(), m_Pending.end());
    m_Pending.clear();
}

void VertexDeclarationCache::Clear()
{
    // Committing first gathers every entry in one map, so a single loop destroys each once. Cached
    // nulls are passed to DestroyVertexDeclaration too.
    Commit();
    CheckNoReaderInside("Clear");
    for (Map::value_type& entry : m_Committed)
        DestroyVertexDeclaration(entry.second);
    m_Committed.clear();
}

size_t VertexDeclarationCache::GetPendingCount()
{
    Mutex::AutoLock lock(m_PendingMutex);
    return m_Pending.size();
}
