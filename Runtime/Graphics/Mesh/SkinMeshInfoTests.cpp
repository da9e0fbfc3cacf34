// CPU skinning: the record's one-block layout, the blended matrix, the three
// paths (NEON kernels, four-float path, scalar reference) compared on every
// bone count and channel set and on a wider layout only the four-float path
// takes, the last vertex skinned against guard pages, the deformation
// pipeline's copies (no bones, blend shapes only, a cloth matrix), and the
// normal and surface-area utilities.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"

namespace
{
    // Builds a repeatable affine matrix whose upper entries lie between -2 and 2. Different seeds
    // give different matrices, so reading the wrong bone shows up in the results.
    Matrix4x4f Pose(float seed)
    {
        Matrix4x4f m;
        for (int i = 0; i < 16; i++)
            m.GetPtr()[i] = std::sin(seed * 3.1F + float(i)) * 2.0F;
        // The last row is reset to 0, 0, 0, 1 to keep the transform affine, because the sine
        // values above filled it too.
        m.Get(3, 0) = m.Get(3, 1) = m.Get(3, 2) = 0.0F;
        m.Get(3, 3) = 1.0F;
        return m;
    }

    // count vertices of stride bytes with position at 0, normal at
    // normalOffset and tangent at tangentOffset; other bytes patterned.
    std::vector<uint8_t> Vertices(int count, int stride, int normalOffset, int tangentOffset)
    {
        std::vector<uint8_t> bytes(size_t(count) * stride);
        // The cast wraps modulo 256: byte 40 gets 280 - 256 = 24. Bytes outside the written
        // channels thus have known, varied values.
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(i * 7);
        for (int v = 0; v < count; v++)
        {
            uint8_t* at = bytes.data() + size_t(v) * stride;
            // Vertex 3 sits at (3, 0.5, -1), so neighbouring vertices differ in all three
            // coordinates and a slip by one vertex is noticed.
            const float p[3] = {float(v), 0.5F * v - 1, 2.0F - v};
            // The normal and the tangent's xyz have unit length (0.36 + 0.64 = 1). The tangent's w
            // alternates, -1 on even vertices and 1 on odd ones, so a w taken from a neighbour is
            // caught.
            const float n[3] = {0.6F, 0.8F, 0.0F};
            const float t[4] = {0.0F, 0.6F, 0.8F, v % 2 ? 1.0F : -1.0F};
            memcpy(at, p, 12);
            // A negative offset leaves the channel out, and its bytes keep the pattern.
            if (normalOffset >= 0)
                memcpy(at + normalOffset, n, 12);
            if (tangentOffset >= 0)
                memcpy(at + tangentOffset, t, 16);
        }
        return bytes;
    }

    // Holds influences for the same vertices in the three formats, so one object serves the 1, 2
    // and 4 bone runs. All indices are taken modulo bones, which meets the pipeline's demand that
    // they lie below boneCount.
    struct Influences
    {
        std::vector<int32_t> one;
        std::vector<BoneInfluence2> two;
        std::vector<BoneInfluence> four;
        explicit Influences(int count, int bones)
        {
            for (int v = 0; v < count; v++)
            {
                // With 5 bones the indices run 0, 3, 1, 4, 2, so neighbouring vertices use
                // different matrices.
                one.push_back((v * 3) % bones);
                BoneInfluence2 b2;
                // The two weights sum to 1 apart from rounding: vertex 10 gets 0.4 and 0.6. Both
                // stay positive for the vertex counts used here, at most 37.
                b2.weight[0] = 0.3F + 0.01F * v;
                b2.weight[1] = 0.7F - 0.01F * v;
                b2.boneIndex[0] = v % bones;
                b2.boneIndex[1] = (v + 1) % bones;
                two.push_back(b2);
                BoneInfluence b4;
                for (int k = 0; k < 4; k++)
                {
                    // The weights 0.1, 0.2, 0.3 and 0.4 sum to 1 and all differ, so swapped
                    // influences change the result.
                    b4.weight[k] = 0.1F * (k + 1);
                    // With fewer than four bones an index repeats: vertex 0 over 2 bones uses 0,
                    // 1, 0, 1. The paths must add up both shares of the same matrix.
                    b4.boneIndex[k] = (v + k) % bones;
                }
                four.push_back(b4);
            }
        }
        // The result points into this object's vectors, so the object has to outlive the records
        // that use it. Any count other than 1 and 2 gets the four-bone array.
        const void* For(int bonesPerVertex) const
        {
            return bonesPerVertex == 1 ? static_cast<const void*>(one.data())
                 : bonesPerVertex == 2 ? static_cast<const void*>(two.data()) : static_cast<const void*>(four.data());
        }
    };

