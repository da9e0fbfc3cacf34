// Recording and bookkeeping of command buffers; flattening and execution
// are in RenderingCommandBufferExecute.cpp.
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include <cstddef>
#include <limits>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

// Records rendering work as a stream of bytes: a 4-byte command ID, a plain record, then for some
// commands a variable block of properties or array values. The Add functions store instance IDs
// and leave the fields for pointers, node indices and surfaces empty; flattening fills those in
// later. Cleanup gives back the temporary textures and material references behind them and wipes
// the fields again, while ClearCommands empties the stream itself. One walker steps through the
// stream for wiping and for decoding, so what is written here and the size functions further down
// must agree on every layout.
const char* const RenderingCommandBuffer::kDefaultName = "Unnamed command buffer";

namespace
{
    // A null object is stored as ID 0. Records carry IDs rather than object pointers, so recording
    // keeps no reference to the object.
    int32_t InstanceIDOf(const Object* object)
    {
        return object != nullptr ? object->GetInstanceID() : 0;
    }

    // Keeps the three fields that identify the target. The caller's parameter need not outlive the
    // Add call.
    RenderCommandTarget ToStored(const RenderTextureParam& param)
    {
        RenderCommandTarget target;
        target.instanceID = param.instanceID;
        target.type = param.type;
        target.nameID = param.nameID;
        return target;
    }

    // Copies bytes instead of assigning through a cast pointer, because a record in the stream is
    // aligned to 4 bytes and T may need more, as a pointer does on 64-bit platforms.
    template<class T> void PutField(char* record, size_t offset, const T& value)
    {
        std::memcpy(record + offset, &value, sizeof(T));
    }

    // A null sheet counts as 0 bytes, which WriteProperties takes as nothing to write and the
    // walker as no block after the record.
    uint32_t PropertiesSize(const ShaderPropertySheet* properties)
    {
        return properties != nullptr ? properties->GetSerializeSize() : 0;
    }
}

RenderingCommandBuffer::RenderingCommandBuffer(const MemLabelId& label)
    : m_Label(label), m_Commands(kInitialCapacity, kGrowStep), m_TemporaryRTs(label), m_MaterialData(label), m_Name(kDefaultName)
{
}

// Copies the commands with the draw count and global-state flag that describe them. The list of
// temporary textures and the list of material references start empty.
RenderingCommandBuffer::RenderingCommandBuffer(const MemLabelId& label, const RenderingCommandBuffer& other)
    : m_Label(label), m_Commands(other.m_Commands), m_DrawCount(other.m_DrawCount), m_HoldsGlobalState(other.m_HoldsGlobalState),
      m_TemporaryRTs(label), m_MaterialData(label), m_Name(other.m_Name)
{
    // The temporary textures and material references stay the original's
    // alone: two owners would give them back to the pool twice. The copy's
    // resolved fields name none of them.
    m_HasResolvedFields = true;
    // The flag had to be raised first: this function returns at once when it is false, and the
    // copied bytes may hold pointers if the original had been flattened.
    ClearResolvedFields();
}

RenderingCommandBuffer::~RenderingCommandBuffer()
{
    // Owners call Cleanup after every use; what is left here is given back too.
    Cleanup();
}

// Extends the stream by size bytes, rounded up to the alignment, and returns where they start.
// With 20 bytes used and a size of 10, the block starts at 20 and the used size becomes 32. The
// returned pointer is good until the next Reserve, which may enlarge the buffer and move it.
char* RenderingCommandBuffer::Reserve(size_t size)
{
    const size_t start = RenderCommandStreamCursor::Align(m_Commands.GetUsed());
    const size_t end = start + RenderCommandStreamCursor::Align(size);
    // Repeats until the whole block fits, since a single command with a large array or sheet may
    // need far more than one growth step.
    while (end > m_Commands.GetCapacity())
        m_Commands.EnlargeBuffer(m_Commands.GetCapacity(), end);
    // Padding bytes are written too, so a stream's bytes are all defined.
    std::memset(m_Commands.GetData() + m_Commands.GetUsed(), 0, end - m_Commands.GetUsed());
    // Raised after the zeroing above, which needs the old used size to know where the new bytes
    // begin.
    m_Commands.SetUsed(end);
    return m_Commands.GetData() + start;
}

