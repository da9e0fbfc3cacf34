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
