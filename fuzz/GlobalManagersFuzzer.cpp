// The global managers file in the build tools' interim object-list form: the
// loader must refuse any damaged input without reading past it, and every
// manager it installs must be destroyable.
#include <cstddef>
#include <cstdint>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameManagerLoading.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_Started = false;
    if (!s_Started)
    {
        s_Started = true;
        FuzzQuietLog();
        RuntimeInitialize();
        InitializeEngineNoGraphics();
    }
    // Both halves of the start-up read the same file.
    LoadGlobalManagersFromMemory(data, size, "fuzz", true);
    LoadGlobalManagersFromMemory(data, size, "fuzz", false);
    for (int slot = 0; slot < kManagerCount; slot++)
    {
        Object* manager = GetManagerPtrFromContext(slot);
        SetManagerPtrInContext(slot, nullptr);
        if (manager != nullptr)
            DestroySingleObject(manager);
    }
    return 0;
}