    // A record over the given buffers; the caller frees it.
    SkinMeshInfo* Record(const std::vector<Matrix4x4f>& poses, const Influences& influences, int bonesPerVertex, const void* source,
                         void* destination, int count, int stride, int normalOffset, int tangentOffset, bool normals, bool tangents,
                         int blendShapeCount = 0)
    {
        // The poses are copied into the record's own block, while source, destination and
        // influences are kept as plain pointers whose buffers must outlive it.
        SkinMeshInfo* info = SkinMeshInfo::Allocate(int(poses.size()), blendShapeCount, false);
        memcpy(info->cachedPose, poses.data(), poses.size() * sizeof(Matrix4x4f));
        info->bonesPerVertex = bonesPerVertex;
        info->influences = influences.For(bonesPerVertex);
        info->source = source;
        info->destination = destination;
        info->sourceStride = info->destinationStride = stride;
        info->normalOffset = normalOffset;
        info->tangentOffset = tangentOffset;
        info->skinNormals = normals;
        info->skinTangents = tangents;
        info->vertexCount = count;
        // The tests run one record several times and then free it themselves; a job entry that
        // freed it would make that a double free.
        info->freeAfterJob = false;
        return info;
    }

    // Compares floatsAt consecutive floats at each offset of each vertex and ignores all other
    // bytes, so padding and skipped channels need their own checks. The expected buffer's size
    // sets the vertex count, and the actual one must be at least as long.
    void ExpectSameFloats(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual, const std::vector<int>& offsets,
                          int stride, int floatsAt, const char* what)
    {
        for (size_t v = 0; v * stride < expected.size(); v++)
            for (int offset : offsets)
                for (int k = 0; k < floatsAt; k++)
                {
                    float a, b;
                    // The buffers are plain bytes, so the floats are copied out rather than read
                    // through a cast pointer, which would break the aliasing rules.
                    memcpy(&a, expected.data() + v * stride + offset + 4 * k, 4);
                    memcpy(&b, actual.data() + v * stride + offset + 4 * k, 4);
                    // Allows the few units in the last place that gtest's float comparison
                    // accepts, since the paths may round differently. A failure leaves this
                    // helper, not the calling test.
                    ASSERT_FLOAT_EQ(a, b) << what << " vertex " << v << " offset " << offset << " float " << k;
                }
    }

    // Memory whose last byte is followed by an inaccessible page.
    struct GuardedBuffer
    {
        // Declared first because the constructor's body computes the mapping from it.
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t mapped;
        uint8_t* base;
        uint8_t* data;
        explicit GuardedBuffer(size_t bytes)
        {
            // Rounds up to whole pages and adds one for the guard: with 4096-byte pages, 480 bytes
            // take two pages.
            const size_t pages = (bytes + page - 1) / page + 1;
            mapped = pages * page;
            base = static_cast<uint8_t*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            mprotect(base + mapped - page, page, PROT_NONE);
            // The data is pushed against the guard page, so touching even one byte past it faults.
            // With 4096-byte pages, 12 bytes start at offset 4084, so the start is not aligned to
            // 16.
            data = base + mapped - page - bytes;
        }
        ~GuardedBuffer() { munmap(base, mapped); }
        // A copy would unmap the same pages a second time in its destructor.
        GuardedBuffer(const GuardedBuffer&) = delete;
        GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    };
}

