// The script math from C#, over the real runtime: half floats both ways
// (truncating, denormals, signed zero, infinity), powers of two, the gamma
// curves, the gradient noise, the quaternion, matrix and box calls with the cases their
// definitions single out, the animation curve's keys, indices and wrap
// modes, a curve released twice, and all of it again from a worker thread,
// which no thread check refuses.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "Runtime/Export/MathBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/LogCapture.h"

namespace
{
    class MathBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override { MonoTest::Manager(); }

        static std::string Call(const char* method, std::vector<void*> args) { return ScriptApiTest::CallScriptString("MathScripts", method, std::move(args)); }
        template<class T>
        static T Value(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptValue<T>("MathScripts", method, std::move(args));
        }
        static void* Str(const char* text) { return mono_string_new(mono_domain_get(), text); }
        static uint32_t Bits(float f)
        {
            uint32_t bits;
            memcpy(&bits, &f, sizeof(bits));
            return bits;
        }
    };
}

TEST_F(MathBindingsTest, HalfFloatsTruncateAndComeBackExactly)
{
    const std::pair<float, int> toHalf[] = {
        {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65520.0f, 0x7BFF}, {65536.0f, 0x7C00}, {0.0f, 0x0000}, {-0.0f, 0x8000},
        {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -26), 0x0000}, {INFINITY, 0x7C00}, {0.333333f, 0x3555},
    };
    for (const auto& c : toHalf)
    {
        float value = c.first;
        EXPECT_EQ(c.second, Value<int>("FloatToHalf", {&value})) << value;
    }
    const std::pair<int, float> toFloat[] = {
        {0x3C00, 1.0f}, {0x8000, -0.0f}, {0x7C00, INFINITY}, {0x0001, std::ldexp(1.0f, -24)}, {0x03FF, std::ldexp(1023.0f, -24)},
        {0xC000, -2.0f}, {0x7BFF, 65504.0f}, {0x0000, 0.0f},
    };
    for (const auto& c : toFloat)
    {
        int half = c.first;
        EXPECT_EQ(Bits(c.second), Bits(Value<float>("HalfToFloat", {&half}))) << std::hex << half;
    }
    // Every half, NaNs included, widens as the engine's own conversion does,
    // and every half that is a number survives the round trip bit for bit.
    for (int half = 0; half < 0x10000; half++)
    {
        ASSERT_EQ(Bits(::HalfToFloat(static_cast<uint16_t>(half))), Bits(MathBindings::HalfToFloat(static_cast<uint16_t>(half)))) << std::hex << half;
        if ((half & 0x7C00) == 0x7C00 && (half & 0x03FF) != 0)
            continue;
        const float f = MathBindings::HalfToFloat(static_cast<uint16_t>(half));
        ASSERT_EQ(half, MathBindings::FloatToHalf(f)) << std::hex << half;
    }
}

TEST_F(MathBindingsTest, PowersOfTwoAndGammaCurvesAtTheirEdges)
{
    const std::pair<int, const char*> powers[] = {
        {0, "0 0 True"}, {1, "1 1 True"}, {3, "4 4 False"}, {5, "4 8 False"}, {6, "8 8 False"}, {8, "8 8 True"}, {100, "128 128 False"}, {96, "128 128 False"},
    };
    for (const auto& c : powers)
    {
        int value = c.first;
        EXPECT_EQ(c.second, Call("PowersOfTwo", {&value})) << value;
    }
    struct Gamma
    {
        float value, toGamma, toLinear;
    };
    const Gamma gammas[] = {
        {1.0f, 1.0f, 1.0f},
        {-1.0f, 0.0f, -1.0f / 12.92f},
        {2.0f, std::pow(2.0f, 0.45454547f), std::pow(2.0f, 2.2f)},
        {0.002f, 0.002f * 12.92f, 0.002f / 12.92f},
        {0.5f, 1.055f * std::pow(0.5f, 0.41666666f) - 0.055f, std::pow((0.5f + 0.055f) / 1.055f, 2.4f)},
    };
    for (const Gamma& g : gammas)
    {
        EXPECT_FLOAT_EQ(g.toGamma, MathBindings::LinearToGammaSpace(g.value));
        EXPECT_FLOAT_EQ(g.toLinear, MathBindings::GammaToLinearSpace(g.value));
    }
    float one = 1.0f;
    EXPECT_EQ("1 1", Call("Gamma", {&one}));
}

