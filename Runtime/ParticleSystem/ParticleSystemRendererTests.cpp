// The particle renderer: its settings and their correction, its stored form,
// the mesh caches, the geometry jobs a camera schedules on the recording
// null device (reuse, the shared quad index list, a refused chunk), the
// draws cut into batches of 16384 particles and per chunk, and the
// billboard writer against positions computed here.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemVertexWriters.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Testing/LogCapture.h"
#include <algorithm>

namespace
{
    // Counts the geometry-job calls and keeps their instructions.
    class ParticleJobsDevice : public GfxDeviceNull
    {
    public:
        // Copies the caller's instructions, then forwards, so the null device still does its
        // normal work. Recording comes first, so an entry exists whatever the base class makes of
        // the chunk.
        void ScheduleDynamicVBOGeometryJobsInternal(void (*job)(GeometryJobData*), GeometryJobInstruction* instructions, unsigned int count,
            GfxPrimitiveType topology, DynamicVBOChunkHandle* chunk) override
        {
            schedules.push_back(std::vector<GeometryJobInstruction>(instructions, instructions + count));
            GfxDeviceNull::ScheduleDynamicVBOGeometryJobsInternal(job, instructions, count, topology, chunk);
        }
        // One entry for each scheduling call, in call order. The size tells whether a camera pass
        // scheduled anything; the inner vectors hold that call's jobs.
        std::vector<std::vector<GeometryJobInstruction>> schedules;
    };

    // Fixture that puts the recording device in place of the current one for each test. Helpers
    // build systems, cameras and meshes, Schedule runs the geometry jobs and Draw turns their
    // results into draw ranges. The order is particles, Schedule, then Draw within the same frame.
    class ParticleSystemRendererTest : public ParticleSystemTest
    {
    protected:
        // The previous device is remembered before it is replaced, and may be null. The step to a
        // new frame makes chunk handles from an earlier test stale, so none can be taken for
        // current.
        void SetUp() override
        {
            ParticleSystemTest::SetUp();
            m_Previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            DynamicVBO::NextFrame();
        }
        // Meshes and scene objects go while m_Device is still the current device. The old device
        // is put back last; m_Device is a member of the fixture, so the global pointer must not
        // outlive it.
        void TearDown() override
        {
            for (Object* object : m_Assets)
                DestroySingleObject(object);
            m_Assets.clear();
            ParticleSystemTest::TearDown();
            SetGfxDevice(m_Previous);
        }
        // A system with its renderer and count particles in a column along
        // +z (in front of the default camera when it looks down z).
        ParticleSystem& MakeWithParticles(size_t count, const char* name = "Particles")
        {
            ParticleSystem& system = Make(name);
            GameObject& go = system.GetGameObject();
            // A second renderer on the same object is avoided: RendererOf takes whichever one the
            // query finds.
            if (go.QueryComponent<ParticleSystemRenderer>() == nullptr)
                AddComponent(go, "ParticleSystemRenderer");
            ParticleSystemParticles& p = system.GetParticles();
            // Resizing must come before the writes below, which index straight into the arrays.
            // Other attributes keep whatever the resize gives them.
            p.array_resize(count);
            for (size_t i = 0; i < count; ++i)
            {
                // Depths run from 5.00 to 5.99 and repeat after 100 particles, so particle 250
                // lies at 5.5. However large the count, the column stays between the near plane at
                // 0.3 and the far plane at 100.
                p.position.assign(i, Vector3f(0.0F, 0.0F, 5.0F + float(i % 100) * 0.01F));
                p.size[0][i] = 1.0F;
                p.color[i] = ColorRGBA32(0, 255, 255, 255);
                p.rotation[2][i] = 0.0F;
            }
            return system;
        }
        // Dereferences the query's result unchecked, so the system must come from
        // MakeWithParticles, which adds the renderer.
        ParticleSystemRenderer& RendererOf(ParticleSystem& system)
        {
            return *system.GetGameObject().QueryComponent<ParticleSystemRenderer>();
        }
        // A camera with the default position and a 60 degree field of view. A test that needs a
        // second, different view moves it through its transform.
        Camera& MakeCamera(bool orthographic = false)
        {
            GameObject& go = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            // Listed with the base fixture's objects, not with m_Assets, which holds the meshes of
            // this fixture.
            m_Objects.push_back(&go);
            Camera& camera = *go.QueryComponent<Camera>();
            camera.SetOrthographic(orthographic);
            camera.SetFov(60.0F);
            camera.SetFar(100.0F);
            camera.SetNear(0.3F);
            return camera;
        }
        void Schedule(std::vector<ParticleSystemRenderer*> renderers, Camera& camera)
        {
            // ScheduleJobs wants an array of BaseRenderer pointers. The range constructor converts
            // each pointer on its own, which a cast of the whole array would not do.
            std::vector<BaseRenderer*> base(renderers.begin(), renderers.end());
            ParticleSystemGeometryJob::ScheduleJobs(base.data(), int(base.size()), camera, camera.GetWorldToCameraMatrix());
        }
        // Draws the renderers' current geometry as one node list; the draw ranges it made.
        std::vector<DrawBuffersRange> Draw(const std::vector<ParticleSystemGeometryResult>& results)
        {
            // Builds a node for each result and hands them to RenderMultiple as a single list.
            // Passing results of several cameras together is how a test gets nodes of different
            // chunks side by side.
            RenderNodeQueue queue;
            // The nodes take non-const pointers, so they point into this copy. It must outlive
            // RenderMultiple and must not grow after the loop, or the pointers would dangle.
            std::vector<ParticleSystemGeometryResult> copies(results);
            std::vector<RenderMultipleItem> items;
            for (ParticleSystemGeometryResult& result : copies)
            {
                RenderNodeQueue::Node node;
                node.rendererData = &result;
                items.push_back(RenderMultipleItem{ queue.AddNode(node), 0 });
            }
            RenderMultipleData multiple;
            multiple.items = items.data();
            multiple.count = uint32_t(items.size());
            // The device keeps the ranges of earlier draws too. Only those added past this count
            // belong to the present call.
            const size_t before = m_Device.GetDrawRanges().size();
            ChannelAssigns channels;
            ParticleSystemRenderer::RenderMultiple(queue, multiple, channels);
            std::vector<DrawBuffersRange> ranges(m_Device.GetDrawRanges().begin() + long(before), m_Device.GetDrawRanges().end());
            queue.Cleanup();
            return ranges;
        }
        // Makes a mesh with the wanted vertex count and topology, owned by m_Assets until
        // TearDown. Each sub-mesh gets the same indices, so a second one adds no new geometry. A
        // test that deletes a mesh itself must first take it out of m_Assets.
        Mesh& MakeMesh(uint32_t vertices, int topology, int subMeshes = 1)
        {
            Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            mesh->Reset();
            m_Assets.push_back(mesh);
            // Beyond what the vertex setter takes, only positions are made (zeros).
            if (vertices > 65000)
                mesh->ResizeVertices(vertices, 1);
            else
            {
                // The three remainders spread the points over 0 to 6, 0 to 4 and 0 to 2, so the
                // mesh has an extent on each axis.
                std::vector<Vector3f> points(vertices);
                for (uint32_t i = 0; i < vertices; ++i)
                    points[i] = Vector3f(float(i % 7), float(i % 5), float(i % 3));
                mesh->SetVertices(points.data(), points.size());
            }
            // The sub-meshes must exist before SetIndices addresses them by number below.
            mesh->SetSubMeshCount(uint32_t(subMeshes), false);
            // 24 list indices (8 triangles), or a strip of 28 (26 triangles).
            std::vector<uint32_t> indices;
            // A list of 24 gives 24 / 3 = 8 triangles, a strip of 28 gives 28 - 2 = 26. The
            // different counts let a test tell a converted strip from a plain list.
            for (uint32_t i = 0; i < (topology == kPrimitiveTriangleStrip ? 28u : 24u); ++i)
                indices.push_back(i);
            for (int s = 0; s < subMeshes; ++s)
                mesh->SetIndices(indices.data(), indices.size(), uint32_t(s), topology);
            return *mesh;
        }

