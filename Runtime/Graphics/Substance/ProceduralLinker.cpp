/*
 * Gives a generator state its own aligned copy of graph bytes, or marks the whole list of
 * materials broken when it cannot.
 */
#include "Runtime/Graphics/Substance/ProceduralLinker.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Substance/ProceduralMaterialData.h"
#include "Runtime/Utilities/LogAssert.h"

bool AddSubstanceGraphData(SubstanceData* substanceData, const void* bytes, size_t length, std::vector<ProceduralMaterialData*>& materials)
{
    // A null state skips the allocation and shares the failure path below.
    void* block = substanceData != nullptr ? KORVI_MALLOC_ALIGNED_NULL(kMemSubstance, length, 32) : nullptr;
    if (block != nullptr)
    {
        if (length != 0)
            memcpy(block, bytes, length);
        // The old block goes only once the new one is filled, so bytes may point into it. Blocks
        // flagged graphDataNotOwned are left to their owner.
        if (substanceData->graphData != nullptr && !substanceData->graphDataNotOwned)
            KORVI_FREE(kMemSubstance, substanceData->graphData);
        substanceData->graphData = block;
        substanceData->graphDataNotOwned = false;
        return true;
    }
    ErrorString("Could not allocate memory for Substance linked data");
    SetMaterialsBroken(materials);
    // The caller must not use substanceData after a false result unless it holds another
    // reference.
    if (substanceData != nullptr)
        substanceData->Release();
    return false;
}

void SetMaterialsBroken(std::vector<ProceduralMaterialData*>& materials)
{
    for (size_t i = materials.size(); i-- > 0;)
        if (materials[i] != nullptr)
            materials[i]->m_Flags |= ProceduralMaterialData::kBrokenFlag;
}
