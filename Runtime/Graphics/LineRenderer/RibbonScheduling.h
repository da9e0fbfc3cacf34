#pragma once
// What line and trail renderers share: scheduling their camera-facing
// ribbons after a camera's culling into one chunk of the device's dynamic
// vertex buffer, and the render node that names a ribbon's part of it.
//
// A renderer whose chunk is still valid and whose camera view, world-to-clip
// matrix and culling mask are equal word for word to those of its last
// ribbon keeps that ribbon. Main thread only.
#include <cstdint>
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Graphics/DrawUtil.h"

class BaseRenderer;
class Camera;
struct ProfilerInformation;
class RenderNodeQueue;
struct DeprecatedSourceData;

struct RibbonJobRequest
{
    // The job's data from the temporary job allocator, with its header's
    // userData set; null when the renderer has nothing to draw.
    GeometryJobData* header = nullptr;
    uint32_t vertexCount = 0;
};

// What each renderer kind supplies: its strip state and its job.
struct RibbonRendererKind
{
    const ProfilerInformation* scheduleMarker;
    LineStripNodeData& (*strip)(BaseRenderer& renderer);
    RibbonJobRequest (*makeJob)(BaseRenderer& renderer, const Matrix4x4f& view, const Matrix4x4f& viewInverse);
    GeometryJobFunc runJob;
};

void ScheduleRibbonGeometryJobs(const RibbonRendererKind& kind, BaseRenderer** renderers, int count, const Camera& camera,
                                const Matrix4x4f& view);

// Flattens the renderer and gives its node the strip (vertexCount vertices)
// and the line drawing functions; the node index.
int AddRibbonRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source, const LineStripNodeData& strip, int32_t vertexCount);

// A 16-byte aligned block for a job of type T followed by its header and
// room for pointCount positions (kMemTempJobAlloc); freed by FreeRibbonJob.
void* AllocateRibbonJob(size_t jobBytes, size_t pointCount, GeometryJobData*& header, Vector3f*& points);
void FreeRibbonJob(void* job);
