// The Time and Random script classes from C#, over the real runtime: the
// time manager's clamps and refusals as scripts see them, 64-bit clocks read
// without losing the fraction, and the script generator's seeding, state
// round trip, ranges and shapes against its exact integer sequence. The time
// manager is a fresh one put into the manager context for each test; the
// script generator's state is saved and put back around each test.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Testing/LogCapture.h"

namespace
{
    using ScriptApiTest::CallScriptString;
    using ScriptApiTest::CallScriptValue;

    class TimeBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            m_Previous = GetManagerPtrFromContext(ManagerContext::kTimeManager);
            m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            m_Time->Reset();
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        }
        void TearDown() override
        {
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Previous);
            DestroySingleObject(m_Time);
        }
        float SetFloat(const char* method, float value)
        {
            std::vector<void*> args = {&value};
            return CallScriptValue<float>("TimeScripts", method, args);
        }

        Object* m_Previous = nullptr;
        TimeManager* m_Time = nullptr;
    };

    class RandomBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            m_Saved = GetScriptingRand().GetState();
        }
        void TearDown() override { GetScriptingRand().SetState(m_Saved); }

        RandState m_Saved{};
    };
}

TEST_F(TimeBindingsTest, TheStepSettersClampAsTheTimeManagerDoes)
{
    struct Case
    {
        const char* setter;
        float fixedBefore;
        float value;
        float expected;
    };
    const Case cases[] = {
        {"SetFixedDeltaTime", 0.02F, 0.0F, 0.0001F},
        {"SetFixedDeltaTime", 0.02F, 20.0F, 10.0F},
        {"SetFixedDeltaTime", 0.02F, std::numeric_limits<float>::quiet_NaN(), 0.0001F},
        {"SetFixedDeltaTime", 0.02F, 0.05F, 0.05F},
        {"SetMaximumDeltaTime", 0.02F, 0.01F, 0.02F},
        {"SetMaximumDeltaTime", 0.02F, 0.25F, 0.25F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(c.value));
        m_Time->SetFixedDeltaTime(c.fixedBefore);
        EXPECT_EQ(c.expected, SetFloat(c.setter, c.value));
    }
    // Lowering the fixed step keeps the raised maximum; raising it above the maximum lifts the maximum.
    SetFloat("SetFixedDeltaTime", 0.02F);
    EXPECT_EQ(0.02F, SetFloat("SetMaximumDeltaTime", 0.01F));
    SetFloat("SetFixedDeltaTime", 0.005F);
    EXPECT_EQ(0.02F, m_Time->GetMaximumDeltaTime());
    SetFloat("SetMaximumDeltaTime", 0.3F);
    SetFloat("SetFixedDeltaTime", 0.5F);
    EXPECT_EQ(0.5F, m_Time->GetMaximumDeltaTime());
}

