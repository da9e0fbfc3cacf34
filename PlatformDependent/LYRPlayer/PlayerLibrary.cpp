// The translation unit that makes libKorviPlayer.so. The version script beside
// this file lets only the host entry points out and keeps everything else,
// including the engine's operator new and delete, inside the library.
#include "PlatformDependent/LYRPlayer/LYRGamepad.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "PlatformDependent/WebSupport/WebScripting.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
    // Keeps the memory manager in the library from the first load on, so that
    // the library's own allocations never reach the host's heap.
    struct PlayerLibraryAnchor
    {
        PlayerLibraryAnchor() { GetMemoryManager(); }
    } s_PlayerLibraryAnchor;

    // The entry points live in the runtime's archive: naming them here links
    // their unit into the library.
    __attribute__((used)) void* const s_PlayerEntryPoints[] = {
        reinterpret_cast<void*>(&Game_Main), reinterpret_cast<void*>(&Quit), reinterpret_cast<void*>(&GetScreenshotFilePath),
        reinterpret_cast<void*>(&KorviSendMessage), reinterpret_cast<void*>(&KorviSetPluginTrust),
        reinterpret_cast<void*>(&KorviSetSplashClock),
        reinterpret_cast<void*>(&Gamepad_Create), reinterpret_cast<void*>(&Gamepad_Destroy), reinterpret_cast<void*>(&Gamepad_GetManager)};
}
