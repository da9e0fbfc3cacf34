// The least lightmap settings: the class in place of its stub, the manager
// slot, the reference-counted render snapshot, and the probe context built
// from the lightmap and render settings.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Testing/EngineTestSupport.h"

namespace lightmap_settings_tests
{
class LightmapSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        m_Saved = GetManagerPtrFromContext(ManagerContext::kLightmapSettings);
        Object* made = Object::Produce(157, 0, kMemBaseObject, kCreateObjectDefault);
        ASSERT_NE(nullptr, made);
        ASSERT_EQ(LightmapSettings::GetClassIDStatic(), made->GetClassID());
        m_Settings = static_cast<LightmapSettings*>(made);
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Settings);
    }
    void TearDown() override
    {
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Saved);
        if (m_Settings != nullptr)
            DestroySingleObject(m_Settings);
    }
    LightmapSettings* m_Settings = nullptr;
    Object* m_Saved = nullptr;
};

TEST_F(LightmapSettingsTest, TheActiveSceneSettingsSitInSlot25AndShareOneDefaultSnapshot)
{
    EXPECT_EQ(m_Settings, GetLightmapSettingsPtr());
    EXPECT_EQ(m_Settings, &GetLightmapSettings());
    const SharedLightmapSettingsData& shared = m_Settings->GetSharedData();
    const int references = shared.GetRefCount();
    SharedLightmapSettingsData* acquired = m_Settings->AcquireSharedData();
    EXPECT_EQ(&shared, acquired);
    EXPECT_EQ(references + 1, shared.GetRefCount());
    EXPECT_TRUE(acquired->lightmaps.empty());
    EXPECT_EQ(kLightmapsModeCombinedDirectional, acquired->lightmapsMode);
    EXPECT_EQ(Lightmaps::kGIWorkflowIterative, acquired->giWorkflowMode);
    // Any index finds the empty record.
    EXPECT_EQ(TextureID(), acquired->GetLightmapData(0).lightmap);
    acquired->Release();
    EXPECT_EQ(references, shared.GetRefCount());
}

TEST_F(LightmapSettingsTest, TheSnapshotOutlivesItsManagerWhileAFrameHoldsIt)
{
    SharedLightmapSettingsData* acquired = m_Settings->AcquireSharedData();
    SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Saved);
    DestroySingleObject(m_Settings);
    m_Settings = nullptr;
    EXPECT_EQ(1, acquired->GetRefCount());
    EXPECT_TRUE(acquired->lightmaps.empty());
    acquired->Release();
}

TEST_F(LightmapSettingsTest, TheProbeContextTakesTheFinalAmbientProbeAndNoBakedProbes)
{
    RenderSettings* render = static_cast<RenderSettings*>(Object::Produce(RenderSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    render->Reset();
    render->SetAmbientMode(kAmbientFlat);
    render->SetAmbientSkyColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f));
    LightProbeContext context;
    context.Init(*m_Settings, *render);
    EXPECT_EQ(0, std::memcmp(render->GetFinalAmbientProbe().sh, context.ambientProbe.sh, sizeof(context.ambientProbe.sh)));
    EXPECT_NE(0.0f, context.ambientProbe.sh[0]);
    EXPECT_EQ(nullptr, context.lightProbes);
    EXPECT_FALSE(context.HasProbeData());
    DestroySingleObject(render);
}
}  // namespace lightmap_settings_tests