TEST_F(MathBindingsTest, PerlinNoiseIsTheGradientNoiseMovedTowardsZeroToOne)
{
    struct Case
    {
        float x, y, noise;
    };
    // The raw noise worked out by hand: 0 on the lattice, mirrored about
    // both axes, repeating every 256.
    const Case cases[] = {
        {0.5f, 0.5f, -0.25f}, {3.7f, 2.2f, 0.24925003f}, {-3.7f, 2.2f, 0.24925003f}, {3.7f, -2.2f, 0.24925003f},
        {0.0f, 0.0f, 0.0f}, {12.0f, -300.0f, 0.0f}, {256.5f, 0.5f, -0.25f},
    };
    for (Case c : cases)
        EXPECT_FLOAT_EQ((c.noise + 0.69f) / 1.483f, Value<float>("Noise", {&c.x, &c.y})) << c.x << ", " << c.y;
}

TEST_F(MathBindingsTest, RotationsMatricesAndBoxesGiveTheirDefinedAnswers)
{
    const std::pair<const char*, const char*> rotations[] = {
        {"Inverse", "-1 -2 -3 4"},
        // The opposite quaternion is flipped first: halfway is q itself.
        {"LerpOpposite", "0.5 0.5 0.5 0.5"},
        {"LerpClamped", "True"},
        {"LerpUnclamped", "True"},
        {"AxisAngleZero", "0 0 0 1"},
        {"LookZero", "0 0 0 1"},
        {"Euler", "30 60 90"},
        {"ToAngleAxis", "90 1"},
        {"IdentityAngleAxis", "0 1"},
        {"RotateTowards", "0 1"},
    };
    for (const auto& c : rotations)
    {
        LogCapture capture;
        EXPECT_EQ(c.second, Call("Rotations", {Str(c.first)})) << c.first;
        if (std::string(c.first) == "LookZero")
        {
            EXPECT_EQ(1u, capture.Count("Look rotation viewing vector is zero")) << capture.Text();
        }
    }
    const std::string slerp = Call("Rotations", {Str("Slerp")});
    EXPECT_EQ(slerp.substr(slerp.find(" / ") + 3), slerp.substr(0, slerp.find(" / "))) << "t is clamped to 1";

    const std::pair<const char*, const char*> matrices[] = {
        {"Determinant", "24"},
        {"Inverse", "0.5 -0.5 -0.6666667"},
        {"Transpose", "1 2"},
        {"Singular", "False"},
        {"Identity", "False True"},
        {"Ortho", "0.5"},
        {"Perspective", "1"},
        {"Bounds", "True False 4 True 4 1 0.5"},
    };
    for (const auto& c : matrices)
        EXPECT_EQ(c.second, Call("Matrices", {Str(c.first)})) << c.first;
}

TEST_F(MathBindingsTest, CurveKeysAreSortedAndBadIndicesRaiseWithTheCallsName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Sorted", "1 2 3 3"},
        {"Evaluate", "10 30 10"},
        {"AddKey", "1 4 1 1.5 2 3 9"},
        {"MoveKey", "2 2 3 5"},
        {"RemoveKey", "1 3"},
        {"RemoveKeyMinusOne", "IndexOutOfRangeException: RemoveKey"},
        {"RemoveKeyLength", "IndexOutOfRangeException: RemoveKey"},
        {"GetKeyPast", "IndexOutOfRangeException: GetKey"},
        {"MoveKeyPast", "IndexOutOfRangeException: MoveKey"},
        {"SmoothTangentsPast", "IndexOutOfRangeException: SmoothTangents"},
        {"WrapModes", "8 2 4 20"},
        {"Empty", "0 0"},
        // Released twice: the second release finds nothing to free.
        {"CleanupTwice", "cleaned GetRef"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Call("Curve", {Str(c.first)})) << c.first;

    // A new curve clamps at both ends internally and keeps the default rotation order.
    MonoObject* curve = ScriptApiTest::CallScript("MathScripts", "MakeCurve");
    const AnimationCurve* native = static_cast<const AnimationCurve*>(Scripting::GetCachedPtrFromScriptingWrapper(curve));
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(2, native->GetPreInfinityInternal());
    EXPECT_EQ(2, native->GetPostInfinityInternal());
    EXPECT_EQ(4, native->GetRotationOrder());
    EXPECT_EQ(2, native->GetKeyCount());
}

TEST_F(MathBindingsTest, TheMathAnswersTheSameOnAWorkerThread)
{
    const std::string expected = std::to_string(0x3C00) + " 4 8 False -1 -2 -3 4 1 2 3 3 24 0.2966959";
    EXPECT_EQ(expected, Call("FromWorkerThread", {}));
}
