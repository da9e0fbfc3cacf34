#pragma once
// The fixture of the canvas UI's script tests: the script objects of
// ScriptObjectsTest with the canvas manager running (started for the test
// when nothing else has). Test code only.
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/UI/CanvasManager.h"

class CanvasScriptTest : public ScriptObjectsTest
{
protected:
    explicit CanvasScriptTest(const char* scriptClass) : ScriptObjectsTest(scriptClass) {}
    void SetUp() override
    {
        ScriptObjectsTest::SetUp();
        if (UI::GetCanvasManager() == nullptr)
        {
            UI::InitializeCanvasManager();
            m_StartedManager = true;
        }
    }
    void TearDown() override
    {
        if (m_StartedManager)
            UI::CleanupCanvasManager();
        ScriptObjectsTest::TearDown();
    }

private:
    bool m_StartedManager = false;
};
