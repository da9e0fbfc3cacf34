// Projectors: the render-queue key taken at enable time, the repairs of
// degenerate projection values, the stored form with its old field names,
// the texture-space matrices checked at analytic points, and the node a
// projector writes for a hand-built queue of recording receiver nodes
// (which receivers, which sub-meshes, how many passes), on the recording
// null device.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Camera/RenderLoopTestSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The receivers' slot and sub-mesh arrays belong to the fixture because a RenderNode holds
    // plain pointers into them. They must outlive each queue that a test fills, through that
    // queue's clean-up.
    class ProjectorTest : public RenderLoopTestBase
    {
    protected:
        void TearDown() override
        {
            // A test may have made its own camera the current one, so the render manager lets go
            // of it before the base class tears down.
            GetRenderManager().SetCurrentCamera(nullptr);
            RenderLoopTestBase::TearDown();
        }
        // Builds a game object with a transform and a projector, then gives the projector its
        // material. Tests get the projector back enabled, with a key that reflects that material.
        Projector& MakeProjector(Material* material, const char* name = "Projector")
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "Projector", nullptr);
            m_Objects.push_back(&gameObject);
            Projector& projector = *gameObject.QueryComponent<Projector>();
            projector.SetMaterial(material);
            // The key is taken when the projector is enabled.
            projector.SetEnabled(false);
            // The toggle has to follow SetMaterial, since assigning a material does not by itself
            // take a new key. A projector given queue 3000 would otherwise still hold a key taken
            // without a material, which is 2501.
            projector.SetEnabled(true);
            return projector;
        }
        // Makes a material over a one-subshader fake shader. The queue becomes the input to the
        // projector's key, and the number of passes becomes the number of times each receiver is
        // drawn.
        Material* MaterialWithQueue(int queue, int passes = 1)
        {
            FakeShaderDesc desc;
            desc.name = "Test/Projected";
            desc.subShaders.resize(1);
            desc.subShaders[0].passes.resize(size_t(passes));
            Material* material = MakeMaterial(MakeFakeShader(desc));
            material->SetCustomRenderQueue(queue);
            return material;
        }
        // The keys of the given projectors in the render manager's walking order.
        std::vector<std::pair<int, Projector*>> KeysOf(const std::vector<Projector*>& ours) const
        {
            // Entries keep the manager's order, so a position in the result shows when a projector
            // is walked. The filter matters because projectors from earlier loop rounds can still
            // be enabled.
            std::vector<std::pair<int, Projector*>> out;
            for (const auto& entry : GetRenderManager().GetProjectors())
                if (std::find(ours.begin(), ours.end(), entry.second) != ours.end())
                    out.push_back(entry);
            return out;
        }
        // A receiver: a recording node with an AABB around center, on a layer,
        // with one material slot per shader given.
        RenderNode Receiver(const Vector3f& center, int layer, const std::vector<Shader*>& shaders)
        {
            RenderNode node = MakeRecordingNode<0>(false);
            node.layer = layer;
            node.sharedData.transformInfo.worldAABB = AABB(center, Vector3f(1, 1, 1));
            // Each receiver gets its own pair of vectors, so adding a later receiver cannot
            // disturb the arrays that an earlier node points to.
            m_Slots.emplace_back(new std::vector<RenderNodeMaterialInfo>());
            m_Subsets.emplace_back(new std::vector<int32_t>());
            for (size_t i = 0; i < shaders.size(); ++i)
            {
                // The queue's clean-up releases these references.
                SharedMaterialData* data = MakeMaterial(shaders[i])->AcquireSharedMaterialData();
                m_Slots.back()->push_back(RenderNodeMaterialInfo{ data, -1 });
                // Slot i draws sub-mesh i, so a shader's place in the argument list decides which
                // sub-mesh it covers.
                m_Subsets.back()->push_back(int32_t(i));
            }
            node.materialCount = int32_t(shaders.size());
            // The pointers are taken only after the loop, because push_back may move a vector's
            // storage and leave an earlier pointer dangling.
            node.materials = m_Slots.back()->data();
            node.subsetIndices = m_Subsets.back()->data();
            return node;
        }
        // The IgnoreProjector tag sits on the subshader, so it opts out the sub-mesh drawn with
        // this shader and not the whole receiver. Other slots of the same node can still be
        // projected onto.
        Shader* ReceiverShader(bool ignoreProjector)
        {
            FakeShaderDesc desc;
            desc.name = ignoreProjector ? "Test/NoProjector" : "Test/Receiver";
            desc.subShaders.resize(1);
            desc.subShaders[0].passes.resize(1);
            if (ignoreProjector)
                desc.subShaders[0].tags = "\"IgnoreProjector\" = \"True\"";
            return MakeFakeShader(desc);
        }

        // The outer vectors hold unique_ptrs so that when they grow only the pointers move. The
        // inner vectors, and the data that nodes point at, stay where they are.
        std::vector<std::unique_ptr<std::vector<RenderNodeMaterialInfo>>> m_Slots;
        std::vector<std::unique_ptr<std::vector<int32_t>>> m_Subsets;
    };

    // Appends room for one projector node after the renderer nodes and lets
    // the projector write it.
    bool PrepareAt(Projector& projector, RenderNodeQueue& queue, uint32_t rendererNodes)
    {
        // The new node goes after everything already queued. With two renderer nodes and one
        // projector node present, the index is 3.
        const uint32_t index = queue.GetNodeCount();
        queue.Resize(index + 1);
        // The new slot is left out of the counts while the projector searches, since it holds no
        // finished node yet. In the example with index 3 the counts are 2 renderer nodes and 1
        // projector node.
        queue.SetNodeCounts(rendererNodes, index - rendererNodes);
        // The allocator draws on the queue's own pages, so the node's data can still be read after
        // this local object is gone, until the queue is cleaned up.
        PerThreadPageAllocator pages(queue.GetPageAllocator());
        const bool written = projector.PrepareRenderNode(projector.GetRenderQueueKey(), int(index), queue, pages);
        // Success adds one to the projector count, while a refusal shrinks the queue to its former
        // size. Either way the counts match the nodes that are really there, so the next call can
        // append again.
        if (written)
            queue.SetNodeCounts(rendererNodes, index + 1 - rendererNodes);
        else
            queue.Resize(index);
        return written;
    }

    // Maps a point and divides by w, which a perspective projection needs before its result is a
    // texture coordinate. The distance and clip matrices are checked without this divide.
    Vector3f Project(const Matrix4x4f& m, const Vector3f& p)
    {
        Vector3f out;
        m.PerspectiveMultiplyPoint3(p, out);
        return out;
    }
}

