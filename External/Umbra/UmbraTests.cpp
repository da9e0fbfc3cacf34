// The occlusion kit on tomes from the builder: the stored form and its
// round trip, the loader's checks (one corruption per check), gate-state
// bits, index lists that never pass their capacity, and portal queries over
// two cells joined by one gate, with a camera looking at the gate.
#include "External/Umbra/TomeBuilder.h"
#include "External/Umbra/Umbra.h"
#include "Testing/FuzzSeedWriter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

using namespace Umbra;

namespace
{
    Vector3 V(float x, float y, float z) { return { { x, y, z } }; }

    // A rejected tome is also a block that must be given back, so the deleter runs for every
    // non-null result whatever its status. It frees with the default allocator, which matches
    // Load; a tome loaded through a custom Allocator must not be put in a TomePtr.
    struct TomeDeleter { void operator()(const Tome* tome) const { TomeLoader::freeTome(tome); } };
    typedef std::unique_ptr<const Tome, TomeDeleter> TomePtr;
    TomePtr Load(const std::vector<uint8_t>& bytes) { return TomePtr(TomeLoader::loadFromBuffer(bytes.data(), bytes.size())); }

    // At yaw 0 the camera looks along -z, and at 180 along +z. The position goes in twice: the
    // matrix gives the frustum planes, while set keeps the point itself, from which the query
    // finds the cluster the walk starts in. The two must agree.
    CameraTransform CameraLookingDownMinusZ(const Vector3& position, float yawDegrees = 0.0f)
    {
        CameraTransform camera;
        camera.set(MakeTestCameraMatrix(position, yawDegrees), position);
        return camera;
    }

    // Cell 0 is z in [0, 10], cell 1 is z in [-10, 0]; one gate in the wall
    // between them. Object 0 is the wall (in cell 0 up to the boundary),
    // object 1 a cube deep in cell 1, object 2 a cube in cell 0.
    TomeBuilder TwoCells()
    {
        // Indices follow the order of the Add calls, and the expected lists in the tests are
        // written in those indices. The user IDs 7, 8 and 9 differ from the indices 0, 1 and 2, so
        // a mix-up of the two shows.
        TomeBuilder builder;
        builder.AddObject(7, V(-5, -5, 0), V(5, 5, 0.2f));
        builder.AddObject(8, V(-1, -1, -6), V(1, 1, -4));
        builder.AddObject(9, V(-1, -1, 3), V(1, 1, 4));
        builder.AddCluster(V(-10, -10, 0), V(10, 10, 10));
        builder.AddCluster(V(-10, -10, -10), V(10, 10, 0));
        // The gate's box straddles the shared face at z = 0 by 0.01 on each side. Clusters are
        // named by index, so both must be added in the order used here.
        builder.AddGate(3, V(-1, -1, -0.01f), V(1, 1, 0.01f), 0, 1);
        return builder;
    }

    // Holds copies of the filled parts of the output lists, so a result stays valid after the
    // arrays of its query are gone.
    struct QueryResult
    {
        Query::ErrorCode code;
        std::vector<uint32_t> objects;
        std::vector<uint32_t> clusters;
    };

    // Runs one portal query with lists just large enough for the whole tome, so capacity never
    // cuts a result short. A null gates argument leaves every gate open. Pass bufferOut to keep
    // the occlusion buffer for later box tests; it points at the tome, which must then outlive it.
    QueryResult RunQuery(const Tome* tome, const CameraTransform& camera, const GateStateVector* gates, int jobIndex = 0, int jobCount = 1,
                         OcclusionBuffer* bufferOut = nullptr)
    {
        // The extra element keeps the arrays from being empty when a count is 0. The lists are
        // still given the true counts as their capacities.
        std::vector<uint32_t> objectArray(size_t(tome->getObjectCount()) + 1), clusterArray(size_t(tome->getClusterCount()) + 1);
        IndexList objects(objectArray.data(), tome->getObjectCount());
        IndexList clusters(clusterArray.data(), tome->getClusterCount());
        OcclusionBuffer localBuffer;
        OcclusionBuffer& buffer = bufferOut != nullptr ? *bufferOut : localBuffer;
        Visibility visibility(&objects, &buffer);
        visibility.setOutputClusters(&clusters);
        Query query(tome);
        query.setGateStates(gates);
        query.setDebugRenderer(nullptr);
        QueryResult result;
        result.code = query.queryPortalVisibility(Query::kQueryConservative, visibility, camera, 0.0f, -1.0f, nullptr, jobIndex, jobCount, 0);
        // Only the first getSize() entries were written by the query; the rest of the array is
        // zero filling and would read as index 0.
        result.objects.assign(objectArray.begin(), objectArray.begin() + objects.getSize());
        result.clusters.assign(clusterArray.begin(), clusterArray.begin() + clusters.getSize());
        return result;
    }
}

