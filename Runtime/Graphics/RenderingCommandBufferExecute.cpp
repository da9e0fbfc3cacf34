// Flattening, execution and post-execution of a recorded command buffer.
// Records are copied out of the stream, changed and copied back (pointer
// fields are not aligned in the 4-byte stream); a damaged or unknown part
// ends a walk.
#include <new>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // The render-texture format of shadow maps.
    enum { kShadowMapTextureFormat = 3 };
    // Stands in for the previous command until one has been walked, so an unknown first record is
    // logged with this number as its predecessor.
    enum { kNoPreviousCommand = kRenderCommandCount };

    const ProfilerInformation kExecuteMarker("RenderingCommandBuffer.Execute");
    const ProfilerInformation kPostExecuteMarker("RenderingCommandBuffer.PostExecute");

    // ID 0 means that nothing was referenced and gives null without a lookup. An object of another
    // type than T gives null as well, so callers check one result for both cases. Only flattening
    // and its helpers use this; execution goes through LiveTarget, which looks in memory alone.
    template<class T> T* ResolveObject(int instanceID)
    {
        return instanceID != 0 ? dynamic_pptr_cast<T*>(InstanceIDToObject(instanceID)) : nullptr;
    }

    // Records store a property name as its plain index, so this wraps the number again and no
    // string is looked up.
    Prismel::FastPropertyName PropertyName(int nameID)
    {
        Prismel::FastPropertyName name;
        name.index = nameID;
        return name;
    }

    // The offset has to be the one the cursor gave for this same record with this same T, because
    // sizeof(T) bytes are overwritten there. Writing back does not move the cursor.
    template<class T> void StoreRecord(char* data, size_t offset, const T& record)
    {
        std::memcpy(data + offset, &record, sizeof(T));
    }

    // The type before the unknown one is logged too: a record stepped over with the wrong size
    // often shows up only as a nonsense type at the next read.
    void LogUnknownCommand(int type, int previous, const KorviStr& name)
    {
        LogRepeatingStringWithFlags(Format("Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s", type, previous, name.c_str()),
                                    kError);
    }

    void LogInvalidPass(int pass, const char* draw)
    {
        LogRepeatingStringWithFlags(Format("RenderingCommandBuffer: invalid pass index %i in %s", pass, draw), kError);
    }

    // The passes of the shader's active sub-shader; null without a runtime shader.
    Prismel::SubShader* ActiveSubShader(Shader* shader)
    {
        Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        // The count is tested first because GetActiveSubShader returns a reference and so has no
        // way to say that there is none.
        return runtime != nullptr && runtime->GetSubShaderCount() > 0 ? &runtime->GetActiveSubShader() : nullptr;
    }

    // Applies pass -1 (all of them) or the one pass and calls draw with each
    // channel assignment; a pass outside the sub-shader logs once per text.
    template<class Draw>
    void DrawPasses(ShaderPassContext& context, const SharedMaterialData& data, Shader* shader, int pass, const char* label, Draw draw)
    {
        Prismel::SubShader* subShader = ActiveSubShader(shader);
        if (subShader == nullptr)
            return;
        const int passCount = subShader->GetValidPassCount();
        // With 3 valid passes, -1 and 0 to 2 are accepted, while 3 or -2 is logged and draws
        // nothing. An index that was valid when recorded is checked again here, against the
        // sub-shader that is active now.
        if (pass != -1 && (pass < 0 || pass >= passCount))
        {
            LogInvalidPass(pass, label);
            return;
        }
        // The two cases become one half-open range: with 3 passes, -1 walks 0 to 3 and pass 1
        // walks 1 to 2. A sub-shader without passes gives an empty range for -1, so draw is not
        // called.
        const int first = pass == -1 ? 0 : pass;
        const int end = pass == -1 ? passCount : pass + 1;
        for (int p = first; p < end; p++)
        {
            Prismel::Pass* shaderPass = subShader->GetPass(p);
            // Each pass is applied right before its own draw, because the draw relies on the
            // device state and the channel assignment this call leaves behind.
            const ChannelAssigns* channels = ApplyMaterialPassAndKeywordsWithCache(data, context, shader, shaderPass, p,
                shaderPass->GetPassType() == Prismel::Pass::kPassNormal, nullptr, nullptr);
            // Without a channel assignment there is nothing to feed the vertex inputs from, so
            // this pass is left out and the loop goes on with the next one.
            if (channels != nullptr)
                draw(*channels);
        }
    }

    // A property block that follows a record, as a temporary sheet that views
    // the stream's bytes; empty when there is none or it is damaged.
    class StreamProperties
    {
    public:
        // The const_cast is there only because SerializeFromExternal takes a non-const pointer.
        // Since the sheet views the stream instead of owning a copy, this object must not outlive
        // the stream's memory; execution keeps it inside the case of one command. A size of 0
        // leaves m_Valid false, and the offset is then not used.
        StreamProperties(const char* data, size_t offset, uint32_t size) : m_Sheet(kMemTempAlloc)
        {
            if (size != 0)
                m_Valid = m_Sheet.SerializeFromExternal(reinterpret_cast<uint8_t*>(const_cast<char*>(data + offset)), size);
        }
        // Called from the draw callbacks, after DrawPasses has applied the pass, so that the
        // block's values arrive after those of the material. With several passes it runs again for
        // each one, since applying the next pass may set the same properties.
        void Apply(GfxDevice& device) const
        {
            if (m_Valid)
                device.SetShaderPropertiesCopied(m_Sheet);
        }

    private:
        ShaderPropertySheet m_Sheet;
        bool m_Valid = false;
    };

    // Where the device's targets stand before a buffer runs.
    struct SavedTargets
    {
        int count = 0;
        RenderSurfaceHandle colors[kMaxCommandBufferColorTargets];
        RenderTexture* textures[kMaxCommandBufferColorTargets] = {};
        RenderSurfaceHandle depth;

        void Save(GfxDevice& device)
        {
            // At least one entry is saved even if the device reports none, so that Restore has a
            // color target to set; the upper bound keeps the loop inside the arrays. A count of 0
            // becomes 1.
            count = std::max(1, std::min(int(kMaxCommandBufferColorTargets), device.GetActiveRenderTargetCount()));
            for (int i = 0; i < count; i++)
            {
                colors[i] = device.GetActiveRenderColorSurface(i);
                textures[i] = RenderTexture::GetActive(i);
            }
            depth = device.GetActiveRenderDepthSurface();
        }
        void Restore(GfxDevice& device)
        {
            // A handle that was not valid when saved stands for the back buffer. It is replaced
            // only now, so the back buffer's surface is asked for at the time it is set again.
            if (!colors[0].IsValid())
                colors[0] = device.GetBackBufferColorSurface();
            if (!depth.IsValid())
                depth = device.GetBackBufferDepthSurface();
            RenderTexture::SetActive(count, colors, depth, textures, 0, -1, 0, 0);
        }
    };

    bool IsShadowMap(Texture* texture, RenderTexture*& out)
    {
        // The cast accepts null and textures that are not render textures, and both end as a null
        // out. The out parameter is written in either case, so the caller does not have to clear
        // it.
        RenderTexture* rt = dynamic_cast<RenderTexture*>(texture);
        out = rt != nullptr && rt->GetColorFormat() == kShadowMapTextureFormat ? rt : nullptr;
        return out != nullptr;
    }
}

