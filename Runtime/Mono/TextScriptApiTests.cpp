// The text-rendering module's script calls on the real runtime, driven from
// the C# of TextScriptApi.cs on the static box font of the text tests: a
// text generator's counts, arrays and lists match what the native
// generator lays out with the same settings; lists keep a long enough
// array; a null font or list, a double dispose and a disposed generator
// fail as scripts expect.
#include <gtest/gtest.h>
#include <cstdio>
#include <limits>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::ScriptingTextGenerator;

namespace
{
    // Runs named C# methods against real engine objects and checks the one string each call
    // returns, so a single comparison covers the calls into the engine and the values that come
    // back. Each test gets its own box font, made after the base fixture is up and destroyed
    // before it goes down. Layout results are not written out by hand: Native() lays out the same
    // text directly and formats it exactly as the C# side does, so the two formats must change
    // together. Several tests also read the native object afterwards, to tell a value that was
    // stored from one merely echoed to the script.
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
            // The channels are picked to show rounding: 0.5 * 255 = 127.5 gives 128 and 0.25 * 255
            // = 63.75 gives 64, where truncation would give 127 and 63.
            color.Set(ColorRGBAf(1, 0.5f, 0.25f, 1));
            const bool valid = ScriptingTextGenerator::GetStringRenderInfo(g, text, m_Font, color, size, 1, 1, 0, false, bestFit, 10, 20,
                                                                           TextRenderingPrivate::kVerticalTruncate,
                                                                           TextRenderingPrivate::kHorizontalOverflow, false, 0,
                                                                           Vector2f(1000, 17.5f), Vector2f(0, 1), false, false, false);
            char buffer[128];
            // The three counts are printed twice because the script's string holds them twice,
            // plain and in brackets; both places must agree with the same native numbers. The
            // bools are spelled "True" and "False" as C# prints them.
            snprintf(buffer, sizeof buffer, "%s %d %d %d %d [%d,%d,%d] 0,0", valid ? "True" : "False", g.GetVertexCount(), g.GetCharacterCount(),
                     g.GetLineCount(), g.GetStoredFontSizeUsedForBestFit(), g.GetVertexCount(), g.GetCharacterCount(), g.GetLineCount());
            std::string out = buffer;
            for (const TextRenderingPrivate::UICharInfo& c : g.GetCharacters())
            {
                // Adding 0.0f turns -0 into +0, which printf would otherwise write as "-0". Nine
                // significant digits are enough to tell any two floats apart, so equal text means
                // equal values.
                snprintf(buffer, sizeof buffer, " %.9g:%.9g", c.cursorPos.x + 0.0f, c.charWidth + 0.0f);
                out += buffer;
            }
            for (const TextRenderingPrivate::LineInfo& l : g.GetLines())
            {
                // C# writes a negative zero as 0.
                snprintf(buffer, sizeof buffer, " L%d,%d,%.9g", l.startCharIdx, l.height, l.topY + 0.0f);
                out += buffer;
            }
            // A layout without vertices gets no colour suffix, and the check keeps the index 0
            // below in range. Only the first vertex's colour is compared.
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
        // Value arguments are handed to the script call by address while strings and wrappers are
        // passed as they are, so the const case's values are copied into locals whose addresses
        // can be taken.
        bool bestFit = c.bestFit;
        int size = c.size;
        const std::string native = Native(c.text, c.size, c.bestFit);
        EXPECT_EQ(CallString("Layout", {Wrap(m_Font), String(c.text), &size, &bestFit}), native) << c.text;
    }
    int size = 16;
    bool bestFit = false;
    // "AB" has two characters plus the end position, so 3 * 4 = 12 vertices. The prefix of 8
    // characters ends with the space after 12, so a count such as 120 would not match.
    EXPECT_EQ(CallString("Layout", {Wrap(m_Font), String("AB"), &size, &bestFit}).substr(0, 8), "True 12 ") << "four vertices for each cursor place, the end's too";
    EXPECT_NE(CallString("Layout", {Wrap(m_Font), String("AB"), &size, &bestFit}).find(" c255,128,64"), std::string::npos)
        << "the colour crosses rounded to bytes";
}

