// Light-probe proxy volumes: the grid resolution rules, fitting the box to
// the hierarchy's renderers, the probe box, the manager's list and context,
// the renderer's handle, the device support check, the stored form, and the
// blend into the coefficient texture against probe lighting that varies
// linearly over the probes' box (which the cell interpolation reproduces).
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/LightProbesWriter.h"

namespace
{
// The caps a device able to sample volumes reports; put back afterwards.
struct VolumeCapsScope
{
    // This member initializer runs before the constructor body, so it copies the caps as they were
    // before the body changes them. The destructor assigns the whole struct back, which also
    // restores fields a test altered in between.
    GraphicsCaps saved = GetGraphicsCaps();
    // Passing false takes away the 3D textures, the float format and the shader level together, so
    // a test with an unsupported device does not show which of the three the support check trips
    // on.
    explicit VolumeCapsScope(bool supported = true)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.supports3DTextures = supported;
        caps.supportsTextureFormat[kTexFormatARGBFloat] = supported;
        caps.shaderLevel = supported ? 50 : 30;
    }
    ~VolumeCapsScope() { GetGraphicsCaps() = saved; }
};

// SH coefficient k of channel c at p: a linear function of the position,
// which the barycentric interpolation inside the probes' box reproduces.
float Linear(int channel, int k, const Vector3f& p)
{
    // The terms keep coefficients apart: the whole part differs for each channel (0 to 2) and k (0
    // to 8), and the slope in z grows with k. For channel 2, k 4 at (1, 2, 1) this is 24 + 0.5 -
    // 0.5 + 0.625 = 24.625. A swapped channel, coefficient or axis therefore shows up as a wrong
    // texel.
    return float(channel * 10 + k) + 0.5f * p.x - 0.25f * p.y + 0.125f * p.z * float(k + 1);
}

