#pragma once
// The screen orientation as it was before a VR device took the screen, given
// back when the device goes. Main thread only.
class VRGlobalSettingsState
{
public:
    // The requested orientation when one is pending, else the current one.
    void SaveGlobalState();
    // Requests the saved orientation unless it is already requested and current.
    void RestoreGlobalState();
    int GetSavedOrientation() const { return m_SavedOrientation; }

private:
    int m_SavedOrientation = 0;
};
