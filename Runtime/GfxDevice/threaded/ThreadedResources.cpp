/*
 * Resolves client vertex declarations to real ones and manages the lifetime of the shared
 * declaration cache. The cache makes proxies that hold only a channel layout and hands them out
 * cast to VertexDeclaration; GetRealDecl casts them back and fills in the real object on demand.
 * Each AddReference needs one matching Release.
 */
#include "Runtime/GfxDevice/threaded/ThreadedResources.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

ThreadedVertexDeclarationCache* ThreadedVertexDeclarationCache::s_Shared = nullptr;

VertexDeclaration* GetRealDecl(GfxDevice& device, VertexDeclaration* declaration)
{
    if (declaration == nullptr)
        return nullptr;
    ThreadedVertexDeclaration* decl = reinterpret_cast<ThreadedVertexDeclaration*>(declaration);
    const uint32_t generation = GetGfxDeviceGeneration();
    // A changed generation forces a new lookup, because the stored pointer came from an earlier
    // device.
    if (decl->realDecl == nullptr || decl->realGeneration != generation)
    {
        decl->realDecl = device.GetVertexDeclaration(decl->channels);
        decl->realGeneration = generation;
    }
    return decl->realDecl;
}

ThreadedVertexDeclarationCache* ThreadedVertexDeclarationCache::AddReference()
{
    // A new cache starts with a count of 1, so the creating call adds nothing.
    if (s_Shared == nullptr)
        s_Shared = KORVI_NEW(ThreadedVertexDeclarationCache, kMemGfxDevice)();
    else
        s_Shared->m_RefCount.fetch_add(1);
    return s_Shared;
}

void ThreadedVertexDeclarationCache::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (s_Shared != nullptr && s_Shared->m_RefCount.fetch_sub(1) == 1)
        KORVI_DELETE(s_Shared, kMemGfxDevice);
}

VertexDeclaration* ThreadedVertexDeclarationCache::CreateVertexDeclaration(const VertexChannelsInfo& channels)
{
    ThreadedVertexDeclaration* decl = KORVI_NEW(ThreadedVertexDeclaration, kMemGfxThread)();
    decl->channels = channels;
    return reinterpret_cast<VertexDeclaration*>(decl);
}

void ThreadedVertexDeclarationCache::DestroyVertexDeclaration(VertexDeclaration* decl)
{
    ThreadedVertexDeclaration* threaded = reinterpret_cast<ThreadedVertexDeclaration*>(decl);
    KORVI_DELETE(threaded, kMemGfxThread);
}
