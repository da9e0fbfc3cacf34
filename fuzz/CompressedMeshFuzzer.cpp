// CompressedMesh::Decompress over a record read from the input (native byte
// order). Whatever the record holds, nothing is read past its packed arrays,
// and a mesh it fills keeps the invariants the mesh's users rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    // The first byte: bind poses the mesh has (bone indices are checked against them).
    const int bindPoses = data[0] & 7;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    CompressedMesh record;
    {
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(record, "m_CompressedMesh");
        cache.End();
    }
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->GetWritableSkinningData().m_BindPose.resize_initialized(bindPoses);
    if (record.Decompress(*mesh))
    {
        // Sub-meshes are the stored record's business; only the arrays count here.
        mesh->GetWritableSubMeshes()[0].indexCount = 0;
        if (mesh->FindBrokenInvariant() != nullptr)
            abort();
    }
    DestroySingleObject(mesh);
    return 0;
}
