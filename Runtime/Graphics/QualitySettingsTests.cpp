// Quality levels: the built-in table, switching with its clamp and the
// preference, the start level from the preference, the consistency clamps,
// the setters' clamps and re-application, and the repaired empty list. The
// stored forms are tested with the other settings (SettingsStoredFormTests).
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // Has to be the key the settings themselves write. SetUp and TearDown both delete it, so no
    // test starts from a level that another test stored.
    const char* const kPreference = "KorviGraphicsQuality";

    // Counts the re-applied resolutions (the expensive settings).
    class CountingScreen : public HeadlessScreenManager
    {
    public:
        // Counts the call and applies nothing, so a test sees that the expensive path was taken
        // without any resolution being touched.
        void ReapplyRequestedResolution() override { reapplied++; }
        // Static, so a test can read it without a pointer to the current screen manager; SetUp has
        // to zero it because it outlives each fixture.
        static inline int reapplied = 0;
    };

    // Gives each test its own settings object in the manager slot and a counting screen manager.
    // Applying a level changes global texture and LOD state, so those values are saved first and
    // put back afterwards.
    class QualitySettingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            PlayerPrefs::DeleteKey(kPreference);
            // Read before the slot is overwritten below; TearDown puts this pointer back.
            m_Saved = GetManagerPtrFromContext(ManagerContext::kQualitySettings);
            // Applying a level sets the textures' global sampling limits.
            m_SavedAniso = Texture::GetAnisoLimit();
            m_SavedMasterLimit = Texture::GetMasterTextureLimit();
            // And the LOD group manager's bias and maximum level.
            m_SavedLODBias = GetLODGroupManager().GetLODBias();
            m_SavedMaximumLOD = GetLODGroupManager().GetMaximumLOD();
            m_Quality = static_cast<QualitySettings*>(Object::Produce(QualitySettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Quality->Reset();
            // The static shadow distance query has no object to work on and reaches the settings
            // through this slot, so the tests need the new object here.
            SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
            // The previous manager goes first, then the creator is swapped, so that
            // InitScreenManager builds the counting one.
            ReleaseScreenManager();
            SetScreenManagerCreator([]() -> ScreenManager* { return new CountingScreen(); });
            InitScreenManager();
            // Zeroed last, so nothing that happened during the setup is counted.
            CountingScreen::reapplied = 0;
        }
        void TearDown() override
        {
            // The slot gets the saved pointer back before the test object is destroyed, so it
            // never points to a destroyed object.
            SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Saved);
            DestroySingleObject(m_Quality);
            Texture::SetAnisoLimit(m_SavedAniso);
            Texture::SetMasterTextureLimit(m_SavedMasterLimit, false);
            GetLODGroupManager().SetLODBias(m_SavedLODBias);
            GetLODGroupManager().SetMaximumLOD(m_SavedMaximumLOD);
            PlayerPrefs::DeleteKey(kPreference);
            ReleaseScreenManager();
            // Takes the counting creator out before the next manager is built, so later tests
            // outside this fixture do not get a CountingScreen.
            SetScreenManagerCreator(nullptr);
            InitScreenManager();
        }
        QualitySettings* m_Quality = nullptr;
        Object* m_Saved = nullptr;
        Texture::AnisotropicFiltering m_SavedAniso = Texture::kAnisoDisable;
        int m_SavedMasterLimit = 0;
        float m_SavedLODBias = 1.0f;
        int m_SavedMaximumLOD = 0;
    };
}

TEST_F(QualitySettingsTest, ANewObjectHoldsTheSixBuiltInLevelsAtFantastic)
{
    const std::vector<KorviStr> names = m_Quality->GetQualitySettingsNames();
    const std::vector<KorviStr> expected = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
    EXPECT_EQ(expected, names);
    EXPECT_EQ(5, m_Quality->GetCurrentIndex());
    // Index 3 is "Good", the same level that is used to repair an empty list.
    const QualitySettings::QualitySetting& good = m_Quality->GetQualitySettings()[3];
    EXPECT_EQ(2, good.pixelLightCount);
    EXPECT_EQ(2, good.shadowCascades);
    EXPECT_FLOAT_EQ(40.0f, good.shadowDistance);
    EXPECT_TRUE(good.softVegetation);
    EXPECT_EQ(256, good.particleRaycastBudget);
    EXPECT_EQ(1, good.shadowProjection);
    // The split constants are the nearest floats of the fractions.
    EXPECT_EQ(1.0f / 3.0f, good.shadowCascade2Split);
    EXPECT_EQ(Vector3f(1.0f / 15.0f, 0.2f, 7.0f / 15.0f), good.shadowCascade4Split);
    // Comes from the current level, index 5, not from "Good" with its 40.
    EXPECT_FLOAT_EQ(150.0f, QualitySettings::GetShadowDistanceForRendering());
}