TEST_F(ProjectorTest, ProjectorKeysAreTheMaterialQueueWithTheGeometryQueueMovedPastIt)
{
    struct Case { int materialQueue; int key; };
    // 2000 equals kGeometryQueue and moves to kDefaultProjectorQueue. The values 2450 and 1000 lie
    // below 2501 too but stay as they are, so the rule is a replacement of one value and not a
    // lower limit.
    const Case cases[] = { { 2000, 2501 }, { 3000, 3000 }, { 2450, 2450 }, { 1000, 1000 } };
    for (const Case& c : cases)
    {
        Projector& projector = MakeProjector(MaterialWithQueue(c.materialQueue));
        EXPECT_EQ(c.key, projector.GetRenderQueueKey()) << c.materialQueue;
        // The key is checked in two places, the projector's own field and the manager's entry. The
        // manager orders its walk by the entry, so the two must agree.
        const auto keys = KeysOf({ &projector });
        ASSERT_EQ(1u, keys.size());
        EXPECT_EQ(c.key, keys[0].first) << c.materialQueue;
    }
    Projector& bare = MakeProjector(nullptr);
    EXPECT_EQ(2501, bare.GetRenderQueueKey()) << "without a material";
}

TEST_F(ProjectorTest, ProjectorsWithEqualKeysWalkInTheOrderTheyWereEnabled)
{
    // Two projectors share this material so that their keys tie at 3000 and only the order of
    // enabling can separate them.
    Material* material = MaterialWithQueue(3000);
    Projector& first = MakeProjector(material, "First");
    Projector& second = MakeProjector(material, "Second");
    Projector& early = MakeProjector(MaterialWithQueue(2000), "Early");
    // Enabling again takes the projector to the end of its key.
    first.SetEnabled(false);
    first.SetEnabled(true);
    const auto keys = KeysOf({ &first, &second, &early });
    ASSERT_EQ(3u, keys.size());
    // This one was enabled after the first two were made, yet it walks first: queue 2000 gives key
    // 2501, which is below 3000. The order of enabling only settles ties.
    EXPECT_EQ(&early, keys[0].second);
    EXPECT_EQ(&second, keys[1].second);
    EXPECT_EQ(&first, keys[2].second);
    second.SetEnabled(false);
    EXPECT_EQ(2u, KeysOf({ &first, &second, &early }).size()) << "disabling removes it";
}

