/*
 * Keeps the patches of a parameter buffer in one list per kind, with a running element total
 * beside each list, and derives stream sizes from them.
 */
#include "Runtime/GfxDevice/GfxPatch.h"

void GfxPatchInfo::AddPatch(GfxPatchKind kind, const GfxPatch& patch)
{
    patches[kind].push_back(patch);
    // Totals count elements, not records: a patch with elementCount 3 adds one list entry but 3
    // here.
    totals[kind] += patch.elementCount;
}

void GfxPatchInfo::Clear()
{
    for (int kind = 0; kind < kGfxPatchKindCount; kind++)
    {
        patches[kind].clear();
        totals[kind] = 0;
    }
}

bool GfxPatchInfo::IsEmpty() const
{
    for (const std::vector<GfxPatch>& list : patches)
        if (!list.empty())
            return false;
    return true;
}

uint32_t GfxPatchInfo::GetTotalCount() const
{
    uint32_t total = 0;
    for (uint32_t count : totals)
        total += count;
    return total;
}

uint32_t GfxPatchInfo::ElementSize(GfxPatchKind kind)
{
    switch (kind)
    {
        case kGfxPatchFloat: return 4;
        case kGfxPatchVector: return 16;
        case kGfxPatchMatrix: return 64;
        case kGfxPatchTexture: return sizeof(GfxTextureParam);
        default: return 4;
    }
}

uint32_t GfxPatchInfo::ItemSize(GfxPatchKind kind) const
{
    // Textures and buffers patch one element each.
    const uint32_t count = kind == kGfxPatchTexture || kind == kGfxPatchBuffer ? static_cast<uint32_t>(patches[kind].size()) : totals[kind];
    // Vector patches of 3 and 1 elements give 4 * 16 = 64 bytes; two texture patches give 2 * 12 =
    // 24.
    return count * ElementSize(kind);
}