TEST_F(QualitySettingsTest, SwitchingClampsAndRemembersTheLevel)
{
    struct Case { int index; int current; };
    // With six levels the valid indices are 0 to 5: -3 becomes 0, 17 becomes 5 and 2 stays.
    const Case cases[] = {{-3, 0}, {2, 2}, {17, 5}};
    for (const Case& c : cases)
    {
        m_Quality->SetCurrentIndex(c.index, false);
        EXPECT_EQ(c.current, m_Quality->GetCurrentIndex()) << c.index;
        // The preference must hold the clamped index, not the requested one. The fallback -1 is no
        // valid level, so a preference that was not written fails here.
        EXPECT_EQ(c.current, PlayerPrefs::GetInt(kPreference, -1)) << c.index;
    }
    EXPECT_TRUE(m_Quality->SetCurrent("Simple", false));
    EXPECT_EQ(2, m_Quality->GetCurrentIndex());
    EXPECT_FALSE(m_Quality->SetCurrent("simple", false)) << "names match exactly";
    EXPECT_EQ(2, m_Quality->GetCurrentIndex());
}

TEST_F(QualitySettingsTest, TheStartLevelComesFromThePreferenceClampedToTheList)
{
    // Leaves indices 0 to 3, so the stored 9 must end up as 3. The object's own index is still 5
    // until AwakeFromLoad runs.
    m_Quality->GetQualitySettingsForEditing().resize(4);
    PlayerPrefs::SetInt(kPreference, 9);
    m_Quality->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(3, m_Quality->GetCurrentIndex());
    EXPECT_EQ(0, CountingScreen::reapplied) << "nothing expensive at load";
}

TEST_F(QualitySettingsTest, AnEmptyListBecomesOneGoodLevelBeforeItIsRead)
{
    m_Quality->GetQualitySettingsForEditing().clear();
    // The index was 5 and only one level exists after the repair, so it has to come down to 0 as
    // well.
    m_Quality->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(1u, m_Quality->GetQualitySettings().size());
    EXPECT_EQ("Good", m_Quality->GetQualitySettings()[0].name);
    EXPECT_EQ(0, m_Quality->GetCurrentIndex());

    m_Quality->GetQualitySettingsForEditing().clear();
    EXPECT_FLOAT_EQ(40.0f, QualitySettings::GetShadowDistanceForRendering()) << "the accessor repairs too";
    // The query above has put a level back, so the list must be emptied again to test
    // CheckConsistency by itself.
    m_Quality->GetQualitySettingsForEditing().clear();
    m_Quality->CheckConsistency();
    EXPECT_EQ(1u, m_Quality->GetQualitySettings().size());
    EXPECT_EQ(0, m_Quality->GetCurrentIndex());
}