        // Every index of a drawn chunk names one of that chunk's own vertices.
        void ExpectIndicesInsideTheirChunks(const std::vector<DrawBuffersRange>& ranges)
        {
            // Indices are 16 bits wide and count from the first vertex of their own chunk, so each
            // must stay below the range's vertexCount. Halving firstIndexByte turns the byte
            // offset into an element offset. A failed ASSERT leaves only this helper; the calling
            // test goes on.
            const uint16_t* indices = m_Device.GetDynamicVBO().GetIndexData();
            ASSERT_NE(nullptr, indices);
            for (const DrawBuffersRange& range : ranges)
                for (uint32_t i = 0; i < range.indexCount; ++i)
                    ASSERT_LT(indices[range.firstIndexByte / 2 + i], range.vertexCount);
        }

        ParticleJobsDevice m_Device;
        // Null when no device existed before the test.
        GfxDevice* m_Previous = nullptr;
        std::vector<Object*> m_Assets;
    };
}

// First the defaults, then the corrections made by CheckConsistency on values written straight
// into the data.
TEST_F(ParticleSystemRendererTest, ResetGivesTheDefaultsAndCheckConsistencyBringsValuesIntoRange)
{
    ParticleSystemRenderer& renderer = RendererOf(MakeWithParticles(0));
    renderer.Reset();
    // A reference to the live data: the checks after each CheckConsistency read through it, so a
    // copy would show only the defaults.
    const ParticleSystemRendererData& d = renderer.GetData();
    EXPECT_EQ(0, d.renderMode);
    EXPECT_EQ(0, d.sortMode);
    EXPECT_EQ(0.0F, d.minParticleSize);
    EXPECT_EQ(0.5F, d.maxParticleSize);
    EXPECT_EQ(2.0F, d.lengthScale);
    EXPECT_EQ(1.0F, d.normalDirection);
    EXPECT_EQ(0, renderer.GetMeshCount());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float minSize, maxSize, normal, expectMin, expectMax, expectNormal; };
    // The minimum is raised to 0, the maximum to at least the corrected minimum, and the normal
    // direction is held in 0 to 1. So (-1, -2) becomes (0, 0), and (0.2, 0.1) becomes (0.2, 0.2).
    // NaN, which fails every ordered comparison, has to come out as 0.
    const Case cases[] = {
        { -1.0F, -2.0F, 1.5F, 0.0F, 0.0F, 1.0F },
        { 0.2F, 0.1F, -0.5F, 0.2F, 0.2F, 0.0F },
        { 0.1F, 0.5F, 0.25F, 0.1F, 0.5F, 0.25F },
        { nan, nan, nan, 0.0F, 0.0F, 0.0F },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "min " << c.minSize << " max " << c.maxSize << " normal " << c.normal);
        // All three fields are written anew for each case, so no corrected value carries over from
        // the one before.
        renderer.GetDataForEdit().minParticleSize = c.minSize;
        renderer.GetDataForEdit().maxParticleSize = c.maxSize;
        renderer.GetDataForEdit().normalDirection = c.normal;
        renderer.CheckConsistency();
        EXPECT_EQ(c.expectMin, d.minParticleSize);
        EXPECT_EQ(c.expectMax, d.maxParticleSize);
        EXPECT_EQ(c.expectNormal, d.normalDirection);
    }
}

namespace
{
    // The renderer's mesh-deletion handler in message tables of its own
    // while it lives (test processes build no tables of their own).
    struct RendererMessageTables
    {
        // The current tables are set aside first, then identifiers, class and handlers are set up
        // in that order. The renderer's class is initialised before the handlers are, so its
        // handler is among them.
        RendererMessageTables() : saved(GameObject::DetachMessageTables())
        {
            GameObject::InitializeMessageIdentifiers();
            ParticleSystemRenderer::InitializeClass();
            GameObject::InitializeMessageHandlers();
        }
        // Restoring in the destructor also covers a test that leaves early through a failed
        // ASSERT.
        ~RendererMessageTables() { GameObject::RestoreMessageTables(saved); }
        GameObject::MessageTables saved;
    };
}

// Follows the cached mesh list through gaps, unusable meshes and a deletion, with the same
// renderer throughout.
TEST_F(ParticleSystemRendererTest, MeshesAreCachedCompactedAndDroppedWhenUnusableOrDeleted)
{
    // Must be alive when the mesh is destroyed at the end: the deletion reaches the renderer as a
    // message, and without handlers the cache would keep a dangling pointer.
    const RendererMessageTables tables;
    ParticleSystemRenderer& renderer = RendererOf(MakeWithParticles(0));
    Mesh& list = MakeMesh(24, kPrimitiveTriangles);
    Mesh& strip = MakeMesh(40000, kPrimitiveTriangleStrip);
    // Slots 1 and 3 are filled and 0 and 2 left empty. The cache closes the gaps and keeps the
    // order, so slot 1 lands at index 0 and slot 3 at index 1.
    renderer.SetMesh(1, PPtr<Mesh>(&list));
    renderer.SetMesh(3, PPtr<Mesh>(&strip));
    renderer.UpdateCachedMesh();
    EXPECT_EQ(2, renderer.GetMeshCount());
    EXPECT_EQ(&list, renderer.GetData().cachedMeshes[0]);
    EXPECT_EQ(&strip, renderer.GetData().cachedMeshes[1]);
    EXPECT_EQ(nullptr, renderer.GetData().cachedMeshes[2]);
    EXPECT_TRUE(renderer.GetCachedIndices(0).empty()) << "a list mesh draws from its own indices";
    EXPECT_EQ(3u * 26u, renderer.GetCachedIndices(1).size()) << "28 strip indices make 26 triangles";
    EXPECT_GT(renderer.GetData().meshSizeFactor, 0.0F);

    // Too many vertices for one chunk, or several sub-meshes: not usable.
    Mesh& huge = MakeMesh(70000, kPrimitiveTriangles);
    Mesh& split = MakeMesh(24, kPrimitiveTriangles, 2);
    // The unusable meshes fill the two free slots, one of them ahead of the good ones. The cache
    // must come out as before: skipped meshes leave no hole and displace nothing.
    renderer.SetMesh(0, PPtr<Mesh>(&huge));
    renderer.SetMesh(2, PPtr<Mesh>(&split));
    renderer.UpdateCachedMesh();
    EXPECT_EQ(&list, renderer.GetData().cachedMeshes[0]);
    EXPECT_EQ(&strip, renderer.GetData().cachedMeshes[1]);
    EXPECT_EQ(nullptr, renderer.GetData().cachedMeshes[2]);

    // Deleting the first cached mesh empties its slot without compaction.
    m_Assets.erase(std::find(m_Assets.begin(), m_Assets.end(), &list));
    // Taken out of m_Assets just before, or TearDown would destroy it a second time. The strip
    // then keeps index 1, so the index list cached under that number still belongs to it.
    DestroySingleObject(&list);
    EXPECT_EQ(nullptr, renderer.GetData().cachedMeshes[0]);
    EXPECT_EQ(&strip, renderer.GetData().cachedMeshes[1]);
}

