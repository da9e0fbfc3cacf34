// Reverb zones: the preset rules (a table preset overrides the stored
// values, the user preset keeps them, the rolloff factor always becomes 0),
// the clamps, when the kit reverb receives a change, the listing with the
// audio manager (also with audio disabled) and the kit restart.
#include <gtest/gtest.h>
#include <limits>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/ReverbPresets.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // The fixture runs each test against an installed kit with the real backend and the manager
    // that comes with it. Game objects made by Zone are remembered in a list, so a test may make
    // several zones and leave them all to TearDown.
    class AudioReverbZoneTest : public testing::Test
    {
    protected:
        void SetUp() override { Start(true); }
        // The disable flag is written before AwakeFromLoad, so the manager already wakes with
        // audio on or off. Setting it afterwards would test a manager that had started the other
        // way.
        void Start(bool audio)
        {
            kit.Install(AudioKitLayer::Backend::Real, false);
            manager = kit.manager;
            manager->m_DisableAudio = !audio;
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        // The objects go first, while the manager and the kit still exist, because a dying zone
        // has a kit reverb to release and a manager's list to leave.
        void TearDown() override
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            kit.Remove();
        }
        // The position is set before the component is added, so the first push to the kit already
        // carries it.
        AudioReverbZone* Zone(const Vector3f& position = Vector3f(0, 0, 0))
        {
            GameObject& gameObject = CreateGameObject("Cave", "Transform", nullptr);
            objects.push_back(&gameObject);
            gameObject.GetComponentTransform().SetPosition(position);
            AddComponent(gameObject, "AudioReverbZone");
            return gameObject.QueryComponent<AudioReverbZone>();
        }
        // Reads the properties back from the kit reverb and not from the zone's fields, so a
        // setter that stores a value without pushing it is caught. The zone must have a kit
        // reverb, which rules this helper out when audio is disabled.
        static FMOD_REVERB_PROPERTIES KitProperties(AudioReverbZone* zone)
        {
            FMOD_REVERB_PROPERTIES properties = {};
            EXPECT_EQ(zone->GetFMODReverb()->getProperties(&properties), FMOD_OK);
            return properties;
        }
        // Stored values a zone was loaded with: every property away from the presets.
        static void StoreOwnValues(AudioReverbZone* zone)
        {
            // The user preset comes first because a preset change resets the rolloff factor to 0;
            // a 4 stored before it would be lost.
            zone->SetReverbPreset(kReverbPresetUser);
            zone->SetRoom(-123);
            zone->SetDecayTime(7.5f);
            zone->SetRoomRolloffFactor(4.0f);
        }

        AudioManagerOnPullKit kit;
        AudioManager* manager = nullptr;
        std::vector<GameObject*> objects;
    };

    // Repeats the fixture with audio disabled, where a zone has no kit reverb to talk to.
    class AudioReverbZoneWithoutAudio : public AudioReverbZoneTest
    {
    protected:
        void SetUp() override { Start(false); }
    };
}

TEST_F(AudioReverbZoneTest, AZoneStartsWithPresetOneAndNoRolloff)
{
    AudioReverbZone* zone = Zone();
    EXPECT_EQ(zone->GetReverbPreset(), 1);
    EXPECT_EQ(zone->GetMinDistance(), 10.0f);
    EXPECT_EQ(zone->GetMaxDistance(), 15.0f);
    // From here to the reverb level, the expected numbers are those of preset row 1, copied into
    // the fields of a new zone.
    EXPECT_EQ(zone->GetRoom(), -1000);
    EXPECT_EQ(zone->GetRoomHF(), -100);
    EXPECT_FLOAT_EQ(zone->GetDecayTime(), 1.49f);
    EXPECT_EQ(zone->GetReflections(), -2602);
    EXPECT_EQ(zone->GetReverb(), 200);
    EXPECT_EQ(zone->GetRoomRolloffFactor(), 0.0f);
    ASSERT_NE(zone->GetFMODReverb(), nullptr);
    bool active = false;
    ASSERT_EQ(zone->GetFMODReverb()->getActive(&active), FMOD_OK);
    EXPECT_TRUE(active);
    EXPECT_TRUE(zone->IsListed());
    // The field and the kit are compared separately: this one shows that the preset was also
    // pushed when the zone was made.
    EXPECT_EQ(KitProperties(zone).DecayTime, 1.49f);
}