TEST_F(ProjectorTest, CheckConsistencyRepairsDegenerateProjections)
{
    struct Case
    {
        bool orthographic;
        float nearIn, farIn, fovIn, aspectIn, sizeIn;
        float nearOut, farOut, fovOut, aspectOut, sizeOut;
    };
    // An orthographic far plane may lie on either side of near but must be at least 0.01 away, so
    // 0.995 against 1 becomes 0.99. In perspective, near is raised to 0.01 first and far is then
    // kept 0.01 beyond it, which turns 0/0 into 0.01/0.02. Field of view, aspect and size are
    // pushed away from zero to a magnitude of 1e-8, and a negative aspect keeps its sign.
    const Case cases[] = {
        { true, 1.0f, 1.005f, 60, 1, 10, 1.0f, 1.01f, 60, 1, 10 },
        { true, 1.0f, 0.995f, 60, 1, 10, 1.0f, 0.99f, 60, 1, 10 },
        { true, 1.0f, 5.0f, 60, 1, 10, 1.0f, 5.0f, 60, 1, 10 },
        { false, 0.0f, 0.0f, 60, 1, 10, 0.01f, 0.02f, 60, 1, 10 },
        { false, 0.5f, 0.2f, 60, 1, 10, 0.5f, 0.51f, 60, 1, 10 },
        { false, 0.1f, 100.0f, 0.0f, -1e-9f, 1e-9f, 0.1f, 100.0f, 1e-8f, -1e-8f, 1e-8f },
    };
    for (const Case& c : cases)
    {
        Projector& p = *ProduceForTests<Projector>();
        p.SetOrthographic(c.orthographic);
        p.SetNearClipPlane(c.nearIn);
        p.SetFarClipPlane(c.farIn);
        p.SetFieldOfView(c.fovIn);
        p.SetAspectRatio(c.aspectIn);
        p.SetOrthographicSize(c.sizeIn);
        // The setters store whatever they are given, so the degenerate values arrive here
        // unchanged and this call alone repairs them.
        p.CheckConsistency();
        SCOPED_TRACE(testing::Message() << (c.orthographic ? "ortho " : "persp ") << c.nearIn << "/" << c.farIn);
        // EXPECT_FLOAT_EQ compares relative to the size of the values. A fixed tolerance such as
        // 1e-5 could not tell the repaired 1e-8 from zero.
        EXPECT_FLOAT_EQ(c.nearOut, p.GetNearClipPlane());
        EXPECT_FLOAT_EQ(c.farOut, p.GetFarClipPlane());
        EXPECT_FLOAT_EQ(c.fovOut, p.GetFieldOfView());
        EXPECT_FLOAT_EQ(c.aspectOut, p.GetAspectRatio());
        EXPECT_FLOAT_EQ(c.sizeOut, p.GetOrthographicSize());
        // These projectors are made without a game object and are not put in m_Objects, so the
        // loop destroys each one itself.
        DestroySingleObject(&p);
    }
}

