/*
 * Checks a stored tome, loads it, and works out which clusters, objects, shadow casters and lights
 * matter for a view. loadFromBuffer keeps the stored bytes unchanged, with a status in front and,
 * for a valid tome, per-cluster gate lists behind; the getters decode records from those bytes on
 * demand. queryPortalVisibility walks from the camera's cluster through open gates in the frustum
 * and leaves the reached clusters in an OcclusionBuffer. The shadow culler is built from that
 * buffer, so the portal query comes before it. Where a visibility or shadow test lacks the data to
 * decide, it keeps the box.
 */
#include "External/Umbra/Umbra.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Umbra
{
namespace
{
    // The loaded block is preceded by this many bytes holding the status,
    // so that the tome itself stays exactly the stored bytes.
    const size_t kPrefixSize = 16;

    // Values are word positions in the header, so their order is part of the stored form:
    // kFieldObjectCount is 4 and is read at byte 16.
    enum HeaderField
    {
        kFieldMagic = 0, kFieldVersion, kFieldSize, kFieldFlags,
        kFieldObjectCount, kFieldObjectOffset, kFieldClusterCount, kFieldClusterOffset,
        kFieldGateCount, kFieldGateOffset
    };

    // Assembled byte by byte, so p needs no alignment and the result does not depend on the host's
    // byte order.
    uint32_t ReadU32(const uint8_t* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    float ReadF32(const uint8_t* p)
    {
        const uint32_t bits = ReadU32(p);
        float f;
        memcpy(&f, &bits, sizeof(f));
        return f;
    }
    uint32_t Field(const uint8_t* block, HeaderField field) { return ReadU32(block + 4 * field); }
    void ReadBox(const uint8_t* p, Vector3& min, Vector3& max)
    {
        for (int i = 0; i < 3; ++i)
        {
            min.v[i] = ReadF32(p + 4 * i);
            max.v[i] = ReadF32(p + 12 + 4 * i);
        }
    }
    // NaN is tested by itself because min > max is false when either side is NaN. A flat box with
    // min equal to max passes, and infinite corners are not refused as such.
    bool BoxIsValid(const uint8_t* p)
    {
        Vector3 min, max;
        ReadBox(p, min, max);
        for (int i = 0; i < 3; ++i)
            if (std::isnan(min.v[i]) || std::isnan(max.v[i]) || min.v[i] > max.v[i])
                return false;
        return true;
    }

    // Ties a section's two header fields to its record size, so that validate can run the same
    // bounds checks on all three sections.
    struct Section { uint32_t countField, offsetField, recordSize; };
    const Section kSections[3] = {
        { kFieldObjectCount, kFieldObjectOffset, kTomeObjectSize },
        { kFieldClusterCount, kFieldClusterOffset, kTomeClusterSize },
        { kFieldGateCount, kFieldGateOffset, kTomeGateSize },
    };

    const uint8_t* Bytes(const Tome* tome) { return reinterpret_cast<const uint8_t*>(tome); }
    const uint8_t* Prefix(const Tome* tome) { return Bytes(tome) - kPrefixSize; }
    bool Usable(const Tome* tome) { return tome != nullptr && tome->getStatus() == Tome::kStatusOK; }
    // The index is not checked here; callers compare it with the section's count first. The
    // product is taken in 64 bits so that it cannot wrap.
    const uint8_t* Record(const Tome* tome, HeaderField offsetField, uint32_t size, int index)
    {
        return Bytes(tome) + Field(Bytes(tome), offsetField) + uint64_t(size) * uint32_t(index);
    }

    // Planes need not be normalised, so callers use the sign alone: zero or more is the kept side.
    float Dot(const Vector4& plane, const Vector3& p)
    {
        return plane.v[0] * p.v[0] + plane.v[1] * p.v[1] + plane.v[2] * p.v[2] + plane.v[3];
    }

    // Job j of n owns objects [j·N/n, (j+1)·N/n).
    void JobSlice(int count, int jobIndex, int jobCount, int& begin, int& end)
    {
        // A job number outside the range gets an empty slice. Otherwise the slices meet without
        // gap or overlap: 10 objects over 3 jobs give [0, 3), [3, 6) and [6, 10).
        if (jobCount < 1 || jobIndex < 0 || jobIndex >= jobCount)
        {
            begin = end = 0;
            return;
        }
        begin = int(int64_t(jobIndex) * count / jobCount);
        end = int(int64_t(jobIndex + 1) * count / jobCount);
    }
}

// Returns the first failure found. The order matters: header fields are read once the size covers
// a header, and records once their sections are known to lie inside the block.
Tome::Status TomeLoader::validate(const void* bytes, size_t size)
{
    if (bytes == nullptr || size < kTomeHeaderSize)
        return Tome::kStatusTooSmall;
    const uint8_t* block = static_cast<const uint8_t*>(bytes);
    if (Field(block, kFieldMagic) != kTomeMagic)
        return Tome::kStatusBadMagic;
    if (Field(block, kFieldVersion) != kTomeVersion)
        return Tome::kStatusBadVersion;
    // Compared in 64 bits, so a block of 4 GiB or more cannot match by losing its high bits.
    if (uint64_t(Field(block, kFieldSize)) != uint64_t(size))
        return Tome::kStatusSizeMismatch;
    for (const Section& section : kSections)
    {
        const uint64_t count = Field(block, HeaderField(section.countField));
        const uint64_t offset = Field(block, HeaderField(section.offsetField));
        if (count > kMaxTomeCount)
            return Tome::kStatusCountTooLarge;
        // An empty section may have any offset, since none of its records are read. The 64-bit sum
        // cannot wrap, and a section may end exactly at size.
        if (count != 0 && (offset < kTomeHeaderSize || offset + count * section.recordSize > uint64_t(size)))
            return Tome::kStatusSectionOutsideBlock;
    }
    const uint32_t objectCount = Field(block, kFieldObjectCount);
    const uint32_t clusterCount = Field(block, kFieldClusterCount);
    const uint32_t gateCount = Field(block, kFieldGateCount);
    for (uint32_t i = 0; i < objectCount; ++i)
        if (!BoxIsValid(block + Field(block, kFieldObjectOffset) + uint64_t(i) * kTomeObjectSize + 4))
            return Tome::kStatusBadBox;
    for (uint32_t i = 0; i < clusterCount; ++i)
        if (!BoxIsValid(block + Field(block, kFieldClusterOffset) + uint64_t(i) * kTomeClusterSize))
            return Tome::kStatusBadBox;
    for (uint32_t i = 0; i < gateCount; ++i)
    {
        const uint8_t* gate = block + Field(block, kFieldGateOffset) + uint64_t(i) * kTomeGateSize;
        if (!BoxIsValid(gate + 4))
            return Tome::kStatusBadBox;
        // BuildGateLists and the portal walk index arrays with these values without a further
        // check, so this test keeps them in range. In a tome without clusters, any gate fails
        // here.
        if (ReadU32(gate + 28) >= clusterCount || ReadU32(gate + 32) >= clusterCount)
            return Tome::kStatusBadGateCluster;
    }
    return Tome::kStatusOK;
}

namespace
{
    // Where a usable tome's gate lists begin, counted from the tome: past its
    // stored bytes, rounded to a word. 0 for a tome without them.
    uint64_t GateListOffset(const Tome* tome)
    {
        // The offset sits in bytes 8 to 15 of the prefix, after the status in bytes 0 to 3.
        uint64_t offset;
        memcpy(&offset, Prefix(tome) + 8, sizeof(offset));
        return offset;
    }

    // The gate lists of every cluster, one after another (each gate under
    // both of its clusters, with the cluster across it and its box), after
    // one start index per cluster and a final end: made once at load, so a
    // query walks each gate at most twice, reading each cluster's gates side
    // by side whatever order the gates are stored in.
    struct GateLink
    {
        uint32_t gate;
        uint32_t across;
        Vector3 min, max;
    };
    // The links are laid over a buffer that is aligned for 4-byte words, which is why a stricter
    // alignment would not do.
    static_assert(sizeof(GateLink) == 32 && alignof(GateLink) == 4, "gate links are packed words");

    // One start per cluster plus the end, and two links per gate: 3 clusters and 2 gates take 16 +
    // 128 = 144 bytes.
    uint64_t GateListBytes(uint32_t clusterCount, uint32_t gateCount)
    {
        return 4 * (uint64_t(clusterCount) + 1) + 2 * sizeof(GateLink) * uint64_t(gateCount);
    }

    // A counting sort of the gates by cluster. With 3 clusters and gates joining 0-1 and 1-2, the
    // starts come out as 0, 1, 3, 4, so cluster 1 owns links 1 and 2. The block must have passed
    // validate, and out must be 4-byte aligned and hold GateListBytes.
    void BuildGateLists(const uint8_t* block, uint8_t* out)
    {
        const uint32_t clusterCount = Field(block, kFieldClusterCount);
        const uint32_t gateCount = Field(block, kFieldGateCount);
        uint32_t* starts = reinterpret_cast<uint32_t*>(out);
        GateLink* links = reinterpret_cast<GateLink*>(out + 4 * (uint64_t(clusterCount) + 1));
        memset(starts, 0, sizeof(uint32_t) * (size_t(clusterCount) + 1));
        const uint8_t* gates = block + Field(block, kFieldGateOffset);
        for (uint32_t g = 0; g < gateCount; ++g)
        {
            // Counted one slot above the cluster's own index, so that the running sum below turns
            // the counts straight into start positions.
            ++starts[ReadU32(gates + uint64_t(g) * kTomeGateSize + 28) + 1];
            ++starts[ReadU32(gates + uint64_t(g) * kTomeGateSize + 32) + 1];
        }
        for (uint32_t c = 0; c < clusterCount; ++c)
            starts[c + 1] += starts[c];
        // Filled from each cluster's start; the starts are moved back after.
        for (uint32_t g = 0; g < gateCount; ++g)
        {
            const uint8_t* gate = gates + uint64_t(g) * kTomeGateSize;
            const uint32_t a = ReadU32(gate + 28), b = ReadU32(gate + 32);
            GateLink link;
            link.gate = g;
            ReadBox(gate + 4, link.min, link.max);
            link.across = b;
            // The start doubles as the write position, so after this loop starts[c] is the end of
            // cluster c's links. A gate with the same cluster on both sides is listed there twice.
            links[starts[a]++] = link;
            link.across = a;
            links[starts[b]++] = link;
        }
        // The end of one list is the start of the next, so shifting up by one restores the table:
        // in the example, 1, 3, 4, 4 becomes 0, 1, 3, 4. Going downwards moves each value before
        // it is overwritten.
        for (uint32_t c = clusterCount; c > 0; --c)
            starts[c] = starts[c - 1];
        starts[0] = 0;
    }
}

// Copies the bytes into one block: a 16-byte prefix, the stored bytes and, for a valid tome, the
// gate lists. Bytes that fail validate still give a tome, so the caller must look at getStatus;
// null means the size was too large or memory ran out. Release the result through freeTome with
// the same allocator.
const Tome* TomeLoader::loadFromBuffer(const void* bytes, size_t size, Allocator* allocator)
{
    // A block too short for a header still becomes a (rejected) tome whose
    // getters read only its zeroed header.
    const size_t stored = size < size_t(kTomeHeaderSize) ? size_t(kTomeHeaderSize) : size;
    if (stored > SIZE_MAX / 2 - kPrefixSize)
        return nullptr;
    const uint32_t status = uint32_t(validate(bytes, size));
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    // Rounded up to 4 because the lists are read as words: 101 stored bytes put them at 104. A
    // valid tome cannot get 0 here, since it holds at least a header.
    const uint64_t listOffset = status == Tome::kStatusOK ? (uint64_t(stored) + 3) & ~uint64_t(3) : 0;
    const uint64_t listBytes = status == Tome::kStatusOK
        ? GateListBytes(Field(source, kFieldClusterCount), Field(source, kFieldGateCount)) : 0;
    const uint64_t total64 = kPrefixSize + (listOffset != 0 ? listOffset + listBytes : stored);
    // Leaves room to round the size up to the multiple of 16 that aligned_alloc is given.
    if (total64 > uint64_t(SIZE_MAX) - 15)
        return nullptr;
    const size_t total = size_t(total64);
    void* memory = allocator != nullptr ? allocator->allocate(total, 16) : aligned_alloc(16, (total + 15) & ~size_t(15));
    if (memory == nullptr)
        return nullptr;
    uint8_t* base = static_cast<uint8_t*>(memory);
    // Zeroed before the copy, so that bytes too short for a header are followed by zeros up to its
    // end.
    memset(base, 0, kPrefixSize + kTomeHeaderSize);
    if (bytes != nullptr && size != 0)
        memcpy(base + kPrefixSize, bytes, size);
    memcpy(base, &status, sizeof(status));
    memcpy(base + 8, &listOffset, sizeof(listOffset));
    if (listOffset != 0)
        BuildGateLists(base + kPrefixSize, base + kPrefixSize + listOffset);
    return reinterpret_cast<const Tome*>(base + kPrefixSize);
}

void TomeLoader::freeTome(const Tome* tome, Allocator* allocator)
{
    if (tome == nullptr)
        return;
    // The allocation starts at the prefix, so that address must be released, not the tome pointer.
    void* base = const_cast<uint8_t*>(Prefix(tome));
    if (allocator != nullptr)
        allocator->deallocate(base);
    else
        free(base);
}

// Reads the bytes in front of this, so it works on a pointer from loadFromBuffer, not on raw
// stored bytes or on a copied Tome.
Tome::Status Tome::getStatus() const
{
    uint32_t status;
    memcpy(&status, Prefix(this), sizeof(status));
    return Status(status);
}

uint32_t Tome::getSize() const { return getStatus() == kStatusOK ? Field(Bytes(this), kFieldSize) : 0; }
int Tome::getObjectCount() const { return Usable(this) ? int(Field(Bytes(this), kFieldObjectCount)) : 0; }
int Tome::getClusterCount() const { return Usable(this) ? int(Field(Bytes(this), kFieldClusterCount)) : 0; }
int Tome::getGateCount() const { return Usable(this) ? int(Field(Bytes(this), kFieldGateCount)) : 0; }

// One bit per gate, rounded up to whole bytes and then to 16: 130 gates need 17 bytes and get 32.
// A tome without gates gets 0.
int Tome::getGateStateSize() const
{
    const int bytes = (getGateCount() + 7) / 8;
    return (bytes + 15) & ~15;
}

int Tome::getObjectUserID(int object) const
{
    if (object < 0 || object >= getObjectCount())
        return -1;
    return int(ReadU32(Record(this, kFieldObjectOffset, kTomeObjectSize, object)));
}

int Tome::getGateUserID(int gate) const
{
    if (gate < 0 || gate >= getGateCount())
        return -1;
    return int(ReadU32(Record(this, kFieldGateOffset, kTomeGateSize, gate)));
}

void Tome::getObjectBounds(int object, Vector3& min, Vector3& max) const
{
    // An index out of range leaves this zero box, so the caller cannot tell it from a real point
    // at the origin by the result alone.
    min = max = Vector3{};
    if (object >= 0 && object < getObjectCount())
        ReadBox(Record(this, kFieldObjectOffset, kTomeObjectSize, object) + 4, min, max);
}

void Tome::getClusterBounds(int cluster, Vector3& min, Vector3& max) const
{
    min = max = Vector3{};
    if (cluster >= 0 && cluster < getClusterCount())
        ReadBox(Record(this, kFieldClusterOffset, kTomeClusterSize, cluster), min, max);
}

void Tome::getGateBounds(int gate, Vector3& min, Vector3& max) const
{
    min = max = Vector3{};
    if (gate >= 0 && gate < getGateCount())
        ReadBox(Record(this, kFieldGateOffset, kTomeGateSize, gate) + 4, min, max);
}

void Tome::getGateClusters(int gate, int& a, int& b) const
{
    a = b = -1;
    if (gate < 0 || gate >= getGateCount())
        return;
    const uint8_t* record = Record(this, kFieldGateOffset, kTomeGateSize, gate);
    a = int(ReadU32(record + 28));
    b = int(ReadU32(record + 32));
}

IndexList::IndexList(uint32_t* indices, int capacity, int size)
    : m_Indices(indices), m_Capacity(capacity < 0 ? 0 : capacity)
{
    setSize(size);
}

// Moves the end without touching the entries, so a larger size exposes whatever the array already
// holds. A size outside 0 to the capacity is clamped.
void IndexList::setSize(int size)
{
    m_Size = size < 0 ? 0 : (size > m_Capacity ? m_Capacity : size);
}

bool IndexList::pushBack(uint32_t index)
{
    if (m_Size >= m_Capacity)
        return false;
    m_Indices[m_Size++] = index;
    return true;
}

GateStateVector::GateStateVector(void* buffer, size_t size, bool clear) : m_Buffer(static_cast<uint8_t*>(buffer))
{
    // Zero bits mean closed, so a cleared vector starts with its gates shut.
    if (clear && m_Buffer != nullptr)
        memset(m_Buffer, 0, size);
}

// Gate 10 is bit 2 of byte 1. There is no upper check, so the buffer must reach that far;
// getGateStateSize gives enough bytes for a tome's gates.
void GateStateVector::setState(int gate, bool open)
{
    if (m_Buffer == nullptr || gate < 0)
        return;
    const uint8_t bit = uint8_t(1u << (gate & 7));
    if (open)
        m_Buffer[gate >> 3] |= bit;
    else
        m_Buffer[gate >> 3] &= uint8_t(~bit);
}

bool GateStateVector::getState(int gate) const
{
    // Without a buffer every gate counts as open, in line with Query::isGateOpen, and so does a
    // negative index.
    return m_Buffer == nullptr || gate < 0 || (m_Buffer[gate >> 3] & (1u << (gate & 7))) != 0;
}

void CameraTransform::set(const Matrix4x4& worldToClip, const Vector3& position, DepthRange range, MatrixFormat format)
{
    m_Position = position;
    float row[4][4];
    // Brings both layouts to the same rows, so that a clip coordinate is the dot product of a row
    // with (x, y, z, 1).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            row[r][c] = format == kMatrixFormatColumnMajor ? worldToClip.m[c * 4 + r] : worldToClip.m[r * 4 + c];
    for (int i = 0; i < 4; ++i)
    {
        // A point is inside when -w <= x <= w, and likewise for y, so a side becomes a plane such
        // as w + x >= 0. For MakeTestCameraMatrix at the origin that one is x - z >= 0, which
        // gives -1 for (-2, 0, -1) and rejects it.
        m_Planes[0].v[i] = row[3][i] + row[0][i];
        m_Planes[1].v[i] = row[3][i] - row[0][i];
        m_Planes[2].v[i] = row[3][i] + row[1][i];
        m_Planes[3].v[i] = row[3][i] - row[1][i];
        // The near bound is z >= 0 for the zero-to-one range and z >= -w otherwise. The far bound,
        // z <= w, is the same for both.
        m_Planes[4].v[i] = range == kDepthRangeZeroToOne ? row[2][i] : row[3][i] + row[2][i];
        m_Planes[5].v[i] = row[3][i] - row[2][i];
    }
}

// Replaces the earlier set. Null or a count of 0 clears it, and planes past kMaxUserClipPlanes are
// dropped.
void CameraTransform::setUserClipPlanes(const Vector4* planes, int count)
{
    m_UserPlaneCount = 0;
    for (int i = 0; planes != nullptr && i < count && i < kMaxUserClipPlanes; ++i)
        m_UserPlanes[m_UserPlaneCount++] = planes[i];
}

// The frustum planes come first and the user planes after them, so the caller's array must hold 6
// + m_UserPlaneCount entries.
void CameraTransform::getPlanes(Vector4* planes) const
{
    for (int i = 0; i < 6; ++i)
        planes[i] = m_Planes[i];
    for (int i = 0; i < m_UserPlaneCount; ++i)
        planes[6 + i] = m_UserPlanes[i];
}

// Touching faces count as meeting. A point can be passed as a box with equal corners, as the
// portal query does with the camera position.
bool BoxesIntersect(const Vector3& aMin, const Vector3& aMax, const Vector3& bMin, const Vector3& bMax)
{
    for (int i = 0; i < 3; ++i)
        if (aMin.v[i] > bMax.v[i] || bMin.v[i] > aMax.v[i])
            return false;
    return true;
}

// Rejects a box that lies wholly behind one plane. A box outside the frustum but not behind any
// single plane still passes, so the test may keep too much. With no planes, everything passes,
// which combine relies on.
bool BoxMeetsPlanes(const Vector3& min, const Vector3& max, const Vector4* planes, int planeCount)
{
    for (int p = 0; p < planeCount; ++p)
    {
        // The corner farthest along the plane's normal.
        Vector3 corner;
        // If this corner is behind the plane, so are the other seven. For the plane x - 5 >= 0 and
        // a box from x = 3 to 6 it picks 6, and the box passes.
        for (int i = 0; i < 3; ++i)
            corner.v[i] = planes[p].v[i] >= 0.0f ? max.v[i] : min.v[i];
        if (Dot(planes[p], corner) < 0.0f)
            return false;
    }
    return true;
}

OcclusionBuffer::~OcclusionBuffer()
{
    free(m_ClusterBits);
}

// The array grows but does not shrink, and the bits already set are carried over. If memory runs
// out, the old array stays in place. 33 clusters need 2 words.
bool OcclusionBuffer::growClusters(int clusterCount)
{
    const int words = (clusterCount + 31) / 32;
    if (words <= m_ClusterWords)
        return true;
    uint32_t* bits = static_cast<uint32_t*>(calloc(size_t(words), sizeof(uint32_t)));
    if (bits == nullptr)
        return false;
    if (m_ClusterBits != nullptr)
        memcpy(bits, m_ClusterBits, sizeof(uint32_t) * size_t(m_ClusterWords));
    free(m_ClusterBits);
    m_ClusterBits = bits;
    m_ClusterWords = words;
    return true;
}

void OcclusionBuffer::reset(const Tome* tome, const Vector4* planes, int planeCount)
{
    m_Tome = tome;
    m_PlaneCount = planeCount < 0 ? 0 : (planeCount > kMaxPlanes ? kMaxPlanes : planeCount);
    for (int i = 0; i < m_PlaneCount; ++i)
        m_Planes[i] = planes[i];
    // Cleared before growing, because growClusters copies the old words into the new array and
    // would bring the last query's clusters along.
    if (m_ClusterBits != nullptr)
        memset(m_ClusterBits, 0, sizeof(uint32_t) * size_t(m_ClusterWords));
    if (!growClusters(tome != nullptr ? tome->getClusterCount() : 0))
        m_Tome = nullptr; // Without room for the clusters, hide nothing.
}

void OcclusionBuffer::addCluster(int cluster)
{
    if (cluster >= 0 && cluster < m_ClusterWords * 32)
        m_ClusterBits[cluster >> 5] |= 1u << (cluster & 31);
}

bool OcclusionBuffer::hasCluster(int cluster) const
{
    return cluster >= 0 && cluster < m_ClusterWords * 32 && (m_ClusterBits[cluster >> 5] & (1u << (cluster & 31))) != 0;
}

// Merges two filled buffers so that a box passing either one still passes the result. An empty
// other changes nothing, and an empty buffer first takes over the other's tome and planes.
void OcclusionBuffer::combine(const OcclusionBuffer& other)
{
    if (&other == this || other.m_Tome == nullptr)
        return;
    if (m_Tome == nullptr)
    {
        reset(other.m_Tome, other.m_Planes, other.m_PlaneCount);
        if (m_Tome == nullptr)
            return;
    }
    else if (other.m_Tome != m_Tome || !growClusters(other.m_ClusterWords * 32))
    {
        // Buffers of different data cannot be merged cluster by cluster.
        m_Tome = nullptr;
        return;
    }
    else if (other.m_PlaneCount != m_PlaneCount || memcmp(other.m_Planes, m_Planes, sizeof(Vector4) * size_t(m_PlaneCount)) != 0)
    {
        // Two different frusta: a box in either must pass, so the planes of
        // neither may reject it.
        m_PlaneCount = 0;
    }
    for (int w = 0; w < other.m_ClusterWords; ++w)
        m_ClusterBits[w] |= other.m_ClusterBits[w];
}

// Works in two stages: the planes reject what is out of view, then the box must touch a reached
// cluster. A buffer without a tome answers 1. The distance, if asked for, is 0 whatever the
// answer.
int OcclusionBuffer::testAABBVisibility(const Vector3& min, const Vector3& max, uint32_t, float* distance) const
{
    if (distance != nullptr)
        *distance = 0.0f;
    if (m_Tome == nullptr)
        return 1;
    if (!BoxMeetsPlanes(min, max, m_Planes, m_PlaneCount))
        return 0;
    for (int w = 0; w < m_ClusterWords; ++w)
    {
        // Clearing the lowest set bit on each turn visits just the reached clusters: bits 1010 in
        // word w give clusters w * 32 + 1 and w * 32 + 3.
        for (uint32_t bits = m_ClusterBits[w]; bits != 0; bits &= bits - 1)
        {
            const int cluster = w * 32 + __builtin_ctz(bits);
            Vector3 cMin, cMax;
            m_Tome->getClusterBounds(cluster, cMin, cMax);
            if (BoxesIntersect(min, max, cMin, cMax))
                return 1;
        }
    }
    return 0;
}

namespace
{
    // Whether the box (min, max), moved along direction by any t >= 0, meets
    // the box (otherMin, otherMax): the ray from its centre against the other
    // box grown by its extent, touching counts.
    bool SweptBoxMeetsBox(const Vector3& min, const Vector3& max, const Vector3& direction, const Vector3& otherMin, const Vector3& otherMax)
    {
        // This is the span of t in which the boxes overlap on the axes handled so far; starting at
        // 0 leaves out boxes behind the start. A box centred at 0 with extent 1, moving by 1 per
        // unit of t towards a box from 5 to 6, overlaps it for t from 4 to 7.
        float tMin = 0.0f, tMax = HUGE_VALF;
        for (int i = 0; i < 3; ++i)
        {
            const float centre = (min.v[i] + max.v[i]) * 0.5f;
            const float extent = (max.v[i] - min.v[i]) * 0.5f;
            const float low = otherMin.v[i] - extent, high = otherMax.v[i] + extent;
            const float d = direction.v[i];
            // There is next to no movement on this axis to divide by, so the boxes must already
            // overlap on it.
            if (std::fabs(d) < 1e-12f)
            {
                if (centre < low || centre > high)
                    return false;
                continue;
            }
            float t0 = (low - centre) / d, t1 = (high - centre) / d;
            if (t0 > t1)
            {
                const float t = t0;
                t0 = t1;
                t1 = t;
            }
            tMin = t0 > tMin ? t0 : tMin;
            tMax = t1 < tMax ? t1 : tMax;
            if (tMin > tMax)
                return false;
        }
        return true;
    }

    bool IsFinite(const Vector3& v)
    {
        return std::isfinite(v.v[0]) && std::isfinite(v.v[1]) && std::isfinite(v.v[2]);
    }
}

namespace
{
    bool BoxInside(const Vector3& min, const Vector3& max, const Vector3& outerMin, const Vector3& outerMax)
    {
        for (int i = 0; i < 3; ++i)
            if (min.v[i] < outerMin.v[i] || max.v[i] > outerMax.v[i])
                return false;
        return true;
    }
}

// True means the caster is to be kept, because its shadow may fall on something seen. Missing
// data, values that are not finite and a zero direction all answer true, since they leave nothing
// to sweep.
bool ShadowCuller::isAABBActive(const Vector3& min, const Vector3& max) const
{
    if (m_Tome == nullptr || m_Buffer == nullptr || m_Buffer->isEmpty() || m_Buffer->getTome() != m_Tome || m_KeepAll)
        return true;
    if (!IsFinite(min) || !IsFinite(max) || !IsFinite(m_ShadowDirection))
        return true;
    if (m_ShadowDirection.v[0] == 0.0f && m_ShadowDirection.v[1] == 0.0f && m_ShadowDirection.v[2] == 0.0f)
        return true;
    const int clusterCount = m_Tome->getClusterCount();
    for (int c = 0; c < clusterCount; ++c)
    {
        if (!m_Buffer->hasCluster(c))
            continue;
        Vector3 cMin, cMax;
        m_Tome->getClusterBounds(c, cMin, cMax);
        if (SweptBoxMeetsBox(min, max, m_ShadowDirection, cMin, cMax))
            return true;
    }
    return m_HasOutsideReceivers && SweptBoxMeetsBox(min, max, m_ShadowDirection, m_OutsideMin, m_OutsideMax);
}

bool Query::isGateOpen(int gate) const
{
    // Uses the bit layout of GateStateVector::setState. Without gate states, every gate is open.
    return m_Gates == nullptr || (m_Gates[gate >> 3] & (1u << (gate & 7))) != 0;
}

// The output buffer is required; the two lists are optional and are emptied even when the query
// fails. Each job repeats the whole cluster walk and writes the same cluster list, because
// jobIndex and jobCount divide the objects alone.
Query::ErrorCode Query::queryPortalVisibility(uint32_t, Visibility& visibility, const CameraTransform& camera, float, float,
                                              const void*, int jobIndex, int jobCount, int) const
{
    IndexList* objects = visibility.getOutputObjects();
    IndexList* clusters = visibility.getOutputClusters();
    OcclusionBuffer* buffer = visibility.getOutputBuffer();
    m_GateVisits = 0;
    if (objects != nullptr)
        objects->setSize(0);
    if (clusters != nullptr)
        clusters->setSize(0);
    if (!Usable(m_Tome) || buffer == nullptr)
        return kErrorInvalidParameter;

    const int clusterCount = m_Tome->getClusterCount();
    const Vector3& position = camera.getPosition();
    // Where clusters overlap or share a face, the lowest-numbered one that contains the camera is
    // the start.
    int start = -1;
    for (int c = 0; c < clusterCount && start < 0; ++c)
    {
        Vector3 min, max;
        m_Tome->getClusterBounds(c, min, max);
        if (BoxesIntersect(position, position, min, max))
            start = c;
    }
    // Returned before the buffer is reset, so the buffer still holds what it held before the call.
    if (start < 0)
        return kErrorOutsideScene;

    Vector4 planes[OcclusionBuffer::kMaxPlanes];
    camera.getPlanes(planes);
    buffer->reset(m_Tome, planes, camera.getPlaneCount());
    // The reset above gives up the tome when it cannot get memory for the cluster bits.
    if (buffer->isEmpty())
        return kErrorGeneric;

    // Breadth-first from the camera's cluster through open gates the camera
    // can see, over each cluster's own gates: every cluster is queued once
    // and every gate looked at from each of its two sides at most, in
    // whatever order the data lists them. The buffer's cluster bits are the
    // reached set.
    const uint8_t* lists = Bytes(m_Tome) + GateListOffset(m_Tome);
    const uint32_t* starts = reinterpret_cast<const uint32_t*>(lists);
    const GateLink* links = reinterpret_cast<const GateLink*>(lists + 4 * (uint64_t(clusterCount) + 1));
    // One slot per cluster is enough, because a cluster is queued only when its bit is first set.
    uint32_t* queue = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * size_t(clusterCount)));
    if (queue == nullptr)
    {
        // Without room to walk, hide nothing.
        for (int c = 0; c < clusterCount; ++c)
            buffer->addCluster(c);
    }
    else
    {
        int head = 0, tail = 0;
        buffer->addCluster(start);
        queue[tail++] = uint32_t(start);
        while (head < tail)
        {
            const uint32_t from = queue[head++];
            for (uint32_t e = starts[from]; e < starts[from + 1]; ++e)
            {
                const GateLink& link = links[e];
                ++m_GateVisits;
                // The gate's box is tested against the whole frustum, not against a view narrowed
                // by the gates passed before. A gate that fails leaves the cluster across it
                // unmarked, so another gate can still reach it.
                if (buffer->hasCluster(int(link.across)) || !isGateOpen(int(link.gate)) ||
                    !BoxMeetsPlanes(link.min, link.max, planes, camera.getPlaneCount()))
                    continue;
                buffer->addCluster(int(link.across));
                queue[tail++] = link.across;
            }
        }
        free(queue);
    }
    if (clusters != nullptr)
        for (int c = 0; c < clusterCount; ++c)
            if (buffer->hasCluster(c))
                clusters->pushBack(uint32_t(c));

    if (objects != nullptr)
    {
        int begin, end;
        JobSlice(m_Tome->getObjectCount(), jobIndex, jobCount, begin, end);
        for (int o = begin; o < end; ++o)
        {
            Vector3 min, max;
            m_Tome->getObjectBounds(o, min, max);
            // A full list ends the loop and the result is still kErrorOK, so a list with room for
            // the job's whole slice is needed to be sure of every object.
            if (buffer->testAABBVisibility(min, max) != 0 && !objects->pushBack(uint32_t(o)))
                break;
        }
    }
    return kErrorOK;
}

