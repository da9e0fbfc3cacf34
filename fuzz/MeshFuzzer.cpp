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
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    Mesh* NewFuzzMesh()
    {
        return static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    const TypeTree& MeshTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            Mesh* mesh = NewFuzzMesh();
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            mesh->VirtualRedirectTransfer(proxy);
            DestroySingleObject(mesh);
        }
        return *s_Tree;
    }

    template<bool kSwap>
    void ReadStreamed(Mesh& mesh, dynamic_array<uint8_t>& bytes)
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        CachedReader& cache = reader.Init(kSwap ? kTransferSwapEndianness : 0);
        cache.InitRead(cacher, 0, bytes.size());
        mesh.VirtualRedirectTransfer(reader);
        cache.End();
    }
}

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
    Mesh* mesh = NewFuzzMesh();
    if (data[0] & 2)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(MeshTree().Root(), 0, bytes.size(), swap ? kTransferSwapEndianness : 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        mesh->VirtualRedirectTransfer(reader);
        cache.End();
    }
    else if (swap)
        ReadStreamed<true>(*mesh, bytes);
    else
        ReadStreamed<false>(*mesh, bytes);
    if (mesh->FindBrokenInvariant() != nullptr)
        abort();
    DestroySingleObject(mesh);
    return 0;
}