// Two renderers in one pass share a chunk. A billboard takes 4 vertices of 52 bytes, 208 in all,
// so the second renderer's vertices begin 208 * 20000 = 4160000 bytes in.
TEST_F(ParticleSystemRendererTest, ACameraSchedulesOnceAndSharesOneQuadIndexList)
{
    ParticleSystem& a = MakeWithParticles(20000, "A");
    ParticleSystem& b = MakeWithParticles(10, "B");
    Camera& camera = MakeCamera();
    Schedule({ &RendererOf(a), &RendererOf(b) }, camera);
    // An ASSERT, since the next line indexes the first entry. The checks that follow also count on
    // the jobs having run by the time Schedule returns.
    ASSERT_EQ(1u, m_Device.schedules.size());
    // Valid only until another schedule is recorded: push_back may move the outer vector's
    // elements. It is not read after the second Schedule call.
    const std::vector<GeometryJobInstruction>& jobs = m_Device.schedules[0];
    ASSERT_EQ(3u, jobs.size()) << "the index list, then one job per renderer";
    EXPECT_EQ(0u, jobs[0].vertexCount);
    // A batch of 16384 quads has 65536 vertices, just what 16-bit indices can address. The 20000
    // particles of the first system take two batches, and both use this list.
    EXPECT_EQ(6u * 16384u, jobs[0].indexCount) << "one list serves every batch";
    EXPECT_EQ(4u * 20000u, jobs[1].vertexCount);
    EXPECT_EQ(0u, jobs[1].indexCount);
    EXPECT_EQ(52u, jobs[1].vertexStride);
    const ParticleSystemGeometryResult& ra = RendererOf(a).GetGeometryResult();
    const ParticleSystemGeometryResult& rb = RendererOf(b).GetGeometryResult();
    EXPECT_TRUE(ra.chunk.IsValid());
    EXPECT_EQ(ra.chunk.id, rb.chunk.id);
    EXPECT_EQ(0u, ra.vertexByteOffset);
    EXPECT_EQ(208u * 20000u, rb.vertexByteOffset);
    // Quad q uses vertices 4q to 4q + 3 as two triangles split along the diagonal from the first
    // to the third corner. The first twelve indices therefore cover quads 0 and 1.
    const uint16_t* indices = m_Device.GetDynamicVBO().GetIndexData();
    ASSERT_NE(nullptr, indices);
    EXPECT_EQ((std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }), std::vector<uint16_t>(indices, indices + 12));
    EXPECT_EQ(1, a.GetParticles().referenceCount.load()) << "the jobs gave their storage references back";

    // The same camera again (a second culling pass): nothing new.
    Schedule({ &RendererOf(a), &RendererOf(b) }, camera);
    EXPECT_EQ(1u, m_Device.schedules.size());
    // The next frame's handle is stale: scheduled again.
    DynamicVBO::NextFrame();
    Schedule({ &RendererOf(a), &RendererOf(b) }, camera);
    EXPECT_EQ(2u, m_Device.schedules.size());
}

// Goes through Camera::Cull instead of the Schedule helper, to show that culling itself starts the
// geometry jobs for what it finds visible.
TEST_F(ParticleSystemRendererTest, ACamerasCullingSchedulesTheVisibleRenderers)
{
    // The existing manager is released before the creator changes, and InitScreenManager then
    // builds the 200 by 100 test screen. A camera needs a screen to work out its view.
    ReleaseScreenManager();
    SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(200, 100); });
    InitScreenManager();
    ShaderPassContextInitialize();
    ParticleSystem& system = MakeWithParticles(10);
    Camera& camera = MakeCamera();
    ParticleSystemRenderer& renderer = RendererOf(system);
    // Bounds are handed over directly, a box of half-size 1 around z = 5, inside the view.
    // UpdateAllRenderersInternal then takes the renderer into the scene, which Cull searches.
    renderer.Update(AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)));
    Renderer::UpdateAllRenderersInternal(true);
    EXPECT_TRUE(renderer.IsInScene());
    CullResults results;
    camera.Cull(results);
    EXPECT_TRUE(results.isValid);
    // This test never calls Schedule, so a count of 10 can only come from the culling pass.
    EXPECT_EQ(10u, renderer.GetGeometryResult().particleCount);
    // Undoes the set-up in reverse and brings back the default screen for later tests. The checks
    // above are EXPECTs, so a failure does not skip these lines.
    ShaderPassContextCleanup();
    ReleaseScreenManager();
    SetScreenManagerCreator(nullptr);
    InitScreenManager();
}

// Checks how a result is cut into draws: by particle count within a chunk, by chunk across nodes,
// and not at all once the frame has passed.
TEST_F(ParticleSystemRendererTest, BillboardsDrawInBatchesOf16384PerChunk)
{
    ParticleSystem& big = MakeWithParticles(40000, "Big");
    ParticleSystem& small = MakeWithParticles(3, "Small");
    Camera& camera = MakeCamera();
    Schedule({ &RendererOf(big) }, camera);
    // A copy, not a reference, so that this result can be drawn again below next to one from
    // another camera.
    const ParticleSystemGeometryResult first = RendererOf(big).GetGeometryResult();
    std::vector<DrawBuffersRange> ranges = Draw({ first });
    ASSERT_EQ(3u, ranges.size());
    // 40000 = 16384 + 16384 + 7232. Each batch starts at index byte 0 because all of them read the
    // shared list from its beginning; the last one just stops after 6 * 7232 indices.
    const uint32_t counts[3] = { 16384, 16384, 7232 };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(6u * counts[i], ranges[size_t(i)].indexCount);
        EXPECT_EQ(4u * counts[i], ranges[size_t(i)].vertexCount);
        EXPECT_EQ(0u, ranges[size_t(i)].firstIndexByte);
    }
    // Nodes of two chunks (a second camera pass made a second chunk) each draw from their own.
    Camera& other = MakeCamera();
    // Moving the camera gives this pass a view of its own.
    other.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0.0F, 1.0F, 0.0F));
    Schedule({ &RendererOf(small) }, other);
    const ParticleSystemGeometryResult second = RendererOf(small).GetGeometryResult();
    ASSERT_NE(first.chunk.id, second.chunk.id);
    // Draw calls and draw ranges are counted separately. The large system gives three ranges and
    // the small one a fourth, but ranges of one chunk go out in a single call, so four ranges make
    // two calls.
    const int drawsBefore = m_Device.GetDynamicVBO().GetDrawCount();
    ranges = Draw({ first, second });
    EXPECT_EQ(4u, ranges.size());
    EXPECT_EQ(2, m_Device.GetDynamicVBO().GetDrawCount() - drawsBefore) << "one draw per chunk";
    // A node whose chunk has expired draws nothing.
    DynamicVBO::NextFrame();
    // Both results still hold their particle counts; it is the stale chunk handle that stops the
    // drawing.
    EXPECT_TRUE(Draw({ first, second }).empty());
}

