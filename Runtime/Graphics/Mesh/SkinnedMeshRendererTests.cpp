// SkinnedMeshRenderer on the recording null device, with scenes built in
// code: a three-vertex mesh over two bones (child transforms of the
// renderer's game object) with one blend-shape channel. Covers the stored
// form, blend-shape weights and their animation binding, the bounds that
// follow the bones, the visible list, the per-frame skinning pass (CPU jobs
// writing the renderer's own buffer, the device path when the caps allow
// it), render nodes, motion-vector buffers, baking, and the cloth upload.
// Optimized skeletons are bound to a stand-in animator (a behaviour whose
// class derives from the animator's) through a recording animation module
// that maps bone hashes and hands out the pose fence, and skinned by a fake
// skin-matrices function that writes known matrices.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Graphics/Mesh/BlendshapePropertyBinding.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/Dynamics/SkinnedClothInterface.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Mesh/SkinningScratch.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Testing/LogCapture.h"
#include <map>

namespace
{
    // One vertex as it lies in the skinned buffer when the mesh has only positions and normals:
    // two float triples, 24 bytes. The tests copy raw buffer bytes into this struct, so a channel
    // added in BuildSkinnedMesh must be added here too, in the same order.
    struct SkinnedVertex
    {
        Vector3f position;
        Vector3f normal;
    };

    // Vertex 0 on bone 0 at the origin, vertex 1 on bone 1 at (0, 1, 0),
    // vertex 2 half on each at (1, 0, 0); bone 1's bind pose undoes its
    // place. One channel "smile" moving vertex 0 by (1, 0, 0) at weight 100.
    void BuildSkinnedMesh(Mesh& mesh, bool withBones = true, int channels = 1)
    {
        const Vector3f positions[3] = { Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0) };
        const Vector3f normals[3] = { Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1) };
        mesh.SetVertices(positions, 3);
        mesh.SetNormals(normals, 3);
        const uint16_t indices[3] = { 0, 1, 2 };
        mesh.SetIndices(indices, 3, 0, kPrimitiveTriangles);
        if (withBones)
        {
            // Only the non-zero entries are written below. The rest, such as vertex 0's bone
            // index, rely on BoneInfluence starting out zeroed.
            BoneInfluence influences[3];
            influences[0].weight[0] = 1;
            influences[1].weight[0] = 1;
            influences[1].boneIndex[0] = 1;
            influences[2].weight[0] = 0.5f;
            influences[2].weight[1] = 0.5f;
            influences[2].boneIndex[1] = 1;
            mesh.SetBoneWeights(influences, 3);
            Matrix4x4f poses[2];
            poses[0].SetIdentity();
            poses[1].SetIdentity();
            // At rest, bone 1 stands at (0, 1, 0). This matrix takes vertex 1 from (0, 1, 0) to
            // the bone's own origin, and the bone's transform puts it back, so an unmoved skeleton
            // leaves the mesh unchanged.
            poses[1].SetTranslate(Vector3f(0, -1, 0));
            mesh.SetBindposes(poses, 2);
        }
        BlendShapeData shapes;
        // The channel, shape and full-weight lists grow together, so entry c of each belongs to
        // channel c. With no channels the loop adds nothing and the mesh receives empty
        // blend-shape data.
        for (int c = 0; c < channels; c++)
        {
            BlendShapeChannel channel;
            // Channel c starts at shape c and has one shape. The first is called "smile", the next
            // "shape1", "shape2" and so on. The temporary string behind c_str() lives until the
            // end of this statement, which covers the call.
            InitializeChannel(c == 0 ? "smile" : ("shape" + std::to_string(c)).c_str(), c, 1, channel);
            shapes.channels.push_back(channel);
            Vector3f deltas[3] = {};
            deltas[0] = Vector3f(1, 0, 0);
            BlendShape shape;
            SetBlendShapeVertices(deltas, nullptr, nullptr, shapes.vertices, shape, 3);
            shapes.shapes.push_back(shape);
            shapes.fullWeights.push_back(100.0f);
        }
        // The swap moves the lists into the mesh and leaves its former ones in the local, so
        // nothing may be added to the local afterwards. Awake comes last, when geometry, bones and
        // shapes are all in place.
        mesh.SwapBlendShapeData(shapes);
        mesh.AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    // A fake cloth with fixed world bounds that records the hand-over.
    class FakeCloth : public ISkinnedCloth
    {
    public:
        // Keeps the addresses for comparison and never reads through them, so they may go stale
        // once the renderer's cloth array is resized. The tangent pointer is ignored, as the test
        // mesh sets no tangents.
        void SetUpSkinnedBuffers(void* vertices, void* normals, void*, size_t stride) override
        {
            calls++;
            lastVertices = vertices;
            lastNormals = normals;
            lastStride = int(stride);
        }
        void ReadBackSkinnedBuffers() override { readBacks++; }
        AABB GetWorldBounds() const override { return bounds; }
        AABB bounds = AABB(Vector3f(5, 0, 0), Vector3f(1, 1, 1));
        int calls = 0;
        int readBacks = 0;
        const void* lastVertices = nullptr;
        const void* lastNormals = nullptr;
        int lastStride = 0;
        // Written by NullPhysics, not by the cloth, because SetUpSkinnedBuffers is not told about
        // the read-back flag.
        bool lastFinal = false;
    };

    // Hands the skinned buffers on as the physics module does, noting the
    // read-back flag.
    class NullPhysics : public IPhysics
    {
    public:
        void SetUpSkinnedBuffersOnSkinnedCloth(ISkinnedCloth& cloth, void* v, void* n, void* t, size_t stride, bool readBack) override
        {
            cloth.SetUpSkinnedBuffers(v, n, t, stride);
            if (FakeCloth* fake = dynamic_cast<FakeCloth*>(&cloth))
                fake->lastFinal = readBack;
            // The read-back follows the hand-over, so the cloth already has its pointers when it
            // is asked to read from them.
            if (readBack)
                cloth.ReadBackSkinnedBuffers();
        }
        // The four mesh functions only complete the interface. They create nothing, so the release
        // functions have nothing to free.
        PhysicsModuleMesh* CreateNxMeshFromKorviMesh(Mesh&, bool, const Matrix4x4f&, int) override { return nullptr; }
        PhysicsModuleMesh* CreateNxMeshFromNxStream(bool, const uint8_t*, size_t) override { return nullptr; }
        void ReleaseNxTriangleMesh(PhysicsModuleMesh*) override {}
        void ReleaseNxConvexMesh(PhysicsModuleMesh*) override {}
    };

    // A recording animation module: registrations only.
    class RecordingAnimation : public IAnimation
    {
    public:
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
        {
            // The binding pointer is borrowed. It is good for identity checks until CleanupClass
            // drops the binding.
            registrations.push_back({classID, customType, binding});
        }
        struct Registration { int classID; int customType; IAnimationBinding* binding; };
        std::vector<Registration> registrations;
    };

    // Builds small scenes and owns what it makes: objects in m_SkinObjects, meshes in m_Meshes.
    // Settings that outlive a single test, such as the graphics caps, the device-skinning setting
    // and the class handlers, are put back in TearDown so that one test cannot change the next.
    class SkinnedMeshRendererTest : public RendererTestBase
    {
    protected:
        void SetUp() override
        {
            RendererTestBase::SetUp();
            // The whole caps record is saved, since tests change it in place through
            // GetGraphicsCaps().
            m_SavedCaps = GetGraphicsCaps();
        }
        // Pairs with the CleanupClass call in TearDown. A test that cleans up the class itself has
        // to initialise it again before it ends.
        void RegisterMessageHandlers() override { SkinnedMeshRenderer::InitializeClass(); }
        void TearDown() override
        {
            // Bones first: destroying a root destroys its children too.
            for (size_t i = m_SkinObjects.size(); i > 0; i--)
                DestroyObjectHighLevel(m_SkinObjects[i - 1]);
            m_SkinObjects.clear();
            // Meshes go after the game objects, because a live renderer holds a raw pointer to its
            // mesh in m_CachedMesh.
            for (Mesh* mesh : m_Meshes)
                DestroySingleObject(mesh);
            m_Meshes.clear();
            GetMeshVertexFormatManager().ReleaseAll();
            GetGraphicsCaps() = m_SavedCaps;
            // The setting is global to the program and is on by default. The device test leaves
            // its table loop with it on, but a failed assertion can leave a test early, so it is
            // set here in every case.
            SetGPUSkinningAllowed(true);
            SkinnedMeshRenderer::CleanupClass();
            // The base comes down last, mirroring SetUp, because the steps above still use what it
            // provides.
            RendererTestBase::TearDown();
        }
        // The fixture keeps ownership; the returned reference is good until TearDown.
        Mesh& MakeMesh(bool withBones = true, int channels = 1)
        {
            Mesh* mesh = NewMesh();
            mesh->SetName("Skinned");
            BuildSkinnedMesh(*mesh, withBones, channels);
            m_Meshes.push_back(mesh);
            return *mesh;
        }
        // The component names form a list ended by a null, so a null component simply ends it
        // early and the object gets a Transform alone.
        GameObject& MakeObject(const char* name, const char* component = nullptr)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", component, nullptr);
            // The order of creation matters. TearDown destroys from the back, so a parent has to
            // be made before its children, as MakeSkinned does with the body and its bones.
            m_SkinObjects.push_back(&gameObject);
            return gameObject;
        }
        // The renderer with its two bones as children of its object.
        SkinnedMeshRenderer& MakeSkinned(Mesh* mesh, bool bones = true)
        {
            GameObject& root = MakeObject("Body", "SkinnedMeshRenderer");
            SkinnedMeshRenderer& renderer = *root.QueryComponent<SkinnedMeshRenderer>();
            // Stays empty when bones is false. That serves both a mesh without weights and an
            // optimized skeleton, whose bones are known by hash and have no transforms.
            dynamic_array<PPtr<Transform>> boneList(kMemTempAlloc);
            if (bones)
            {
                for (int b = 0; b < 2; b++)
                {
                    GameObject& bone = MakeObject(b == 0 ? "Bone0" : "Bone1");
                    // The parent is set before the local position, so that the position is read in
                    // the body's space. Bone 0 lands on the body's origin and bone 1 at (0, 1, 0),
                    // the place its bind pose undoes.
                    bone.GetComponentTransform().SetParent(&root.GetComponentTransform());
                    bone.GetComponentTransform().SetLocalPosition(Vector3f(0, float(b), 0));
                    m_Bones[b] = &bone.GetComponentTransform();
                    boneList.push_back(PPtr<Transform>(m_Bones[b]));
                }
            }
            renderer.Setup(mesh, boneList);
            // Two influences per vertex are enough for vertex 2, which is split between two bones.
            // The device-path test also looks for this 2 in the recorded skinning call.
            renderer.SetQuality(2);
            // Runs once mesh and bones are in place, so a test starts with the transform info and
            // bounds already computed and not with pending first-time work.
            Renderer::UpdateAllRenderersInternal(true);
            return renderer;
        }
        // Needs a shared buffer whose device buffer exists, so the renderer must have been skinned
        // first. The cast holds because the fixture's device is the null one.
        static GfxBufferNull& NullBuffer(SharedGfxBuffer* buffer)
        {
            return *static_cast<GfxBufferNull*>(buffer->GetBuffer());
        }
        static std::vector<SkinnedVertex> SkinnedVertices(SkinnedMeshRenderer& renderer)
        {
            const GfxBufferNull& buffer = NullBuffer(renderer.GetSkinnedVertices());
            // The vertex count comes from the byte size: 72 bytes give 3 vertices. The bytes are
            // copied out and not cast in place, so the result stays valid when the buffer is
            // written again.
            std::vector<SkinnedVertex> out(buffer.data.size() / sizeof(SkinnedVertex));
            if (!out.empty())
                memcpy(out.data(), buffer.data.data(), out.size() * sizeof(SkinnedVertex));
            return out;
        }
        // Matches the start of the recorded text, so a prefix also counts longer call names that
        // begin with it. "UpdateBuffer" does not pick up "UpdateSkinPoseBuffer", which differs
        // after "Update".
        int CountCalls(const std::string& prefix) const
        {
            int count = 0;
            for (const std::string& call : m_Device.GetCalls())
                count += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
            return count;
        }
        // Gives the first match only, or an empty string when there is none. Clear the calls
        // before the step under test, or an earlier call may be found instead.
        std::string FindCall(const std::string& prefix) const
        {
            for (const std::string& call : m_Device.GetCalls())
                if (call.compare(0, prefix.size(), prefix) == 0)
                    return call;
            return std::string();
        }
        void EnableDeviceSkinning()
        {
            GetGraphicsCaps().hasGPUSkinning = true;
        }
        // Adds one node at the end of the queue and returns what AddAsRenderNode reports, which
        // the callers check against -1. The node takes a reference on the skinned buffer, so the
        // caller must run its cleanup callback.
        int AddNode(SkinnedMeshRenderer& renderer, RenderNodeQueue& queue, PerThreadPageAllocator& allocator)
        {
            // Read before the resize, so it is the index of the new last node.
            const uint32_t slot = queue.GetNodeCount();
            queue.Resize(slot + 1);
            const DeprecatedSourceData source = { &renderer, -1.0f, int(slot), &allocator };
            return renderer.AddAsRenderNode(queue, source);
        }

        GraphicsCaps m_SavedCaps;
        std::vector<GameObject*> m_SkinObjects;
        std::vector<Mesh*> m_Meshes;
        // The bones of the latest MakeSkinned call that asked for bones; each such call overwrites
        // them. They are borrowed, since their objects belong to m_SkinObjects.
        Transform* m_Bones[2] = { nullptr, nullptr };
    };
}

