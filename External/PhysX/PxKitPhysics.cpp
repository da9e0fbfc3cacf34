// The physics object: materials, actors, meshes and height fields, and the
// base-physics entry point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include "External/PhysX/PxKitSceneImpl.h"

// Implements the physics object of the layer on top of Bullet. PxCreateBasePhysics makes the
// single KitPhysics, whose create methods record the call, check the input and return the new
// object or null. Scenes, meshes and height fields go into the shared s_Owned list and leave it in
// their own release(), so KitPhysics::release() destroys only what is still alive, and materials
// after that. TriangleMeshSimulation and HeightFieldShape turn the stored arrays into Bullet
// shapes, which read those arrays in place, so a mesh or field must outlive its shapes.
extern btScalar gDeactivationTime;

namespace korvipx
{
namespace kit
{
namespace
{
// The kit keeps a body awake this long after it falls below its threshold.
constexpr btScalar kSleepTime = 0.4f;
// True from a successful PxCreateBasePhysics until KitPhysics::release(). It limits the process to
// one physics object at a time, which s_Owned depends on.
bool s_PhysicsAlive = false;

// One object that KitPhysics::release() must destroy if nobody released it before. The type is
// erased, so destroy has to cast back to the right interface.
struct Owned
{
    void* object;
    OwnedOrder order;
    void (*destroy)(void*);
};
// Null except while a physics object lives; Track and Untrack do nothing then.
std::vector<Owned, Allocator<Owned>>* s_Owned = nullptr;

class KitHeightField final : public PxHeightField
{
public:
    PxU32 getNbRows() const override { return m_Rows; }
    PxU32 getNbColumns() const override { return m_Columns; }
    // Takes x in rows and z in columns, without the geometry's scale. Positions outside the field
    // are clamped to its border.
    PxReal getHeight(PxReal x, PxReal z) const override
    {
        PxReal r = std::clamp(x, 0.0f, PxReal(m_Rows - 1)), c = std::clamp(z, 0.0f, PxReal(m_Columns - 1));
        // The cell's base is capped one short of the last sample so that row r0 + 1 exists. With 5
        // rows, x = 4 gives r0 = 3 and fr = 1, not a read past the end. The subtraction is
        // unsigned, so the field needs at least 2 rows and 2 columns.
        PxU32 r0 = std::min(PxU32(r), m_Rows - 2), c0 = std::min(PxU32(c), m_Columns - 2);
        PxReal fr = r - PxReal(r0), fc = c - PxReal(c0);
        auto h = [&](PxU32 row, PxU32 col) { return m_Heights[Index(row, col)]; };
        // The two triangles of the cell, split as the shape splits it.
        if (m_DiagonalThroughOrigin)
        {
            // Each branch follows the edges of its own triangle, which keeps the surface planar.
            // With heights 0 at (r0, c0), 10 at (r0 + 1, c0) and 30 at (r0 + 1, c0 + 1), fr = 0.75
            // and fc = 0.5 give 0 + 10 * 0.75 + 20 * 0.5 = 17.5.
            if (fr > fc)
                return h(r0, c0) + (h(r0 + 1, c0) - h(r0, c0)) * fr + (h(r0 + 1, c0 + 1) - h(r0 + 1, c0)) * fc;
            return h(r0, c0) + (h(r0 + 1, c0 + 1) - h(r0, c0 + 1)) * fr + (h(r0, c0 + 1) - h(r0, c0)) * fc;
        }
        // Here the diagonal joins (r0 + 1, c0) and (r0, c0 + 1), where fr + fc is 1. The far
        // triangle is measured back from its corner (r0 + 1, c0 + 1), hence the 1 - fr and 1 - fc.
        if (fr + fc <= 1.0f)
            return h(r0, c0) + (h(r0 + 1, c0) - h(r0, c0)) * fr + (h(r0, c0 + 1) - h(r0, c0)) * fc;
        return h(r0 + 1, c0 + 1) + (h(r0, c0 + 1) - h(r0 + 1, c0 + 1)) * (1.0f - fr) + (h(r0 + 1, c0) - h(r0 + 1, c0 + 1)) * (1.0f - fc);
    }
    PxReal getThickness() const override { return m_Thickness; }
    PxReal getConvexEdgeThreshold() const override { return m_ConvexEdgeThreshold; }
    // Outside the field a default sample comes back. The tessellation flag is kept once for the
    // whole field, so every sample inside reports the same one.
    PxHeightFieldSample getSample(PxU32 row, PxU32 column) const override
    {
        PxHeightFieldSample sample;
        if (row < m_Rows && column < m_Columns)
        {
            sample.height = PxI16(m_Heights[Index(row, column)]);
            sample.materialIndex0 = m_DiagonalThroughOrigin ? PxU8(PxHeightFieldSample::kTessellationFlag) : 0;
        }
        return sample;
    }
    // The column comes before the row in the arguments. Heights are overwritten in place, without
    // resizing the array that Bullet shapes point into. The flags of the new samples are not read,
    // so the field keeps its diagonal.
    bool modifySamples(PxI32 startCol, PxI32 startRow, const PxHeightFieldDesc& subfield, bool shrinkBounds) override
    {
        KIT_RECORD("PxHeightField::modifySamples(" + std::to_string(startCol) + ", " + std::to_string(startRow) + ", " +
                   std::to_string(subfield.nbRows) + ", " + std::to_string(subfield.nbColumns) + ")");
        // In 64 bits: a start near the limit plus a count must not wrap.
        const int64_t rowEnd = int64_t(startRow) + subfield.nbRows, columnEnd = int64_t(startCol) + subfield.nbColumns;
        // Everything is checked before the first write, so a refused call leaves the field as it
        // was. An empty rectangle passes even without samples or a stride.
        if (startRow < 0 || startCol < 0 || rowEnd > int64_t(m_Rows) || columnEnd > int64_t(m_Columns) ||
            (subfield.nbRows * uint64_t(subfield.nbColumns) != 0 &&
             (subfield.samples == nullptr || subfield.stride < sizeof(PxHeightFieldSample))))
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxHeightField::modifySamples: the rectangle is not inside the field");
            return false;
        }
        for (PxU32 r = 0; r < subfield.nbRows; ++r)
            for (PxU32 c = 0; c < subfield.nbColumns; ++c)
            {
                const auto* sample = reinterpret_cast<const PxHeightFieldSample*>(static_cast<const PxU8*>(subfield.samples) +
                                                                                  (size_t(r) * subfield.nbColumns + c) * subfield.stride);
                m_Heights[Index(PxU32(startRow) + r, PxU32(startCol) + c)] = float(sample->height);
            }
        // Without shrinkBounds the range can only widen. If the one peak of 100 is overwritten
        // with 20, m_Max stays 100; with shrinkBounds it drops to the highest sample left.
        if (shrinkBounds)
            m_Min = std::numeric_limits<float>::max(), m_Max = -std::numeric_limits<float>::max();
        // Scans the whole field, because after a reset the extremes may lie outside the rectangle.
        for (float h : m_Heights)
            m_Min = std::min(m_Min, h), m_Max = std::max(m_Max, h);
        return true;
    }
    void release() override
    {
        // Leaves the list first, so that KitPhysics::release() does not destroy this object a
        // second time.
        Untrack(this);
        KIT_RECORD("PxHeightField::release()");
        Delete(this);
    }
    // Where sample (row, column) lies in m_Heights, which is laid out for the
    // simulation's grid. The simulation splits a cell from its (width + 1,
    // length) corner to its (width, length + 1) corner. Without the flag its
    // width runs along the rows and its length along the columns, which gives
    // the kit's other diagonal. With the flag the grid is turned a quarter
    // about the up axis (width along the columns, length along the rows from
    // the last row back), which maps its diagonal onto (row, column)-(row + 1,
    // column + 1). The simulation's own flipped split is not used: its ray
    // test misses such fields.
    size_t Index(PxU32 row, PxU32 column) const
    {
        // In a field of 3 rows and 4 columns, sample (0, 1) lies at (3 - 1 - 0) * 4 + 1 = 9 with
        // the flag and at 1 * 3 + 0 = 3 without it.
        return m_DiagonalThroughOrigin ? size_t(m_Rows - 1 - row) * m_Columns + column : size_t(column) * m_Rows + row;
    }
    PxU32 m_Rows = 0, m_Columns = 0;
    std::vector<float, Allocator<float>> m_Heights;
    // Lowest and highest sample, before heightScale is applied. HeightFieldShape derives the
    // shape's vertical centre from them.
    float m_Min = 0, m_Max = 0;
    float m_Thickness = -1.0f, m_ConvexEdgeThreshold = 0.0f;
    bool m_DiagonalThroughOrigin = false;
};
} // namespace

// Ignores a null object, so creators can pass their result on before testing it.
void Track(void* object, OwnedOrder order, void (*destroy)(void*))
{
    if (object && s_Owned)
        s_Owned->push_back(Owned{object, order, destroy});
}

// Matches by address alone and does nothing for an object that was not tracked.
void Untrack(void* object)
{
    if (s_Owned)
        s_Owned->erase(std::remove_if(s_Owned->begin(), s_Owned->end(), [&](const Owned& o) { return o.object == object; }), s_Owned->end());
}

void KitTriangleMesh::release()
{
    Untrack(this);
    KIT_RECORD("PxTriangleMesh::release()");
    // Freed from the outside in: the shape refers to the arrays, and the arrays refer to this
    // mesh's vectors. The simulation exists only if TriangleMeshSimulation ran for this mesh.
    if (MeshSimulation* sim = static_cast<MeshSimulation*>(m_Simulation))
    {
        delete sim->bvh;
        delete sim->arrays;
        Delete(sim);
    }
    Delete(this);
}

namespace
{
// Which edges of each triangle it shares with one other triangle in its
// plane (facing either way). Welded meshes share their corners' indices;
// an edge of one triangle only, or of three or more, is no flat join.
std::vector<PxU8, Allocator<PxU8>> FlatEdges(const KitTriangleMesh& mesh)
{
    const size_t triangles = mesh.m_Indices.size() / 3;
    // Bit e of a triangle's entry stands for the edge from its corner e to corner (e + 1) % 3.
    std::vector<PxU8, Allocator<PxU8>> flat(triangles, 0);
    std::vector<PxVec3, Allocator<PxVec3>> normals(triangles);
    for (size_t t = 0; t < triangles; ++t)
    {
        const PxU16* i = &mesh.m_Indices[3 * t];
        const PxVec3 n = (mesh.m_Vertices[i[1]] - mesh.m_Vertices[i[0]]).cross(mesh.m_Vertices[i[2]] - mesh.m_Vertices[i[0]]);
        const PxReal length = n.magnitude();
        // A triangle without area gets a zero normal. Its dot product with any other is 0, so its
        // edges never count as flat.
        normals[t] = length > 0 ? n * (1.0f / length) : PxVec3(0, 0, 0);
    }
    // Every edge under its pair of corners, sorted: a run of two is a joint.
    std::vector<std::uint64_t, Allocator<std::uint64_t>> edges(3 * triangles);
    for (size_t t = 0; t < triangles; ++t)
        for (size_t e = 0; e < 3; ++e)
        {
            const std::uint64_t a = mesh.m_Indices[3 * t + e], b = mesh.m_Indices[3 * t + (e + 1) % 3];
            // The smaller corner sits in the top 16 bits, the larger in the next 16 and the edge's
            // number in the low 32, so both directions of an edge sort together. Edge 1 of
            // triangle 5, from corner 9 to corner 4, has the pair (4, 9) and number 16; 16 / 3 and
            // 16 % 3 give back 5 and 1.
            edges[3 * t + e] = (std::min(a, b) << 48) | (std::max(a, b) << 32) | (3 * t + e);
        }
    std::sort(edges.begin(), edges.end());
    constexpr PxReal kFlat = 0.9999f;  // within about 0.8 degrees
    for (size_t i = 0; i < edges.size();)
    {
        size_t end = i + 1;
        while (end < edges.size() && edges[end] >> 32 == edges[i] >> 32)
            ++end;
        if (end - i == 2)
        {
            // The cast drops the corner pair and keeps the edge's number.
            const PxU32 first = PxU32(edges[i]), second = PxU32(edges[i + 1]);
            if (std::fabs(normals[first / 3].dot(normals[second / 3])) >= kFlat)
            {
                flat[first / 3] |= PxU8(1u << (first % 3));
                flat[second / 3] |= PxU8(1u << (second % 3));
            }
        }
        i = end;
    }
    return flat;
}
} // namespace

// Builds the Bullet shape on the first call and returns the same one afterwards. The mesh owns it
// and frees it in release(), so callers must not delete it. Null means the allocation failed.
MeshSimulation* TriangleMeshSimulation(KitTriangleMesh& mesh)
{
    if (mesh.m_Simulation)
        return static_cast<MeshSimulation*>(mesh.m_Simulation);
    MeshSimulation* sim = New<MeshSimulation>();
    if (!sim)
        return nullptr;
    btIndexedMesh part;
    part.m_numTriangles = int(mesh.getNbTriangles());
    // Only pointers are handed over, nothing is copied: m_Indices and m_Vertices must not be
    // resized once this has run.
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(mesh.m_Indices.data());
    part.m_triangleIndexStride = 3 * sizeof(PxU16);
    part.m_numVertices = int(mesh.m_Vertices.size());
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(mesh.m_Vertices.data());
    part.m_vertexStride = sizeof(PxVec3);
    // Bullet reads PHY_SHORT indices as unsigned 16-bit, which matches PxU16.
    part.m_indexType = PHY_SHORT;
    part.m_vertexType = PHY_FLOAT;
    sim->arrays = new btTriangleIndexVertexArray();
    sim->arrays->addIndexedMesh(part, PHY_SHORT);
    sim->bvh = new btBvhTriangleMeshShape(sim->arrays, true);
    // Leads from the Bullet shape back to this record and its flat edges.
    sim->bvh->setUserPointer(sim);
    sim->flatEdges = FlatEdges(mesh);
    mesh.m_Simulation = sim;
    return sim;
}

// Returns a new shape that the caller owns, and in offset where it sits relative to the field's
// own origin. Only the magnitude of the row and column scales is used here.
btCollisionShape* HeightFieldShape(const PxHeightFieldGeometry& g, PxTransform& offset)
{
    const KitHeightField& hf = *static_cast<const KitHeightField*>(g.heightField);
    PxVec3 scale(std::fabs(g.rowScale), g.heightScale, std::fabs(g.columnScale));
    // Bullet centres a terrain on the middle of its grid and of its height range, while the field
    // starts at sample (0, 0). The offset makes up for that: 5 rows at a rowScale of 2 put the
    // centre at 0.5 * 4 * 2 = 4 along x.
    const PxVec3 centre = PxVec3(0.5f * PxReal(hf.m_Rows - 1), 0.5f * (hf.m_Min + hf.m_Max), 0.5f * PxReal(hf.m_Columns - 1)).multiply(scale);
    if (hf.m_DiagonalThroughOrigin)
    {
        // The grid turned a quarter about the up axis (KitHeightField::Index):
        // its width along the kit's columns, its length back along the rows.
        auto* terrain = new btHeightfieldTerrainShape(int(hf.m_Columns), int(hf.m_Rows), hf.m_Heights.data(), 1.0f, hf.m_Min, hf.m_Max, 1,
                                                      PHY_FLOAT, false);
        // The shape's x now runs along the columns and its z along the rows, so the two scales
        // change places.
        terrain->setLocalScaling(Bt(PxVec3(scale.z, scale.y, scale.x)));
        const PxReal half = 0.70710678f;
        // A turn of -90 degrees about y takes the shape's x to the field's +z and its z to the
        // field's -x. That undoes the reversed row order Index() uses for this layout.
        offset = PxTransform(centre, PxQuat(0.0f, -half, 0.0f, half));
        return terrain;
    }
    auto* terrain = new btHeightfieldTerrainShape(int(hf.m_Rows), int(hf.m_Columns), hf.m_Heights.data(), 1.0f, hf.m_Min, hf.m_Max, 1, PHY_FLOAT, false);
    terrain->setLocalScaling(Bt(scale));
    offset = PxTransform(centre);
    return terrain;
}

// ---------------------------------------------------------------------------
PxScene* KitPhysics::createScene(const PxSceneDesc& desc)
{
    // Recorded before anything can fail, so refused calls show up in the record too.
    KIT_RECORD("createScene(" + Str(desc.gravity) + ", " + std::to_string(desc.flags) + ", " + Str(desc.bounceThresholdVelocity) + ")");
    if (ScriptedFailure("createScene"))
        return nullptr;
    if (!desc.isValid())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::createScene: the scene description is not valid");
        return nullptr;
    }
    KitScene* scene = New<KitScene>(*this, desc);
    Track(scene, OwnedOrder::eSCENE, [](void* o) { static_cast<PxScene*>(o)->release(); });
    return scene;
}