// Shared fixture: it starts the engine classes, makes volumes and baked probes, and checks blended
// textures. What its helpers make is entered in m_GameObjects or m_Objects; a test that creates
// something itself must add it to one of them or destroy it before returning.
class LightProbeProxyVolumeTest : public testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which then finds
    // both lists empty.
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        ASSERT_NE(GetLightProbeProxyVolumeManagerPtr(), nullptr) << "the render settings' class makes the manager";
    }
    void TearDown() override
    {
        // Game objects go first, so the components that refer to a mesh or to the probes are gone
        // before those objects are destroyed. An object a test has already destroyed must have
        // left the list by now, or it would be destroyed twice.
        for (GameObject* go : m_GameObjects)
            DestroyObjectHighLevel(go);
        for (Object* object : m_Objects)
            DestroySingleObject(object);
    }
    // The returned reference belongs to the game object, which TearDown destroys; callers must not
    // delete it. The volume has no box or resolution set here, so each test sets the modes it
    // depends on.
    LightProbeProxyVolume& MakeVolume(const char* name = "Volume")
    {
        GameObject& go = CreateGameObject(name, "Transform", "LightProbeProxyVolume", nullptr);
        m_GameObjects.push_back(&go);
        return *go.QueryComponent<LightProbeProxyVolume>();
    }
    // Probes lit linearly (by default the box from (-1,-1,-1) to (1,1,1));
    // installed as the lightmap settings' probes with render settings beside them.
    void InstallBakedProbes(const LightProbes::LightProbeData& data = MakeBoxLightProbeData(Vector3f(0, 0, 0), Vector3f(1, 1, 1)))
    {
        // Each call makes a fresh set of settings and probes and enters them for TearDown, so a
        // test may call this more than once, as the device support test does.
        m_Lightmaps = ProduceForTests<LightmapSettings>();
        m_Render = ProduceForTests<RenderSettings>();
        m_Probes = ProduceForTests<LightProbes>();
        m_Objects.insert(m_Objects.end(), { m_Probes, m_Lightmaps, m_Render });
        // This has to come before SetBakedCoefficients: it sizes the baked arrays to the positions
        // and fills them with zeros, so coefficients set earlier would be lost.
        m_Probes->SetLightProbeData(data);
        // One SH value per probe, since the probes' own check refuses a coefficient count that
        // differs from the number of positions. The loops below fill all 27 floats from the linear
        // function at that probe's position.
        std::vector<SphericalHarmonicsL2> sh(data.m_Positions.size());
        for (size_t i = 0; i < sh.size(); ++i)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 9; ++k)
                    sh[i].GetPtr(c)[k] = Linear(c, k, data.m_Positions[i]);
        m_Probes->SetBakedCoefficients(sh.data(), uint32_t(sh.size()));
        m_Lightmaps->SetLightProbes(m_Probes);
        m_LightmapSlot.reset(new ManagerSlotScope(ManagerContext::kLightmapSettings, m_Lightmaps));
        m_RenderSlot.reset(new ManagerSlotScope(ManagerContext::kRenderSettings, m_Render));
        // A fatal assertion in a helper returns only from the helper; the calling test runs on and
        // would then fail in its own expectations.
        ASSERT_TRUE(m_Lightmaps->AreLightProbesBaked());
    }
    // The texture of a volume whose box (centre, extent, in local space) the
    // transform moves by offset: three runs of interpolated probe texels per
    // row of X cells and a fourth of zeros.
    static void ExpectBlendedTexels(Texture3D& texture, uint32_t X, uint32_t Y, uint32_t Z, const Vector3f& centre, const Vector3f& extent,
                                    const Vector3f& offset)
    {
        // The sizes are asserted before any texel is read, because the loops below index the raw
        // data by X, Y and Z and would run past a smaller texture.
        ASSERT_EQ(texture.GetDataWidth(), int(4 * X));
        ASSERT_EQ(texture.GetDataHeight(), int(Y));
        ASSERT_EQ(texture.GetDepth(), int(Z));
        const float* texels = reinterpret_cast<const float*>(texture.GetData());
        int wrong = 0;
        for (uint32_t z = 0; z < Z; ++z)
            for (uint32_t y = 0; y < Y; ++y)
                for (uint32_t x = 0; x < X; ++x)
                {
                    // Cells are sampled at their centres, hence the half: with X = 4 and an extent
                    // of 0.6 about 0.1, cell 0 lies at 0.1 - 0.6 + 1.2 * 0.5 / 4 = -0.35.
                    const Vector3f local(centre.x - extent.x + 2 * extent.x * (x + 0.5f) / X, centre.y - extent.y + 2 * extent.y * (y + 0.5f) / Y,
                                         centre.z - extent.z + 2 * extent.z * (z + 0.5f) / Z);
                    const Vector3f world = local + offset;
                    // Index of the row's first texel. In a 4 x 2 x 4 grid, cell (1, 1, 2) has row
                    // 16 * (1 + 2 * 2) = 80; its texel for channel 2 is 80 + 1 + 2 * 4 = 89, which
                    // starts at float 356.
                    const size_t row = size_t(4 * X * (y + z * Y));
                    for (int c = 0; c < 3; ++c)
                    {
                        const float* t = texels + (row + x + c * X) * 4;
                        // A texel holds coefficients 3, 1 and 2 in that order, then coefficient 0
                        // less coefficient 6. A change to the packing in the blend has to be
                        // matched here.
                        const float expected[4] = { Linear(c, 3, world), Linear(c, 1, world), Linear(c, 2, world),
                                                    Linear(c, 0, world) - Linear(c, 6, world) };
                        // Written as a negated <= so that a NaN counts as wrong too. The increment
                        // stands in the condition: every wrong value is counted, but only the
                        // first eight over the whole texture are reported, so a broken blend does
                        // not flood the log.
                        for (int k = 0; k < 4; ++k)
                            if (!(std::fabs(t[k] - expected[k]) <= 1e-4f) && wrong++ < 8)
                                ADD_FAILURE() << "cell " << x << "," << y << "," << z << " channel " << c << " texel " << k << ": " << t[k]
                                              << " instead of " << expected[k];
                    }
                    for (int k = 0; k < 4; ++k)
                        if (texels[(row + x + 3 * X) * 4 + k] != 0.0f && wrong++ < 8)
                            ADD_FAILURE() << "cell " << x << "," << y << "," << z << ": the fourth run is not zero";
                }
        EXPECT_EQ(wrong, 0) << "wrong texels";
    }
    // Destroyed in TearDown; a test that destroys one of these early has to take it out, as the
    // job test does with pop_back.
    std::vector<GameObject*> m_GameObjects;
    std::vector<Object*> m_Objects;
    LightmapSettings* m_Lightmaps = nullptr;
    RenderSettings* m_Render = nullptr;
    LightProbes* m_Probes = nullptr;
    // Empty until InstallBakedProbes fills them. Resetting both ends the installation, which the
    // device support test needs between its passes.
    std::unique_ptr<ManagerSlotScope> m_LightmapSlot, m_RenderSlot;
};
}