// ------------------------------------------------------------------ stored form and weights

TEST_F(SkinnedMeshRendererTest, TheStoredFormRoundTripsAndOldNamesReadThroughTheSafeReader)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    // The values set here differ from those a fresh renderer starts with (quality 0, off-screen
    // updates off, motion vectors on, no weights), so a field lost in storage would show up in the
    // copy.
    renderer.SetQuality(4);
    renderer.SetUpdateWhenOffscreen(true);
    renderer.SetSkinnedMeshMotionVectors(false);
    renderer.SetBlendShapeWeight(0, 42.0f);
    // Setting the box also clears the dirty flag, which is checked on the copy below. A copy that
    // came back dirty would compute its bounds anew and lose the stored box.
    renderer.SetLocalAABB(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(renderer, bytes);
    GameObject& copyObject = MakeObject("Copy", "SkinnedMeshRenderer");
    SkinnedMeshRenderer& copy = *copyObject.QueryComponent<SkinnedMeshRenderer>();
    ASSERT_TRUE(ReadObjectFromVector(copy, bytes));
    EXPECT_EQ(4, copy.GetQuality());
    EXPECT_TRUE(copy.GetUpdateWhenOffscreen());
    EXPECT_FALSE(copy.GetSkinnedMeshMotionVectors());
    EXPECT_EQ(2u, copy.GetBones().size());
    // Bones are stored as references, so the copy names the very same transforms as the source
    // renderer.
    EXPECT_EQ(renderer.GetBones()[1].GetInstanceID(), copy.GetBones()[1].GetInstanceID());
    ASSERT_EQ(1u, copy.GetBlendShapeWeights().size());
    EXPECT_EQ(42.0f, copy.GetBlendShapeWeights()[0]);
    EXPECT_EQ(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)), copy.GetStoredAABB());
    EXPECT_FALSE(copy.GetDirtyAABB());
    // Awake turns the stored mesh reference into the raw m_CachedMesh pointer that the rest of the
    // renderer works with.
    copy.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(&mesh, copy.GetCachedMesh());
}

