#pragma once
// The motion-vector loop of a camera render: fills a two-channel half-float
// texture with per-pixel screen motion, first the camera's own over the
// whole screen, then that of every opaque object that moved or deforms,
// drawn with its motion-vector pass, and publishes it as
// "_CameraMotionVectorsTexture". The texture is the render loop's temporary
// buffer 15 and goes back with the loop's other temporaries. Every unmet
// condition skips the loop silently. Main thread (its render job runs on it).
#include <cstdint>
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class RenderLoopContext;
class Shader;
class SharedMaterialData;
struct JobFence;
namespace Prismel { class Pass; }

// One object to draw.
struct RPDataMotionVector
{
    const SharedMaterialData* material;
    Shader* shader;
    Prismel::Pass* pass;
    int32_t passIndex;
    // Into the loop's copy of the opaque objects.
    int32_t objectIndex;
    Matrix4x4f previousViewProjection;
    Matrix4x4f previousWorld;
    Matrix4x4f nonJitteredViewProjection;
};

class MotionVectorRenderLoop : public ThreadSharedObject
{
public:
    enum { kMinRecordsPerJob = 128 };

    // One reference on context and on the built-in material's data.
    MotionVectorRenderLoop(RenderLoopContext& context, const SharedMaterialData& builtinMaterial);
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    // The records in order, drawn by render jobs after fence.
    void PerformRendering(JobFence& fence);

    // Record A before B at the first difference of: node sorting key
    // (smaller), render queue (smaller), top byte of the distance's bits
    // (smaller), batch key (larger), distance (larger), canvas sort index
    // (larger), object index (smaller).
    struct RenderObjectSorter
    {
        const MotionVectorRenderLoop* loop;
        bool operator()(const RPDataMotionVector& a, const RPDataMotionVector& b) const;
    };

    RenderLoopContext* m_Context;
    dynamic_array<RenderObjectData> m_Objects;
    dynamic_array<RPDataMotionVector> m_Records;
    const SharedMaterialData* m_BuiltinMaterial;

protected:
    ~MotionVectorRenderLoop() override;
};

void DoMotionVectorRenderLoop(RenderLoopContext& context);
// The built-in motion-vector shader is enabled, exists, runs here, and the
// device renders two-channel half floats.
bool SupportsMotionVectors();
// The camera's non-jittered projection in the device's convention, times its view.
Matrix4x4f GetNonJitteredViewProjectionMatrix(const Camera& camera);
// Destroys the built-in motion-vector material (engine clean-up, tests).
void CleanupMotionVectorMaterial();