TEST_F(ProjectorTest, ProjectorMatricesMapTheFrustumIntoTextureSpace)
{
    Projector& projector = MakeProjector(MaterialWithQueue(2000));
    // A position away from the origin makes the checks cover the step from world space into the
    // projector's space. At the origin a missing translation would go unnoticed.
    projector.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(1, 2, 3));
    for (bool orthographic : { false, true })
    {
        projector.SetOrthographic(orthographic);
        ProjectorRenderSettings s;
        projector.SetupProjectorSettings(projector.GetMaterial(), s);
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        // The projector looks down its +z axis: the axis maps to the texture centre.
        const Vector3f onAxis = Project(s.projectorMatrix, Vector3f(1, 2, 3 + 50));
        EXPECT_NEAR(0.5f, onAxis.x, 1e-5f);
        EXPECT_NEAR(0.5f, onAxis.y, 1e-5f);
        // The distance and clip matrices give depth/far and (depth-near)/(far-near).
        EXPECT_NEAR(0.5f, s.distanceMatrix.MultiplyPoint3(Vector3f(1, 2, 53)).x, 1e-5f);
        // With near 0.1 and far 100 the test point has depth 50.05, and (50.05 - 0.1) / 99.9 is
        // 0.5. The distance check above uses depth 50, where 50 / 100 is 0.5. Only x is compared
        // because the result is in the first output component.
        EXPECT_NEAR(0.5f, s.clipMatrix.MultiplyPoint3(Vector3f(1, 2, 3 + 0.1f + 99.9f / 2)).x, 1e-5f);
    }
    // Perspective, 60 degrees and aspect 1: the top edge at depth d is d*tan(30).
    projector.SetOrthographic(false);
    ProjectorRenderSettings s;
    // The settings are a snapshot of the projector's fields. The loop ended in orthographic mode,
    // so they have to be computed again after the switch back.
    projector.SetupProjectorSettings(projector.GetMaterial(), s);
    const float d = 10.0f, edge = d * std::tan(30.0f * 3.14159265f / 180.0f);
    // At depth 10 the edge is about 5.77 units from the axis, so this point is near (1, 7.77, 13).
    // It should land on the texture's upper border, with x still in the middle.
    const Vector3f top = Project(s.projectorMatrix, Vector3f(1, 2 + edge, 3 + d));
    EXPECT_NEAR(0.5f, top.x, 1e-5f);
    EXPECT_NEAR(1.0f, top.y, 1e-4f);
    const Vector3f right = Project(s.projectorMatrix, Vector3f(1 + edge, 2, 3 + d));
    EXPECT_NEAR(1.0f, right.x, 1e-4f);
    EXPECT_EQ(1, s.passCount);
}

TEST_F(ProjectorTest, ProjectorNodeDrawsEveryPassOverTheReceiversInsideItsFrustum)
{
    Camera& camera = MakeCamera();
    // PrepareRenderNode reads the culling mask and the replacement shader from the current camera,
    // so one has to be set before a node is prepared.
    GetRenderManager().SetCurrentCamera(&camera);
    Projector& projector = MakeProjector(MaterialWithQueue(2000, 2));
    // Only bit 4 is set, which rules out receiver 2 although it stands in the same place as
    // receiver 0.
    projector.SetIgnoreLayers(1u << 4);
    Shader* plain = ReceiverShader(false);
    Shader* ignoring = ReceiverShader(true);

    RenderNodeQueue queue;
    queue.AddNode(Receiver(Vector3f(0, 0, 10), 0, { plain, ignoring }));   // 0: inside, second sub-mesh opts out
    queue.AddNode(Receiver(Vector3f(0, 0, -10), 0, { plain }));            // 1: behind the projector
    queue.AddNode(Receiver(Vector3f(0, 0, 10), 4, { plain }));             // 2: on an ignored layer
    queue.AddNode(Receiver(Vector3f(0, 0, 20), 0, { plain }));             // 3: inside
    // At depth 20 the 60 degree frustum reaches about 11.5 units to each side, so a small box
    // around x = 60 is well outside.
    queue.AddNode(Receiver(Vector3f(60, 0, 20), 0, { plain }));            // 4: beside the frustum
    ASSERT_TRUE(PrepareAt(projector, queue, 5));

    // The five receivers take indices 0 to 4, so the projector's node is at 5.
    const RenderNode& node = queue.GetNode(5);
    EXPECT_EQ(1u, node.perTypeWord);
    EXPECT_EQ(2501, node.layer) << "a projector node carries its queue key";
    const ProjectorNodeData& data = *static_cast<const ProjectorNodeData*>(node.rendererData);
    // Receivers are stored as indices into the queue, in queue order. Nodes 1, 2 and 4 are
    // dropped, which leaves 0 and 3.
    ASSERT_EQ(2u, data.receiverCount);
    EXPECT_EQ(0u, data.receivers[0]);
    EXPECT_EQ(3u, data.receivers[1]);

    // Both logs are emptied so that the counts below cover nothing but the callback.
    RecordedNodeDraws().clear();
    m_Passes->Clear();
    static const ChannelAssigns kNone;
    // The projector's callback draws no geometry of its own. It goes back to the receivers' nodes
    // in the queue and has them draw, which is why the recorded draws name nodes 0 and 3 and not
    // 5.
    node.renderCallback(queue, 5, kNone, 0);
    // Per receiver, each of the two passes draws every sub-mesh not opting out.
    EXPECT_EQ((std::vector<std::string>{ "S0:0", "S0:0", "S0:3", "S0:3" }), DescribeRecordedDraws());
    // Two receivers times two passes give four calls. If the sub-mesh that opts out were drawn as
    // well, there would be six.
    EXPECT_EQ(4u, m_Passes->GetCalls().size());
    // Clean-up also releases the material reference held by the projector node, so the node's data
    // must not be read after this.
    queue.Cleanup();
}