TEST_F(QualitySettingsTest, ConsistencyAndSettersClampAsDocumented)
{
    // The setters below edit the record of level 0. Passing false keeps the re-apply count at 0
    // for the table further down.
    m_Quality->SetCurrentIndex(0, false);
    // Three cascades are not kept: 3 goes down to 2, and anything above the range, such as 9, ends
    // at 4.
    m_Quality->SetShadowCascades(3);
    EXPECT_EQ(2, m_Quality->GetCurrent().shadowCascades);
    m_Quality->SetShadowCascades(9);
    EXPECT_EQ(4, m_Quality->GetCurrent().shadowCascades);
    m_Quality->SetAsyncUploadBufferSize(1000);
    EXPECT_EQ(512, m_Quality->GetCurrent().asyncUploadBufferSize);
    m_Quality->SetAsyncUploadTimeSlice(0);
    EXPECT_EQ(1, m_Quality->GetCurrent().asyncUploadTimeSlice);
    m_Quality->SetShadowDistance(-4.0f);
    EXPECT_EQ(0.0f, m_Quality->GetCurrent().shadowDistance);
    // Each component is clamped to 0..1 separately: -1 becomes 0, 0.5 stays and 3 becomes 1.
    m_Quality->SetShadowCascade4Split(Vector3f(-1.0f, 0.5f, 3.0f));
    EXPECT_EQ(Vector3f(0.0f, 0.5f, 1.0f), m_Quality->GetCurrent().shadowCascade4Split);

    struct Case { int antiAliasing; int stored; int reapplied; };
    // The cases build on each other and the count is cumulative. The raw argument is compared
    // before it is clamped: a second 3 differs from the stored 2 and applies again, while 2 equals
    // it and does nothing.
    const Case cases[] = {{3, 2, 1}, {3, 2, 2}, {2, 2, 2}, {0, 0, 3}, {9, 8, 4}};
    for (const Case& c : cases)
    {
        m_Quality->SetAntiAliasing(c.antiAliasing);
        EXPECT_EQ(c.stored, m_Quality->GetCurrent().antiAliasing) << c.antiAliasing;
        EXPECT_EQ(c.reapplied, CountingScreen::reapplied) << c.antiAliasing << ": an equal value does nothing";
    }
    m_Quality->SetAnisotropicTextures(7);
    EXPECT_EQ(2, m_Quality->GetCurrent().anisotropicTextures);
    EXPECT_EQ(2, Texture::GetAnisoLimit()) << "a cheap change is applied at once";
    m_Quality->SetMasterTextureLimit(4);
    EXPECT_EQ(4, Texture::GetMasterTextureLimit());
    m_Quality->SetBlendWeights(3);
    EXPECT_EQ(2, m_Quality->GetCurrent().blendWeights);
}

TEST_F(QualitySettingsTest, OnlyASwitchAskedToAppliesTheExpensiveValues)
{
    // Moves from level 5 to 4 and then to 3. Anti-aliasing differs between the last two, yet false
    // keeps the resolution from being re-applied.
    m_Quality->SetCurrentIndex(4, false);   // anti-aliasing 2
    m_Quality->SetCurrentIndex(3, false);   // anti-aliasing 0
    EXPECT_EQ(0, CountingScreen::reapplied);
    m_Quality->SetCurrentIndex(4, true);
    EXPECT_EQ(1, CountingScreen::reapplied);
    // Asking is not enough: the expensive values must also differ between the old and the new
    // level, and here they do not.
    m_Quality->SetCurrentIndex(5, true);    // the same anti-aliasing and vertical sync
    EXPECT_EQ(1, CountingScreen::reapplied);
}

TEST_F(QualitySettingsTest, TheStrippedLODLevelIsTheFloorWhilePlaying)
{
    m_Quality->SetStrippedMaximumLODLevel(2);
    // The playing flag is global, so it is saved here and restored at the end.
    const bool playing = IsWorldPlaying();
    SetIsWorldPlaying(true);
    // The current level's own maximum is 0, so the result is the larger of 0 and the stripped 2.
    EXPECT_EQ(2, m_Quality->GetEffectiveMaximumLODLevel());
    SetIsWorldPlaying(false);
    EXPECT_EQ(0, m_Quality->GetEffectiveMaximumLODLevel());
    SetIsWorldPlaying(playing);
}

TEST_F(QualitySettingsTest, ALevelChangePushesLODBiasAndMaximumLevelToTheLODGroupManager)
{
    const bool playing = IsWorldPlaying();
    m_Quality->SetStrippedMaximumLODLevel(2);
    SetIsWorldPlaying(true);
    struct Case { int level; float bias; };
    const Case cases[] = { { 0, 0.3f }, { 3, 1.0f }, { 5, 2.0f } };
    for (const Case& c : cases)
    {
        // Overwritten before each switch, so the 2 expected below must come from this switch and
        // not from the previous pass.
        GetLODGroupManager().SetMaximumLOD(-1);
        m_Quality->SetCurrentIndex(c.level, false);
        EXPECT_EQ(GetLODGroupManager().GetLODBias(), c.bias) << c.level;
        EXPECT_EQ(GetLODGroupManager().GetMaximumLOD(), 2) << "the stripped level is the floor while playing";
    }
    m_Quality->SetLODBias(0.75f);
    EXPECT_EQ(GetLODGroupManager().GetLODBias(), 0.75f) << "the setter applies too";
    SetIsWorldPlaying(playing);
}
