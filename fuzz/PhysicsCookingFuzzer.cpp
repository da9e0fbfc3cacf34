// The physics kit layer's cooked-mesh readers over arbitrary bytes, and its
// cooking over vertex and index arrays taken from the bytes. The first byte
// picks the reader or cook; what cooking writes must read back.
#include <cstdlib>
#include <cstring>
#include <vector>
#include "External/PhysX/PxDefaultStreams.h"
#include "External/PhysX/PxPhysicsAPI.h"

using namespace korvipx;

namespace
{
// PhysX expects 16-byte aligned blocks. aligned_alloc wants a size that is a multiple of the
// alignment, so 20 bytes become 32, and its blocks may go back through plain free.
struct MallocAllocator : PxAllocatorCallback
{
    void* allocate(size_t size, const char*, const char*, int) override { return aligned_alloc(16, (size + 15) & ~size_t(15)); }
    void deallocate(void* p) override { free(p); }
};
struct QuietErrors : PxErrorCallback
{
    void reportError(PxErrorCode::Enum, const char*, const char*, int) override {}
};

// Members initialise in declaration order: the foundation takes the allocator and error callback,
// and physics and cooking take the foundation. Reordering them would hand over objects not yet
// constructed.
struct Kit
{
    MallocAllocator allocator;
    QuietErrors errors;
    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors);
    PxPhysics* physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams());
};

Kit& TheKit()
{
    // Built on the first call, shared by all later inputs and never deleted, so no teardown runs
    // at exit.
    static Kit* kit = new Kit();
    return *kit;
}

// Copies up to count items off the front and advances data and size past them. Too few bytes
// shorten the result: with 20 bytes left, five 12-byte PxVec3 become one, leaving 8 bytes.
template <class T>
std::vector<T> Take(const uint8_t*& data, size_t& size, size_t count)
{
    count = std::min(count, size / sizeof(T));
    std::vector<T> out(count);
    // An empty vector may return a null data(), which memcpy must not get even for zero bytes.
    if (count)
        memcpy(out.data(), data, count * sizeof(T));
    data += count * sizeof(T), size -= count * sizeof(T);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Kit& kit = TheKit();
    if (size < 1)
        return 0;
    uint8_t mode = data[0] % 4;
    ++data, --size;
    if (mode < 2)
    {
        PxDefaultMemoryInputData in(data, PxU32(std::min<size_t>(size, 0xFFFFFFFFu)));
        if (mode == 0)
        {
            // Null is an accepted answer to arbitrary bytes. A mesh that is made gets released, so
            // none pile up across inputs.
            if (PxConvexMesh* m = kit.physics->createConvexMesh(in))
                m->release();
        }
        else if (PxTriangleMesh* m = kit.physics->createTriangleMesh(in))
            m->release();
        return 0;
    }
    // Cooking: a vertex count byte, the vertices, then (meshes) 16-bit indices.
    if (size < 1)
        return 0;
    size_t vertexCount = data[0];
    ++data, --size;
    std::vector<PxVec3> points = Take<PxVec3>(data, size, vertexCount);
    PxDefaultMemoryOutputStream out;
    bool cooked;
    if (mode == 2)
    {
        PxConvexMeshDesc desc;
        // The descriptor only points at the vertices, so points must outlive the cook call.
        desc.points.data = points.data(), desc.points.count = PxU32(points.size()), desc.points.stride = sizeof(PxVec3);
        desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
        cooked = kit.cooking->cookConvexMesh(desc, out);
    }
    else
    {
        std::vector<PxU16> indices = Take<PxU16>(data, size, size / 2);
        // Drops an incomplete last triangle: 8 bytes give 4 indices, cut to 3. Index values are
        // not compared with the vertex count, so cooking also meets indices past the last point.
        indices.resize(indices.size() / 3 * 3);
        PxTriangleMeshDesc desc;
        desc.points.data = points.data(), desc.points.count = PxU32(points.size()), desc.points.stride = sizeof(PxVec3);
        // The stride of 6 is three 2-byte indices and must agree with the 16-bit flag below.
        desc.triangles.data = indices.data(), desc.triangles.count = PxU32(indices.size() / 3), desc.triangles.stride = 6;
        desc.flags = PxMeshFlag::e16_BIT_INDICES;
        cooked = kit.cooking->cookTriangleMesh(desc, out);
    }
    // Cooking may refuse the input; only output it reports as cooked has to read back.
    if (!cooked)
        return 0;
    PxDefaultMemoryInputData in(out.getData(), out.getSize());
    if (mode == 2)
    {
        PxConvexMesh* m = kit.physics->createConvexMesh(in);
        if (!m)
            abort();  // what the layer cooks, it must read
        m->release();
    }
    else
    {
        PxTriangleMesh* m = kit.physics->createTriangleMesh(in);
        if (!m)
            abort();
        m->release();
    }
    return 0;
}
