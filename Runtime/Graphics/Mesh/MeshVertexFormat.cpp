/*
 * Turns vertex layouts into device declarations and gives draws the default streams those
 * declarations refer to. GetVertexDeclaration reduces a shader's channel mask to a key, looks it
 * up in the format's cache and on a miss builds a channel table for the device.
 * AddDefaultStreamsToMeshBuffers makes the same channel walk on the buffer side, so a change to
 * the order, the groups or the texture coordinate rule in one must be made in the other.
 * Statically declared formats first register themselves in a list;
 * InitializeMeshVertexFormatManager later resolves their masks through the manager.
 */
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include <algorithm>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/RuntimeStatic.h"

const uint8_t kDefaultStreamGroup[kShaderChannelCount - 1] = { 1, 0, 0, 0, 0, 0, 1 };
const uint8_t kDefaultStreamOffset[kShaderChannelCount - 1] = { 0, 0, 4, 4, 4, 4, 4 };

namespace
{
    const uint8_t kVertexDefaultGroup = 0;
    const uint8_t kVertexDefaultOffset = 4;

    uint8_t DefaultGroupOf(int channel) { return channel == 0 ? kVertexDefaultGroup : kDefaultStreamGroup[channel - 1]; }
    uint8_t DefaultOffsetOf(int channel) { return channel == 0 ? kVertexDefaultOffset : kDefaultStreamOffset[channel - 1]; }

    uint32_t PresentChannels(const VertexChannelsInfo& channels)
    {
        uint32_t mask = 0;
        for (int c = 0; c < kShaderChannelCount; c++)
            if (channels.channels[c].IsValid())
                mask |= 1u << c;
        return mask;
    }

    RuntimeStatic<MeshVertexFormatManager> s_VertexFormatManager(kMemVertexData, 16, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);

    // The statically declared formats, appended by their constructors
    // (static initialisation, before main).
    DefaultMeshVertexFormat* s_DefaultFormats[DefaultMeshVertexFormat::kMaxDefaultFormats];
    // Constant-initialised, so it is already 0 when the first DefaultMeshVertexFormat constructor
    // runs, even one in another translation unit.
    int s_DefaultFormatCount = 0;
}

// ---------------------------------------------------------------- MeshVertexFormat

MeshVertexFormat::MeshVertexFormat(uint32_t id, const VertexChannelsInfo& channels, bool useRealDevice)
    : m_Id(id), m_AvailableChannels(PresentChannels(channels)), m_Channels(channels), m_UseRealDevice(useRealDevice)
{
}

int MeshVertexFormat::GetUsedStreamCount() const
{
    int highest = 0;
    // Channel masks ascend, so the walk can end once the mask exceeds m_AvailableChannels: no
    // present channel lies above its highest bit.
    for (ShaderChannelIterator it; it.IsValid() && it.GetMask() <= m_AvailableChannels; ++it)
        if (m_Channels.channels[it.channel].IsValid())
            highest = std::max<int>(highest, m_Channels.channels[it.channel].stream);
    return highest + 1;
}

VertexDeclaration* MeshVertexFormat::GetVertexDeclaration(uint32_t requiredChannels, const MeshVertexFormat* additionalFormat)
{
    // Dropping bits here lets requests that differ only in them share one entry. With a layout of
    // 0x09 and an empty default mask, a request for 0x13 becomes 0x11: the normal goes, the second
    // texture coordinate stays.
    const uint32_t served = requiredChannels & (m_AvailableChannels | GetGraphicsCaps().defaultStreamChannelMask | kAllTexCoordChannels);
    // The manager numbers formats from 1, so 0 in the upper half can stand for no additional
    // format. Number 7 with mask 0x03 gives 0x0000000700000003.
    const uint64_t key = (static_cast<uint64_t>(additionalFormat != nullptr ? additionalFormat->m_Id : 0) << 32) | served;
    const uint32_t generation = GetGfxDeviceGeneration();
    if (m_LastDeclarationGeneration == generation && m_LastDeclarationKey == key)
        return m_LastDeclaration;
    if (m_DeclarationsGeneration != generation)
    {
        // Made for a device that is gone or no longer current: only forgotten,
        // since their device destroyed (or still owns) them.
        m_Declarations.clear();
        m_DeclarationsGeneration = generation;
    }
    // Yields either the entry itself or the place where inserting keeps the vector sorted. The
    // search must follow the clear above, which would invalidate the iterator.
    std::vector<DeclarationEntry>::iterator it = std::lower_bound(m_Declarations.begin(), m_Declarations.end(), key,
        [](const DeclarationEntry& entry, uint64_t k) { return entry.first < k; });
    VertexDeclaration* declaration = nullptr;
    if (it != m_Declarations.end() && it->first == key)
        declaration = it->second;
    else
    {
        declaration = CreateVertexDeclaration(served, additionalFormat);
        // A null declaration is stored as well, so the device is not asked again for that key
        // until the entries are forgotten.
        m_Declarations.insert(it, DeclarationEntry(key, declaration));
    }
    m_LastDeclarationKey = key;
    m_LastDeclaration = declaration;
    m_LastDeclarationGeneration = generation;
    return declaration;
}

