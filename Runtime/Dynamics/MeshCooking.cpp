/*
 * Turns an engine mesh into PhysX collision data in stages, each of which stops on failure.
 * ExtractDataFromMesh checks the mesh, reports what it refuses and welds equal positions; CookMesh
 * bakes in a scale if asked and cooks a hull or a triangle mesh into a memory stream. From there
 * CreatePxMeshFromKorviMesh reads the stream back into a kit mesh, while
 * BakePxMeshStreamFromKorviMesh copies the bytes out after cooking with its own parameters.
 * InstallPhysicsMeshServices passes the functions on as pointers, so physics code can reach them
 * without depending on the mesh code.
 */
#include "Runtime/Dynamics/MeshCooking.h"
#include <cmath>
#include <cstring>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Dynamics/PhysicsModule.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Dynamics/RaycastTexcoord.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/WeldVertexArray.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

using namespace korvipx;

namespace
{
    const PxU16 kConvexVertexLimit = 256;
    const uint16_t kCookingProfilerGroup = 3;
    const ProfilerInformation gBakeMesh("Mesh.Bake PhysX CollisionData", kCookingProfilerGroup);
    const ProfilerInformation gBakeScaledMesh("Mesh.Bake Scaled Mesh PhysX CollisionData", kCookingProfilerGroup);

    // Only topologies that extraction refuses need a name; triangles and strips are let through
    // before this is called.
    const char* TopologyName(int topology)
    {
        switch (topology)
        {
            case kPrimitiveQuads: return "Quads";
            case kPrimitiveLines: return "Lines";
            case kPrimitiveLineStrip: return "LineStrip";
            case kPrimitivePoints: return "Points";
            default: return "Unknown type";
        }
    }

    std::string MeshDescription(Mesh& mesh)
    {
        const TempString assetPath = "Mesh asset path \"\"";
        const TempString meshName = TempString("Mesh name \"") + mesh.GetName() + "\"";
        const std::string path = GetSceneHierarchyPathDescriptive(&mesh);
        return ConcatWithSeparator(ConcatWithSeparator(path.c_str(), ", ", assetPath), " ", meshName).c_str();
    }

    // The instance ID ties the log entry to the mesh, and the text ends with its name, as in Mesh
    // name "Broken".
    void MeshError(Mesh& mesh, const std::string& text)
    {
        const std::string full = text + " " + MeshDescription(mesh);
        DebugStringToFile(full.c_str(), 0, __FILE__, __LINE__, kError, mesh.GetInstanceID());
    }
}

// --- Extraction ---

bool ExtractDataFromMesh(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    const uint32_t vertexCount = mesh.GetVertexCount();
    // Having no vertices is not reported: the call just fails. This comes before the readable
    // check, so an empty mesh that is not readable stays silent too.
    if (vertexCount == 0)
        return false;
    if (!mesh.CanAccessFromScript())
    {
        MeshError(mesh, "CollisionMeshData couldn't be created because the mesh has been marked as non-accessible.");
        return false;
    }
    positions.resize_uninitialized(vertexCount);
    mesh.ExtractVertexArray(positions.data());
    // One NaN or infinity is enough to refuse the mesh. The loop stops at the first, so the
    // message gives the lowest bad index.
    for (uint32_t i = 0; i < vertexCount; i++)
    {
        const Vector3f& p = positions[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        {
            MeshError(mesh, Format("Failed extracting collision mesh because vertex at index %i contains a non-finite value (%f, %f, %f).",
                                   static_cast<int>(i), p.x, p.y, p.z));
            return false;
        }
    }

    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    dynamic_array<uint32_t> subMeshTriangles(kMemTempAlloc);
    // One bad sub-mesh refuses the whole mesh. Positions are already filled by then, so the output
    // arrays may be used only when the result is true.
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); s++)
    {
        const SubMesh& subMesh = mesh.GetSubMesh(s);
        if (subMesh.indexCount == 0)
        {
            MeshError(mesh, Format("Failed getting triangles. Submesh %u has no indices.", s));
            return false;
        }
        if (subMesh.topology != kPrimitiveTriangles && subMesh.topology != kPrimitiveTriangleStrip)
        {
            std::string text = Format("Failed to extract collision data: Submesh %u uses unsupported primitive type \"%s\". Please use either \"%s\" or \"%s\".",
                                      s, TopologyName(subMesh.topology), "TriangleStrip", "Triangles");
            if (subMesh.topology == kPrimitiveQuads)
                text += " Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings.";
            MeshError(mesh, text);
            return false;
        }
        subMeshTriangles.clear();
        mesh.AppendTriangles(subMeshTriangles, s);
        // Checked against the mesh's own vertex count, before welding shrinks the array and
        // rewrites the indices. With 3 vertices, index 2 passes and 3 is refused.
        for (uint32_t index : subMeshTriangles)
            if (index >= vertexCount)
            {
                MeshError(mesh, Format("Failed getting triangles. Submesh %u has an index (%u) past the mesh's %u vertices.", s, index, vertexCount));
                return false;
            }
        triangles.insert(triangles.end(), subMeshTriangles.begin(), subMeshTriangles.end());
    }

    dynamic_array<int> weldRemap(kMemTempAlloc);
    // Changes positions and triangles in place, so vertexCount no longer describes the array from
    // here on.
    WeldVertexArray(positions, triangles, weldRemap);
    indices.resize_uninitialized(triangles.size());
    for (size_t i = 0; i < triangles.size(); i++)
        indices[i] = static_cast<uint16_t>(triangles[i]);
    remap.resize_uninitialized(weldRemap.size());
    for (size_t i = 0; i < weldRemap.size(); i++)
        remap[i] = static_cast<uint16_t>(weldRemap[i]);
    return true;
}

// --- Cooking ---

