#pragma once
// A recorded list of rendering commands that scripts build once and attach
// to camera or light events (RenderEventsContext), or execute directly.
//
// The stream: per command a 32-bit RenderCommandType, then its record (the
// RenderCommand* structs below), then for some commands a variable part
// (a serialized property block, array elements). Every part is placed at
// 4-byte alignment, so records that hold pointers are never read or written
// in place: they are copied out of and into the stream with memcpy.
// Object references are recorded as instance IDs (0 for null) and resolved
// only when the buffer is flattened; the "resolved" fields are zero when
// recorded.
//
// Use in three steps (RenderingCommandBufferExecute.cpp): Flatten (main
// thread, before the owner renders) resolves the references, adds render
// nodes for the draws to a node queue, makes the temporary render textures
// and takes material references; Execute replays the stream on the device;
// Cleanup gives the textures and references back, clears every resolved
// field and starts a new flatten generation. Execution draws a node only
// when the buffer was flattened into that very queue in the current
// generation, so a buffer executed without a matching flatten (attached to a
// light and run under another camera, executed directly while attached,
// re-recorded in between) skips its draws, logged once per buffer.
//
// Nothing is validated while recording except what would corrupt the stream
// itself (array counts). Main thread only; the reference count is atomic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/GrowableBuffer.h"
#include "Runtime/Utilities/dynamic_array.h"

class Material;
class Mesh;
class Renderer;
class RenderNodeQueue;
class RenderTexture;
class Shader;
class ShaderPropertySheet;
class SharedMaterialData;
class Texture;
struct ShaderPassContext;

enum RenderCommandType
{
    kRenderCommandDrawRenderer = 0,
    kRenderCommandDrawMesh = 1,
    kRenderCommandDrawProcedural = 2,
    kRenderCommandDrawProceduralIndirect = 3,
    kRenderCommandSetRenderTarget = 4,
    kRenderCommandSetRenderTargetMulti = 5,
    kRenderCommandBlit = 6,
    kRenderCommandClearRenderTarget = 7,
    kRenderCommandGetTempRT = 8,
    kRenderCommandReleaseTempRT = 9,
    kRenderCommandSetGlobalFloat = 10,
    kRenderCommandSetGlobalVector = 11,
    kRenderCommandSetGlobalMatrix = 12,
    kRenderCommandSetGlobalTexture = 13,
    kRenderCommandSetGlobalFloatArray = 14,
    kRenderCommandSetGlobalVectorArray = 15,
    kRenderCommandSetGlobalMatrixArray = 16,
    kRenderCommandSetShadowSamplingMode = 17,
    kRenderCommandIssuePluginEvent = 18,
    // IDs from here on do not exist: a reader meeting one stops.
    kRenderCommandCount = 19
};

// How a render target reference is read (RenderingCommandBuffer::GetAndCheckRT).
enum BuiltinRenderTextureType
{
    // By property name: a temporary texture of the buffer; with name -1 the referenced object.
    kBuiltinRTPropertyName = 0,
    kBuiltinRTCurrentActive = 1,
    // The camera's target; a null texture is valid and means the back buffer.
    kBuiltinRTCameraTarget = 2,
    // 3..15: the camera's built-in render texture of that type.
    kBuiltinRTFirstCameraBuiltin = 3,
    kBuiltinRTCount = 16,
    // 16 and above: the referenced object itself (a blit from a texture uses 16).
    kBuiltinRTBindableTexture = 16
};

// A script-facing target: built-in type, property-name ID (-1 for none)
// and object instance ID.
struct RenderTextureParam
{
    int32_t type = kBuiltinRTCurrentActive;
    int32_t nameID = -1;
    int32_t instanceID = 0;

    RenderTextureParam() = default;
    RenderTextureParam(int32_t t, int32_t name, int32_t id) : type(t), nameID(name), instanceID(id) {}
};

// A target as the stream stores it: instance ID, type, property-name ID.
struct RenderCommandTarget
{
    int32_t instanceID;
    int32_t type;
    int32_t nameID;
};

