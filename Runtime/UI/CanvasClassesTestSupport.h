#pragma once
// The canvas classes' message handlers and manager for one test: fresh
// message tables with the handlers of CanvasRenderer, Canvas and
// CanvasGroup, the canvas manager started; on destruction the manager
// goes and the previous tables come back. Test code only.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

class CanvasClassesForTests
{
public:
    CanvasClassesForTests() : m_SavedTables(GameObject::DetachMessageTables())
    {
        GameObject::InitializeMessageIdentifiers();
        UI::CanvasRenderer::InitializeClass();
        UI::Canvas::InitializeClass();
        UI::CanvasGroup::InitializeClass();
        GameObject::InitializeMessageHandlers();
    }
    ~CanvasClassesForTests()
    {
        GameObject::RestoreMessageTables(m_SavedTables);
        UI::CleanupCanvasManager();
    }
    CanvasClassesForTests(const CanvasClassesForTests&) = delete;
    CanvasClassesForTests& operator=(const CanvasClassesForTests&) = delete;

private:
    GameObject::MessageTables m_SavedTables;
};