TEST(Skinning, RecordIsOneAlignedBlockWithMatricesThenWeights)
{
    SkinMeshInfo* info = SkinMeshInfo::Allocate(3, 5, false);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(info) % SkinMeshInfo::kAlignment);
    ASSERT_NE(nullptr, info->cachedPose);
    EXPECT_GT(reinterpret_cast<uint8_t*>(info->cachedPose), reinterpret_cast<uint8_t*>(info));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(info->cachedPose) % 16);
    // Three matrices on, the weights begin with no gap, the same sum that Allocate uses for its
    // pointers.
    EXPECT_EQ(reinterpret_cast<float*>(info->cachedPose + 3), info->blendShapeWeights);
    EXPECT_EQ(5, info->blendShapeCount);
    EXPECT_TRUE(info->freeAfterJob);
    // A null address here makes the job entry keep the record's own destination.
    EXPECT_EQ(nullptr, info->geometryJob.vertexData);
    // The job header holds addresses.
    static_assert(sizeof(info->geometryJob.vertexData) == sizeof(void*), "pointer-sized header");
    SkinMeshInfo::Deallocate(info);

    // With nothing requested both arrays are null rather than pointing just past the header, so
    // the pipeline's null tests can rely on them.
    SkinMeshInfo* none = SkinMeshInfo::Allocate(0, 0, false);
    EXPECT_EQ(nullptr, none->cachedPose);
    EXPECT_EQ(nullptr, none->blendShapeWeights);
    SkinMeshInfo::Deallocate(none);
    // The flag alone reserves a matrix although there are no bones.
    SkinMeshInfo* cloth = SkinMeshInfo::Allocate(0, 0, true);
    EXPECT_NE(nullptr, cloth->cachedPose);
    SkinMeshInfo::Deallocate(cloth);
    SkinMeshInfo::Deallocate(nullptr);
}

TEST(Skinning, TwoBoneWeightsBlendTheUpperRowsExactlyWithoutRenormalising)
{
    const Matrix4x4f poses[2] = {Pose(1), Pose(2)};
    BoneInfluence2 influence;
    influence.weight[0] = 0.25F;
    influence.weight[1] = 0.75F;
    influence.boneIndex[0] = 0;
    influence.boneIndex[1] = 1;
    Matrix4x4f out;
    out.SetIdentity();
    // A marker in the fourth row; it is still there after the call if the blend leaves that row
    // alone.
    out.Get(3, 0) = 42.0F;
    const Matrix4x4f* blended = CalculateSkinPose(out, 2, poses, nullptr, &influence, nullptr);
    ASSERT_EQ(&out, blended);
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 4; column++)
            EXPECT_EQ(0.25F * poses[0].Get(row, column) + 0.75F * poses[1].Get(row, column), out.Get(row, column));
    EXPECT_EQ(42.0F, out.Get(3, 0));
    influence.weight[1] = 0.25F;   // sums to 0.5: used as stored
    CalculateSkinPose(out, 2, poses, nullptr, &influence, nullptr);
    EXPECT_EQ(0.25F * poses[0].Get(0, 3) + 0.25F * poses[1].Get(0, 3), out.Get(0, 3));
    const int32_t one = 1;
    // For one bone the result is the address inside poses, not out, so callers must use the
    // returned pointer.
    EXPECT_EQ(&poses[1], CalculateSkinPose(out, 1, poses, &one, nullptr, nullptr));
    EXPECT_EQ(nullptr, CalculateSkinPose(out, 3, poses, &one, nullptr, nullptr));
    float columns[16];
    EXPECT_TRUE(CalculateSkinPoseMathLib(columns, 2, poses, nullptr, &influence, nullptr));
    // The array is stored by columns, so row 1 of column 2 is at 2 * 4 + 1 = 9. out still holds
    // the blend from the changed weights, which this call used as well.
    EXPECT_EQ(out.Get(1, 2), columns[2 * 4 + 1]);
    EXPECT_FALSE(CalculateSkinPoseMathLib(columns, 3, poses, &one, nullptr, nullptr));
}