// ---- records, in stream order of their fields

struct RenderCommandDrawRenderer
{
    int32_t rendererID;
    int32_t materialID;
    int16_t subMeshIndex;
    int16_t shaderPass;
    Shader* shader;
    SharedMaterialData* materialData;
    int32_t nodeIndex;
};

struct RenderCommandDrawMesh
{
    Matrix4x4f matrix;
    int32_t meshID;
    int32_t materialID;
    int16_t subMeshIndex;
    int16_t shaderPass;
    uint32_t propertiesSize;
    Shader* shader;
    SharedMaterialData* materialData;
    int32_t nodeIndex;
};

struct RenderCommandDrawProcedural
{
    Matrix4x4f matrix;
    int32_t materialID;
    int32_t shaderPass;
    int32_t topology;
    int32_t vertexCount;
    int32_t instanceCount;
    uint32_t propertiesSize;
    Shader* shader;
    SharedMaterialData* materialData;
};

struct RenderCommandDrawProceduralIndirect
{
    Matrix4x4f matrix;
    int32_t materialID;
    int32_t shaderPass;
    int32_t topology;
    uint32_t bufferID;
    uint32_t argsOffset;
    uint32_t propertiesSize;
    Shader* shader;
    SharedMaterialData* materialData;
};

struct RenderCommandSetRenderTarget
{
    RenderCommandTarget target;
    int32_t mipLevel;
    int32_t cubemapFace;
    int32_t depthSlice;
    RenderTexture* texture;
};

enum { kMaxCommandBufferColorTargets = 8 };

struct RenderCommandSetRenderTargetMulti
{
    int32_t colorCount;
    int32_t colorIDs[kMaxCommandBufferColorTargets];
    int32_t colorTypes[kMaxCommandBufferColorTargets];
    int32_t colorNames[kMaxCommandBufferColorTargets];
    RenderCommandTarget depth;
    int32_t mipLevel;
    int32_t cubemapFace;
    int32_t depthSlice;
    RenderTexture* colorTextures[kMaxCommandBufferColorTargets];
    RenderTexture* depthTexture;
    RenderSurfaceHandle colorSurfaces[kMaxCommandBufferColorTargets];
    RenderSurfaceHandle depthSurface;
};

struct RenderCommandBlit
{
    RenderCommandTarget source;
    RenderCommandTarget destination;
    int32_t materialID;
    int16_t shaderPass;
    Texture* sourceTexture;
    RenderTexture* destinationTexture;
    Shader* shader;
    SharedMaterialData* materialData;
};

struct RenderCommandClearRenderTarget
{
    ColorRGBAf color;
    uint32_t clearFlags;
    float depth;
    uint32_t stencil;
};

struct RenderCommandGetTempRT
{
    int32_t nameID;
    int32_t width;
    int32_t height;
    int32_t colorFormat;
    int32_t depthFormat;
    int32_t filterMode;
    int32_t readWrite;
    int32_t antiAliasing;
    int32_t reserved;
};

struct RenderCommandReleaseTempRT
{
    int32_t nameID;
};

struct RenderCommandSetGlobalFloat
{
    int32_t nameID;
    float value;
};

struct RenderCommandSetGlobalVector
{
    int32_t nameID;
    Vector4f value;
};

struct RenderCommandSetGlobalMatrix
{
    int32_t nameID;
    Matrix4x4f value;
};

struct RenderCommandSetGlobalTexture
{
    int32_t nameID;
    RenderCommandTarget target;
    // Any texture: a bindable one (type 16) need not be a render texture.
    Texture* texture;
};

// Followed by count elements of 4, 16 or 64 bytes.
struct RenderCommandSetGlobalArray
{
    int32_t nameID;
    int32_t count;
};

struct RenderCommandSetShadowSamplingMode
{
    RenderCommandTarget target;
    int32_t mode;
    RenderTexture* texture;
};

typedef void (*RenderPluginEventCallback)(int eventID);

struct RenderCommandIssuePluginEvent
{
    RenderPluginEventCallback callback;
    int32_t eventID;
};

