// MeshFilter, MeshRenderer, SkinnedMeshRenderer, CombineInstance's mesh and
// the native steps of static batching from C#, over the real runtime and the
// recording null device: a filter's shared mesh and its own copy made once,
// additional vertex streams, bones (a null array leaves none), quality,
// flags, local bounds, blend-shape weights with the out-of-bounds text,
// BakeMesh into nothing, instance IDs that name no mesh, and a batch whose
// indices leave the combined mesh on the device only.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Export/MeshRendererBindings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Testing/LogCapture.h"

namespace
{
    class MeshRendererBindingsTest : public GraphicsScriptTest
    {
    protected:
        MeshRendererBindingsTest() : GraphicsScriptTest("MeshRendererScripts", Mesh::GetClassIDStatic()) {}

        Mesh* Pyramid() { return ScriptingObjectOfType<Mesh>(ScriptApiTest::CallScript("MeshScripts", "Pyramid")).GetPtr(); }
    };
}

TEST_F(MeshRendererBindingsTest, AFilterSharesItsMeshWithTheRendererAndMakesItsOwnCopyOnce)
{
    GameObject& gameObject = CreateGameObject("Shown", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_Objects.push_back(gameObject.GetInstanceID());
    MeshFilter* filter = gameObject.QueryComponent<MeshFilter>();
    MeshRenderer* renderer = gameObject.QueryComponent<MeshRenderer>();
    Mesh* mesh = Pyramid();
    EXPECT_EQ("True True True True True True True", CallString("Filter", {Wrap(filter), Wrap(renderer), Wrap(mesh)}));
    // Clearing the filter's mesh clears the renderer's too.
    EXPECT_EQ(0, renderer->GetSharedMesh().GetInstanceID());
}

TEST_F(MeshRendererBindingsTest, SkinnedRenderersKeepTheirBonesSettingsAndWeights)
{
    GameObject& gameObject = CreateGameObject("Skinned", "Transform", "SkinnedMeshRenderer", nullptr);
    m_Objects.push_back(gameObject.GetInstanceID());
    GameObject& bone = Make("Bone");
    SkinnedMeshRenderer* skinned = gameObject.QueryComponent<SkinnedMeshRenderer>();
    Mesh* mesh = Pyramid();
    for (const char* shape : {"Open", "Close"})
    {
        std::vector<Vector3f> deltas(mesh->GetVertexCount());
        ScriptingExceptionRecord exception;
        AddBlendShapeFrameFromScript(*mesh, shape, 100, deltas.data(), int(deltas.size()), nullptr, 0, nullptr, 0, exception);
        ASSERT_FALSE(exception.IsSet());
    }
    LogCapture capture;
    EXPECT_EQ("True 2 True True 0 True 2 True False 2,6 0 0 40 0 bake-null",
              CallString("Skinned", {Wrap(skinned), Wrap(mesh), Wrap(&bone.GetComponentTransform())}));
    EXPECT_EQ(1u, CountText(capture.Text(), "Array index (2) is out of bounds (size=2)")) << capture.Text();
    EXPECT_TRUE(skinned->GetBones().empty());
}

// The renderer reads its bones as transforms: one whose wrapper holds an
// object of another class is stored as none, and such a root bone is refused.
TEST_F(MeshRendererBindingsTest, ABoneOfAnotherClassIsStoredAsNoneAndSuchARootBoneIsRefused)
{
    GameObject& gameObject = CreateGameObject("Skinned", "Transform", "SkinnedMeshRenderer", nullptr);
    m_Objects.push_back(gameObject.GetInstanceID());
    SkinnedMeshRenderer* skinned = gameObject.QueryComponent<SkinnedMeshRenderer>();
    GameObject& bone = Make("Bone");
    GameObject& disguise = Make("Disguise");
    EXPECT_EQ("ok InvalidCastException: The object is a GameObject, not a Transform. | 2 True True True",
              CallString("DisguisedBones", {Wrap(skinned), Wrap(&bone.GetComponentTransform()), Wrap(&disguise.GetComponentTransform()), Wrap(&disguise)}));
    ASSERT_EQ(2u, skinned->GetBones().size());
    EXPECT_EQ(bone.GetComponentTransform().GetInstanceID(), skinned->GetBones()[0].GetInstanceID());
    EXPECT_EQ(0, skinned->GetBones()[1].GetInstanceID());
}

TEST_F(MeshRendererBindingsTest, CombineInstancesAndBatchesTakeOnlyMeshes)
{
    Mesh* a = Pyramid();
    Mesh* b = Pyramid();
    Texture2D* texture = NewTexture2D();
    texture->Reset();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32));
    int textureID = texture->GetInstanceID();
    EXPECT_EQ("True True True", CallString("CombineInstanceMesh", {Wrap(a), &textureID}));
    EXPECT_EQ(nullptr, MeshRendererBindings::InternalGetMesh(0));
    DestroySingleObject(texture);

    bool nullTarget = false;
    EXPECT_EQ("10 Batch True 2 False", CallString("Batch", {Wrap(a), Wrap(b), &nullTarget}));
    nullTarget = true;
    EXPECT_EQ("10 Batch True NullReferenceException", CallString("Batch", {Wrap(a), Wrap(b), &nullTarget}));
}

