/*
 * Draws simple geometry for VR in immediate mode: an indexed triangle mesh at a fixed depth, and
 * two eye images side by side into one target. Both functions work in a 0 to 1 space spanning the
 * viewport and return without drawing when there is no graphics device or their input or shader is
 * unusable. The mesh function puts the device's matrices back afterwards; the blit puts the
 * viewport back but leaves its target active.
 */
#include "Runtime/VR/VRGfxHelpers.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace VRGfxHelpers
{
// vertices holds x, y pairs and count is the number of indices, three per triangle. Index 3 reads
// vertices[6] and vertices[7]; no index is checked against the array, so the caller must keep them
// in range.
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
    // No pass is set here, so the mesh is drawn with whatever shader state the caller has made
    // current.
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

// A null eye leaves its half of the target as it was.
void BlitLeftRight(RenderTexture* left, RenderTexture* right, RenderTexture* target)
{
    Material* material = IsGfxDevice() && g_SharedPassContext != nullptr ? ImageFilters::GetBlitCopyMaterial() : nullptr;
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->GetSubShaderCount() == 0)
        return;
    const float kQuadDepth = 0.1f;
    static const Prismel::FastPropertyName s_MainTex("_MainTex");
    GfxDevice& device = GetGfxDevice();
    // Read before the target changes and set again at the end, so the caller's viewport decides
    // where the halves fall.
    const RectInt viewport = device.GetViewport();
    RenderTexture::SetActive(target, 0, -1, 0, RenderTexture::kFlagDontSetViewport);
    const int subShader = runtime->GetActiveSubShaderIndex();
    const int passCount = runtime->GetActiveSubShader().GetValidPassCount();
    RenderTexture* const eyes[2] = { left, right };
    for (int eye = 0; eye < 2; eye++)
    {
        RenderTexture* texture = eyes[eye];
        if (texture == nullptr)
            continue;
        ImageFilters::SetupMainTexForBlit(material, texture);
        DeviceMVPMatricesState savedMatrices;
        LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
        // A texture stored upside down is read from its last row up.
        const bool flip = texture->GetTexelSizeY() < 0.0f;
        const float x0 = eye * 0.5f, x1 = x0 + 0.5f;
        const float v0 = flip ? 1.0f : 0.0f, v1 = flip ? 0.0f : 1.0f;
        for (int p = 0; p < passCount; p++)
        {
            const ChannelAssigns* channels = material->SetPassSlow(p, *g_SharedPassContext, subShader);
            if (channels == nullptr)
                continue;
            device.ImmediateBegin(kPrimitiveQuads, channels);
            // x, y, u, v of each corner.
            const float corners[4][4] = { { x0, 0.0f, 0.0f, v0 }, { x0, 1.0f, 0.0f, v1 }, { x1, 1.0f, 1.0f, v1 }, { x1, 0.0f, 1.0f, v0 } };
            for (const float* corner : corners)
            {
                device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
                device.ImmediateTexCoordAll(corner[2], corner[3], 0.0f);
                device.ImmediateVertex(corner[0], corner[1], kQuadDepth);
            }
            device.ImmediateEnd();
        }
        // The blit material is shared and outlives this call, so it must not keep pointing to an
        // eye texture that may be released later.
        if (material->HasProperty(s_MainTex))
            material->SetTexture(s_MainTex, nullptr);
    }
    device.SetViewport(viewport);
}
}