size_t MeshVertexFormat::GetCachedDeclarationCount() const
{
    // Entries of an older generation stay in the vector until the next GetVertexDeclaration clears
    // them, so they are counted as none here.
    return m_DeclarationsGeneration == GetGfxDeviceGeneration() ? m_Declarations.size() : 0;
}

VertexChannelsInfo MeshVertexFormat::BuildDeclarationChannels(uint32_t requiredChannels, const MeshVertexFormat* additionalFormat) const
{
    // From here on this is the next free stream number: the own streams come first, then those of
    // the additional format, then the default streams.
    int streams = GetUsedStreamCount();
    VertexChannelsInfo additional;
    if (additionalFormat != nullptr)
    {
        // Works on a copy, as the shift below must not reach the shared format. If this format
        // uses two streams, the additional format's stream 0 becomes stream 2.
        additional = additionalFormat->m_Channels;
        for (int c = 0; c < kShaderChannelCount; c++)
            if (additional.channels[c].IsValid())
                additional.channels[c].stream = static_cast<uint8_t>(additional.channels[c].stream + streams);
        streams += additionalFormat->GetUsedStreamCount();
    }

    const uint32_t defaultMask = GetGraphicsCaps().defaultStreamChannelMask;
    // -1 marks a group without a stream so far; the first channel that needs the group opens it.
    int groupStream[kDefaultStreamGroupCount] = { -1, -1 };
    VertexChannelsInfo out;
    const ChannelInfo* latestTexCoord = nullptr;
    for (ShaderChannelIterator it; it.IsValid() && it.GetMask() <= requiredChannels; ++it)
    {
        const int c = it.channel;
        const ChannelInfo* source = additional.channels[c].IsValid() ? &additional.channels[c] : &m_Channels.channels[c];
        const bool isTexCoord = c >= kShaderChannelTexCoord0 && c <= kShaderChannelTexCoord3;
        // Noted before the test for required channels, so a coordinate the shader does not read
        // can still be repeated: a request for the second alone finds the first.
        if (isTexCoord && source->IsValid())
            latestTexCoord = source;
        if ((requiredChannels & it.GetMask()) == 0)
            continue;
        // The order of these cases matters: real data, then a repeated coordinate, then a default
        // stream. A channel that fits none keeps its initial, absent description.
        if (source->IsValid())
            out.channels[c] = *source;
        else if (isTexCoord && latestTexCoord != nullptr)
            out.channels[c] = *latestTexCoord;
        else if ((defaultMask & it.GetMask()) != 0)
        {
            const uint8_t group = DefaultGroupOf(c);
            // With one own stream and normal, colour and tangent missing, the normal opens stream
            // 1, colour opens stream 2, and the tangent goes back to stream 1 at offset 4.
            if (groupStream[group] < 0)
                groupStream[group] = streams++;
            ChannelInfo& info = out.channels[c];
            info.stream = static_cast<uint8_t>(groupStream[group]);
            info.offset = DefaultOffsetOf(c);
            info.format = kChannelFormatColor;
            info.dimension = 4;
        }
    }
    return out;
}

VertexDeclaration* MeshVertexFormat::CreateVertexDeclaration(uint32_t requiredChannels, const MeshVertexFormat* additionalFormat)
{
    const VertexChannelsInfo channels = BuildDeclarationChannels(requiredChannels, additionalFormat);
    GfxDevice& device = m_UseRealDevice ? GetRealGfxDevice() : GetGfxDevice();
    return device.GetVertexDeclaration(channels);
}

// ---------------------------------------------------------------- manager

MeshVertexFormat* MeshVertexFormatManager::GetMeshVertexFormat(const VertexChannelsInfo& channels)
{
    std::map<VertexChannelsInfo, MeshVertexFormat>::iterator it = m_Formats.find(channels);
    if (it == m_Formats.end())
    {
        // Counted up before use, so the first format gets 1 and 0 stays free for the declaration
        // key. Map nodes do not move on later insertions, which keeps the returned pointer valid.
        m_Count++;
        it = m_Formats.emplace(channels, MeshVertexFormat(m_Count, channels, false)).first;
    }
    return &it->second;
}

MeshVertexFormat* MeshVertexFormatManager::GetDefault(uint32_t channelMask)
{
    ChannelInfo channels[kShaderChannelCount];
    BuildSingleStreamChannelInfo(channelMask, VertexLayouts::kVertexChannelsDefault, channels);
    // Goes through the common lookup, so a mesh with this same layout shares the format.
    return GetMeshVertexFormat(VertexChannelsInfo(channels));
}

void MeshVertexFormatManager::ReleaseAll()
{
    for (std::map<VertexChannelsInfo, MeshVertexFormat>::iterator it = m_Formats.begin(); it != m_Formats.end(); ++it)
        it->second.ReleaseDeclarations();
}

