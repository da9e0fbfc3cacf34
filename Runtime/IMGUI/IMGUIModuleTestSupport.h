#pragma once
// For tests: the immediate-mode GUI module on or off for a scope, then back as
// it was. A test process may have started the engine already, which starts
// the module for the rest of the process; a test that needs it absent (style
// fields not serialized) or present must say so, and leave it as it found it.
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Interfaces/IIMGUI.h"

class ScopedIMGUIModule
{
public:
    explicit ScopedIMGUIModule(bool on) : m_WasOn(GetIIMGUI() != nullptr) { Set(on); }
    ~ScopedIMGUIModule() { Set(m_WasOn); }
    ScopedIMGUIModule(const ScopedIMGUIModule&) = delete;
    ScopedIMGUIModule& operator=(const ScopedIMGUIModule&) = delete;

    void Set(bool on)
    {
        if (on && GetIIMGUI() == nullptr)
            InitializeIMGUIModule();
        else if (!on && GetIIMGUI() != nullptr)
            CleanupIMGUIModule();
    }

private:
    bool m_WasOn;
};