PxMaterial* KitPhysics::createMaterial(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution)
{
    KIT_RECORD("createMaterial(" + Str(staticFriction) + ", " + Str(dynamicFriction) + ", " + Str(restitution) + ")");
    if (ScriptedFailure("createMaterial"))
        return nullptr;
    if (!KitMaterial::FrictionValid(staticFriction) || !KitMaterial::FrictionValid(dynamicFriction) || !KitMaterial::RestitutionValid(restitution))
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::createMaterial: invalid values");
        return nullptr;
    }
    KitMaterial* m = New<KitMaterial>();
    if (!m)
        return nullptr;
    m->m_Physics = this;
    m->m_Static = staticFriction, m->m_Dynamic = dynamicFriction, m->m_Restitution = restitution;
    // Materials are kept here and not in s_Owned, which lets release() destroy them after all
    // tracked objects.
    m_Materials.push_back(m);
    return m;
}

PxU32 KitPhysics::getMaterials(PxMaterial** buffer, PxU32 bufferSize, PxU32 startIndex) const
{
    return CopyItems(m_Materials, buffer, bufferSize, startIndex);
}

PxConvexMesh* KitPhysics::createConvexMesh(PxInputStream& stream)
{
    KIT_RECORD("createConvexMesh()");
    if (ScriptedFailure("createConvexMesh"))
        return nullptr;
    PxConvexMesh* mesh = ReadConvexMesh(stream);
    // A refused stream gives null, which Track skips; the error is raised below.
    Track(mesh, OwnedOrder::eMESH, [](void* o) { static_cast<PxConvexMesh*>(o)->release(); });
    if (!mesh)
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::createConvexMesh: the stream is not a cooked convex mesh of this layer");
    return mesh;
}