TEST_F(ProjectorTest, ProjectorWritesNoNodeWhereItCannotShow)
{
    Camera& camera = MakeCamera();
    GetRenderManager().SetCurrentCamera(&camera);
    Shader* plain = ReceiverShader(false);
    struct Case { const char* what; bool material; uint32_t cullingMask; bool replacement; bool receiver; };
    // Each row after the first changes one thing from the row that shows, so a refusal can be put
    // down to that one condition. The mask ~1u leaves out layer 0.
    const Case cases[] = {
        { "shows", true, ~0u, false, true },
        { "no material", false, ~0u, false, true },
        { "layer not rendered", true, ~1u, false, true },
        { "replacement shader", true, ~0u, true, true },
        { "no receivers", true, ~0u, false, false },
    };
    for (const Case& c : cases)
    {
        Projector& projector = MakeProjector(c.material ? MaterialWithQueue(2000) : nullptr);
        camera.SetCullingMask(c.cullingMask);
        // Both branches are needed because the camera is shared by all rounds. Without the reset,
        // the replacement shader would still be set in the last case and would hide what that case
        // checks.
        if (c.replacement)
            camera.SetReplacementShader(PPtr<Shader>(plain), KorviStr());
        else
            camera.ResetReplacementShader();
        RenderNodeQueue queue;
        // The receiver is moved behind the projector instead of being left out, so the last case
        // has a node to look at and reject.
        queue.AddNode(Receiver(Vector3f(0, 0, c.receiver ? 10.0f : -10.0f), 0, { plain }));
        EXPECT_EQ(std::string(c.what) == "shows", PrepareAt(projector, queue, 1)) << c.what;
        queue.Cleanup();
        // Every round makes a new projector, and disabling it takes it out of the render manager
        // before the next one.
        projector.SetEnabled(false);
    }
    camera.ResetReplacementShader();
}

TEST_F(ProjectorTest, ProjectorSkipsProjectorNodesAndOutOfRangeLayersWhenLookingForReceivers)
{
    Camera& camera = MakeCamera();
    GetRenderManager().SetCurrentCamera(&camera);
    Projector& first = MakeProjector(MaterialWithQueue(2000), "First");
    Projector& second = MakeProjector(MaterialWithQueue(3000), "Second");
    // Every layer is ignored: only a node whose layer has no bit could receive.
    second.SetIgnoreLayers(~0u);
    first.SetIgnoreLayers(~0u);
    Shader* plain = ReceiverShader(false);

    RenderNodeQueue queue;
    queue.AddNode(Receiver(Vector3f(0, 0, 10), 0, { plain }));
    // The ignore mask has 32 bits, so even ~0u cannot name layer 40. Shifting 1u by 40 would be
    // undefined, so the layer has to be tested for range before it becomes a bit.
    queue.AddNode(Receiver(Vector3f(0, 0, 10), 40, { plain }));
    ASSERT_TRUE(PrepareAt(first, queue, 2));
    // The second one walks a queue that already ends in a node keyed 2501.
    ASSERT_TRUE(PrepareAt(second, queue, 2));
    // Index 2 is the first projector's node and index 3 the second's. A count of 2 at index 3
    // would mean that the second projector had taken the first one's node, whose layer field holds
    // 2501, for a receiver.
    for (uint32_t index : { 2u, 3u })
    {
        const ProjectorNodeData& data = *static_cast<const ProjectorNodeData*>(queue.GetNode(index).rendererData);
        ASSERT_EQ(1u, data.receiverCount);
        EXPECT_EQ(1u, data.receivers[0]) << "layer 40 has no bit to ignore";
    }
    EXPECT_EQ(2u, queue.GetProjectorNodeCount());
    queue.Cleanup();
}