// The culler keeps a pointer to the visibility's output buffer and reads it at each test, so that
// buffer must outlive the culler and keep its contents. The vectors array holds vectorCount boxes,
// as pairs of min and max.
Query::ErrorCode QueryExt::buildMaskShadowCuller(ShadowCullerExt& culler, const Visibility& visibility, const Vector3& lightDirection,
                                                 const Vector3* vectors, int vectorCount, float* outValue, int, const CameraTransform*, int) const
{
    if (outValue != nullptr)
        *outValue = 0.0f;
    culler = ShadowCullerExt();
    if (!Usable(m_Tome))
        return kErrorInvalidParameter;
    culler.m_Tome = m_Tome;
    culler.m_Buffer = visibility.getOutputBuffer();
    // Casters are swept along this vector, so lightDirection has to point towards the light: (0,
    // 1, 0) sweeps them straight down.
    for (int i = 0; i < 3; ++i)
        culler.m_ShadowDirection.v[i] = -lightDirection.v[i];
    if (culler.m_Buffer == nullptr || culler.m_Buffer->isEmpty())
        return kErrorOK;

    // Receivers inside a seen cluster add nothing to it; the others are
    // gathered into one box, so a test costs the same however many there are.
    const int clusterCount = m_Tome->getClusterCount();
    auto addReceiver = [&](const Vector3& rMin, const Vector3& rMax) {
        // Such a box cannot be merged or swept against, so the culler gives up and keeps every
        // caster.
        if (!IsFinite(rMin) || !IsFinite(rMax))
        {
            culler.m_KeepAll = true;
            return;
        }
        for (int c = 0; c < clusterCount; ++c)
        {
            Vector3 cMin, cMax;
            if (!culler.m_Buffer->hasCluster(c))
                continue;
            m_Tome->getClusterBounds(c, cMin, cMax);
            // The box must fit into a single seen cluster; one that spans two of them goes into
            // the outside box.
            if (BoxInside(rMin, rMax, cMin, cMax))
                return;
        }
        if (!culler.m_HasOutsideReceivers)
        {
            culler.m_HasOutsideReceivers = true;
            culler.m_OutsideMin = rMin;
            culler.m_OutsideMax = rMax;
            return;
        }
        // The merged box may cover empty space: receivers at x 0 to 1 and 8 to 9 become 0 to 9.
        // That can keep extra casters but loses none.
        for (int i = 0; i < 3; ++i)
        {
            culler.m_OutsideMin.v[i] = rMin.v[i] < culler.m_OutsideMin.v[i] ? rMin.v[i] : culler.m_OutsideMin.v[i];
            culler.m_OutsideMax.v[i] = rMax.v[i] > culler.m_OutsideMax.v[i] ? rMax.v[i] : culler.m_OutsideMax.v[i];
        }
    };
    // Seen objects may reach past the cells they stand in.
    if (const IndexList* objects = visibility.getOutputObjects())
    {
        const int objectCount = m_Tome->getObjectCount();
        for (int i = 0; objects->getPtr() != nullptr && i < objects->getSize(); ++i)
        {
            const uint32_t object = objects->getPtr()[i];
            if (object >= uint32_t(objectCount))
                continue;
            Vector3 oMin, oMax;
            m_Tome->getObjectBounds(int(object), oMin, oMax);
            addReceiver(oMin, oMax);
        }
    }
    for (int r = 0; vectors != nullptr && r < vectorCount; ++r)
        addReceiver(vectors[2 * r], vectors[2 * r + 1]);
    return kErrorOK;
}

