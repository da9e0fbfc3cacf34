// Cursors: the default and current cursor, reuse of a texture's entry when
// the hotspot is the same, and the software cursor's draw through the GUI
// texture path on the recording null device: where its quad lands, its
// colour and texture, the pixel coordinates it is drawn in and the matrices
// it gives back.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/RenderLayers/GUITextureTestSupport.h"
#include "Runtime/GameCode/Cursors.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/PlayerSettings.h"

namespace
{
    class CursorsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ManagerContextInitializeClasses();
            m_Input = static_cast<InputManager*>(Object::Produce(13, 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            m_Device.SetSnapshotDraws(true);
            m_GUI.reset(new GUITextureShaderScope());
            InitScreenManager();
            GetScreenManager().SetShowCursor(true);
            // A screen of the test's own: the cursor is drawn in its pixels.
            m_PreviousScreen = GetScreenManager().GetCurrentResolution();
            GetScreenManager().SetResolutionImmediate(640, 480, false, 60);
        }
        void TearDown() override
        {
            Cursors::CleanupCursors();
            GetScreenManager().SetResolutionImmediate(m_PreviousScreen.width, m_PreviousScreen.height, false, m_PreviousScreen.refreshRate);
            m_GUI.reset();
            SetGfxDevice(m_PreviousDevice);
            DestroySingleObject(m_Input);
            for (Texture2D* t : m_Textures)
                DestroySingleObject(t);
        }
        Texture2D* MakeTexture(int width, int height)
        {
            void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
            Texture2D* t = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectDefault);
            AllocateAndAssignInstanceID(t);
            t->InitTexture(width, height, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1);
            m_Textures.push_back(t);
            return t;
        }
        int Draws() const { return m_Device.GetDrawCount(); }

        InputManager* m_Input = nullptr;
        GfxDeviceNull m_Device;
        GfxDevice* m_PreviousDevice = nullptr;
        ScreenManager::Resolution m_PreviousScreen;
        std::unique_ptr<GUITextureShaderScope> m_GUI;
        std::vector<Texture2D*> m_Textures;
    };
}

TEST_F(CursorsTest, SoftwareCursorIsDrawnDownwardsFromThePointerMinusTheHotspot)
{
    Texture2D* texture = MakeTexture(32, 24);
    Cursors::SetCursor(texture, Vector2f(4, 4), kCursorModeAuto);
    m_Input->SetMousePosition(100.7f, 50.2f);
    Matrix4x4f projection;
    projection.SetScale(Vector3f(2, 3, 4));
    m_Device.SetProjectionMatrix(projection);
    Cursors::RenderSoftwareCursor();
    ASSERT_EQ(1, Draws());
    // From (96, 54), the pointer less the hotspot, 24 pixels downwards.
    const GUIQuadVertices quad = LastGUIQuad(m_Device);
    ASSERT_TRUE(quad.valid);
    EXPECT_EQ(Vector3f(96, 30, 0), quad.v[0].position);
    EXPECT_EQ(Vector3f(128, 54, 0), quad.v[3].position);
    EXPECT_EQ(ColorRGBA32(128, 128, 128, 128), quad.v[0].color);
    EXPECT_EQ(texture->GetTextureID().m_ID, GUITextureShaderScope::SheetTextureID(GetGUITextureMaterial()));
    // Drawn in the screen's pixels, with the matrices given back afterwards.
    const float width = 640.0f;
    const Matrix4x4f& pixels = m_Device.GetDrawSnapshots().back().values.matrices[kShaderMatProj];
    EXPECT_NEAR(2.0f * 96.0f / width - 1.0f, pixels.MultiplyPoint3(quad.v[0].position).x, 1e-5f);
    EXPECT_EQ(0, memcmp(projection.GetPtr(), m_Device.GetProjectionMatrix().GetPtr(), sizeof(float) * 16)) << "the projection given back";
}

TEST_F(CursorsTest, HiddenOrEmptyCursorDrawsNothing)
{
    Cursors::RenderSoftwareCursor();
    // Before a default exists, the null texture restores the empty cursor.
    Cursors::SetCursor(nullptr, Vector2f(0, 0), kCursorModeAuto);
    Cursors::RenderSoftwareCursor();
    EXPECT_EQ(0, Draws());
    Cursors::SetCursor(MakeTexture(8, 8), Vector2f(0, 0), kCursorModeAuto);
    GetScreenManager().SetShowCursor(false);
    Cursors::RenderSoftwareCursor();
    EXPECT_EQ(0, Draws());
    GetScreenManager().SetShowCursor(true);
    Cursors::RenderSoftwareCursor();
    EXPECT_EQ(1, Draws());
}

TEST_F(CursorsTest, NullRestoresTheDefaultAndTheMapEntryIsReusedOnlyForTheSameHotspot)
{
    Texture2D* standard = MakeTexture(16, 16);
    Texture2D* hand = MakeTexture(16, 16);
    Cursors::InitializeCursors(standard, Vector2f(1, 2));
    EXPECT_EQ(standard, Cursors::GetSoftwareCursor());
    Cursors::SetCursor(hand, Vector2f(3, 3), kCursorModeAuto);
    EXPECT_EQ(hand, Cursors::GetSoftwareCursor());
    EXPECT_EQ(1u, Cursors::KorviCursorManager::Instance().m_Cursors.size());
    Cursors::SetCursor(hand, Vector2f(3.0000005f, 3), kCursorModeAuto);
    EXPECT_EQ(3.0f, Cursors::GetCursorHotspot().x);  // the entry, not the new hotspot
    Cursors::SetCursor(hand, Vector2f(3.5f, 3), kCursorModeAuto);
    EXPECT_EQ(3.5f, Cursors::GetCursorHotspot().x);
    EXPECT_EQ(1u, Cursors::KorviCursorManager::Instance().m_Cursors.size());
    Cursors::SetCursor(nullptr, Vector2f(9, 9), kCursorModeAuto);
    EXPECT_EQ(standard, Cursors::GetSoftwareCursor());
    EXPECT_EQ(2.0f, Cursors::GetCursorHotspot().y);
}

// The player settings' default cursor reaches the cursor unit through the
// installer the unit registers at start-up: it becomes the default and the
// current cursor with its hot spot, and a null script cursor restores it.
TEST_F(CursorsTest, ThePlayerSettingsDefaultCursorBecomesTheDefaultCursor)
{
    Texture2D* standard = MakeTexture(16, 16);
    PlayerSettings* settings = static_cast<PlayerSettings*>(Object::Produce(129, 0, kMemManager, kCreateObjectDefault));
    settings->defaultCursor = standard;
    settings->cursorHotspot = Vector2f(5, 6);
    settings->InitDefaultCursors();
    EXPECT_EQ(standard, Cursors::GetSoftwareCursor());
    EXPECT_EQ(5.0f, Cursors::GetCursorHotspot().x);
    EXPECT_EQ(6.0f, Cursors::GetCursorHotspot().y);
    Cursors::SetCursor(MakeTexture(8, 8), Vector2f(0, 0), kCursorModeAuto);
    Cursors::SetCursor(nullptr, Vector2f(0, 0), kCursorModeAuto);
    EXPECT_EQ(standard, Cursors::GetSoftwareCursor());

    // A default that is not a texture gives no cursor.
    Cursors::CleanupCursors();
    settings->defaultCursor = settings;
    settings->InitDefaultCursors();
    EXPECT_EQ(nullptr, Cursors::GetSoftwareCursor());
    DestroySingleObject(settings);
}