namespace
{
    using ProjectorStoredFormTest = ObjectStoredFormTest;

    // Writes a layer mask in its version-1 form, one 32-bit word under the type name BitField. The
    // version number is what lets the reader tell it from a current mask.
    struct OldMask
    {
        uint32_t m_Bits;
        static const char* GetTypeString() { return "BitField"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(m_Bits, "m_Bits");
        }
    };

    // A version-1 projector with the old names and a version-1 mask.
    struct ProjectorV1
    {
        uint8_t enabled = 1;
        // These values differ from the defaults of Projector, so a field that was not read would
        // show up as a wrong value and not pass by chance.
        float nearPlane = 0.5f, farPlane = 40.0f, fov = 30.0f, aspect = 2.0f;
        uint8_t isOrtho = 1;
        float orthoSize = 4.0f;
        OldMask mask{ 1u << 5 };
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(enabled, "m_Enabled");
            // The flag takes one byte, so padding follows it before the floats. The order of these
            // calls, padding included, is the stored layout.
            transfer.Align();
            transfer.Transfer(nearPlane, "m_NearClipPlane");
            transfer.Transfer(farPlane, "m_FarClipPlane");
            transfer.Transfer(fov, "m_FieldOfView");
            transfer.Transfer(aspect, "m_AspectRatio");
            transfer.Transfer(isOrtho, "m_IsOrthoGraphic");
            transfer.Align();
            transfer.Transfer(orthoSize, "m_OrthoGraphicSize");
            transfer.Transfer(mask, "m_IgnoreLayers");
        }
    };
}

TEST_F(ProjectorStoredFormTest, ProjectorVersionTwoRoundTrips)
{
    Projector& source = Make<Projector>();
    source.SetNearClipPlane(0.3f);
    source.SetFarClipPlane(70.0f);
    source.SetFieldOfView(45.0f);
    source.SetAspectRatio(1.5f);
    source.SetOrthographic(true);
    source.SetOrthographicSize(6.0f);
    // Bit 5 is set on purpose. In a version-1 mask that bit alone makes the upper half read as
    // set, so getting exactly 0x30 back shows that a current mask is not widened.
    source.SetIgnoreLayers(0x30u);
    for (bool trees : { false, true })
    {
        const Projector& read = RoundTrip(source, trees);
        // Exact comparison is right here because the floats are stored and read without
        // arithmetic, and none of the values is degenerate enough for CheckConsistency to change.
        EXPECT_EQ(0.3f, read.GetNearClipPlane());
        EXPECT_EQ(70.0f, read.GetFarClipPlane());
        EXPECT_EQ(45.0f, read.GetFieldOfView());
        EXPECT_EQ(1.5f, read.GetAspectRatio());
        EXPECT_TRUE(read.GetOrthographic());
        EXPECT_EQ(6.0f, read.GetOrthographicSize());
        EXPECT_EQ(0x30u, read.GetIgnoreLayers());
    }
}

TEST_F(ProjectorStoredFormTest, ProjectorReadsTheOldNamesAndWidensOldMasks)
{
    struct Case { uint32_t stored, read; };
    // A stored 0x20 reads as 0xFFFF0020, with all of the upper sixteen bits set, while 0x10 comes
    // back unchanged.
    const Case cases[] = { { 1u << 5, (1u << 5) | 0xFFFF0000u }, { 1u << 4, 1u << 4 } };
    for (const Case& c : cases)
    {
        ProjectorV1 old;
        old.mask.m_Bits = c.stored;
        // The old struct is written under Projector's class ID and type name, so the reader takes
        // it for a projector and has to match the fields by their stored names.
        const Projector& read = ReadBack<Projector>(WriteValue(Projector::GetClassIDStatic(), old, "Projector"));
        EXPECT_TRUE(read.GetOrthographic()) << "\"m_IsOrthoGraphic\" reads as m_Orthographic";
        EXPECT_EQ(4.0f, read.GetOrthographicSize()) << "\"m_OrthoGraphicSize\" reads as m_OrthographicSize";
        EXPECT_EQ(40.0f, read.GetFarClipPlane());
        EXPECT_EQ(c.read, read.GetIgnoreLayers()) << c.stored;
    }
}