TEST_F(SkinnedMeshRendererTest, BlendShapeWeightsStayInsideTheMeshChannels)
{
    Mesh& mesh = MakeMesh(true, 3);
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    {
        LogCapture log;
        // With three channels the valid indices are 0 to 2, so 3 is the first one refused.
        renderer.SetBlendShapeWeight(3, 10.0f);
        EXPECT_NE(std::string::npos, log.Text().find("Array index (3) is out of bounds (size=3)"));
    }
    EXPECT_TRUE(renderer.GetBlendShapeWeights().empty()) << "a refused weight changes nothing";
    // The write goes to channel 1, yet the array grows to all three entries in one step. The value
    // is stored, but it is too small to count as an active shape.
    renderer.SetBlendShapeWeight(1, 0.00005f);
    EXPECT_EQ(3u, renderer.GetBlendShapeWeights().size()) << "grown to the channel count";
    EXPECT_EQ(0, renderer.GetValidBlendShapeWeightCount()) << "at or below 0.0001 counts as off";
    renderer.SetBlendShapeWeight(1, 5.0f);
    // The count is the last active index plus one, not the number of active shapes. Channel 1 is
    // on and channel 0 is off, which gives 2, so a loop over the count still reaches channel 1.
    EXPECT_EQ(2, renderer.GetValidBlendShapeWeightCount());
    EXPECT_EQ(5.0f, renderer.GetBlendShapeWeight(1));
    EXPECT_EQ(0.0f, renderer.GetBlendShapeWeight(7)) << "past the array reads as 0";

    // Stored weights past the mesh's channels (outside data) are ignored.
    Mesh& small = MakeMesh(true, 1);
    // The weight of 5 at index 1 now lies past the mesh's single channel and reads as 0. Index 0
    // was never raised, so no active shape is left.
    renderer.SetMesh(&small);
    EXPECT_EQ(0.0f, renderer.GetBlendShapeWeight(1));
    EXPECT_EQ(0, renderer.GetValidBlendShapeWeightCount());
}

TEST_F(SkinnedMeshRendererTest, BlendShapesAddedToOrClearedFromItsMeshAtRunTimeCountAtOnce)
{
    // Starts without shapes, so the channel count the renderer cached at set-up is 0 and has to be
    // refreshed by the changes below.
    Mesh& mesh = MakeMesh(true, 0);
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    const Vector3f deltas[3] = { Vector3f(0, 1, 0), Vector3f(), Vector3f() };
    for (const char* name : { "smile", "frown" })
    {
        ScriptingExceptionRecord exception;
        // Changing the mesh must reach the renderer, which checks weights against its cached
        // channel count. With a stale count of 0, the weight for index 1 would be refused below.
        AddBlendShapeFrameFromScript(mesh, name, 100.0f, deltas, 3, nullptr, 0, nullptr, 0, exception);
    }
    ASSERT_EQ(2u, mesh.GetBlendShapeData().channels.size());
    {
        LogCapture log;
        renderer.SetBlendShapeWeight(1, 50.0f);
        EXPECT_EQ("", log.Text()) << "the mesh has the shape now";
    }
    EXPECT_EQ(50.0f, renderer.GetBlendShapeWeight(1));
    EXPECT_EQ(2, renderer.GetValidBlendShapeWeightCount()) << "the shape is skinned";

    // Clearing works in the other direction: the count falls back to 0, so the weight of 50 set
    // earlier no longer counts and even index 0 is out of range.
    mesh.Clear(true);
    EXPECT_EQ(0.0f, renderer.GetBlendShapeWeight(1)) << "the cleared mesh has no shapes";
    EXPECT_EQ(0, renderer.GetValidBlendShapeWeightCount());
    LogCapture log;
    renderer.SetBlendShapeWeight(0, 10.0f);
    EXPECT_NE(std::string::npos, log.Text().find("Array index (0) is out of bounds (size=0)"));
}

// ------------------------------------------------------------------ animation binding

TEST_F(SkinnedMeshRendererTest, TheBlendShapeBindingRegistersOnlyWithAnAnimationModule)
{
    // The animation module's own interface (installed at start-up) steps
    // aside for the test and comes back, with the binding, at the end.
    IAnimation* const installed = GetIAnimation();
    // The fixture has already initialised the class, perhaps with a module present. Cleaning up
    // and initialising again with no module shows that no binding object is made then.
    SetIAnimation(nullptr);
    SkinnedMeshRenderer::CleanupClass();
    SkinnedMeshRenderer::InitializeClass();
    EXPECT_EQ(nullptr, GetBlendShapeAnimationBinding());

    RecordingAnimation animation;
    // The module has to be set before InitializeClass, because the registration happens during
    // that call.
    SetIAnimation(&animation);
    SkinnedMeshRenderer::CleanupClass();
    SkinnedMeshRenderer::InitializeClass();
    // The recorder lives on this function's stack, so it is taken out again as soon as the
    // registration is recorded.
    SetIAnimation(nullptr);
    ASSERT_EQ(1u, animation.registrations.size());
    EXPECT_EQ(137, animation.registrations[0].classID);
    EXPECT_EQ(20, animation.registrations[0].customType);
    // The module and the global accessor must hold the same object, not two equal ones.
    EXPECT_EQ(GetBlendShapeAnimationBinding(), animation.registrations[0].binding);
    SkinnedMeshRenderer::CleanupClass();
    EXPECT_EQ(nullptr, GetBlendShapeAnimationBinding());
    SetIAnimation(installed);
    // Leaves the class initialised, which is the state TearDown's CleanupClass expects to find.
    SkinnedMeshRenderer::InitializeClass();
}

