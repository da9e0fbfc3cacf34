// The text-mesh cache and TextMesh on the box font: the life of cached
// generators over rendered frames, what makes two requests one, cursor
// queries, the generated mesh, the text mesh's matrix and renderer set-up,
// re-applying only on change, the stored form with damaged fields, and the
// module's frame, scene-load and device hooks.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using namespace TextRenderingPrivate;
using namespace TextRenderingTests;

namespace
{
    // Colour is part of the cache key, so requests meant to hit the same entry share this one
    // value.
    const ColorRGBA32 kWhite(255, 255, 255, 255);

    // Gives each test an empty generator cache and a TimeManager of its own, so frames pass only
    // when the test calls Frames. The cache and the manager context are process-wide; what SetUp
    // replaces there, TearDown puts back.
    class TextMeshTest : public FontTest
    {
    protected:
        void SetUp() override
        {
            FontTest::SetUp();
            m_Time = &Make<TimeManager>();
            // Saved before the context is overwritten, because TearDown has to restore this
            // pointer.
            m_PreviousTime = GetManagerPtrFromContext(ManagerContext::kTimeManager);
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
            // Entries left over from earlier code would upset the exact GetCacheSize counts below.
            TextMeshGenerator::Flush();
        }
        void TearDown() override
        {
            // Cached generators refer to the test's fonts, so they go before the base fixture is
            // torn down.
            TextMeshGenerator::Flush();
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject);
            // Without this the context would go on pointing at this test's own TimeManager.
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_PreviousTime);
            FontTest::TearDown();
        }
        void Frames(int n)
        {
            // One Update counts as one rendered frame. The cache measures age in frames, so no
            // real time has to pass.
            for (int i = 0; i < n; ++i)
                m_Time->Update();
        }
        static TextMeshGenerator* Get(Font& font, const char* text, int anchor = 0, int alignment = 0, ColorRGBA32 color = kWhite)
        {
            // Fixes width 0, tab size 4, line spacing 1, no rich text, no pixel correction and
            // pixel scale 1, and leaves font size and style at 0. Two calls can therefore differ
            // only in font, text, anchor, alignment and colour.
            return TextMeshGenerator::Get(UTF16String(text), &font, anchor, alignment, 0.0f, 4.0f, 1.0f, false, false, color, 1.0f);
        }
        GameObject& MakeObject(bool withRenderer)
        {
            // The list of component names ends at the null pointer.
            GameObject& gameObject = withRenderer ? CreateGameObject("Text", "Transform", "MeshRenderer", nullptr)
                                                  : CreateGameObject("Text", "Transform", nullptr);
            // Recorded so that TearDown destroys it together with its components.
            m_GameObjects.push_back(&gameObject);
            return gameObject;
        }
        TextMesh& AddTextMesh(GameObject& gameObject)
        {
            return *static_cast<TextMesh*>(AddComponent(gameObject, "TextMesh"));
        }

        TimeManager* m_Time = nullptr;
        Object* m_PreviousTime = nullptr;
        std::vector<GameObject*> m_GameObjects;
    };
}

TEST_F(TextMeshTest, CachedGeneratorsLiveWhileAskedForWithinSixFrames)
{
    Font& font = MakeBoxFont();
    struct Case { int idleFrames; bool kept; };
    // The cases sit on both sides of kTextMeshUnusedFrames: after 5 idle frames the entry stays,
    // after 6 it goes, and one asked for in the current frame stays.
    for (const Case c : {Case{5, true}, Case{6, false}, Case{0, true}})
    {
        // Starting each case empty makes the size afterwards exactly 0 or 1.
        TextMeshGenerator::Flush();
        Get(font, "idle");
        Frames(c.idleFrames);
        TextMeshGenerator::GarbageCollect();
        EXPECT_EQ(c.kept ? 1u : 0u, TextMeshGenerator::GetCacheSize()) << c.idleFrames;
    }
    // Asked for every frame: never collected, always the same generator.
    TextMeshGenerator::Flush();
    TextMeshGenerator* first = Get(font, "busy");
    for (int frame = 0; frame < 20; ++frame)
    {
        // The request comes between the frame step and the collection, so the entry has just been
        // used whenever GarbageCollect looks at it. Twenty frames are more than three times the
        // limit, so an entry whose last-used frame was not renewed would be dropped on the way.
        Frames(1);
        EXPECT_EQ(first, Get(font, "busy"));
        TextMeshGenerator::GarbageCollect();
        ASSERT_EQ(1u, TextMeshGenerator::GetCacheSize());
    }
}

