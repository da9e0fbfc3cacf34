#pragma once
// Our occlusion kit: baked occlusion data (a tome) of cells (clusters) joined
// by gates, and per-camera queries of what can be seen through the open gates.
// The engine reaches it only through its occlusion module.
//
// Tome stored form (version 1). Every field is a little-endian 32-bit value;
// offsets are from the first byte of the tome, so the block is
// position-independent and its bytes are exactly what is stored.
//
//   header, 48 bytes:
//     magic 'K','V','T','M' (kTomeMagic), version (kTomeVersion),
//     total size in bytes, flags (0),
//     object count, object offset, cluster count, cluster offset,
//     gate count, gate offset, two reserved words (0)
//   objects, 28 bytes each: user ID, box min x y z, box max x y z (floats)
//   clusters, 24 bytes each: box min x y z, box max x y z
//   gates, 36 bytes each: user ID, box min, box max, cluster A, cluster B
//
// Damaged input: TomeLoader::loadFromBuffer never reads outside the bytes it
// is given. It copies them into a 16-byte-aligned block and checks the whole
// tome before getStatus returns kStatusOK (magic, version, the stated size
// against the byte count, every section inside the block in 64-bit
// arithmetic, counts up to kMaxTomeCount, gate cluster indices, boxes that
// are neither NaN nor inverted). A rejected tome answers every count with 0;
// it is still released with freeTome.
//
// Queries are conservative: what could be visible is never hidden. A box is
// visible when it meets the camera's planes and a cluster reachable from the
// camera's cluster through open gates whose boxes meet the planes.
//
// Threads: no globals. A tome is read-only after loading, so any number of
// queries on any threads may use it at once; a tome may be loaded on one
// thread while another queries a different one. Kit objects over
// caller-owned memory (IndexList, GateStateVector) never write beyond the
// capacity or size they were given.
#include <cstddef>
#include <cstdint>

namespace Umbra
{
struct Vector3 { float v[3]; };
struct Vector4 { float v[4]; };
// Column-major: element (row r, column c) is m[c * 4 + r].
struct Matrix4x4 { float m[16]; };

enum : uint32_t
{
    kTomeMagic = 0x4D54564Bu, // "KVTM" as little-endian bytes
    kTomeVersion = 1,
    kTomeHeaderSize = 48,
    kTomeObjectSize = 28,
    kTomeClusterSize = 24,
    kTomeGateSize = 36,
    // Far above any scene this player runs; it bounds what a damaged count
    // can make a query walk or a caller allocate.
    kMaxTomeCount = 1u << 20
};

// Allocation hook of the loader; null means the kit's own heap.
class Allocator
{
public:
    virtual void* allocate(size_t size, size_t alignment) = 0;
    virtual void deallocate(void* pointer) = 0;
protected:
    ~Allocator() {}
};

class Tome
{
public:
    enum Status
    {
        kStatusOK = 0,
        kStatusTooSmall,
        kStatusBadMagic,
        kStatusBadVersion,
        kStatusSizeMismatch,
        kStatusCountTooLarge,
        kStatusSectionOutsideBlock,
        kStatusBadGateCluster,
        kStatusBadBox
    };

    Status getStatus() const;
    // The tome occupies getSize() contiguous bytes starting at this object.
    uint32_t getSize() const;
    int getObjectCount() const;
    int getClusterCount() const;
    int getGateCount() const;
    // Bytes of a gate-state buffer: one bit per gate, in whole 16 bytes.
    int getGateStateSize() const;
    int getObjectUserID(int object) const;
    int getGateUserID(int gate) const;
    void getObjectBounds(int object, Vector3& min, Vector3& max) const;
    void getClusterBounds(int cluster, Vector3& min, Vector3& max) const;
    void getGateBounds(int gate, Vector3& min, Vector3& max) const;
    void getGateClusters(int gate, int& a, int& b) const;

