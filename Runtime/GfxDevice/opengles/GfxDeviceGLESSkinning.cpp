// The device's GPU-skinning entry points, at ES 3.0 and later only (the caps'
// hasGPUSkinning): pose buffers and requests go to the transform-feedback
// skinning (TransformFeedbackSkinningGLES.h).
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

GPUSkinPoseBuffer* GfxDeviceGLES::CreateGPUSkinPoseBuffer()
{
    // Without one no renderer asks to be skinned here.
    if (!GetGraphicsCaps().hasGPUSkinning)
        return nullptr;
    return KORVI_NEW(TransformFeedbackSkinPoseBuffer, kMemGfxDevice)();
}

void GfxDeviceGLES::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    if (buffer != nullptr)
        KORVI_DELETE(buffer, kMemGfxDevice);
}

void GfxDeviceGLES::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount)
{
    if (buffer != nullptr)
        static_cast<TransformFeedbackSkinPoseBuffer*>(buffer)->Update(poses, boneCount);
}

void GfxDeviceGLES::SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
    int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame)
{
    if (!GetGraphicsCaps().hasGPUSkinning)
        return;
    TransformFeedbackSkinning::SkinMesh(source, skinBuffer, poses, dest, vertexCount, bonesPerVertex, channelMask, lastThisFrame);
    // The skinning programs replaced the engine's binding; its next pass binds again.
    m_ActiveProgram = nullptr;
    m_ActiveParams = nullptr;
}