TEST_F(TextMeshTest, RequestsAreOneGeneratorOnlyWhenEveryParameterMatches)
{
    Font& font = MakeBoxFont();
    TextMeshGenerator* white = Get(font, "AB");
    EXPECT_EQ(white, Get(font, "AB"));
    TextMeshGenerator* red = Get(font, "AB", 0, 0, ColorRGBA32(255, 0, 0, 255));
    EXPECT_NE(white, red);
    // The colour is written into the vertices, so two colours cannot share a mesh.
    EXPECT_NE(white->GetMesh(), red->GetMesh());
    EXPECT_NE(white, Get(font, "AC"));
    EXPECT_NE(white, Get(font, "ABC"));
    // White, red, "AC" and "ABC" make four; the repeated "AB" added nothing.
    EXPECT_EQ(3u + 1u, TextMeshGenerator::GetCacheSize());

    // Anchor 9 takes whatever anchor and alignment is cached.
    TextMeshGenerator::Flush();
    // After the flush this is the only entry, so the wildcard request on the next line can find
    // nothing else. That request asks for kLeft and still gets the kRight generator.
    TextMeshGenerator* right = Get(font, "AB", kLowerRight, kRight);
    EXPECT_EQ(right, Get(font, "AB", kDontCare, kLeft));
    // With nothing cached it lays out upper left.
    TextMeshGenerator* fresh = Get(font, "CD", kDontCare, kCenter);
    // The generator stores the anchor it was laid out with, not the wildcard value 9.
    EXPECT_EQ(kUpperLeft, fresh->GetAnchor());

    // Alignment 3 takes the anchor's column: middle right lays out right-aligned.
    TextMeshGenerator* automatic = Get(font, "AB", kMiddleRight, kAuto);
    // kMiddleRight is 5, and with three anchors to a row its column is 5 % 3 = 2, which is kRight.
    // The stored alignment is the resolved one, not kAuto.
    EXPECT_EQ(kRight, automatic->GetAlignment());
    EXPECT_EQ(-20.0f, automatic->GetCursorPositions()[0].x);
    EXPECT_EQ(Rectf(-20, 0, 20, 16), automatic->GetBounds());
}

TEST_F(TextMeshTest, StaticFontsIgnoreSizeAndStyleWithOneWarning)
{
    Font& font = MakeBoxFont();
    LogCapture log;
    // Size 30 and style 1 are the overrides that a font which is not dynamic cannot honour.
    TextMeshGenerator* sized = TextMeshGenerator::Get(UTF16String("AB"), &font, 0, 0, 0.0f, 4.0f, 1.0f, false, false, kWhite, 1.0f, 30, 1);
    EXPECT_EQ(1u, log.Count("Font size and style overrides are only supported for dynamic fonts."));
    // The same request finds the plain generator, and warns no more.
    EXPECT_EQ(sized, TextMeshGenerator::Get(UTF16String("AB"), &font, 0, 0, 0.0f, 4.0f, 1.0f, false, false, kWhite, 1.0f, 30, 1));
    // Get passes size 0 and style 0 and still finds the same generator, so the overrides are
    // dropped from the key and not merely ignored in the layout.
    EXPECT_EQ(sized, Get(font, "AB"));
    EXPECT_EQ(1u, log.Count("overrides are only supported"));
}

