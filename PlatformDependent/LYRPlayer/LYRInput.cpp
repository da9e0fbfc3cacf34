#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include <SDL/SDL.h>
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"

namespace
{
    unsigned s_ProcessedEvents = 0;

    void ProcessKeyDown(int symbol)
    {
        if (symbol == kLYRKeyHome)
        {
            gIsQuelportButtonPushed.store(true, std::memory_order_release);
            RequestPlayerQuit();
        }
        else if (symbol == kLYRKeyExit)
        {
            RequestPlayerQuit();
        }
    }
}

void InputInit()
{
    s_ProcessedEvents = 0;
}

void InputProcess()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1)
    {
        s_ProcessedEvents++;
        switch (event.type)
        {
            case SDL_KEYDOWN:
                ProcessKeyDown(static_cast<int>(event.key.keysym.sym));
                break;
            case SDL_QUIT:
                RequestPlayerQuit();
                break;
            default:
                break;
        }
    }
}

void InputShutdown()
{
}

unsigned GetProcessedInputEventCount()
{
    return s_ProcessedEvents;
}