TEST_F(AudioReverbZoneTest, ATablePresetOverridesTheStoredValuesAndTheUserPresetKeepsThem)
{
    struct Case
    {
        int preset;
        int room;
        float decay;
    };
    // Presets 5 and 0 are table rows and win over the stored -123 and 7.5. The numbers 27, 100 and
    // -1 have no row, so the stored values stay.
    const Case cases[] = {{5, -1000, 0.5f}, {27, -123, 7.5f}, {100, -123, 7.5f}, {-1, -123, 7.5f}, {0, -10000, 1.0f}};
    for (const Case& c : cases)
    {
        AudioReverbZone* zone = Zone();
        StoreOwnValues(zone);
        zone->SetReverbPreset(c.preset);
        // Stored again because choosing a table preset has just overwritten them. For preset 5 the
        // zone now holds -123 and 7.5, and the load below must turn them back into -1000 and 0.5.
        zone->SetRoom(-123);
        zone->SetDecayTime(7.5f);
        zone->SetRoomRolloffFactor(4.0f);
        zone->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(zone->GetRoom(), c.room) << c.preset;
        EXPECT_FLOAT_EQ(zone->GetDecayTime(), c.decay) << c.preset;
        // The rolloff factor of 4 is lost in every case, even for the user preset, which keeps the
        // other stored values.
        EXPECT_EQ(zone->GetRoomRolloffFactor(), 0.0f) << c.preset;
        const FMOD_REVERB_PROPERTIES kit = KitProperties(zone);
        EXPECT_EQ(kit.Room, c.room) << c.preset;
        if (GetReverbPresetRow(c.preset) == nullptr)
        {
            // The zone has no fields for the environment, the flags or the modulation time, so for
            // a user preset these can come only from row 0.
            EXPECT_EQ(kit.Environment, -1) << "the user preset lies over row 0";
            EXPECT_EQ(kit.Flags, 0x33Fu);
            EXPECT_EQ(kit.ModulationTime, 0.25f);
        }
    }
}

