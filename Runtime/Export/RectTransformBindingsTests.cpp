// Rect transforms from C#, over the real runtime: a layout setter stores a
// value only when it differs beyond the rectangle's float tolerance, and
// the driven-property rows keep nothing in this player.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"

namespace
{
    class RectTransformBindingsTest : public ScriptObjectsTest
    {
    protected:
        RectTransformBindingsTest() : ScriptObjectsTest("GUIScripts") {}

        UI::RectTransform& MakeRect(const char* name)
        {
            GameObject& gameObject = CreateGameObject(name, "RectTransform", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            return static_cast<UI::RectTransform&>(gameObject.GetComponentTransform());
        }
        std::string Layout(UI::RectTransform& t, const char* property, float x, float y)
        {
            return CallString("Layout", {Wrap(&t), String(property), &x, &y});
        }
    };
}

TEST_F(RectTransformBindingsTest, ALayoutValueWithinTheToleranceOfTheStoredOneIsNotStored)
{
    UI::RectTransform& t = MakeRect("Panel");
    EXPECT_EQ("100 100 | -50 -50 100 100", Layout(t, "sizeDelta", 100, 100));
    EXPECT_EQ("0.5 0.5 | -50 -50 100 100", Layout(t, "pivot", 0.5f, 0.5f));
    struct Case
    {
        const char* property;
        float x, y;
        const char* read;
    };
    const Case cases[] = {
        // 1e-7 is within the absolute tolerance of 0.00008: nothing is stored.
        {"pivot", 0.5f, 0.5000001f, "0.5 0.5 | -50 -50 100 100"},
        // 0.001 is beyond it: stored, and the rectangle follows.
        {"sizeDelta", 100, 100.001f, "100 100.001 | -50 -50.0005 100 100.001"},
        {"sizeDelta", 100, 100.00105f, "100 100.001 | -50 -50.0005 100 100.001"},
        {"anchoredPosition", 3, 4, "3 4 | -50 -50.0005 100 100.001"},
        {"pivot", 0, 0, "0 0 | 0 0 100 100.001"},
        {"anchorMin", 0.25f, 0, "0.25 0 | 0 0 100 100.001"},
        {"anchorMax", 0.75f, 1, "0.75 1 | 0 0 100 100.001"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.x << " " << c.y);
        EXPECT_EQ(c.read, Layout(t, c.property, c.x, c.y));
    }
}

TEST_F(RectTransformBindingsTest, DrivenPropertiesKeepNothingAndModificationsMayAlwaysBeRecorded)
{
    UI::RectTransform& t = MakeRect("Panel");
    GameObject& driver = Make("Driver");
    EXPECT_EQ("True 0 True", CallString("Driven", {Wrap(&t), Wrap(&driver)}));
}
