// The player over a built game folder holding the demo's fountain: the
// system loads through its stored form, starts on awake, and frame by frame
// on the test's clock its particle count follows burst + rate · t until the
// burst has died, then rate · lifetime; its renderer joins the scene.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Tools/korvi-gamefolder/DemoParticles.h"

TEST(ParticleSystemPlayer, TheFountainsCountFollowsItsRateBurstAndLifetime)
{
    GameFolderOptions options;
    options.demoParticles = true;
    if (RanInFreshProcessOverGameFolder(options))
        return;
    // As the player's main: the world plays from start-up on.
    SetIsWorldPlaying(true);
    ASSERT_NO_FATAL_FAILURE(StartPlayerWithGraphics());
    TimeManager& time = GetTimeManager();
    ManualClock clock;
    clock.now = 10.0;
    time.SetClock(clock.Get());
    time.ResetTime(true);
    PlayerLoadFirstScene();
    GameObject* go = FindLoadedObjectNamed<GameObject>(kDemoFountainName);
    ASSERT_NE(nullptr, go);
    ParticleSystem* fountain = go->QueryComponent<ParticleSystem>();
    ASSERT_NE(nullptr, fountain);
    EXPECT_TRUE(fountain->IsPlaying()) << "plays on awake";
    ParticleSystemRenderer* renderer = go->QueryComponent<ParticleSystemRenderer>();
    ASSERT_NE(nullptr, renderer);
    EXPECT_EQ(1, renderer->GetMaterialCount());
    bool inScene = false;

    const float frame = 0.02f;
    const float steady = kDemoFountainRate * kDemoFountainLifetime;
    int checkedEarly = 0, checkedSteady = 0;
    for (int i = 0; i < 175; ++i)
    {
        clock.now += frame;
        PlayerLoop(false, false, nullptr);
        const float t = float(fountain->GetState().numLoops) * fountain->GetLengthInSec() + fountain->GetSecPosition();
        const float count = float(fountain->GetParticleCount());
        inScene = inScene || renderer->IsInScene();
        if (t > 0.05f && t < kDemoFountainLifetime - 0.05f)
        {
            EXPECT_NEAR(float(kDemoFountainBurst) + kDemoFountainRate * t, count, 1.0f) << "at " << t << " s";
            ++checkedEarly;
        }
        else if (t > kDemoFountainLifetime + 0.05f)
        {
            EXPECT_NEAR(steady, count, 2.0f) << "at " << t << " s";
            ++checkedSteady;
        }
    }
    EXPECT_GT(checkedEarly, 50);
    EXPECT_GT(checkedSteady, 30);
    EXPECT_TRUE(inScene) << "the renderer joins the scene with its system's bounds";
    ASSERT_TRUE(PlayerCleanup(true));
    DestroyGfxDevice();
    SetIsWorldPlaying(false);
}