// Writes the ID and returns the place for the record, whose bytes are zero at this point. The
// caller must fill the record before it reserves anything else.
char* RenderingCommandBuffer::BeginCommand(RenderCommandType type, size_t size)
{
    // One reservation for both: the ID is 4 bytes, so the record starts
    // right after it at the stream's alignment.
    const int32_t id = type;
    static_assert(sizeof(id) == RenderCommandStreamCursor::kAlignment, "the record follows its ID without padding");
    // The ID and record are reserved together so that the stream cannot grow between them and
    // leave the returned pointer stale.
    char* at = Reserve(sizeof(id) + size);
    std::memcpy(at, &id, sizeof(id));
    return at + sizeof(id);
}

// Must directly follow the record that declares the same size, because the walker looks for the
// block right behind that record. The size is passed in rather than asked for again, so the
// declared and the reserved size are one number.
void RenderingCommandBuffer::WriteProperties(const ShaderPropertySheet* properties, uint32_t size)
{
    if (size == 0)
        return;
    // Serialized straight into the stream: the block is the sheet's byte form.
    properties->SerializeTo(reinterpret_cast<uint8_t*>(Reserve(size)));
}

// Sub-mesh and pass are stored in 16 bits, so they must lie within -32768 to 32767.
void RenderingCommandBuffer::AddDrawRenderer(Renderer* renderer, Material* material, int subMeshIndex, int shaderPass)
{
    RenderCommandDrawRenderer record = {};
    record.rendererID = InstanceIDOf(renderer);
    record.materialID = InstanceIDOf(material);
    record.subMeshIndex = static_cast<int16_t>(subMeshIndex);
    record.shaderPass = static_cast<int16_t>(shaderPass);
    // Zero would be a usable index, so -1 marks the draw as having no node yet.
    // ClearResolvedFields puts the same value back.
    record.nodeIndex = -1;
    WriteCommand(kRenderCommandDrawRenderer, record);
    // Counts the draws whose records carry a node index, which are those of renderers and meshes.
    m_DrawCount++;
}

void RenderingCommandBuffer::AddDrawMesh(const Matrix4x4f& matrix, Mesh* mesh, Material* material, int subMeshIndex, int shaderPass,
                                         const ShaderPropertySheet* properties)
{
    // The most frequent command is written field by field into its zeroed
    // record in the stream: a record put together on the stack and copied is
    // read back in wider pieces than it was written, which waits for those
    // stores to complete.
    const uint32_t propertiesSize = PropertiesSize(properties);
    // The zeroed record leaves the fields that flattening resolves at null, so they are not
    // written below. The node index is the exception, as its empty value is not zero.
    char* record = BeginCommand(kRenderCommandDrawMesh, sizeof(RenderCommandDrawMesh));
    PutField(record, offsetof(RenderCommandDrawMesh, matrix), matrix);
    PutField(record, offsetof(RenderCommandDrawMesh, meshID), InstanceIDOf(mesh));
    PutField(record, offsetof(RenderCommandDrawMesh, materialID), InstanceIDOf(material));
    PutField(record, offsetof(RenderCommandDrawMesh, subMeshIndex), static_cast<int16_t>(subMeshIndex));
    PutField(record, offsetof(RenderCommandDrawMesh, shaderPass), static_cast<int16_t>(shaderPass));
    PutField(record, offsetof(RenderCommandDrawMesh, propertiesSize), propertiesSize);
    PutField(record, offsetof(RenderCommandDrawMesh, nodeIndex), int32_t(-1));
    // Comes last because it may enlarge the stream, after which the record pointer above must not
    // be used.
    WriteProperties(properties, propertiesSize);
    m_DrawCount++;
}

