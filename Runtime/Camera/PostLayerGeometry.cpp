/*
 * Computes camera-facing axes and linear vertex colours for post-layer geometry, and issues the
 * draws of its dynamic-buffer chunks. Both draw functions do nothing without a graphics device,
 * and both take their vertex declaration from one helper and pass one channel mask, so they bind
 * the same layout. The material holder stands apart from the drawing: it stores an instance ID and
 * looks the object up again on each use.
 */
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"

void CameraFacingBasis(const Vector3f& view, Vector3f& x, Vector3f& y, Vector3f& z)
{
    Matrix3x3f m;
    // The second call runs only when the first fails. A zero view defeats both, and the world axes
    // are then returned so the outputs are set on every path.
    if (!LookRotationToMatrix(view, Vector3f(0, 1, 0), &m) && !LookRotationToMatrix(view, Vector3f(1, 0, 0), &m))
    {
        x = Vector3f(1, 0, 0);
        y = Vector3f(0, 1, 0);
        z = Vector3f(0, 0, 1);
        return;
    }
    x = Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0));
    y = Vector3f(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1));
    z = Vector3f(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2));
}

ColorRGBA32 GammaBytesToLinear(const ColorRGBA32& color)
{
    return ColorRGBA32(NormalizedToByte(GammaToLinearSpace(color.r / 255.0f)), NormalizedToByte(GammaToLinearSpace(color.g / 255.0f)),
                       NormalizedToByte(GammaToLinearSpace(color.b / 255.0f)), color.a);
}

namespace
{
    VertexDeclaration* PostLayerDeclaration(const ChannelAssigns& channels)
    {
        MeshVertexFormat* format = gMeshVertexFormatPosColorUV.GetMeshVertexFormat();
        // The default format for the same channel mask stands in when the shared one is missing;
        // if that is null too, the draw receives a null declaration.
        if (format == nullptr)
            format = GetMeshVertexFormatManager().GetDefault(kPostLayerVertexChannelMask);
        return format != nullptr ? format->GetVertexDeclaration(channels.GetSourceMap(), nullptr) : nullptr;
    }
}

void DrawPostLayerChunk(const DynamicVBOChunkHandle& chunk, const ChannelAssigns& channels)
{
    if (IsGfxDevice())
        GetGfxDevice().GetDynamicVBO().DrawChunk(chunk, channels, kPostLayerVertexChannelMask, PostLayerDeclaration(channels));
}

void DrawPostLayerVertices(const DynamicVBOChunkHandle& chunk, const ChannelAssigns& channels, uint32_t firstVertex, uint32_t vertexCount, bool quads)
{
    if (vertexCount == 0 || !IsGfxDevice())
        return;
    DynamicVBO::DrawParams params;
    params.stride = sizeof(PostLayerVertex);
    params.vertexCount = vertexCount;
    // Example for emulated quads: first vertex 8 and 4 vertices give a byte offset of 8 / 4 * 6 *
    // 2 = 24 and 6 indices. The divisions truncate, so both inputs must be multiples of four.
    if (quads && !GetGraphicsCaps().hasNativeQuads)
    {
        // Emulated quads are indexed triangles whose indices already count
        // from the chunk's first vertex: six 16-bit indices per quad. Offsets
        // are in bytes.
        params.indexOffset = firstVertex / 4 * 6 * sizeof(uint16_t);
        params.indexCount = vertexCount / 4 * 6;
    }
    else
        params.vertexOffset = firstVertex * uint32_t(sizeof(PostLayerVertex));
    GetGfxDevice().GetDynamicVBO().DrawChunk(chunk, channels, kPostLayerVertexChannelMask, PostLayerDeclaration(channels), &params, 1);
}

Material* PostLayerMaterial::Get() const
{
    // Made here, never loaded: only a live object answers.
    return m_InstanceID != 0 ? dynamic_pptr_cast<Material*>(Object::IDToPointer(m_InstanceID)) : nullptr;
}

void PostLayerMaterial::Set(Material* material)
{
    // Only the ID is replaced; a material held before is not destroyed, so call Release first if
    // it should go.
    m_InstanceID = material != nullptr ? material->GetInstanceID() : 0;
}

void PostLayerMaterial::Release()
{
    // Going through Get means a material the object system has already destroyed is not destroyed
    // again.
    if (Material* material = Get())
        DestroySingleObject(material);
    m_InstanceID = 0;
}
