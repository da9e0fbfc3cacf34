/*
 * Draws a sky material around a camera and supplies the geometry and sun constants this needs.
 * RenderSkybox sets the matrices, then the sun, then picks one of two paths: face by face on a
 * cube, or pass by pass on a sphere. Both paths find the active subshader, set up a pass and hand
 * its channels to one shared draw helper, which takes its buffer from a cache in s_Buffers. That
 * cache is stamped with a device generation, which has to be checked before a cached buffer is
 * used or deleted. The sphere's vertex count is known only once its buffer has been made.
 */
#include "Runtime/Camera/Skybox.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/PerObjectShaderParams.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

// In each set right cross up gives backward, so all six are pure rotations. The third row is the
// view direction negated: the first face looks along +X and has (-1, 0, 0). The four side faces
// use -Y as up, while +Y uses +Z and -Y uses -Z.
const Vector3f kCubemapOrthoBases[6][3] = {
    { Vector3f(0, 0, -1), Vector3f(0, -1, 0), Vector3f(-1, 0, 0) },
    { Vector3f(0, 0, 1), Vector3f(0, -1, 0), Vector3f(1, 0, 0) },
    { Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0) },
    { Vector3f(1, 0, 0), Vector3f(0, 0, -1), Vector3f(0, 1, 0) },
    { Vector3f(1, 0, 0), Vector3f(0, -1, 0), Vector3f(0, 0, -1) },
    { Vector3f(-1, 0, 0), Vector3f(0, -1, 0), Vector3f(0, 0, 1) },
};

namespace
{
    const ProfilerInformation kRenderSkyboxMarker("Camera.RenderSkybox");

    // The sky is pushed out to ten far planes, and its depth row pins every
    // point just in front of the far plane.
    const float kSkyboxFarScale = 10.0f;
    // Shrinks the camera's near distance before it enters the projection, which makes the depth
    // offset term tiny: a near plane of 0.3 becomes 0.003.
    const float kSkyboxNearScale = 0.01f;
    // With a view-space point at distance d, clip z is 0.999999 * d - 1.999999 * near and w is d,
    // so depth after the divide is 0.999999 - 1.999999 * near / d. These are the terms of a
    // perspective projection with an infinite far plane (-1 and -2 * near), moved by a millionth
    // so that the result stays below 1.
    const float kSkyboxDepthScale = -0.999999f;
    const float kSkyboxDepthOffsetScale = -1.999999f;
    // In stereo the eye projection stays: the cube's corners (at distance
    // sqrt(3)) are brought to just inside the far plane instead.
    const float kStereoSkyboxFarScale = 0.99f * 0.57735026f;

