// A stored scene settings object read through the safe reader against its
// class's own type tree (first byte bit 0: the other byte order; bit 1: the
// streamed reader instead), the rest the object's bytes: the tome bytes, the
// renderer and the portal references. With bit 2 the rest is a recipe
// instead: a tome from the kit's builder (see UmbraTomeRecipe.h) stored with
// two renderer and one portal reference, in little-endian order. The tome goes through the occlusion
// module, which refuses what its kit does not accept. A loaded tome must be
// exactly its stored bytes, and releasing the settings frees it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/UmbraTomeRecipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    const bool safe = (data[0] & 2) == 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if ((data[0] & 4) != 0)
    {
        const std::vector<uint8_t> tome = UmbraTomeFromRecipe(data, size);
        const auto put = [&bytes](uint64_t value, int count) {
            for (int i = 0; i < count; ++i)
                bytes.push_back(uint8_t(value >> (8 * i)));
        };
        put(tome.size(), 4);
        bytes.insert(bytes.end(), tome.begin(), tome.end());
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        put(2, 4);
        for (uint64_t pathID : { 1, 2 })
        {
            put(0, 4);
            put(pathID, 8);
        }
        put(1, 4);
        put(0, 4);
        put(3, 8);
    }
    else
        bytes.assign(data + 1, data + size);
    SceneSettings* settings = NewFuzzObject<SceneSettings>();
    FuzzReadObject(*settings, bytes, FuzzObjectTree<SceneSettings>(), safe, swap);
    if (const Umbra::Tome* tome = settings->GetUmbraTome())
    {
        IUmbra* umbra = GetIUmbra();
        const int tomeSize = umbra->GetTomeSize(tome);
        // The tome came from inside the stored bytes.
        if (tomeSize <= 0 || size_t(tomeSize) >= bytes.size())
            abort();
        if (!settings->ShouldWriteForBuild() || umbra->GetUmbraObjectCount(tome) < 0)
            abort();
    }
    settings->MainThreadCleanup();
    if (settings->GetUmbraTome() != nullptr)
        abort();
    DestroySingleObject(settings);
    return 0;
}
