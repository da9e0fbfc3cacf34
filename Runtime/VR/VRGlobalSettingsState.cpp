/*
 * Captures the orientation through the screen manager and later requests it back; both steps do
 * nothing while no manager exists.
 */
#include "Runtime/VR/VRGlobalSettingsState.h"
#include "Runtime/Graphics/ScreenManager.h"

void VRGlobalSettingsState::SaveGlobalState()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    if (screen == nullptr)
        return;
    m_SavedOrientation = screen->GetRequestedOrientation() != 0 ? screen->GetRequestedOrientation() : screen->GetScreenOrientation();
}

void VRGlobalSettingsState::RestoreGlobalState()
{
    ScreenManager* screen = GetScreenManagerPtr();
    if (screen == nullptr)
        return;
    // Both must match, since a matching current orientation may still have a different request
    // pending.
    if (screen->GetRequestedOrientation() == m_SavedOrientation && screen->GetScreenOrientation() == m_SavedOrientation)
        return;
    screen->RequestOrientation(m_SavedOrientation);
}
