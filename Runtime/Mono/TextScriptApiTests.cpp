// The text-rendering module's script calls on the real runtime, driven from
// the C# of TextScriptApi.cs on the static box font of the text tests: a
// text generator's counts, arrays and lists match what the native
// generator lays out with the same settings; lists keep a long enough
// array; a null font or list, a double dispose and a disposed generator
// fail as scripts expect.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::ScriptingTextGenerator;

namespace
{
    class TextScriptApiTest : public ScriptObjectsTest
    {
    protected:
        TextScriptApiTest() : ScriptObjectsTest("TextScriptApi") {}
        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            m_Font = static_cast<Font*>(Object::Produce(Font::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            TextRenderingTests::SetUpBoxFont(*m_Font);
        }
        void TearDown() override
        {
            DestroySingleObject(m_Font);
            ScriptObjectsTest::TearDown();
        }

        // What the native generator makes of the C# settings, in the C#'s words.
        std::string Native(const char* text, int size, bool bestFit)
        {
            ScriptingTextGenerator g;
            ColorRGBA32 color;
            color.Set(ColorRGBAf(1, 0.5f, 0.25f, 1));
            const bool valid = ScriptingTextGenerator::GetStringRenderInfo(g, text, m_Font, color, size, 1, 1, 0, false, bestFit, 10, 20,
                                                                           TextRenderingPrivate::kVerticalTruncate,
                                                                           TextRenderingPrivate::kHorizontalOverflow, false, 0,
                                                                           Vector2f(1000, 17.5f), Vector2f(0, 1), false, false, false);
            char buffer[128];
            snprintf(buffer, sizeof buffer, "%s %d %d %d %d [%d,%d,%d] 0,0", valid ? "True" : "False", g.GetVertexCount(), g.GetCharacterCount(),
                     g.GetLineCount(), g.GetStoredFontSizeUsedForBestFit(), g.GetVertexCount(), g.GetCharacterCount(), g.GetLineCount());
            std::string out = buffer;
            for (const TextRenderingPrivate::UICharInfo& c : g.GetCharacters())
            {
                snprintf(buffer, sizeof buffer, " %.9g:%.9g", c.cursorPos.x + 0.0f, c.charWidth + 0.0f);
                out += buffer;
            }
            for (const TextRenderingPrivate::LineInfo& l : g.GetLines())
            {
                // C# writes a negative zero as 0.
                snprintf(buffer, sizeof buffer, " L%d,%d,%.9g", l.startCharIdx, l.height, l.topY + 0.0f);
                out += buffer;
            }
            if (!g.GetVertices().empty())
            {
                const ColorRGBA32 c = g.GetVertices()[0].color;
                snprintf(buffer, sizeof buffer, " c%d,%d,%d", c.r, c.g, c.b);
                out += buffer;
            }
            return out;
        }

        Font* m_Font = nullptr;
    };
}

TEST_F(TextScriptApiTest, AFreshGeneratorCountsNothingAndHasEmptyArrays)
{
    EXPECT_EQ(CallString("Fresh", {}), "0 0 0 0 [0,0,0] 0,0");
}

TEST_F(TextScriptApiTest, ALayoutReadsBackWhatTheNativeGeneratorMakesOfTheSameSettings)
{
    LogCapture quiet;  // the static font warns of sizes other than its own
    struct Case
    {
        const char* text;
        int size;
        bool bestFit;
    };
    const Case cases[] = {{"AB", 16, false}, {"A B\nCD", 16, false}, {"AB", 15, true}, {"", 16, false}};
    for (const Case& c : cases)
    {
        bool bestFit = c.bestFit;
        int size = c.size;
        const std::string native = Native(c.text, c.size, c.bestFit);
        EXPECT_EQ(CallString("Layout", {Wrap(m_Font), String(c.text), &size, &bestFit}), native) << c.text;
    }
    int size = 16;
    bool bestFit = false;
    EXPECT_EQ(CallString("Layout", {Wrap(m_Font), String("AB"), &size, &bestFit}).substr(0, 8), "True 12 ") << "four vertices for each cursor place, the end's too";
    EXPECT_NE(CallString("Layout", {Wrap(m_Font), String("AB"), &size, &bestFit}).find(" c255,128,64"), std::string::npos)
        << "the colour crosses rounded to bytes";
}

TEST_F(TextScriptApiTest, ANullFontLeavesTheGeneratorInvalidButKeepsTheBestFitSize)
{
    LogCapture quiet;
    int size = 16;
    bool bestFit = false;
    EXPECT_EQ(CallString("Layout", {nullptr, String("AB"), &size, &bestFit}), "False 0 0 0 0 [0,0,0] 0,0");
    EXPECT_EQ(CallString("BestFitThenNoFont", {Wrap(m_Font)}), "12 3 1 17 [12,3,1] 0,0 | False 0 0 0 17 [0,0,0] 0,0");
}

TEST_F(TextScriptApiTest, AListKeepsALongEnoughArrayAndGetsANewOneOtherwise)
{
    EXPECT_EQ(CallString("FillKeepsALargerArray", {Wrap(m_Font)}), "12 True 99 0 | 1 False");
}

TEST_F(TextScriptApiTest, ANullResultsListRaisesTheArgumentException)
{
    const std::string raised = "ArgumentException: The results list cannot be null";
    EXPECT_EQ(CallString("NullLists", {Wrap(m_Font)}), raised + "|" + raised + "|" + raised);
}

TEST_F(TextScriptApiTest, DisposingTwiceFreesOnceAndLaterCallsRaiseGetRef)
{
    EXPECT_EQ(CallString("DisposeTwice", {}), "ok True NullReferenceException: GetRef");
}