    // The faces +Z, -Z, +X, -X, +Y, -Y as corners TL, TR, BR, BL.
    const float kSixFaceCorners[6][4][3] = {
        { { -1, 1, 1 }, { 1, 1, 1 }, { 1, -1, 1 }, { -1, -1, 1 } },
        { { 1, 1, -1 }, { -1, 1, -1 }, { -1, -1, -1 }, { 1, -1, -1 } },
        { { 1, 1, 1 }, { 1, 1, -1 }, { 1, -1, -1 }, { 1, -1, 1 } },
        { { -1, 1, -1 }, { -1, 1, 1 }, { -1, -1, 1 }, { -1, -1, -1 } },
        { { -1, 1, -1 }, { 1, 1, -1 }, { 1, 1, 1 }, { -1, 1, 1 } },
        { { -1, -1, 1 }, { 1, -1, 1 }, { 1, -1, -1 }, { -1, -1, -1 } },
    };
    // Indexed by the same corner number as kSixFaceCorners; v is 1 along the top edge and 0 along
    // the bottom one.
    const float kSixFaceCornerUV[4][2] = { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } };
    // Two triangles per face: (TL, TR, BR), (TL, BR, BL).
    const int kSixFaceCornerOrder[6] = { 0, 1, 2, 0, 2, 3 };

    struct SkyboxBuffers
    {
        GfxBuffer* sixFace = nullptr;
        GfxBuffer* cubemap = nullptr;
        // Stays 0 until GetCubemapSkyboxVB has made the sphere buffer, as only that method
        // generates the mesh and knows its size.
        int cubemapVertexCount = 0;
        // Owned by the format manager and not tied to a device generation, so it is kept when the
        // two buffers are forgotten or released.
        MeshVertexFormat* cubemapFormat = nullptr;
        // The device generation the buffers were made in.
        uint32_t deviceGeneration = 0;
    };
    SkyboxBuffers s_Buffers;

    // Buffers of another device generation belong to a device that is gone
    // or no longer current: they are forgotten, never used or deleted
    // through the current device.
    void ForgetBuffersOfAnotherDevice()
    {
        // Each access to the cached buffers has to pass through this check first. When the
        // generations match nothing changes; otherwise the pointers are dropped and the new
        // generation is stamped, so that the next getter builds its buffer afresh.
        if (s_Buffers.deviceGeneration == GetGfxDeviceGeneration())
            return;
        s_Buffers.sixFace = nullptr;
        s_Buffers.cubemap = nullptr;
        s_Buffers.cubemapVertexCount = 0;
        s_Buffers.deviceGeneration = GetGfxDeviceGeneration();
    }

    // While this is set, SetupSun takes the two values below and does not look at the render
    // settings at all.
    bool s_HasTestSun = false;
    ColorRGBAf s_TestSunColor;
    Matrix4x4f s_TestSunLightToWorld;

    enum { kSkyboxVertexLightSlots = 8 };

    typedef SkyboxGenerator::CubemapSkyboxVertex SphereVertex;

    // Projects a direction onto the unit sphere. The direction must not be zero, because its
    // length is divided by unchecked. Midpoints of the octahedron's edges meet this, since no
    // triangle holds two opposite points.
    SphereVertex MakeSphereVertex(const Vector3f& direction)
    {
        SphereVertex v;
        const float length = Magnitude(direction);
        v.position = direction / length;
        v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
        v.uv = v.position;
        return v;
    }

    // The average of two points on the sphere lies inside it, so it is normalised again; this is
    // what rounds the octahedron into a sphere as it is subdivided.
    SphereVertex Midpoint(const SphereVertex& a, const SphereVertex& b)
    {
        return MakeSphereVertex(a.position * 0.5f + b.position * 0.5f);
    }

    void Emit(dynamic_array<SphereVertex>& out, const SphereVertex& a, const SphereVertex& b, const SphereVertex& c)
    {
        out.push_back(a);
        out.push_back(b);
        out.push_back(c);
    }

    // Cuts each triangle into four at its edge midpoints, all with the winding of the source
    // triangle, so culling treats them alike. The two arrays must be different: out is cleared
    // first, and references into in are held while out grows.
    void SubdivideUniformly(const dynamic_array<SphereVertex>& in, dynamic_array<SphereVertex>& out)
    {
        out.clear();
        for (size_t i = 0; i + 2 < in.size(); i += 3)
        {
            const SphereVertex& p = in[i];
            const SphereVertex& q = in[i + 1];
            const SphereVertex& r = in[i + 2];
            const SphereVertex pq = Midpoint(p, q), qr = Midpoint(q, r), pr = Midpoint(p, r);
            Emit(out, p, pq, pr);
            Emit(out, pq, q, qr);
            Emit(out, qr, pr, pq);
            Emit(out, r, pr, qr);
        }
    }

    // Splits the triangles near the horizon, where a sky's gradients are,
    // in two along the edge of least height difference.
    void RefineNearHorizon(const dynamic_array<SphereVertex>& in, float threshold, dynamic_array<SphereVertex>& out)
    {
        out.clear();
        for (size_t i = 0; i + 2 < in.size(); i += 3)
        {
            const SphereVertex& p = in[i];
            const SphereVertex& q = in[i + 1];
            const SphereVertex& r = in[i + 2];
            // The highest corner decides, above or below the horizon alike: a triangle is split
            // only if all three corners lie within the threshold. Heights 0, 0.1 and 0.4 are split
            // at threshold 0.5 but copied unchanged at 0.25.
            const float maxHeight = std::max(std::fabs(p.position.y), std::max(std::fabs(q.position.y), std::fabs(r.position.y)));
            if (maxHeight > threshold)
            {
                Emit(out, p, q, r);
                continue;
            }
            const float dPQ = std::fabs(q.position.y - p.position.y);
            const float dQR = std::fabs(q.position.y - r.position.y);
            const float dPR = std::fabs(r.position.y - p.position.y);
            // Renames the corners so that a-c is the edge with the least height difference and b
            // the corner opposite. The start values cover the case where PR is flattest, and also
            // ties. Each choice is a rotation of (p, q, r), never a swap, which keeps the winding.
            // With heights 0, 0.1 and 0.4 for p, q and r, PQ is flattest and b becomes r.
            const SphereVertex *a = &p, *b = &q, *c = &r;
            if (dPQ < dQR && dPQ < dPR)
            {
                a = &q; b = &r; c = &p;
            }
            else if (dQR < dPQ && dQR < dPR)
            {
                a = &r; b = &p; c = &q;
            }
            // Only the two steeper edges are halved, and a-c stays whole. This cuts off a small
            // triangle at b and leaves the quad a, w, u, c, so one triangle becomes three.
            const SphereVertex u = Midpoint(*b, *c);
            const SphereVertex w = Midpoint(*b, *a);
            Emit(out, *b, u, w);
            // The quad is divided along its shorter diagonal, u-a or w-c, to avoid long thin
            // triangles.
            if (SqrMagnitude(w.position - c->position) > SqrMagnitude(u.position - a->position))
            {
                Emit(out, u, *c, *a);
                Emit(out, w, u, *a);
            }
            else
            {
                Emit(out, w, u, *c);
                Emit(out, w, *c, *a);
            }
        }
    }

    // A buffer the device lost is deleted and made again.
    GfxBuffer* EnsureVertexBuffer(GfxBuffer*& cached, const void* data, unsigned size)
    {
        // Without a device this returns null even if a pointer is cached. The cache is passed by
        // reference, so deleting and recreating a buffer updates s_Buffers; if creation fails it
        // stays null and the next call tries again.
        if (!IsGfxDevice())
            return nullptr;
        GfxDevice& device = GetGfxDevice();
        if (cached != nullptr && cached->IsLost())
        {
            device.DeleteBuffer(cached);
            cached = nullptr;
        }
        if (cached == nullptr && data != nullptr)
        {
            cached = device.CreateVertexBuffer();
            if (cached != nullptr)
                device.UpdateBuffer(cached, kGfxBufferModeImmutable, kGfxBufferLabelDefault, size, data, 0);
        }
        return cached;
    }

    // Issues one unindexed triangle draw. The stride must be the size of the vertex struct the
    // buffer was filled with, and firstVertex counts vertices, not bytes. A null buffer, as after
    // a failed creation, draws nothing.
    void DrawSkyboxVertices(GfxBuffer* buffer, MeshVertexFormat* format, unsigned stride, unsigned firstVertex, unsigned vertexCount,
                            const ChannelAssigns& channels)
    {
        if (buffer == nullptr || format == nullptr)
            return;
        GfxDevice& device = GetGfxDevice();
        MeshBuffers buffers;
        buffers.vertexStreams[0].buffer = buffer;
        buffers.vertexStreams[0].stride = stride;
        buffers.vertexStreamCount = 1;
        buffers.vertexDecl = format->GetVertexDeclaration(channels.GetSourceMap(), nullptr);
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        range.firstVertex = firstVertex;
        range.vertexCount = vertexCount;
        // Has to run after the stream and range are filled in and before the draw, which reads the
        // stream count back from buffers.
        AddDefaultStreamsToMeshBuffers(device, buffers, range, channels.GetSourceMap(), format->GetAvailableChannels());
        device.DrawBuffers(nullptr, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
    }

    // The pass as set up for drawing: null for passes that are not normal
    // passes or cannot be set up.
    const ChannelAssigns* SetupSkyboxPass(Material& material, Shader& shader, Prismel::Pass* pass, int passIndex)
    {
        if (pass == nullptr || pass->GetPassType() != Prismel::Pass::kPassNormal)
            return nullptr;
        return material.SetPassFast(pass, *g_SharedPassContext, &shader, passIndex);
    }

    // The shader is also returned through the reference, and is set even when the result is null.
    // A non-null result implies a non-null material and shader, which is why callers may
    // dereference both after testing only the subshader.
    Prismel::SubShader* ActiveSubShader(Material* material, Shader*& shader)
    {
        shader = material != nullptr ? material->GetShader() : nullptr;
        Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr || runtime->GetSubShaderCount() == 0)
            return nullptr;
        return &runtime->GetActiveSubShader();
    }
}