TEST_F(LightProbeProxyVolumeTest, TheGridFollowsTheDensityOrTheCustomSizesWithinOneToThirtyTwo)
{
    // One row sets the mode, box size, density and custom sizes together, so each row also shows
    // which inputs its mode ignores: the automatic rows carry custom sizes of 2 that must not
    // appear in the result.
    struct Case
    {
        const char* name;
        int resolutionMode;
        Vector3f boxSize;
        float density;
        uint32_t custom[3];
        uint32_t expected[3];
    };
    // The automatic rows work on size times density. In the second, 20 * 0.25 = 5 is nearer to 4
    // than to 8, and 1 * 0.25 rounds to 0 and is raised to 1. In the third, 200 * 0.25 = 50 is
    // nearer to 64 than to 32, so the limit gives 32. Custom sizes skip the powers of two: 3 and 7
    // stay as they are.
    const Case cases[] = {
        // 0.5 + 2.5 truncates to 3, as far from 2 as from 4: the upper one.
        { "a tie goes up", LightProbeProxyVolume::kResolutionAutomatic, Vector3f(10, 10, 10), 0.25f, { 2, 2, 2 }, { 4, 4, 4 } },
        { "nearer power below", LightProbeProxyVolume::kResolutionAutomatic, Vector3f(20, 4, 1), 0.25f, { 2, 2, 2 }, { 4, 1, 1 } },
        { "fifty is held at 32", LightProbeProxyVolume::kResolutionAutomatic, Vector3f(200, 8, 2), 0.25f, { 2, 2, 2 }, { 32, 2, 1 } },
        { "a box turned inside out is one cell", LightProbeProxyVolume::kResolutionAutomatic, Vector3f(-10, 10, -1000), 0.25f, { 2, 2, 2 }, { 1, 4, 1 } },
        { "density above one counts as one", LightProbeProxyVolume::kResolutionAutomatic, Vector3f(8, 8, 8), 5.0f, { 2, 2, 2 }, { 8, 8, 8 } },
        { "custom sizes", LightProbeProxyVolume::kResolutionCustom, Vector3f(10, 10, 10), 0.25f, { 3, 7, 32 }, { 3, 7, 32 } },
        { "custom zero and past 32", LightProbeProxyVolume::kResolutionCustom, Vector3f(10, 10, 10), 0.25f, { 0, 40, 1 }, { 1, 32, 1 } },
    };
    // One volume serves all rows, so every setting is written again in each pass and nothing
    // carries over from the row before.
    LightProbeProxyVolume& volume = MakeVolume();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
        volume.SetBoundingBoxSize(c.boxSize);
        volume.SetResolutionMode(c.resolutionMode);
        volume.SetResolutionProbesPerUnit(c.density);
        volume.SetCustomResolution(c.custom[0], c.custom[1], c.custom[2]);
        // The grid is read only after this update, once all settings of the row are in place.
        volume.UpdateProxyVolume(0);
        uint32_t x, y, z;
        volume.GetResolution(x, y, z);
        EXPECT_EQ(x, c.expected[0]);
        EXPECT_EQ(y, c.expected[1]);
        EXPECT_EQ(z, c.expected[2]);
    }
    // The stored custom sizes and density are brought into range on checking.
    volume.SetCustomResolution(0, 33, 5);
    // Zero lies below the smallest density the check accepts, so 0.01 is expected back.
    volume.SetResolutionProbesPerUnit(0.0f);
    volume.CheckConsistency();
    EXPECT_FLOAT_EQ(volume.GetResolutionProbesPerUnit(), 0.01f);
}