// The pass keeps its full 32 bits here, unlike in the renderer and mesh draws. The record has no
// node index, and the draw is not added to m_DrawCount.
void RenderingCommandBuffer::AddDrawProcedural(const Matrix4x4f& matrix, Material* material, int shaderPass, GfxPrimitiveType topology,
                                               int vertexCount, int instanceCount, const ShaderPropertySheet* properties)
{
    RenderCommandDrawProcedural record = {};
    record.matrix = matrix;
    record.materialID = InstanceIDOf(material);
    record.shaderPass = shaderPass;
    record.topology = static_cast<int32_t>(topology);
    record.vertexCount = vertexCount;
    record.instanceCount = instanceCount;
    record.propertiesSize = PropertiesSize(properties);
    // The record goes first and carries the size of the property block, which the next call
    // appends. Swapping the two would make the walker read property bytes as a command ID.
    WriteCommand(kRenderCommandDrawProcedural, record);
    WriteProperties(properties, record.propertiesSize);
}

// Takes its vertex and instance counts from the buffer at argsOffset instead of the record. The
// buffer is kept by ID, and this call takes no reference to it.
void RenderingCommandBuffer::AddDrawProceduralIndirect(const Matrix4x4f& matrix, Material* material, int shaderPass, GfxPrimitiveType topology,
                                                       ComputeBufferID buffer, uint32_t argsOffset, const ShaderPropertySheet* properties)
{
    RenderCommandDrawProceduralIndirect record = {};
    record.matrix = matrix;
    record.materialID = InstanceIDOf(material);
    record.shaderPass = shaderPass;
    record.topology = static_cast<int32_t>(topology);
    record.bufferID = buffer.m_ID;
    record.argsOffset = argsOffset;
    record.propertiesSize = PropertiesSize(properties);
    WriteCommand(kRenderCommandDrawProceduralIndirect, record);
    WriteProperties(properties, record.propertiesSize);
}

// Zeroing the record leaves its texture pointer null until flattening resolves the target.
void RenderingCommandBuffer::AddSetRenderTarget(const RenderTextureParam& target, int mipLevel, int cubemapFace, int depthSlice)
{
    RenderCommandSetRenderTarget record = {};
    record.target = ToStored(target);
    record.mipLevel = mipLevel;
    record.cubemapFace = cubemapFace;
    record.depthSlice = depthSlice;
    WriteCommand(kRenderCommandSetRenderTarget, record);
}

// A count below 1 or above the limit, or a null colour array, records nothing, and the target set
// before stays in force when the stream runs.
void RenderingCommandBuffer::AddSetRenderTarget(int colorCount, const RenderTextureParam* colors, const RenderTextureParam& depth, int mipLevel,
                                                int cubemapFace, int depthSlice)
{
    // The count indexes arrays of 8 when the command runs.
    if (colorCount < 1 || colorCount > kMaxCommandBufferColorTargets || colors == nullptr)
        return;
    RenderCommandSetRenderTargetMulti record = {};
    record.colorCount = colorCount;
    // Fills every slot, used or not. With colorCount 2, slots 0 and 1 come from the caller and the
    // rest get ID 0, type 0 and name -1, so no slot names a target by accident.
    for (int i = 0; i < kMaxCommandBufferColorTargets; i++)
    {
        const bool present = i < colorCount;
        record.colorIDs[i] = present ? colors[i].instanceID : 0;
        record.colorTypes[i] = present ? colors[i].type : 0;
        record.colorNames[i] = present ? colors[i].nameID : -1;
    }
    record.depth = ToStored(depth);
    record.mipLevel = mipLevel;
    record.cubemapFace = cubemapFace;
    record.depthSlice = depthSlice;
    WriteCommand(kRenderCommandSetRenderTargetMulti, record);
}

// Source and destination are both kept as identifiers and resolved later. A null material is
// stored as ID 0, and the pass must fit 16 bits.
void RenderingCommandBuffer::AddBlitRenderTarget(const RenderTextureParam& source, const RenderTextureParam& destination, Material* material,
                                                 int shaderPass)
{
    RenderCommandBlit record = {};
    record.source = ToStored(source);
    record.destination = ToStored(destination);
    record.materialID = InstanceIDOf(material);
    record.shaderPass = static_cast<int16_t>(shaderPass);
    WriteCommand(kRenderCommandBlit, record);
}

