#pragma once
// Skinning on the GPU through transform feedback (OpenGL ES 3.0 and later).
// A generated vertex shader blends each vertex by its bone matrices and
// captures position, normal and tangent into an output buffer while the
// rasteriser is off. Requests are queued and run together, grouped by
// program, when one asks to flush.
//
// Bone matrices (rows 0-2 of each, 12 floats per bone) reach the shader in
// one of three ways, chosen by bone capacity (bones rounded up to 8) and GPU
// limits: plain uniforms while capacity < (V/4 - 10)/3 (V the vertex uniform
// components), a uniform block up to maxUniformBlockSize/48 bones, else a
// float texture (three, used in turn, so a texture the GPU may still read is
// not overwritten).
//
// Thread of the GL context only. Queued requests hold the caller's buffers
// until the flush: they must live until then.
#include <cstdint>
#include <string>
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/Math/Matrix4x4.h"

class DataBufferGLES;
class GfxBuffer;

class TFMethod
{
public:
    enum Kind { kUniform = 0, kUniformBuffer = 1, kTexture = 2 };

    explicit TFMethod(Kind kind) : m_Kind(kind) {}
    virtual ~TFMethod() {}
    virtual float* MapBoneBuffer(unsigned int floats) = 0;
    virtual void UnmapBoneBuffer() = 0;
    virtual void BindForRendering(unsigned int location) = 0;
    virtual void DoneRendering() = 0;
    virtual bool IsBoneCountSupported(int bones) const = 0;
    Kind GetKind() const { return m_Kind; }

private:
    Kind m_Kind;
};

class TransformFeedbackSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    enum { kBoneCapacityStep = 8, kFloatsPerBone = 12 };

    ~TransformFeedbackSkinPoseBuffer() override;
    // The capacity (the bone count rounded up to 8) from the last update.
    int GetBoneCount() const override { return m_BoneCount; }
    void Update(const Matrix4x4f* matrices, int count);
    // Null until the first update.
    TFMethod* GetMethod() const { return m_Method; }

private:
    TFMethod* m_Method = nullptr;
};

namespace TransformFeedbackSkinning
{
    // The channel flags a request carries (bits of the shader channels).
    enum : unsigned int { kChannelPosition = 1, kChannelNormal = 2, kChannelTangent = 0x80 };

    // Queues one request; with flush, runs every queued one.
    void SkinMesh(const VertexStreamSource& source, GfxBuffer* skinData, GPUSkinPoseBuffer* poses, GfxBuffer* output, int vertexCount,
        int bonesPerVertex, unsigned int channels, bool flush);
    // Deletes the shared fragment shader and every skinning program (device
    // destruction); queued requests are dropped.
    void CleanupTransformFeedbackShaders();
    // The same after the context was lost: the GL names are forgotten, not deleted.
    void ForgetTransformFeedbackShaders();

    // The vertex shader text of a skinning program (es: the OpenGL ES form).
    std::string GenerateVertexShaderSource(unsigned int channels, int bonesPerVertex, TFMethod::Kind kind, int boneCount, bool es);
    // The program made for that request shape, 0 when none was made yet.
    GLuint FindSkinningProgram(unsigned int channels, int bonesPerVertex, TFMethod::Kind kind, int boneCount);
    // Requests waiting for a flush.
    int GetQueuedCount();
}