#if __SIZEOF_POINTER__ == 4
// The record sizes of the 32-bit target, which tools that read streams rely on.
static_assert(sizeof(RenderCommandDrawRenderer) == 24, "draw renderer record");
static_assert(sizeof(RenderCommandDrawMesh) == 92, "draw mesh record");
static_assert(sizeof(RenderCommandDrawProcedural) == 96, "draw procedural record");
static_assert(sizeof(RenderCommandDrawProceduralIndirect) == 96, "draw procedural indirect record");
static_assert(sizeof(RenderCommandSetRenderTarget) == 28, "set render target record");
static_assert(sizeof(RenderCommandSetRenderTargetMulti) == 196, "set render targets record");
static_assert(sizeof(RenderCommandBlit) == 48, "blit record");
static_assert(sizeof(RenderCommandSetGlobalTexture) == 20, "set global texture record");
static_assert(sizeof(RenderCommandSetShadowSamplingMode) == 20, "set shadow sampling mode record");
static_assert(sizeof(RenderCommandIssuePluginEvent) == 8, "plugin event record");
#endif
static_assert(sizeof(RenderCommandSetGlobalFloat) == 8, "a set-global-float command is 12 bytes with its ID");
static_assert(sizeof(RenderCommandClearRenderTarget) == 28, "clear record");
static_assert(sizeof(RenderCommandGetTempRT) == 36, "get temporary render texture record");

// A read or write position in a command stream; every part is 4-aligned.
class RenderCommandStreamCursor
{
public:
    enum { kAlignment = 4 };
    static size_t Align(size_t value) { return (value + kAlignment - 1) & ~size_t(kAlignment - 1); }

    RenderCommandStreamCursor(const char* data, size_t size) : m_Data(data), m_Size(size) {}

    bool AtEnd() const { return m_Position >= m_Size; }
    size_t GetPosition() const { return m_Position; }
    // The next part of size bytes: its offset, or false when the stream is
    // shorter (a damaged stream ends the walk instead of reading past it).
    bool Take(size_t size, size_t& offset)
    {
        const size_t start = Align(m_Position);
        if (start > m_Size || size > m_Size - start)
            return false;
        offset = start;
        m_Position = start + Align(size);
        return true;
    }
    template<class T> bool Read(T& out, size_t* offset = nullptr)
    {
        size_t at;
        if (!Take(sizeof(T), at))
            return false;
        std::memcpy(&out, m_Data + at, sizeof(T));
        if (offset != nullptr)
            *offset = at;
        return true;
    }

private:
    const char* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

// The three fields flattening resolves in a draw record (draw renderer or
// draw mesh) at offset, written in place: the rest of the record stays.
template<class T>
void StoreResolvedDrawFields(char* data, size_t offset, Shader* shader, SharedMaterialData* materialData, int32_t nodeIndex)
{
    std::memcpy(data + offset + offsetof(T, shader), &shader, sizeof(shader));
    std::memcpy(data + offset + offsetof(T, materialData), &materialData, sizeof(materialData));
    std::memcpy(data + offset + offsetof(T, nodeIndex), &nodeIndex, sizeof(nodeIndex));
}

class RenderingCommandBuffer : public ThreadSharedObject
{
public:
    enum { kInitialCapacity = 256, kGrowStep = 8192 };
    static const char* const kDefaultName;

    struct TemporaryRT
    {
        int32_t nameID;
        RenderTexture* texture;
        // The record of the get command that made it, and the flatten
        // generation: execution finds the very texture each get made.
        size_t commandOffset;
        uint32_t generation;
    };

    // What each temporary name stands for at the current point of one walk
    // over the stream. A name reused after a release must reach the texture
    // got after the release, not the first one got under that name. A get
    // while the name is still held keeps the texture it holds; a release
    // changes nothing until the next get (the texture stays until Cleanup).
    class TempRTBindings
    {
    public:
        TempRTBindings() : m_Bindings(kMemTempAlloc) {}
        // made is null when the get made nothing: the name then resolves to nothing.
        void Get(int nameID, RenderTexture* made);
        void Release(int nameID);
        // False when the walk has met no get of the name yet.
        bool Find(int nameID, RenderTexture*& texture) const;