TEST_F(SkinnedMeshRendererTest, TheBindingMapsCurveNamesToChannelsAndBack)
{
    Mesh& mesh = MakeMesh(true, 3);
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    BlendshapePropertyBinding binding;
    KorviEngine::Animation::GenericBinding generic;
    KorviEngine::Animation::BoundCurve bound;

    // pptr marks a curve of object references. generates is whether the name should be accepted as
    // a blend-shape curve.
    struct Case { const char* attribute; bool pptr; bool generates; };
    // The prefix counts with its dot, so "blendShapesmile" is refused, while "blendShape." with
    // nothing after it is still accepted. A reference curve is refused even under a good name,
    // since weights are floats.
    const Case cases[] = {
        {"blendShape.smile", false, true},
        {"blendShape.", false, true},
        {"blendShapesmile", false, false},
        {"blendShape.smile", true, false},
        {"m_LocalPosition.z", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.generates, binding.GenerateBinding(c.attribute, c.pptr, generic)) << c.attribute;

    ASSERT_TRUE(binding.GenerateBinding("blendShape.smile", false, generic));
    // The hash covers only the part after "blendShape.", here the five letters of "smile".
    EXPECT_EQ(CRCDone(CRCFeed(CRCBegin(), "smile", 5)), generic.attribute);
    // Binding looks the hash up among the mesh's channels and keeps the index found, 0 for
    // "smile". Reads and writes through the bound curve then go straight to that weight.
    EXPECT_EQ(100002, binding.BindValue(renderer, generic, bound));
    EXPECT_EQ(0, bound.GetCustomIndex());
    binding.SetFloatValue(bound, 30.0f);
    EXPECT_EQ(30.0f, renderer.GetBlendShapeWeight(0));
    EXPECT_EQ(30.0f, binding.GetFloatValue(bound));
    ASSERT_TRUE(binding.GenerateBinding("blendShape.frown", false, generic));
    // Generating the binding for "frown" works because that step never sees the mesh. The missing
    // channel only shows when the binding meets a renderer.
    EXPECT_EQ(-1, binding.BindValue(renderer, generic, bound));

    // Index 2 is turned into that channel's name. Index 3 is past the three channels, and the
    // materials path is another property, so both give an empty name.
    EXPECT_EQ("blendShape.shape2", binding.SerializedPropertyPathToCurveAttribute(renderer, "m_BlendShapeWeights.Array.data[2]"));
    EXPECT_EQ("", binding.SerializedPropertyPathToCurveAttribute(renderer, "m_BlendShapeWeights.Array.data[3]"));
    EXPECT_EQ("", binding.SerializedPropertyPathToCurveAttribute(renderer, "m_Materials.Array.data[0]"));
    bound.SetCustomIndex(7);
    // The way back to a path just formats the stored index. No renderer is passed in, so 7 is
    // accepted although the mesh has three channels.
    EXPECT_EQ("m_BlendShapeWeights.Array.data[7]", binding.CurveAttributeToSerializedPath(bound));

    renderer.SetMesh(nullptr);
    ASSERT_TRUE(binding.GenerateBinding("blendShape.smile", false, generic));
    EXPECT_EQ(-1, binding.BindValue(renderer, generic, bound)) << "no mesh, nothing to bind";
}

// ------------------------------------------------------------------ bounds

TEST_F(SkinnedMeshRendererTest, UpdateWhenOffscreenKeepsBoneBasedBoundsWithoutSkinning)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.SetUpdateWhenOffscreen(true);
    ASSERT_FALSE(renderer.IsOnVisibleList());
    // Two heights are used because one correct box could come from a single computation. The
    // second shows that the box is worked out again after a move.
    for (float y : {2.0f, 5.0f})
    {
        m_Bones[1]->SetLocalPosition(Vector3f(0, y, 0));
        Renderer::UpdateAllRenderersInternal(true);
        AABB world;
        renderer.GetWorldAABB(world);
        // Bone 1's bind pose takes vertex 1 to the bone's origin, so the top of the box is the
        // bone's own height, 2 and then 5. Vertex 0 on the unmoved bone 0 holds the bottom at 0.
        EXPECT_FLOAT_EQ(y, world.GetMax().y) << "the world box follows bone 1";
        EXPECT_FLOAT_EQ(0.0f, world.GetMin().y);
    }
    // The pass walks the visible list only, and this renderer is not on it, so no vertex buffer is
    // made.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    EXPECT_EQ(nullptr, renderer.GetSkinnedVertices()) << "off screen: bounds only, no skinning";
}

TEST_F(SkinnedMeshRendererTest, ARootBoneSetAtRunTimeIsFollowedByTheBounds)
{
    // A skeleton's hips given as the root of a renderer that had none (a
    // clothing piece put on a walking character): the bounds go where the
    // hips go, frame after frame.
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    // Two quiet updates settle the renderer before it has a root bone, so the movement seen later
    // comes from SetRootBone and not from leftover set-up work.
    Renderer::UpdateAllRenderersInternal(true);
    Renderer::UpdateAllRenderersInternal(true);
    // The hips are not a parent of the renderer's object. Their moves do not come through the
    // renderer's own hierarchy, which is why it has to be updated every frame while it has a root
    // bone.
    Transform& hips = MakeObject("Hips").GetComponentTransform();
    renderer.SetRootBone(PPtr<Transform>(&hips));
    // The box centre with the hips at 4 serves as the base, so its fixed offset from the hips need
    // not be known. At 9 the centre must be 5 further along, at 15 it must be 11.
    float first = 0.0f;
    for (float x : { 4.0f, 9.0f, 15.0f })
    {
        hips.SetPosition(Vector3f(x, 0, 0));
        Renderer::UpdateAllRenderersInternal(true);
        AABB world;
        renderer.GetWorldAABB(world);
        if (x == 4.0f)
            first = world.GetCenter().x;
        else
            EXPECT_NEAR(first + (x - 4.0f), world.GetCenter().x, 1e-4f) << "the hips at " << x;
    }
}

TEST_F(SkinnedMeshRendererTest, CleanStoredBoundsStayWhateverTheBonesDo)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    const AABB stored(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // Setting the box by hand marks the bounds clean, and that is what stops them being computed
    // from the bones.
    renderer.SetLocalAABB(stored);
    // Bounds computed from the bones would now reach up to y = 9, far outside the stored box, so
    // an unwanted recomputation could not go unnoticed.
    m_Bones[1]->SetLocalPosition(Vector3f(0, 9, 0));
    Renderer::UpdateAllRenderersInternal(false);
    AABB local;
    renderer.GetSkinnedMeshLocalAABB(local);
    EXPECT_EQ(stored, local);
    EXPECT_EQ(stored, renderer.GetStoredAABB());
}

TEST_F(SkinnedMeshRendererTest, DirtyBoundsAreComputedFromTheBonesOnce)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    // Joining the scene computed them.
    AABB local;
    renderer.GetSkinnedMeshLocalAABB(local);
    EXPECT_FALSE(renderer.GetDirtyAABB());
    EXPECT_EQ(local, renderer.GetStoredAABB());
    // At rest, vertex 1 on bone 1 gives the top at y = 1 and vertex 2 gives the right edge at x =
    // 1.
    EXPECT_FLOAT_EQ(1.0f, local.GetMax().y);
    EXPECT_FLOAT_EQ(1.0f, local.GetMax().x);
}

TEST_F(SkinnedMeshRendererTest, AMeshWithoutBoneWeightsFollowsTheRoot)
{
    Mesh& mesh = MakeMesh(false);
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh, false);
    Transform& root = renderer.GetGameObject().GetComponentTransform();
    root.SetPosition(Vector3f(3, 0, 0));
    EXPECT_TRUE(renderer.IsTransformInfoDirty()) << "the root's move reaches the renderer";
    Renderer::UpdateAllRenderersInternal(false);
    const TransformInfo& info = renderer.GetTransformInfo();
    // Row 0, column 3 holds the x translation. With neither bones nor a root bone given, the
    // renderer's own transform is the root.
    EXPECT_FLOAT_EQ(3.0f, info.worldMatrix.Get(0, 3));
    EXPECT_EQ(mesh.GetLocalAABB(), renderer.GetStoredAABB()) << "the mesh's own bounds";

    // Scaled and without cloth: the full matrix.
    root.SetLocalScale(Vector3f(2, 2, 2));
    Renderer::UpdateAllRenderersInternal(false);
    // Nothing skinned the scale into these vertices, so it has to be in the draw matrix. With no
    // rotation, the first diagonal entry is the x scale itself.
    EXPECT_FLOAT_EQ(2.0f, renderer.GetTransformInfo().worldMatrix.Get(0, 0));
}

// ------------------------------------------------------------------ stored bones are outside data

