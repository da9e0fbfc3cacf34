// Cooking into the layer's own stream format, and reading it back.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <LinearMath/btConvexHullComputer.h>
#include "External/PhysX/PxDefaultStreams.h"
#include "External/PhysX/PxKitMeshes.h"

static_assert(sizeof(btScalar) == 4, "the simulation library must be built in single precision");

namespace korvipx
{
// ---------------------------------------------------------------------------
PxDefaultMemoryOutputStream::~PxDefaultMemoryOutputStream()
{
    kit::Deallocate(m_Data);
}

PxU32 PxDefaultMemoryOutputStream::write(const void* src, PxU32 count)
{
    // Summed in 64 bits, so a total that does not fit in 32 is refused instead of wrapping to a
    // small number. A refused write returns 0 and leaves the contents as they were.
    uint64_t needed = uint64_t(m_Size) + count;
    if (needed > 0xFFFFFFFFu)
        return 0;
    if (needed > m_Capacity)
    {
        // Grows by at least 4096 bytes or doubling, so cooking many small
        // writes stays linear.
        uint64_t capacity = std::max<uint64_t>(needed, std::max<uint64_t>(uint64_t(m_Capacity) * 2, 4096));
        capacity = std::min<uint64_t>(capacity, 0xFFFFFFFFu);
        // The old buffer is let go only after the copy, so a failed allocation leaves the stream
        // with what it held. A first write of 4 bytes allocates 4096; a small write that passes
        // those allocates 8192.
        PxU8* grown = static_cast<PxU8*>(kit::Allocate(size_t(capacity), "PxDefaultMemoryOutputStream"));
        if (!grown)
            return 0;
        if (m_Size)
            memcpy(grown, m_Data, m_Size);
        kit::Deallocate(m_Data);
        m_Data = grown;
        m_Capacity = PxU32(capacity);
    }
    if (count)
        memcpy(m_Data + m_Size, src, count);
    m_Size += count;
    return count;
}

// Hands out at most what is left and returns that number, so a short count tells the caller that
// the data ended. The subtraction needs the position to be at most the length, and advancing by n
// keeps it so.
PxU32 PxDefaultMemoryInputData::read(void* dest, PxU32 count)
{
    PxU32 n = std::min(count, m_Length - m_Position);
    if (n)
        memcpy(dest, m_Data + m_Position, n);
    m_Position += n;
    return n;
}

namespace kit
{
namespace
{
// Low byte first, whatever the machine's own order: 0x12345678 is written as 78 56 34 12. ReadU32
// puts it together the same way.
void WriteU32(PxOutputStream& s, PxU32 v)
{
    PxU8 b[4] = {PxU8(v), PxU8(v >> 8), PxU8(v >> 16), PxU8(v >> 24)};
    s.write(b, 4);
}
void WriteF32(PxOutputStream& s, PxReal f)
{
    PxU32 v;
    memcpy(&v, &f, 4);
    WriteU32(s, v);
}
template <class Vector>
void WriteVertices(PxOutputStream& s, const Vector& vertices)
{
    for (const PxVec3& v : vertices)
    {
        WriteF32(s, v.x);
        WriteF32(s, v.y);
        WriteF32(s, v.z);
    }
}
bool ReadU32(PxInputStream& s, PxU32& v)
{
    PxU8 b[4];
    if (s.read(b, 4) != 4)
        return false;
    v = PxU32(b[0]) | PxU32(b[1]) << 8 | PxU32(b[2]) << 16 | PxU32(b[3]) << 24;
    return true;
}
bool ReadF32(PxInputStream& s, PxReal& f)
{
    PxU32 v;
    if (!ReadU32(s, v))
        return false;
    memcpy(&f, &v, 4);
    return true;
}
bool ReadU16(PxInputStream& s, PxU16& v)
{
    PxU8 b[2];
    if (s.read(b, 2) != 2)
        return false;
    v = PxU16(b[0] | b[1] << 8);
    return true;
}
// Reads tag, version and kind in that order and stops at the first that fails, so kind is set only
// on success. The caller decides which kinds it takes, which lets ReadTriangleMesh accept two.
bool ReadHeaderKind(PxInputStream& s, PxU32& kind)
{
    PxU32 tag, version;
    return ReadU32(s, tag) && tag == kStreamTag && ReadU32(s, version) && version == kStreamVersion && ReadU32(s, kind);
}

bool ReadHeader(PxInputStream& s, PxU32 kind)
{
    PxU32 k;
    return ReadHeaderKind(s, k) && k == kind;
}
void WriteHeader(PxOutputStream& s, PxU32 kind)
{
    WriteU32(s, kStreamTag);
    WriteU32(s, kStreamVersion);
    WriteU32(s, kind);
}
// Reads `count` finite vertices one by one, so memory grows only with bytes
// the stream really holds.
template <class Vector>
bool ReadVertices(PxInputStream& s, PxU32 count, Vector& out)
{
    for (PxU32 i = 0; i < count; ++i)
    {
        PxVec3 v;
        if (!ReadF32(s, v.x) || !ReadF32(s, v.y) || !ReadF32(s, v.z) || !v.isFinite())
            return false;
        out.push_back(v);
    }
    return true;
}

// A stride of 0 means tightly packed points. The index is not checked, so i must be below d.count.
const PxVec3& PointAt(const PxBoundedData& d, PxU32 i)
{
    PxU32 stride = d.stride ? d.stride : sizeof(PxVec3);
    return *reinterpret_cast<const PxVec3*>(static_cast<const PxU8*>(d.data) + size_t(i) * stride);
}
} // namespace

PxBounds3 BoundsOf(const PxVec3* v, size_t n)
{
    if (!n)
        return PxBounds3();
    PxBounds3 b(v[0], v[0]);
    for (size_t i = 1; i < n; ++i)
        b = Union(b, PxBounds3(v[i], v[i]));
    return b;
}

// Takes the stream CookConvex writes: header, vertex count, vertices. Faces are not stored, and
// the bounds are worked out anew from the vertices. Null means a header that does not match, a
// count out of range, a failed allocation, or vertices that are cut short or not finite.
PxConvexMesh* ReadConvexMesh(PxInputStream& s)
{
    PxU32 count;
    if (!ReadHeader(s, kStreamConvex) || !ReadU32(s, count) || count < 4 || count > kMaxHullVertices)
        return nullptr;
    KitConvexMesh* mesh = New<KitConvexMesh>();
    if (!mesh)
        return nullptr;
    mesh->m_Vertices.reserve(count);
    if (!ReadVertices(s, count, mesh->m_Vertices))
    {
        Delete(mesh);
        return nullptr;
    }
    mesh->m_Bounds = BoundsOf(mesh->m_Vertices.data(), count);
    return mesh;
}

// The counterpart of CookTriangles. The first failure clears ok, which skips the remaining loops
// and leads to the one place that deletes the half-filled mesh. Up to 0x10000 vertices are taken,
// the most a 16-bit index can name.
PxTriangleMesh* ReadTriangleMesh(PxInputStream& s)
{
    PxU32 vertexCount, triangleCount;
    PxU32 kind;
    if (!ReadHeaderKind(s, kind) || (kind != kStreamTriangles && kind != kStreamTrianglesWithoutRemap) || !ReadU32(s, vertexCount) ||
        vertexCount < 3 || vertexCount > 0x10000)
        return nullptr;
    KitTriangleMesh* mesh = New<KitTriangleMesh>();
    if (!mesh)
        return nullptr;
    bool ok = ReadVertices(s, vertexCount, mesh->m_Vertices) && ReadU32(s, triangleCount) && triangleCount > 0;
    // The product is taken in 64 bits: in 32 bits a count of 0x55555556 times 3 would wrap to 2.
    // Nothing is reserved from the count, so memory grows with the indices actually read.
    for (PxU32 i = 0; ok && i < triangleCount * uint64_t(3); ++i)
    {
        PxU16 index;
        ok = ReadU16(s, index) && index < vertexCount;
        if (ok)
            mesh->m_Indices.push_back(index);
    }
    // The remap table gives each stored triangle its number in the cooked input. Streams of the
    // kind without it end here and leave m_Remap empty.
    for (PxU32 i = 0; ok && kind == kStreamTriangles && i < triangleCount; ++i)
    {
        PxU32 remap;
        ok = ReadU32(s, remap);
        if (ok)
            mesh->m_Remap.push_back(remap);
    }
    if (!ok)
    {
        Delete(mesh);
        return nullptr;
    }
    mesh->m_Bounds = BoundsOf(mesh->m_Vertices.data(), vertexCount);
    return mesh;
}

// ---------------------------------------------------------------------------
namespace
{
typedef std::vector<PxVec3, Allocator<PxVec3>> Points;

struct Plane
{
    PxVec3 n;
    PxReal d;
};

// The hull of `points` as vertices and face planes.
bool ComputeHull(const Points& points, Points& vertices, std::vector<Plane, Allocator<Plane>>* planes)
{
    // points must not be empty, as the address of the first one is taken; both callers pass at
    // least four. The two zeros ask for no shrinking.
    btConvexHullComputer hull;
    hull.compute(&points[0].x, sizeof(PxVec3), int(points.size()), 0, 0);
    // Points in one plane give a hull of two faces: no volume.
    if (hull.vertices.size() < 4 || hull.faces.size() < 4)
        return false;
    // Filled in the hull's own order, because the edges below refer to vertices by these indices.
    vertices.clear();
    for (int i = 0; i < hull.vertices.size(); ++i)
        vertices.push_back(PxVec3(hull.vertices[i].x(), hull.vertices[i].y(), hull.vertices[i].z()));
    if (planes)
    {
        for (int f = 0; f < hull.faces.size(); ++f)
        {
            // Newell's normal over the face's loop of edges.
            const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
            const btConvexHullComputer::Edge* e = first;
            PxVec3 n, c;
            int count = 0;
            do
            {
                const PxVec3& a = vertices[e->getSourceVertex()];
                const PxVec3& b = vertices[e->getTargetVertex()];
                // Sums over the loop to a vector along the normal with twice the face's area as
                // its length: the unit square (0,0), (1,0), (1,1), (0,1) at z = 0 gives (0, 0, 2).
                // Using all the edges keeps it steady when some corners lie nearly in line.
                n += PxVec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
                c += a;
                ++count;
                e = e->getNextEdgeOfFace();
            } while (e != first && count < 4096);
            n = n.getNormalized();
            // A face without area has no direction, so it yields no plane for ReduceHull to
            // measure against.
            if (n.magnitudeSquared() == 0)
                continue;
            c *= 1.0f / PxReal(count);
            // Outward for this hull: faces wind counter-clockwise seen from outside.
            planes->push_back(Plane{n, n.dot(c)});
        }
    }
    return true;
}

// The mean of the points, not the centre of volume. It lies within their hull, which is what
// ReduceHull needs of it; points must not be empty.
PxVec3 Centroid(const Points& points)
{
    PxVec3 c;
    for (const PxVec3& v : points)
        c += v;
    return c * (1.0f / PxReal(points.size()));
}

// Keeps at most `limit` hull vertices and grows their hull about its centre
// until it encloses every input point again.
void ReduceHull(const Points& input, Points& hull, PxU32 limit)
{
    // Farthest-point picking keeps the extremes first.
    Points picked;
    // The squared distance from each hull vertex to the nearest one picked so far. It starts at
    // the maximum, so the first pick replaces it everywhere.
    std::vector<PxReal, Allocator<PxReal>> dist(hull.size(), std::numeric_limits<PxReal>::max());
    PxVec3 centre = Centroid(hull);
    size_t next = 0;
    PxReal best = -1;
    for (size_t i = 0; i < hull.size(); ++i)
        if ((hull[i] - centre).magnitudeSquared() > best)
            best = (hull[i] - centre).magnitudeSquared(), next = i;
    // Needs limit to be less than hull.size(), which CookConvex checks. Picked vertices have
    // distance 0, so the next pick is the one farthest from all of them; resetting best to -1
    // makes sure that one is chosen.
    while (picked.size() < limit)
    {
        picked.push_back(hull[next]);
        best = -1;
        for (size_t i = 0; i < hull.size(); ++i)
        {
            dist[i] = std::min(dist[i], (hull[i] - picked.back()).magnitudeSquared());
            if (dist[i] > best)
                best = dist[i], next = i;
        }
    }
    Points reduced;
    std::vector<Plane, Allocator<Plane>> planes;
    if (!ComputeHull(picked, reduced, &planes))
        return;
    PxVec3 c = Centroid(reduced);
    // One factor for all faces, so the hull keeps its proportions. It starts at 1 and can only
    // grow: a face 2 from the centre with an input point 3 out along its normal needs 3 / 2 = 1.5.
    PxReal scale = 1;
    for (const Plane& p : planes)
    {
        // Either winding: the plane faces away from the centre.
        PxVec3 n = p.n;
        PxReal reach = p.d - n.dot(c);
        if (reach < 0)
            n = -n, reach = -reach;
        if (reach <= 0)
            continue;
        for (const PxVec3& v : input)
            scale = std::max(scale, n.dot(v - c) / reach);
    }
    // A hair more, so float rounding of the test against the planes holds.
    scale *= 1.0f + 1e-5f;
    hull.clear();
    for (const PxVec3& v : reduced)
        hull.push_back(c + (v - c) * scale);
}
} // namespace

bool CookConvex(const PxConvexMeshDesc& desc, PxOutputStream& stream, const PxCookingParams&, PxConvexMeshCookingResult::Enum* condition)
{
    KIT_RECORD("cookConvexMesh(" + std::to_string(desc.points.count) + ", " + std::to_string(desc.flags) + ", " + std::to_string(desc.vertexLimit) + ")");
    // Set first, so the early returns below report failure unless they name a closer reason.
    if (condition)
        *condition = PxConvexMeshCookingResult::eFAILURE;
    if (ScriptedFailure("cookConvexMesh") || Recording())
        return false;
    if (!desc.points.data || desc.points.count < 4 || desc.vertexLimit < 4)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookConvexMesh: needs at least 4 points and a vertex limit of at least 4");
        return false;
    }
    Points points;
    points.reserve(desc.points.count);
    for (PxU32 i = 0; i < desc.points.count; ++i)
    {
        const PxVec3& p = PointAt(desc.points, i);
        if (!p.isFinite())
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookConvexMesh: point %u is not finite", i);
            return false;
        }
        points.push_back(p);
    }
    Points hull;
    if (!ComputeHull(points, hull, nullptr))
    {
        if (condition)
            *condition = PxConvexMeshCookingResult::eZERO_AREA_TEST_FAILED;
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookConvexMesh: the points span no volume");
        return false;
    }
    // The stricter of the two limits applies, as ReadConvexMesh turns down a count above
    // kMaxHullVertices.
    PxU32 limit = std::min<PxU32>(desc.vertexLimit, kMaxHullVertices);
    if (hull.size() > limit)
        ReduceHull(points, hull, limit);
    // Nothing is written until the checks have passed, so a refused mesh leaves the stream
    // untouched. A hull of 8 vertices takes 12 bytes of header, 4 of count and 96 of coordinates,
    // 112 in all.
    WriteHeader(stream, kStreamConvex);
    WriteU32(stream, PxU32(hull.size()));
    WriteVertices(stream, hull);
    if (condition)
        *condition = PxConvexMeshCookingResult::eSUCCESS;
    return true;
}