MeshVertexFormatManager& GetMeshVertexFormatManager()
{
    return *s_VertexFormatManager;
}

// ---------------------------------------------------------------- default formats

DefaultMeshVertexFormat::DefaultMeshVertexFormat(uint32_t channelMask) : m_ChannelMask(channelMask)
{
    // Stores the bare address, so the object must outlive the uses of the list. The order across
    // translation units is unspecified, but Resolve does not depend on it.
    if (s_DefaultFormatCount < kMaxDefaultFormats)
        s_DefaultFormats[s_DefaultFormatCount++] = this;
}

void DefaultMeshVertexFormat::Resolve()
{
    m_Format = GetMeshVertexFormatManager().GetDefault(m_ChannelMask);
}

void InitializeMeshVertexFormatManager()
{
    for (int i = 0; i < s_DefaultFormatCount; i++)
        s_DefaultFormats[i]->Resolve();
}

namespace
{
    // Position with colour, normals, texture coordinates and tangents in the
    // combinations the engine's own geometry (immediate drawing, sprites,
    // text, particles, lines, the GUI) is written in.
    DefaultMeshVertexFormat s_FormatPos(0x01);
    // Nothing in this file reads these objects by name: declaring them puts their masks on the
    // list, and so their formats get made at initialisation.
    DefaultMeshVertexFormat s_FormatPosColor(0x05);
    DefaultMeshVertexFormat s_FormatPosUV(0x09);
    DefaultMeshVertexFormat s_FormatPosNormalUV(0x0B);
    DefaultMeshVertexFormat s_FormatPosUV01(0x19);
    DefaultMeshVertexFormat s_FormatPosColorUV01(0x1D);
    DefaultMeshVertexFormat s_FormatPosNormalColorUV01(0x1F);
}
DefaultMeshVertexFormat gMeshVertexFormatPosColorUV(0x0D);
DefaultMeshVertexFormat gMeshVertexFormatPosNormalColorUV(0x0F);
// One bit per channel: 0x8D is 0x80 tangent + 0x08 first texture coordinate + 0x04 colour + 0x01
// position.
DefaultMeshVertexFormat gMeshVertexFormatPosColorUVTangent(0x8D);
DefaultMeshVertexFormat gMeshVertexFormatPosNormalColorUVTangent(0x8F);
DefaultMeshVertexFormat gMeshVertexFormatFull60(0x9F);

// ---------------------------------------------------------------- default streams

void AddDefaultStreamsToMeshBuffers(GfxDevice& device, MeshBuffers& buffers, uint32_t vertexCount, uint32_t requiredChannels,
    uint32_t availableChannels)
{
    // Every draw comes here: only the missing channels are visited, lowest first.
    uint32_t missing = requiredChannels & GetGraphicsCaps().defaultStreamChannelMask & ~availableChannels;
    bool groupAdded[kDefaultStreamGroupCount] = { false, false };
    while (missing != 0)
    {
        // The loop condition guarantees a set bit, without which the result of __builtin_ctz is
        // undefined. For 0x86 it gives channel 1, and the next line leaves 0x84.
        const int channel = __builtin_ctz(missing);
        missing &= missing - 1;
        // Bits are taken from the lowest up, so once one lies past the last channel the rest do
        // too.
        if (channel >= kShaderChannelCount)
            break;
        const uint32_t bit = 1u << channel;
        // A texture coordinate with a present one below it repeats that one
        // in the declaration and opens no stream there: none here either, or
        // the streams after it would not line up.
        const bool isTexCoord = channel >= kShaderChannelTexCoord0 && channel <= kShaderChannelTexCoord3;
        // bit - 1 selects the channels below. For the second coordinate, 0x10 - 1 = 0x0F, and a
        // present first one (0x08) makes the test true.
        if (isTexCoord && (availableChannels & kAllTexCoordChannels & (bit - 1)) != 0)
            continue;
        const uint8_t group = DefaultGroupOf(channel);
        if (groupAdded[group])
            continue;
        groupAdded[group] = true;
        if (buffers.vertexStreamCount >= kMaxVertexStreams)
            return;
        // The position in the array is the stream number the declaration uses, so the buffers must
        // already hold the mesh's own streams and those of an additional format.
        buffers.vertexStreams[buffers.vertexStreamCount++] = device.GetDefaultVertexBuffer(group, vertexCount);
    }
}

void AddDefaultStreamsToMeshBuffers(GfxDevice& device, MeshBuffers& buffers, const DrawBuffersRange& range, uint32_t requiredChannels,
    uint32_t availableChannels)
{
    // The sum is one past the last vertex of the range: base 10, first 100 and count 200 ask for
    // 310 vertices.
    AddDefaultStreamsToMeshBuffers(device, buffers, range.baseVertex + range.firstVertex + range.vertexCount, requiredChannels,
        availableChannels);
}