TEST_F(SkinnedMeshRendererTest, BonesThatDoNotMatchTheMeshLeaveItUnskinned)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.BecameVisible();
    // boneCount is how many of the two bones are assigned. A badIndex of -1 leaves the mesh's
    // influences as they are.
    struct Case { const char* name; int boneCount; int badIndex; const char* message; };
    // The order matters. The second row writes a bad influence into the shared mesh and nothing
    // puts the good ones back, so a row added after it would start from the damaged mesh.
    const Case cases[] = {
        {"one bone fewer than the bind poses", 1, -1, "Bones do not match bindpose."},
        {"an influence past the bind poses", 2, 7, "Bone influences do not match bones."},
    };
    for (const Case& c : cases)
    {
        dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
        for (int b = 0; b < c.boneCount; b++)
            bones.push_back(PPtr<Transform>(m_Bones[b]));
        renderer.SetBones(bones);
        if (c.badIndex >= 0)
        {
            // All three influences are replaced. Vertices 0 and 1 get zero weights, and vertex 2
            // names bone 7 where only 0 and 1 exist.
            BoneInfluence influences[3];
            influences[2].weight[0] = 1;
            influences[2].boneIndex[0] = c.badIndex;
            mesh.SetBoneWeights(influences, 3);
        }
        LogCapture log;
        SkinMeshInfo* info = renderer.PrepareSkinCommon(SkinnedMeshRenderer::kPrepareNoVertexBuffer, nullptr);
        EXPECT_NE(std::string::npos, log.Text().find(c.message)) << c.name;
        // Both outcomes are accepted, because a record may still be needed for the blend shapes.
        // What counts is that it asks for no bone skinning.
        EXPECT_TRUE(info == nullptr || info->boneCount == 0) << c.name << ": not skinned by bones";
        SkinMeshInfo::Deallocate(info);
    }
}

// ------------------------------------------------------------------ the skinning pass

TEST_F(SkinnedMeshRendererTest, ThePassSkinsVisibleRenderersOnTheCPUIntoTheirOwnBuffer)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.BecameVisible();
    ASSERT_EQ(1, SkinnedMeshRenderer::GetVisibleSkinnedMeshRendererCount());
    // Moved after set-up, so a correct result shows that the pass reads the bones when it runs.
    m_Bones[1]->SetLocalPosition(Vector3f(0, 3, 0));
    m_Device.ClearCalls();
    dynamic_array<SkinnedMeshRenderer*> processed(kMemTempAlloc);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular, &processed);
    ASSERT_EQ(1u, processed.size());
    EXPECT_EQ(0, CountCalls("SkinOnGPU")) << "level 1 caps: CPU only";
    const std::vector<SkinnedVertex> vertices = SkinnedVertices(renderer);
    ASSERT_EQ(3u, vertices.size());
    // Vertex 1 goes from (0, 1, 0) to the origin by the bind pose and then up 3 with the bone. For
    // vertex 2, bone 0 gives (1, 0, 0) and bone 1 gives (1, 2, 0), and half of each makes (1, 1,
    // 0).
    EXPECT_EQ(Vector3f(0, 0, 0), vertices[0].position);
    EXPECT_EQ(Vector3f(0, 3, 0), vertices[1].position) << "bone 1 moved by 2 carries vertex 1";
    EXPECT_EQ(Vector3f(1, 1, 0), vertices[2].position) << "half of the move";
    EXPECT_FALSE(renderer.GetNeedsImmediateSkin());

    // Next frame the buffer is reused, not reallocated.
    m_Device.ClearCalls();
    // Size and buffer mode are the same as last frame, so the buffer is written again without an
    // UpdateBuffer call to set it up anew.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    EXPECT_EQ(0, CountCalls("UpdateBuffer"));
    renderer.BecameInvisible();
    EXPECT_EQ(0, SkinnedMeshRenderer::GetVisibleSkinnedMeshRendererCount());
}

TEST_F(SkinnedMeshRendererTest, TheDevicePathIsTakenOnlyWhenItQualifiesAndNoBlendShapeIsOn)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.AwakeFromLoad(kDefaultAwakeFromLoad);
    // The device path uploads its bone matrices into this buffer, so it has to exist before the
    // table below can choose that path.
    ASSERT_NE(nullptr, renderer.GetGPUSkinPoseBuffer());
    renderer.BecameVisible();
    struct Case { const char* name; bool caps; bool setting; float weight; bool device; };
    // The device is used only when the caps and the player setting both allow it and no blend
    // shape is active. One condition changes at a time, and 0.5 is well above the 0.0001 at which
    // a weight counts as off.
    const Case cases[] = {
        {"caps without device skinning", false, true, 0, false},
        {"caps with it", true, true, 0, true},
        {"the player setting off", true, false, 0, false},
        {"a blend shape on", true, true, 0.5f, false},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().hasGPUSkinning = c.caps;
        SetGPUSkinningAllowed(c.setting);
        // Set on every row, so an earlier row's weight cannot carry over.
        renderer.SetBlendShapeWeight(0, c.weight);
        m_Device.ClearCalls();
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
        EXPECT_EQ(c.device ? 1 : 0, CountCalls("SkinOnGPU")) << c.name;
        // A row takes exactly one of the two paths. The row after the device row also shows that a
        // buffer last written by the device can go back to being mapped by a CPU job.
        EXPECT_EQ(c.device ? 0 : 1, CountCalls("BeginBufferWrite")) << c.name << ": a CPU job maps the buffer";
        if (c.device)
        {
            const std::string call = FindCall("SkinOnGPU");
            // vertex count 3, 2 bones per vertex, the last device instance.
            EXPECT_NE(std::string::npos, call.find(",3,2,")) << call;
            EXPECT_EQ(",true)", call.substr(call.size() - 6)) << call;
            EXPECT_NE(std::string::npos, FindCall("UpdateSkinPoseBuffer").find(",2,")) << "two bones uploaded";
            EXPECT_NE(std::string::npos, FindCall("UpdateBuffer").find(",3,")) << "the device writes the buffer (mode 3)";
        }
    }
}

TEST_F(SkinnedMeshRendererTest, ARendererThatBecomesVisibleIsSkinnedWhenItsNodeIsAdded)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.BecameVisible();
    ASSERT_TRUE(renderer.GetNeedsImmediateSkin());
    // The queue is declared before the allocator that draws on its pages, so the allocator is
    // destroyed first.
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    const int index = AddNode(renderer, queue, allocator);
    ASSERT_NE(-1, index);
    // Adding the node did the skinning at once. The flag must drop here, or the renderer would be
    // skinned again for its next node.
    EXPECT_FALSE(renderer.GetNeedsImmediateSkin());
    ASSERT_NE(nullptr, renderer.GetSkinnedVertices());
    EXPECT_EQ(3u, SkinnedVertices(renderer).size());
    const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    EXPECT_EQ(&SkinnedMeshRenderer_Render, node.renderCallback);
    EXPECT_EQ(&SkinnedMeshRenderer_RenderWithLastPosition, node.renderMotionVectorsCallback);
    EXPECT_EQ(nullptr, node.batchRenderCallback) << "skinned nodes are drawn one by one";
    EXPECT_EQ(uint32_t(kRenderNodeSkinnedMotionVectors), node.rendererSpecificFlags);
    EXPECT_EQ(2, renderer.GetSkinnedVertices()->GetRefCount()) << "the node holds the buffer";

    // The draw binds the skinned buffer as stream 0.
    m_Device.ClearCalls();
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    node.renderCallback(queue, uint32_t(index), channels, 0);
    EXPECT_EQ(1, CountCalls("DrawBuffers"));
    // Cleanup gives back the node's reference, taking the count from 2 to 1, the one the renderer
    // holds. Without it the buffer would outlive its last use.
    queue.GetNode(uint32_t(index)).cleanupCallback(queue, uint32_t(index));
    EXPECT_EQ(1, renderer.GetSkinnedVertices()->GetRefCount());
}

