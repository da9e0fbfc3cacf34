// Gradients from C#, over the real runtime: keys read back in their stored
// (quantised) form, the logged refusals that leave the keys as they were,
// and evaluation with the time held to 0..1.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    class GradientBindingsTest : public ScriptObjectsTest
    {
    protected:
        GradientBindingsTest() : ScriptObjectsTest("GUIScripts") {}
    };
}

TEST_F(GradientBindingsTest, KeysReadBackQuantisedToBytesAnd16BitTimesWithColourAlphaOne)
{
    // 0.5 is stored as 128 of 255, 0.3 as 77, the time 0.5 as 32768 of
    // 65535; a colour key's own alpha is not kept.
    float red = 0.5f, alpha = 0.3f, time = 0.5f;
    EXPECT_EQ("0.5019608 1 @0.5000076 | 1 1 @1 / 0.3019608 @0.5000076 | 1 @1", CallString("GradientKeysReadBack", {&red, &alpha, &time}));
    // A gradient holds two keys of each kind at least: a single key is
    // stretched over the whole range.
    time = 0.25f;
    const std::string single = CallString("GradientSingleKeys", {&red, &alpha, &time});
    EXPECT_EQ("0.5019608 1 @0 | 0.5019608 1 @1 / 0.3019608 @0 | 0.3019608 @1", single);
}

TEST_F(GradientBindingsTest, RefusedKeyArraysAreLoggedAndLeaveBothKeySetsUnchanged)
{
    const std::string unchanged = "2 2: 1 1 @0.2500038 | 0 1 @1 / 0.5019608 @0.7499962 | 1 @1";
    struct Case
    {
        const char* how;
        int colors, alphas;
        const char* keys;
        const char* logged;
    };
    const Case cases[] = {
        {"colorKeys", 9, 0, nullptr, "Max number of color keys is 8 (given 9)"},
        {"alphaKeys", 0, 9, nullptr, "Max number of alpha keys is 8 (given 9)"},
        {"colorKeys", -1, 0, nullptr, "SetKeys: Invalid input ColorKey array"},
        {"SetKeys", 2, -1, nullptr, "SetKeys: Invalid input AlphaKey array"},
        // The alpha keys are not looked at once the colour keys are refused.
        {"SetKeys", 9, -1, nullptr, "Max number of color keys is 8 (given 9)"},
        {"colorKeys", 8, 0, "8 2: ", nullptr},
        {"SetKeys", 3, 2, "3 2: ", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.how << " " << c.colors << " " << c.alphas);
        LogCapture capture;
        const std::string keys = CallString("GradientSetCounts", {String(c.how), const_cast<int*>(&c.colors), const_cast<int*>(&c.alphas)});
        if (c.logged != nullptr)
        {
            EXPECT_EQ(unchanged, keys);
            EXPECT_NE(std::string::npos, capture.Text().find(c.logged)) << capture.Text();
            if (std::string(c.logged).find("color keys") != std::string::npos)
            {
                EXPECT_EQ(std::string::npos, capture.Text().find("Invalid input AlphaKey")) << "one message only: " << capture.Text();
            }
        }
        else
        {
            EXPECT_EQ(0u, keys.find(c.keys)) << keys;
            EXPECT_EQ("", capture.Text());
        }
    }
}

TEST_F(GradientBindingsTest, EvaluationHoldsTheTimeToTheGradientsEnds)
{
    MonoArray* times = mono_array_new(mono_domain_get(), mono_get_single_class(), 5);
    const float values[] = {-1, 0, 0.5f, 1, 2};
    for (int i = 0; i < 5; i++)
        mono_array_set(times, float, i, values[i]);
    const std::string red = CallString("GradientEvaluate", {times});
    // The middle is the byte the gradient blends to, 127 of 255.
    EXPECT_EQ("0 0 0.4980392 1 1", red);
}
