#include "Runtime/Graphics/ScreenManager.h"

namespace
{
    ScreenManager s_ScreenManager;
}

ScreenManager& GetScreenManager()
{
    return s_ScreenManager;
}

ScreenManager* GetScreenManagerPtr()
{
    return &s_ScreenManager;
}