namespace
{
    // Through the object's own transfer, as the player writes it.
    dynamic_array<uint8_t> StreamedBytes(Object& object) { return WriteTexture<false>(object); }

    // Writes a flare with 70 elements directly, without a Flare object, so that it can be stored
    // together with its own type tree.
    struct ManyElementFlare
    {
        std::string name = "Many";
        PPtr<Object> texture;
        int32_t layout = 3;
        std::vector<Flare::FlareElement> elements = std::vector<Flare::FlareElement>(70);
        uint8_t useFog = 1;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(name, "m_Name");
            transfer.Transfer(texture, "m_FlareTexture");
            transfer.Transfer(layout, "m_TextureLayout");
            transfer.Transfer(elements, "m_Elements");
            transfer.Transfer(useFog, "m_UseFog");
        }
    };
}

// Writes the seeds of fuzz/PostLayersFuzzer: the class byte (0 projector,
// 1 flare, 2 lens flare, 3 halo, 4 GUI texture), the tree-input mode (0 the
// class's own tree, 0x80 a stored tree first), then the object's bytes.
TEST_F(ProjectorStoredFormTest, DISABLED_WritePostLayerFuzzSeeds)
{
    // GoogleTest skips tests with the DISABLED_ prefix unless asked to run them, so an ordinary
    // run neither needs this variable nor writes files.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    // A failed ASSERT leaves the test body, so the null pointer never reaches the std::string
    // built from it below.
    ASSERT_NE(nullptr, folder);
    const auto write = [&](const std::string& name, uint8_t which, uint8_t mode, const dynamic_array<uint8_t>& tree, const dynamic_array<uint8_t>& bytes) {
        FILE* file = fopen((std::string(folder) + "/PostLayersFuzzer_seeds/" + name).c_str(), "wb");
        // fopen does not create directories, so PostLayersFuzzer_seeds must already exist in the
        // folder. A failure here leaves only the lambda, and the remaining seeds are still tried.
        ASSERT_NE(nullptr, file);
        fwrite(&which, 1, 1, file);
        fwrite(&mode, 1, 1, file);
        // Seeds of mode 0 pass an empty tree, so their object bytes follow directly after the two
        // leading bytes.
        if (!tree.empty())
            fwrite(tree.data(), 1, tree.size(), file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    };
    const auto withTree = [&](const std::string& name, uint8_t which, auto& value, const char* typeName) {
        TypeTree tree(kMemTempAlloc);
        dynamic_array<uint8_t> bytes(kMemTempAlloc), blob(kMemTempAlloc);
        // The bytes and the tree come from the same call on the same value, so the stored tree
        // describes exactly the bytes that follow it.
        WriteValueAndTree(value, typeName, 0, bytes, tree);
        tree.BlobWrite(blob, false);
        write(name, which, 0x80, blob, bytes);
    };
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    Projector& projector = Make<Projector>();
    projector.SetOrthographic(true);
    write("projector-v2", 0, 0, none, StreamedBytes(projector));
    ProjectorV1 old;
    // This seed carries the old field names and the version-1 mask, so it leads the reader through
    // the conversion from an older layout, which the version-2 seed does not.
    withTree("projector-v1-tree", 0, old, "Projector");
    Flare& flare = Make<Flare>();
    flare.GetElements().resize(3);
    write("flare-three", 1, 0, none, StreamedBytes(flare));
    ManyElementFlare many;
    withTree("flare-seventy-tree", 1, many, "Flare");
    write("lensflare", 2, 0, none, StreamedBytes(Make<LensFlare>()));
    write("halo", 3, 0, none, StreamedBytes(Make<Halo>()));
    GUITexture& gui = Make<GUITexture>();
    gui.SetBorders(1, 2, 3, 4);
    write("guitexture", 4, 0, none, StreamedBytes(gui));
}