TEST_F(TextMeshTest, CursorQueriesClampToTheTextAndItsLines)
{
    Font& font = MakeBoxFont();
    TextMeshGenerator* generator = Get(font, "AB\nCD");
    // The rectangle is smaller than the text on purpose: positions are offset by its corner but
    // not limited to its 10 x 10 size.
    const Rectf rect(100, 50, 10, 10);
    struct Position { int index; Vector2f at; };
    // Letters advance by 10 and the second line starts 20 lower. Index 2 is the end of "AB", at
    // 100 + 20. Index 4 stands between 'C' and 'D', at (110, 70), because the line break takes
    // index 2 and 'C' is index 3. The text has five characters, so 5 is the last valid cursor; -1
    // is clamped to 0 and 99 to 5.
    for (const Position c : {Position{-1, Vector2f(100, 50)}, Position{0, Vector2f(100, 50)}, Position{2, Vector2f(120, 50)},
                             Position{4, Vector2f(110, 70)}, Position{5, Vector2f(120, 70)}, Position{99, Vector2f(120, 70)}})
    {
        const Vector2f at = generator->GetCursorPosition(rect, c.index);
        EXPECT_EQ(c.at.x, at.x) << c.index;
        EXPECT_EQ(c.at.y, at.y) << c.index;
    }
    struct Point { Vector2f point; int index; };
    // A point first selects a line by y and then the nearest cursor on it by x. At x = 112 the
    // local 12 is below 15, the middle between cursors 1 and 2, and gives 1; 116 is past it and
    // gives 2. Above the text the answer is 0 and below it 5, whatever x is. Far to the right of
    // the first line it is 2 and not 3, since 3 already belongs to the second line.
    const Point points[] = {
        {Vector2f(112, 55), 1},   // left of the middle between 'B' and the break
        {Vector2f(116, 55), 2},
        {Vector2f(101, 55), 0},
        {Vector2f(112, 75), 4},
        {Vector2f(150, 40), 0},   // above the first line
        {Vector2f(90, 400), 5},   // below the last line: the last index
        {Vector2f(300, 55), 2},   // right of the first line: its end
    };
    for (const Point& c : points)
        EXPECT_EQ(c.index, generator->GetCursorIndexAtPosition(rect, c.point)) << c.point.x << ", " << c.point.y;
}

TEST_F(TextMeshTest, GeneratedMeshesHoldPositionColourAndUvOfEveryQuad)
{
    Font& font = MakeBoxFont();
    // Four different colour components, so that a swapped channel would show in the check of blue
    // below.
    TextMeshGenerator* generator = Get(font, "AB", 0, 0, ColorRGBA32(1, 2, 3, 4));
    Mesh* mesh = generator->GetMesh();
    ASSERT_NE(nullptr, mesh);
    EXPECT_EQ(61, mesh->GetHideFlags());
    EXPECT_EQ(13u, mesh->GetVertexData().GetChannelMask());
    // Twelve vertices are three quads, one more than the two letters. The 12 indices checked below
    // draw two quads at six indices each. "ABC" gives 16 vertices in a later test by the same
    // rule.
    EXPECT_EQ(12u, mesh->GetVertexCount());
    EXPECT_EQ(1u, mesh->GetSubMeshCount());
    // Vertex 4 opens the second quad: 'B' starts one advance of 10 to the right, and its glyph
    // begins at layout y 2.
    EXPECT_EQ(Vector3f(10, 2, 0), mesh->GetVertexBegin()[4]);
    EXPECT_EQ(3, mesh->GetColorBegin()[5].b);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    mesh->GetIndices(indices, 0);
    EXPECT_EQ(12u, indices.size());
    // Centre and extent (10, 8) describe the whole 20 x 16 line box, not just the glyph quads,
    // which cover only y 2 to 12.
    const AABB& bounds = mesh->GetLocalAABB();
    EXPECT_EQ(Vector3f(10, 8, 0), bounds.GetCenter());
    EXPECT_EQ(Vector3f(10, 8, 0), bounds.GetExtent());

    // Two materials: two sub-meshes; a text past the index limit stops at 65,532 vertices.
    TextMeshGenerator* rich = TextMeshGenerator::Get(UTF16String("A<material=1>B</material>"), &font, 0, 0, 0.0f, 4.0f, 1.0f, true, false,
                                                     kWhite, 1.0f);
    EXPECT_EQ(2u, rich->GetMesh()->GetSubMeshCount());
    LogCapture log;
    const std::string longText(17000, 'A');
    // 17,000 letters would need at least 68,000 vertices. The limit of 65,532 is 16,383 whole
    // quads, so the cut never splits a quad.
    EXPECT_EQ(65532u, Get(font, longText.c_str())->GetMesh()->GetVertexCount());
}