PxTriangleMesh* KitPhysics::createTriangleMesh(PxInputStream& stream)
{
    KIT_RECORD("createTriangleMesh()");
    if (ScriptedFailure("createTriangleMesh"))
        return nullptr;
    // Only the arrays are read here. The Bullet shape waits for the first TriangleMeshSimulation
    // call.
    PxTriangleMesh* mesh = ReadTriangleMesh(stream);
    Track(mesh, OwnedOrder::eMESH, [](void* o) { static_cast<PxTriangleMesh*>(o)->release(); });
    if (!mesh)
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::createTriangleMesh: the stream is not a cooked triangle mesh of this layer");
    return mesh;
}

PxHeightField* KitPhysics::createHeightField(const PxHeightFieldDesc& desc)
{
    KIT_RECORD("createHeightField(" + std::to_string(desc.nbRows) + ", " + std::to_string(desc.nbColumns) + ")");
    if (ScriptedFailure("createHeightField"))
        return nullptr;
    if (!desc.isValid())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxPhysics::createHeightField: the description is not valid");
        return nullptr;
    }
    KitHeightField* hf = New<KitHeightField>();
    if (!hf)
        return nullptr;
    hf->m_Rows = desc.nbRows, hf->m_Columns = desc.nbColumns;
    hf->m_Thickness = desc.thickness, hf->m_ConvexEdgeThreshold = desc.convexEdgeThreshold;
    // The first sample decides the diagonal for the whole field. This and the two counts must be
    // set before Index() is called below.
    hf->m_DiagonalThroughOrigin = static_cast<const PxHeightFieldSample*>(desc.samples)->tessFlag();
    hf->m_Heights.resize(size_t(desc.nbRows) * desc.nbColumns);
    // Starts with an inverted range so that the first sample sets both ends.
    hf->m_Min = std::numeric_limits<float>::max(), hf->m_Max = -std::numeric_limits<float>::max();
    for (PxU32 r = 0; r < desc.nbRows; ++r)
        for (PxU32 c = 0; c < desc.nbColumns; ++c)
        {
            // The source runs row by row, stride bytes apart, so samples may be embedded in larger
            // records. With 4 columns and a stride of 8, sample (2, 1) starts at byte (2 * 4 + 1)
            // * 8 = 72.
            const auto* sample = reinterpret_cast<const PxHeightFieldSample*>(static_cast<const PxU8*>(desc.samples) +
                                                                              (size_t(r) * desc.nbColumns + c) * desc.stride);
            float h = float(sample->height);
            hf->m_Heights[hf->Index(r, c)] = h;
            hf->m_Min = std::min(hf->m_Min, h), hf->m_Max = std::max(hf->m_Max, h);
        }
    Track(hf, OwnedOrder::eMESH, [](void* o) { static_cast<PxHeightField*>(o)->release(); });
    return hf;
}

