#pragma once
// Collects the draws of one render job and hands each run of consecutive
// instances that share a shader pass (and the node callbacks) to the nodes'
// batched render function, so a renderer type can draw them together; a pass
// or node that cannot batch is drawn alone at once. It also owns the queue of
// per-instance built-in values (ApplyBuiltinInstanceProperty): the per-object
// caches change built-in constants through it, flushing queued instances
// first, so every instance of a run shares its built-in values.
//
// One batch renderer per render job, on the job's stack, used by one thread.
// Queued instances must be flushed (Flush) before it is destroyed; a pass
// whose set-up failed draws nothing for the instances added under it.
#include <cstdint>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/DynamicPropertySheet.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxDevice;
class Shader;
class SharedMaterialData;
struct BuiltinShaderParamValues;
struct ShaderPassContext;
namespace Prismel { class Pass; class GrabPasses; }

// An index into the device's built-in vector table and texture-environment table.
typedef int BuiltinShaderVectorParam;
typedef int BuiltinShaderTexEnvParam;
// The node's renderer flags as callers pass them to ApplyShaderPass.
typedef uint32_t BatchingFlags;

// One instance: a node of the queue and the sub-mesh to draw. The batched
// render functions receive these as their items.
typedef RenderMultipleItem BatchInstanceData;

// What one render job counts while it draws.
struct RenderLoopStats
{
    // Draws handed to a node's render function one at a time.
    uint32_t singleDraws = 0;
    // Calls of a batched render function and the instances they carried.
    uint32_t batches = 0;
    uint32_t batchedInstances = 0;
    // Built-in value changes the per-object caches made.
    uint32_t builtinValueChanges = 0;
};

// The built-in values changed since the last draw: each change is written to
// the device's table at once and queued in the sheet, which Flush hands to
// the device (SetShaderPropertiesCopied) so a recorded or threaded device
// sees the value at the right draw.
class ApplyBuiltinInstanceProperty
{
public:
    ApplyBuiltinInstanceProperty();
    void Init(GfxDevice& device);

    void SetVectorParam(BuiltinShaderVectorParam index, const Vector4f& value);
    void SetTexEnv(BuiltinShaderTexEnvParam index, TextureDimension dimension, TextureID texture);
    // A built-in matrix (probe-volume world-to-object); same queueing.
    void SetMatrixParam(int index, const Matrix4x4f& value);
    // Hands the queued values to the device when there are any.
    void Flush();
    // Drops the queued values (they stay written in the device's table).
    void Discard();
    // Room for the names of count more values before the next hand-over.
    void Reserve(unsigned count);
    bool HasQueuedValues() const { return m_Queued; }
    GfxDevice& GetDevice() const { return *m_Device; }
    // The device's table itself, for defaults written without queueing.
    BuiltinShaderParamValues& GetValues() const { return *m_Values; }

private:
    BuiltinShaderParamValues* m_Values = nullptr;
    GfxDevice* m_Device = nullptr;
    DynamicPropertySheet m_Sheet;
    bool m_Queued = false;
};

class BatchRenderer
{
public:
    enum { kInitialInstanceCapacity = 128 };
    // Without dynamic batching a mesh run is drawn one instance at a time,
    // so a run of mesh nodes may be handed over in pieces of this many:
    // their nodes and mesh data are drawn while the loop's walk over them
    // still has them in cache, instead of walked a second time from memory
    // when the whole run ends.
    // The run's last kMeshRunPieceKept instances stay queued.
    enum { kMeshRunPieceInstances = 128, kMeshRunPieceKept = 2 };
    enum Flags { kPassAllowsBatching = 1 << 0, kPassOfMultiPassObject = 1 << 1 };

    // The last flag is not used.
    BatchRenderer(RenderLoopStats& stats, const RenderNodeQueue& queue, bool dynamicBatching, bool);
    ~BatchRenderer();
    BatchRenderer(const BatchRenderer&) = delete;
    BatchRenderer& operator=(const BatchRenderer&) = delete;

    // Sets the pass up (material pass with its keywords) and keeps its
    // channel assignment (null when the set-up failed); batchingFlags is not used.
    void ApplyShaderPass(ShaderPassContext& context, const SharedMaterialData* material, Shader* shader, Prismel::Pass* pass, int passIndex,
        BatchingFlags batchingFlags, bool multiPass, const Prismel::GrabPasses* grabPasses);
    // Queues the instance, or draws it at once when it cannot batch.
    void Add(const BatchInstanceData& instance);
    // Draws the queued instances.
    void Flush();
    // Sets a pass up and draws one instance at once; with
    // useMotionVectorFunction the node's motion-vector function when it has one.
    void RenderSingleWithPass(ShaderPassContext& context, const SharedMaterialData* material, Shader* shader, Prismel::Pass* pass, int passIndex,
        const Prismel::GrabPasses* grabPasses, unsigned nodeIndex, int subset, bool useMotionVectorFunction);
    // One instance: object matrix and the node's render function; more: the
    // first node's batched render function.
    void RenderBatch(const BatchInstanceData* instances, unsigned count, const ChannelAssigns& channels);

    ApplyBuiltinInstanceProperty& GetPerInstanceProperties() { return m_PerInstanceProperties; }
    bool HasQueuedInstances() const { return !m_Instances.empty(); }
    // Flushes the queued instances first when there are any (callers that
    // change a per-instance value do this before the change).
    void FlushIfQueued() { if (HasQueuedInstances()) Flush(); }
    RenderLoopStats& GetStats() { return m_Stats; }
    // Tests: off hands every run over whole, as it was before the pieces.
    static void SetMeshRunPieces(bool enabled);
    const RenderNodeQueue& GetQueue() const { return m_Queue; }
    const ChannelAssigns* GetCurrentChannels() const { return m_Channels; }
    uint32_t GetFlags() const { return m_Flags; }

private:
    // Draws the queued run but its last instances when it may be split there (see kMeshRunPieceInstances).
    void HandOverMeshRunPiece();

    ApplyBuiltinInstanceProperty m_PerInstanceProperties;
    dynamic_array<BatchInstanceData> m_Instances;
    bool m_DynamicBatching;
    RenderLoopStats& m_Stats;
    const RenderNodeQueue& m_Queue;
    RenderNodeCallback m_SingleCallback = nullptr;
    RenderMultipleNodesCallback m_BatchCallback = nullptr;
    const ChannelAssigns* m_Channels = nullptr;
    uint32_t m_Flags = 0;
    uint32_t m_PropertyIdentity[2] = { 0, 0 };
};