// When the buffer cannot be had, the renderer must end with an empty result and with no storage
// reference left over, although no job has written its vertices.
TEST_F(ParticleSystemRendererTest, ARefusedChunkDrawsNothingAndReleasesTheStorage)
{
    ParticleSystem& system = MakeWithParticles(1000);
    Camera& camera = MakeCamera();
    DynamicVBO& vbo = m_Device.GetDynamicVBO();
    const uint64_t limit = vbo.GetMaxChunkBytes();
    // 1000 billboards need 208000 bytes of vertices, far above this limit, so the chunk is
    // refused. The old limit returns right after the call, before any check can fail.
    vbo.SetMaxChunkBytes(1024);
    Schedule({ &RendererOf(system) }, camera);
    vbo.SetMaxChunkBytes(limit);
    const ParticleSystemGeometryResult& result = RendererOf(system).GetGeometryResult();
    EXPECT_FALSE(result.chunk.IsValid());
    EXPECT_EQ(0u, result.particleCount);
    EXPECT_TRUE(Draw({ result }).empty());
    // One is the system's own reference. Anything higher would mean that the pass had kept the one
    // it took for its job.
    EXPECT_EQ(1, system.GetParticles().referenceCount.load());
}

namespace
{
    // Camera at the origin looking down world +z (camera space -z), as the
    // billboard writer sees it; the view's height at depth d is 2 d tan 30°.
    ParticleSystemTempData LookingDownZ(float minSize, float maxSize, float normalDirection)
    {
        // Flipping z is its own inverse, so the same matrix serves both ways between camera and
        // world. It is also the simulation-to-camera matrix, since the particles here are given in
        // world space.
        ParticleSystemTempData t;
        t.cameraMatrix.SetIdentity();
        t.cameraMatrix.Get(2, 2) = -1.0F;
        t.cameraToWorld = t.cameraMatrix;
        t.simulationToCamera = t.cameraMatrix;
        // The plane gives -z, and the two perspective limits below are negative to match, so their
        // product is positive in front of the camera. At z = 10 with a minimum of 0.1 that is -10
        // * -0.11547 = 1.1547 units. Behind the camera the product turns negative.
        t.depthPlane[2] = -1.0F;
        // About 1.1547: the view's height at depth 1 for a half angle of 30 degrees.
        const float perUnitDepth = 2.0F * std::tan(30.0F * 3.14159265F / 180.0F);
        t.perspMin = -perUnitDepth * minSize;
        t.perspMax = -perUnitDepth * maxSize;
        ParticleSystemGeometryJob::MakeMinMaxPlaneValuesFinite(t);
        // Maps 0 to 1 onto 0 to 90 degrees. At 1 the sine is 1 and the normal is (0, 0, -1),
        // towards the camera, with no corner part. At 0 only the corner part is left, with length
        // 0.7071.
        const float angle = normalDirection * 1.57079632679F;
        t.normalBend = t.cameraToWorld.MultiplyVector3(Vector3f(0, 0, 1)) * std::sin(angle);
        t.normalCornerScale = std::cos(angle) * 0.70710677F;
        return t;
    }

    // Storage holding a single billboard for the writer, without a system or a renderer.
    struct OneParticle
    {
        // A negative sizeY, the default, means a uniform size: only size[0] is written and the
        // storage is not switched to 3D sizes.
        explicit OneParticle(const Vector3f& position, float size, float rotation = 0.0F, float sizeY = -1.0F)
        {
            // Comes before the resize, so that the resize makes room for the separate y sizes
            // written below.
            if (sizeY >= 0.0F)
                particles.SetUses3DSize();
            particles.array_resize(1);
            particles.position.assign(0, position);
            particles.size[0][0] = size;
            if (sizeY >= 0.0F)
                particles.size[1][0] = sizeY;
            particles.rotation[2][0] = rotation;
            particles.color[0] = ColorRGBA32(1, 2, 3, 4);
        }
        ParticleSystemParticles particles;
    };

    // Writes the range from 0 to 1, a single particle, so out must hold four vertices.
    void Write(const ParticleSystemRendererData& data, const ParticleSystemTempData& temp, const OneParticle& one, ParticleVertex out[4])
    {
        ParticleSystemGeometryJob::WriteBillboards(data, temp, one.particles, 0, 1, out);
    }

    // Corners run top left, top right, bottom right, bottom left. Width and Height take
    // differences along x and y, so they hold only for unrotated billboards.
    float Width(const ParticleVertex v[4]) { return v[1].position.x - v[0].position.x; }
    float Height(const ParticleVertex v[4]) { return v[0].position.y - v[3].position.y; }
}

// Fixes the corner order, the UVs and the direction of rotation that the other writer tests build
// on.
TEST(ParticleVertex, ABillboardIsASquareFacingTheCameraWithCornerUVs)
{
    ParticleSystemRendererData data;
    data.maxParticleSize = 100.0F;
    const OneParticle one(Vector3f(1.0F, 2.0F, 10.0F), 1.0F);
    // The limits passed below are 0 and 100 view heights, so the size clamp does not act and the
    // billboard keeps its size of 1.
    ParticleVertex v[4];
    Write(data, LookingDownZ(0.0F, 100.0F, 1.0F), one, v);
    // Camera right is world +x, up world +y.
    const Vector3f expected[4] = { Vector3f(0.5F, 2.5F, 10), Vector3f(1.5F, 2.5F, 10), Vector3f(1.5F, 1.5F, 10), Vector3f(0.5F, 1.5F, 10) };
    // V runs upwards: the top corners have 1 and the bottom ones 0.
    const float uv[4][2] = { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } };
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(expected[j].x, v[j].position.x, 1e-5F);
        EXPECT_NEAR(expected[j].y, v[j].position.y, 1e-5F);
        EXPECT_NEAR(expected[j].z, v[j].position.z, 1e-5F);
        EXPECT_EQ(uv[j][0], v[j].uv[0]);
        EXPECT_EQ(uv[j][1], v[j].uv[1]);
        EXPECT_TRUE(v[j].color == ColorRGBA32(1, 2, 3, 4));
        // Normal direction 1: every corner's normal is the flat one, towards the camera.
        EXPECT_NEAR(-1.0F, v[j].normal.z, 1e-6F);
    }
    // A quarter turn moves each corner to the next one's place.
    const OneParticle turned(Vector3f(1.0F, 2.0F, 10.0F), 1.0F, 1.57079632679F);
    ParticleVertex t[4];
    Write(data, LookingDownZ(0.0F, 100.0F, 1.0F), turned, t);
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        const Vector3f& other = v[(j + 1) % 4].position;
        EXPECT_NEAR(other.x, t[j].position.x, 1e-5F);
        EXPECT_NEAR(other.y, t[j].position.y, 1e-5F);
        // The angle itself also travels with each vertex, in the last payload element.
        EXPECT_NEAR(1.57079632679F, t[j].payload[3], 1e-6F);
    }
}