TEST(Skinning, AllThreePathsAgreeOnEveryBoneCountAndChannelSet)
{
    const std::vector<Matrix4x4f> poses = {Pose(1), Pose(2), Pose(3), Pose(4), Pose(5)};
    // 37 is 9 * 4 + 1, so a loop that takes two or four vertices at a time has one left over.
    const int count = 37;
    const Influences influences(count, int(poses.size()));
    struct Layout { const char* what; int stride; bool normals, tangents; };
    // All three strides are the packed ones, so the kernels are expected to accept each layout.
    const Layout layouts[] = {{"positions", 12, false, false}, {"normals", 24, true, false}, {"tangents", 40, true, true}};
    for (const Layout& layout : layouts)
        for (int bones : {1, 2, 4})
        {
            const std::vector<uint8_t> source = Vertices(count, layout.stride, layout.normals ? 12 : -1, layout.tangents ? 24 : -1);
            std::vector<uint8_t> ref(source.size()), mathLib(source.size()), neon(source.size());
            SkinMeshInfo* info = Record(poses, influences, bones, source.data(), ref.data(), count, layout.stride, 12, 24, layout.normals,
                                        layout.tangents);
            SkinMesh(*info);
            // One record serves all three paths and just its destination changes, so the inputs
            // are the same by construction.
            info->destination = mathLib.data();
            SkinMeshMathLib(*info);
            info->destination = neon.data();
            // A refusal would leave the buffer zeroed; checking the result here names the cause
            // before the float comparison fails.
            EXPECT_TRUE(SkinMeshOptimizedMobile(*info)) << layout.what;
            // The outputs belong to the vectors, so the record can go before they are compared.
            SkinMeshInfo::Deallocate(info);
            std::vector<int> offsets = {0};
            if (layout.normals)
                offsets.push_back(12);
            if (layout.tangents)
                offsets.push_back(24);
            const std::string what = std::string(layout.what) + " bones " + std::to_string(bones);
            // Three floats cover the xyz of each channel; the tangent's w is left to the check
            // below.
            ExpectSameFloats(ref, mathLib, offsets, layout.stride, 3, (what + " math").c_str());
            ExpectSameFloats(ref, neon, offsets, layout.stride, 3, (what + " neon").c_str());
            if (layout.tangents)
            {
                // The w lies at 24 + 12 = 36 and carries a sign, not a direction. It is compared
                // with the source because skinning has to pass it through unchanged.
                ExpectSameFloats(source, ref, {36}, layout.stride, 1, "tangent w");
                ExpectSameFloats(source, mathLib, {36}, layout.stride, 1, "tangent w");
                ExpectSameFloats(source, neon, {36}, layout.stride, 1, "tangent w");
            }
        }
}

TEST(Skinning, WiderLayoutsAndTangentsWithoutNormalsLeaveTheKernels)
{
    const std::vector<Matrix4x4f> poses = {Pose(1), Pose(2)};
    // The channels end at byte 44 of 52, and the stride matches none of the packed ones, so the
    // kernels must decline.
    const int count = 9, stride = 52;
    const Influences influences(count, 2);
    // Position, a colour word, normal at 16, tangent at 28, more after.
    const std::vector<uint8_t> source = Vertices(count, stride, 16, 28);
    std::vector<uint8_t> ref(source.size()), mathLib(source.size());
    SkinMeshInfo* info = Record(poses, influences, 4, source.data(), ref.data(), count, stride, 16, 28, true, true);
    EXPECT_FALSE(SkinMeshOptimizedMobile(*info));
    SkinMesh(*info);
    info->destination = mathLib.data();
    SkinMeshMathLib(*info);
    ExpectSameFloats(ref, mathLib, {0, 16, 28}, stride, 3, "wide");
    SkinMeshInfo::Deallocate(info);

    // Tangents without normals: positions only; the tangent bytes stay.
    const std::vector<uint8_t> packed = Vertices(count, 40, 12, 24);
    // The fill value marks bytes that nothing has written.
    std::vector<uint8_t> out(packed.size(), 0xAB);
    // The stride and offsets are the packed ones, so the missing normals are the reason for the
    // kernels to refuse.
    info = Record(poses, influences, 2, packed.data(), out.data(), count, 40, 12, 24, false, true);
    EXPECT_FALSE(SkinMeshOptimizedMobile(*info));
    // Runs the whole pipeline, which has to fall back to the four-float path after the refusal.
    DeformSkinnedMesh(*info);
    std::vector<uint8_t> positions(packed.size());
    info->destination = positions.data();
    // With the tangent flag cleared the scalar path gives the positions to expect from the run
    // above.
    info->skinTangents = false;
    SkinMesh(*info);
    ExpectSameFloats(positions, out, {0}, 40, 3, "positions");
    // Bytes 24 to 39 are the tangent; any other value there means the channel was written without
    // normals.
    for (int v = 0; v < count; v++)
        for (int b = 24; b < 40; b++)
            ASSERT_EQ(0xAB, out[size_t(v) * 40 + b]) << v;
    SkinMeshInfo::Deallocate(info);
}

