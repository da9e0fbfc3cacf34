#include "Runtime/Graphics/ScreenManager.h"
#include <cstdlib>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    ScreenManager* s_ScreenManager = nullptr;
    ScreenManagerCreator s_Creator = nullptr;
}

void SetScreenManagerCreator(ScreenManagerCreator creator)
{
    s_Creator = creator;
}

void ScreenManager::SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate)
{
    m_Width = width;
    m_Height = height;
    m_FullScreen = fullScreen;
    if (preferredRefreshRate > 0)
        m_RefreshRate = preferredRefreshRate;
}

void ScreenManager::RequestResolution(int width, int height, bool fullScreen, int refreshRate)
{
    m_HasRequest = true;
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullScreen = fullScreen;
    m_RequestedRefreshRate = refreshRate;
}

bool ScreenManager::SetRequestedResolution()
{
    if (!m_HasRequest)
        return false;
    m_HasRequest = false;
    SetResolutionImmediate(m_RequestedWidth, m_RequestedHeight, m_RequestedFullScreen, m_RequestedRefreshRate);
    return true;
}

void InitScreenManager()
{
    if (s_ScreenManager == nullptr)
        s_ScreenManager = s_Creator != nullptr ? s_Creator() : new ScreenManager();
}

void ReleaseScreenManager()
{
    delete s_ScreenManager;
    s_ScreenManager = nullptr;
}

ScreenManager& GetScreenManager()
{
    if (s_ScreenManager == nullptr)
    {
        printf_console("No screen manager\n");
        abort();
    }
    return *s_ScreenManager;
}

ScreenManager* GetScreenManagerPtr()
{
    return s_ScreenManager;
}