TEST_F(LightProbeProxyVolumeTest, ACustomBoxStillAtTheDefaultSizeFitsTheRenderersOfItsHierarchy)
{
    LightProbeProxyVolume& lonely = MakeVolume("Lonely");
    // The size is left at its default, which is what lets CheckConsistency choose a box; a size
    // set by hand would be kept.
    lonely.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
    lonely.CheckConsistency();
    EXPECT_EQ(lonely.GetBoundingBoxSize(), Vector3f(1, 1, 1)) << "no renderer: a unit cube";
    EXPECT_EQ(lonely.GetBoundingBoxOrigin(), Vector3f(0, 0, 0));

    LightProbeProxyVolume& volume = MakeVolume("Fitted");
    volume.GetGameObject().GetComponentTransform().SetPosition(Vector3f(10, 0, 0));
    GameObject& child = CreateGameObject("Child", "Transform", "MeshRenderer", nullptr);
    // The child is parented before it is placed, so that its position is given in world space:
    // (12, 1, 0) under a volume at (10, 0, 0) is (2, 1, 0) in the volume's space, the origin
    // expected further down.
    child.GetComponentTransform().SetParent(&volume.GetGameObject().GetComponentTransform());
    child.GetComponentTransform().SetPosition(Vector3f(12, 1, 0));
    MeshRenderer& renderer = *child.QueryComponent<MeshRenderer>();
    // Only renderers that ask for proxy volumes count towards the fit. The flag is set even before
    // the mesh exists, so the empty bounds alone must be what leaves this renderer out of the
    // first check.
    renderer.GetFlags().SetLightProbeUsage(kLightProbeUsageProxyVolume);
    // A renderer without a mesh has bounds of no size and is left out.
    volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
    volume.CheckConsistency();
    EXPECT_EQ(volume.GetBoundingBoxSize(), Vector3f(1, 1, 1));

    // With a mesh of 2 x 1 x 4 around the child, the box is its bounds in
    // the volume's space; a renderer not using proxy volumes is left out.
    Mesh* mesh = ProduceForTests<Mesh>();
    // Left to TearDown, which destroys m_Objects last; two renderers' filters share this mesh.
    m_Objects.push_back(mesh);
    // Two opposite corners are enough, since only the bounds matter: they run from (-1, -0.5, -2)
    // to (1, 0.5, 2), a size of 2 x 1 x 4. No triangles are needed.
    const Vector3f corners[] = { Vector3f(-1, -0.5f, -2), Vector3f(1, 0.5f, 2) };
    mesh->SetVertices(corners, 2);
    mesh->RecalculateBounds();
    AddComponent(child, "MeshFilter");
    child.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    // This renderer has the same mesh but never gets the proxy volume flag. Standing at x = 30, it
    // would stretch the box far beyond a width of 2 if it were counted.
    GameObject& other = CreateGameObject("Other", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    other.GetComponentTransform().SetParent(&volume.GetGameObject().GetComponentTransform());
    other.GetComponentTransform().SetPosition(Vector3f(30, 0, 0));
    other.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    // The first check replaced the default with a unit cube, which would now pass for a chosen
    // size. Setting infinity marks the size as unset again, so the next check fits the box anew.
    volume.SetBoundingBoxSize(Vector3f::infinityVec);
    volume.CheckConsistency();
    EXPECT_TRUE(CompareApproximately(volume.GetBoundingBoxSize(), Vector3f(2, 1, 4))) << volume.GetBoundingBoxSize().x;
    EXPECT_TRUE(CompareApproximately(volume.GetBoundingBoxOrigin(), Vector3f(2, 1, 0))) << volume.GetBoundingBoxOrigin().x;
    // These two were made without entering them in m_GameObjects, so the test destroys them
    // itself.
    DestroyObjectHighLevel(&other);
    DestroyObjectHighLevel(&child);
}

TEST_F(LightProbeProxyVolumeTest, CellCornerProbesGrowTheBoxSoTheOuterCellsSitOnItsFaces)
{
    LightProbeProxyVolume& volume = MakeVolume();
    volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
    volume.SetBoundingBoxSize(Vector3f(4, 4, 4));
    volume.SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
    // The three axes cover different growth: four cells, a single cell that has no neighbour to
    // space against, and two cells.
    volume.SetCustomResolution(4, 1, 2);
    volume.UpdateProxyVolume(0);
    AABB box = volume.GetProbeAABB();
    // The factor is cells / (cells - 1). With 4 cells the half size 2 becomes 8/3, a cell is 4/3
    // wide, and the first centre sits at -8/3 + 2/3 = -2, the face of the original box. With 2
    // cells the half size doubles to 4 and the centres fall on -2 and 2.
    EXPECT_FLOAT_EQ(box.m_Extent.x, 2.0f * 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(box.m_Extent.y, 2.0f) << "one cell: unchanged";
    EXPECT_FLOAT_EQ(box.m_Extent.z, 4.0f);
    volume.SetProbePositionMode(LightProbeProxyVolume::kProbePositionCellCenter);
    // The box is read again without an update, so GetProbeAABB has to follow the position mode at
    // once.
    box = volume.GetProbeAABB();
    EXPECT_FLOAT_EQ(box.m_Extent.x, 2.0f);
}

TEST_F(LightProbeProxyVolumeTest, TheManagerListsEnabledVolumesAndRemovesBySwappingTheLast)
{
    LightProbeProxyVolumeManager& manager = GetLightProbeProxyVolumeManager();
    // Counts are compared with this starting value rather than with zero, so volumes that may
    // already be listed do not matter.
    const size_t before = manager.GetProxyVolumeCount();
    LightProbeProxyVolume& a = MakeVolume("A");
    LightProbeProxyVolume& b = MakeVolume("B");
    LightProbeProxyVolume& c = MakeVolume("C");
    ASSERT_EQ(manager.GetProxyVolumeCount(), before + 3);
    EXPECT_EQ(a.GetManagerIndex(), int(before));
    EXPECT_EQ(c.GetManagerIndex(), int(before + 2));
    // Deactivating A takes it off the list at once and moves the last entry, C, into its place; B
    // stays where it was. The order A, B, C becomes C, B.
    a.GetGameObject().Deactivate(kNormalDeactivate);
    EXPECT_EQ(a.GetManagerIndex(), -1);
    EXPECT_EQ(manager.GetProxyVolumeCount(), before + 2);
    // The next update numbers them as they now stand.
    manager.Update();
    EXPECT_EQ(c.GetManagerIndex(), int(before));
    EXPECT_EQ(b.GetManagerIndex(), int(before + 1));
    // The context holds one sample per listed volume, so an index into the list is also an index
    // into the samples.
    EXPECT_EQ(manager.GetContext().samples.size(), before + 2);
}

TEST_F(LightProbeProxyVolumeTest, DevicesWithoutVolumesOrWithoutBakedProbesBlendNothingAndGiveNoHandle)
{
    struct Case { bool supported, baked; };
    // Each pass either lacks one of the two conditions or has both, so a check that tested only
    // one of them would fail in one of the first two.
    for (const Case& c : { Case{ false, true }, Case{ true, false }, Case{ true, true } })
    {
        SCOPED_TRACE(testing::Message() << "supported " << c.supported << " baked " << c.baked);
        const VolumeCapsScope caps(c.supported);
        if (c.baked)
            InstallBakedProbes();
        // Volumes of earlier passes stay listed until TearDown, so this one's index is not always
        // 0. That is why the handle is compared with GetManagerIndex and not with a number.
        LightProbeProxyVolume& volume = MakeVolume();
        volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
        volume.SetBoundingBoxSize(Vector3f(1, 1, 1));
        GameObject& go = volume.GetGameObject();
        AddComponent(go, "MeshRenderer");
        MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
        renderer.GetFlags().SetLightProbeUsage(kLightProbeUsageProxyVolume);
        // Has to follow the box, renderer and caps set-up: this call blends and fills the context
        // that the expectations read.
        GetLightProbeProxyVolumeManager().Update();
        const LightProbeProxyVolumeContext& context = GetLightProbeProxyVolumeContext();
        const bool usable = c.supported && c.baked;
        EXPECT_EQ(context.enabled, usable);
        EXPECT_EQ(volume.GetSHCoefficientsTexture() != nullptr, usable);
        EXPECT_EQ(GetLightProbeProxyVolumeHandle(context, renderer), usable ? volume.GetManagerIndex() : -1);
        // Blend probes only: no handle even with a volume beside it.
        renderer.GetFlags().SetLightProbeUsage(kLightProbeUsageBlendProbes);
        EXPECT_EQ(GetLightProbeProxyVolumeHandle(context, renderer), -1);
        // Without this the probes of the first pass would still be installed in the second, which
        // needs a scene with none.
        m_LightmapSlot.reset();
        m_RenderSlot.reset();
    }
}

TEST_F(LightProbeProxyVolumeTest, ARendererUsesTheVolumeOfItsOverrideObjectWhenItHasNoneOfItsOwn)
{
    const VolumeCapsScope caps;
    InstallBakedProbes();
    LightProbeProxyVolume& volume = MakeVolume("Shared");
    GameObject& other = CreateGameObject("Other", "Transform", "MeshRenderer", nullptr);
    m_GameObjects.push_back(&other);
    MeshRenderer& renderer = *other.QueryComponent<MeshRenderer>();
    renderer.GetFlags().SetLightProbeUsage(kLightProbeUsageProxyVolume);
    GetLightProbeProxyVolumeManager().Update();
    const LightProbeProxyVolumeContext& context = GetLightProbeProxyVolumeContext();
    // The renderer's object has no volume and no override yet, so asking for proxy volumes is not
    // enough to get one.
    EXPECT_EQ(GetLightProbeProxyVolumeHandle(context, renderer), -1);
    // The override is set after the manager's update and looked up without a new one, so it must
    // be resolved at lookup time.
    renderer.SetLightProbeVolumeOverride(PPtr<GameObject>(&volume.GetGameObject()));
    const int handle = GetLightProbeProxyVolumeHandle(context, renderer);
    ASSERT_EQ(handle, volume.GetManagerIndex());

    // The sample is the volume's; -1 leaves the caller's sample alone.
    LightProbeProxyVolumeSample sample;
    GetLightProbeProxyVolumeSample(context, handle, sample);
    EXPECT_EQ(sample.texture, volume.GetSHCoefficientsTexture()->GetTextureID());
    EXPECT_TRUE(sample.localSpace);
    LightProbeProxyVolumeSample untouched;
    // A marker value that shows whether the call with handle -1 wrote to the sample.
    untouched.texelSizeX = 7.0f;
    GetLightProbeProxyVolumeSample(context, -1, untouched);
    EXPECT_EQ(untouched.texelSizeX, 7.0f);
    // An invalid sample: default 3D texture, texel 1, infinite box, local space.
    untouched.Invalidate();
    EXPECT_EQ(untouched.texelSizeX, 1.0f);
    EXPECT_EQ(untouched.bounds.m_Extent, Vector3f::infinityVec);
    EXPECT_TRUE(untouched.localSpace);
}

TEST_F(LightProbeProxyVolumeTest, TheBlendWritesEachCellsInterpolatedProbeIntoItsThreeTexelRuns)
{
    const VolumeCapsScope caps;
    InstallBakedProbes();
    LightProbeProxyVolume& volume = MakeVolume();
    // The transform is moved off the origin so that a blend that forgot to go from local to world
    // space would give wrong values. Together with the box origin, the world box spans -0.4 to 0.8
    // in x, -0.6 to 0.2 in y and -0.45 to 0.55 in z, inside the probes' box, where interpolation
    // reproduces the linear lighting.
    volume.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0.1f, -0.2f, 0.05f));
    volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
    volume.SetBoundingBoxSize(Vector3f(1.2f, 0.8f, 1.0f));
    volume.SetBoundingBoxOrigin(Vector3f(0.1f, 0, 0));
    volume.SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
    volume.SetCustomResolution(4, 2, 4);
    GetLightProbeProxyVolumeManager().Update();

    Texture3D* texture = volume.GetSHCoefficientsTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetFormat(), int(kTexFormatARGBFloat));
    EXPECT_EQ(texture->GetHideFlags(), 61);
    // The box is passed in local space with half sizes, so the size (1.2, 0.8, 1.0) becomes (0.6,
    // 0.4, 0.5); the last argument is the transform's position.
    ExpectBlendedTexels(*texture, 4, 2, 4, Vector3f(0.1f, 0, 0), Vector3f(0.6f, 0.4f, 0.5f), Vector3f(0.1f, -0.2f, 0.05f));

    // Nothing changed: the next frame blends nothing and keeps the texture.
    EXPECT_FALSE(volume.IsUpdateRequested());
    GetLightProbeProxyVolumeManager().Update();
    EXPECT_EQ(volume.GetSHCoefficientsTexture(), texture);
    // Probes changing ask every automatic volume again; the other set is written.
    GetLightProbeProxyVolumeManager().OnLightProbesUpdate();
    EXPECT_TRUE(volume.IsUpdateRequested());
    GetLightProbeProxyVolumeManager().Update();
    EXPECT_NE(volume.GetSHCoefficientsTexture(), texture);

    // A grid the 3D texture cannot hold samples nothing instead of an empty texture.
    LogCapture log;
    // The texture is four times as wide as the grid: 4 * 3 = 12 is no power of two, though 2 and 4
    // are. The new size alone has to make the next update build the texture again.
    volume.SetCustomResolution(3, 2, 4);
    GetLightProbeProxyVolumeManager().Update();
    EXPECT_EQ(volume.GetSHCoefficientsTexture(), nullptr);
    EXPECT_NE(log.Text().find("Texture3D has non-power of two size (12x2x4)"), std::string::npos) << log.Text();
    LightProbeProxyVolumeSample sample;
    GetLightProbeProxyVolumeSample(GetLightProbeProxyVolumeContext(), volume.GetManagerIndex(), sample);
    // Infinite bounds are the mark of an invalidated sample, so a valid handle to a volume without
    // a texture still gives the defaults.
    EXPECT_EQ(sample.bounds.m_Extent, Vector3f::infinityVec);
}