// Depth and stencil are stored whatever the flags say, so the flags alone tell which of the values
// count.
void RenderingCommandBuffer::AddClearRenderTarget(uint32_t clearFlags, const ColorRGBAf& color, float depth, uint32_t stencil)
{
    RenderCommandClearRenderTarget record;
    record.color = color;
    record.clearFlags = clearFlags;
    record.depth = depth;
    record.stencil = stencil;
    WriteCommand(kRenderCommandClearRenderTarget, record);
}

// Records the request and creates no texture yet. Later commands refer to the texture by nameID,
// and its position in the stream tells apart two requests for the same name.
void RenderingCommandBuffer::AddGetTempRT(int nameID, int width, int height, RenderTextureFormat colorFormat, DepthBufferFormat depthFormat,
                                          int filterMode, int readWrite, int antiAliasing)
{
    RenderCommandGetTempRT record;
    record.nameID = nameID;
    record.width = width;
    record.height = height;
    record.colorFormat = colorFormat;
    record.depthFormat = depthFormat;
    record.filterMode = filterMode;
    record.readWrite = readWrite;
    record.antiAliasing = antiAliasing;
    // The record is not zeroed beforehand, so this field is set by hand to keep stray stack bytes
    // out of the stream.
    record.reserved = 0;
    WriteCommand(kRenderCommandGetTempRT, record);
}

// Ends the name's hold at this point of the stream. The texture itself goes back to the pool in
// Cleanup.
void RenderingCommandBuffer::AddReleaseTempRT(int nameID)
{
    RenderCommandReleaseTempRT record = { nameID };
    WriteCommand(kRenderCommandReleaseTempRT, record);
}

void RenderingCommandBuffer::AddSetGlobalFloat(int nameID, float value)
{
    RenderCommandSetGlobalFloat record = { nameID, value };
    WriteCommand(kRenderCommandSetGlobalFloat, record);
    // Raised by every global setter, arrays included, and lowered by ClearCommands. Cleanup leaves
    // it alone because the commands stay in the stream.
    m_HoldsGlobalState = true;
}

void RenderingCommandBuffer::AddSetGlobalVector(int nameID, const Vector4f& value)
{
    RenderCommandSetGlobalVector record = { nameID, value };
    WriteCommand(kRenderCommandSetGlobalVector, record);
    m_HoldsGlobalState = true;
}

void RenderingCommandBuffer::AddSetGlobalMatrix(int nameID, const Matrix4x4f& value)
{
    RenderCommandSetGlobalMatrix record = { nameID, value };
    WriteCommand(kRenderCommandSetGlobalMatrix, record);
    m_HoldsGlobalState = true;
}

// The texture is stored as a target, so it may also be one that is named and made by an earlier
// command of the same stream.
void RenderingCommandBuffer::AddSetGlobalTexture(int nameID, const RenderTextureParam& target)
{
    RenderCommandSetGlobalTexture record = {};
    record.nameID = nameID;
    record.target = ToStored(target);
    WriteCommand(kRenderCommandSetGlobalTexture, record);
    m_HoldsGlobalState = true;
}

// Shared by the three array setters. It returns false with nothing recorded for a negative count,
// for missing values or for too many bytes. For floats, 1073741822 elements make 4294967288 bytes
// and pass, while one more makes 4294967292 and is refused, as the limit is 4294967291. The
// alignment is taken off the limit so that rounding the block up still fits 32 bits.
bool RenderingCommandBuffer::AddSetGlobalArray(RenderCommandType type, int nameID, const void* values, int count, size_t elementSize)
{
    // The count comes from scripts; the byte size is stored and read in 32 bits.
    if (count < 0 || (count > 0 && values == nullptr) ||
        uint64_t(count) * elementSize > uint64_t(std::numeric_limits<uint32_t>::max()) - RenderCommandStreamCursor::kAlignment)
        return false;
    // The record holds a count and no byte size. ExtraSize works the size out from the command
    // type, so elementSize must match what it uses for that type.
    RenderCommandSetGlobalArray record = { nameID, count };
    WriteCommand(type, record);
    const size_t bytes = size_t(count) * elementSize;
    // An empty array is a valid command with no data block. Its values may be null, so nothing is
    // copied.
    if (bytes != 0)
        std::memcpy(Reserve(bytes), values, bytes);
    m_HoldsGlobalState = true;
    return true;
}