TEST_F(TextMeshTest, TextMeshesScaleIntoWorldUnitsAndHangFromTheirAnchor)
{
    Font& font = MakeBoxFont();  // pixel scale 0.1
    GameObject& gameObject = MakeObject(true);
    TextMesh& text = AddTextMesh(gameObject);
    text.SetFont(PPtr<Font>(&font));
    // Character size 2 times the font's pixel scale 0.1 gives the factor 0.2 used in the expected
    // values below.
    text.SetCharacterSize(2.0f);
    text.SetOffsetZ(0.5f);
    text.SetText("AB");
    MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
    // Applying the text also hands its mesh to the MeshRenderer on the same object.
    EXPECT_EQ(PPtr<Mesh>(text.GetMesh()), renderer.GetSharedMesh());

    struct Case { short anchor; short alignment; float x0; float y0; };
    // s = 0.2; 'A' spans layout y 2..12 in a 20 x 16 box.
    const Case cases[] = {
        {kUpperLeft, kLeft, 0.0f, -0.4f},
        {kLowerLeft, kLeft, 0.0f, 3.2f - 0.4f},
        {kUpperRight, kLeft, -4.0f, -0.4f},
        {kMiddleCenter, kLeft, -2.0f, 1.6f - 0.4f},
        {kUpperLeft, kRight, 0.0f, -0.4f},  // right-aligned lines shifted back by their width
    };
    for (const Case& c : cases)
    {
        text.SetAnchor(c.anchor);
        text.SetAlignment(c.alignment);
        // Fetched again after both setters, since either may have rebuilt the mesh. Vertex 0 is a
        // corner of the quad of 'A'.
        const Vector3f v = text.GetMesh()->GetVertexBegin()[0];
        EXPECT_NEAR(c.x0, v.x, 1e-5f) << c.anchor << "/" << c.alignment;
        EXPECT_NEAR(c.y0, v.y, 1e-5f) << c.anchor << "/" << c.alignment;
        EXPECT_NEAR(0.5f, v.z, 1e-6f);
    }
    text.SetAnchor(kUpperLeft);
    text.SetAlignment(kLeft);
    // An upper anchor hangs the text below the origin, so no vertex may rise above y = 0; the
    // lower anchor after it demands the reverse. The small tolerance only absorbs float rounding.
    for (auto v = text.GetMesh()->GetVertexBegin(); v != text.GetMesh()->GetVertexEnd(); ++v)
        EXPECT_LE((*v).y, 1e-6f);
    text.SetAnchor(kLowerLeft);
    for (auto v = text.GetMesh()->GetVertexBegin(); v != text.GetMesh()->GetVertexEnd(); ++v)
        EXPECT_GE((*v).y, -1e-6f);
}

TEST_F(TextMeshTest, SettersReapplyOnlyWhenTheValueChanges)
{
    Font& font = MakeBoxFont();
    GameObject& gameObject = MakeObject(true);
    TextMesh& text = AddTextMesh(gameObject);
    text.SetFont(PPtr<Font>(&font));
    text.SetText("AB");
    // Read after the set-up calls, so only the setters below are counted.
    const int applied = text.GetApplyCount();
    text.SetText("AB");
    text.SetFont(PPtr<Font>(&font));
    text.SetCharacterSize(text.GetCharacterSize());
    text.SetColor(text.GetColor());
    text.SetAnchor(text.GetAnchor());
    text.SetRichText(text.GetRichText());
    EXPECT_EQ(applied, text.GetApplyCount());
    text.SetText("ABC");
    text.SetColor(ColorRGBA32(1, 1, 1, 1));
    text.SetTabSize(8.0f);
    // Three real changes give exactly three applies: each setter applies at once, and changes are
    // not gathered.
    EXPECT_EQ(applied + 3, text.GetApplyCount());
}

TEST_F(TextMeshTest, AnEmptyFirstMaterialSlotGetsTheFontsMaterial)
{
    Font& font = MakeBoxFont();
    Material& material = Make<Material>();
    font.SetMaterial(PPtr<Material>(&material));
    struct Case { int slots; bool filled; };
    // One empty slot is filled with the font's material. With no slots none is added, and the
    // count stays 0.
    for (const Case c : {Case{1, true}, Case{0, false}})
    {
        GameObject& gameObject = CreateGameObject("Text", "Transform", "MeshRenderer", nullptr);
        m_GameObjects.push_back(&gameObject);
        MeshRenderer& renderer = *gameObject.QueryComponent<MeshRenderer>();
        // Set before the text mesh is added and given its font, so the component meets the
        // renderer in this state.
        renderer.SetMaterialCount(c.slots);
        TextMesh& text = *static_cast<TextMesh*>(AddComponent(gameObject, "TextMesh"));
        text.SetFont(PPtr<Font>(&font));
        text.SetupMeshRenderer();
        EXPECT_EQ(c.slots, renderer.GetMaterialCount());
        // Slot 0 exists only in the first case, so it is read only there.
        if (c.filled)
            EXPECT_EQ(PPtr<Material>(&material), renderer.GetMaterial(0));
    }
}

