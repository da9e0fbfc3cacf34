#pragma once
// One device vertex declaration per distinct vertex layout, made on first
// request by the derived cache. Reads of committed entries take no lock, so
// graphics-job threads may look layouts up concurrently; entries made since
// the last Commit live in a pending map under a mutex (a layout is made once).
//
// Frame-end rule: Commit and Clear change the committed map without a lock,
// so they run only when no thread is inside GetVertexDecl: the client
// commits at frame end after the frame's jobs have finished, Clear runs at
// destruction. Debug builds count the readers inside and stop on a Commit
// or Clear that would race with one.
#include <atomic>
#include <map>
#include "Runtime/Graphics/Mesh/VertexChannelsInfo.h"
#include "Runtime/Threads/Mutex.h"

class VertexDeclaration;

class VertexDeclarationCache
{
public:
    VertexDeclarationCache() {}
    // Does not destroy the declarations: a derived cache calls Clear in its own destructor.
    virtual ~VertexDeclarationCache() {}
    virtual VertexDeclaration* GetVertexDecl(const VertexChannelsInfo& channels);

    // Publishes the pending entries; see the frame-end rule above.
    void Commit();
    // Destroys every declaration (pending ones too) and empties both maps.
    void Clear();

    size_t GetCommittedCount() const { return m_Committed.size(); }
    size_t GetPendingCount();
    // Readers inside GetVertexDecl right now (debug builds; 0 otherwise).
    int GetReadersInside() const { return m_ReadersInside.load(); }

protected:
    virtual VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& channels) = 0;
    virtual void DestroyVertexDeclaration(VertexDeclaration* decl) = 0;

private:
    void CheckNoReaderInside(const char* operation) const;

    typedef std::map<VertexChannelsInfo, VertexDeclaration*> Map;
    Map m_Committed;
    Map m_Pending;
    Mutex m_PendingMutex;
    std::atomic<int> m_ReadersInside{ 0 };
};