    private:
        struct Binding
        {
            int32_t nameID;
            RenderTexture* texture;
            bool held;
        };
        Binding* Lookup(int nameID);
        dynamic_array<Binding> m_Bindings;
    };

    explicit RenderingCommandBuffer(const MemLabelId& label = kMemDefault);
    // The stream, draw count, flag and name; no temporary textures (their
    // owner gives them back) and no material data.
    RenderingCommandBuffer(const MemLabelId& label, const RenderingCommandBuffer& other);

    // ---- recording
    void AddDrawRenderer(Renderer* renderer, Material* material, int subMeshIndex, int shaderPass);
    void AddDrawMesh(const Matrix4x4f& matrix, Mesh* mesh, Material* material, int subMeshIndex, int shaderPass,
                     const ShaderPropertySheet* properties);
    void AddDrawProcedural(const Matrix4x4f& matrix, Material* material, int shaderPass, GfxPrimitiveType topology, int vertexCount,
                           int instanceCount, const ShaderPropertySheet* properties);
    void AddDrawProceduralIndirect(const Matrix4x4f& matrix, Material* material, int shaderPass, GfxPrimitiveType topology,
                                   ComputeBufferID buffer, uint32_t argsOffset, const ShaderPropertySheet* properties);
    void AddSetRenderTarget(const RenderTextureParam& target, int mipLevel, int cubemapFace, int depthSlice);
    // colorCount outside 1..8 is refused (nothing recorded).
    void AddSetRenderTarget(int colorCount, const RenderTextureParam* colors, const RenderTextureParam& depth, int mipLevel, int cubemapFace,
                            int depthSlice);
    void AddBlitRenderTarget(const RenderTextureParam& source, const RenderTextureParam& destination, Material* material, int shaderPass);
    void AddClearRenderTarget(uint32_t clearFlags, const ColorRGBAf& color, float depth, uint32_t stencil);
    void AddGetTempRT(int nameID, int width, int height, RenderTextureFormat colorFormat, DepthBufferFormat depthFormat, int filterMode,
                      int readWrite, int antiAliasing);
    void AddReleaseTempRT(int nameID);
    void AddSetGlobalFloat(int nameID, float value);
    void AddSetGlobalVector(int nameID, const Vector4f& value);
    void AddSetGlobalMatrix(int nameID, const Matrix4x4f& value);
    void AddSetGlobalTexture(int nameID, const RenderTextureParam& target);
    // The arrays refuse a negative count or one whose bytes pass 32 bits
    // (false, nothing recorded).
    bool AddSetGlobalFloatArray(int nameID, const float* values, int count);
    bool AddSetGlobalVectorArray(int nameID, const Vector4f* values, int count);
    bool AddSetGlobalMatrixArray(int nameID, const Matrix4x4f* values, int count);
    void AddSetShadowSamplingMode(const RenderTextureParam& target, int mode);
    void AddIssuePluginEvent(RenderPluginEventCallback callback, int eventID);

    // ---- management
    // Empties the stream, zeroes the draw count, clears the global-state
    // flag; the temporary textures and material data stay until Cleanup.
    void ClearCommands();
    // The temporary textures back to the pool, the material references
    // released, every resolved field of the stream cleared, a new flatten generation.
    void Cleanup();
    // The first texture got under a name since Cleanup. Commands resolve
    // names through their walk's TempRTBindings instead.
    RenderTexture* FindTempRT(int nameID) const;
    int FindTempRTIndex(int nameID) const;
    // Null for null; else one reference on the material's shared data, kept until Cleanup.
    SharedMaterialData* AcquireAndRegisterSharedMaterialData(Material* material);