TEST_F(TextMeshTest, StoredTextMeshesRoundTripAndDamagedFieldsReadAsDefaults)
{
    Font& font = MakeBoxFont();
    // Size, anchor and alignment differ from the defaults that the damaged fields fall back to
    // below, so a field lost in storage cannot pass as one that was read.
    TextMesh& source = Make<TextMesh>();
    source.SetText("stored");
    source.SetFont(PPtr<Font>(&font));
    source.SetCharacterSize(3.5f);
    source.SetAnchor(kLowerCenter);
    source.SetAlignment(kRight);
    source.SetFontStyle(2);
    source.SetColor(ColorRGBA32(1, 2, 3, 4));
    source.SetRichText(false);
    for (const bool trees : {false, true})
        for (const bool big : {false, true})
        {
            if (big && trees)
                continue;  // the type-tree reader is tested in the file's own byte order
            TextMesh& read = RoundTrip(source, trees, big);
            EXPECT_EQ("stored", std::string(read.GetText().c_str())) << trees << big;
            EXPECT_EQ(3.5f, read.GetCharacterSize());
            EXPECT_EQ(kLowerCenter, read.GetAnchor());
            EXPECT_EQ(kRight, read.GetAlignment());
            EXPECT_EQ(2, read.GetFontStyle());
            EXPECT_EQ(4, read.GetColor().a);
            EXPECT_FALSE(read.GetRichText());
        }

    // The bad values are planted through the setters and then stored; the expectations below
    // concern the copy that is read back.
    TextMesh& damaged = Make<TextMesh>();
    damaged.SetCharacterSize(NAN);
    damaged.SetLineSpacing(INFINITY);
    damaged.SetTabSize(-1e30f);
    damaged.SetAnchor(40);
    damaged.SetAlignment(-3);
    damaged.SetFontSize(1 << 30);
    for (const bool trees : {false, true})
    {
        TextMesh& read = RoundTrip(damaged, trees);
        EXPECT_EQ(1.0f, read.GetCharacterSize());
        EXPECT_EQ(1.0f, read.GetLineSpacing());
        EXPECT_EQ(4.0f, read.GetTabSize());
        EXPECT_EQ(kUpperLeft, read.GetAnchor());
        EXPECT_EQ(kLeft, read.GetAlignment());
        // 1 << 30 comes back as 500, not as 0, the size Get assumes when none is given.
        EXPECT_EQ(500, read.GetFontSize());
    }
}

TEST_F(TextMeshTest, TheModuleHooksTheCacheIntoFramesLoadsAndTheDevice)
{
    Font& font = MakeBoxFont();
    // The module may already be running in this process. It is taken down first so that the test
    // sees a full start, and started again at the end.
    TextRendering::ITextRendering* before = TextRendering::GetITextRendering();
    if (before != nullptr)
        CleanupTextRenderingModule();
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    InitializeTextRenderingModule();
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    ASSERT_NE(nullptr, module);
    // The frame loop calls the collection through this single function pointer, so the slot must
    // hold exactly this function.
    EXPECT_EQ(&TextMeshGenerator::GarbageCollect, gPlayerLoopCallbacks.FontCacheGarbageCollection48);

    TextMeshGenerator* generator = module->TMGenGet(UTF16String("AB"), &font, 0, 0, 0.0f, 4.0f, 1.0f, false, false, kWhite, 1.0f, 0, 0);
    ASSERT_NE(nullptr, generator);
    // Cursor 2 lies two advances of 10 from the rectangle's corner at 0. In the next check x = 12
    // is nearest to cursor 1 at 10.
    EXPECT_EQ(20.0f, module->TMGenGetCursorPosition(generator, Rectf(0, 0, 1, 1), 2).x);
    EXPECT_EQ(1, module->TMGenGetCursorIndexAtPosition(generator, Rectf(0, 0, 1, 1), Vector2f(12, 5)));
    // A scene load empties the cache.
    GlobalCallbacks::Get().didCompleteSceneLoad.Invoke();
    EXPECT_EQ(0u, TextMeshGenerator::GetCacheSize());

    // Device resources released, then made again: the cache is emptied, then
    // every atlas rebuilt and every text mesh applied again.
    EXPECT_TRUE(GfxDevice::CleanupGfxDeviceResourcesCallbacks.IsRegistered(&TextMeshGenerator::Flush));
    EXPECT_TRUE(GfxDevice::InitializeGfxDeviceResourcesCallbacks.IsRegistered(&Font::LoadAllFonts));
    GameObject& gameObject = MakeObject(true);
    TextMesh& text = AddTextMesh(gameObject);
    text.SetFont(PPtr<Font>(&font));
    text.SetText("AB");
    Font& dynamic = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    // Puts glyphs into the dynamic font's cache, so that finding it empty after LoadAllFonts
    // proves something.
    ASSERT_TRUE(dynamic.CacheFontForText(UTF16String("Korvi").text, 5));
    ASSERT_FALSE(dynamic.GetGlyphCache().empty());
    const int applied = text.GetApplyCount();
    // The two hooks are called directly, in the order of a device release followed by its return.
    TextMeshGenerator::Flush();
    Font::LoadAllFonts();
    EXPECT_EQ(applied + 1, text.GetApplyCount());
    // The flush emptied the cache, so this one entry comes from applying the text mesh again.
    EXPECT_EQ(1u, TextMeshGenerator::GetCacheSize());
    EXPECT_TRUE(dynamic.GetGlyphCache().empty());

    CleanupTextRenderingModule();
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.FontCacheGarbageCollection48);
    // Clean-up empties the cache too, including the entry that the text mesh's re-apply had just
    // made.
    EXPECT_EQ(0u, TextMeshGenerator::GetCacheSize());
    if (before != nullptr)
        InitializeTextRenderingModule();
}