// ---------------------------------------------------------------- generator

void SkyboxGenerator::GenerateSixFaceSkyboxVertices(SixFaceSkyboxVertex out[kSixFaceVertexCount])
{
    for (int face = 0; face < 6; face++)
        for (int i = 0; i < kSixFaceVerticesPerFace; i++)
        {
            // Each face fills six consecutive vertices, which RenderSingleFace relies on to
            // address a face by its number. Face 2 (+X) owns vertices 12 to 17; its fourth vertex,
            // 15, maps to corner 0 again and so starts the second triangle at (1, 1, 1) with uv
            // (0, 1).
            const int corner = kSixFaceCornerOrder[i];
            SixFaceSkyboxVertex& v = out[face * kSixFaceVerticesPerFace + i];
            v.position = Vector3f(kSixFaceCorners[face][corner][0], kSixFaceCorners[face][corner][1], kSixFaceCorners[face][corner][2]);
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
            v.uv[0] = kSixFaceCornerUV[corner][0];
            v.uv[1] = kSixFaceCornerUV[corner][1];
        }
}

// Starts from the eight triangles of an octahedron. Each uniform round multiplies the vertex count
// by four, so 24 become 96, 384 and then 1536 before the horizon is refined. The swap leaves the
// latest mesh in a after every round.
void SkyboxGenerator::GenerateCubemapSkyboxVertices(dynamic_array<CubemapSkyboxVertex>& out)
{
    const Vector3f x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const Vector3f octahedron[24] = { y, -z, x, y, x, z, y, z, -x, y, -x, -z, -y, x, -z, -y, z, x, -y, -x, z, -y, -z, -x };
    dynamic_array<SphereVertex> a(kMemTempAlloc), b(kMemTempAlloc);
    for (const Vector3f& corner : octahedron)
        a.push_back(MakeSphereVertex(corner));
    for (int round = 0; round < 3; round++)
    {
        SubdivideUniformly(a, b);
        a.swap(b);
    }
    // The wide band is refined first and the narrow one second, so triangles close to the horizon
    // are split twice and end up finest. The result of the second pass lands in a, which is what
    // gets copied out.
    RefineNearHorizon(a, 0.5f, b);
    RefineNearHorizon(b, 0.25f, a);
    out.assign(a.begin(), a.end());
}