bool RenderingCommandBuffer::GetAndCheckRT(int type, int nameID, const char* label, Texture*& texture, const TempRTBindings* bindings) const
{
    // The active target is read at the moment of the call, so the answer depends on the commands
    // already executed. It may be null with a result of true, which means that the back buffer is
    // active.
    if (type == kBuiltinRTCurrentActive)
    {
        texture = RenderTexture::GetActive(0);
        return true;
    }
    // These come from the table that FlattenCommandBuffer filled from the current camera. For the
    // camera target null is a proper answer, as the camera may render to the back buffer; for the
    // other types null means the camera has no such texture, and the command is refused with a
    // warning.
    if (type >= kBuiltinRTCameraTarget && type < kBuiltinRTCount)
    {
        texture = m_BuiltinTargets[type];
        if (texture != nullptr || type == kBuiltinRTCameraTarget)
            return true;
        LogRepeatingStringWithFlags(
            Format("CommandBuffer: built-in render texture type %i not found while executing %s (%s)", type, m_Name.c_str(), label), kScriptingWarning);
        return false;
    }
    // Neither built-in nor named: the texture the caller passed in stands, even when it is null.
    // The parameter is therefore both input and output, and callers fill it with the referenced
    // object beforehand.
    if (nameID == -1)
        return true;
    RenderTexture* temporary = nullptr;
    // The bindings of the running walk come first, because one name can be given to different
    // temporaries along the stream and only the walk knows which one holds at this point.
    // FindTempRT answers when there are no bindings or they do not know the name; a name bound to
    // null is not looked up again and ends in the warning.
    if (bindings == nullptr || !bindings->Find(nameID, temporary))
        temporary = FindTempRT(nameID);
    if (temporary != nullptr)
    {
        texture = temporary;
        return true;
    }
    LogRepeatingStringWithFlags(Format("CommandBuffer: temporary render texture %s not found while executing %s (%s)",
                                       PropertyName(nameID).GetName(), m_Name.c_str(), label),
                                kScriptingWarning);
    // The texture argument is left as the caller set it on this path, so a caller has to go by the
    // result and not by the pointer.
    return false;
}

bool RenderingCommandBuffer::IsFlattenedInto(const RenderNodeQueue& queue, int nodeIndex) const
{
    // Node indices stored in the records mean something only in the queue they were made for. The
    // address alone does not prove that, since another queue can come to lie at the same place, so
    // the identity is compared too. The generation ties the stored fields to the recorded contents
    // they were resolved from, and the range test guards the GetNode that follows.
    return m_FlattenedQueue == &queue && m_FlattenedQueueIdentity == queue.GetIdentity() && m_FlattenedGeneration == m_Generation &&
           nodeIndex >= 0 && uint32_t(nodeIndex) < queue.GetNodeCount();
}

void RenderingCommandBuffer::ReportStaleDraw() const
{
    // A stale buffer would otherwise warn for every draw in it, and again in each frame. The flag
    // keeps it to one message for the buffer as long as the flag stays set.
    if (m_ReportedStaleDraw)
        return;
    m_ReportedStaleDraw = true;
    WarningString(Format("CommandBuffer: draw skipped in %s: the buffer was not flattened for this render", m_Name.c_str()).c_str());
}

namespace
{
    // The object a flattening target names, resolved from its instance ID
    // (types 0 and 16 and above keep the referenced object).
    Texture* ResolveTargetObject(const RenderCommandTarget& target)
    {
        return ResolveObject<Texture>(target.instanceID);
    }

    // What execution starts a target from: the object looked up again (a
    // script may have destroyed it since flattening), else what flattening
    // stored (nothing, or a temporary the buffer holds until Cleanup).
    Texture* LiveTarget(int32_t instanceID, Texture* flattened)
    {
        // Only objects in memory: execution loads nothing.
        return instanceID != 0 ? dynamic_cast<Texture*>(Object::IDToPointer(instanceID)) : flattened;
    }
}

namespace
{
    // Runs of draws name the same mesh and material: nothing runs during a
    // flattening that could change what an ID resolves to, and the buffer
    // holds the material data it acquired until Cleanup, so one resolution
    // serves every draw of the run. The draws of a run also share one mesh
    // record in the queue's pages: the run's first node gives the mesh
    // references back when the queue is cleaned up, after every node of the
    // run was drawn (the record forgets them as it releases them, so the
    // other nodes need no cleanup). Their nodes differ only in the matrix,
    // so each starts as a copy of the run's.
    struct MeshDrawRun
    {
        // The two IDs are the key of the run: a draw that names the same pair reuses everything
        // below.
        int32_t meshID = 0;
        int32_t materialID = 0;
        Shader* shader = nullptr;
        SharedMaterialData* materialData = nullptr;
        // False: the IDs did not resolve (or no page was left); node is empty.
        bool valid = false;
        // The template copied into each reserved slot. Its world matrix is replaced per draw, and
        // its cleanup callback is cleared after the first copy.
        RenderNodeQueue::Node node;
    };

    // Nodes are copied as bytes in 16-byte pieces: the compiler's own copy
    // of a record this size is a string move that costs more than the rest
    // of a draw's flattening.
    static_assert(std::is_trivially_copyable<RenderNodeQueue::Node>::value, "nodes are copied as bytes");
    inline void CopyNode(RenderNodeQueue::Node& to, const RenderNodeQueue::Node& from)
    {
        char* out = reinterpret_cast<char*>(&to);
        const char* in = reinterpret_cast<const char*>(&from);
        // Whole 16-byte pieces are copied first and the final memcpy takes the remainder. A node
        // of 200 bytes would be 12 pieces, 192 bytes, and a tail of 8; for a multiple of 16 the
        // tail is empty.
        const size_t pieces = sizeof(RenderNodeQueue::Node) / 16;
#if defined(__SSE2__)
#pragma GCC unroll 32
        // The unaligned load and store forms are used, so neither node has to start on a 16-byte
        // boundary.
        for (size_t i = 0; i < pieces; i++)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 16)));
