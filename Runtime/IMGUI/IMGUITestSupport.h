#pragma once
// For the immediate-mode GUI's tests: the eight display states made fresh
// for a test (the eternal counter from 1), an OnGUI call bracket, and events
// made from a table's few fields.
#include <gtest/gtest.h>
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Misc/InputEvent.h"

class GUIStatesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CleanupGlobalGUIState();
        for (int d = 0; d < kMaxGUIDisplays; d++)
            InitGUIState(d);
    }
    void TearDown() override
    {
        IMGUI::SetWindowFunctionCaller(nullptr);
        for (int d = 0; d < kMaxGUIDisplays; d++)
            CleanupGUIState(d);
        CleanupGlobalGUIState();
    }

    GUIState& State() { return GetSpecificGUIState(0); }

    static InputEvent MakeEvent(int type, float x = 0, float y = 0, int display = 0)
    {
        InputEvent e;
        e.Init(display);
        e.type = type;
        e.mousePosition = Vector2f(x, y);
        return e;
    }

    // Starts one OnGUI call of the object on display 0 with the event.
    void Begin(ObjectGUIState& object, const InputEvent& event)
    {
        GUIState& state = State();
        *state.m_CurrentEvent = event;
        state.m_CanvasGUIState.BeginOnGUI(*state.m_CurrentEvent);
        state.BeginOnGUI(object);
    }
    void End()
    {
        GUIState& state = State();
        state.EndOnGUI();
        state.m_CanvasGUIState.EndOnGUI(*state.m_CurrentEvent);
    }
};