GfxBuffer* SkyboxGenerator::GetSixFaceSkyboxVB()
{
    ForgetBuffersOfAnotherDevice();
    // A live buffer is returned before any vertices are generated, so the mesh is computed only
    // when it has to be uploaded. A lost one falls through to EnsureVertexBuffer, which replaces
    // it.
    if (s_Buffers.sixFace != nullptr && !s_Buffers.sixFace->IsLost())
        return s_Buffers.sixFace;
    SixFaceSkyboxVertex vertices[kSixFaceVertexCount];
    GenerateSixFaceSkyboxVertices(vertices);
    return EnsureVertexBuffer(s_Buffers.sixFace, vertices, sizeof(vertices));
}

GfxBuffer* SkyboxGenerator::GetCubemapSkyboxVB()
{
    ForgetBuffersOfAnotherDevice();
    if (s_Buffers.cubemap != nullptr && !s_Buffers.cubemap->IsLost())
        return s_Buffers.cubemap;
    dynamic_array<CubemapSkyboxVertex> vertices(kMemTempAlloc);
    GenerateCubemapSkyboxVertices(vertices);
    GfxBuffer* buffer = EnsureVertexBuffer(s_Buffers.cubemap, vertices.data(),
                                           static_cast<unsigned>(vertices.size() * sizeof(CubemapSkyboxVertex)));
    // The count is stored only together with a usable buffer, because the draw passes it on as the
    // number of vertices to read.
    if (buffer != nullptr)
        s_Buffers.cubemapVertexCount = static_cast<int>(vertices.size());
    return buffer;
}