bool RenderingCommandBuffer::AddSetGlobalFloatArray(int nameID, const float* values, int count)
{
    return AddSetGlobalArray(kRenderCommandSetGlobalFloatArray, nameID, values, count, sizeof(float));
}

bool RenderingCommandBuffer::AddSetGlobalVectorArray(int nameID, const Vector4f* values, int count)
{
    return AddSetGlobalArray(kRenderCommandSetGlobalVectorArray, nameID, values, count, sizeof(Vector4f));
}

bool RenderingCommandBuffer::AddSetGlobalMatrixArray(int nameID, const Matrix4x4f* values, int count)
{
    return AddSetGlobalArray(kRenderCommandSetGlobalMatrixArray, nameID, values, count, sizeof(Matrix4x4f));
}

void RenderingCommandBuffer::AddSetShadowSamplingMode(const RenderTextureParam& target, int mode)
{
    RenderCommandSetShadowSamplingMode record = {};
    record.target = ToStored(target);
    record.mode = mode;
    WriteCommand(kRenderCommandSetShadowSamplingMode, record);
}

// The callback is kept as a raw pointer and must still be callable when the stream runs. It was
// recorded rather than resolved, so ClearResolvedFields does not touch it.
void RenderingCommandBuffer::AddIssuePluginEvent(RenderPluginEventCallback callback, int eventID)
{
    RenderCommandIssuePluginEvent record;
    record.callback = callback;
    record.eventID = eventID;
    WriteCommand(kRenderCommandIssuePluginEvent, record);
}

// Empties the stream for new recording. Temporary textures and material references of an earlier
// flatten stay held until Cleanup.
void RenderingCommandBuffer::ClearCommands()
{
    m_Commands.SetUsed(0);
    m_DrawCount = 0;
    m_HoldsGlobalState = false;
    // Node indices of an earlier flatten name nothing of the new stream.
    m_Generation++;
}

// Gives back what flattening acquired and keeps the commands, so the same stream can be flattened
// again. A second call finds both lists empty and has nothing more to release.
void RenderingCommandBuffer::Cleanup()
{
    if (!m_TemporaryRTs.empty())
    {
        RenderBufferManager* pool = GetRenderBufferManagerPtr();
        // Without a pool there is nobody to give the textures to, and the entries are just
        // dropped.
        for (const TemporaryRT& temporary : m_TemporaryRTs)
            if (pool != nullptr)
                pool->ReleaseTempBuffer(temporary.texture);
        m_TemporaryRTs.clear();
    }
    // One release per entry, matching one acquire each in AcquireAndRegisterSharedMaterialData.
    for (SharedMaterialData* data : m_MaterialData)
        data->Release();
    m_MaterialData.clear();
    // The pointers in the records now refer to things this buffer no longer holds, so they are
    // wiped in the same call.
    ClearResolvedFields();
    for (RenderTexture*& target : m_BuiltinTargets)
        target = nullptr;
    // Marks whatever was flattened before as out of date, and the link to the queue it was
    // flattened for is dropped with it.
    m_Generation++;
    m_FlattenedQueue = nullptr;
}

// Looks by name alone. If a name was made several times, this gives the earliest entry, so callers
// that care which request made it use FindTempRTMadeAt.
RenderTexture* RenderingCommandBuffer::FindTempRT(int nameID) const
{
    const int index = FindTempRTIndex(nameID);
    return index >= 0 ? m_TemporaryRTs[size_t(index)].texture : nullptr;
}

int RenderingCommandBuffer::FindTempRTIndex(int nameID) const
{
    for (size_t i = 0; i < m_TemporaryRTs.size(); i++)
        if (m_TemporaryRTs[i].nameID == nameID)
            return int(i);
    return -1;
}

