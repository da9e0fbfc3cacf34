#pragma once
// Vertex formats: one MeshVertexFormat per distinct vertex layout (the eight
// channel descriptions), shared by every mesh and dynamic chunk with that
// layout, caching the device declarations made from it for each set of
// channels a shader reads (and each additional format drawn beside it).
//
// A shader may read channels the layout lacks: a missing texture coordinate
// repeats the latest present one below it; other missing channels the device
// allows (GraphicsCaps::defaultStreamChannelMask) are read from the device's
// default streams, 8 bytes per vertex in two groups: group 0 (colour and the
// texture coordinates) holds FF FF FF FF 00 00 00 00, group 1 (normal and
// tangent) 00 00 FF 00 FF 00 00 00. Declarations and the mesh buffers of a
// draw (AddDefaultStreamsToMeshBuffers) open those streams in the same
// first-need order, so they line up.
//
// The manager's formats live until the manager is destroyed at shutdown;
// pointers to them stay valid that long. The device owns the declarations:
// a format keeps them for the device generation (GetGfxDeviceGeneration)
// they were made at and forgets them on its own once a device was made,
// destroyed or swapped; ReleaseAll forgets them at once. Main thread only.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include "Runtime/Graphics/Mesh/VertexData.h"

class GfxDevice;
class VertexDeclaration;
struct MeshBuffers;
struct DrawBuffersRange;

// The two default-stream groups and where each channel sits in them, by
// channel - 1 for normal .. tangent; the position (never defaulted in
// practice) would read group 0 at offset 4.
enum { kDefaultStreamGroupCount = 2, kDefaultStreamStride = 8 };
extern const uint8_t kDefaultStreamGroup[kShaderChannelCount - 1];
extern const uint8_t kDefaultStreamOffset[kShaderChannelCount - 1];
// Every texture coordinate: always servable, by repeating a lower one.
enum { kAllTexCoordChannels = 0x78 };

class MeshVertexFormat
{
public:
    MeshVertexFormat(uint32_t id, const VertexChannelsInfo& channels, bool useRealDevice);

    uint32_t GetId() const { return m_Id; }
    uint32_t GetAvailableChannels() const { return m_AvailableChannels; }
    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    // 1 + the highest stream of a present channel; 1 when none is present.
    int GetUsedStreamCount() const;

    // The declaration for a shader reading requiredChannels, with the
    // streams of additionalFormat (may be null) after this format's own.
    // Null when the device makes none.
    VertexDeclaration* GetVertexDeclaration(uint32_t requiredChannels, const MeshVertexFormat* additionalFormat);
    // The channel descriptions a declaration of (requiredChannels, additionalFormat) has.
    VertexChannelsInfo BuildDeclarationChannels(uint32_t requiredChannels, const MeshVertexFormat* additionalFormat) const;
    VertexDeclaration* CreateVertexDeclaration(uint32_t requiredChannels, const MeshVertexFormat* additionalFormat);

    // The declarations kept for the current device generation.
    size_t GetCachedDeclarationCount() const;
    void ReleaseDeclarations()
    {
        m_Declarations.clear();
        m_LastDeclarationGeneration = 0;
        m_LastDeclaration = nullptr;
        s_DeclarationEpoch++;
    }
    // Grows whenever any format forgets its declarations: a holder of a
    // declaration from an earlier count must ask again.
    static uint32_t GetDeclarationEpoch() { return s_DeclarationEpoch; }

private:
    typedef std::pair<uint64_t, VertexDeclaration*> DeclarationEntry;

    uint32_t m_Id;
    uint32_t m_AvailableChannels;
    VertexChannelsInfo m_Channels;
    // Sorted by key: (additional format's id << 32) | the served channel
    // mask; made at device generation m_DeclarationsGeneration.
    std::vector<DeclarationEntry> m_Declarations;
    uint32_t m_DeclarationsGeneration = 0;
    // The entry asked for last, at device generation m_LastDeclarationGeneration
    // (0: none, as the generation counts from 1): a mesh is drawn by the same
    // shaders frame after frame, so most draws ask for it again.
    uint32_t m_LastDeclarationGeneration = 0;
    uint64_t m_LastDeclarationKey = 0;
    VertexDeclaration* m_LastDeclaration = nullptr;
    bool m_UseRealDevice;
    static inline uint32_t s_DeclarationEpoch = 0;
};

class MeshVertexFormatManager
{
public:
    MeshVertexFormatManager() {}
    MeshVertexFormatManager(const MeshVertexFormatManager&) = delete;
    MeshVertexFormatManager& operator=(const MeshVertexFormatManager&) = delete;

    // The one format of this layout, made (with the next number) on first request.
    MeshVertexFormat* GetMeshVertexFormat(const VertexChannelsInfo& channels);
    // The single-stream layout of the mask in the default channel formats.
    MeshVertexFormat* GetDefault(uint32_t channelMask);
    // Forgets every format's declarations (the formats stay).
    void ReleaseAll();
    uint32_t GetFormatCount() const { return m_Count; }

private:
    std::map<VertexChannelsInfo, MeshVertexFormat> m_Formats;
    uint32_t m_Count = 0;
};

MeshVertexFormatManager& GetMeshVertexFormatManager();
// Resolves every DefaultMeshVertexFormat; run once the device exists.
void InitializeMeshVertexFormatManager();

// A format declared statically by the code that draws with it; resolved by
// InitializeMeshVertexFormatManager (null before).
class DefaultMeshVertexFormat
{
public:
    // Room for every one the engine declares (at least twelve).
    enum { kMaxDefaultFormats = 32 };
    explicit DefaultMeshVertexFormat(uint32_t channelMask);
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    MeshVertexFormat* GetMeshVertexFormat() const { return m_Format; }
    void Resolve();

private:
    uint32_t m_ChannelMask;
    MeshVertexFormat* m_Format = nullptr;
};

// The formats the engine's own drawing uses (position ...; 159 is position,
// normal, colour, two texture coordinates and tangent: 60 bytes).
extern DefaultMeshVertexFormat gMeshVertexFormatPosColorUV;       // 13
extern DefaultMeshVertexFormat gMeshVertexFormatPosNormalColorUV; // 15
extern DefaultMeshVertexFormat gMeshVertexFormatPosColorUVTangent; // 141
extern DefaultMeshVertexFormat gMeshVertexFormatPosNormalColorUVTangent; // 143
extern DefaultMeshVertexFormat gMeshVertexFormatFull60;           // 159

// Appends, for each channel of required & the device's default-stream mask &
// ~available in channel order, the default stream of its group the first
// time that group is needed (room for vertexCount vertices, stride 8). Stops
// at the four streams MeshBuffers holds.
void AddDefaultStreamsToMeshBuffers(GfxDevice& device, MeshBuffers& buffers, uint32_t vertexCount, uint32_t requiredChannels,
    uint32_t availableChannels);
// The same for a draw range: room for base vertex + first vertex + vertex count.
void AddDefaultStreamsToMeshBuffers(GfxDevice& device, MeshBuffers& buffers, const DrawBuffersRange& range, uint32_t requiredChannels,
    uint32_t availableChannels);