MeshVertexFormat* SkyboxGenerator::GetSixFaceSkyboxVertexFormat()
{
    // The returned layout must agree with SixFaceSkyboxVertex, whose texture coordinate has two
    // floats. The sphere's has three, which is why it describes its own format.
    return GetMeshVertexFormatManager().GetDefault(kSkyboxChannelMask);
}

MeshVertexFormat* SkyboxGenerator::GetCubemapSkyboxVertexFormat()
{
    if (s_Buffers.cubemapFormat == nullptr)
    {
        // The offsets come from the struct itself: position at 0, colour at 12, texture coordinate
        // at 16. A change to CubemapSkyboxVertex must be matched in the formats and dimensions
        // here.
        ChannelInfo channels[kShaderChannelCount];
        channels[kShaderChannelVertex].offset = offsetof(CubemapSkyboxVertex, position);
        channels[kShaderChannelVertex].format = kChannelFormatFloat;
        channels[kShaderChannelVertex].dimension = 3;
        channels[kShaderChannelColor].offset = offsetof(CubemapSkyboxVertex, color);
        channels[kShaderChannelColor].format = kChannelFormatColor;
        channels[kShaderChannelColor].dimension = 4;
        channels[kShaderChannelTexCoord0].offset = offsetof(CubemapSkyboxVertex, uv);
        channels[kShaderChannelTexCoord0].format = kChannelFormatFloat;
        channels[kShaderChannelTexCoord0].dimension = 3;
        s_Buffers.cubemapFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(VertexChannelsInfo(channels));
    }
    return s_Buffers.cubemapFormat;
}

int SkyboxGenerator::GetCubemapSkyboxVertexCount()
{
    ForgetBuffersOfAnotherDevice();
    return s_Buffers.cubemapVertexCount;
}

void SkyboxGenerator::ReleaseSkyboxVertexBuffers()
{
    // Runs before the deletes, so that what is left to delete was made by the current device.
    // Without a device the pointers are only dropped. Either way a later getter call can build the
    // buffers again.
    ForgetBuffersOfAnotherDevice();
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        if (s_Buffers.sixFace != nullptr)
            device.DeleteBuffer(s_Buffers.sixFace);
        if (s_Buffers.cubemap != nullptr)
            device.DeleteBuffer(s_Buffers.cubemap);
    }
    // The format belongs to the format manager and outlives the buffers.
    s_Buffers.sixFace = nullptr;
    s_Buffers.cubemap = nullptr;
    s_Buffers.cubemapVertexCount = 0;
}

// ---------------------------------------------------------------- component

bool Skybox::m_DisableSun = false;