TEST_F(TextScriptApiTest, ANullFontLeavesTheGeneratorInvalidButKeepsTheBestFitSize)
{
    LogCapture quiet;
    int size = 16;
    bool bestFit = false;
    // The expected text is written out here because Native() lays out with m_Font and cannot stand
    // for a null font.
    EXPECT_EQ(CallString("Layout", {nullptr, String("AB"), &size, &bestFit}), "False 0 0 0 0 [0,0,0] 0,0");
    // The first layout settles on size 17. The second, without a font, drops every count to 0 yet
    // still reports 17, so the stored best-fit size outlives a failed layout.
    EXPECT_EQ(CallString("BestFitThenNoFont", {Wrap(m_Font)}), "12 3 1 17 [12,3,1] 0,0 {12,3,1} | False 0 0 0 17 [0,0,0] 0,0 {0,0,0}");
}

TEST_F(TextScriptApiTest, AListKeepsALongEnoughArrayAndGetsANewOneOtherwise)
{
    EXPECT_EQ(CallString("FillKeepsALargerArray", {Wrap(m_Font)}), "12 True 99 0 | 1 False");
}

TEST_F(TextScriptApiTest, ANullResultsListRaisesTheArgumentException)
{
    const std::string raised = "ArgumentException: The results list cannot be null";
    // All three calls must raise on their own: the results are joined into one string, so a single
    // call that returned normally would break the match.
    EXPECT_EQ(CallString("NullLists", {Wrap(m_Font)}), raised + "|" + raised + "|" + raised);
}

TEST_F(TextScriptApiTest, DisposingTwiceFreesOnceAndLaterCallsRaiseGetRef)
{
    // The second dispose has to pass silently; only a call made on the generator afterwards
    // raises.
    EXPECT_EQ(CallString("DisposeTwice", {}), "ok True NullReferenceException: GetRef");
}

