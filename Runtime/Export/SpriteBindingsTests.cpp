// Sprite, SpriteRenderer and DataUtility from C#, over the real runtime and
// the recording null device: the creation's rectangle check (the edge
// itself passes, negative corners pass, a null texture gives null), pivot,
// border and minimum size, the packing texts of an unpacked sprite, the
// geometry read and overridden, and the renderer's sprite, colour, flips
// and empty bounds.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Export/SpriteBindings.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Testing/LogCapture.h"

namespace
{
    // Runs the managed SpriteScripts class against one 128x64 texture made anew for each test.
    // Sprites that existed beforehand are remembered, so that teardown destroys only those a test
    // added.
    class SpriteBindingsTest : public GraphicsScriptTest
    {
    protected:
        SpriteBindingsTest() : GraphicsScriptTest("SpriteScripts") {}

        void SetUp() override
        {
            GraphicsScriptTest::SetUp();
            // Despite its name, Textures lists the instance IDs of whichever class it is given,
            // here sprites. The list has to be taken before the test creates any.
            m_SpritesBefore = Textures(Sprite::GetClassIDStatic());
            m_Texture = NewTexture2D();
            m_Texture->Reset();
            ASSERT_TRUE(m_Texture->InitTexture(128, 64, kTexFormatRGBA32));
            m_Texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        }
        void TearDown() override
        {
            // New sprites go before the base fixture is torn down. The lookup by ID skips an
            // object that no longer exists.
            for (int id : Textures(Sprite::GetClassIDStatic()))
                if (std::find(m_SpritesBefore.begin(), m_SpritesBefore.end(), id) == m_SpritesBefore.end())
                    if (Object* object = Object::IDToPointer(id))
                        DestroySingleObject(object);
            GraphicsScriptTest::TearDown();
        }

        // Numbers are passed by address and the texture as its managed wrapper. The result can be
        // null, so tests that depend on it assert first.
        Sprite* MakeSprite(float width, float height, int meshType)
        {
            return ScriptingObjectOfType<Sprite>(Call("Make", {Wrap(m_Texture), &width, &height, &meshType})).GetPtr();
        }
        // Everything comes back as text, a raised exception included, as its type and message, so
        // values and refusals can share one table.
        std::string Read(Sprite* sprite, const char* call) { return CallString("Read", {Wrap(sprite), String(call)}); }

        Texture2D* m_Texture = nullptr;
        std::vector<int> m_SpritesBefore;
    };
}

TEST_F(SpriteBindingsTest, CreationTakesRectanglesInsideTheTextureUpToItsEdge)
{
    struct Case
    {
        float x, y, width, height;
        const char* outcome;
    };
    // The second row touches both far edges, 28 + 100 = 128 and 14 + 50 = 64. The last one shows
    // that fractions count: 0.5 + 64 = 64.5 lies past the height of 64.
    const Case cases[] = {
        {0, 0, 128, 64, "128x64"},
        {28, 14, 100, 50, "100x50"},
        {-5, -5, 10, 10, "10x10"},
        {0, 0, 129, 64, "ArgumentException: Could not create sprite (0.000000, 0.000000, 129.000000, 64.000000) from a 128x64 texture."},
        {1, 0, 128, 64, "ArgumentException: Could not create sprite (1.000000, 0.000000, 128.000000, 64.000000) from a 128x64 texture."},
        {0, 0.5f, 10, 64, "ArgumentException: Could not create sprite (0.000000, 0.500000, 10.000000, 64.000000) from a 128x64 texture."},
    };
    for (const Case& c : cases)
    {
        const size_t before = Textures(Sprite::GetClassIDStatic()).size();
        EXPECT_EQ(c.outcome, CallString("Create", {Wrap(m_Texture), const_cast<float*>(&c.x), const_cast<float*>(&c.y), const_cast<float*>(&c.width),
                                                   const_cast<float*>(&c.height)}));
        // Refusals begin with the A of ArgumentException and successes with a digit or a minus
        // sign's absence, so the first letter tells whether the sprite count should grow by one or
        // stay put.
        const bool made = c.outcome[0] != 'A';
        EXPECT_EQ(before + (made ? 1 : 0), Textures(Sprite::GetClassIDStatic()).size()) << c.outcome;
    }
    LogCapture capture;
    float zero = 0, size = 8;
    // A null texture gives null quietly: no exception text comes back and nothing is logged.
    EXPECT_EQ("null", CallString("Create", {nullptr, &zero, &zero, &size, &size}));
    EXPECT_EQ("", capture.Text());
}