TEST(Skinning, TheLastVertexStaysInsideBothBuffers)
{
    const std::vector<Matrix4x4f> poses = {Pose(1), Pose(2), Pose(3)};
    struct Layout { int stride, normalOffset, tangentOffset; bool normals, tangents; };
    // The first three layouts are packed and go to the kernels in the pipeline run; stride 28 goes
    // to the four-float path. Offsets of channels that are switched off have no effect.
    const Layout layouts[] = {{12, 12, 24, false, false}, {24, 12, 24, true, false}, {40, 12, 24, true, true}, {28, 12, 24, false, false}};
    for (const Layout& layout : layouts)
        for (int bones : {1, 2, 4})
            for (int count : {1, 4})
            {
                const Influences influences(count, 3);
                const std::vector<uint8_t> vertices = Vertices(count, layout.stride, layout.normals ? 12 : -1, layout.tangents ? 24 : -1);
                // Both buffers are exactly as long as the vertices, so a wide load or store that
                // runs past the last one stops the test.
                GuardedBuffer source(vertices.size()), destination(vertices.size());
                memcpy(source.data, vertices.data(), vertices.size());
                std::vector<uint8_t> ref(vertices.size());
                SkinMeshInfo* info = Record(poses, influences, bones, source.data, ref.data(), count, layout.stride, layout.normalOffset,
                                            layout.tangentOffset, layout.normals, layout.tangents);
                // The reference writes to an ordinary vector but still reads from the guarded
                // source.
                SkinMesh(*info);
                info->destination = destination.data;
                SkinMeshMathLib(*info);
                // The comparison takes vectors, so the guarded bytes are copied out first.
                std::vector<uint8_t> got(destination.data, destination.data + vertices.size());
                ExpectSameFloats(ref, got, {0}, layout.stride, 3, "math");
                DeformSkinnedMesh(*info);
                got.assign(destination.data, destination.data + vertices.size());
                ExpectSameFloats(ref, got, {0}, layout.stride, 3, "deform");
                SkinMeshInfo::Deallocate(info);
            }
}

TEST(Skinning, DeformationWithoutBonesCopiesBlendsOrScales)
{
    struct Vertex { Vector3f p, n; };
    const Vertex source[3] = {{Vector3f(1, 2, 3), Vector3f(0, 1, 0)}, {Vector3f(4, 5, 6), Vector3f(1, 0, 0)}, {Vector3f(7, 8, 9), Vector3f(0, 0, 1)}};
    Vertex out[3];
    // Builds a record without bones. Asking for no weights also reserves the single matrix, so one
    // lambda serves both the cloth case and the shapes case.
    auto record = [&](int weights) {
        SkinMeshInfo* info = SkinMeshInfo::Allocate(0, weights, weights == 0);
        info->source = source;
        info->destination = out;
        info->sourceStride = info->destinationStride = sizeof(Vertex);
        info->normalOffset = 12;
        info->skinNormals = true;
        info->vertexCount = 3;
        info->freeAfterJob = false;
        return info;
    };
    // Neither bones nor shapes: a copy, scaled by the cloth matrix's 3x3.
    SkinMeshInfo* info = record(0);
    // Allocate does not set the matrix, so all of it is filled before single entries are changed.
    info->cachedPose->SetIdentity();
    info->cachedPose->Get(0, 0) = 2.0F;
    info->cachedPose->Get(1, 3) = 100.0F;   // no translation through the 3x3
    DeformSkinnedMesh(*info);
    // x is doubled from 4 to 8, while y stays 5; it would be 105 if the translation were applied.
    EXPECT_EQ(Vector3f(8, 5, 6), out[1].p);
    EXPECT_EQ(Vector3f(1, 0, 0), out[1].n);
    SkinMeshInfo::Deallocate(info);

    // Shapes only: the blended copy.
    BlendShapeData shapes;
    BlendShapeChannel channel;
    InitializeChannel("up", 0, 1, channel);
    shapes.channels.push_back(channel);
    // Just the middle vertex moves, so its neighbours show whether a delta lands on the wrong one.
    const Vector3f dv[3] = {Vector3f(0, 0, 0), Vector3f(0, 10, 0), Vector3f(0, 0, 0)};
    BlendShape frame;
    SetBlendShapeVertices(dv, nullptr, nullptr, shapes.vertices, frame, 3);
    shapes.shapes.push_back(frame);
    shapes.fullWeights.push_back(100.0F);
    info = record(1);
    // Half of the frame's full weight of 100, so the delta of 10 counts as 5 and y goes from 5 to
    // 10.
    info->blendShapeWeights[0] = 50.0F;
    info->blendShapeData = &shapes;
    // Through the job entry, with the mapped address taking over the destination.
    Vertex mapped[3];
    // With a null destination the pipeline would return without writing, so a correct result
    // proves that the mapped address was taken.
    info->destination = nullptr;
    info->geometryJob.vertexData = mapped;
    // The job entry frees this record, so there is no Deallocate below and info must not be used
    // after the call.
    info->freeAfterJob = true;
    DeformSkinnedMeshJob(info);
    EXPECT_EQ(Vector3f(4, 10, 6), mapped[1].p);
    EXPECT_EQ(Vector3f(1, 2, 3), mapped[0].p);
}