bool CookTriangles(const PxTriangleMeshDesc& desc, PxOutputStream& stream, const PxCookingParams& params)
{
    KIT_RECORD("cookTriangleMesh(" + std::to_string(desc.points.count) + ", " + std::to_string(desc.triangles.count) + ", " + std::to_string(desc.flags) + ")");
    if (ScriptedFailure("cookTriangleMesh") || Recording())
        return false;
    if (!desc.points.data || !desc.triangles.data || desc.points.count < 3 || desc.triangles.count == 0)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookTriangleMesh: no points or no triangles");
        return false;
    }
    const bool small = desc.flags & PxMeshFlag::e16_BIT_INDICES;
    // Three packed indices when no stride is given: 3 x 2 = 6 bytes or 3 x 4 = 12.
    PxU32 stride = desc.triangles.stride ? desc.triangles.stride : (small ? 6 : 12);
    // Welds equal positions, so neighbouring triangles share their edges.
    struct Key
    {
        // Bit patterns, compared exactly: two points weld only when their coordinates are
        // identical, with no tolerance.
        PxU32 x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct Hash
    {
        size_t operator()(const Key& k) const { return size_t(k.x * 73856093u ^ k.y * 19349663u ^ k.z * 83492791u); }
    };
    std::unordered_map<Key, PxU32, Hash, std::equal_to<Key>, Allocator<std::pair<const Key, PxU32>>> weld;
    // From input point to welded vertex: points A, B, A give 0, 1, 0 and two vertices.
    std::vector<PxU32, Allocator<PxU32>> welded(desc.points.count);
    Points vertices;
    for (PxU32 i = 0; i < desc.points.count; ++i)
    {
        PxVec3 p = PointAt(desc.points, i);
        if (!p.isFinite())
        {
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookTriangleMesh: point %u is not finite", i);
            return false;
        }
        p = p + PxVec3(0, 0, 0);  // -0 and +0 weld together
        Key k;
        memcpy(&k.x, &p.x, 4), memcpy(&k.y, &p.y, 4), memcpy(&k.z, &p.z, 4);
        auto found = weld.emplace(k, PxU32(vertices.size()));
        if (found.second)
            vertices.push_back(p);
        welded[i] = found.first->second;
    }
    // Counted after welding, so an input with more points than this passes if enough of them
    // coincide.
    if (vertices.size() > 0x10000)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookTriangleMesh: more than 65536 distinct vertices");
        return false;
    }
    std::vector<PxU16, Allocator<PxU16>> indices;
    std::vector<PxU32, Allocator<PxU32>> remap;
    for (PxU32 t = 0; t < desc.triangles.count; ++t)
    {
        const PxU8* tri = static_cast<const PxU8*>(desc.triangles.data) + size_t(t) * stride;
        PxU32 idx[3];
        for (int k = 0; k < 3; ++k)
        {
            if (small)
            {
                PxU16 v;
                memcpy(&v, tri + 2 * k, 2);
                idx[k] = v;
            }
            else
                memcpy(&idx[k], tri + 4 * k, 4);
            if (idx[k] >= desc.points.count)
            {
                KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookTriangleMesh: triangle %u uses vertex %u of %u", t, idx[k], desc.points.count);
                return false;
            }
            idx[k] = welded[idx[k]];
        }
        // Degenerate triangles (a repeated vertex or no area) are dropped.
        const PxVec3 &a = vertices[idx[0]], &b = vertices[idx[1]], &c = vertices[idx[2]];
        if (idx[0] == idx[1] || idx[1] == idx[2] || idx[0] == idx[2] || (b - a).cross(c - a).magnitudeSquared() == 0)
            continue;
        if (desc.flags & PxMeshFlag::eFLIPNORMALS)
            std::swap(idx[1], idx[2]);
        for (PxU32 i : idx)
            indices.push_back(PxU16(i));
        // Keeps the input number of a triangle, since dropped ones shift those after them: with
        // triangle 1 of three degenerate, remap is 0, 2.
        remap.push_back(t);
    }
    if (remap.empty())
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "cookTriangleMesh: every triangle is degenerate");
        return false;
    }
    const bool withRemap = !params.suppressTriangleMeshRemapTable;
    // The kind tells the reader whether a remap table follows. The order must match
    // ReadTriangleMesh: vertex count, vertices, triangle count, indices, table. A cube of 8
    // vertices and 12 triangles takes 12 + 4 + 96 + 4 + 72 + 48 = 236 bytes, or 188 without the
    // table.
    WriteHeader(stream, withRemap ? kStreamTriangles : kStreamTrianglesWithoutRemap);
    WriteU32(stream, PxU32(vertices.size()));
    WriteVertices(stream, vertices);
    WriteU32(stream, PxU32(remap.size()));
    for (PxU16 i : indices)
    {
        PxU8 b[2] = {PxU8(i), PxU8(i >> 8)};
        stream.write(b, 2);
    }
    if (withRemap)
        for (PxU32 r : remap)
            WriteU32(stream, r);
    return true;
}
} // namespace kit

