// The listener on the real kit's pull output: what it hands to the kit's
// listener 0 (position, zero first velocity, the orientation's order and
// normalisation), which listener is the manager's, and the frame update
// mode of a listener without a rigid body.
#include <gtest/gtest.h>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // Each test gets its own manager on the real kit through AudioManagerOnPullKit, and objects
    // keeps the game objects made on the way so that TearDown can destroy them.
    class AudioListenerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            kit.Install(AudioKitLayer::Backend::Real, true);
            manager = kit.manager;
        }
        void TearDown() override
        {
            // The game objects go while the manager still exists, so that their listeners can
            // unregister from it; kit.Remove() must therefore come last.
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            kit.Remove();
        }
        AudioListener* NewListener(const Vector3f& position)
        {
            GameObject& gameObject = CreateGameObject("Ears", "Transform", nullptr);
            objects.push_back(&gameObject);
            // The position is set before the component is added, because adding it registers the
            // listener and already sends a first position to the kit.
            gameObject.GetComponentTransform().SetPosition(position);
            AddComponent(gameObject, "AudioListener");
            return gameObject.QueryComponent<AudioListener>();
        }
        void KitListener(FMOD_VECTOR& position, FMOD_VECTOR& velocity, FMOD_VECTOR& forward, FMOD_VECTOR& up)
        {
            // A failed ASSERT here leaves only this helper, not the calling test, which would then
            // go on with unset vectors.
            ASSERT_EQ(manager->GetFMODSystem()->get3DListenerAttributes(0, &position, &velocity, &forward, &up), FMOD_OK);
        }

        AudioManagerOnPullKit kit;
        AudioManager* manager = nullptr;
        std::vector<GameObject*> objects;
    };
}

// The far start position matters: a velocity measured from the origin would be very large here, so
// the zeros show that the first update has no earlier position to measure from. No manager update
// is called, so these values come from the registration itself.
TEST_F(AudioListenerTest, AFarListenerStartsWithZeroVelocityAndItsOrientation)
{
    AudioListener* listener = NewListener(Vector3f(1000.0f, 20.0f, -300.0f));
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(listener->IsAddedToManager());
    FMOD_VECTOR p, v, f, u;
    KitListener(p, v, f, u);
    EXPECT_EQ(p.x, 1000.0f);
    EXPECT_EQ(p.y, 20.0f);
    EXPECT_EQ(p.z, -300.0f);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(f.z, 1.0f) << "forward reaches the kit before up";
    EXPECT_EQ(u.y, 1.0f);
    EXPECT_EQ(listener->GetVelocity().x, 0.0f);
}

TEST_F(AudioListenerTest, TheFirstRegisteredOfTwoListenersIsTheManagers)
{
    AudioListener* first = NewListener(Vector3f(1.0f, 0.0f, 0.0f));
    AudioListener* second = NewListener(Vector3f(2.0f, 0.0f, 0.0f));
    EXPECT_EQ(manager->GetAudioListener(), first);
    // Disabling takes the first listener out of the manager's list, which moves the second to the
    // front. Enabling appends, so the order becomes second, first.
    first->SetEnabled(false);
    EXPECT_EQ(manager->GetAudioListener(), second);
    first->SetEnabled(true);
    EXPECT_EQ(manager->GetAudioListener(), second) << "re-enabling registers it last";
}

TEST_F(AudioListenerTest, WithoutARigidBodyTheListenerUpdatesPerFrame)
{
    AudioListener* listener = NewListener(Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(AudioManager::GetAutomaticUpdateMode(&listener->GetGameObject()), 2);
    // The first fixed step settles the update mode at 2. The move that follows must then stay
    // unseen by the next fixed step and reach the kit with manager->Update().
    manager->FixedUpdate();
    EXPECT_EQ(listener->GetVelocityUpdateMode(), 2);
    listener->GetGameObject().GetComponentTransform().SetPosition(Vector3f(0.0f, 0.0f, 5.0f));
    manager->FixedUpdate();
    FMOD_VECTOR p, v, f, u;
    KitListener(p, v, f, u);
    EXPECT_EQ(p.z, 0.0f) << "not in the fixed step";
    manager->Update();
    KitListener(p, v, f, u);
    EXPECT_EQ(p.z, 5.0f);
}