TEST_F(SkinnedMeshRendererTest, MotionVectorBuffersSwapAndGoWhenMotionVectorsAreOff)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.BecameVisible();
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    SharedGfxBuffer* first = renderer.GetSkinnedVertices();
    // Swaps the current and previous buffers. On the first call there is no previous one, so the
    // current slot becomes null and the next pass has to make a second buffer.
    renderer.UpdatePreviousFrameData();
    EXPECT_EQ(first, renderer.GetLastSkinnedVertices());
    EXPECT_EQ(nullptr, renderer.GetSkinnedVertices());
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    SharedGfxBuffer* second = renderer.GetSkinnedVertices();
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    // From here on the two buffers trade places each frame. The older one returns to be written
    // over, and no third is needed.
    renderer.UpdatePreviousFrameData();
    EXPECT_EQ(first, renderer.GetSkinnedVertices());
    EXPECT_EQ(second, renderer.GetLastSkinnedVertices());

    // A node with previous positions binds one stream more; with motion
    // vectors off the previous buffer is gone and so is that stream.
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    // On comes before off, because switching motion vectors off drops the previous buffer, which
    // the first round still needs.
    for (bool motionVectors : {true, false})
    {
        renderer.SetSkinnedMeshMotionVectors(motionVectors);
        EXPECT_EQ(motionVectors, renderer.GetLastSkinnedVertices() != nullptr);
        const int index = AddNode(renderer, queue, allocator);
        ASSERT_NE(-1, index);
        const MeshRenderingData& data = *static_cast<const MeshRenderingData*>(queue.GetNode(uint32_t(index)).rendererData);
        MeshBuffers plain, withLast;
        // The same node data is read twice and only the last argument differs. It asks for the
        // previous positions, so any difference in stream count comes from them alone.
        ASSERT_TRUE(data.ExtractMeshBuffers(channels.GetSourceMap(), plain, false, false));
        ASSERT_TRUE(data.ExtractMeshBuffers(channels.GetSourceMap(), withLast, false, true));
        EXPECT_EQ(plain.vertexStreamCount + (motionVectors ? 1 : 0), withLast.vertexStreamCount);
        queue.GetNode(uint32_t(index)).cleanupCallback(queue, uint32_t(index));
    }
}

TEST_F(SkinnedMeshRendererTest, TheInstructionArrayLeavesTheStackAt2000Bytes)
{
    const size_t perInstruction = sizeof(GeometryJobInstruction);
    // The largest count that stays on the stack: its bytes plus 15 for alignment must come to less
    // than 2000, so at most 1984. With instructions of 40 bytes that would be 49 (1975 bytes in
    // all), and 50 would need 2015.
    const size_t fits = (2000 - 16) / perInstruction;
    EXPECT_FALSE(SkinningScratch<GeometryJobInstruction>(fits).IsOnHeap());
    EXPECT_TRUE(SkinningScratch<GeometryJobInstruction>(fits + 1).IsOnHeap());
    EXPECT_TRUE(SkinningScratch<GeometryJobInstruction>(10000).IsOnHeap());
}

TEST_F(SkinnedMeshRendererTest, BakeMeshGivesTheRendererSpaceWithoutScaleOrBoneWeights)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    Transform& root = renderer.GetGameObject().GetComponentTransform();
    root.SetPosition(Vector3f(10, 0, 0));
    root.SetLocalScale(Vector3f(2, 2, 2));
    m_Bones[1]->SetLocalPosition(Vector3f(0, 3, 0));
    Mesh& baked = *NewMesh();
    // Made without MakeMesh, so it is added to the list by hand for TearDown to destroy.
    m_Meshes.push_back(&baked);
    renderer.BakeMesh(baked);
    EXPECT_TRUE(baked.GetSkinningData().m_Skin.empty());
    ASSERT_EQ(3u, baked.GetVertexCount());
    StrideIterator<Vector3f> positions = baked.GetVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    // Bone 1 sits at local y 3, which the scale makes 6 in the root's
    // unscaled space.
    EXPECT_NEAR(6.0f, positions[1].y, 1e-5f);
    // Vertex 0 stays at x = 0 although the object stands at x = 10, so the world position is not
    // baked in.
    EXPECT_NEAR(0.0f, positions[0].x, 1e-5f);
    EXPECT_EQ(mesh.GetIndexBuffer().size(), baked.GetIndexBuffer().size());
    EXPECT_EQ(mesh.GetSubMeshCount(), baked.GetSubMeshCount());
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, baked.GetSubMesh(0).indexCount);
    EXPECT_EQ(PPtr<Transform>(), renderer.GetRootBone()) << "the root bone is restored";
}

TEST_F(SkinnedMeshRendererTest, UploadClothsCopiesNoMoreThanTheBufferHolds)
{
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& renderer = MakeSkinned(&mesh);
    renderer.BecameVisible();
    // An ordinary pass first, so that the device buffer which UploadCloths later fills already
    // exists.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    NullPhysics physics;
    SetIPhysics(&physics);
    FakeCloth cloth;
    // The renderer only borrows the cloth, which lives on this function's stack, so it is detached
    // before the test ends.
    renderer.SetCloth(&cloth);
    dynamic_array<SkinnedMeshRenderer*> processed(kMemTempAlloc);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateCloth, &processed);
    ASSERT_EQ(1u, processed.size());
    EXPECT_EQ(1, cloth.calls);
    // The cloth pass is not the final hand-over, so nothing is read back yet.
    EXPECT_FALSE(cloth.lastFinal);
    EXPECT_EQ(int(sizeof(SkinnedVertex)), cloth.lastStride);
    // The cloth works directly on the renderer's own m_ClothVertices array, not on a copy.
    // Resizing that array can leave the cloth with old addresses.
    EXPECT_EQ(renderer.GetClothVertices().data(), cloth.lastVertices);

    // The cloth's copy is larger than the buffer (say, the mesh changed).
    dynamic_array<uint8_t>& clothVertices = const_cast<dynamic_array<uint8_t>&>(renderer.GetClothVertices());
    // Three vertices take 72 bytes, so the array now holds 288 while the device buffer still holds
    // 72. The upload must be limited by the smaller of the two.
    clothVertices.resize_initialized(clothVertices.size() * 4, 0xAB);
    m_Device.ClearCalls();
    SkinnedMeshRenderer::UploadCloths(processed);
    EXPECT_NE(std::string::npos, FindCall("EndBufferWrite").find("," + std::to_string(3 * sizeof(SkinnedVertex)) + ")"));
    EXPECT_EQ(3 * sizeof(SkinnedVertex), NullBuffer(renderer.GetSkinnedVertices()).data.size());
    EXPECT_FALSE(renderer.GetDirtyAABB()) << "bounds from the cloth";
    renderer.SetCloth(nullptr);
    SetIPhysics(nullptr);
}

// ------------------------------------------------------------------ optimized skeletons

void RegisterClass_Animator();

namespace
{
    // Below the class table's end (327), like the other test classes.
    enum { kTestAnimatorClassID = 306 };