TEST_F(AudioReverbZoneTest, SettersClampBeforeTheKitSeesTheValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    AudioReverbZone* zone = Zone();
    // The zone starts with 10 and 15. A minimum of 20 passes the maximum, which is raised to 20
    // with it.
    zone->SetMinDistance(20.0f);
    EXPECT_EQ(zone->GetMinDistance(), 20.0f);
    EXPECT_EQ(zone->GetMaxDistance(), 20.0f) << "the maximum follows the corrected minimum";
    zone->SetMinDistance(-3.0f);
    EXPECT_EQ(zone->GetMinDistance(), 0.0f);
    // NaN falls to the lower bound of the maximum distance, which is the current minimum, here 0.
    zone->SetMaxDistance(nan);
    EXPECT_EQ(zone->GetMaxDistance(), 0.0f);
    FMOD_VECTOR position;
    float minimum = -1.0f, maximum = -1.0f;
    ASSERT_EQ(zone->GetFMODReverb()->get3DAttributes(&position, &minimum, &maximum), FMOD_OK);
    EXPECT_EQ(minimum, 0.0f);
    EXPECT_EQ(maximum, 0.0f);

    // With a table preset the kit would be given the row's values; the user preset makes the
    // clamped fields visible in the kit checks at the end.
    zone->SetReverbPreset(kReverbPresetUser);
    struct Case
    {
        const char* what;
        float got, expected;
    };
    zone->SetRoom(500);
    const float room = static_cast<float>(zone->GetRoom());
    zone->SetReflections(5000);
    const float reflections = static_cast<float>(zone->GetReflections());
    zone->SetHFReference(100.0f);
    const float hf = zone->GetHFReference();
    zone->SetLFReference(5000.0f);
    const float lf = zone->GetLFReference();
    zone->SetReflectionsDelay(nan);
    const float delay = zone->GetReflectionsDelay();
    zone->SetDensity(-5.0f);
    const float density = zone->GetDensity();
    const Case cases[] = {{"room 500", room, 0.0f},       {"reflections 5000", reflections, 1000.0f}, {"HF reference 100", hf, 1000.0f},
                          {"LF reference 5000", lf, 1000.0f}, {"reflections delay NaN", delay, 0.0f},   {"density -5", density, 0.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(KitProperties(zone).Room, 0);
    EXPECT_EQ(KitProperties(zone).HFReference, 1000.0f);
}

TEST_F(AudioReverbZoneTest, APresetChangeReachesTheKitAtOnce)
{
    AudioReverbZone* zone = Zone();
    StoreOwnValues(zone);
    // Choosing the preset that is already set must not reload anything, or the stored -123 would
    // be lost.
    zone->SetReverbPreset(kReverbPresetUser);
    EXPECT_EQ(zone->GetRoom(), -123) << "the same preset again changes nothing";
    EXPECT_EQ(KitProperties(zone).Room, -123);

    zone->SetReverbPreset(12);
    EXPECT_EQ(zone->GetRoomHF(), -4000) << "the fields change at once";
    EXPECT_EQ(KitProperties(zone).RoomHF, -4000) << "and so does the kit reverb, with nothing else pushed";
    // An update of the manager must not bring back older values.
    manager->Update();
    EXPECT_EQ(KitProperties(zone).RoomHF, -4000);

    // Back to the user preset: the zone's own values (the table's, now) play.
    zone->SetReverbPreset(kReverbPresetUser);
    EXPECT_EQ(KitProperties(zone).RoomHF, -4000);
    // Under the user preset a single setter is enough to change what the kit plays.
    zone->SetRoom(-500);
    EXPECT_EQ(KitProperties(zone).Room, -500);
}

TEST_F(AudioReverbZoneTest, TheManagerMovesListedZonesAndRemakesThemAfterARestart)
{
    AudioReverbZone* zone = Zone(Vector3f(1, 2, 3));
    // Only the transform moves here; the manager's update has to carry the new position to the
    // kit.
    zone->GetGameObject().GetComponentTransform().SetPosition(Vector3f(7, 8, 9));
    manager->Update();
    FMOD_VECTOR position;
    float minimum = 0, maximum = 0;
    ASSERT_EQ(zone->GetFMODReverb()->get3DAttributes(&position, &minimum, &maximum), FMOD_OK);
    EXPECT_EQ(position.x, 7.0f);
    EXPECT_EQ(position.z, 9.0f);

    zone->SetEnabled(false);
    EXPECT_FALSE(zone->IsListed());
    ASSERT_NE(zone->GetFMODReverb(), nullptr) << "a disabled zone keeps its kit reverb";
    bool active = true;
    zone->GetFMODReverb()->getActive(&active);
    EXPECT_FALSE(active);
    zone->SetEnabled(true);
    // Enabling the zone again must list it once, not add a second entry.
    EXPECT_EQ(manager->GetReverbZoneCount(), 1u);

    zone->SetReverbPreset(3);
    // The restart replaces the kit reverb, so its pointer is fetched again below. The -454 belongs
    // to row 3, chosen just before.
    manager->ShutdownReinitializeAndReload();
    ASSERT_NE(zone->GetFMODReverb(), nullptr);
    EXPECT_EQ(KitProperties(zone).RoomHF, -454) << "the new kit reverb has the zone's values";
}

TEST_F(AudioReverbZoneWithoutAudio, AZoneIsListedWithoutAKitReverb)
{
    AudioReverbZone* zone = Zone();
    EXPECT_TRUE(zone->IsListed());
    EXPECT_EQ(zone->GetFMODReverb(), nullptr);
    // A setter, the zone's own update and the manager's update all have to cope with a null kit
    // reverb, and none of them may create one.
    zone->SetMinDistance(3.0f);
    zone->Update();
    manager->Update();
    EXPECT_EQ(zone->GetFMODReverb(), nullptr);
}
