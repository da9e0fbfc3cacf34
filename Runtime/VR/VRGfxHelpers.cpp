#include "Runtime/VR/VRGfxHelpers.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace VRGfxHelpers
{
void RenderOcclusionMesh(const float* vertices, const uint32_t* indices, int count)
{
    if (count <= 0 || vertices == nullptr || indices == nullptr || !IsGfxDevice())
        return;
    const float kOcclusionDepth = 0.1f;
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    Matrix4x4f ortho;
    ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetProjectionMatrix(ortho);
    device.SetViewMatrix(identity);
    device.SetWorldMatrix(identity);
    device.ImmediateBegin(kPrimitiveTriangles, nullptr);
    for (int i = 0; i < count; i++)
    {
        const uint32_t index = indices[i];
        device.ImmediateColor(0.0f, 0.0f, 0.0f, 0.0f);
        device.ImmediateVertex(vertices[index * 2], vertices[index * 2 + 1], kOcclusionDepth);
    }
    device.ImmediateEnd();
    device.SetWorldMatrix(savedWorld);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}
}