    // Stands in for the animator: its class derives from the animator's ID,
    // which is all a skinned renderer looks for.
    class TestAnimator : public Behaviour
    {
        REGISTER_DERIVED_CLASS(TestAnimator, Behaviour, kTestAnimatorClassID, false, false)
    public:
        TestAnimator(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
        // Both manager hooks are empty, so enabling the component adds it to no update list.
        void AddToManager() override {}
        void RemoveFromManager() override {}
        // The class table outlives a test, so the registration is done once and later calls return
        // at once. A class needs its base's record first, hence the order Behaviour, animator,
        // test class.
        static void RegisterUnderTheAnimator()
        {
            if (Object::ClassIDToRTTI(kTestAnimatorClassID) != nullptr)
                return;
            // The animator's own record (not built yet, so without a factory),
            // with its bases, when this program has not registered it.
            if (Object::ClassIDToRTTI(kAnimatorClassID) == nullptr)
            {
                if (Object::ClassIDToRTTI(Behaviour::GetClassIDStatic()) == nullptr)
                    Behaviour::RegisterClass();
                // This only makes the animator's registration callback available. The record
                // itself appears when the callback is run just below.
                RegisterClass_Animator();
                if (ClassCallbackFunction* registerAnimator = GetRegisterClassCallback(kAnimatorClassID))
                    registerAnimator();
            }
            // The parent passed here is the animator's record, although the C++ base is Behaviour.
            // Class-ID lookups treat the object as an animator, but it must never be cast to the
            // animator's C++ type.
            Object::RegisterClass(kTestAnimatorClassID, &TypeInfoContainer<TestAnimator>::rtti, Object::ClassIDToRTTI(kAnimatorClassID),
                                  GetClassStringStatic(), int(sizeof(TestAnimator)), &TestAnimator::PRODUCE, false, false);
            // The derived-from data is built again after the new class is added, so that looking
            // for an animator also finds this one.
            Object::IsDerivedFromImpl::Init();
        }
    };

    // The animation module as far as skinning asks it: a skeleton of path
    // hashes and the pose fence.
    class SkeletonAnimation : public IAnimation
    {
    public:
        void RegisterIAnimationBinding(int, int, IAnimationBinding*) override {}
        // Turns hashes into skeleton indices in the same order and gives up at the first unknown
        // one. On failure the first entries of out may already be written, so the caller must not
        // use them. The animator is noted in both cases.
        bool PathHashesToIndices(Korvi::Component& animator, const uint32_t* hashes, int count, uint16_t* out) override
        {
            mappedFor = &animator;
            for (int i = 0; i < count; i++)
            {
                const auto found = skeleton.find(hashes[i]);
                if (found == skeleton.end())
                    return false;
                out[i] = found->second;
            }
            return true;
        }
        // The fence is never tied to a job, so waiting on it costs nothing. The counter shows that
        // the renderer asked for it.
        JobFence* GetReadWriteGlobalSpaceSkeletonPoseFence(Korvi::Component&) override
        {
            fenceRequests++;
            return &poseFence;
        }
        std::map<uint32_t, uint16_t> skeleton;
        Korvi::Component* mappedFor = nullptr;
        JobFence poseFence;
        int fenceRequests = 0;
    };

    // What the fake skin-matrices function was handed, and whether the
    // animator has a pose to give.
    struct SkinMatricesCall
    {
        // A copy of the task's indices, because the task is freed before the test looks at the
        // record.
        std::vector<uint16_t> bones;
        int rootIndex;
        bool poseOnly;
        bool bindPoses;
    };
    // Kept at file level because the skin-matrices function receives nothing but its task. SetUp
    // resets both variables for each test.
    std::vector<SkinMatricesCall> s_SkinMatricesCalls;
    bool s_AnimatorHasPose = true;

    // Node n's pose is a move by n along x; the bind poses follow when given.
    void FakeSkinMatrices(void* data)
    {
        CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(data);
        // Recorded before the pose check, so a call without a pose is counted too. The root index
        // is only noted and never applied to the matrices.
        s_SkinMatricesCalls.push_back({std::vector<uint16_t>(task->bones, task->bones + task->boneCount), task->rootIndex, task->poseOnly,
                                       task->bindPoseOwner != nullptr});
        if (!s_AnimatorHasPose)
            ErrorString("no animated pose. thread failure.");
        for (int i = 0; i < task->boneCount; i++)
        {
            Matrix4x4f pose;
            pose.SetIdentity();
            if (s_AnimatorHasPose)
                pose.SetTranslate(Vector3f(float(task->bones[i]), 0, 0));
            // The bind pose acts first and the node's pose second, the order skinning needs.
            // Without an owner the bare pose is handed out.
            if (task->bindPoseOwner != nullptr)
                MultiplyMatrices3x4(pose, task->bindPoseOwner->m_Skinning.m_BindPose[size_t(i)], task->outPoses[i]);
            else
                task->outPoses[i] = pose;
        }
        // The task holds a reference on the bind poses' owner. It is given back only after the
        // loop has read the last of them, and then the function frees the task, as
        // CreateSkinMatricesTask requires.
        if (task->bindPoseOwner != nullptr)
            task->bindPoseOwner->Release();
        KORVI_DELETE(task, kMemTempJobAlloc);
    }

    uint32_t PathHash(const char* path)
    {
        return CRCDone(CRCFeed(CRCBegin(), path, strlen(path)));
    }