#else
        std::memcpy(out, in, pieces * 16);
#endif
        std::memcpy(out + pieces * 16, in + pieces * 16, sizeof(RenderNodeQueue::Node) - pieces * 16);
    }

    void StartMeshDrawRun(RenderingCommandBuffer& buffer, int32_t meshID, int32_t materialID, PerThreadPageAllocator& pages, MeshDrawRun& run)
    {
        run.meshID = meshID;
        run.materialID = materialID;
        // Cleared, together with the node, before anything can fail. An early return then leaves
        // an empty template, and the caller can copy it into the slot without asking why the run
        // did not start.
        run.valid = false;
        run.node = RenderNodeQueue::Node();
        Mesh* mesh = ResolveObject<Mesh>(meshID);
        Material* material = ResolveObject<Material>(materialID);
        // The page memory is taken only when both objects resolved, so a draw with a missing mesh
        // or material uses no space in the queue's pages.
        MeshRenderingData* rendering = mesh != nullptr && material != nullptr ? pages.Allocate<MeshRenderingData>() : nullptr;
        if (rendering == nullptr)
            return;
        // The mesh has to be created before its rendering data and its internal ID are read below.
        mesh->CreateMeshIfNeeded();
        // The page allocator hands out raw memory, so the record is constructed in place before
        // Init writes to it. Nothing here deletes it: the cleanup callback gives back its
        // references, and the memory belongs to the pages.
        new (rendering) MeshRenderingData();
        rendering->Init(*mesh, nullptr, 0);
        run.shader = material->GetShader();
        // The buffer keeps this data registered, which is why the records and the run may hold a
        // plain pointer to it.
        run.materialData = buffer.AcquireAndRegisterSharedMaterialData(material);
        run.valid = true;
        RenderNodeQueue::Node& node = run.node;
        node.sharedData.flags.SetRendererType(kRendererMesh);
        node.geometryID = int32_t(mesh->GetInternalMeshID());
        node.rendererData = rendering;
        node.renderCallback = &DrawUtil::DrawMeshRawFromNodeQueue;
        node.cleanupCallback = &DrawUtil::CleanupDrawMeshRawFromNodeQueue;
        node.sharedData.transformInfo.transformType = kUniformScaleTransform;
        // The node carries no materials of its own. The material comes from the record and is
        // applied by DrawPasses, and the node only supplies the geometry and the matrix.
        node.materials = nullptr;
        node.materialCount = 0;
    }
}