// The size is held between 0.1 and 0.5 of the view's height at the particle's depth. Both sides
// are scaled by the same factor, so the shape is kept.
TEST(ParticleVertex, TheScreenSizeClampKeepsTheAspectAndCollapsesBehindTheCamera)
{
    ParticleSystemRendererData data;
    const float view = 2.0F * std::tan(30.0F * 3.14159265F / 180.0F);
    struct Case { const char* what; Vector3f position; float sx, sy, expectWidth, expectHeight; };
    // The view is 1.1547 high per unit of depth. At depth 100 the minimum is 11.547, so size 1
    // grows to that. At depth 1 the maximum is 0.577: 4 by 2 shrinks by 0.577 / 4 to 0.577 by
    // 0.289. At depth 5 the range is 0.577 to 2.887 and size 1 passes unchanged. At -5 both limits
    // are negative, and the quad collapses to a point.
    const Case cases[] = {
        { "a distant particle grows to a tenth of the view", Vector3f(0, 0, 100), 1.0F, 1.0F, 0.1F * view * 100, 0.1F * view * 100 },
        { "a near one is capped at half the view", Vector3f(0, 0, 1), 4.0F, 4.0F, 0.5F * view, 0.5F * view },
        { "the cap keeps the aspect", Vector3f(0, 0, 1), 4.0F, 2.0F, 0.5F * view, 0.25F * view },
        { "in range it keeps its size", Vector3f(0, 0, 5), 1.0F, 1.0F, 1.0F, 1.0F },
        { "behind the camera with a minimum size it collapses", Vector3f(0, 0, -5), 1.0F, 1.0F, 0.0F, 0.0F },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The y size is given in every case, even where it equals x, so all cases run with
        // separate sizes.
        const OneParticle one(c.position, c.sx, 0.0F, c.sy);
        ParticleVertex v[4];
        Write(data, LookingDownZ(0.1F, 0.5F, 1.0F), one, v);
        // The tolerance is relative above 1 and absolute below, which suits both the width of 11.5
        // and the expected 0.
        EXPECT_NEAR(c.expectWidth, Width(v), 1e-4F * std::max(1.0F, c.expectWidth));
        EXPECT_NEAR(c.expectHeight, Height(v), 1e-4F * std::max(1.0F, c.expectHeight));
    }
}

// The other end of the normal setting: the flat part vanishes and each normal points from the
// centre to its own corner.
TEST(ParticleVertex, NormalDirectionZeroGivesCornerNormals)
{
    ParticleSystemRendererData data;
    data.maxParticleSize = 100.0F;
    const OneParticle one(Vector3f(0, 0, 10), 2.0F);
    ParticleVertex v[4];
    Write(data, LookingDownZ(0.0F, 100.0F, 0.0F), one, v);
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        // For size 2 the offset is (±1, ±1, 0), of length 1.414. Scaled to 0.7071 it gives normals
        // of (±0.5, ±0.5, 0), deliberately not of unit length.
        const Vector3f corner = v[j].position - Vector3f(0, 0, 10);
        const Vector3f expected = corner * (0.70710677F / Magnitude(corner));
        // The corner direction is normalised with the fast inverse square root.
        EXPECT_NEAR(expected.x, v[j].normal.x, 1e-3F);
        EXPECT_NEAR(expected.y, v[j].normal.y, 1e-3F);
        EXPECT_NEAR(0.0F, v[j].normal.z, 1e-6F);
    }
}

// An infinite limit multiplied by a depth of 0 would give NaN and spoil the vertex positions. NaN
// and both infinities go in; only finiteness is checked, not the values put in their place.
TEST(ParticleVertex, InfiniteLimitsAreMadeFinite)
{
    ParticleSystemTempData t;
    t.orthoMin = std::numeric_limits<float>::quiet_NaN();
    t.orthoMax = std::numeric_limits<float>::infinity();
    t.perspMin = -std::numeric_limits<float>::infinity();
    t.perspMax = std::numeric_limits<float>::quiet_NaN();
    ParticleSystemGeometryJob::MakeMinMaxPlaneValuesFinite(t);
    for (float v : { t.orthoMin, t.orthoMax, t.perspMin, t.perspMax })
        EXPECT_TRUE(std::isfinite(v)) << v;
}

namespace
{
    // These tests need no device, camera or particles, only the object creation and round trips of
    // the base fixture.
    class ParticleSystemRendererStoredForm : public ObjectStoredFormTest
    {
    };

    // Shifts each ID by a fixed amount, so a remapped ID still shows which slot it came from.
    class AddThousand : public GenerateIDFunctor
    {
    public:
        int GenerateInstanceID(int oldInstanceID, int) override { return oldInstanceID + 1000; }
    };
}

// Runs the transfer over the renderer's pointers twice, with and without writing the new IDs back.
// A fresh renderer in each round keeps the two apart.
TEST_F(ParticleSystemRendererStoredForm, PointerRemappingMapsTheFourMeshes)
{
    for (bool writeBack : { false, true })
    {
        SCOPED_TRACE(writeBack);
        ParticleSystemRenderer& renderer = Make<ParticleSystemRenderer>();
        // The IDs 5 to 8 name no meshes made here. They are only stored and compared, so the
        // pointers are never followed.
        for (int slot = 0; slot < kParticleSystemMaxMeshes; ++slot)
            renderer.SetMesh(slot, PPtr<Mesh>(5 + slot));
        AddThousand functor;
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetGenerateIDFunctor(&functor);
        renderer.VirtualRedirectTransfer(remap);
        // With write-back the slots hold 1005 to 1008. Without it they still hold 5 to 8, although
        // the functor was offered to the transfer in both rounds.
        for (int slot = 0; slot < kParticleSystemMaxMeshes; ++slot)
            EXPECT_EQ(5 + slot + (writeBack ? 1000 : 0), renderer.GetMesh(slot).GetInstanceID()) << "slot " << slot;
    }
}