namespace
{
// Passes its calls to the kit functions and holds the default parameters. m_Mutex guards these
// alone: getParams hands out a copy, so cooking runs without the lock and a setParams in the
// meantime affects later calls.
class KitCooking final : public PxCooking
{
public:
    explicit KitCooking(const PxCookingParams& p) : m_Params(p) {}
    bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream, PxConvexMeshCookingResult::Enum* condition) const override
    {
        return kit::CookConvex(desc, stream, getParams(), condition);
    }
    bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream, const PxCookingParams& params,
                        PxConvexMeshCookingResult::Enum* condition) const override
    {
        return kit::CookConvex(desc, stream, params, condition);
    }
    bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) const override
    {
        return kit::CookTriangles(desc, stream, getParams());
    }
    bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream, const PxCookingParams& params) const override
    {
        return kit::CookTriangles(desc, stream, params);
    }
    PxCookingParams getParams() const override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Params;
    }
    void setParams(const PxCookingParams& params) override
    {
        KIT_RECORD("setParams(" + kit::Str(params.convexEdgeThreshold) + ", " + std::to_string(params.meshPreprocessParams) + ")");
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Params = params;
    }
    void release() override
    {
        KIT_RECORD("PxCooking::release()");
        kit::Delete(this);
    }
private:
    mutable std::mutex m_Mutex;
    PxCookingParams m_Params;
};
} // namespace

// The caller owns the result and ends it with release(). Null means a version mismatch, which is
// also reported as an error, a scripted failure or a failed allocation.
PxCooking* PxCreateCooking(PxU32 version, PxFoundation&, const PxCookingParams& params)
{
    KIT_RECORD("PxCreateCooking(" + std::to_string(version) + ")");
    if (version != PX_PHYSICS_VERSION)
    {
        KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "PxCreateCooking: wrong version %#x", version);
        return nullptr;
    }
    if (kit::ScriptedFailure("PxCreateCooking"))
        return nullptr;
    return kit::New<KitCooking>(params);
}
} // namespace korvipx