TEST_F(LightProbeProxyVolumeTest, TheBlendRunsInJobsOfSixtyFourProbesWhoseWalksGoOnFromThePreviousProbe)
{
    const VolumeCapsScope caps;
    // 9 x 9 x 9 probes a quarter apart over the same box: 3,072 inner cells.
    InstallBakedProbes(MakeGridLightProbeData(Vector3f(-1, -1, -1), Vector3f(0.25f, 0.25f, 0.25f), 9, 9, 9));
    // Powers of two only (the texture's sizes): up to one job, exactly one,
    // two, and eight.
    struct Case { uint32_t x, y, z, jobs; };
    // The job count is the number of probes divided by 64, rounded up: 32 and 64 probes take one
    // job, 128 take two and 512 take eight.
    for (const Case& c : { Case{ 4, 2, 4, 1 }, Case{ 4, 4, 4, 1 }, Case{ 8, 4, 4, 2 }, Case{ 8, 8, 8, 8 } })
    {
        SCOPED_TRACE(testing::Message() << c.x << " x " << c.y << " x " << c.z);
        LightProbeProxyVolume& volume = MakeVolume();
        volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
        volume.SetBoundingBoxSize(Vector3f(1.6f, 1.2f, 1.4f));
        volume.SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
        volume.SetCustomResolution(c.x, c.y, c.z);
        GetLightProbeProxyVolumeManager().Update();
        const LightProbeProxyVolume::BlendStatistics& blend = volume.GetLastBlendStatistics();
        EXPECT_EQ(blend.probes, c.x * c.y * c.z);
        EXPECT_EQ(blend.jobs, c.jobs);
        // Every cell of every job written, none twice into another's texels.
        Texture3D* texture = volume.GetSHCoefficientsTexture();
        ASSERT_NE(texture, nullptr);
        ExpectBlendedTexels(*texture, c.x, c.y, c.z, Vector3f(0, 0, 0), Vector3f(0.8f, 0.6f, 0.7f), Vector3f(0, 0, 0));
        // Each walk goes on from the previous probe's cell: fewer cells than
        // walks that each start again at the first cell (which is where the
        // first walk of every job starts, with no renderer's cell to go on from).
        uint64_t cold = 0;
        for (uint32_t z = 0; z < c.z; ++z)
            for (uint32_t y = 0; y < c.y; ++y)
                for (uint32_t x = 0; x < c.x; ++x)
                {
                    const Vector3f p(-0.8f + 1.6f * (x + 0.5f) / c.x, -0.6f + 1.2f * (y + 0.5f) / c.y, -0.7f + 1.4f * (z + 0.5f) / c.z);
                    // Reset for every probe, because the call changes it to the cell it ends in;
                    // declared outside the loops it would carry the walk on and measure the very
                    // thing it is compared with.
                    int cell = 0;
                    Vector4f w;
                    float t;
                    cold += uint64_t(m_Probes->GetData().GetLightProbeInterpolationWeights(p, cell, w, t));
                }
        EXPECT_LT(blend.cellsEvaluated, cold) << blend.cellsEvaluated << " cells evaluated, " << cold << " from the first cell each";
        DestroyObjectHighLevel(&volume.GetGameObject());
        // The volume was the last object entered, so this removes exactly the one just destroyed
        // and keeps TearDown from destroying it again.
        m_GameObjects.pop_back();
    }
}

