#pragma once
// Patch records of a prepared parameter buffer: where a value that may
// change after the buffer was prepared (a global or built-in value, or one
// no sheet held) sits in the bytes, and how to find it again. A recorded
// display list brings every patched value up to date before each replay.
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/FastPropertyName.h"

enum GfxPatchKind { kGfxPatchFloat = 0, kGfxPatchVector = 1, kGfxPatchMatrix = 2, kGfxPatchTexture = 3, kGfxPatchBuffer = 4, kGfxPatchKindCount = 5 };

// One patched value.
struct GfxPatch
{
    // Where the value was found (index in its sheet's type range, the
    // texture's value offset, or the built-in number); -1 when it was not
    // found and the name is looked up at every replay.
    int32_t location = -1;
    Prismel::FastPropertyName name;
    // Offset of the value data (just after its entry header) in the bytes
    // the list replays.
    uint32_t dataOffset = 0;
    uint16_t elementCount = 1;
    int16_t gpuIndex = -1;      // texture patches: passed to the texture environment
    int16_t samplerIndex = -1;
};

struct GfxPatchInfo
{
    std::vector<GfxPatch> patches[kGfxPatchKindCount];
    // Patched elements per kind.
    uint32_t totals[kGfxPatchKindCount] = {};

    void AddPatch(GfxPatchKind kind, const GfxPatch& patch);
    void Clear();
    bool IsEmpty() const;
    // Total patched elements of all kinds.
    uint32_t GetTotalCount() const;
    // Bytes one element of the kind takes in the recorded data and in the stream.
    static uint32_t ElementSize(GfxPatchKind kind);
    // The size of the kind's item in the stream.
    uint32_t ItemSize(GfxPatchKind kind) const;
};