TEST_F(SpriteBindingsTest, ValuesOfAnUnpackedSprite)
{
    Sprite* sprite = MakeSprite(100, 50, kSpriteMeshTypeFullRect);
    ASSERT_NE(nullptr, sprite);
    // The expected figures follow from the 100x50 size on a 128x64 texture: the pivot is half the
    // size, and the outer UV is 100/128 and 50/64, both 0.781. The geometry row is a plain quad,
    // with 4 vertices, 6 indices and 4 UVs.
    const std::pair<const char*, const char*> cases[] = {
        {"pivot", "50,25"},
        {"minSize", "4,6"},
        {"border", "1,4"},
        {"packed", "False"},
        {"packingMode", "KorviException: Sprite is not packed."},
        {"packingRotation", "KorviException: Sprite is not packed."},
        // Unpacked is not tight-packed: the rectangle is there.
        {"textureRect", "100x50"},
        {"textureRectOffset", "0"},
        {"geometry", "4 6 4"},
        {"texture", "True True"},
        {"bounds", "0.5,0.25 100"},
        {"outerUV", "0.781,0.781"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Read(sprite, c.first)) << c.first;
}

TEST_F(SpriteBindingsTest, PackingTextsAndGeometryOverridesFollowTheSettingsWord)
{
    Sprite* sprite = MakeSprite(64, 64, kSpriteMeshTypeTight);
    // A tight-packed sprite has no texture rectangle.
    sprite->GetRenderData(false).settingsRaw |= SpriteSettings::kPacked;
    EXPECT_EQ("KorviException: Sprite is not rectangle-packed. TextureRect is invalid.", Read(sprite, "textureRect"));
    EXPECT_EQ("KorviException: Sprite is not rectangle-packed. TextureRectOffset is invalid.", Read(sprite, "textureRectOffset"));
    EXPECT_EQ("Tight", Read(sprite, "packingMode"));
    // Adding the rectangle bit to the packed one turns the same sprite from tight to
    // rectangle-packed, so the rectangle becomes readable. The rotation field is set to 3, which
    // scripts see as Rotate180.
    sprite->GetRenderData(false).settingsRaw |= SpriteSettings::kPackingModeRectangle | (3u << SpriteSettings::kPackingRotationShift);
    EXPECT_EQ("64x64", Read(sprite, "textureRect"));
    EXPECT_EQ("Rectangle", Read(sprite, "packingMode"));
    EXPECT_EQ("Rotate180", Read(sprite, "packingRotation"));
    // The counts are vertices, then indices, read after the override: this tight-mesh sprite
    // accepts the new triangle.
    EXPECT_EQ("3 3", Read(sprite, "override"));

    Sprite* fullRect = MakeSprite(64, 64, kSpriteMeshTypeFullRect);
    fullRect->SetName("Card");
    LogCapture capture;
    // The full-rectangle sprite refuses the same override, keeps its quad of 4 vertices and 6
    // indices, and logs exactly one error with its name.
    EXPECT_EQ("4 6", Read(fullRect, "override"));
    EXPECT_EQ(1u, CountText(capture.Text(), "Not allowed to override geometry on sprite 'Card'")) << capture.Text();
}

TEST_F(SpriteBindingsTest, TheRendererKeepsItsSpriteColourAndFlips)
{
    GameObject& gameObject = CreateGameObject("Card", "Transform", "SpriteRenderer", nullptr);
    m_Objects.push_back(gameObject.GetInstanceID());
    SpriteRenderer* renderer = gameObject.QueryComponent<SpriteRenderer>();
    ASSERT_NE(nullptr, renderer);
    Sprite* sprite = MakeSprite(32, 32, kSpriteMeshTypeFullRect);
    EXPECT_EQ("0,0,0 0,0,0 True True 0.5 True False True", CallString("Renderer", {Wrap(renderer), Wrap(sprite)}));
    // Checked on the native renderer as well, to show that what the script set got through to it
    // and not just to the managed side.
    EXPECT_TRUE(renderer->GetFlipX());
    EXPECT_FLOAT_EQ(0.75f, renderer->GetColor().b);
}
