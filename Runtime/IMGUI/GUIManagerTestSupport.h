#pragma once
// For the GUI manager's and the console's tests: the manager started fresh
// (eight states, the console on) over a 1280 x 720 headless screen, and the
// GUI event queue emptied before and after.
#include <gtest/gtest.h>
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/DeveloperConsole.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/GUIEventManager.h"

class GUIManagerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_OwnScreen = GetScreenManagerPtr() == nullptr;
        if (m_OwnScreen)
            InitScreenManager();
        m_Width = GetScreenManager().GetWidth();
        m_Height = GetScreenManager().GetHeight();
        GetScreenManager().SetResolutionImmediate(1280, 720, false, 60);
        m_HadManager = GetGUIManagerPtr() != nullptr;
        if (m_HadManager)
            CleanupGUIManager();
        InitGUIManager();
        SetDeveloperConsoleEnabledForTests(1);
        GetGUIEventManager().ClearEvents();
    }
    void TearDown() override
    {
        GetGUIEventManager().ClearEvents();
        SetDeveloperConsoleEnabledForTests(-1);
        CleanupGUIManager();
        if (m_HadManager)
            InitGUIManager();
        GetScreenManager().SetResolutionImmediate(m_Width, m_Height, false, 60);
        if (m_OwnScreen)
            ReleaseScreenManager();
    }

    GUIManager& Manager() { return *GetGUIManagerPtr(); }
    DeveloperConsole& Console() { return *GetDeveloperConsole(); }

    static InputEvent Mouse(int type, float x, float y)
    {
        InputEvent e;
        e.Init(0);
        e.type = type;
        e.mousePosition = Vector2f(x, y);
        e.button = 0;
        return e;
    }
    // A click at the point: mouse down and up through the manager; whether
    // both were used.
    bool Click(float x, float y)
    {
        InputEvent down = Mouse(InputEvent::kMouseDown, x, y);
        Manager().DoGUIEvent(down, true);
        InputEvent up = Mouse(InputEvent::kMouseUp, x, y);
        Manager().DoGUIEvent(up, true);
        return down.type == InputEvent::kUsed && up.type == InputEvent::kUsed;
    }

private:
    bool m_OwnScreen = false;
    bool m_HadManager = false;
    int m_Width = 0, m_Height = 0;
};
