// The translation unit that makes libKorviPlayer.so. The host entry points are
// added here as the player host is built; the version script beside this file
// keeps everything else, including the engine's operator new and delete, inside
// the library.
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
    // Keeps the memory manager in the library from the first load on, so that
    // the library's own allocations never reach the host's heap.
    struct PlayerLibraryAnchor
    {
        PlayerLibraryAnchor() { GetMemoryManager(); }
    } s_PlayerLibraryAnchor;
}
