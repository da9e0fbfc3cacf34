#pragma once
// Compute buffers of the GLES device and the memory-barrier bookkeeping that
// draws share with them. A compute buffer is a shader storage buffer from the
// buffer pool, optionally with a 4-byte counter; while a program uses the
// counter it lives in one shared atomic-counter pool at the program's offset
// (a slot names the buffer whose value is there) and is copied back to the
// buffer's own counter when another buffer takes the slot.
//
// Barriers: every GPU write stamps its resource with a serial; a later read
// asks for the barrier kind it needs only when that kind was last issued
// before the write. Pending kinds are issued together at the next draw or
// dispatch, limited by the barrier mask of that operation.
//
// Thread of the GL context only; no locks. Serials only grow.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"

class DataBufferGLES;

namespace gl
{
    // Barrier kinds; TranslateGLES::MemoryBarrierBits gives their GL bits.
    enum MemoryBarrierType
    {
        kBarrierVertexAttribArray = 0, kBarrierElementArray, kBarrierUniform, kBarrierTextureFetch, kBarrierShaderImageAccess,
        kBarrierCommand, kBarrierPixelBuffer, kBarrierTextureUpdate, kBarrierBufferUpdate, kBarrierFramebuffer,
        kBarrierTransformFeedback, kBarrierAtomicCounter, kBarrierShaderStorage,
        kBarrierTypeCount
    };
}

// GL bit masks of the barriers a draw, a dispatch and an indirect draw may need.
enum : GLbitfield
{
    kBarrierMaskDrawGLES = 0x3C2F,
    kBarrierMaskDispatchGLES = 0x382C,
    kBarrierMaskDrawIndirectGLES = 0x3C6F,
};

struct MemoryBarrierStateGLES
{
    uint64_t serial = 1;
    uint64_t lastIssued[gl::kBarrierTypeCount] = {};
    GLbitfield pending = 0;
    GLbitfield mask = kBarrierMaskDrawGLES;
};

// Type flags of a compute buffer that matter here.
enum { kComputeBufferCounterFlags = 2 | 4, kComputeBufferIndirectArgs = 256 };

struct ComputeBufferGLES
{
    DataBufferGLES* buffer = nullptr;
    unsigned count = 0;
    unsigned stride = 0;
    unsigned flags = 0;
    uint64_t writeSerial = 0;
    DataBufferGLES* counter = nullptr;
    // Where a program last bound the counter (binding -1: never).
    int counterBinding = -1;
    int counterOffset = -1;
    int poolSlot = -1;
    uint64_t counterWriteSerial = 0;
};

// Eight draw targets a shader may write at random: a texture or a buffer each.
struct RandomWriteTargetGLES
{
    TextureID texture;
    ComputeBufferID buffer;
};
enum { kMaxRandomWriteTargetsGLES = 8, kCounterPoolSlotsGLES = 256, kCounterPoolBytesGLES = 1024 };

void MemoryBarrierBeforeDraw(MemoryBarrierStateGLES& state, uint64_t serial, gl::MemoryBarrierType kind);
void MemoryBarrierImmediate(MemoryBarrierStateGLES& state, uint64_t serial, gl::MemoryBarrierType kind);
void SetBarrierMask(MemoryBarrierStateGLES& state, GLbitfield mask);
void DoMemoryBarriers(MemoryBarrierStateGLES& state);