void KitPhysics::release()
{
    KIT_RECORD("PxPhysics::release()");
    if (s_Owned)
    {
        std::vector<Owned, Allocator<Owned>> left;
        // The list is moved out first, because a release() calls Untrack, which would otherwise
        // erase from the vector being walked.
        left.swap(*s_Owned);
        // Destroys by ascending OwnedOrder; the stable sort keeps the order of creation within
        // each group.
        std::stable_sort(left.begin(), left.end(), [](const Owned& a, const Owned& b) { return a.order < b.order; });
        for (const Owned& o : left)
        {
            // Releasing a scene does not release its actors; each goes once.
            o.destroy(o.object);
        }
        Delete(s_Owned);
        s_Owned = nullptr;
    }
    // Ends only because each material's release() is expected to take it out of m_Materials.
    while (!m_Materials.empty())
        m_Materials.back()->release();
    s_PhysicsAlive = false;
    Delete(this);
}
} // namespace kit

// The last two arguments are recorded and have no other effect.
PxPhysics* PxCreateBasePhysics(PxU32 version, PxFoundation& foundation, const PxTolerancesScale& scale, bool trackOutstandingAllocations, void* profileZoneManager)
{
    KIT_RECORD("PxCreateBasePhysics(" + std::to_string(version) + ", " + std::to_string(trackOutstandingAllocations) + ", " + kit::Str(profileZoneManager) + ")");
    if (version != PX_PHYSICS_VERSION || !scale.isValid())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxCreateBasePhysics: wrong version %#x or invalid tolerances", version);
        return nullptr;
    }
    if (kit::ScriptedFailure("PxCreateBasePhysics"))
        return nullptr;
    if (kit::s_PhysicsAlive)
    {
        KIT_ERROR(PxErrorCode::eINVALID_OPERATION, "PxCreateBasePhysics: a physics object exists already");
        return nullptr;
    }
    // A global of Bullet, so it applies to every Bullet world in the process.
    gDeactivationTime = kit::kSleepTime;
    kit::KitPhysics* physics = kit::New<kit::KitPhysics>(foundation, scale);
    if (physics)
        kit::s_Owned = kit::New<std::vector<kit::Owned, kit::Allocator<kit::Owned>>>();
    // Set only on success, so a failed allocation does not block a later attempt.
    kit::s_PhysicsAlive = physics != nullptr;
    return physics;
}
} // namespace korvipx