// CheckConsistency would turn the -1, -2 and 1.5 stored here into 0, 0 and 1. Getting them back
// unchanged shows that reading does not correct the values.
TEST_F(ParticleSystemRendererStoredForm, RoundTripsThroughEveryReaderWithValuesKeptAsStored)
{
    ParticleSystemRenderer& source = Make<ParticleSystemRenderer>();
    ParticleSystemRendererData& d = source.GetDataForEdit();
    d.renderMode = 3;
    d.sortMode = 2;
    // Out of range on purpose: a read keeps what was stored.
    d.minParticleSize = -1.0F;
    d.maxParticleSize = -2.0F;
    d.cameraVelocityScale = 0.25F;
    d.velocityScale = 0.5F;
    d.lengthScale = 3.0F;
    d.sortingFudge = 7.0F;
    d.normalDirection = 1.5F;
    d.renderAlignment = 2;
    d.pivot = Vector3f(0.1F, 0.2F, 0.3F);
    // Reading with and without type trees, each in both byte orders, makes four combinations.
    struct Case { bool typeTrees, bigEndian; };
    for (const Case c : { Case{ false, false }, Case{ false, true }, Case{ true, false }, Case{ true, true } })
    {
        SCOPED_TRACE(testing::Message() << "type trees " << c.typeTrees << ", big-endian " << c.bigEndian);
        const ParticleSystemRendererData& r = RoundTrip(source, c.typeTrees, c.bigEndian).GetData();
        // Floats are compared exactly: storing keeps the bits, so even 0.1F must come back
        // identical.
        EXPECT_EQ(3, r.renderMode);
        EXPECT_EQ(2, r.sortMode);
        EXPECT_EQ(-1.0F, r.minParticleSize);
        EXPECT_EQ(-2.0F, r.maxParticleSize);
        EXPECT_EQ(0.25F, r.cameraVelocityScale);
        EXPECT_EQ(0.5F, r.velocityScale);
        EXPECT_EQ(3.0F, r.lengthScale);
        EXPECT_EQ(7.0F, r.sortingFudge);
        EXPECT_EQ(1.5F, r.normalDirection);
        EXPECT_EQ(2, r.renderAlignment);
        EXPECT_EQ(Vector3f(0.1F, 0.2F, 0.3F), r.pivot);
    }
}

// The names, types and order of the fields make up the stored form, and data already saved relies
// on them. A renamed or moved field shows up here.
TEST_F(ParticleSystemRendererStoredForm, TheTypeTreeNamesTheFieldsInOrder)
{
    ParticleSystemRenderer& source = Make<ParticleSystemRenderer>();
    TypeTree tree(kMemTempAlloc);
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    // The proxy builds the tree from the transfer calls the renderer makes, so the tree reflects
    // the real transfer code and not a separate list.
    source.VirtualRedirectTransfer(proxy);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("ParticleSystemRenderer", root.Type().c_str());
    std::vector<std::string> names, types;
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
    {
        names.push_back(child.Name().c_str());
        types.push_back(child.Type().c_str());
        // If the field were absent this check would be passed over, but the comparison of names
        // below would then fail.
        if (names.back() == "m_Pivot")
        {
            EXPECT_NE(0, child.GetNode()->m_MetaFlag & (1 << 21));
        }
    }
    // Fields of the base classes come first, so only the last 15 are compared. This guard keeps
    // end() - 15 inside the vectors.
    ASSERT_GE(names.size(), 15u);
    EXPECT_EQ((std::vector<std::string>{ "m_RenderMode", "m_SortMode", "m_MinParticleSize", "m_MaxParticleSize", "m_CameraVelocityScale",
                                         "m_VelocityScale", "m_LengthScale", "m_SortingFudge", "m_NormalDirection", "m_RenderAlignment",
                                         "m_Pivot", "m_Mesh", "m_Mesh1", "m_Mesh2", "m_Mesh3" }),
              std::vector<std::string>(names.end() - 15, names.end()));
    EXPECT_EQ((std::vector<std::string>{ "UInt16", "UInt16", "float", "float", "float", "float", "float", "float", "float", "int", "Vector3f",
                                         "PPtr<Mesh>", "PPtr<Mesh>", "PPtr<Mesh>", "PPtr<Mesh>" }),
              std::vector<std::string>(types.end() - 15, types.end()));
}

