#pragma once
// Batched sprite drawing: a run of sprite nodes that share one material pass
// becomes as few draws as possible. Each draw is one dynamic-VBO chunk,
// filled by geometry jobs of up to kSpritesPerJob sprites; every sprite's
// vertices are moved into world space on the CPU (its node's matrix with the
// flips folded in), so the draw itself runs with an identity world matrix.
//
// A draw holds at most kMaxVerticesPerDraw vertices (so its 16-bit indices
// never wrap) and kMaxJobsPerDraw job records. A single sprite larger than
// the vertex limit gets a draw of its own: its indices still fit 16 bits
// (sprite geometry is indexed by uint16), and leaving it out would make a
// visible sprite vanish only when it happens to be batched.
//
// Records are job-temporary memory, made on the drawing thread and freed by
// the job that consumes them. The geometry they point at is kept alive by
// the render nodes' references for the whole frame, so a record holds none.
#include <cstdint>
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"

class SharedSpriteRenderData;
class ChannelAssigns;
class RenderNodeQueue;
struct RenderMultipleData;

enum
{
    kSpritesPerJob = 64,
    kMaxJobsPerDraw = 128,
    kMaxVerticesPerDraw = 32767
};

struct SpriteRendererGeometryJob
{
    // Where the device mapped this record's vertices and indices (filled by
    // the schedule call). Pointer-sized: the record is made and read on
    // 64-bit hosts too.
    GeometryJobData header;
    SharedSpriteRenderData* geometry[kSpritesPerJob];
    ColorRGBAf colors[kSpritesPerJob];
    uint32_t channelMasks[kSpritesPerJob];
    Matrix4x4f matrices[kSpritesPerJob];
    // Index, within the draw's chunk, of this record's first vertex.
    uint32_t baseVertex;
    uint32_t spriteCount;
    // Totals of the sprites added so far.
    uint32_t vertexCount;
    uint32_t indexCount;
    // The colour space the tints are converted for, looked up once per draw
    // on the drawing thread (jobs may run elsewhere): 1 linear, else gamma.
    uint32_t linearColorSpace;
};

// Draws the batch's sprite nodes (nodes without geometry are passed over).
void SpriteRenderer_RenderMultiple(const RenderNodeQueue& queue, const RenderMultipleData& batch, const ChannelAssigns& channels);