    Tome() = delete;
    Tome(const Tome&) = delete;
};

class TomeLoader
{
public:
    // A tome, also for bytes it rejects (see getStatus); null only when
    // the allocation fails. The caller's bytes are not kept.
    static const Tome* loadFromBuffer(const void* bytes, size_t size, Allocator* allocator = nullptr);
    static void freeTome(const Tome* tome, Allocator* allocator = nullptr);
    // The status loadFromBuffer would give these bytes, without copying.
    static Tome::Status validate(const void* bytes, size_t size);
};

// A view over a caller-owned index array.
class IndexList
{
public:
    IndexList() {}
    IndexList(uint32_t* indices, int capacity, int size = 0);
    uint32_t* getPtr() const { return m_Indices; }
    int getSize() const { return m_Size; }
    int getCapacity() const { return m_Capacity; }
    // Clamped to 0..capacity.
    void setSize(int size);
    // False, and nothing written, when the list is full.
    bool pushBack(uint32_t index);
private:
    uint32_t* m_Indices = nullptr;
    int m_Capacity = 0;
    int m_Size = 0;
};

// One bit per gate in a caller-owned buffer; a set bit is an open gate.
class GateStateVector
{
public:
    GateStateVector(void* buffer, size_t size, bool clear);
    void setState(int gate, bool open);
    bool getState(int gate) const;
    const uint8_t* getBuffer() const { return m_Buffer; }
private:
    uint8_t* m_Buffer;
};

class CameraTransform
{
public:
    enum DepthRange { kDepthRangeMinusOneToOne = 0, kDepthRangeZeroToOne = 1 };
    enum MatrixFormat { kMatrixFormatColumnMajor = 0, kMatrixFormatRowMajor = 1 };
    enum { kMaxUserClipPlanes = 10 };

    void set(const Matrix4x4& worldToClip, const Vector3& position, DepthRange range = kDepthRangeMinusOneToOne,
             MatrixFormat format = kMatrixFormatColumnMajor);
    // Planes (x, y, z, w) with x·p.x + y·p.y + z·p.z + w >= 0 inside; at
    // most kMaxUserClipPlanes are kept.
    void setUserClipPlanes(const Vector4* planes, int count);

    const Vector3& getPosition() const { return m_Position; }
    int getPlaneCount() const { return 6 + m_UserPlaneCount; }
    // The six frustum planes (left, right, bottom, top, near, far), then the user planes.
    void getPlanes(Vector4* planes) const;
private:
    Vector4 m_Planes[6] = {};
    Vector4 m_UserPlanes[kMaxUserClipPlanes] = {};
    int m_UserPlaneCount = 0;
    Vector3 m_Position = {};
};

// What a portal query saw: its planes and the clusters it reached. An
// empty buffer (never filled) hides nothing.
class OcclusionBuffer
{
public:
    enum { kMaxPlanes = 6 + CameraTransform::kMaxUserClipPlanes };
    OcclusionBuffer() {}
    ~OcclusionBuffer();
    OcclusionBuffer(const OcclusionBuffer&) = delete;
    OcclusionBuffer& operator=(const OcclusionBuffer&) = delete;

    // The union: afterwards a box is visible when it was in either buffer.
    void combine(const OcclusionBuffer& other);
    // Non-zero when the box may be visible; distance output unused.
    int testAABBVisibility(const Vector3& min, const Vector3& max, uint32_t flags = 0, float* distance = nullptr) const;
    bool isEmpty() const { return m_Tome == nullptr; }
    const Tome* getTome() const { return m_Tome; }

    // Query side.
    void reset(const Tome* tome, const Vector4* planes, int planeCount);
    void addCluster(int cluster);
    bool hasCluster(int cluster) const;
private:
    bool growClusters(int clusterCount);