// Finds the texture made for the request at this stream offset. The generation must match too:
// after ClearCommands, a new request may sit at the same offset as an old one whose texture is
// still listed.
RenderTexture* RenderingCommandBuffer::FindTempRTMadeAt(size_t offset) const
{
    // Newest first: a buffer flattened twice before Cleanup runs with its latest flatten.
    for (size_t i = m_TemporaryRTs.size(); i-- > 0;)
    {
        const TemporaryRT& temporary = m_TemporaryRTs[i];
        if (temporary.commandOffset == offset && temporary.generation == m_Generation)
            return temporary.texture;
    }
    return nullptr;
}

// The pointer refers into the list and becomes invalid once a binding is added.
RenderingCommandBuffer::TempRTBindings::Binding* RenderingCommandBuffer::TempRTBindings::Lookup(int nameID)
{
    for (Binding& binding : m_Bindings)
        if (binding.nameID == nameID)
            return &binding;
    return nullptr;
}

// Follows which texture a name stands for as the stream is worked through. Get(7, A) then Get(7,
// B) leaves 7 at A; with Release(7) between them it becomes B.
void RenderingCommandBuffer::TempRTBindings::Get(int nameID, RenderTexture* made)
{
    Binding* binding = Lookup(nameID);
    if (binding == nullptr)
    {
        // A request that gave no texture is still listed but not held, so the next one for the
        // name can take over.
        m_Bindings.push_back(Binding{ nameID, made, made != nullptr });
        return;
    }
    // The name has not been released since its last successful request, so the earlier texture
    // stays and the new one is ignored.
    if (binding->held)
        return;
    binding->texture = made;
    binding->held = made != nullptr;
}

// Lets the next Get replace the texture but keeps the binding, so Find still returns the old one
// until then. Releasing an unknown name does nothing.
void RenderingCommandBuffer::TempRTBindings::Release(int nameID)
{
    if (Binding* binding = Lookup(nameID))
        binding->held = false;
}

// True means the name was requested at some time, though its texture may be null. On false, the
// output is left as it was.
bool RenderingCommandBuffer::TempRTBindings::Find(int nameID, RenderTexture*& texture) const
{
    for (const Binding& binding : m_Bindings)
        if (binding.nameID == nameID)
        {
            texture = binding.texture;
            return true;
        }
    return false;
}

// Takes a reference and lists it for Cleanup, so the caller must not release it. Using one
// material twice lists its data twice, which keeps acquires and releases in balance.
SharedMaterialData* RenderingCommandBuffer::AcquireAndRegisterSharedMaterialData(Material* material)
{
    if (material == nullptr)
        return nullptr;
    SharedMaterialData* data = material->AcquireSharedMaterialData();
    if (data != nullptr)
        m_MaterialData.push_back(data);
    return data;
}

namespace
{
    // Works on a copy because a record holding pointers may not be aligned for direct access.
    // Fields that clear does not touch are written back unchanged.
    template<class T, class Clear>
    void ClearRecord(char* data, size_t offset, Clear clear)
    {
        T record;
        std::memcpy(&record, data + offset, sizeof(T));
        clear(record);
        std::memcpy(data + offset, &record, sizeof(T));
    }
}

// Calls visit with every record of the stream in order, up to the first
// unknown ID or damaged record; false when the walk stopped there.
template<class Visit>
bool WalkRenderCommandStream(const char* data, size_t size, Visit visit);