Skybox::Skybox(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

Skybox::~Skybox()
{
}

template<class TransferFunction>
void Skybox::Transfer(TransferFunction& transfer)
{
    // The base class goes first, so its data precedes the material reference in the stored form;
    // the order and the field name are part of that form.
    Super::Transfer(transfer);
    transfer.Transfer(m_CustomSkybox, "m_CustomSkybox");
}

IMPLEMENT_OBJECT_SERIALIZE(Skybox)

Material* Skybox::GetMaterial() const
{
    // The instance ID is looked up on every call instead of keeping a pointer, so callers must be
    // ready for null, which RenderSkybox accepts.
    return dynamic_pptr_cast<Material*>(InstanceIDToObject(m_CustomSkybox.GetInstanceID()));
}

void Skybox::SetMaterial(Material* material)
{
    m_CustomSkybox = PPtr<Material>(material);
}

void Skybox::SetSunForTests(const ColorRGBAf* color, const Matrix4x4f* lightToWorld)
{
    // Both pointers are needed: if either is null the override is switched off and SetupSun
    // returns to the scene's sun. The values are copied, so the caller's objects need not outlive
    // the call.
    s_HasTestSun = color != nullptr && lightToWorld != nullptr;
    if (s_HasTestSun)
    {
        s_TestSunColor = *color;
        s_TestSunLightToWorld = *lightToWorld;
    }
}

void Skybox::RenderSkybox(Material* material, const Camera& camera)
{
    if (material == nullptr || !IsGfxDevice())
        return;
    PROFILER_AUTO(kRenderSkyboxMarker, &camera);
    AutoGfxEventMainThread gpuEvent(kRenderSkyboxMarker.name);
    GfxDevice& device = GetGfxDevice();
    DeviceMVPMatricesState savedMatrices;

    const Vector3f position = CameraWorldPosition(camera);
    const float farPlane = camera.GetFar();
    IVRDevice* vr = GetIVRDevice();
    Matrix4x4f world;
    // This branch sets only the world matrix and leaves the current projection in place, so the
    // sky must fit inside the real far plane. With a far plane of 1000 the scale is about 571.6,
    // which puts the cube's corners at 990.
    if (camera.GetStereoEnabled() && vr != nullptr && !vr->GetIsParallelProjection())
    {
        world.SetTranslate(position);
        world.Scale(Vector3f::one * (farPlane * kStereoSkyboxFarScale));
        device.SetWorldMatrix(world);
    }
    else
    {
        // Centring the sky on the camera cancels the camera's translation, so the sky shows no
        // parallax however far the camera moves.
        world.SetTranslate(position);
        world.Scale(Vector3f::one * (farPlane * kSkyboxFarScale));
        const float nearPlane = camera.GetNear() * kSkyboxNearScale;
        Matrix4x4f projection;
        // An orthographic camera starts from identity. The -1 written into the w row below then
        // makes w grow with distance, so the view still spreads over a range of sky directions
        // rather than showing a single one.
        if (camera.GetOrthographic())
            projection.SetIdentity();
        else
            camera.GetSkyboxProjectionMatrix(nearPlane, projection);
        // Replaces the depth terms for both kinds of camera. With near 0.3 and far 1000 the sky
        // lies about 10000 away and its depth comes to roughly 0.999998, behind nearly all scene
        // geometry but still inside the clip range.
        projection.Get(2, 2) = kSkyboxDepthScale;
        projection.Get(3, 2) = -1.0f;
        projection.Get(2, 3) = nearPlane * kSkyboxDepthOffsetScale;
        device.SetProjectionMatrix(projection);
        device.UpdateViewProjectionMatrix();
        device.SetWorldMatrix(world);
    }

    // Comes before either drawing path, so that the light constants are in place when the passes
    // are set up and drawn.
    SetupSun(camera, device);

    Shader* shader = material->GetShader();
    // False when there is no shader or no runtime shader; ActiveSubShader then returns null in
    // whichever path is taken, and nothing is drawn.
    const bool litPasses = shader != nullptr && shader->GetRuntimeShader() != nullptr &&
                           shader->GetRuntimeShader()->GetAnySubShaderHasLitPasses();
    // Six passes alone are not enough to choose the cube: a shader with lit passes may also have
    // six, and its passes are not one per face.
    if (material->GetPassCount() == 6 && !litPasses)
    {
        for (int face = 0; face < 6; face++)
            RenderSingleFace(material, face);
    }
    else
    {
        RenderAllFaces(material);
    }
}

// One number selects both the pass and the quad, so the shader's passes must follow the face order
// of kSixFaceCorners: +Z, -Z, +X, -X, +Y, -Y. Face 2 uses pass 2 and draws from vertex 12.
void Skybox::RenderSingleFace(Material* material, int face)
{
    Shader* shader = nullptr;
    Prismel::SubShader* subShader = ActiveSubShader(material, shader);
    if (subShader == nullptr || face < 0 || face >= subShader->GetValidPassCount())
        return;
    const ChannelAssigns* channels = SetupSkyboxPass(*material, *shader, subShader->GetPass(face), face);
    if (channels == nullptr)
        return;
    DrawSkyboxVertices(SkyboxGenerator::GetSixFaceSkyboxVB(), SkyboxGenerator::GetSixFaceSkyboxVertexFormat(),
                       sizeof(SkyboxGenerator::SixFaceSkyboxVertex), SkyboxGenerator::kSixFaceVerticesPerFace * face,
                       SkyboxGenerator::kSixFaceVerticesPerFace, *channels);
}

void Skybox::RenderAllFaces(Material* material)
{
    Shader* shader = nullptr;
    Prismel::SubShader* subShader = ActiveSubShader(material, shader);
    if (subShader == nullptr)
        return;
    for (int i = 0; i < subShader->GetValidPassCount(); i++)
    {
        Prismel::Pass* pass = subShader->GetPass(i);
        const int lightMode = pass->GetLightMode();
        // Passes with other light modes are skipped, as the sky is drawn once with the sun
        // constants from SetupSun and not once per light.
        if (lightMode != Prismel::kLightModeAlways && lightMode != Prismel::kLightModeVertex &&
            lightMode != Prismel::kLightModeForwardBase)
            continue;
        const ChannelAssigns* channels = SetupSkyboxPass(*material, *shader, pass, i);
        if (channels == nullptr)
            continue;
        // Fetched into a local before the draw call, because this call also sets the vertex count.
        // C++ does not fix the order in which arguments are evaluated, so nesting it could read a
        // count of 0 on first use.
        GfxBuffer* buffer = SkyboxGenerator::GetCubemapSkyboxVB();
        DrawSkyboxVertices(buffer, SkyboxGenerator::GetCubemapSkyboxVertexFormat(), sizeof(SkyboxGenerator::CubemapSkyboxVertex), 0,
                           static_cast<unsigned>(SkyboxGenerator::GetCubemapSkyboxVertexCount()), *channels);
    }
}

void Skybox::SetupSun(const Camera& camera, GfxDevice& device)
{
    (void)camera;
    // Used as they are when there is no sun: black light, but still a valid unit direction for
    // shaders that use it.
    ColorRGBAf color(0, 0, 0, 0);
    Vector3f direction(0, 0, -1);
    // The scene's sun, unless a test gives one of its own.
    const RenderSettings* settings = s_HasTestSun ? nullptr : GetRenderSettingsPtr();
    const Light* sun = settings != nullptr ? static_cast<Light*>(settings->GetSun()) : nullptr;
    if (s_HasTestSun)
    {
        if (!m_DisableSun)
            color = s_TestSunColor;
        // A light shines along its local +Z, so transforming -Z gives the direction from the scene
        // towards the sun. It is set even when m_DisableSun keeps the colour black.
        direction = s_TestSunLightToWorld.MultiplyVector3(Vector3f(0, 0, -1));
    }
    else if (sun != nullptr)
    {
        const SharedLightData& data = sun->GetLightData();
        if (!m_DisableSun)
            color = data.m_VertexLight.color;
        direction = data.m_LocalToWorld.MultiplyVector3(Vector3f(0, 0, -1));
    }
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    // The w of 0 marks the vector as a direction, not a position, which is how shaders tell a
    // directional light from a point light.
    values.vectors[GetBuiltinVectorIndex("_WorldSpaceLightPos0")] = Vector4f(direction.x, direction.y, direction.z, 0.0f);
    values.vectors[GetBuiltinVectorIndex("_LightColor0")] = Vector4f(color.r, color.g, color.b, color.a);

    // No vertex lights: their colours and count are cleared.
    const int firstLightColor = GetBuiltinVectorIndex("korvi_LightColor0");
    // Indexes onwards from the first colour, so the vertex light colours must occupy consecutive
    // slots in the built-in vector table.
    for (int i = 0; i < kSkyboxVertexLightSlots; i++)
        values.vectors[firstLightColor + i] = Vector4f(0, 0, 0, 0);
    values.vectors[GetBuiltinVectorIndex("korvi_VertexLightParams")] = Vector4f(0, 0, 0, 0);

    // The sky is drawn without ambient probe lighting: the constants of an
    // all-zero probe (only SHC's w is 1), handed to the device as
    // per-object values so a recording or threaded device sees them here.
    ApplyBuiltinInstanceProperty perObject;
    perObject.Init(device);
    // Relies on the probe vectors being numbered consecutively with kShaderVecSHC last; that one
    // is left out here and set on its own below.
    for (int vector = kShaderVecSHAr; vector < kShaderVecSHC; vector++)
        perObject.SetVectorParam(vector, Vector4f(0, 0, 0, 0));
    perObject.SetVectorParam(kShaderVecSHC, Vector4f(0, 0, 0, 1));
    perObject.Flush();
}

void RegisterClass_Skybox()
{
    // Only class registration is hooked up here; the other callbacks are null, so releasing the
    // vertex buffers needs its own call to ReleaseSkyboxVertexBuffers.
    RegisterInitializeClassCallback(Skybox::GetClassIDStatic(), &Skybox::RegisterClass, nullptr, nullptr, nullptr);
}
