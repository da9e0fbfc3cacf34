/*
 * Runs post-layer code against a null device that also records the vertices scheduled and the
 * first vertex of each draw. Geometry jobs pass through the base device before their output is
 * read back from the dynamic buffer, and draws are decoded from the bound buffers after the base
 * has logged them. The test fixture installs this device ahead of the settings, shaders and camera
 * it creates, and takes them down while the device is still in place.
 */
#pragma once
// Fixtures of the post-layer tests (halos, lens flares, GUI textures): the
// render-loop fixture's recording null device, extended to keep each
// geometry-job schedule (instruction vertex counts, topology and a copy of
// the chunk's vertices); graphics settings of the test's own with the halo
// and lens-flare shaders set (one pass each), the shader services that make
// their materials, a script mapper holding "Hidden/Internal-GUITexture", and
// a camera rendering as the current one. TearDown gives every global back
// and drops the materials the managers made.
#include <cstring>
#include <memory>
#include <vector>
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Shaders/GraphicsSettingsShaderServices.h"
#include "Runtime/Shaders/ScriptMapper.h"

// Both overrides call the base device, so its call log and buffers work as usual. The two lists
// grow with each call and are not cleared here.
class PostLayerRecordingDevice : public GfxDeviceNull
{
public:
    struct Schedule
    {
        std::vector<uint32_t> instructionVertices;
        GfxPrimitiveType topology = kPrimitiveTriangles;
        std::vector<PostLayerVertex> vertices;
    };
    void ScheduleDynamicVBOGeometryJobsInternal(void (*job)(GeometryJobData*), GeometryJobInstruction* instructions, unsigned int count,
                                                GfxPrimitiveType topology, DynamicVBOChunkHandle* chunk) override
    {
        Schedule schedule;
        for (unsigned i = 0; i < count; ++i)
            schedule.instructionVertices.push_back(instructions[i].vertexCount);
        schedule.topology = topology;
        // This must come before the read-back: it fills in the chunk, and the copy below relies on
        // the jobs having written their vertices by the time it returns.
        GfxDeviceNull::ScheduleDynamicVBOGeometryJobsInternal(job, instructions, count, topology, chunk);
        if (chunk->IsValid())
        {
            const DynamicVBO& vbo = GetDynamicVBO();
            // The newest record belongs to the chunk just made. Its maxVertices is the size of the
            // copy, so 8 vertices copy 8 * 24 = 192 bytes.
            const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
            const PostLayerVertex* first = reinterpret_cast<const PostLayerVertex*>(vbo.GetVertexData());
            schedule.vertices.assign(first, first + record.maxVertices);
        }
        // An invalid chunk is still recorded, with no vertices, so the list keeps one entry per
        // schedule call.
        schedules.push_back(std::move(schedule));
    }
    // The first vertex each draw reads (its first index's vertex when indexed).
    void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount, const DrawBuffersRange* drawRanges,
                     int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override
    {
        GfxDeviceNull::DrawBuffers(indexBuf, vertexStreams, vertexStreamCount, drawRanges, drawRangeCount, vertexDecl, channels);
        // Stays zeroed when the draw has another stride, no range or no stream, or reads outside
        // its buffers; it is pushed regardless, so entries match draws one to one.
        PostLayerVertex first{};
        if (vertexStreamCount > 0 && drawRangeCount > 0 && vertexStreams[0].stride == sizeof(PostLayerVertex))
        {
            const DrawBuffersRange& r = drawRanges[0];
            size_t vertex = r.firstVertex;
            if (const GfxBufferNull* indices = static_cast<const GfxBufferNull*>(indexBuf))
            {
                // Indices are 16-bit and located by byte. With firstIndexByte 24 the two bytes at
                // 24 are read; if they hold 8 and baseVertex is 100, the vertex is 108. An offset
                // past the end leaves the index at 0.
                uint16_t index = 0;
                if (r.firstIndexByte + 2 <= indices->data.size())
                    std::memcpy(&index, indices->data.data() + r.firstIndexByte, 2);
                vertex = r.baseVertex + index;
            }
            const GfxBufferNull* vb = static_cast<const GfxBufferNull*>(vertexStreams[0].buffer);
            // The whole vertex must fit: vertex 2 needs (2 + 1) * 24 = 72 bytes in the buffer.
            if (vb != nullptr && (vertex + 1) * sizeof(PostLayerVertex) <= vb->data.size())
                std::memcpy(&first, vb->data.data() + vertex * sizeof(PostLayerVertex), sizeof(first));
        }
        firstVertices.push_back(first);
    }
    std::vector<Schedule> schedules;
    std::vector<PostLayerVertex> firstVertices;
};