TEST_F(LightProbeProxyVolumeTest, TheStoredFormRoundTripsItsFields)
{
    LightProbeProxyVolume& volume = MakeVolume();
    // The fields get values that differ from one another, so two fields read in the wrong order
    // would not compare equal. The floats are exactly representable, which allows plain equality
    // below.
    volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxAutoWorld);
    volume.SetCustomResolution(3, 5, 7);
    volume.SetResolutionProbesPerUnit(0.5f);
    volume.SetBoundingBoxSize(Vector3f(1, 2, 3));
    volume.SetBoundingBoxOrigin(Vector3f(4, 5, 6));
    volume.SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
    volume.SetProbePositionMode(LightProbeProxyVolume::kProbePositionCellCenter);
    volume.SetRefreshMode(LightProbeProxyVolume::kRefreshViaScripting);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        volume.VirtualRedirectTransfer(writer);
        // Must run before the bytes are read: it finishes the cached write into the array.
        cache.CompleteWriting();
    }
    LightProbeProxyVolume& copy = MakeVolume("Copy");
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        // The streamed form carries no field names, so the reader depends on asking for the fields
        // in the order the writer gave them; both go through the same transfer function.
        copy.VirtualRedirectTransfer(reader);
        cache.End();
        // Checked before the fields are compared, so a stream that ran short is reported as such
        // and not as a string of wrong values.
        ASSERT_FALSE(cache.HasFailed());
    }
    EXPECT_EQ(copy.GetBoundingBoxMode(), int(LightProbeProxyVolume::kBoundingBoxAutoWorld));
    EXPECT_EQ(copy.GetResolutionProbesPerUnit(), 0.5f);
    EXPECT_EQ(copy.GetBoundingBoxSize(), Vector3f(1, 2, 3));
    EXPECT_EQ(copy.GetBoundingBoxOrigin(), Vector3f(4, 5, 6));
    EXPECT_EQ(copy.GetResolutionMode(), int(LightProbeProxyVolume::kResolutionCustom));
    EXPECT_EQ(copy.GetProbePositionMode(), int(LightProbeProxyVolume::kProbePositionCellCenter));
    EXPECT_EQ(copy.GetRefreshMode(), int(LightProbeProxyVolume::kRefreshViaScripting));
}