void RenderingCommandBuffer::ClearResolvedFields()
{
    // Flattening wrote pointers and node indices into the records; once the
    // references behind them are gone they must not be used again.
    // Only a flattening writes them: a second clear (Cleanup, then the
    // destructor's) has nothing to do.
    if (!m_HasResolvedFields)
        return;
    // Lowered before the walk. Whoever writes pointers into the records must raise it again, or
    // the next Cleanup leaves them there.
    m_HasResolvedFields = false;
    char* data = m_Commands.GetData();
    // The callback changes records while the walk is under way. That works because the walker has
    // already read the sizes and passed the record, and the cleared fields do not affect any size.
    WalkRenderCommandStream(data, m_Commands.GetUsed(), [data](const RenderCommandStreamEntry& entry) {
        const size_t at = entry.recordOffset;
        switch (entry.type)
        {
            case kRenderCommandDrawRenderer:
                StoreResolvedDrawFields<RenderCommandDrawRenderer>(data, at, nullptr, nullptr, -1);
                break;
            case kRenderCommandDrawMesh:
                StoreResolvedDrawFields<RenderCommandDrawMesh>(data, at, nullptr, nullptr, -1);
                break;
            case kRenderCommandDrawProcedural:
                ClearRecord<RenderCommandDrawProcedural>(data, at, [](RenderCommandDrawProcedural& r) { r.shader = nullptr; r.materialData = nullptr; });
                break;
            case kRenderCommandDrawProceduralIndirect:
                ClearRecord<RenderCommandDrawProceduralIndirect>(data, at, [](RenderCommandDrawProceduralIndirect& r) { r.shader = nullptr; r.materialData = nullptr; });
                break;
            case kRenderCommandSetRenderTarget:
                ClearRecord<RenderCommandSetRenderTarget>(data, at, [](RenderCommandSetRenderTarget& r) { r.texture = nullptr; });
                break;
            case kRenderCommandSetRenderTargetMulti:
                ClearRecord<RenderCommandSetRenderTargetMulti>(data, at, [](RenderCommandSetRenderTargetMulti& r) {
                    // Resets all slots rather than the first colorCount, so the result does not
                    // depend on the count in the record.
                    for (int i = 0; i < kMaxCommandBufferColorTargets; i++)
                    {
                        r.colorTextures[i] = nullptr;
                        r.colorSurfaces[i] = RenderSurfaceHandle();
                    }
                    r.depthTexture = nullptr;
                    r.depthSurface = RenderSurfaceHandle();
                });
                break;
            case kRenderCommandBlit:
                ClearRecord<RenderCommandBlit>(data, at, [](RenderCommandBlit& r) {
                    r.sourceTexture = nullptr;
                    r.destinationTexture = nullptr;
                    r.shader = nullptr;
                    r.materialData = nullptr;
                });
                break;
            case kRenderCommandSetGlobalTexture:
                ClearRecord<RenderCommandSetGlobalTexture>(data, at, [](RenderCommandSetGlobalTexture& r) { r.texture = nullptr; });
                break;
            case kRenderCommandSetShadowSamplingMode:
                ClearRecord<RenderCommandSetShadowSamplingMode>(data, at, [](RenderCommandSetShadowSamplingMode& r) { r.texture = nullptr; });
                break;
            // The remaining commands hold just recorded values, with nothing resolved to wipe. A
            // new command that stores pointers when flattened needs its own case above.
            default:
                break;
        }
    });
}

// The one table of record sizes. Zero means an unknown ID, which no real record can have as its
// size. A command type absent from it stops the walk, and everything after it in the stream goes
// unvisited.
size_t GetRenderCommandRecordSize(int type)
{
    switch (type)
    {
        case kRenderCommandDrawRenderer: return sizeof(RenderCommandDrawRenderer);
        case kRenderCommandDrawMesh: return sizeof(RenderCommandDrawMesh);
        case kRenderCommandDrawProcedural: return sizeof(RenderCommandDrawProcedural);
        case kRenderCommandDrawProceduralIndirect: return sizeof(RenderCommandDrawProceduralIndirect);
        case kRenderCommandSetRenderTarget: return sizeof(RenderCommandSetRenderTarget);
        case kRenderCommandSetRenderTargetMulti: return sizeof(RenderCommandSetRenderTargetMulti);
        case kRenderCommandBlit: return sizeof(RenderCommandBlit);
        case kRenderCommandClearRenderTarget: return sizeof(RenderCommandClearRenderTarget);
        case kRenderCommandGetTempRT: return sizeof(RenderCommandGetTempRT);
        case kRenderCommandReleaseTempRT: return sizeof(RenderCommandReleaseTempRT);
        case kRenderCommandSetGlobalFloat: return sizeof(RenderCommandSetGlobalFloat);
        case kRenderCommandSetGlobalVector: return sizeof(RenderCommandSetGlobalVector);
        case kRenderCommandSetGlobalMatrix: return sizeof(RenderCommandSetGlobalMatrix);
        case kRenderCommandSetGlobalTexture: return sizeof(RenderCommandSetGlobalTexture);
        // The three array commands share one record; their element sizes differ and are handled in
        // ExtraSize.
        case kRenderCommandSetGlobalFloatArray:
        case kRenderCommandSetGlobalVectorArray:
        case kRenderCommandSetGlobalMatrixArray: return sizeof(RenderCommandSetGlobalArray);
        case kRenderCommandSetShadowSamplingMode: return sizeof(RenderCommandSetShadowSamplingMode);
        case kRenderCommandIssuePluginEvent: return sizeof(RenderCommandIssuePluginEvent);
        default: return 0;
    }
}

