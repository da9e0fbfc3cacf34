// Cursors: the default and current cursor, reuse of a texture's entry when
// the hotspot is the same, and the software cursor's draw rectangle and
// colour as a recording GUI drawer receives them.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/GUIDrawing.h"
#include "Runtime/GameCode/Cursors.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/PlayerSettings.h"

namespace
{
    struct Draw { Rectf rect; Texture2D* texture; ColorRGBA32 color; };

    class RecordingDrawer : public GUIDrawRecorder
    {
    public:
        void DrawGUITexture(const Rectf& rect, Texture2D* texture, const ColorRGBA32& color, Material*) override
        {
            draws.push_back(Draw{rect, texture, color});
            matricesSavedAtDraw = saved;
        }
        void SetupPixelCorrectCoordinates() override { pixelCorrect++; }
        void SaveMatrices() override { saved++; }
        void RestoreMatrices() override { saved--; }
        std::vector<Draw> draws;
        int pixelCorrect = 0;
        int saved = 0;
        int matricesSavedAtDraw = 0;
    };

    class CursorsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ManagerContextInitializeClasses();
            m_Input = static_cast<InputManager*>(Object::Produce(13, 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
            SetGUIDrawRecorder(&m_Drawer);
            InitScreenManager();
            GetScreenManager().SetShowCursor(true);
        }
        void TearDown() override
        {
            Cursors::CleanupCursors();
            SetGUIDrawRecorder(nullptr);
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

        InputManager* m_Input = nullptr;
        RecordingDrawer m_Drawer;
        std::vector<Texture2D*> m_Textures;
    };
}

TEST_F(CursorsTest, SoftwareCursorIsDrawnDownwardsFromThePointerMinusTheHotspot)
{
    Texture2D* texture = MakeTexture(32, 24);
    Cursors::SetCursor(texture, Vector2f(4, 4), kCursorModeAuto);
    m_Input->SetMousePosition(100.7f, 50.2f);
    Cursors::RenderSoftwareCursor();
    ASSERT_EQ(1u, m_Drawer.draws.size());
    const Draw& d = m_Drawer.draws[0];
    EXPECT_EQ(96.0f, d.rect.x);
    EXPECT_EQ(54.0f, d.rect.y);
    EXPECT_EQ(32.0f, d.rect.width);
    EXPECT_EQ(-24.0f, d.rect.height);
    EXPECT_EQ(texture, d.texture);
    EXPECT_EQ(128, d.color.r);
    EXPECT_EQ(128, d.color.a);
    EXPECT_EQ(1, m_Drawer.pixelCorrect);
    EXPECT_EQ(1, m_Drawer.matricesSavedAtDraw);
    EXPECT_EQ(0, m_Drawer.saved);
}

TEST_F(CursorsTest, HiddenOrEmptyCursorDrawsNothing)
{
    Cursors::RenderSoftwareCursor();
    // Before a default exists, the null texture restores the empty cursor.
    Cursors::SetCursor(nullptr, Vector2f(0, 0), kCursorModeAuto);
    Cursors::RenderSoftwareCursor();
    EXPECT_TRUE(m_Drawer.draws.empty());
    Cursors::SetCursor(MakeTexture(8, 8), Vector2f(0, 0), kCursorModeAuto);
    GetScreenManager().SetShowCursor(false);
    Cursors::RenderSoftwareCursor();
    EXPECT_TRUE(m_Drawer.draws.empty());
    GetScreenManager().SetShowCursor(true);
    Cursors::RenderSoftwareCursor();
    EXPECT_EQ(1u, m_Drawer.draws.size());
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
