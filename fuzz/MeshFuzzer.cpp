// A stored mesh read into a mesh object. The first byte picks the byte order
// (bit 0) and the reader (bit 1: the safe reader against the mesh's own tree;
// otherwise the streamed reader); the rest is the object's bytes. Nothing may
// read or write outside them, and the mesh that comes out keeps every
// invariant its users rely on (or is empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "fuzz/FuzzObjectReading.h"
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
        InitializeStdConverters();
    }
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Mesh* mesh = NewFuzzObject<Mesh>();
    FuzzReadObject(*mesh, bytes, FuzzObjectTree<Mesh>(), (data[0] & 2) != 0, swap);
    if (mesh->FindBrokenInvariant() != nullptr)
        abort();
    DestroySingleObject(mesh);
    return 0;
}
