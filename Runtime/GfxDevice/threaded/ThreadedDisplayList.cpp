/*
 * Replays recorded device commands with property values looked up afresh on each call. While the
 * client serializes, Call writes a command, the list's address and the values into the stream, and
 * Patch later copies those values from the stream into the recorded bytes. Otherwise
 * PatchImmediate looks up and copies in one pass, and the client's worker, if it has one, runs the
 * list at once. The stream carries no sizes or tags for the values, so WriteParameters and Patch
 * must walk the kinds and patches in the same order with the same byte counts.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

// Copies the recorded bytes, so the caller's buffer may go once this returns. The depth builds on
// the deepest list called while recording: with none the context holds 0 and this list gets 1;
// after calling a list of depth 2 it gets 3.
ThreadedDisplayList::ThreadedDisplayList(GfxDeviceClient& client, const void* data, uint32_t size, const DisplayListContext& context)
    : m_Client(client),
      m_Data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
      m_PatchInfo(context.patchInfo),
      m_ShadersSet(context.shadersSet),
      m_StencilRefWhenSkipped(context.stencilRefWhenSkipped),
      m_NestingDepth(context.nestedListDepth + 1)
{
    for (int i = 0; i < kShaderTypeCount; i++)
        m_ShadersActive[i] = context.shadersActive[i];
    // No AddRef here: the references counted while recording pass to this list, and its destructor
    // releases them.
    m_HeldLists = context.heldLists;
    m_HeldObjects = context.heldObjects;
}

ThreadedDisplayList::~ThreadedDisplayList()
{
    for (ThreadedDisplayList* list : m_HeldLists)
        list->Release();
    for (const ThreadSharedObject* object : m_HeldObjects)
        object->Release();
}

// A patch's bytes must lie inside the recorded data; a patch that does not is
// left out rather than written past the list.
static bool PatchFits(const GfxPatch& patch, uint32_t elementBytes, size_t dataSize)
{
    // The sum is taken in 64 bits so that a large offset cannot wrap round and seem to fit. In 40
    // bytes of data, a 16-byte value fits at offset 24 but not at 28.
    return static_cast<uint64_t>(patch.dataOffset) + elementBytes <= dataSize;
}

void ThreadedDisplayList::Call(const ShaderPropertySheet* properties)
{
    if (m_Client.IsSerializing())
    {
        DisplayListContext& context = m_Client.GetCurrentContext();
        if (m_Client.GetRecordingDepth() > 0)
        {
            // The worker's call stack holds kGfxMaxDisplayListDepth lists.
            if (m_NestingDepth + 1 > kGfxMaxDisplayListDepth)
            {
                // The list being recorded would be one level deeper than this one, which is too
                // deep. Nothing is written and no reference is taken; the flag in the context
                // marks the recording as failed.
                context.recordFailed = true;
                UpdateClientDevice();
                return;
            }
            // A maximum, not a sum: lists called one after another do not nest in each other, so
            // calling depths 1 and 2 leaves 2.
            context.nestedListDepth = std::max(context.nestedListDepth, m_NestingDepth);
            context.heldLists.push_back(this);
        }
        // Taken before the address goes into the stream, so that the list outlives its owner's
        // release. In a nested call this is the reference that the entry in heldLists stands for.
        AddRef();
        ThreadedStreamBuffer& stream = *m_Client.GetCurrentCommandQueue();
        stream.WriteValueType<uint32_t>(kGfxCmd_CallDisplayList);
        WriteGfxItem<ThreadedDisplayList*>(stream, this);
        WriteParameters(stream, properties);
    }
    else
    {
        // Must come before CallImmediate, which would otherwise run the list with the values of an
        // earlier call.
        PatchImmediate(properties);
        if (GfxDeviceWorker* worker = m_Client.GetWorker())
            worker->CallImmediate(this);
    }
    UpdateClientDevice();
}

// Brings the client's own record of device state to what the list leaves behind, since the client
// does not see the list's commands one by one during a replay.
void ThreadedDisplayList::UpdateClientDevice()
{
    // A list that set no shaders leaves the active flags as the caller had them.
    if (m_ShadersSet)
    {
        DisplayListContext& context = m_Client.GetCurrentContext();
        for (int i = 0; i < kShaderTypeCount; i++)
            context.shadersActive[i] = m_ShadersActive[i];
    }
    m_Client.SetStencilRefWhenStencilWasSkipped(m_StencilRefWhenSkipped);
}

// Fills out with the current value of one patch. Defaults go in first and found values overwrite
// them, so a missing property, a null sheet or a short array still yields defined bytes. The
// caller must provide room for every element of the patch.
void ThreadedDisplayList::FetchValues(GfxPatchKind kind, const GfxPatch& patch, const ShaderPropertySheet* properties, uint8_t* out) const
{
    const uint32_t count = kind == kGfxPatchTexture || kind == kGfxPatchBuffer ? 1u : patch.elementCount;
    const uint32_t elementSize = GfxPatchInfo::ElementSize(kind);
    memset(out, 0, count * elementSize);
    if (kind == kGfxPatchMatrix)
        for (uint32_t i = 0; i < count; i++)
            memcpy(out + i * elementSize, &Matrix4x4f::identity, elementSize);

    const BuiltinShaderParamValues& builtins = m_Client.GetBuiltinParamValues();
    if (patch.name.IsBuiltin())
    {
        // Strips the kind bits to leave a plain index into the builtin tables. Each branch below
        // checks it against its table's size, and elements past the end keep their defaults.
        const uint32_t index = patch.name.index & ~Prismel::FastPropertyName::kKindMask;
        if (kind == kGfxPatchFloat && index < kShaderVecCount)
            memcpy(out, &builtins.vectors[index].x, 4);
        else if (kind == kGfxPatchVector)
            for (uint32_t i = 0; i < count && index + i < kShaderVecCount; i++)
                memcpy(out + i * 16, &builtins.vectors[index + i], 16);
        else if (kind == kGfxPatchMatrix)
            for (uint32_t i = 0; i < count && index + i < kShaderMatCount; i++)
                memcpy(out + i * 64, &builtins.matrices[index + i], 64);
        else if (kind == kGfxPatchTexture && index < kShaderTexEnvCount)
            builtins.texEnvs[index].PrepareData(patch.gpuIndex, patch.samplerIndex, reinterpret_cast<GfxTextureParam*>(out));
        // Builtin names end here even when nothing was copied, so a sheet cannot override them.
        return;
    }
    if (properties == nullptr)
        return;

    static const ShaderPropertySheet::PropertyType kTypes[kGfxPatchKindCount] = {
        ShaderPropertySheet::kPropertyFloat, ShaderPropertySheet::kPropertyVector, ShaderPropertySheet::kPropertyMatrix,
        ShaderPropertySheet::kPropertyTexture, ShaderPropertySheet::kPropertyBuffer };
    // A stored location is used only where it names this patch's property in
    // the sheet at hand: a list may be called with another sheet than the
    // one it was recorded with.
    int index = properties->FindPropertyIndex(patch.name, kTypes[kind]);
    if (kind == kGfxPatchTexture && patch.location < 0)
        index = -1;   // textures are never searched by name
    if (index < 0)
        return;
    int offset = 0;
    unsigned arraySize = 0;
    properties->GetPropertyOffsetAndArraySize(index, offset, arraySize);
    if (kind == kGfxPatchTexture)
    {
        // The sampler and GPU slots come from the patch, the texture from the sheet.
        properties->GetTextureAt(offset).texEnv.PrepareData(patch.gpuIndex, patch.samplerIndex, reinterpret_cast<GfxTextureParam*>(out));
        return;
    }
    if (kind == kGfxPatchBuffer)
    {
        memcpy(out, &properties->GetValueAt<ComputeBufferID>(offset).m_ID, 4);
        return;
    }
    // A single value counts as an array of one; the copy never reads past
    // the sheet's value buffer.
    const uint32_t elements = arraySize == 0 ? 1u : arraySize;
    // Checks the whole array in the sheet, not just the part to be copied. With offset 32, two
    // elements and 16 bytes each, end is 64; a value buffer of 48 bytes leaves the defaults in
    // place.
    const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(elements) * elementSize;
    if (end > properties->GetValueBufferSize())
        return;
    // The shorter side decides. A patch of three matrices against an array of two copies two, and
    // the third stays identity.
    const uint32_t copied = std::min(elements, count);
    memcpy(out, properties->GetValueBuffer() + offset, copied * elementSize);
}

void ThreadedDisplayList::WriteParameters(ThreadedStreamBuffer& stream, const ShaderPropertySheet* properties) const
{
    for (int k = 0; k < kGfxPatchKindCount; k++)
    {
        const GfxPatchKind kind = static_cast<GfxPatchKind>(k);
        if (m_PatchInfo.patches[kind].empty())
            continue;
        // Reserves one block for all values of this kind, which are then packed in patch order.
        uint8_t* out = static_cast<uint8_t*>(stream.GetWriteDataPointer(m_PatchInfo.ItemSize(kind), 4));
        for (const GfxPatch& patch : m_PatchInfo.patches[kind])
        {
            FetchValues(kind, patch, properties, out);
            out += (kind == kGfxPatchTexture || kind == kGfxPatchBuffer ? 1u : patch.elementCount) * GfxPatchInfo::ElementSize(kind);
        }
    }
}

// Overwrites the recorded bytes in place, so it must run before the list's commands are read. A
// kind without patches is skipped because WriteParameters wrote no block for it.
void ThreadedDisplayList::Patch(ThreadedStreamBuffer& stream)
{
    for (int k = 0; k < kGfxPatchKindCount; k++)
    {
        const GfxPatchKind kind = static_cast<GfxPatchKind>(k);
        if (m_PatchInfo.patches[kind].empty())
            continue;
        const uint8_t* in = static_cast<const uint8_t*>(stream.GetReadDataPointer(m_PatchInfo.ItemSize(kind), 4));
        for (const GfxPatch& patch : m_PatchInfo.patches[kind])
        {
            const uint32_t bytes = (kind == kGfxPatchTexture || kind == kGfxPatchBuffer ? 1u : patch.elementCount) * GfxPatchInfo::ElementSize(kind);
            // A patch that does not fit is left out, but its bytes are still stepped over below;
            // otherwise every later patch of this kind would take its neighbour's value.
            if (PatchFits(patch, bytes, m_Data.size()))
                memcpy(m_Data.data() + patch.dataOffset, in, bytes);
            in += bytes;
        }
    }
}

void ThreadedDisplayList::PatchImmediate(const ShaderPropertySheet* properties)
{
    std::vector<uint8_t> values;
    for (int k = 0; k < kGfxPatchKindCount; k++)
    {
        const GfxPatchKind kind = static_cast<GfxPatchKind>(k);
        for (const GfxPatch& patch : m_PatchInfo.patches[kind])
        {
            const uint32_t bytes = (kind == kGfxPatchTexture || kind == kGfxPatchBuffer ? 1u : patch.elementCount) * GfxPatchInfo::ElementSize(kind);
            // One scratch buffer serves all patches; FetchValues clears it each time, so no value
            // carries over.
            values.resize(bytes);
            FetchValues(kind, patch, properties, values.data());
            if (PatchFits(patch, bytes, m_Data.size()))
                memcpy(m_Data.data() + patch.dataOffset, values.data(), bytes);
        }
    }
}