TEST_F(TextScriptApiTest, TheFontsMetricsTruncateTowardZeroAndSaturate)
{
    struct Case
    {
        float lineSpacing;
        float ascent;
        const char* read;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 15.9 reads as 15, and -3.7 as -3 where rounding down would give -4. NaN reads as 0 and 1e20
    // as the largest int; a plain C++ cast of either to int is undefined, so the conversion has to
    // handle them explicitly.
    const Case cases[] = {
        {15.9f, 12.0f, "16 15 12 False True False 91 0"},
        {20.0f, -3.7f, "16 20 -3 False True False 91 0"},
        {nan, 1e20f, "16 0 2147483647 False True False 91 0"},
    };
    for (const Case& c : cases)
    {
        // Both metrics are set for every case, so nothing carries over from the case before on the
        // shared font.
        m_Font->SetLineSpacing(c.lineSpacing);
        m_Font->SetAscent(c.ascent);
        EXPECT_EQ(CallString("Metrics", {Wrap(m_Font)}), c.read) << c.lineSpacing;
    }
}

TEST_F(TextScriptApiTest, ACharacterLookupFillsTheRecordOrLeavesItAsPassed)
{
    LogCapture quiet;
    // The box font has 'A' but not 'a'. The variables are 16 bits wide because a C# char is, and
    // the call reads them through their address.
    uint16_t missing = 'a', present = 'A';
    int size = 0;
    // The 77 and 3.5 are what the script put in the record before the call; a failed lookup must
    // not clear them. The successful one below replaces them with 65, the code of 'A', and the
    // glyph's own values.
    EXPECT_EQ(CallString("Lookup", {Wrap(m_Font), &missing, &size}), "False 77:0,0:0,0:3.5:0:Normal:False");
    EXPECT_EQ(CallString("Lookup", {Wrap(m_Font), &present, &size}), "True 65:0.25390625,0.03125:10,-10:10:0:Normal:False");
}

TEST_F(TextScriptApiTest, TheCharacterTableRoundTripsButForTheEngineOnlyFields)
{
    Font::CharacterInfo& a = m_Font->GetCharacterRects()['A'];
    // Neither 2 nor 7 is a default, so the 1 and 0 expected after the round trip show that the
    // fields were reset and not just left alone.
    a.scale = 2.0f;
    a.lastUsedFrame = 7;
    int index = 'A';
    EXPECT_EQ(CallString("RoundTrip", {Wrap(m_Font), &index}), "True 91 65:0.25390625,0.03125:10,-10:10:16:Normal:False");
    // Looked up again instead of read through a, since the script has written the table back in
    // between and the earlier reference may no longer point at a live entry.
    const Font::CharacterInfo& back = m_Font->GetCharacterRects()['A'];
    EXPECT_EQ(back.scale, 1.0f) << "a script's record starts as the engine's default";
    EXPECT_EQ(back.lastUsedFrame, 0);
    EXPECT_EQ(CallString("ClearTable", {Wrap(m_Font)}), "0 False") << "a null array empties the table";
}

TEST_F(TextScriptApiTest, TheMaterialIsHeldByReferenceAndADestroyedOneReadsNull)
{
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->SetName("FontMaterial");
    EXPECT_EQ(CallString("Material", {Wrap(m_Font), Wrap(material)}), "FontMaterial");
    // The wrapper is taken while the material is alive; once it is destroyed, the pointer can no
    // longer be handed to Wrap.
    void* wrapper = Wrap(material);
    DestroySingleObject(material);
    EXPECT_EQ(CallString("Material", {Wrap(m_Font), wrapper}), "null");
    // The font referred to this material since the first call, so an ID of 0 shows that assigning
    // the dead wrapper stored "none" and did not leave the old ID behind.
    EXPECT_EQ(m_Font->GetMaterial().GetInstanceID(), 0);
}

TEST_F(TextScriptApiTest, AStaticFontRefusesNamesAndSizeOverridesWithTheEnginesMessages)
{
    MonoArray* names = mono_array_new(mono_domain_get(), mono_get_string_class(), 1);
    mono_array_setref(names, 0, mono_string_new(mono_domain_get(), "DejaVu Sans"));
    {
        LogCapture capture;
        EXPECT_EQ(CallString("Names", {Wrap(m_Font), names}), "");
        EXPECT_NE(capture.Text().find("Font.names can only be set for dynamic fonts."), std::string::npos) << capture.Text();
    }
    struct Case
    {
        int size;
        bool warns;
    };
    // 0 is the font's own size; anything above 500 asks for 500.
    const Case cases[] = {{0, false}, {16, false}, {20, true}, {600, true}};
    for (const Case& c : cases)
    {
        // A fresh capture for each size, so that one case's warning cannot count for the next. It
        // spans both the request and the lookup, and a warning from either satisfies the check.
        LogCapture capture;
        int size = c.size;
        uint16_t ch = 'A';
        EXPECT_EQ(CallString("Request", {Wrap(m_Font), String("AB"), &size}), "ok");
        EXPECT_EQ(CallString("Lookup", {Wrap(m_Font), &ch, &size}).substr(0, 5), "True ") << "the font's own size instead";
        EXPECT_EQ(capture.Text().find("Font size and style overrides are only supported for dynamic fonts.") != std::string::npos, c.warns)
            << c.size << ": " << capture.Text();
    }
    LogCapture capture;
    int size = 16;
    EXPECT_EQ(CallString("Request", {Wrap(m_Font), nullptr, &size}), "ok") << "a null text asks for nothing";
}

TEST_F(TextScriptApiTest, AScriptMadeFontIsAStaticFontOfItsName)
{
    EXPECT_EQ(CallString("Created", {String("Made")}), "Made False 0");
}

TEST_F(TextScriptApiTest, ADestroyedFontRaisesTheNullObjectException)
{
    // A font of its own, because TearDown destroys m_Font and would otherwise destroy it a second
    // time.
    Font* font = static_cast<Font*>(Object::Produce(Font::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    void* wrapper = Wrap(font);
    DestroySingleObject(font);
    EXPECT_EQ(CallString("DeadFont", {wrapper}), "NullReferenceException: ");
}

TEST_F(TextScriptApiTest, GUITextStoresWhatItIsGivenWithSixteenBitAnchorsAndByteColours)
{
    TextRenderingPrivate::GUIText& text = MakeWith<TextRenderingPrivate::GUIText>("GUIText");
    struct Case
    {
        int anchor;
        int stored;
    };
    // Only the low 16 bits of the anchor survive: 65537 is 0x10001 and becomes 1, -65536 + 4
    // becomes 4, and 2 fits unchanged.
    const Case cases[] = {{65537, 1}, {2, 2}, {-65536 + 4, 4}};
    for (const Case& c : cases)
    {
        int anchor = c.anchor;
        char expected[160];
        snprintf(expected, sizeof expected, "[] Hello %d %d 1.5 8 22 Bold False 128,64,255,0 3,-4 True", c.stored, c.stored);
        EXPECT_EQ(CallString("DriveGUIText", {Wrap(&text), Wrap(m_Font), &anchor}), expected) << c.anchor;
        // Read natively as well, which shows that the cut value is what the component holds and
        // not only what the script reads.
        EXPECT_EQ(text.GetAnchor(), c.stored);
    }
    EXPECT_EQ(text.GetColor(), ColorRGBA32(128, 64, 255, 0));
}

TEST_F(TextScriptApiTest, GUITextReadsItsOwnInstanceOfItsMaterialAndKeepsIt)
{
    TextRenderingPrivate::GUIText& text = MakeWith<TextRenderingPrivate::GUIText>("GUIText");
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->SetName("TextMaterial");
    EXPECT_EQ(CallString("GUITextMaterial", {Wrap(&text), Wrap(m_Font), Wrap(material)}), "True True False");
    Material* instance = text.GetMaterial();
    // Stops the test here on null, before the instance is destroyed below.
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance, material) << "the component keeps its own instance";
    // The instance and the assigned material are separate objects, so each is destroyed.
    DestroySingleObject(instance);
    DestroySingleObject(material);
}

TEST_F(TextScriptApiTest, TextMeshSettersGoThroughTheComponentWhichRebuildsOnlyOnChange)
{
    LogCapture quiet;
    TextRenderingPrivate::TextMesh& mesh = MakeWith<TextRenderingPrivate::TextMesh>("TextMesh");
    // 65540 is 0x10004, so 16 bits keep 4.
    int anchor = 65537 + 3;
    EXPECT_EQ(CallString("DriveTextMesh", {Wrap(&mesh), Wrap(m_Font), &anchor}), "[] AB 4 4 0.5 2 1.25 6 0 Normal True 128,64,255,0 True");
    EXPECT_EQ(mesh.GetAnchor(), 4);
    // Taken after DriveTextMesh, which leaves the text at "AB". Setting "AB" again is therefore no
    // change and must not move the count, while "ABC" must raise it, by however many rebuilds that
    // takes.
    const int applied = mesh.GetApplyCount();
    EXPECT_EQ(CallString("SetTextMeshText", {Wrap(&mesh), String("AB")}), "ok");
    EXPECT_EQ(mesh.GetApplyCount(), applied) << "the same text rebuilds nothing";
    EXPECT_EQ(CallString("SetTextMeshText", {Wrap(&mesh), String("ABC")}), "ok");
    EXPECT_GT(mesh.GetApplyCount(), applied);
}