TEST(UmbraTomeTest, BuiltBytesLoadUnchangedAndAnswerWhatWasBuilt)
{
    const std::vector<uint8_t> bytes = TwoCells().Build();
    TomePtr tome = Load(bytes);
    ASSERT_NE(tome, nullptr);
    EXPECT_EQ(tome->getStatus(), Tome::kStatusOK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tome.get()) % 16, 0u);
    // This has to stop the test on a mismatch, because the memcmp below reads bytes.size() bytes
    // from the loaded block.
    ASSERT_EQ(tome->getSize(), bytes.size());
    // The loaded block is the stored form, byte for byte.
    EXPECT_EQ(memcmp(tome.get(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(tome->getObjectCount(), 3);
    EXPECT_EQ(tome->getClusterCount(), 2);
    EXPECT_EQ(tome->getGateCount(), 1);
    EXPECT_EQ(tome->getObjectUserID(0), 7);
    EXPECT_EQ(tome->getObjectUserID(2), 9);
    // Index 3 is one past the last object; an index out of range answers -1 instead of reading the
    // next section.
    EXPECT_EQ(tome->getObjectUserID(3), -1);
    EXPECT_EQ(tome->getGateUserID(0), 3);
    Vector3 min, max;
    tome->getObjectBounds(1, min, max);
    EXPECT_EQ(min.v[2], -6.0f);
    EXPECT_EQ(max.v[0], 1.0f);
    int a, b;
    tome->getGateClusters(0, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(UmbraTomeTest, LoaderKeepsItsOwnCopy)
{
    std::vector<uint8_t> bytes = TwoCells().Build();
    const std::vector<uint8_t> original = bytes;
    TomePtr tome = Load(bytes);
    // If the tome still pointed into the caller's vector, this fill would change its magic, its
    // counts and its boxes. The comparison is therefore made against a second copy taken
    // beforehand.
    std::fill(bytes.begin(), bytes.end(), uint8_t(0xAB));
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ(tome->getStatus(), Tome::kStatusOK);
    EXPECT_EQ(memcmp(tome.get(), original.data(), original.size()), 0);
}

TEST(UmbraTomeTest, EveryDamageIsRejectedWithItsStatusAndAnswersNoCounts)
{
    // Each damage is paired with the status of the check that must catch it. A truncated tome
    // gives a size mismatch because the header still states the old size, which no longer equals
    // the byte count.
    const struct { TomeCorruption corruption; Tome::Status status; } cases[] = {
        { kCorruptMagic, Tome::kStatusBadMagic },
        { kCorruptVersion, Tome::kStatusBadVersion },
        { kCorruptSizeField, Tome::kStatusSizeMismatch },
        { kCorruptTruncate, Tome::kStatusSizeMismatch },
        { kCorruptObjectOffset, Tome::kStatusSectionOutsideBlock },
        { kCorruptCountHuge, Tome::kStatusCountTooLarge },
        { kCorruptGateCluster, Tome::kStatusBadGateCluster },
        { kCorruptNaNBox, Tome::kStatusBadBox },
        { kCorruptInvertedBox, Tome::kStatusBadBox },
    };
    // Every damage is tried on a filled tome and on one with nothing added, so the expected status
    // may not depend on the tome having contents.
    for (const TomeBuilder& builder : { TwoCells(), TomeBuilder() })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(int(c.corruption));
            const std::vector<uint8_t> bytes = builder.Build(c.corruption);
            // Cutting a byte off an empty tome leaves less than a header.
            const Tome::Status status = bytes.size() < kTomeHeaderSize ? Tome::kStatusTooSmall : c.status;
            // validate and loadFromBuffer must agree on every input, as a caller may use the first
            // to predict the second.
            EXPECT_EQ(TomeLoader::validate(bytes.data(), bytes.size()), status);
            TomePtr tome = Load(bytes);
            ASSERT_NE(tome, nullptr);
            EXPECT_EQ(tome->getStatus(), status);
            EXPECT_EQ(tome->getSize(), 0u);
            EXPECT_EQ(tome->getObjectCount(), 0);
            EXPECT_EQ(tome->getClusterCount(), 0);
            EXPECT_EQ(tome->getGateCount(), 0);
            EXPECT_EQ(tome->getGateStateSize(), 0);
            // Index 0 is already out of range here, since a rejected tome counts no objects.
            EXPECT_EQ(tome->getObjectUserID(0), -1);
        }
}

TEST(UmbraTomeTest, BytesTooShortForAHeaderAreRejected)
{
    const std::vector<uint8_t> bytes = TwoCells().Build();
    // The sizes are nothing at all, a single byte, and 47, the largest that still falls short of
    // the 48-byte header.
    for (size_t size : { size_t(0), size_t(1), size_t(kTomeHeaderSize - 1) })
    {
        // A copy of exactly size bytes, so a read past them is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
        memcpy(copy.get(), bytes.data(), size);
        TomePtr tome(TomeLoader::loadFromBuffer(copy.get(), size));
        ASSERT_NE(tome, nullptr);
        EXPECT_EQ(tome->getStatus(), Tome::kStatusTooSmall) << size;
        EXPECT_EQ(tome->getObjectCount(), 0);
    }
    // A null pointer is treated as too short whatever size comes with it, so the 100 claimed bytes
    // are not read.
    EXPECT_EQ(TomeLoader::validate(nullptr, 100), Tome::kStatusTooSmall);
}

TEST(UmbraTomeTest, GateStateSizeIsOneBitPerGateInWhole16Bytes)
{
    // The size is the gate count rounded up to a multiple of 128 bits. 128 gates fill 16 bytes
    // exactly, 129 need 17 bytes and so get 32, and 300 need 38 and get 48. No gates need no
    // buffer.
    const struct { int gates; int bytes; } cases[] = { { 0, 0 }, { 1, 16 }, { 8, 16 }, { 128, 16 }, { 129, 32 }, { 300, 48 } };
    for (const auto& c : cases)
    {
        TomeBuilder builder;
        builder.AddCluster(V(0, 0, 0), V(1, 1, 1));
        // Both sides of each gate name cluster 0, the only one there is. A rejected tome would
        // answer 0, so the non-zero cases also show that the loader accepts a gate from a cluster
        // to itself.
        for (int g = 0; g < c.gates; ++g)
            builder.AddGate(uint32_t(g), V(0, 0, 0), V(1, 1, 1), 0, 0);
        TomePtr tome = Load(builder.Build());
        EXPECT_EQ(tome->getGateStateSize(), c.bytes) << c.gates;
    }
}

TEST(UmbraGateStateTest, ClearedBufferStartsClosedAndSetsOneBitPerGate)
{
    // Two bytes more than the 16 handed to the vector act as a guard: filled with 0xFF, they show
    // whether clearing went too far.
    uint8_t buffer[18];
    memset(buffer, 0xFF, sizeof(buffer));
    GateStateVector gates(buffer, 16, true);
    for (int g = 0; g < 128; ++g)
        EXPECT_FALSE(gates.getState(g));
    EXPECT_EQ(buffer[16], 0xFF) << "clearing passed the given size";
    // Gate g is bit g % 8 of byte g / 8. Gate 9 is therefore bit 1 of byte 1, which gives 0x02,
    // and its neighbour gate 8 in the same byte must stay closed.
    gates.setState(9, true);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_TRUE(gates.getState(9));
    EXPECT_FALSE(gates.getState(8));
    gates.setState(9, false);
    EXPECT_EQ(buffer[1], 0x00);
    // A view without clearing keeps what the buffer holds.
    buffer[0] = 0x04;
    // 0x04 is bit 2 of byte 0, hence gate 2. The vector stores only the pointer and not the size,
    // so a size of 0 does not stop the read; keeping gate indices inside the buffer is up to the
    // caller.
    EXPECT_TRUE(GateStateVector(buffer, 0, false).getState(2));
}

TEST(UmbraIndexListTest, NeverWritesBeyondItsCapacity)
{
    // The fourth element lies beyond the capacity of 3 and holds a marker that a write past the
    // end would destroy.
    uint32_t storage[4] = { 0, 0, 0, 0xDEADBEEF };
    IndexList list(storage, 3);
    EXPECT_TRUE(list.pushBack(1));
    EXPECT_TRUE(list.pushBack(2));
    EXPECT_TRUE(list.pushBack(3));
    EXPECT_FALSE(list.pushBack(4));
    EXPECT_EQ(list.getSize(), 3);
    EXPECT_EQ(storage[3], 0xDEADBEEFu);
    // A size above the capacity is cut to 3 and a negative one becomes 0, so getSize can always be
    // used as a loop bound over the array.
    list.setSize(10);
    EXPECT_EQ(list.getSize(), 3);
    list.setSize(-1);
    EXPECT_EQ(list.getSize(), 0);
}

TEST(UmbraQueryTest, ClosedGateHidesTheFarCellButNotTheWall)
{
    TomePtr tome = Load(TwoCells().Build());
    // 16 bytes is the smallest non-zero gate-state size and covers the single gate of this tome.
    uint8_t gateBuffer[16];
    GateStateVector gates(gateBuffer, sizeof(gateBuffer), true);
    const CameraTransform camera = CameraLookingDownMinusZ(V(0, 0, 8));

    QueryResult closed = RunQuery(tome.get(), camera, &gates);
    EXPECT_EQ(closed.code, Query::kErrorOK);
    EXPECT_EQ(closed.clusters, (std::vector<uint32_t>{ 0 }));
    // The wall spans z 0 to 0.2 and the near cube z 3 to 4, both in cell 0. Object 1 spans z -6 to
    // -4, touches only cell 1, and drops out although it is straight ahead of the camera.
    EXPECT_EQ(closed.objects, (std::vector<uint32_t>{ 0, 2 }));

    // The change is made in the shared buffer, and the next RunQuery builds a new Query over the
    // same bytes, so it sees the gate open.
    gates.setState(0, true);
    QueryResult open = RunQuery(tome.get(), camera, &gates);
    EXPECT_EQ(open.clusters, (std::vector<uint32_t>{ 0, 1 }));
    EXPECT_EQ(open.objects, (std::vector<uint32_t>{ 0, 1, 2 }));

    // No gate states at all: every gate is open.
    EXPECT_EQ(RunQuery(tome.get(), camera, nullptr).objects, open.objects);
}

TEST(UmbraQueryTest, OpenGateOutsideTheFrustumLeadsNowhere)
{
    TomePtr tome = Load(TwoCells().Build());
    // Looking along +z (yaw 180), away from the gate behind the camera.
    const QueryResult away = RunQuery(tome.get(), CameraLookingDownMinusZ(V(0, 0, 2), 180.0f), nullptr);
    EXPECT_EQ(away.clusters, (std::vector<uint32_t>{ 0 }));
    // From z = 2 looking towards +z, only the cube at z 3 to 4 is in front. The wall is in the
    // camera's own cell, yet it lies behind the camera and fails the plane test.
    EXPECT_EQ(away.objects, (std::vector<uint32_t>{ 2 }));
}

TEST(UmbraQueryTest, CameraInNoClusterGivesCode5)
{
    TomePtr tome = Load(TwoCells().Build());
    // z = 50 is past the end of cell 0 at z = 10, so the walk has no cluster to start from.
    // Callers must check the code: empty lists here do not mean that nothing is visible.
    const QueryResult outside = RunQuery(tome.get(), CameraLookingDownMinusZ(V(0, 0, 50)), nullptr);
    EXPECT_EQ(outside.code, Query::kErrorOutsideScene);
    EXPECT_TRUE(outside.objects.empty());
    EXPECT_TRUE(outside.clusters.empty());
}

TEST(UmbraQueryTest, JobSlicesTogetherGiveTheOneJobList)
{
    TomeBuilder builder;
    builder.AddCluster(V(-100, -100, -100), V(100, 100, 100));
    for (int i = 0; i < 37; ++i)
    {
        // Every third object is behind the camera.
        const float z = (i % 3 == 0) ? 20.0f : -float(i);
        builder.AddObject(uint32_t(i), V(-1, -1, z - 0.5f), V(1, 1, z + 0.5f));
    }
    TomePtr tome = Load(builder.Build());
    const CameraTransform camera = CameraLookingDownMinusZ(V(0, 0, 5));
    const std::vector<uint32_t> single = RunQuery(tome.get(), camera, nullptr).objects;
    // Of the indices 0 to 36, the 13 multiples of three sit at z = 20 behind the camera at z = 5,
    // which leaves 24 in view.
    ASSERT_EQ(single.size(), 24u);
    // The slices divide all 37 objects and not just the visible ones. With 5 jobs the bounds are
    // 0, 7, 14, 22, 29 and 37, with no gap or overlap. With 40 jobs some slices are empty, job 0
    // for one: [0, 37 / 40) is [0, 0).
    for (int jobs : { 2, 3, 5, 8, 37, 40 })
    {
        std::vector<uint32_t> merged;
        for (int j = 0; j < jobs; ++j)
        {
            const std::vector<uint32_t> part = RunQuery(tome.get(), camera, nullptr, j, jobs).objects;
            // Each part is ascending and the slices follow one another, so appending them in job
            // order gives the single list without sorting.
            merged.insert(merged.end(), part.begin(), part.end());
        }
        EXPECT_EQ(merged, single) << jobs << " jobs";
    }
}

TEST(UmbraOcclusionBufferTest, TestsBoxesAgainstReachedCellsAndCombinesAsAUnion)
{
    // The occlusion buffers below keep a pointer to this tome. It is declared before them, so it
    // is freed after they are gone.
    TomePtr tome = Load(TwoCells().Build());
    uint8_t gateBuffer[16];
    GateStateVector gates(gateBuffer, sizeof(gateBuffer), true);
    OcclusionBuffer closed;
    RunQuery(tome.get(), CameraLookingDownMinusZ(V(0, 0, 8)), &gates, 0, 1, &closed);
    // The far box lies in cell 1 behind the gate, the near box in cell 0 ahead of the camera, and
    // the third one far off to the side.
    const Vector3 farMin = V(-0.5f, -0.5f, -5.5f), farMax = V(0.5f, 0.5f, -4.5f);
    const Vector3 nearMin = V(-0.5f, -0.5f, 4.5f), nearMax = V(0.5f, 0.5f, 5.5f);
    const Vector3 besideMin = V(50, 0, 4.5f), besideMax = V(51, 1, 5.5f);
    EXPECT_EQ(closed.testAABBVisibility(farMin, farMax), 0);
    EXPECT_NE(closed.testAABBVisibility(nearMin, nearMax), 0);
    EXPECT_EQ(closed.testAABBVisibility(besideMin, besideMax), 0) << "outside the frustum";

    // Empty buffers hide nothing, and taking one in changes nothing else.
    OcclusionBuffer empty;
    EXPECT_NE(empty.testAABBVisibility(farMin, farMax), 0);
    OcclusionBuffer combined;
    combined.combine(empty);
    EXPECT_TRUE(combined.isEmpty());
    // An empty buffer lets every box through when tested, but it adds nothing to a union. After
    // this call the combined buffer acts like the closed one and still hides the far box.
    combined.combine(closed);
    EXPECT_EQ(combined.testAABBVisibility(farMin, farMax), 0);

    gates.setState(0, true);
    OcclusionBuffer open;
    RunQuery(tome.get(), CameraLookingDownMinusZ(V(0, 0, 8)), &gates, 0, 1, &open);
    // Both buffers come from the same camera and differ only in the clusters reached, {0} and {0,
    // 1}. The union holds both cells, so the far box now passes.
    combined.combine(open);
    EXPECT_NE(combined.testAABBVisibility(farMin, farMax), 0);
    EXPECT_NE(combined.testAABBVisibility(nearMin, nearMax), 0);

    // A buffer of another camera: what either saw passes.
    OcclusionBuffer other;
    // This camera is turned by 90 degrees, so its planes differ from those in the closed buffer.
    // Combining must not narrow the view to what both saw: the near box, straight ahead of the
    // first camera, has to stay visible.
    RunQuery(tome.get(), CameraLookingDownMinusZ(V(0, 0, 8), 90.0f), nullptr, 0, 1, &other);
    closed.combine(other);
    EXPECT_NE(closed.testAABBVisibility(nearMin, nearMax), 0);
}

TEST(UmbraQueryExtTest, LocalLightsKeepThoseTouchingTheGivenCells)
{
    TomePtr tome = Load(TwoCells().Build());
    // Each sphere is a centre and a radius. Light 0 is inside cell 0. Light 1 spans z -6 to -4 and
    // stays in cell 1. Light 2 has its centre in cell 1, but its radius of 5.5 carries it to z =
    // 0.5 and so into cell 0. Light 3 is far from both cells.
    const Vector4 spheres[4] = { { { 0, 0, 5, 1 } }, { { 0, 0, -5, 1 } }, { { 0, 0, -5, 5.5f } }, { { 0, 0, 50, 1 } } };
    uint32_t nearCell[1] = { 0 };
    const IndexList clusters(nearCell, 1, 1);
    uint32_t lights[4] = { 3, 2, 1, 0 };
    const IndexList input(lights, 4, 4);
    // Output and input share one array. This works because a kept light is written at or before
    // the place it was read from: input 3, 2, 1, 0 keeps 2 and then 0, which land in the first two
    // elements.
    IndexList output(lights, 4);
    QueryExt query(tome.get());
    EXPECT_EQ(query.queryLocalLights(output, 0, spheres, 4, clusters, input), Query::kErrorOK);
    ASSERT_EQ(output.getSize(), 2);
    EXPECT_EQ(lights[0], 2u);
    EXPECT_EQ(lights[1], 0u);

    const IndexList none(nearCell, 1, 0);
    IndexList emptied(lights, 4);
    // The input is now lights 2 and 0, the two that were just kept for cell 0. With no clusters
    // given even they are dropped, so an empty cluster list means no lights and not all lights.
    query.queryLocalLights(emptied, 0, spheres, 4, none, IndexList(lights, 2, 2));
    EXPECT_EQ(emptied.getSize(), 0);
}

TEST(UmbraQueryExtTest, StaticShadowCastersAreTheJobsSliceOfObjects)
{
    TomePtr tome = Load(TwoCells().Build());
    QueryExt query(tome.get());
    ShadowCullerExt culler;
    uint32_t storage[3];
    IndexList list(storage, 3);
    // A culler that was never built keeps every box, so the output is the bare slice. Job 1 of 2
    // over 3 objects covers [1 * 3 / 2, 2 * 3 / 2), that is objects 1 and 2.
    EXPECT_EQ(query.queryStaticShadowCasters(culler, list, nullptr, 1, 2, nullptr), Query::kErrorOK);
    ASSERT_EQ(list.getSize(), 2);
    EXPECT_EQ(storage[0], 1u);
    EXPECT_EQ(storage[1], 2u);
}

TEST(UmbraQueryExtTest, AMaskShadowCullerKeepsBoxesWhoseShadowReachesASeenCellOrAReceiver)
{
    TomePtr tome = Load(TwoCells().Build());
    // The gate closed: the camera in cell 0 reaches only cell 0 (z 0..10).
    uint8_t gateBits[16];
    GateStateVector gates(gateBits, sizeof(gateBits), true);
    OcclusionBuffer buffer;
    RunQuery(tome.get(), CameraLookingDownMinusZ(V(0, 0, 8)), &gates, 0, 1, &buffer);
    // The list has no storage and size 0, so the visibility reports no seen objects. Only the
    // reached cell and the receiver box passed in can then keep a caster.
    IndexList noObjects;
    Visibility visibility(&noObjects, &buffer);
    // One receiver given as a (min, max) pair. At x 45 to 55 it is outside both cells, so a box it
    // keeps could not have been kept by the seen cell.
    const Vector3 receivers[2] = { V(45, -1, -21), V(55, 1, -19) };
    QueryExt query(tome.get());

    struct Case
    {
        const char* what;
        // Points from the scene to the light, so a box is swept the opposite way: (0, 0, 1) sends
        // shadows towards -z.
        Vector3 towardsLight;
        Vector3 min, max;
        bool active;
    };
    // The box at z -6 to -4 swept towards -z moves away from cell 0 and is dropped; swept towards
    // +z it enters the cell and is kept. The box at x 20 swept towards -x reaches the cell's side
    // at x = 10. The box at x 49 to 51, z -10 to -9 meets the receiver at z -19 when swept towards
    // -z, and nothing when swept towards +z. The last two rows have input that cannot be judged,
    // which must keep the box.
    const Case cases[] = {
        { "a box in the seen cell", V(0, 0, 1), V(-1, -1, 3), V(1, 1, 4), true },
        { "a box behind the wall, lit away from the seen cell", V(0, 0, 1), V(-1, -1, -6), V(1, 1, -4), false },
        { "the same box lit towards the seen cell", V(0, 0, -1), V(-1, -1, -6), V(1, 1, -4), true },
        { "a box lit sideways into the seen cell", V(1, 0, 0), V(20, -1, 4), V(21, 1, 5), true },
        { "a box outside every cell above a receiver", V(0, 0, 1), V(49, -1, -10), V(51, 1, -9), true },
        { "a box outside every cell lit past the receiver", V(0, 0, -1), V(49, -1, -10), V(51, 1, -9), false },
        { "a box that is not a number", V(0, 0, 1), V(NAN, 0, 0), V(1, 1, 1), true },
        { "no light direction", V(0, 0, 0), V(-1, -1, -6), V(1, 1, -4), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShadowCullerExt culler;
        // The last argument counts boxes and not points: 1 here means the two vectors of
        // receivers.
        ASSERT_EQ(query.buildMaskShadowCuller(culler, visibility, c.towardsLight, receivers, 1), Query::kErrorOK);
        EXPECT_EQ(culler.isAABBActive(c.min, c.max), c.active);
    }

    // A receiver that is not a box rules nothing out.
    const Vector3 broken[2] = { V(NAN, 0, 0), V(1, 1, 1) };
    ShadowCullerExt brokenReceivers;
    query.buildMaskShadowCuller(brokenReceivers, visibility, V(0, 0, 1), broken, 1);
    // With a sound receiver the same box and light direction give false in the table above, so it
    // is the NaN that makes the culler keep everything.
    EXPECT_TRUE(brokenReceivers.isAABBActive(V(-1, -1, -6), V(1, 1, -4)));

    // Never built, or built from a buffer no query filled: nothing is ruled out.
    const ShadowCullerExt unbuilt;
    EXPECT_TRUE(unbuilt.isAABBActive(V(-1, -1, -6), V(1, 1, -4)));
    OcclusionBuffer empty;
    Visibility emptyVisibility(&noObjects, &empty);
    ShadowCullerExt fromEmpty;
    // A null receiver array goes with a count of 0. The missing tome in the buffer is what keeps
    // every box here, since the direction itself is usable.
    query.buildMaskShadowCuller(fromEmpty, emptyVisibility, V(0, 0, 1), nullptr, 0);
    EXPECT_TRUE(fromEmpty.isAABBActive(V(-1, -1, -6), V(1, 1, -4)));

    // The static query keeps the wall and the cube of the seen cell.
    ShadowCullerExt culler;
    // The light shines towards -z, so object 1 in cell 1 casts away from the seen cell and is left
    // out, while objects 0 and 2 already stand in that cell.
    query.buildMaskShadowCuller(culler, visibility, V(0, 0, 1), nullptr, 0);
    uint32_t storage[3];
    IndexList list(storage, 3);
    EXPECT_EQ(query.queryStaticShadowCasters(culler, list, nullptr, 0, 1, nullptr), Query::kErrorOK);
    ASSERT_EQ(list.getSize(), 2);
    EXPECT_EQ(storage[0], 0u);
    EXPECT_EQ(storage[1], 2u);
}

TEST(UmbraQueryExtTest, AShadowFallingOnASeenObjectOutsideItsCellKeepsTheCaster)
{
    // A small cell the camera stands in, and a wide ground reaching far out of it.
    TomeBuilder builder;
    // The ground crosses the cell of half-width 2 and reaches out to 50 on each side. It is seen
    // through the small part inside the cell, but shadows can fall on it far outside.
    builder.AddObject(0, V(-50, -1, -50), V(50, 0, 50));
    builder.AddCluster(V(-2, -2, -2), V(2, 2, 2));
    TomePtr tome = Load(builder.Build());
    ASSERT_NE(tome, nullptr);
    uint32_t objectArray[1], clusterArray[1];
    IndexList objects(objectArray, 1), clusters(clusterArray, 1);
    OcclusionBuffer buffer;
    Visibility visibility(&objects, &buffer);
    visibility.setOutputClusters(&clusters);
    // The Query may be a temporary: its results live in the lists and the buffer held by the
    // visibility, which the culler is built from below.
    Query(tome.get()).queryPortalVisibility(0, visibility, CameraLookingDownMinusZ(V(0, 1, 0)), 0.0f, -1.0f, nullptr, 0, 1, 0);
    // The rest depends on this. No receiver boxes are passed in, so the ground can become a
    // receiver only through the list of seen objects.
    ASSERT_EQ(objects.getSize(), 1) << "the camera sees the ground";

    QueryExt query(tome.get());
    ShadowCullerExt culler;
    query.buildMaskShadowCuller(culler, visibility, V(0, 1, 0), nullptr, 0);
    // Above the ground far from the cell: its shadow lands on the ground.
    EXPECT_TRUE(culler.isAABBActive(V(29, 5, -31), V(31, 6, -29)));
    // Beyond the ground's edge its shadow lands on nothing seen.
    EXPECT_FALSE(culler.isAABBActive(V(69, 5, -31), V(71, 6, -29)));
}

// A corridor whose gates are stored against the walk's direction (or in no
// order) reaches the same cells and objects as one stored in order, and the
// walk looks at each gate at most from its two sides: a sweep over all gates
// until nothing new is reached would look at them once per cell.
TEST(UmbraQueryTest, GateOrderChangesNeitherWhatIsSeenNorTheWalksCost)
{
    const int kClusters = 3000;
    struct Case { ChainOrder order; const char* name; };
    // The in-order case has to stay first, because the other two are compared with the objects it
    // records.
    const Case cases[] = { { kChainInOrder, "in order" }, { kChainReversed, "reversed" }, { kChainShuffled, "shuffled" } };
    std::vector<uint32_t> inOrderObjects;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TomePtr tome = Load(BuildChainTome(kClusters, c.order));
        ASSERT_EQ(tome->getStatus(), Tome::kStatusOK);
        // Gate kClusters / 2 closed, the others open: the walk stops there.
        std::vector<uint8_t> gateBits(size_t(tome->getGateStateSize()), 0xFF);
        GateStateVector gates(gateBits.data(), gateBits.size(), false);
        // The index of a gate changes with the storage order, so the gate to close is found by its
        // user ID, which names the same place in the corridor each time.
        int closed = -1;
        for (int g = 0; g < tome->getGateCount(); ++g)
            if (tome->getGateUserID(g) == kClusters / 2)
                closed = g;
        // Stops the test if the gate was not found, since setState must not be called with index
        // -1.
        ASSERT_GE(closed, 0);
        gates.setState(closed, false);

        std::vector<uint32_t> objectArray(size_t(tome->getObjectCount())), clusterArray(size_t(tome->getClusterCount()));
        IndexList objects(objectArray.data(), tome->getObjectCount());
        IndexList clusters(clusterArray.data(), tome->getClusterCount());
        OcclusionBuffer buffer;
        Visibility visibility(&objects, &buffer);
        visibility.setOutputClusters(&clusters);
        Query query(tome.get());
        // The query keeps only a pointer to gateBits, so that vector must live until the query has
        // run.
        query.setGateStates(&gates);
        ASSERT_EQ(query.queryPortalVisibility(0, visibility, CameraLookingDownMinusZ(ChainCameraPosition())), Query::kErrorOK);
        // Cells 0 .. kClusters / 2 are reached, in ascending order.
        ASSERT_EQ(clusters.getSize(), kClusters / 2 + 1);
        for (int i = 0; i < clusters.getSize(); ++i)
            EXPECT_EQ(clusterArray[size_t(i)], uint32_t(i));
        // The bound grows with the number of gates alone. Repeated sweeps over a corridor stored
        // against the walk would gain about one cell per sweep and pass it by far.
        EXPECT_LE(query.getGateVisitCount(), 2 * tome->getGateCount());
        std::vector<uint32_t> seen(objectArray.begin(), objectArray.begin() + objects.getSize());
        EXPECT_FALSE(seen.empty());
        // Guards against a comparison that proves nothing: the seen list must be neither empty nor
        // the whole tome.
        EXPECT_LT(seen.size(), size_t(tome->getObjectCount()));
        if (c.order == kChainInOrder)
            inOrderObjects = seen;
        else
            EXPECT_EQ(seen, inOrderObjects);
    }
}

// Writes the reproduction of the gate-order case, a 20,000-cell corridor
// whose gates are stored against the walk, into fuzz/UmbraTomeFuzzer_seeds
// (KORVI_FUZZ_SEED_DIR is the fuzz folder); run with
// --gtest_also_run_disabled_tests.
TEST(UmbraQueryTest, DISABLED_WriteFuzzSeeds)
{
    // 20,000 cells stay well below kMaxTomeCount, which is 1,048,576, so the cluster count does
    // not get the tome rejected before a query can walk it.
    const std::vector<uint8_t> bytes = BuildChainTome(20000, kChainReversed);
    // A seed that could not be written fails the test, so a run that passes has left the file in
    // place.
    EXPECT_TRUE(WriteFuzzSeed("UmbraTomeFuzzer", "reversed-corridor-20000", bytes.data(), bytes.size()));
}
