#pragma once
// The step between a culled camera and the drawing of its visible objects.
// DoRenderLoop splits the camera's render-node queue into an opaque and a
// transparent list of RenderObjectData (one per visible material slot),
// draws the opaque list through the forward loop, then the skybox, motion
// vectors and the opaque image filters, and finally the transparent list.
// Only the forward and vertex-lit paths exist here: the deferred paths are
// refused with an error and the frame goes on without their opaque pass.
//
// A camera owns one RenderLoop (temporary buffers by built-in render-texture
// type, its image filters); each camera render makes a RenderLoopContext
// that every loop of the render reads, shared with the render jobs by
// reference count. Main thread.
#include <cstdint>
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class CullResults;
class RenderNodeQueue;
class RenderTexture;
class Shader;
class SharedRendererScene;
class RenderLoop;
struct ShaderPassContext;

// One visible material slot of a render node.
struct RenderObjectData
{
    // The replacement shader when one is active, else the material's.
    Shader* shader;
    // Equal keys count as the same material.
    int32_t materialKey;
    int32_t nodeIndex;
    // The effective queue, clamped to 0..5000 (the loops use no other).
    int16_t queueIndex;
    int16_t subsetIndex;
    // -1 until a loop chooses one; set while building only under replacement.
    int16_t subShaderIndex;
    int16_t materialIndex;
    // Sort key: the radial key minus the node's sorting fudge.
    float distance;
    // Negated view-space depth of the node's bounds centre.
    float viewDepth;
    // Low 16 bits the subset index, high 16 bits the node's geometry identity.
    uint32_t batchKey;
};

enum { kRenderLoopMaxQueue = 5000, kRenderLoopLastOpaqueQueue = 2500 };

// The batch key of a material slot.
inline uint32_t MakeRenderObjectBatchKey(int32_t geometryID, int subsetIndex)
{
    return (uint32_t(geometryID) << 16) | (uint32_t(subsetIndex) & 0xFFFFu);
}

// What every loop of one camera render reads. Made by
// InitializeRenderLoopContext with one reference; job scratches take more.
class RenderLoopContext : public ThreadSharedObject
{
public:
    RenderLoopContext();
    // Job memory, like its arrays: a context lives for one camera render.
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    Camera* m_Camera = nullptr;
    ShadowJobData m_ShadowCullData;
    ShadowMapCache* m_ShadowMapCache = nullptr;
    Matrix4x4f m_CurCameraMatrix;
    Rectf m_CameraViewport;
    Vector3f m_CurCameraPos;
    bool m_SortOrthographic = false;
    bool m_DontRenderRenderables = false;
    bool m_HasReplacementShader = false;
    // One reference held.
    SharedRendererScene* m_SharedScene = nullptr;
    RenderNodeQueue* m_RenderNodeQueue = nullptr;
    RenderNodeQueue* m_EventQueue = nullptr;
    dynamic_array<RenderObjectData> m_OpaqueObjects;
    dynamic_array<RenderObjectData> m_TransparentObjects;
    RenderLoop* m_RenderLoop = nullptr;

protected:
    ~RenderLoopContext() override;
};

class RenderLoop
{
public:
    enum { kTempBufferCount = 16, kTempBufferActiveTarget = 1, kTempBufferMotionVectors = 15 };

    explicit RenderLoop(Camera& camera);
    ~RenderLoop();
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;

    // Stores the camera's matrix, position, rectangle and sort mode for this
    // render and the two flags; empties the temporary slots (without
    // releasing what they held).
    void PrepareFrame(bool skipProjectorNodes, bool hasReplacementShader);

    Camera& GetCamera() const { return *m_Camera; }

    Camera* m_Camera;
    // Owned; null between renders.
    RenderLoopContext* m_Context = nullptr;
    RenderTexture* m_TempBuffers[kTempBufferCount] = {};
    ImageFilters m_ImageFilters;
};

// The camera's own steps that the loops run at their points: clearing, the
// skybox, shadow permission, the camera set-up after shadow maps, target
// questions of the image-filter stage and its command-buffer events, and the
// pool that takes the temporary buffers back. The camera's rendering unit
// installs them; a step left null does nothing (answers false), which is
// also how tests record or silence them.
struct RenderLoopCameraSteps
{
    void (*renderSkybox)(Camera& camera) = nullptr;
    void (*clearNoSkybox)(Camera& camera) = nullptr;
    bool (*calculateCanDoShadows)(Camera& camera) = nullptr;
    void (*setupRender)(Camera& camera, ShaderPassContext& passContext, int renderFlags) = nullptr;
    bool (*calculateNeedsToRenderIntoRT)(Camera& camera) = nullptr;
    bool (*getUsesScreenForCompositing)(Camera& camera, bool needsRT) = nullptr;
    // Flattens and executes the camera's command buffers of one camera event into queue.
    void (*raiseCameraEvent)(Camera& camera, int eventType, RenderNodeQueue& queue) = nullptr;
    void (*releaseTempBuffer)(RenderTexture* texture) = nullptr;
};
void SetRenderLoopCameraSteps(const RenderLoopCameraSteps& steps);
const RenderLoopCameraSteps& GetRenderLoopCameraSteps();

RenderLoop* CreateRenderLoop(Camera& camera);
void DeleteRenderLoop(RenderLoop* loop);

// A new context for one render of the camera, one reference on the scene.
void InitializeRenderLoopContext(Camera* camera, const SharedRendererScene& scene, RenderLoop* loop);

// The whole render of one camera pass (see the header's opening note).
void DoRenderLoop(RenderLoop& loop, RenderingPath renderPath, CullResults& cullResults, ShadowMapCache& shadowMapCache,
                  bool skipProjectorNodes);
void RenderImageFilters(RenderLoop& loop, RenderTexture* target, bool opaqueFilters);
// Temporary buffers back to the pool, grab passes forgotten, the context released.
void CleanupAfterRenderLoop(RenderLoop& loop);

void AddRenderLoopTempBuffer(RenderLoop* loop, int type, RenderTexture* texture);
// Type 1 is the active render texture, not a slot.
RenderTexture* GetRenderLoopTempBuffer(RenderLoop* loop, int type);
ImageFilters& GetRenderLoopImageFilters(RenderLoop& loop);
bool IsInitializedRenderLoop(RenderLoop& loop);

// Building the two object lists (DoRenderLoop's preparation), for loops
// that draw a node queue of their own.
void BuildRenderObjectLists(RenderLoopContext& context, const CullResults& cullResults);