class PostLayerTest : public RenderLoopTestBase
{
protected:
    void SetUp() override
    {
        RenderLoopTestBase::SetUp();
        // Swapped in right after the base set-up, so that everything created below already sees
        // the recording device.
        SetGfxDevice(&m_Jobs);
        m_Graphics = ProduceForTests<GraphicsSettings>();
        m_Kept.push_back(m_Graphics);
        m_GraphicsSlot.reset(new ManagerSlotScope(ManagerContext::kGraphicsSettings, m_Graphics));
        m_Mapper = ProduceForTests<ScriptMapper>();
        m_Kept.push_back(m_Mapper);
        m_MapperSlot.reset(new ManagerSlotScope(ManagerContext::kScriptMapper, m_Mapper));
        InstallGraphicsSettingsShaderServices();
        m_HaloShader = MakeFakeShader(OnePassShader("Test/Halo"));
        m_FlareShader = MakeFakeShader(OnePassShader("Test/Flare"));
        m_GUIShader = MakeFakeShader(OnePassShader("Hidden/Internal-GUITexture", "_MainTex (\"Texture\", 2D) = \"white\" {}"));
        m_Mapper->AddShader(*m_GUIShader);
        m_Graphics->GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader = PPtr<Shader>(m_HaloShader);
        m_Graphics->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader = PPtr<Shader>(m_FlareShader);
        m_Camera = &MakeCamera();
        // Code under test asks for the current camera, so one is made current before any test body
        // runs.
        GetRenderManager().SetCurrentCamera(m_Camera);
    }
    void TearDown() override
    {
        // Cleared first, so the render manager does not keep pointing at the camera destroyed
        // below.
        GetRenderManager().SetCurrentCamera(nullptr);
        // The halo manager may be absent, hence the check.
        if (HaloManager* halos = GetHaloManager())
            halos->ReleaseMaterial();
        GetFlareManager().ReleaseMaterial();
        GUITexture::CleanupClass();
        SetGraphicsSettingsShaderServices(nullptr);
        // The camera goes while the test's device is still installed.
        for (GameObject* gameObject : m_Objects)
            DestroyObjectHighLevel(gameObject);
        m_Objects.clear();
        m_GraphicsSlot.reset();
        m_MapperSlot.reset();
        // m_Jobs is a member of this fixture and dies with it, so it must not stay installed; the
        // base then tears down with m_Device in place.
        SetGfxDevice(&m_Device);
        RenderLoopTestBase::TearDown();
    }
    // One subshader with one pass is the least that gives a material something to draw, and it
    // keeps the expected draw counts simple.
    static FakeShaderDesc OnePassShader(const char* name, const char* properties = "")
    {
        FakeShaderDesc desc;
        desc.name = name;
        desc.properties = properties;
        desc.subShaders.resize(1);
        desc.subShaders[0].passes.resize(1);
        return desc;
    }
    // DrawBuffers calls logged since the last ClearCalls.
    size_t DrawCalls() const
    {
        size_t n = 0;
        // Compares the 11 letters of \"DrawBuffers\" as a prefix, so logged calls count whatever
        // text follows the name.
        for (const std::string& call : m_Jobs.GetCalls())
            n += call.compare(0, 11, "DrawBuffers") == 0;
        return n;
    }

    PostLayerRecordingDevice m_Jobs;
    GraphicsSettings* m_Graphics = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    std::unique_ptr<ManagerSlotScope> m_GraphicsSlot, m_MapperSlot;
    Shader* m_HaloShader = nullptr;
    Shader* m_FlareShader = nullptr;
    Shader* m_GUIShader = nullptr;
    Camera* m_Camera = nullptr;
};