// The public combine over the native steps: renderers below the root that
// show a mesh share one merged mesh placed in the root's space, each drawing
// its own sub-mesh range (a material slot past its sub-meshes takes the
// last), with the root as their batch transform; a filter without a
// renderer and a disabled renderer are left alone; without a root the batch
// is in the world's space.
TEST_F(MeshRendererBindingsTest, TheStaticCombineBatchesWhatShowsBelowTheRootInItsSpace)
{
    Mesh* pyramid = Pyramid();
    GameObject& root = Make("Root");
    root.GetComponentTransform().SetPosition(Vector3f(0, 5, 0));
    struct Child
    {
        const char* name;
        bool renderer, enabled;
        float x;
        int materials;
    };
    const Child children[] = {{"A", true, true, 10, 1}, {"B", true, true, -10, 2}, {"FilterOnly", false, true, 0, 0}, {"Disabled", true, false, 0, 1}};
    std::vector<GameObject*> made;
    for (const Child& c : children)
    {
        GameObject& go = c.renderer ? CreateGameObject(c.name, "Transform", "MeshFilter", "MeshRenderer", nullptr)
                                    : CreateGameObject(c.name, "Transform", "MeshFilter", nullptr);
        m_Objects.push_back(go.GetInstanceID());
        go.GetComponentTransform().SetParent(&root.GetComponentTransform(), Transform::kWorldPositionStays);
        go.GetComponentTransform().SetPosition(Vector3f(c.x, 0, 0));
        go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(pyramid));
        if (MeshRenderer* renderer = go.QueryComponent<MeshRenderer>())
        {
            renderer->SetMaterialCount(c.materials);
            renderer->SetEnabled(c.enabled);
        }
        made.push_back(&go);
    }
    GameObject& loose = CreateGameObject("Loose", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_Objects.push_back(loose.GetInstanceID());
    loose.GetComponentTransform().SetPosition(Vector3f(3, 0, 0));
    loose.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(pyramid));
    loose.QueryComponent<MeshRenderer>()->SetMaterialCount(1);

    EXPECT_EQ("True True 10 2 0,0,0 10 Combined Mesh (root: Root) True 5 0 3 staticBatchRoot",
              CallString("StaticBatch", {Wrap(&root), Wrap(made[0]->QueryComponent<MeshFilter>()), Wrap(made[1]->QueryComponent<MeshFilter>()),
                                         Wrap(&loose)}));
    const std::vector<std::vector<uint32_t> > subsets = {{0}, {1, 1}};
    for (int i = 0; i < 2; i++)
    {
        MeshRenderer& renderer = *made[i]->QueryComponent<MeshRenderer>();
        SCOPED_TRACE(made[i]->GetName());
        EXPECT_NE(0, renderer.GetStaticBatchIndex());
        EXPECT_EQ(subsets[i], std::vector<uint32_t>(renderer.GetSubsetIndices().begin(), renderer.GetSubsetIndices().end()));
        EXPECT_EQ(root.GetComponentTransform().GetInstanceID(), renderer.GetStaticBatchRoot().GetInstanceID());
        EXPECT_EQ(&root.GetComponentTransform(), &renderer.GetTransform()) << "drawn with the root's matrix";
    }
    for (int i = 2; i < 4; i++)
        EXPECT_EQ(pyramid->GetInstanceID(), made[i]->QueryComponent<MeshFilter>()->GetSharedMesh().GetInstanceID()) << made[i]->GetName();
    MeshRenderer& alone = *loose.QueryComponent<MeshRenderer>();
    EXPECT_NE(0, alone.GetStaticBatchIndex());
    EXPECT_EQ(0, alone.GetStaticBatchRoot().GetInstanceID());
    for (GameObject* go : {made[0], &loose})
    {
        Mesh* combined = go->QueryComponent<MeshFilter>()->GetSharedMesh();
        DestroyObjectHighLevel(combined, true);
    }
}