// Prepares the recorded stream for one queue: each command has its IDs resolved into pointers that
// are written back into its record, renderer and mesh draws get a node in the queue, and
// temporaries are taken from the pool. It has to run before ExecuteCommandBuffer with the same
// queue, which otherwise skips the node draws. Recording again makes the result stale through the
// generation.
void RenderingCommandBuffer::FlattenCommandBuffer(ShaderPassContext& passContext, RenderNodeQueue& queue)
{
    (void)passContext;
    if (m_Commands.GetUsed() == 0)
        return;
    Camera* camera = GetRenderManager().GetCurrentCamera();
    for (int type = 0; type < kBuiltinRTCount; type++)
        m_BuiltinTargets[type] = camera != nullptr ? camera->GetBuiltinRenderTexture(type) : nullptr;

    // The new nodes form one block behind the existing ones. With 10 nodes in the queue and a draw
    // count of 3, slots 10, 11 and 12 are reserved and endNode is 13.
    uint32_t nextNode = queue.GetNodeCount();
    // Each draw writes its reserved node once; what the walk leaves
    // unwritten (a damaged stream) is filled with empty nodes below.
    queue.ResizeWithoutFilling(nextNode + uint32_t(m_DrawCount));
    const uint32_t endNode = queue.GetNodeCount();
    PerThreadPageAllocator pages(queue.GetPageAllocator());
    // The queue, its identity and the generation are the stamp that IsFlattenedInto compares
    // before a stored node index is used.
    m_FlattenedQueue = &queue;
    m_FlattenedQueueIdentity = queue.GetIdentity();
    m_FlattenedGeneration = m_Generation;
    m_HasResolvedFields = true;

    char* data = m_Commands.GetData();
    RenderCommandStreamCursor cursor(data, m_Commands.GetUsed());
    int previous = kNoPreviousCommand;
    MeshDrawRun run;
    // Follows which temporary each name stands for while the stream is walked, so that a blit
    // finds the texture its name had at that place and not a later one. Both other walks rebuild
    // the same state with bindings of their own.
    TempRTBindings bindings;
    while (!cursor.AtEnd())
    {
        int32_t type;
        if (!cursor.Read(type))
            break;
        size_t at = 0;
        bool ok = true;
        switch (type)
        {
            case kRenderCommandDrawRenderer:
            {
                RenderCommandDrawRenderer record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                // The stream may still hold pointers and an index from an earlier flattening. They
                // are cleared first, so that a draw that fails to resolve now is skipped by
                // execution instead of using old values.
                record.nodeIndex = -1;
                record.shader = nullptr;
                record.materialData = nullptr;
                // The stream holds more node draws than were counted, and no slot is left. The
                // cleared record is still written back, so this draw is skipped later, and the
                // walk continues for the commands behind it.
                if (nextNode >= endNode)
                {
                    StoreRecord(data, at, record);
                    break;
                }
                Renderer* renderer = ResolveObject<Renderer>(record.rendererID);
                Material* material = ResolveObject<Material>(record.materialID);
                // The resize left the slot's memory unfilled, so the node is constructed here
                // before the renderer or anyone else reads it.
                RenderNodeQueue::Node& reserved = *new (&queue.GetNode(nextNode)) RenderNodeQueue::Node();
                if (renderer != nullptr && material != nullptr)
                {
                    record.shader = material->GetShader();
                    record.materialData = AcquireAndRegisterSharedMaterialData(material);
                    renderer->RendererCullingCallback();
                    // The slot index travels with the source data, so the renderer is told which
                    // reserved node this draw is meant for, along with the page allocator for its
                    // data.
                    DeprecatedSourceData source = { renderer, -1.0f, int(nextNode), &pages };
                    record.nodeIndex = renderer->AddAsRenderNode(queue, source);
                }
                // The renderer gave no node, or there was none to ask. The slot is reset because
                // it may have been partly written, and an empty node has no render callback.
                if (record.nodeIndex == -1)
                    reserved = RenderNodeQueue::Node();
                // The slot is used up even when the draw came to nothing. One slot for each
                // counted draw keeps the later draws inside the reserved block.
                nextNode++;
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandDrawMesh:
            {
                RenderCommandDrawMesh record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                size_t extra;
                // The property block lies directly behind the record. Nothing in it needs
                // resolving, but it must be stepped over, or its bytes would be read as the next
                // command type.
                if (record.propertiesSize != 0 && !(ok = cursor.Take(record.propertiesSize, extra)))
                    break;
                // Only the resolved fields go back, in place: the copy read
                // back whole would wait for the stores just made to it.
                if (nextNode >= endNode)
                {
                    StoreResolvedDrawFields<RenderCommandDrawMesh>(data, at, nullptr, nullptr, -1);
                    break;
                }
                // A run goes on while both IDs match the previous mesh draw, even if other
                // commands stand between the two. A run that did not resolve is not kept: the next
                // draw tries again, also with the same IDs.
                if (!run.valid || record.meshID != run.meshID || record.materialID != run.materialID)
                    StartMeshDrawRun(*this, record.meshID, record.materialID, pages, run);
                RenderNodeQueue::Node& node = queue.GetNode(nextNode);
                // Copied for a failed run too: the empty template then initializes the slot, which
                // holds no usable contents yet.
                CopyNode(node, run.node);
                if (run.valid)
                {
                    node.sharedData.transformInfo.worldMatrix = record.matrix;
                    // Later nodes of the run draw through the first one's record.
                    run.node.cleanupCallback = nullptr;
                    // For three draws of one mesh and material in slots 10 to 12, all three
                    // records get the same shader and material data and the indices 10, 11 and 12.
                    // Only node 10 keeps the cleanup callback, so the shared mesh references are
                    // given back once.
                    StoreResolvedDrawFields<RenderCommandDrawMesh>(data, at, run.shader, run.materialData, int32_t(nextNode));
                }
                else
                    StoreResolvedDrawFields<RenderCommandDrawMesh>(data, at, nullptr, nullptr, -1);
                nextNode++;
                break;
            }
            case kRenderCommandDrawProcedural:
            {
                RenderCommandDrawProcedural record;
                size_t extra;
                if (!(ok = cursor.Read(record, &at)) || (record.propertiesSize != 0 && !(ok = cursor.Take(record.propertiesSize, extra))))
                    break;
                // Procedural draws have no mesh and reserve no node, so only the material is
                // resolved. Execution takes the matrix straight from the record and skips the draw
                // when there is no material data.
                Material* material = ResolveObject<Material>(record.materialID);
                record.shader = material != nullptr ? material->GetShader() : nullptr;
                record.materialData = AcquireAndRegisterSharedMaterialData(material);
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandDrawProceduralIndirect:
            {
                RenderCommandDrawProceduralIndirect record;
                size_t extra;
                if (!(ok = cursor.Read(record, &at)) || (record.propertiesSize != 0 && !(ok = cursor.Take(record.propertiesSize, extra))))
                    break;
                Material* material = ResolveObject<Material>(record.materialID);
                record.shader = material != nullptr ? material->GetShader() : nullptr;
                record.materialData = AcquireAndRegisterSharedMaterialData(material);
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandSetRenderTarget:
            {
                RenderCommandSetRenderTarget record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                record.texture = dynamic_cast<RenderTexture*>(ResolveTargetObject(record.target));
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandSetRenderTargetMulti:
            {
                RenderCommandSetRenderTargetMulti record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                // All slots are resolved, not just those below the recorded color count, so no
                // slot keeps a pointer from an earlier flattening.
                for (int i = 0; i < kMaxCommandBufferColorTargets; i++)
                    record.colorTextures[i] = ResolveObject<RenderTexture>(record.colorIDs[i]);
                record.depthTexture = ResolveObject<RenderTexture>(record.depth.instanceID);
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandBlit:
            {
                RenderCommandBlit record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                Material* material = ResolveObject<Material>(record.materialID);
                Texture* source = ResolveTargetObject(record.source);
                // A referenced object wins over type and name. The current active target is left
                // out because it is known only during execution, when the commands before this one
                // have run. A null source can still pass the check, as with a camera target that
                // is the back buffer.
                if (source != nullptr ||
                    (record.source.type != kBuiltinRTCurrentActive && GetAndCheckRT(record.source.type, record.source.nameID, "Blit source", source, &bindings)))
                    ImageFilters::SetupMainTexForBlit(material, source);
                record.sourceTexture = source;
                record.destinationTexture = ResolveObject<RenderTexture>(record.destination.instanceID);
                // Acquired after the main texture was set up on the material, so that the blit's
                // source can be part of the data. Swapping the two steps would acquire the data
                // with whatever texture the material had before.
                record.materialData = AcquireAndRegisterSharedMaterialData(material);
                record.shader = material != nullptr ? material->GetShader() : nullptr;
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandGetTempRT:
            {
                RenderCommandGetTempRT record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                RenderBufferManager* pool = GetRenderBufferManagerPtr();
                // Eye-pair textures (VR usage 2) are for single-pass stereo, which no device of this player renders.
                const int vrUsage = 0;
                RenderTexture* texture = pool != nullptr ? pool->GetTempBuffer(record.width, record.height, record.depthFormat, record.colorFormat, 0,
                                                                                record.readWrite, vrUsage, record.antiAliasing)
                                                         : nullptr;
                // Without a pool or a texture nothing is registered, yet the name is still bound
                // to null below. A blit that reads this name then gets a warning and not some
                // older texture.
                if (texture != nullptr)
                {
                    texture->SetFilterMode(record.filterMode);
                    // The record's offset in the stream identifies the command that made the
                    // texture. Two commands may use the same name, and execution finds the right
                    // texture for each by this offset through FindTempRTMadeAt.
                    m_TemporaryRTs.push_back(TemporaryRT{ record.nameID, texture, at, m_Generation });
                }
                bindings.Get(record.nameID, texture);
                break;
            }
            case kRenderCommandSetGlobalTexture:
            {
                RenderCommandSetGlobalTexture record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                record.texture = ResolveTargetObject(record.target);
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandSetShadowSamplingMode:
            {
                RenderCommandSetShadowSamplingMode record;
                if (!(ok = cursor.Read(record, &at)))
                    break;
                record.texture = dynamic_cast<RenderTexture*>(ResolveTargetObject(record.target));
                StoreRecord(data, at, record);
                break;
            }
            case kRenderCommandSetGlobalFloatArray:
            case kRenderCommandSetGlobalVectorArray:
            case kRenderCommandSetGlobalMatrixArray:
            {
                RenderCommandSetGlobalArray record;
                size_t extra;
                // Bytes of one element: a float is 4, a vector 16 and a matrix 64, so 10 vectors
                // are followed by 160 bytes. ApplyGlobalStateCommand computes the same sizes and
                // has to stay in step with this.
                const size_t element = type == kRenderCommandSetGlobalFloatArray ? 4 : type == kRenderCommandSetGlobalVectorArray ? 16 : 64;
                // A negative count ends the walk before it is converted: as a size_t, -1 would
                // become a huge number. An empty array has no bytes behind its record, so nothing
                // is taken.
                ok = cursor.Read(record) && record.count >= 0 && (record.count == 0 || cursor.Take(size_t(record.count) * element, extra));
                break;
            }
            case kRenderCommandReleaseTempRT:
            {
                RenderCommandReleaseTempRT record;
                // Only the name's binding changes here. The texture stays in m_TemporaryRTs, since
                // execution has yet to use it.
                if ((ok = cursor.Read(record)))
                    bindings.Release(record.nameID);
                break;
            }
            case kRenderCommandClearRenderTarget:
            case kRenderCommandSetGlobalFloat:
            case kRenderCommandSetGlobalVector:
            case kRenderCommandSetGlobalMatrix:
            case kRenderCommandIssuePluginEvent:
                // These records hold nothing that flattening has to resolve, so they are stepped
                // over by their size without being copied.
                ok = cursor.Take(GetRenderCommandRecordSize(type), at);
                break;
            default:
                LogUnknownCommand(type, previous, m_Name);
                ok = false;
                break;
        }
        if (!ok)
            break;
        previous = type;
    }
    for (; nextNode < endNode; nextNode++)
        new (&queue.GetNode(nextNode)) RenderNodeQueue::Node();
}

// The walk shared by execution (everything) and post-execution (only the
// global state): execution draws, changes targets and restores them.
void RenderingCommandBuffer::ExecuteCommandBuffer(ShaderPassContext& passContext, const RenderNodeQueue& queue)
{
    if (m_Commands.GetUsed() == 0)
        return;
    PROFILER_AUTO(kExecuteMarker, nullptr);
    AutoGfxEventMainThread gpuEvent(m_Name.c_str());
    GfxDevice& device = GetGfxDevice();
    DeviceMVPMatricesState savedMatrices;
    SavedTargets savedTargets;
    // Saved before the first command can change a target, and put back at the end only if one of
    // them did.
    savedTargets.Save(device);
    // The flag belongs to the caller's pass context. It is switched on for the material passes of
    // this buffer and set back after the walk, so the code between must not return early.
    const bool savedStencil = passContext.stencilEnabled;
    passContext.stencilEnabled = true;

    bool targetsChanged = false;
    RenderTexture* touchedShadowMap = nullptr;
    int touchedShadowMapFilter = 0;
    TempRTBindings bindings;

    const char* data = m_Commands.GetData();
    RenderCommandStreamCursor cursor(data, m_Commands.GetUsed());
    int previous = kNoPreviousCommand;
    // A run of mesh draws with the same material pass and no property
    // blocks applies the pass once, as batched drawing does; any other
    // command may change what the pass would set and ends the run.
    // The draws of a run share one mesh record too, so its buffers for the
    // pass's channels are extracted once.
    struct AppliedPass
    {
        const SharedMaterialData* data = nullptr;
        const Shader* shader = nullptr;
        int pass = -1;
        // Null means that no pass is remembered, which is what the test for reusing a pass checks
        // first of these fields. It points to the assignment that applying the pass returned, not
        // to a copy.
        const ChannelAssigns* channels = nullptr;
        // The mesh record that the buffers below were extracted from. A draw whose node holds
        // another record extracts again, although the pass stays applied.
        const MeshRenderingData* rendering = nullptr;
        // False when the extraction failed or was not tried yet; draws that reuse the pass are
        // then left out, as there are no buffers to draw from.
        bool hasBuffers = false;
        MeshBuffers buffers;
        // Renderers of one mesh drawn in a row extract its buffers once.
        MeshBuffersRun meshRun;
    } applied;
    while (!cursor.AtEnd())
    {
        int32_t type;
        if (!cursor.Read(type))
            break;
        if (type != kRenderCommandDrawMesh)
            applied = AppliedPass();
        size_t at = 0;
        bool ok = true;
        switch (type)
        {
            case kRenderCommandDrawRenderer:
            {
                RenderCommandDrawRenderer record;
                if (!(ok = cursor.Read(record)))
                    break;
                // Flattening found no renderer, material or node for this draw. This is tested
                // before the stale check so that a missing object is not reported as a buffer that
                // was not flattened.
                if (record.materialData == nullptr || record.nodeIndex == -1)
                    break;
                if (!IsFlattenedInto(queue, record.nodeIndex))
                {
                    ReportStaleDraw();
                    break;
                }
                const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(record.nodeIndex));
                // An empty node, as flattening leaves for a slot it could not fill, has no
                // callback to call.
                if (node.renderCallback == nullptr)
                    break;
                // Set once before the passes, as the matrix is the same for each of them.
                device.SetWorldMatrixAndType(node.GetWorldMatrix(), TransformType(node.GetTransformType()));
                DrawPasses(passContext, *record.materialData, record.shader, record.shaderPass, "DrawRenderer", [&](const ChannelAssigns& channels) {
                    node.renderCallback(queue, uint32_t(record.nodeIndex), channels, record.subMeshIndex);
                });
                break;
            }
            case kRenderCommandDrawMesh:
            {
                RenderCommandDrawMesh record;
                size_t extra = 0;
                if (!(ok = cursor.Read(record)) || (record.propertiesSize != 0 && !(ok = cursor.Take(record.propertiesSize, extra))))
                    break;
                if (record.materialData == nullptr || record.nodeIndex == -1)
                    break;
                if (!IsFlattenedInto(queue, record.nodeIndex))
                {
                    ReportStaleDraw();
                    break;
                }
                const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(record.nodeIndex));
                // Set for every mesh draw, also when the pass is reused: the matrix is what
                // differs between the nodes of a run.
                device.SetWorldMatrixAndType(node.GetWorldMatrix(), TransformType(node.GetTransformType()));
                // Reuse needs one explicit pass, no property block, and the same material data,
                // shader and pass as last time. Take three equal draws with pass 0: the first
                // applies the pass and draws through its record, the second finds the pass applied
                // and extracts the buffers, and the third uses those buffers as they are.
                if (record.propertiesSize == 0 && record.shaderPass >= 0 && applied.channels != nullptr && applied.data == record.materialData &&
                    applied.shader == record.shader && applied.pass == record.shaderPass)
                {
                    const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
                    // Draws that share a material but not a mesh arrive here with another record.
                    // They keep the applied pass and replace only the buffers, which depend on the
                    // mesh and on the channels' source map.
                    if (rendering != applied.rendering)
                    {
                        applied.rendering = rendering;
                        applied.hasBuffers =
                            rendering != nullptr && applied.meshRun.Extract(*rendering, applied.channels->GetSourceMap(), applied.buffers);
                    }
                    if (applied.hasBuffers)
                        DrawUtil::DrawMeshBuffersFromNodeQueue(queue, uint32_t(record.nodeIndex), *applied.channels, record.subMeshIndex, applied.buffers);
                    break;
                }
                // The passes below overwrite the device state that the remembered pass stood for,
                // so it is forgotten first. It stays forgotten if no pass gets applied.
                applied = AppliedPass();
                StreamProperties properties(data, extra, record.propertiesSize);
                DrawPasses(passContext, *record.materialData, record.shader, record.shaderPass, "DrawMesh", [&](const ChannelAssigns& channels) {
                    properties.Apply(device);
                    DrawUtil::DrawMeshRawFromNodeQueue(queue, uint32_t(record.nodeIndex), channels, record.subMeshIndex);
                    // Remembered only when the next draw could repeat exactly this state. After -1
                    // the device holds the last of several passes, and after a property block it
                    // holds values that the material does not have, so neither can be reused.
                    if (record.propertiesSize == 0 && record.shaderPass >= 0)
                    {
                        applied.data = record.materialData;
                        applied.shader = record.shader;
                        applied.pass = record.shaderPass;
                        // The reference names the object that applying the pass returned, so the
                        // address remains usable after this callback ends. The object must live
                        // until the run is over.
                        applied.channels = &channels;
                    }
                });
                break;
            }
            case kRenderCommandDrawProcedural:
            {
                RenderCommandDrawProcedural record;
                size_t extra = 0;
                if (!(ok = cursor.Read(record)) || (record.propertiesSize != 0 && !(ok = cursor.Take(record.propertiesSize, extra))))
                    break;
                // There is no stale check as for node draws, because this record depends on no
                // queue: the material data held by the buffer is all it needs.
                if (record.materialData == nullptr)
                    break;
                StreamProperties properties(data, extra, record.propertiesSize);
                device.SetWorldMatrixAndType(record.matrix, kUniformScaleTransform);
                DrawPasses(passContext, *record.materialData, record.shader, record.shaderPass, "DrawProcedural", [&](const ChannelAssigns&) {
                    properties.Apply(device);
                    DrawUtil::DrawProcedural(GfxPrimitiveType(record.topology), record.vertexCount, record.instanceCount);
                });
                break;
            }
            case kRenderCommandDrawProceduralIndirect:
            {
                RenderCommandDrawProceduralIndirect record;
                size_t extra = 0;
                if (!(ok = cursor.Read(record)) || (record.propertiesSize != 0 && !(ok = cursor.Take(record.propertiesSize, extra))))
                    break;
                if (record.materialData == nullptr)
                    break;
                StreamProperties properties(data, extra, record.propertiesSize);
                device.SetWorldMatrixAndType(record.matrix, kUniformScaleTransform);
                DrawPasses(passContext, *record.materialData, record.shader, record.shaderPass, "DrawProceduralIndirect", [&](const ChannelAssigns&) {
                    properties.Apply(device);
                    // Vertex and instance counts are not in the record; the draw is given the
                    // buffer and the offset at which its arguments start.
                    DrawUtil::DrawProceduralIndirect(GfxPrimitiveType(record.topology), ComputeBufferID(record.bufferID), record.argsOffset);
                });
                break;
            }
            case kRenderCommandSetRenderTarget:
            {
                RenderCommandSetRenderTarget record;
                if (!(ok = cursor.Read(record)))
                    break;
                // The stored texture is used only when no object was referenced. For a built-in or
                // named target GetAndCheckRT replaces it in the next step.
                Texture* texture = LiveTarget(record.target.instanceID, record.texture);
                if (GetAndCheckRT(record.target.type, record.target.nameID, "SetRenderTarget", texture, &bindings))
                {
                    // A null result is passed on and selects the back buffer. If the target was
                    // not found, the call is skipped and later draws go to the target that was
                    // active before.
                    RenderTexture::SetActive(dynamic_cast<RenderTexture*>(texture), record.mipLevel, record.cubemapFace, record.depthSlice);
                    targetsChanged = true;
                }
                break;
            }
            case kRenderCommandSetRenderTargetMulti:
            {
                RenderCommandSetRenderTargetMulti record;
                if (!(ok = cursor.Read(record)))
                    break;
                // The recorded count is brought into the range of the arrays and is at least 1, so
                // a count of 0 still sets the first color target.
                const int count = std::max(1, std::min(int(kMaxCommandBufferColorTargets), record.colorCount));
                RenderSurfaceHandle colors[kMaxCommandBufferColorTargets];
                RenderTexture* textures[kMaxCommandBufferColorTargets] = {};
                bool resolved = true;
                // The first target that cannot be resolved ends the loop. The entries after it
                // stay empty, which does no harm because nothing is set unless all were resolved.
                for (int i = 0; i < count && resolved; i++)
                {
                    Texture* texture = LiveTarget(record.colorIDs[i], record.colorTextures[i]);
                    resolved = GetAndCheckRT(record.colorTypes[i], record.colorNames[i], "SetRenderTarget color buffer", texture, &bindings);
                    // The texture has to exist on the device before its surface handle is read
                    // below. Null stays null here and stands for the back buffer.
                    textures[i] = EnsureRenderTextureIsCreated(dynamic_cast<RenderTexture*>(texture));
                    colors[i] = textures[i] != nullptr ? textures[i]->GetColorSurfaceHandle() : device.GetBackBufferColorSurface();
                }
                Texture* depthTexture = LiveTarget(record.depth.instanceID, record.depthTexture);
                // After a color target failed, the depth target is not looked up any more, so one
                // command logs a single warning.
                resolved = resolved && GetAndCheckRT(record.depth.type, record.depth.nameID, "SetRenderTarget depth buffer", depthTexture, &bindings);
                RenderTexture* depthRT = EnsureRenderTextureIsCreated(dynamic_cast<RenderTexture*>(depthTexture));
                const RenderSurfaceHandle depth = depthRT != nullptr ? depthRT->GetDepthSurfaceHandle() : device.GetBackBufferDepthSurface();
                // The targets change together or not at all: a partly resolved set would send
                // draws to a mix of new targets and back buffers.
                if (resolved)
                {
                    RenderTexture::SetActive(count, colors, depth, textures, record.mipLevel, record.cubemapFace, record.depthSlice, 0);
                    targetsChanged = true;
                }
                break;
            }
            case kRenderCommandBlit:
            {
                RenderCommandBlit record;
                if (!(ok = cursor.Read(record)))
                    break;
                // The flattened source is looked up again only when it was an object.
                Texture* source = record.source.instanceID != 0 && record.source.nameID == -1 ? LiveTarget(record.source.instanceID, nullptr)
                                                                                             : record.sourceTexture;
                // The active target may be the back buffer: a null source that resolves.
                bool sourceResolved = source != nullptr;
                // Flattening left this source open. It is read now, so it is the target that the
                // earlier commands of this buffer have made active.
                if (source == nullptr && record.source.type == kBuiltinRTCurrentActive)
                    sourceResolved = GetAndCheckRT(record.source.type, record.source.nameID, "Blit source", source, &bindings);
                Texture* destination = LiveTarget(record.destination.instanceID, record.destinationTexture);
                const bool destinationResolved =
                    GetAndCheckRT(record.destination.type, record.destination.nameID, "Blit destination", destination, &bindings);
                // Either end missing drops the whole blit and leaves the targets as they were. A
                // null pointer alone is no reason to stop, since the back buffer is null on both
                // sides.
                if (!sourceResolved || !destinationResolved)
                    break;
                RenderTexture* destinationRT = dynamic_cast<RenderTexture*>(destination);
                // Without material data the plain copy is used. Otherwise the recorded shader and
                // pass are drawn, with a scale of 1 and an offset of 0, so the source is not
                // stretched or shifted.
                if (record.materialData != nullptr)
                    ImageFilters::Blit(passContext, source, destinationRT, *record.materialData, record.shader, record.shaderPass, true, -1,
                                       Vector2f(1, 1), Vector2f(0, 0));
                else
                    ImageFilters::Blit(passContext, source, destinationRT);
                // A blit makes its destination the active target, so the targets must be restored
                // even if the buffer has no command that sets them.
                targetsChanged = true;
                break;
            }
            case kRenderCommandClearRenderTarget:
            {
                RenderCommandClearRenderTarget record;
                if (!(ok = cursor.Read(record)))
                    break;
                device.Clear(record.clearFlags, record.color, record.depth, record.stencil);
                break;
            }
            case kRenderCommandSetShadowSamplingMode:
            {
                RenderCommandSetShadowSamplingMode record;
                if (!(ok = cursor.Read(record)))
                    break;
                Texture* texture = LiveTarget(record.target.instanceID, record.texture);
                RenderTexture* shadowMap = nullptr;
                // The format is looked at only after the target was resolved, because the lookup
                // may replace the texture. Anything but a shadow map is left alone.
                if (GetAndCheckRT(record.target.type, record.target.nameID, "Shadowmap", texture, &bindings) && IsShadowMap(texture, shadowMap))
                {
                    // The filter is read only when the map is not the one touched last. A second
                    // command for the same map would read the nearest filter that raw depth set,
                    // and the end of the walk would then keep that instead of the original.
                    if (shadowMap != touchedShadowMap)
                        touchedShadowMapFilter = shadowMap->GetSettings().m_FilterMode;
                    touchedShadowMap = shadowMap;
                    shadowMap->SetShadowSamplingMode(ShadowSamplingMode(record.mode));
                    // Raw depth is read with the nearest filter, since a blend of neighboring
                    // depths is a depth that no surface has.
                    if (record.mode == kShadowSamplingRawDepth)
                        shadowMap->SetFilterMode(kTexFilterNearest);
                }
                break;
            }
            case kRenderCommandIssuePluginEvent:
            {
                RenderCommandIssuePluginEvent record;
                if (!(ok = cursor.Read(record)))
                    break;
                // A null callback (a plug-in that gave none) would be called by the device.
                if (record.callback != nullptr)
                    device.InsertCustomMarkerCallback(record.callback, record.eventID);
                break;
            }
            default:
                // Commands that only change global state go through the function that
                // post-execution uses too, so both walks treat them alike. It also logs types that
                // nobody knows and ends the walk with false.
                ok = ApplyGlobalStateCommand(type, cursor, passContext, previous, bindings);
                break;
        }
        (void)at;
        if (!ok)
            break;
        previous = type;
    }

    if (touchedShadowMap != nullptr)
    {
        touchedShadowMap->SetShadowSamplingMode(ShadowSamplingMode(kShadowSamplingCompareDepths));
        touchedShadowMap->SetFilterMode(touchedShadowMapFilter);
    }
    // A buffer that left the targets alone skips this, which spares the device a needless target
    // change.
    if (targetsChanged)
        savedTargets.Restore(device);
    passContext.stencilEnabled = savedStencil;
}

// Handles one command whose type was already read, so the cursor must stand at its record. Values
// go into the pass context's properties, where the passes applied afterwards find them. False
// means a damaged or unknown record, after which the cursor is of no further use; a texture that
// was not found is no such case and returns true.
bool RenderingCommandBuffer::ApplyGlobalStateCommand(int type, RenderCommandStreamCursor& cursor, ShaderPassContext& passContext, int previous,
                                                     TempRTBindings& bindings)
{
    ShaderPropertySheet& properties = passContext.properties;
    switch (type)
    {
        case kRenderCommandGetTempRT:
        {
            RenderCommandGetTempRT record;
            size_t at = 0;
            if (!cursor.Read(record, &at))
                return false;
            // The offset leads to the texture that flattening took for this very command. The
            // binding then makes the name mean this texture for the commands that follow, until it
            // is released or bound again.
            bindings.Get(record.nameID, FindTempRTMadeAt(at));
            RenderTexture* texture = nullptr;
            // The temporary is also published as a global property under its own name, so shaders
            // can sample it without a separate command. If flattening got no texture, the property
            // keeps its earlier value.
            if (bindings.Find(record.nameID, texture) && texture != nullptr)
                properties.SetTexture(PropertyName(record.nameID), texture);
            return true;
        }
        case kRenderCommandReleaseTempRT:
        {
            RenderCommandReleaseTempRT record;
            if (!cursor.Read(record))
                return false;
            bindings.Release(record.nameID);
            return true;
        }
        case kRenderCommandSetGlobalFloat:
        {
            RenderCommandSetGlobalFloat record;
            if (!cursor.Read(record))
                return false;
            properties.SetFloat(PropertyName(record.nameID), record.value);
            return true;
        }
        case kRenderCommandSetGlobalVector:
        {
            RenderCommandSetGlobalVector record;
            if (!cursor.Read(record))
                return false;
            properties.SetVector(PropertyName(record.nameID), record.value);
            return true;
        }
        case kRenderCommandSetGlobalMatrix:
        {
            RenderCommandSetGlobalMatrix record;
            if (!cursor.Read(record))
                return false;
            properties.SetMatrix(PropertyName(record.nameID), record.value);
            return true;
        }
        case kRenderCommandSetGlobalTexture:
        {
            RenderCommandSetGlobalTexture record;
            if (!cursor.Read(record))
                return false;
            Texture* texture = LiveTarget(record.target.instanceID, record.texture);
            // When the lookup fails the property keeps the value it had. A lookup that succeeds
            // with null still sets the property.
            if (GetAndCheckRT(record.target.type, record.target.nameID, "SetRenderTarget", texture, &bindings))
                properties.SetTexture(PropertyName(record.nameID), texture);
            return true;
        }
        case kRenderCommandSetGlobalFloatArray:
        case kRenderCommandSetGlobalVectorArray:
        case kRenderCommandSetGlobalMatrixArray:
        {
            RenderCommandSetGlobalArray record;
            if (!cursor.Read(record) || record.count < 0)
                return false;
            const ShaderPropertySheet::PropertyType kind = type == kRenderCommandSetGlobalFloatArray ? ShaderPropertySheet::kPropertyFloat
                                                           : type == kRenderCommandSetGlobalVectorArray ? ShaderPropertySheet::kPropertyVector
                                                                                                        : ShaderPropertySheet::kPropertyMatrix;
            const size_t element = kind == ShaderPropertySheet::kPropertyFloat ? 4 : kind == ShaderPropertySheet::kPropertyVector ? 16 : 64;
            size_t at = 0;
            // For a count of 0 nothing is taken and the offset stays 0. The array is still set,
            // with zero elements, so the pointer to the start of the stream has nothing to be read
            // from it.
            if (record.count != 0 && !cursor.Take(size_t(record.count) * element, at))
                return false;
            properties.SetArrayProperty(PropertyName(record.nameID), kind, m_Commands.GetData() + at, unsigned(element), unsigned(record.count));
            return true;
        }
        default:
            LogUnknownCommand(type, previous, m_Name);
            return false;
    }
}

// Walks the buffer again for its global state alone, so that the given context's properties end up
// as the commands leave them. Draws, blits, clears and target changes are stepped over by size. It
// uses what flattening stored in the records and must therefore come after it.
void RenderingCommandBuffer::PostExecuteCommandBuffer(ShaderPassContext& passContext, RenderTexture* shadowMap)
{
    (void)shadowMap;
    // A buffer without global state would change nothing in the context, so its walk is spared.
    if (m_Commands.GetUsed() == 0 || !m_HoldsGlobalState)
        return;
    PROFILER_AUTO(kPostExecuteMarker, nullptr);
    AutoGfxEventMainThread gpuEvent(m_Name.c_str());
    RenderCommandStreamCursor cursor(m_Commands.GetData(), m_Commands.GetUsed());
    int previous = kNoPreviousCommand;
    TempRTBindings bindings;
    while (!cursor.AtEnd())
    {
        int32_t type;
        if (!cursor.Read(type))
            break;
        bool ok = true;
        size_t at = 0;
        switch (type)
        {
            case kRenderCommandSetRenderTarget:
            {
                // Resolved for its warnings only: no target changes here.
                RenderCommandSetRenderTarget record;
                if ((ok = cursor.Read(record)))
                {
                    // The stored pointer is only handed through: GetAndCheckRT assigns to it but
                    // does not follow it, so the object needs no fresh lookup here.
                    Texture* texture = record.texture;
                    GetAndCheckRT(record.target.type, record.target.nameID, "SetRenderTarget", texture, &bindings);
                }
                break;
            }
            case kRenderCommandDrawMesh:
            case kRenderCommandDrawProcedural:
            case kRenderCommandDrawProceduralIndirect:
            {
                // The record is stepped over without a copy, as just one of its fields matters
                // here: the size of the property block behind it.
                const size_t recordSize = GetRenderCommandRecordSize(type);
                if (!(ok = cursor.Take(recordSize, at)))
                    break;
                uint32_t propertiesSize = 0;
                // The field lies at a different place in each of the three record types, so its
                // offset is chosen by the command type.
                const size_t field = type == kRenderCommandDrawMesh ? offsetof(RenderCommandDrawMesh, propertiesSize)
                                     : type == kRenderCommandDrawProcedural ? offsetof(RenderCommandDrawProcedural, propertiesSize)
                                                                            : offsetof(RenderCommandDrawProceduralIndirect, propertiesSize);
                std::memcpy(&propertiesSize, m_Commands.GetData() + at + field, sizeof(propertiesSize));
                size_t extra;
                // The block is stepped over as in the other walks. With a size of 0 the next
                // command starts directly behind the record.
                ok = propertiesSize == 0 || cursor.Take(propertiesSize, extra);
                break;
            }
            case kRenderCommandDrawRenderer:
            case kRenderCommandSetRenderTargetMulti:
            case kRenderCommandBlit:
            case kRenderCommandClearRenderTarget:
            case kRenderCommandSetShadowSamplingMode:
            case kRenderCommandIssuePluginEvent:
                // These records have a fixed size and no bytes behind them, so their size alone
                // leads to the next command.
                ok = cursor.Take(GetRenderCommandRecordSize(type), at);
                break;
            default:
                // Global state commands are applied a second time, now to the context given here,
                // with bindings that started empty and follow the stream from its beginning.
                ok = ApplyGlobalStateCommand(type, cursor, passContext, previous, bindings);
                break;
        }
        if (!ok)
            break;
        previous = type;
    }
}