    const Tome* m_Tome = nullptr;
    Vector4 m_Planes[kMaxPlanes] = {};
    int m_PlaneCount = 0;
    uint32_t* m_ClusterBits = nullptr;
    int m_ClusterWords = 0;
};

class Visibility
{
public:
    Visibility(IndexList* objects, OcclusionBuffer* buffer) : m_Objects(objects), m_Buffer(buffer) {}
    void setOutputClusters(IndexList* clusters) { m_Clusters = clusters; }
    IndexList* getOutputObjects() const { return m_Objects; }
    IndexList* getOutputClusters() const { return m_Clusters; }
    OcclusionBuffer* getOutputBuffer() const { return m_Buffer; }
private:
    IndexList* m_Objects;
    OcclusionBuffer* m_Buffer;
    IndexList* m_Clusters = nullptr;
};

// Whether a box can throw a shadow into what a camera sees. Built from a
// camera's visibility by QueryExt::buildMaskShadowCuller; the culler refers
// to that visibility's occlusion buffer, which must outlive its use. A box
// is active when, swept from where it stands along the direction the light
// travels, it meets a cluster the camera reaches or the box around every
// receiver (seen tome object or given box) that reaches out of those
// clusters. Conservative: a culler never built, or built from an empty
// buffer, a zero direction or values that are not numbers, keeps every box.
class ShadowCuller
{
public:
    ShadowCuller() {}
    bool isAABBActive(const Vector3& min, const Vector3& max) const;
protected:
    friend class QueryExt;
    const Tome* m_Tome = nullptr;
    const OcclusionBuffer* m_Buffer = nullptr;
    Vector3 m_ShadowDirection = {};
    // The box around the receivers outside the seen clusters, if any.
    bool m_HasOutsideReceivers = false;
    Vector3 m_OutsideMin = {}, m_OutsideMax = {};
    bool m_KeepAll = false;
};

class ShadowCullerExt : public ShadowCuller
{
public:
    ShadowCullerExt() {}
};

class Query
{
public:
    enum ErrorCode
    {
        kErrorOK = 0,
        kErrorGeneric = 1,
        kErrorInvalidParameter = 3,
        // The camera is in no cluster: occlusion cannot be used for it.
        kErrorOutsideScene = 5
    };
    enum QueryFlags { kQueryDefault = 0, kQueryIgnoreCameraPosition = 1, kQueryConservative = 2 };

    explicit Query(const Tome* tome) : m_Tome(tome) {}
    // A null vector (or never setting one) leaves every gate open.
    void setGateStates(const GateStateVector* gates) { m_Gates = gates != nullptr ? gates->getBuffer() : nullptr; }
    void setDebugRenderer(void* renderer) { m_DebugRenderer = renderer; }

    // Fills the visibility: its cluster list with the reachable clusters
    // (ascending), its object list with the visible objects of this job's
    // slice [job·N/jobs, (job+1)·N/jobs) (ascending), its buffer with the
    // planes and reachable clusters. Lists stop at their capacity.
    ErrorCode queryPortalVisibility(uint32_t flags, Visibility& visibility, const CameraTransform& camera, float distance = 0.0f,
                                    float accurateOcclusionThreshold = -1.0f, const void* objectDistances = nullptr,
                                    int jobIndex = 0, int jobCount = 1, int reserved = 0) const;
    // Gates the last portal query of this object looked at (each at most
    // from both of its sides): the walk's cost, for profiling and tests.
    int getGateVisitCount() const { return m_GateVisits; }

protected:
    bool isGateOpen(int gate) const;
    const Tome* m_Tome;
    const uint8_t* m_Gates = nullptr;
    void* m_DebugRenderer = nullptr;
    mutable int m_GateVisits = 0;
};

class QueryExt : public Query
{
public:
    explicit QueryExt(const Tome* tome) : Query(tome) {}
    // lightDirection points from the scene towards the light (the light
    // travels the other way); vectors holds vectorCount receiver boxes as
    // (min, max) pairs, 2 x vectorCount points.
    ErrorCode buildMaskShadowCuller(ShadowCullerExt& culler, const Visibility& visibility, const Vector3& lightDirection,
                                    const Vector3* vectors, int vectorCount, float* outValue = nullptr, int reserved0 = 0,
                                    const CameraTransform* cameras = nullptr, int cameraCount = 0) const;
    // Writes this job's slice of tome objects the culler keeps.
    ErrorCode queryStaticShadowCasters(const ShadowCullerExt& culler, IndexList& output, const void* objectDistances = nullptr,
                                       int jobIndex = 0, int jobCount = 1, IndexList* extra = nullptr) const;
    // output gets, in input order, the lights of input whose sphere box
    // meets a cluster of clusters. output may be a view of input's array.
    ErrorCode queryLocalLights(IndexList& output, uint32_t flags, const Vector4* spheres, int sphereCount,
                               const IndexList& clusters, const IndexList& input) const;
};

// Box tests shared by the kit.
bool BoxesIntersect(const Vector3& aMin, const Vector3& aMax, const Vector3& bMin, const Vector3& bMax);
bool BoxMeetsPlanes(const Vector3& min, const Vector3& max, const Vector4* planes, int planeCount);
} // namespace Umbra