// The engine's last sweep destroys every object, the cache's and the text
// meshes' meshes among them, before the cache is flushed and before some
// text meshes go: neither destroys a mesh a second time.
TEST_F(TextMeshTest, MeshesDestroyedBehindTheirOwnersAreNotDestroyedAgain)
{
    Font& font = MakeBoxFont();
    TextMeshGenerator* generator = Get(font, "AB");
    ASSERT_NE(nullptr, generator->GetMesh());
    // The generator refers to its mesh by identifier, so after this the lookup gives null instead
    // of a dangling pointer, and the flush below has no mesh left to destroy.
    DestroySingleObject(generator->GetMesh());
    EXPECT_EQ(nullptr, generator->GetMesh());
    TextMeshGenerator::Flush();

    GameObject& gameObject = MakeObject(true);
    TextMesh& text = AddTextMesh(gameObject);
    text.SetFont(PPtr<Font>(&font));
    text.SetText("AB");
    Mesh* first = text.GetMesh();
    // Taken while the mesh is alive. Identifiers are compared because a new mesh could be
    // allocated at the old address.
    const int firstID = first->GetInstanceID();
    DestroySingleObject(first);
    Mesh* second = text.GetMesh();  // made again on use
    ASSERT_NE(nullptr, second);
    EXPECT_NE(firstID, second->GetInstanceID());
    text.SetText("ABC");
    // Three letters give (3 + 1) * 4 = 16 vertices, found in the same mesh object: a text change
    // refills the mesh and does not replace it.
    EXPECT_EQ(16u, second->GetVertexCount());
    DestroySingleObject(second);  // the component's clean-up then finds nothing to destroy
}

// Writes the seeds of TextComponentsFuzzer (run with KORVI_FUZZ_SEED_DIR=fuzz
// and --gtest_also_run_disabled_tests).
TEST_F(TextMeshTest, DISABLED_WriteFuzzSeeds)
{
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    TextMesh& mesh = Make<TextMesh>();
    // The text mixes nested layout cases: bold, a size change, a tab, a line break and a quad of
    // zero height.
    mesh.SetText("Korvi <b>bold</b> <size=40>big</size>\ttab\nline <quad width=1 height=0>");
    mesh.SetAnchor(kMiddleCenter);
    mesh.SetAlignment(kCenter);
    // Each component's stored bytes are written twice, under different names and selector values,
    // so both ways of reading start from the same data.
    WriteFuzzSeedForTests("TextComponentsFuzzer", "textmesh-streamed", 0x00, none, StoredBytesForTests(mesh));
    WriteFuzzSeedForTests("TextComponentsFuzzer", "textmesh-safe", 0x10, none, StoredBytesForTests(mesh));
    GUIText& label = Make<GUIText>();
    // Adds the tags the first text lacks: a colour, and a material index well past the first slot.
    label.SetText("FrameText: frame 120 <color=#ff0000>red</color> <material=9>m</material>");
    label.SetAnchor(kLowerRight);
    label.SetAlignment(kRight);
    WriteFuzzSeedForTests("TextComponentsFuzzer", "guitext-streamed", 0x20, none, StoredBytesForTests(label));
    WriteFuzzSeedForTests("TextComponentsFuzzer", "guitext-safe", 0x30, none, StoredBytesForTests(label));
}