    // ---- use (RenderingCommandBufferExecute.cpp)
    void FlattenCommandBuffer(ShaderPassContext& passContext, RenderNodeQueue& queue);
    void ExecuteCommandBuffer(ShaderPassContext& passContext, const RenderNodeQueue& queue);
    void PostExecuteCommandBuffer(ShaderPassContext& passContext, RenderTexture* shadowMap);
    // Resolves a target by its type (see BuiltinRenderTextureType); texture
    // holds the flattened object on entry. False, with a warning logged once
    // per text, when it cannot be resolved.
    // With bindings a name resolves to what it stands for at that point of
    // the walk; without (or for a name the walk has not got yet), to FindTempRT.
    bool GetAndCheckRT(int type, int nameID, const char* label, Texture*& texture, const TempRTBindings* bindings = nullptr) const;

    // ---- queries
    size_t GetSizeInBytes() const { return m_Commands.GetUsed(); }
    const char* GetData() const { return m_Commands.GetData(); }
    int GetDrawCount() const { return m_DrawCount; }
    bool HoldsGlobalState() const { return m_HoldsGlobalState; }
    const KorviStr& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }
    const dynamic_array<TemporaryRT>& GetTemporaryRTs() const { return m_TemporaryRTs; }
    size_t GetMaterialDataCount() const { return m_MaterialData.size(); }
    uint32_t GetFlattenGeneration() const { return m_Generation; }

private:
    ~RenderingCommandBuffer() override;

    // Writes the command ID, then reserves size bytes for the record (4-aligned).
    char* BeginCommand(RenderCommandType type, size_t size);
    template<class T> void WriteCommand(RenderCommandType type, const T& record)
    {
        std::memcpy(BeginCommand(type, sizeof(T)), &record, sizeof(T));
    }
    char* Reserve(size_t size);
    void WriteProperties(const ShaderPropertySheet* properties, uint32_t size);
    bool AddSetGlobalArray(RenderCommandType type, int nameID, const void* values, int count, size_t elementSize);
    void ClearResolvedFields();
    // Whether a draw's node index refers to queue as it was flattened.
    bool IsFlattenedInto(const RenderNodeQueue& queue, int nodeIndex) const;
    // Set-global, temporary-texture binding and release commands, shared by
    // execution and post-execution; false ends the walk.
    bool ApplyGlobalStateCommand(int type, RenderCommandStreamCursor& cursor, ShaderPassContext& passContext, int previous,
                                 TempRTBindings& bindings);
    // The texture the get command whose record is at offset made in the
    // current generation's latest flatten; null when it made none.
    RenderTexture* FindTempRTMadeAt(size_t offset) const;
    void ReportStaleDraw() const;

    MemLabelId m_Label;
    GrowableBuffer m_Commands;
    int m_DrawCount = 0;
    bool m_HoldsGlobalState = false;
    dynamic_array<TemporaryRT> m_TemporaryRTs;
    dynamic_array<SharedMaterialData*> m_MaterialData;
    RenderTexture* m_BuiltinTargets[kBuiltinRTCount] = {};
    KorviStr m_Name;
    // Bumped by Cleanup and ClearCommands; the queue and generation of the last flatten.
    uint32_t m_Generation = 1;
    uint32_t m_FlattenedGeneration = 0;
    const RenderNodeQueue* m_FlattenedQueue = nullptr;
    uint64_t m_FlattenedQueueIdentity = 0;
    mutable bool m_ReportedStaleDraw = false;
    // Whether a flattening may have written resolved fields since they were last cleared.
    bool m_HasResolvedFields = false;
};

// Reads back a command stream: the IDs and record offsets in order, up to
// the first unknown ID or damaged record. For tools and tests.
struct RenderCommandStreamEntry
{
    int32_t type;
    size_t recordOffset;
    size_t recordSize;
    // The variable part after the record (property block or array elements).
    size_t extraOffset;
    size_t extraSize;
};
// False when the walk stopped before the end (an unknown ID or a short stream).
bool DecodeRenderCommandStream(const char* data, size_t size, dynamic_array<RenderCommandStreamEntry>& out);
// The record size of a command, 0 for an unknown ID.
size_t GetRenderCommandRecordSize(int type);