// Writes the seeds of fuzz/LightProbeProxyVolumeFuzzer: a default volume and
// a custom one, for the streamed and the safe reader.
TEST_F(LightProbeProxyVolumeTest, DISABLED_WriteFuzzSeeds)
{
    // The DISABLED_ prefix keeps gtest from running this unless disabled tests are asked for. The
    // output folder comes from the environment, and the test fails at once when it is not set.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    LightProbeProxyVolume& plain = MakeVolume("Plain");
    LightProbeProxyVolume& custom = MakeVolume("Custom");
    custom.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
    custom.SetBoundingBoxSize(Vector3f(6, 2, 3));
    custom.SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
    custom.SetCustomResolution(8, 4, 2);
    custom.SetRefreshMode(LightProbeProxyVolume::kRefreshEveryFrame);
    struct Seed { const char* name; uint8_t mode; LightProbeProxyVolume* volume; };
    // The mode byte picks the reader, 0 for streamed and 1 for safe. The volume's bytes are
    // written the same way for both, so a pair of seeds differs only in that first byte.
    for (const Seed& seed : { Seed{ "plain-streamed", 0, &plain }, Seed{ "plain-safe", 1, &plain }, Seed{ "custom-streamed", 0, &custom },
                              Seed{ "custom-safe", 1, &custom } })
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        seed.volume->VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        const std::string path = std::string(folder) + "/LightProbeProxyVolumeFuzzer_seeds/" + seed.name;
        FILE* f = fopen(path.c_str(), "wb");
        // fopen makes no folders, so the seeds folder has to exist beforehand.
        ASSERT_NE(nullptr, f);
        fwrite(&seed.mode, 1, 1, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}