namespace
{
    // The size of the variable part that follows the record at offset, or
    // false when the record's declared size cannot be right.
    bool ExtraSize(const char* data, int type, size_t offset, size_t& size)
    {
        size = 0;
        uint32_t propertiesSize = 0;
        switch (type)
        {
            case kRenderCommandDrawMesh:
                // Copies just the size field, as the rest of the record is not needed and the
                // field is read without relying on alignment.
                std::memcpy(&propertiesSize, data + offset + offsetof(RenderCommandDrawMesh, propertiesSize), sizeof(propertiesSize));
                break;
            case kRenderCommandDrawProcedural:
                std::memcpy(&propertiesSize, data + offset + offsetof(RenderCommandDrawProcedural, propertiesSize), sizeof(propertiesSize));
                break;
            case kRenderCommandDrawProceduralIndirect:
                std::memcpy(&propertiesSize, data + offset + offsetof(RenderCommandDrawProceduralIndirect, propertiesSize), sizeof(propertiesSize));
                break;
            case kRenderCommandSetGlobalFloatArray:
            case kRenderCommandSetGlobalVectorArray:
            case kRenderCommandSetGlobalMatrixArray:
            {
                RenderCommandSetGlobalArray record;
                std::memcpy(&record, data + offset, sizeof(record));
                // A negative count would turn into a huge size once converted to size_t.
                if (record.count < 0)
                    return false;
                const size_t element = type == kRenderCommandSetGlobalFloatArray ? sizeof(float)
                                       : type == kRenderCommandSetGlobalVectorArray ? sizeof(Vector4f) : sizeof(Matrix4x4f);
                // Three floats, for example, give 12 bytes and a count of 0 gives none.
                size = size_t(record.count) * element;
                return true;
            }
            default:
                return true;
        }
        // Passed on as declared; the walker then checks that many bytes are left in the stream.
        size = propertiesSize;
        return true;
    }
}

// Each turn reads an ID, takes its record, then takes the variable block. visit runs after all
// three succeed, so it sees whole commands. The cursor aligns its steps as Reserve does when
// writing.
template<class Visit>
bool WalkRenderCommandStream(const char* data, size_t size, Visit visit)
{
    RenderCommandStreamCursor cursor(data, size);
    while (!cursor.AtEnd())
    {
        int32_t type;
        if (!cursor.Read(type))
            return false;
        const size_t recordSize = GetRenderCommandRecordSize(type);
        // Both offsets count from the start of the stream. The extra offset and size stay 0 when
        // the command has no variable block.
        RenderCommandStreamEntry entry = { type, 0, recordSize, 0, 0 };
        // The record is taken before ExtraSize reads from it, which keeps that read within the
        // stream.
        if (recordSize == 0 || !cursor.Take(recordSize, entry.recordOffset))
            return false;
        size_t extra = 0;
        if (!ExtraSize(data, type, entry.recordOffset, extra))
            return false;
        if (extra != 0 && !cursor.Take(extra, entry.extraOffset))
            return false;
        entry.extraSize = extra;
        visit(entry);
    }
    return true;
}

// Lists where each command and its data lie without copying them, so the entries are useful only
// with the same stream bytes. When the walk fails, out keeps the commands found before the bad
// one.
bool DecodeRenderCommandStream(const char* data, size_t size, dynamic_array<RenderCommandStreamEntry>& out)
{
    out.clear();
    return WalkRenderCommandStream(data, size, [&](const RenderCommandStreamEntry& entry) { out.push_back(entry); });
}