// Slices the objects as the portal query does, so the outputs of the jobs, joined in job order,
// are ascending and without duplicates. A full output ends the loop early.
Query::ErrorCode QueryExt::queryStaticShadowCasters(const ShadowCullerExt& culler, IndexList& output, const void*, int jobIndex,
                                                    int jobCount, IndexList*) const
{
    output.setSize(0);
    if (!Usable(m_Tome))
        return kErrorInvalidParameter;
    int begin, end;
    JobSlice(m_Tome->getObjectCount(), jobIndex, jobCount, begin, end);
    for (int o = begin; o < end; ++o)
    {
        Vector3 min, max;
        m_Tome->getObjectBounds(o, min, max);
        if (culler.isAABBActive(min, max) && !output.pushBack(uint32_t(o)))
            break;
    }
    return kErrorOK;
}

// Keeps the lights from input whose sphere, given as centre and radius, may reach one of the
// listed clusters. The sphere is tested as its bounding box, so a light whose box corner alone
// touches a cluster is kept as well.
Query::ErrorCode QueryExt::queryLocalLights(IndexList& output, uint32_t, const Vector4* spheres, int sphereCount,
                                            const IndexList& clusters, const IndexList& input) const
{
    if (!Usable(m_Tome) || spheres == nullptr)
    {
        output.setSize(0);
        return kErrorInvalidParameter;
    }
    // Written in order and never ahead of the read position, so output may
    // share input's array.
    int kept = 0;
    const int clusterCount = m_Tome->getClusterCount();
    for (int i = 0; i < input.getSize() && kept < output.getCapacity(); ++i)
    {
        const uint32_t light = input.getPtr()[i];
        if (light >= uint32_t(sphereCount))
            continue;
        const Vector4& s = spheres[light];
        const Vector3 min = { { s.v[0] - s.v[3], s.v[1] - s.v[3], s.v[2] - s.v[3] } };
        const Vector3 max = { { s.v[0] + s.v[3], s.v[1] + s.v[3], s.v[2] + s.v[3] } };
        bool visible = false;
        // One cluster is enough, so the search stops at the first hit; with an empty cluster list
        // no light is kept.
        for (int c = 0; c < clusters.getSize() && !visible; ++c)
        {
            const uint32_t cluster = clusters.getPtr()[c];
            if (cluster >= uint32_t(clusterCount))
                continue;
            Vector3 cMin, cMax;
            m_Tome->getClusterBounds(int(cluster), cMin, cMax);
            visible = BoxesIntersect(min, max, cMin, cMax);
        }
        if (visible)
            output.getPtr()[kept++] = light;
    }
    // Set after the loop, because output may be the same list as input, whose size the loop still
    // reads.
    output.setSize(kept);
    return kErrorOK;
}
} // namespace Umbra