// In mesh mode a particle brings the whole mesh with it. Chunks are limited by 16-bit indices and
// there are at most eight for one renderer, so large meshes run out of room.
TEST_F(ParticleSystemRendererTest, MeshParticlesScheduleTheirOwnChunkAndDrawOneRangePerChunk)
{
    Camera& camera = MakeCamera();
    struct Case { const char* what; uint32_t vertices; size_t particles; uint16_t chunks; uint32_t drawn; bool warns; };
    // 3 * 24 = 72 vertices fit into one chunk. Of 40000-vertex meshes only one fits below 65535,
    // so eight chunks hold 8 of the 20 particles. The logged limit is 8 * 65535 = 524280, against
    // 20 * 40000 = 800000 wanted.
    const Case cases[] = {
        { "a small mesh: one chunk", 24, 3, 1, 3, false },
        // One 40000-vertex mesh per chunk; eight chunks, the rest ignored.
        { "more than eight chunks of geometry", 40000, 20, 8, 8, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParticleSystem& system = MakeWithParticles(c.particles, c.what);
        ParticleSystemRenderer& renderer = RendererOf(system);
        renderer.GetDataForEdit().renderMode = kParticleRenderMesh;
        renderer.SetMesh(0, PPtr<Mesh>(&MakeMesh(c.vertices, kPrimitiveTriangles)));
        // Fills the cache that scheduling reads; setting the slot alone is not enough.
        renderer.UpdateCachedMesh();
        // The device gathers schedules over both cases, so the new one is counted from here.
        const size_t before = m_Device.schedules.size();
        // Opened just before Schedule and closed at the end of the round, so a warning of one case
        // is not counted in the other.
        LogCapture log;
        Schedule({ &renderer }, camera);
        EXPECT_EQ(c.warns ? 1u : 0u,
                  log.Count("Mesh particle system has too many vertices - some particles will be ignored (800000 exceeds limit of 524280)"));
        ASSERT_EQ(before + 1, m_Device.schedules.size()) << "one mesh chunk, no billboard chunk";
        const GeometryJobInstruction& job = m_Device.schedules.back()[0];
        EXPECT_EQ(c.drawn * c.vertices, job.vertexCount);
        EXPECT_EQ(c.drawn * 24u, job.indexCount);
        const ParticleSystemGeometryResult& result = renderer.GetGeometryResult();
        EXPECT_EQ(c.chunks, result.chunkCount);
        EXPECT_EQ(c.drawn, result.particleCount);
        EXPECT_EQ(1, system.GetParticles().referenceCount.load());
        const std::vector<DrawBuffersRange> ranges = Draw({ result });
        ASSERT_EQ(size_t(c.chunks), ranges.size());
        // Summed over the chunks, the vertices must equal what the job was told to write, with
        // none lost or drawn twice at a boundary.
        uint32_t vertices = 0;
        for (const DrawBuffersRange& range : ranges)
            vertices += range.vertexCount;
        EXPECT_EQ(c.drawn * c.vertices, vertices);
        ExpectIndicesInsideTheirChunks(ranges);
        // Ends the frame, so the next case cannot reuse this one's chunk.
        DynamicVBO::NextFrame();
    }
}

// An empty first slot stops the drawing even though the second slot still holds a usable mesh.
TEST_F(ParticleSystemRendererTest, DeletingTheFirstCachedMeshStopsMeshDrawing)
{
    const RendererMessageTables tables;
    ParticleSystem& system = MakeWithParticles(4);
    Camera& camera = MakeCamera();
    ParticleSystemRenderer& renderer = RendererOf(system);
    renderer.GetDataForEdit().renderMode = kParticleRenderMesh;
    Mesh& first = MakeMesh(24, kPrimitiveTriangles);
    renderer.SetMesh(0, PPtr<Mesh>(&first));
    renderer.SetMesh(1, PPtr<Mesh>(&MakeMesh(24, kPrimitiveTriangleStrip)));
    renderer.UpdateCachedMesh();
    // Removed from m_Assets first, as the test destroys it itself. No UpdateCachedMesh follows, so
    // the second mesh is not moved up into slot 0.
    m_Assets.erase(std::find(m_Assets.begin(), m_Assets.end(), &first));
    DestroySingleObject(&first);
    Schedule({ &renderer }, camera);
    // Not even an empty schedule call reaches the device.
    EXPECT_TRUE(m_Device.schedules.empty());
    EXPECT_EQ(0u, renderer.GetGeometryResult().particleCount);
}

// Storage and modules are shared by counting references on the storage alone: whoever gives back
// the last one deletes both. Here the system lets go first and the job second.
TEST(ParticleGeometryJob, TheLastStorageReferenceFreesTheModulesAndTheStorage)
{
    // A storage and the eight modules as a system owns them.
    ParticleSystemParticles* storage = KORVI_NEW(ParticleSystemParticles, kMemParticles)();
    storage->array_resize(8);
    ParticleSystemNonIncrementalModules modules;
    modules.color = KORVI_NEW(ColorModule, kMemParticles)();
    modules.colorBySpeed = KORVI_NEW(ColorBySpeedModule, kMemParticles)();
    modules.initial = KORVI_NEW(InitialModule, kMemParticles)();
    modules.rotation = KORVI_NEW(RotationModule, kMemParticles)();
    modules.rotationBySpeed = KORVI_NEW(RotationBySpeedModule, kMemParticles)();
    modules.size = KORVI_NEW(SizeModule, kMemParticles)();
    modules.sizeBySpeed = KORVI_NEW(SizeBySpeedModule, kMemParticles)();
    modules.uv = KORVI_NEW(UVModule, kMemParticles)();
    // A job still running holds a reference when its system goes away.
    ParticleSystemGeometryJob* job = KORVI_NEW_ALIGNED(ParticleSystemGeometryJob, kMemTempJobAlloc, 16)();
    job->particles = storage;
    // Copies the pointers, not the modules. System and job now name the same eight objects, so
    // only one of them may delete them.
    job->modules = modules;
    // The storage starts with the system's reference; this adds the job's, making two. The release
    // below leaves one and returns false.
    storage->referenceCount.fetch_add(1);
    EXPECT_FALSE(ReleaseParticleStorageReference(storage, modules)) << "the system's own reference is not the last";
    EXPECT_EQ(8u, storage->array_size()) << "the job can still read its particles";
    EXPECT_TRUE(modules.initial->GetEnabled()) << "and its modules";
    // The job's release is the last: it deletes them (the leak checker
    // reports them otherwise, the address checker a second free).
    job->ReleaseReferences();
    // The job drops its pointer on release. The local variables storage and modules still hold the
    // old addresses and must not be used from here on.
    EXPECT_EQ(nullptr, job->particles);
    KORVI_DELETE(job, kMemTempJobAlloc);
}

TEST_F(ParticleSystemRendererTest, SortedParticlesOfSeveralMeshesStayInsideTheirChunks)
{
    // Two meshes of very different sizes, the large one on the near half of
    // the particles: the chunks are cut in storage order (four of three large
    // ones, then one of the twelve small), then the sort puts the far (small)
    // ones first, so the last chunk's particles would need far more than its
    // room, past the end of what the device reserved.
    uint32_t seeds[2] = { 0, 0 };
    // Tries seeds upwards from 1 until each of the two meshes has one that selects it. Starting at
    // 1 lets 0 stand for not found yet.
    for (uint32_t seed = 1; seeds[0] == 0 || seeds[1] == 0; ++seed)
        seeds[ChooseParticleMesh(seed, 2)] = seed;
    ParticleSystem& system = MakeWithParticles(24);
    ParticleSystemParticles& p = system.GetParticles();
    for (size_t i = 0; i < p.array_size(); ++i)
    {
        // Depths from 5 to 28, no two alike, leave the sort no ties, so the drawing order is
        // fixed.
        p.position.assign(i, Vector3f(0.0F, 0.0F, 5.0F + float(i)));
        // The first twelve particles, the near ones, get the mesh of 20000 vertices and the rest
        // the one of 24. Three large ones make 60000 vertices; a fourth would pass 65535.
        p.randomSeed[i] = seeds[i < 12 ? 1 : 0];
    }
    Camera& camera = MakeCamera();
    ParticleSystemRenderer& renderer = RendererOf(system);
    renderer.GetDataForEdit().renderMode = kParticleRenderMesh;
    renderer.GetDataForEdit().sortMode = 1;
    renderer.SetMesh(0, PPtr<Mesh>(&MakeMesh(24, kPrimitiveTriangles)));
    renderer.SetMesh(1, PPtr<Mesh>(&MakeMesh(20000, kPrimitiveTriangles)));
    renderer.UpdateCachedMesh();
    Schedule({ &renderer }, camera);
    const ParticleSystemGeometryResult& result = renderer.GetGeometryResult();
    // With a single chunk the index check below would prove nothing about chunk boundaries.
    ASSERT_GT(result.chunkCount, 1);
    ExpectIndicesInsideTheirChunks(Draw({ result }));
    EXPECT_EQ(1, p.referenceCount.load());
}

// Without the index job the list of jobs starts with the renderer's own, at position 0 and not 1
// as in the shared-list test.
TEST_F(ParticleSystemRendererTest, ADeviceThatDrawsQuadsGetsNoIndexList)
{
    ParticleSystem& system = MakeWithParticles(100);
    Camera& camera = MakeCamera();
    const bool saved = GetGraphicsCaps().hasNativeQuads;
    GetGraphicsCaps().hasNativeQuads = true;
    Schedule({ &RendererOf(system) }, camera);
    // The capability is global, so it is put back straight after the call, before an ASSERT can
    // end the test.
    GetGraphicsCaps().hasNativeQuads = saved;
    ASSERT_EQ(1u, m_Device.schedules.size());
    ASSERT_EQ(1u, m_Device.schedules[0].size()) << "the renderer's job only";
    EXPECT_EQ(400u, m_Device.schedules[0][0].vertexCount);
    EXPECT_EQ(0u, m_Device.schedules[0][0].indexCount);
    EXPECT_EQ(0u, RendererOf(system).GetGeometryResult().vertexByteOffset) << "first in its chunk";
}

// The bounds may be larger than what is drawn but never smaller, or the particle would be culled
// while still partly in view. Each case therefore gives a box that must be contained, not an exact
// one.
TEST_F(ParticleSystemRendererTest, TheSystemsBoundsHoldWhatTheRendererDrawsAroundEachParticle)
{
    // One particle at the origin moving along +z at 5, size 1, in world
    // space (bounds from the particles): what each drawing setting adds.
    struct Case
    {
        const char* what;
        uint16_t renderMode;
        Vector3f pivot;
        float velocityScale, lengthScale;
        Vector3f mustHoldMin, mustHoldMax;
        float meshSizeFactor = 0.0F;
    };
    // Just above 0.7071, half the diagonal of a unit square: how far a corner reaches from the
    // centre at any rotation.
    const float m = 0.71F;
    // A stretched particle trails behind its motion, towards -z. The length scale adds 2 * size 1
    // = 2, the velocity scale 0.5 * speed 5 = 2.5, each with the corner reach on top. Pivots shift
    // the quad by their value times the size, and a mesh factor of 2 reaches 2 on each side.
    const Case cases[] = {
        {"billboard", kParticleRenderBillboard, Vector3f::zero, 0.0F, 2.0F, Vector3f(-m, -m, -m), Vector3f(m, m, m)},
        {"stretched by the length scale", kParticleRenderStretch3D, Vector3f::zero, 0.0F, 2.0F, Vector3f(-m, -m, -2.0F - m),
         Vector3f(m, m, m)},
        {"stretched by the velocity scale", kParticleRenderStretch3D, Vector3f::zero, 0.5F, 0.0F, Vector3f(-m, -m, -2.5F - m),
         Vector3f(m, m, m)},
        {"billboard on a pivot 2 up", kParticleRenderBillboard, Vector3f(0.0F, 2.0F, 0.0F), 0.0F, 2.0F,
         Vector3f(-m, -m, -m), Vector3f(m, 2.0F + m, m)},
        {"billboard on a pivot 3 back", kParticleRenderBillboard, Vector3f(0.0F, 0.0F, -3.0F), 0.0F, 2.0F,
         Vector3f(-m, -m, -3.0F - m), Vector3f(m, m, m)},
        {"a mesh reaching twice the size", kParticleRenderMesh, Vector3f::zero, 0.0F, 2.0F, Vector3f(-2.0F, -2.0F, -2.0F),
         Vector3f(2.0F, 2.0F, 2.0F), 2.0F},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = MakeWithParticles(1, "Drawn");
        system.SetSimulationSpace(1);
        system.Play();  // takes the world space's answer on procedural support
        system.Pause();
        ParticleSystemParticles& p = system.GetParticles();
        // Moves the particle from the helper's depth of 5 to the origin, so the expected boxes are
        // centred there. The animated velocity is zeroed to leave 5 as the whole speed.
        p.position.assign(0, Vector3f::zero);
        p.velocity.assign(0, Vector3f(0.0F, 0.0F, 5.0F));
        p.animatedVelocity.assign(0, Vector3f::zero);
        ParticleSystemRendererData& data = RendererOf(system).GetDataForEdit();
        data.renderMode = c.renderMode;
        data.pivot = c.pivot;
        data.velocityScale = c.velocityScale;
        data.lengthScale = c.lengthScale;
        // Set by hand, as no mesh is assigned and the cache is not updated in this test.
        data.meshSizeFactor = c.meshSizeFactor;
        // If the closed form applied, the bounds would not come from the particle written above
        // and the expected boxes would mean nothing.
        ASSERT_FALSE(system.CheckSupportsProcedural()) << c.what;
        ParticleSystem::UpdateBounds(system, p, system.GetState());
        const MinMaxAABB& bounds = system.GetState().bounds;
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_LE(bounds.GetMin()[a], c.mustHoldMin[a] + 1e-4F) << c.what << ", axis " << a;
            EXPECT_GE(bounds.GetMax()[a], c.mustHoldMax[a] - 1e-4F) << c.what << ", axis " << a;
        }
        system.Clear();
    }
}

