#pragma once
// The screen manager as the cursor module needs it so far: whether the
// cursor is to be shown. One instance for the process.
class ScreenManager
{
public:
    bool GetShowCursor() const { return m_ShowCursor; }
    void SetShowCursor(bool show) { m_ShowCursor = show; }

private:
    bool m_ShowCursor = true;
};

ScreenManager& GetScreenManager();
ScreenManager* GetScreenManagerPtr();