TEST(Skinning, ShapesThenBonesMatchTheReferenceOnTheBlendedVertices)
{
    const std::vector<Matrix4x4f> poses = {Pose(1), Pose(2)};
    const int count = 5;
    const Influences influences(count, 2);
    const std::vector<uint8_t> source = Vertices(count, 24, 12, -1);
    BlendShapeData shapes;
    BlendShapeChannel channel;
    InitializeChannel("c", 0, 1, channel);
    shapes.channels.push_back(channel);
    // Positions shift by 0.5 in x and normals by 0.25 in z, so both channels have to be blended
    // before the bones apply.
    std::vector<Vector3f> dv(count, Vector3f(0.5F, 0, 0)), dn(count, Vector3f(0, 0, 0.25F));
    BlendShape frame;
    SetBlendShapeVertices(dv.data(), dn.data(), nullptr, shapes.vertices, frame, count);
    shapes.shapes.push_back(frame);
    // The weight set below equals this full weight, so the deltas apply in full.
    shapes.fullWeights.push_back(1.0F);

    std::vector<uint8_t> blended(source.size()), expected(source.size()), actual(source.size());
    SkinMeshInfo* info = Record(poses, influences, 2, source.data(), actual.data(), count, 24, 12, 24, true, false);
    SkinMeshInfo* withShapes = Record(poses, influences, 2, source.data(), actual.data(), count, 24, 12, 24, true, false, 1);
    withShapes->blendShapeWeights[0] = 1.0F;
    withShapes->blendShapeData = &shapes;
    // Blends by hand into a buffer of its own, giving the scalar path the same input that the
    // pipeline builds internally.
    ApplyBlendShapes(*withShapes, blended.data());
    DeformSkinnedMesh(*withShapes);
    // Redirects the plain record to the blended vertices and to its own output, so it does not
    // overwrite the pipeline's result.
    info->source = blended.data();
    info->destination = expected.data();
    SkinMesh(*info);
    ExpectSameFloats(expected, actual, {0, 12}, 24, 3, "shapes then bones");
    SkinMeshInfo::Deallocate(info);
    SkinMeshInfo::Deallocate(withShapes);
}

TEST(Skinning, NormalsWeighByAreaAndSurfaceAreaSumsTriangles)
{
    // The last point belongs to no triangle but the degenerate one, so its normal must come out as
    // zero.
    Vector3f p[5] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 1), Vector3f(9, 9, 9)};
    Vector3f n[5];
    // A big triangle facing +z, a small one facing +x sharing vertex 0, and
    // a degenerate one.
    const uint32_t indices[9] = {0, 1, 2, 0, 2, 3, 1, 1, 4};
    CalculateNormals(StrideIterator<Vector3f>(p, sizeof(Vector3f)), indices, 5, 3, StrideIterator<Vector3f>(n, sizeof(Vector3f)));
    // Vertex 1 gets (0, 0, 4) from the big triangle and nothing from the degenerate one, which
    // normalises to (0, 0, 1).
    EXPECT_EQ(Vector3f(0, 0, 1), n[1]);
    EXPECT_NEAR(0.0F, n[4].x, 0.0F);
    EXPECT_EQ(Vector3f::zero, n[4]);
    // Vertex 0: (0, 0, 4) from the big one plus (2, 0, 0) from the small one.
    const Vector3f expected = Normalize(Vector3f(2, 0, 4));
    // The expected normal is about (0.447, 0, 0.894); with equal weights per triangle x and z
    // would be the same.
    EXPECT_FLOAT_EQ(expected.x, n[0].x);
    EXPECT_FLOAT_EQ(expected.z, n[0].z);

    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    vertices.assign(p, p + 5);
    Matrix4x4f scale;
    scale.SetIdentity();
    scale.Get(0, 0) = 3.0F;
    // Areas after scaling x by 3: 6 and 1, plus a left-over index.
    const std::vector<uint32_t> triangles = {0, 1, 2, 0, 2, 3, 4};
    // The big triangle's edges become (6, 0, 0) and (0, 2, 0), half of 12; the small one lies in
    // the plane x = 0 and keeps its area.
    EXPECT_FLOAT_EQ(6.0F + 1.0F, CalculateSurfaceArea(scale, triangles, vertices));
    // Shows that the caller's array was transformed in place: x went from 2 to 6.
    EXPECT_EQ(Vector3f(6, 0, 0), vertices[1]);
}