TEST_F(TimeBindingsTest, ATimeScaleOutsideZeroToAHundredIsLoggedAndKept)
{
    struct Case
    {
        float value;
        float expected;
        bool logged;
    };
    const Case cases[] = {
        {100.0F, 100.0F, false}, {0.0F, 0.0F, false}, {0.5F, 0.5F, false},
        {100.5F, 0.5F, true},    {-1.0F, 0.5F, true}, {std::numeric_limits<float>::quiet_NaN(), 0.5F, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        LogCapture capture;
        EXPECT_EQ(c.expected, SetFloat("SetTimeScale", c.value));
        EXPECT_EQ(c.logged, capture.Text().find("Time.timeScale is out of range. Needs to be between 0 and 100.") != std::string::npos)
            << capture.Text();
    }
    int rate = 30;
    std::vector<void*> args = {&rate};
    EXPECT_EQ(30, CallScriptValue<int>("TimeScripts", "SetCaptureFramerate", args));
    rate = -4;
    EXPECT_EQ(-4, CallScriptValue<int>("TimeScripts", "SetCaptureFramerate", args));
}

TEST_F(TimeBindingsTest, ClocksFarFromStartUpKeepTheirFractionSinceTheSceneLoaded)
{
    // A billion seconds in, a float alone cannot hold a quarter second: the
    // time since the scene loaded is taken in 64 bits before it is narrowed.
    const double loadedAt = 1.0e9;
    m_Time->SetClocks(loadedAt, loadedAt, loadedAt, 7);
    m_Time->DidFinishLoadingScene();
    m_Time->SetClocks(loadedAt + 0.5, loadedAt + 0.25, loadedAt + 0.25, 9);
    EXPECT_EQ("1E+09 0.25 1E+09 0 9 0", CallScriptString("TimeScripts", "Clocks"));
}

TEST_F(RandomBindingsTest, SeedingGivesTheGoldenStateAndSeedReadsTheFirstWord)
{
    int seed = 0, draws = 0;
    std::vector<void*> args = {&seed, &draws};
    EXPECT_EQ(0, CallScriptValue<int>("RandomScripts", "SeedAfterInitState", args));
    const RandState zero = GetScriptingRand().GetState();
    EXPECT_EQ(0u, zero.x);
    EXPECT_EQ(1u, zero.y);
    EXPECT_EQ(1812433254u, zero.z);
    EXPECT_EQ(1900727103u, zero.w);

    seed = 42;
    EXPECT_EQ(42, CallScriptValue<int>("RandomScripts", "SeedAfterInitState", args));
    draws = 1;
    Rand expected(42);
    EXPECT_EQ(static_cast<int>(expected.y), CallScriptValue<int>("RandomScripts", "SeedAfterInitState", args));
    EXPECT_TRUE(CallScriptValue<bool>("RandomScripts", "StateRepeatsDraws"));
}

TEST_F(RandomBindingsTest, RangesFollowTheIntegerAndFloatRules)
{
    GetScriptingRand().SetSeed(7);
    const RandState before = GetScriptingRand().GetState();
    int min = 5, max = 5;
    std::vector<void*> args = {&min, &max};
    EXPECT_EQ(5, CallScriptValue<int>("RandomScripts", "RangeInt", args));
    const RandState after = GetScriptingRand().GetState();
    EXPECT_TRUE(before.x == after.x && before.w == after.w) << "equal bounds draw nothing";

    float fmin = 1.0F, fmax = 1.0F;
    std::vector<void*> fargs = {&fmin, &fmax};
    EXPECT_EQ(1.0F, CallScriptValue<float>("RandomScripts", "Range", fargs));

    struct Case
    {
        int min, max;
        const char* span;
    };
    const Case cases[] = {{0, 10, "0 9"}, {10, 0, "1 10"}, {-3, -1, "-3 -2"}};
    for (const Case& c : cases)
    {
        int lo = c.min, hi = c.max, count = 2000;
        std::vector<void*> spanArgs = {&lo, &hi, &count};
        EXPECT_EQ(c.span, CallScriptString("RandomScripts", "RangeIntSpan", spanArgs)) << c.min << ".." << c.max;
    }
    // The integer draw follows the generator exactly.
    GetScriptingRand().SetSeed(3);
    Rand mirror(3);
    min = 0;
    max = 1000;
    EXPECT_EQ(static_cast<int>(mirror.Get() % 1000u), CallScriptValue<int>("RandomScripts", "RangeInt", args));
}

TEST_F(RandomBindingsTest, ValueNeverReachesOneEvenWhenAllItsBitsAreSet)
{
    // x = 0 and w = 0x7FFFF0 make the next word's low 23 bits all ones.
    GetScriptingRand().SetState(RandState{0u, 1u, 2u, 0x7FFFF0u});
    const float top = CallScriptValue<float>("RandomScripts", "Value");
    EXPECT_LT(top, 1.0F);
    EXPECT_EQ(8388607.0F / 8388608.0F, top);
    // And so Range(0, 1) gives 0 for that word, never below.
    GetScriptingRand().SetState(RandState{0u, 1u, 2u, 0x7FFFF0u});
    float fmin = 0.0F, fmax = 1.0F;
    std::vector<void*> args = {&fmin, &fmax};
    const float ranged = CallScriptValue<float>("RandomScripts", "Range", args);
    EXPECT_GE(ranged, 0.0F);
    EXPECT_LT(ranged, 1.0e-6F);
}

TEST_F(RandomBindingsTest, DirectionsAreUnitAndRotationsHaveANonNegativeW)
{
    GetScriptingRand().SetSeed(11);
    int count = 500;
    std::vector<void*> args = {&count};
    EXPECT_EQ("", CallScriptString("RandomScripts", "CheckShapes", args));
}