namespace
{
    // With null params the cooking object's own settings apply. The transform is read only when
    // transformType is not kNoScaleTransform.
    bool CookMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType, const PxCookingParams* params, MemoryStream& out)
    {
        PxCooking* cooking = GetCooking();
        if (mesh == nullptr || cooking == nullptr)
            return false;
        dynamic_array<Vector3f> positions(kMemTempAlloc);
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        dynamic_array<uint16_t> remap(kMemTempAlloc);
        if (!ExtractDataFromMesh(*mesh, positions, indices, remap))
            return false;
        // Only the 3x3 part is applied, in place, so translation is left out. It follows welding,
        // so which vertices merge does not depend on the scale.
        if (transformType != kNoScaleTransform)
            TransformPoints3x3(transform, positions.data(), positions.data(), static_cast<int>(positions.size()));
        if (convex)
        {
            // The hull is computed from the points alone, so no triangle indices are passed and a
            // mirrored scale needs no flip here.
            PxConvexMeshDesc desc;
            desc.points.stride = sizeof(Vector3f);
            desc.points.data = positions.data();
            desc.points.count = static_cast<PxU32>(positions.size());
            desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
            desc.vertexLimit = kConvexVertexLimit;
            return params != nullptr ? cooking->cookConvexMesh(desc, out, *params) : cooking->cookConvexMesh(desc, out);
        }
        PxTriangleMeshDesc desc;
        desc.points.stride = sizeof(Vector3f);
        desc.points.data = positions.data();
        desc.points.count = static_cast<PxU32>(positions.size());
        desc.triangles.stride = 3 * sizeof(uint16_t);
        desc.triangles.data = indices.data();
        desc.triangles.count = static_cast<PxU32>(indices.size() / 3);
        // An odd number of negative axes, as in scale (-2, 1, 1), turns the triangles inside out,
        // and the flag flips their normals back. The type is tested as a bit mask, so other bits
        // may be set beside this one.
        desc.flags = PxMeshFlag::e16_BIT_INDICES | ((transformType & kOddNegativeScaleTransform) ? PxMeshFlag::eFLIPNORMALS : 0);
        return params != nullptr ? cooking->cookTriangleMesh(desc, out, *params) : cooking->cookTriangleMesh(desc, out);
    }
}

bool CreatePxStreamFromKorviMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType, MemoryStream& out)
{
    return CookMesh(mesh, convex, transform, transformType, nullptr, out);
}

PhysicsModuleMesh* CreatePxMeshFromKorviMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType)
{
    PROFILER_AUTO(transformType == kNoScaleTransform ? gBakeMesh : gBakeScaledMesh, mesh);
    PxPhysics* sdk = GetDynamicsSDK();
    if (sdk == nullptr)
        return nullptr;
    MemoryStream stream(nullptr, 0);
    if (!CreatePxStreamFromKorviMesh(mesh, convex, transform, transformType, stream))
        return nullptr;
    // A second stream reads the cooked bytes from the start. It is bounded by the written length,
    // not the capacity, so spare room at the end is not parsed as mesh data. It is given the first
    // stream's memory, so that stream must outlive it.
    MemoryStream input(stream.GetData(), stream.GetLength());
    if (convex)
        return sdk->createConvexMesh(input);
    return sdk->createTriangleMesh(input);
}

void BakePxMeshStreamFromKorviMesh(Mesh* mesh, bool convex, bool platform, dynamic_array<uint8_t>& out)
{
    // Emptied first, so each early return below leaves the empty array that tells the caller of a
    // failure.
    out.clear();
    PxCooking* cooking = GetCooking();
    if (cooking == nullptr)
        return;
    // The cooking object's own parameters stay as they are: a cook on the
    // loading thread may be using them.
    PxCookingParams params = cooking->getParams();
    params.targetPlatform = platform ? 1 : 0;
    MemoryStream stream(nullptr, 0);
    Matrix4x4f identity;
    identity.SetIdentity();
    if (!CookMesh(mesh, convex, identity, kNoScaleTransform, &params, stream))
        return;
    out.resize_uninitialized(stream.GetLength());
    // Skips the copy when there are no bytes, since memcpy must not be given a null pointer even
    // for a length of zero.
    if (stream.GetLength() > 0)
        std::memcpy(out.data(), stream.GetData(), stream.GetLength());
}

namespace
{
    PhysicsModuleMesh* CookForModule(Mesh& mesh, bool convex, const Matrix4x4f& transform, int transformType)
    {
        return CreatePxMeshFromKorviMesh(&mesh, convex, transform, transformType);
    }
    void BakeForModule(Mesh& mesh, bool convex, bool platform, dynamic_array<uint8_t>& out)
    {
        BakePxMeshStreamFromKorviMesh(&mesh, convex, platform, out);
    }
}

int MeshColliderSharedMeshInstanceID(MeshCollider& collider);

namespace
{
    int RendererStaticBatchIndex(GameObject& gameObject)
    {
        Renderer* renderer = gameObject.QueryComponent<Renderer>();
        // A collider's object need not have a renderer; without one the index is 0.
        return renderer != nullptr ? renderer->GetStaticBatchIndex() : 0;
    }
}

void InstallPhysicsMeshServices()
{
    // These calls pass addresses of functions only, so no mesh or cooking object is needed to make
    // them.
    SetPhysicsMeshClassRegistrations(&RegisterClass_MeshCollider, &RegisterClass_Cloth);
    SetPhysicsMeshFunctions(&CookForModule, &BakeForModule, &MeshColliderSharedMeshInstanceID);
    SetRaycastTexcoordFunction(&CalculateRaycastTexcoord);
    Collider::SetRendererCallbacks(&CalculateLocalAABB, &RendererStaticBatchIndex);
}