    class OptimizedSkeletonTest : public SkinnedMeshRendererTest
    {
    protected:
        void SetUp() override
        {
            SkinnedMeshRendererTest::SetUp();
            TestAnimator::RegisterUnderTheAnimator();
            m_SavedAnimation = GetIAnimation();
            m_SavedSkinMatrices = gCalculateAnimatorSkinMatricesFunc;
            s_SkinMatricesCalls.clear();
            s_AnimatorHasPose = true;
            // The indices 4 and 9 differ from the bones' positions 0 and 1, so code that used the
            // list position in place of the skeleton index would fail. "Body" is the renderer's
            // path below the animator's object.
            m_Animation.skeleton = {{kBoneHash0, 4}, {kBoneHash1, 9}, {PathHash("Body"), 2}};
        }
        void TearDown() override
        {
            // The scene goes first, while the test's module is still in place. The module is a
            // member of this fixture, so the global pointer must be put back before the fixture is
            // gone.
            SkinnedMeshRendererTest::TearDown();
            SetIAnimation(m_SavedAnimation);
            gCalculateAnimatorSkinMatricesFunc = m_SavedSkinMatrices;
        }
        // Separate from SetUp, so that a test can first build its renderer or leave the module
        // out.
        void InstallAnimationModule()
        {
            SetIAnimation(&m_Animation);
            gCalculateAnimatorSkinMatricesFunc = &FakeSkinMatrices;
        }
        // A renderer without bone transforms under an animator's game object
        // ("Rig"), its mesh naming its bones by hash.
        SkinnedMeshRenderer& MakeOptimized()
        {
            Mesh& mesh = MakeMesh();
            const uint32_t hashes[2] = {kBoneHash0, kBoneHash1};
            // Hash i names the bone of bind pose i, so the two lists must agree in length and
            // order.
            mesh.GetWritableBoneNameHashes().assign(hashes, hashes + 2);
            GameObject& rig = MakeObject("Rig", "TestAnimator");
            m_Animator = rig.QueryComponentImplementation(kTestAnimatorClassID);
            SkinnedMeshRenderer& renderer = MakeSkinned(&mesh, false);
            // The animator is looked for on the renderer's object and then upwards, so the body
            // has to sit below the rig. The rig was made first, so TearDown still destroys the
            // body before it.
            renderer.GetGameObject().GetComponentTransform().SetParent(&rig.GetComponentTransform());
            return renderer;
        }
        enum : uint32_t { kBoneHash0 = 0x1111, kBoneHash1 = 0x2222 };
        SkeletonAnimation m_Animation;
        Korvi::Component* m_Animator = nullptr;
        IAnimation* m_SavedAnimation = nullptr;
        CalculateAnimatorSkinMatricesFunc* m_SavedSkinMatrices = nullptr;
    };
}

TEST_F(OptimizedSkeletonTest, WithoutTheAnimationModuleTheMeshIsPreparedInBindPose)
{
    SkinnedMeshRenderer& renderer = MakeOptimized();
    ASSERT_TRUE(renderer.IsOptimized());
    SkinMeshInfo* info = renderer.PrepareSkinCommon(SkinnedMeshRenderer::kPrepareNoVertexBuffer, nullptr);
    ASSERT_NE(nullptr, info) << "the blend shapes still apply";
    // A record with no bones is still returned, because the mesh has a blend-shape channel. The
    // vertices then stay where the mesh has them.
    EXPECT_EQ(0, info->boneCount);
    SkinMeshInfo::Deallocate(info);
    EXPECT_EQ(nullptr, renderer.GetAnimator());
    Matrix4x4f poses[2];
    EXPECT_FALSE(renderer.CalculateAnimatedPoses(poses, 2));
    EXPECT_TRUE(s_SkinMatricesCalls.empty());
}

TEST_F(OptimizedSkeletonTest, TheNearestAnimatorMapsTheBonesAndItsPoseSkinsTheMeshAfterItsPoseJobs)
{
    SkinnedMeshRenderer& renderer = MakeOptimized();
    // Installed after the renderer was built, which works because the binding is made on demand.
    InstallAnimationModule();
    ASSERT_EQ(m_Animator, renderer.GetAnimator());
    EXPECT_EQ(m_Animator, m_Animation.mappedFor);
    EXPECT_EQ(std::vector<uint16_t>({4, 9}), std::vector<uint16_t>(renderer.GetOptBones().begin(), renderer.GetOptBones().end()));
    EXPECT_EQ(2, renderer.GetOptimizedRootBoneIndex()) << "the root found by the path from the animator, \"Body\"";

    SkinMeshInfo* info = renderer.PrepareSkinCommon(SkinnedMeshRenderer::kPrepareNoVertexBuffer, nullptr);
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(2, info->boneCount);
    ASSERT_EQ(1u, s_SkinMatricesCalls.size());
    // This reference is good only until the next recorded call, which may move the vector's
    // contents. It is not used after CalculateAnimatedPoses below.
    const SkinMatricesCall& call = s_SkinMatricesCalls[0];
    EXPECT_EQ(std::vector<uint16_t>({4, 9}), call.bones);
    EXPECT_EQ(2, call.rootIndex);
    EXPECT_FALSE(call.poseOnly);
    EXPECT_TRUE(call.bindPoses);
    EXPECT_EQ(1, m_Animation.fenceRequests) << "the job follows the animator's pose jobs";
    // Node 9's move along x, after bone 1's bind pose (down by 1).
    EXPECT_EQ(Vector3f(9, -1, 0), info->cachedPose[1].MultiplyPoint3(Vector3f(0, 0, 0)));
    // Bone 0 maps to node 4 and its bind pose is the identity, so the move along x is all that
    // remains.
    EXPECT_EQ(Vector3f(4, 0, 0), info->cachedPose[0].MultiplyPoint3(Vector3f(0, 0, 0)));
    SkinMeshInfo::Deallocate(info);

    // The bare poses, for the bounds: no bind poses, no root.
    Matrix4x4f poses[2];
    ASSERT_TRUE(renderer.CalculateAnimatedPoses(poses, 2));
    ASSERT_EQ(2u, s_SkinMatricesCalls.size());
    EXPECT_TRUE(s_SkinMatricesCalls[1].poseOnly);
    EXPECT_FALSE(s_SkinMatricesCalls[1].bindPoses);
    EXPECT_EQ(Vector3f(9, 0, 0), poses[1].MultiplyPoint3(Vector3f(0, 0, 0)));
    // Never more matrices than the mapped bones.
    EXPECT_FALSE(renderer.CalculateAnimatedPoses(poses, 3));

    // The animator's pose is gone: identities, with its message.
    s_AnimatorHasPose = false;
    LogCapture log;
    // Still reports success without a pose: the function ran and filled the array, only with
    // identities. A caller learns of the lost pose from the log, not from the result.
    ASSERT_TRUE(renderer.CalculateAnimatedPoses(poses, 2));
    EXPECT_NE(std::string::npos, log.Text().find("no animated pose. thread failure."));
    EXPECT_EQ(Vector3f(0, 0, 0), poses[1].MultiplyPoint3(Vector3f(0, 0, 0)));
}

TEST_F(OptimizedSkeletonTest, AnAnimatorThatClearsItsBindingsOrGoesLeavesTheRendererUnbound)
{
    SkinnedMeshRenderer& renderer = MakeOptimized();
    InstallAnimationModule();
    ASSERT_EQ(m_Animator, renderer.GetAnimator());
    m_Animator->InvokeEvent(kAnimatorClearBindingEvent);
    // This getter does not bind on demand, so it shows the cleared state. GetAnimator would bind
    // again and hide it.
    EXPECT_EQ(0, renderer.GetOptimizedRootBoneIndex());
    // Reset so that the next check proves a new mapping took place and not merely that an old
    // pointer was kept.
    m_Animation.mappedFor = nullptr;
    ASSERT_EQ(m_Animator, renderer.GetAnimator()) << "bound again on demand";
    EXPECT_EQ(m_Animator, m_Animation.mappedFor);

    // Destroying the animator unbinds the renderer before the pointer goes
    // (ASan sees a late unsubscription).
    DestroyObjectHighLevel(m_Animator);
    m_Animator = nullptr;
    // Asking for the bones tries to bind again. No animator is left above the renderer, so the
    // list stays empty.
    EXPECT_TRUE(renderer.GetOptBones().empty());
    EXPECT_EQ(nullptr, renderer.GetAnimator());
}

TEST_F(OptimizedSkeletonTest, BonesTheSkeletonLacksOrHashesThatDoNotMatchTheBindPosesLeaveItInBindPose)
{
    // A null message means that the row makes no claim about the log.
    struct Case { const char* name; bool dropHash; bool missingBone; const char* message; };
    const Case cases[] = {
        {"a bone the skeleton lacks", false, true, nullptr},
        {"one hash fewer than the bind poses", true, false, "Bones do not match bindpose."},
    };
    for (const Case& c : cases)
    {
        SkinnedMeshRenderer& renderer = MakeOptimized();
        InstallAnimationModule();
        // Without this hash the mapping stops at the second bone and fails as a whole. The
        // renderer must not go on with half a skeleton.
        if (c.missingBone)
            m_Animation.skeleton.erase(kBoneHash1);
        // One hash is left against two bind poses, a mismatch that can be seen before the skeleton
        // is asked.
        if (c.dropHash)
            renderer.GetCachedMesh()->GetWritableBoneNameHashes().resize_uninitialized(1);
        LogCapture log;
        SkinMeshInfo* info = renderer.PrepareSkinCommon(SkinnedMeshRenderer::kPrepareNoVertexBuffer, nullptr);
        if (c.message != nullptr)
        {
            EXPECT_NE(std::string::npos, log.Text().find(c.message)) << c.name;
        }
        ASSERT_NE(nullptr, info) << c.name;
        EXPECT_EQ(0, info->boneCount) << c.name << ": not skinned by bones";
        SkinMeshInfo::Deallocate(info);
        EXPECT_TRUE(s_SkinMatricesCalls.empty()) << c.name;
        // The caller of this function finishes the record itself and needs bone matrices, so
        // without bones it gets null where PrepareSkinCommon still returns a record.
        EXPECT_EQ(nullptr, renderer.PrepareSkinCustom(Matrix4x4f::identity)) << c.name;
        // Puts back the bone the first row removed, since the module is shared by the rows. For a
        // row that removed nothing it writes the same value again.
        m_Animation.skeleton[kBoneHash1] = 9;
    }
}
