/*
 * Allocates and frees the index arrays behind the visible lists, which have no destructor and so
 * must be destroyed by hand.
 */
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Allocator/MemoryManager.h"

void InitIndexList(IndexList& list, uint32_t capacity)
{
    // Any array already held is overwritten, not freed. Zero capacity gives a null pointer, which
    // DestroyIndexList accepts.
    list.indices = capacity != 0
        ? static_cast<uint32_t*>(malloc_internal(sizeof(uint32_t) * capacity, 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__))
        : nullptr;
    list.size = 0;
    list.reservedSize = int32_t(capacity);
}

void DestroyIndexList(IndexList& list)
{
    if (list.indices != nullptr)
        free_alloc_internal(list.indices, kMemTempJobAlloc);
    // Clearing the fields makes a second destroy harmless and lets the list be initialised again.
    list.indices = nullptr;
    list.size = 0;
    list.reservedSize = 0;
}

void CreateCullingOutput(const RendererCullData* renderers, CullingOutput& output)
{
    for (int list = 0; list < kVisibleListCount; ++list)
        InitIndexList(output.visible[list], uint32_t(renderers[list].rendererCount));
}

void DestroyCullingOutput(CullingOutput& output)
{
    for (int list = 0; list < kVisibleListCount; ++list)
        DestroyIndexList(output.visible[list]);
}