// The answer must follow the render mode as it is at each call: it is changed twice below with no
// new Play in between.
TEST_F(ParticleSystemRendererTest, StretchedParticlesNeverTakeTheClosedForm)
{
    // The closed form rebuilds positions, not the velocities a stretched
    // particle is drawn along, and culled systems skip their updates.
    ParticleSystem& system = MakeWithParticles(0, "Streaks");
    system.Play();
    system.Pause();
    // Shows that the system qualifies to begin with, so the later refusal can only come from the
    // render mode.
    ASSERT_TRUE(system.CheckSupportsProcedural()) << "a local-space system with no modules";
    RendererOf(system).GetDataForEdit().renderMode = kParticleRenderStretch3D;
    EXPECT_FALSE(system.CheckSupportsProcedural());
    RendererOf(system).GetDataForEdit().renderMode = kParticleRenderMesh;
    // Mesh particles need no velocity to be drawn, so the closed form is allowed again.
    EXPECT_TRUE(system.CheckSupportsProcedural());
    system.Stop();
    system.Clear();
    system.RemoveFromManager();
}

TEST_F(ParticleSystemRendererTest, ParticlesAScriptSetsOnAStoppedSystemMoveTheRenderersBounds)
{
    // A stopped system is out of the update, whose finish hands the bounds
    // to the renderer: the script's particles must reach them themselves, or
    // the camera culls them by bounds of the particles that were.
    ParticleSystem& system = MakeWithParticles(0, "Set");
    system.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0.0F, 40.0F, 0.0F));
    // A running system would get its bounds from the update, and the test would not show that
    // setting the particles is enough.
    ASSERT_TRUE(system.IsStopped());
    // Zeroed first, so the fields not set below, such as the velocity, are 0 and do not widen the
    // bounds.
    ParticleSystemParticle r = {};
    r.position = Vector3f(100.0F, 0.0F, 0.0F);
    r.startSize = Vector3f::one;
    r.startLifetime = r.remainingLifetime = 5.0F;
    r.color = ColorRGBA32(255, 255, 255, 255);
    for (int space = 0; space < 2; ++space)
    {
        // 0 is local space and 1 is world space. The same particle is set in both rounds.
        system.SetSimulationSpace(space);
        system.SetParticlesExternal(&r, 1);
        ASSERT_EQ(1u, system.GetParticleCount());
        const AABB world = RendererOf(system).GetWorldAABB();
        // In local space the object's position is added: (100, 0, 0) + (0, 40, 0) = (100, 40, 0).
        // In world space the script's position is already final.
        const Vector3f expected = space == 0 ? Vector3f(100.0F, 40.0F, 0.0F) : Vector3f(100.0F, 0.0F, 0.0F);
        if (space == 0)
            EXPECT_TRUE(CompareApproximately(Vector3f(0.0F, 40.0F, 0.0F), MatrixTranslation(system.GetState().localToWorld), 1e-5F))
                << "drawn through the matrix the bounds were taken with";
        // Tests containment, since the box also covers the particle's size around its centre.
        EXPECT_TRUE(world.IsInside(expected)) << (space == 0 ? "local space" : "world space") << ": centre " << world.GetCenter().x
                                              << ", " << world.GetCenter().y << ", " << world.GetCenter().z;
        // Empties the system, so the second round starts without the first round's particle.
        system.Clear();
    }
}
