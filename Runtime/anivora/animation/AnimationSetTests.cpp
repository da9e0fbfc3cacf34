// Animation sets and value mapping: values from sampled curves or defaults,
// the integer table lookup, the six Euler orders against products of axis
// rotations, start/stop/reference values, and transforms between values and
// skeleton poses.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

using namespace anivora;
using namespace anivora::animation;

namespace anivora_animation_set_tests
{
    // Each lane is checked separately with a non-fatal expectation, so a failure names its lane
    // and the rest are still compared. The fourth lane counts too, which makes callers pin the
    // unused lane of positions and scales to 0. A tolerance of 0 demands equal values.
    void ExpectNear4(math::_float4 a, math::_float4 b, float tolerance, const char* what)
    {
        for (int k = 0; k < 4; k++)
        {
            EXPECT_NEAR(a[k], b[k], tolerance) << what << " lane " << k;
        }
    }

    // One value of each transformed kind, two floats and one int.
    struct ValuesFixture
    {
        // Everything the fixture creates comes from this allocator and goes back to it in the
        // destructor, so it has to outlive all the pointers below.
        test::CountingAllocator allocator;
        ValueArrayConstant* layout = nullptr;
        ValueArray* defaults = nullptr;
        ValueArray* out = nullptr;
        ValueArrayMask* mask = nullptr;
        // One entry per value of its kind, so the sizes must follow the type list in the
        // constructor: two floats, one of each other kind. All start unbound at -1; the Euler
        // order starts at 0, a valid order.
        std::vector<int16_t> position{-1}, quaternion{-1}, euler{-1}, order{0}, scale{-1}, floats{-1, -1}, ints{-1};
        std::vector<int32_t> table;
        ClipBindings bindings;
        Clip* clip = nullptr;
        ClipMuscleConstant* muscle = nullptr;
        // Sixteen curves bound what a test may bind: a position at index p reads p to p + 2, and a
        // quaternion at q reads up to q + 3. Binding indices are not checked against this size.
        std::vector<float> curves = std::vector<float>(16, 0.0F);
        ClipOutput sampled;

        ValuesFixture()
        {
            // Values are numbered within their kind, not across this list: the two floats become
            // m_FloatValues[0] and [1], and the int after them is m_IntValues[0].
            const uint32_t types[] = {kValueTypePosition, kValueTypeQuaternion, kValueTypeScale, kValueTypeFloat, kValueTypeFloat, kValueTypeInt,
                                      kValueTypeBool};
            layout = CreateValueArrayConstant(types, 7, allocator);
            defaults = CreateValueArray(layout, allocator);
            out = CreateValueArray(layout, allocator);
            mask = CreateValueArrayMask(layout, allocator);
            // The defaults differ from zero and from identity, so a copied default cannot be
            // mistaken for an array that was never written.
            defaults->m_PositionValues[0] = math::float4(1, 2, 3, 0);
            defaults->m_QuaternionValues[0] = math::float4(0, 1, 0, 0);
            defaults->m_ScaleValues[0] = math::float4(2, 2, 2, 0);
            defaults->m_FloatValues[0] = 7.0F;
            defaults->m_FloatValues[1] = 8.0F;
            defaults->m_IntValues[0] = 42;
            // True here against the false expected in the output shows that bools are not copied.
            defaults->m_BoolValues[0] = true;
            clip = CreateClipSimple(0, allocator);
            muscle = CreateClipMuscleConstant(clip, allocator);
            // Borrows the vector's storage. Tests may change elements of curves at any time
            // without calling Link, but must not resize it.
            sampled.m_Values = curves.data();
            Link();
        }
        // Takes the raw pointers out of the vectors again. A changed element is seen without it,
        // but assigning a whole vector can move its storage, and the table's length is captured
        // here, so tests call it after setting up their bindings.
        void Link()
        {
            bindings.m_PositionIndex = position.data();
            bindings.m_QuaternionIndex = quaternion.data();
            bindings.m_EulerIndex = euler.data();
            bindings.m_EulerOrder = order.data();
            bindings.m_ScaleIndex = scale.data();
            bindings.m_FloatIndex = floats.data();
            bindings.m_IntIndex = ints.data();
            // An empty vector may return a non-null data pointer, so the case without a table is
            // spelled out as null with a count of 0.
            bindings.m_IntTable = table.empty() ? nullptr : table.data();
            bindings.m_IntTableCount = uint32_t(table.size());
        }
        void Run(bool defaultsAreSet) { ValuesFromClip(*defaults, *muscle, sampled, bindings, 4, *out, *mask, defaultsAreSet); }
        // Goes backwards through the constructor: the muscle constant before the clip it was made
        // from, the arrays and the mask before the layout they were created with.
        ~ValuesFixture()
        {
            DestroyClipMuscleConstant(muscle, allocator);
            DestroyClip(clip, allocator);
            DestroyValueArrayMask(mask, allocator);
            DestroyValueArray(out, allocator);
            DestroyValueArray(defaults, allocator);
            DestroyValueArrayConstant(layout, allocator);
        }
    };

TEST(AnivoraAnimationSet, UnboundValuesCopyTheDefaultsFlaggedAsTheCallerSays)
{
    // The copied values must be the same in both passes; only the flags follow the argument.
    for (bool defaultsAreSet : {true, false})
    {
        // A new fixture for each pass keeps the flags and values of the first pass out of the
        // second.
        ValuesFixture f;
        f.Run(defaultsAreSet);
        ExpectNear4(f.out->m_PositionValues[0], math::float4(1, 2, 3, 0), 0.0F, "position");
        ExpectNear4(f.out->m_QuaternionValues[0], math::float4(0, 1, 0, 0), 0.0F, "rotation");
        ExpectNear4(f.out->m_ScaleValues[0], math::float4(2, 2, 2, 0), 0.0F, "scale");
        EXPECT_EQ(7.0F, f.out->m_FloatValues[0]);
        EXPECT_EQ(8.0F, f.out->m_FloatValues[1]);
        EXPECT_EQ(42, f.out->m_IntValues[0]);
        EXPECT_FALSE(f.out->m_BoolValues[0]) << "bools are not mapped";
        for (bool flag : {f.mask->m_PositionValues[0], f.mask->m_QuaternionValues[0], f.mask->m_ScaleValues[0], f.mask->m_FloatValues[0],
                          f.mask->m_FloatValues[1], f.mask->m_IntValues[0]})
            EXPECT_EQ(defaultsAreSet, flag);
    }
}

TEST(AnivoraAnimationSet, BoundValuesReadTheirCurves)
{
    ValuesFixture f;
    // Curve i holds i / 2, so each result reveals the curve it came from: a position bound at 1
    // reads curves 1, 2 and 3 and gives (0.5, 1.0, 1.5).
    for (int i = 0; i < 16; i++)
        f.curves[i] = float(i) * 0.5F;
    f.position[0] = 1;
    f.quaternion[0] = 4;
    f.scale[0] = 8;
    // Only the second float is bound. The first must still come from the defaults (7), which shows
    // that binding is decided per value and not per kind.
    f.floats[1] = 11;
    f.Link();
    // With false, a set flag can only come from a bound curve, so the flags separate the two
    // sources.
    f.Run(false);
    ExpectNear4(f.out->m_PositionValues[0], math::float4(0.5F, 1.0F, 1.5F, 0.0F), 0.0F, "position");
    // The four curves arrive as they are: this quaternion is far from unit length and is not
    // normalised on the way.
    ExpectNear4(f.out->m_QuaternionValues[0], math::float4(2.0F, 2.5F, 3.0F, 3.5F), 0.0F, "rotation");
    ExpectNear4(f.out->m_ScaleValues[0], math::float4(4.0F, 4.5F, 5.0F, 0.0F), 0.0F, "scale");
    EXPECT_EQ(7.0F, f.out->m_FloatValues[0]);
    EXPECT_EQ(5.5F, f.out->m_FloatValues[1]);
    EXPECT_TRUE(f.mask->m_PositionValues[0] && f.mask->m_QuaternionValues[0] && f.mask->m_ScaleValues[0] && f.mask->m_FloatValues[1]);
    EXPECT_FALSE(f.mask->m_FloatValues[0]);

    // A rotation with an Euler binding converts its three curves.
    f.quaternion[0] = -1;
    // The quaternion index is back at -1, so the rotation now comes from curves 12 to 14, read as
    // degrees about x, y and z.
    f.euler[0] = 12;
    // With only x turned, the order does not affect the result. Half of 90 degrees is 45, whose
    // sine and cosine are both 0.7071, hence the expected x and w lanes.
    f.order[0] = 4;
    f.curves[12] = 90.0F;
    f.curves[13] = 0.0F;
    f.curves[14] = 0.0F;
    f.Link();
    f.Run(false);
    ExpectNear4(f.out->m_QuaternionValues[0], math::float4(0.70710678F, 0, 0, 0.70710678F), 1e-4F, "euler");
}

TEST(AnivoraAnimationSet, IntegerCurvesSelectATableEntryInsideTheTable)
{
    // For the cases past the table, value is the marker written before the run, not something the
    // lookup produced.
    struct Case
    {
        float curve;
        bool set;
        int32_t value;
    };
    // Converting NaN or 1e30 to an integer with a plain cast is undefined in C++, so these cases
    // hold the lookup to a defined result: the first entry for NaN, no entry for the huge value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {2.7F, true, 300},  // truncated: the third entry
        {0.0F, true, 100},
        {-1.5F, true, 100},  // negatives select the first entry
        {nan, true, 100},
        {3.0F, false, -5},   // one past the table: left unset
        {1e30F, false, -5},  // saturated, still past the table
    };
    for (const Case& c : cases)
    {
        ValuesFixture f;
        f.table = {100, 200, 300};
        f.ints[0] = 3;
        f.curves[3] = c.curve;
        f.Link();
        // The marker is neither the default (42) nor a table entry, so a value left alone can be
        // told from one replaced by the default.
        f.out->m_IntValues[0] = -5;
        // Run with true on purpose: falling back to the defaults would set the flag, so a cleared
        // flag can only mean that the lookup refused the index.
        f.Run(true);
        EXPECT_EQ(c.set, f.mask->m_IntValues[0]) << c.curve;
        EXPECT_EQ(c.value, f.out->m_IntValues[0]) << c.curve;
    }
}

TEST(AnivoraAnimationSet, EulerOrdersMatchTheProductsOfAxisRotations)
{
    // For every order, the closed form equals the product of the axis
    // rotations in the order's sequence (qz qy qx for order 0 and so on).
    const float angles[][3] = {{90, 0, 0}, {30, -45, 60}, {-120, 10, 170}, {5, 80, -33}};
    for (const auto& a : angles)
    {
        // Degrees to radians, then halved because a quaternion holds the half angle: 90 becomes
        // about 0.785.
        const math::_float4 h = math::float4(a[0], a[1], a[2], 0.0F) * math::float4(0.017453292F * 0.5F);
        const math::_float4 s = math::ApproxSin(h), c = math::ApproxCos(h);
        // A turn about one axis has the half angle's sine in that axis's lane and its cosine in w.
        const math::_float4 qx = math::float4(s[0], 0, 0, c[0]), qy = math::float4(0, s[1], 0, c[1]), qz = math::float4(0, 0, s[2], c[2]);
        // The position in this array is the order number passed to EulerToQuaternion, so the
        // entries cannot be rearranged: entry 0 is qz qy qx, entry 4 is qy qx qz.
        const math::_float4 products[6] = {
            math::quatMul(math::quatMul(qz, qy), qx), math::quatMul(math::quatMul(qy, qz), qx), math::quatMul(math::quatMul(qx, qz), qy),
            math::quatMul(math::quatMul(qz, qx), qy), math::quatMul(math::quatMul(qy, qx), qz), math::quatMul(math::quatMul(qx, qy), qz)};
        for (int order = 0; order < 6; order++)
        {
            const math::_float4 q = EulerToQuaternion(math::float4(a[0], a[1], a[2], 0.0F), order);
            // Signs are compared as well. The negated quaternion, though it is the same rotation,
            // would fail.
            ExpectNear4(q, products[order], 1e-6F, ("order " + std::to_string(order) + " angle " + std::to_string(a[0])).c_str());
            // The products rest on the library's own approximate sine and cosine, so this case
            // also compares with known constants, at a wider tolerance.
            if (a[1] == 0.0F && a[2] == 0.0F)
                ExpectNear4(q, math::float4(0.70710678F, 0, 0, 0.70710678F), 1e-4F, "(90, 0, 0)");
        }
    }
}

TEST(AnivoraAnimationSet, DeltasTakeStartStopAndReferenceOfBoundMaskedValues)
{
    for (bool withReference : {false, true})
    {
        ValuesFixture f;
        // The bindings below reach up to curve 10 (the second float), so twelve entries cover them
        // all.
        const uint32_t curveCount = 12;
        ASSERT_TRUE(AllocateLinkedArray(f.muscle->m_ValueArrayDelta, curveCount, ValueDelta(), 4, f.allocator));
        f.muscle->m_ValueArrayDeltaCount = curveCount;
        for (uint32_t i = 0; i < curveCount; i++)
        {
            // Start and stop of curve i are i and i + 100, so each result shows both its curve and
            // which of the two was read.
            f.muscle->m_ValueArrayDelta[i].m_Start = float(i);
            f.muscle->m_ValueArrayDelta[i].m_Stop = float(i) + 100.0F;
        }
        if (withReference)
        {
            // A reference of -1 equals none of the start values, so falling back to the start by
            // mistake would show.
            ASSERT_TRUE(AllocateLinkedArray(f.muscle->m_ValueArrayReferencePose, curveCount, -1.0F, 4, f.allocator));
            f.muscle->m_ValueArrayReferencePoseCount = curveCount;
        }
        f.position[0] = 0;
        f.euler[0] = 3;  // start (3, 4, 5) degrees
        // An order other than 0 shows that the order binding reaches the conversion.
        f.order[0] = 2;
        f.scale[0] = 6;
        f.floats = {9, 10};
        f.Link();
        ValueArray* start = CreateValueArray(f.layout, f.allocator);
        ValueArray* stop = CreateValueArray(f.layout, f.allocator);
        ValueArray* reference = CreateValueArray(f.layout, f.allocator);
        SetValueMask(f.mask, true);
        f.mask->m_FloatValues[1] = false;  // masked out: keeps what the arrays held
        // Curve 10 would give 10, 110 and, with a reference pose, -1. The marker -9 matches none
        // of them, so it survives only if the masked value is skipped in all three arrays.
        start->m_FloatValues[1] = stop->m_FloatValues[1] = reference->m_FloatValues[1] = -9.0F;
        DeltasFromClip(*f.muscle, f.bindings, *f.mask, *start, *stop, *reference);
        ExpectNear4(start->m_PositionValues[0], math::float4(0, 1, 2, 0), 0.0F, "start position");
        ExpectNear4(stop->m_PositionValues[0], math::float4(100, 101, 102, 0), 0.0F, "stop position");
        ExpectNear4(start->m_QuaternionValues[0], EulerToQuaternion(math::float4(3, 4, 5, 0), 2), 0.0F, "start rotation");
        // Stop degrees are converted on their own, (103, 104, 105) in order 2, rather than derived
        // from the start quaternion.
        ExpectNear4(stop->m_QuaternionValues[0], EulerToQuaternion(math::float4(103, 104, 105, 0), 2), 0.0F, "stop rotation");
        ExpectNear4(stop->m_ScaleValues[0], math::float4(106, 107, 108, 0), 0.0F, "stop scale");
        EXPECT_EQ(9.0F, start->m_FloatValues[0]);
        EXPECT_EQ(109.0F, stop->m_FloatValues[0]);
        EXPECT_EQ(-9.0F, start->m_FloatValues[1]);
        EXPECT_EQ(-9.0F, reference->m_FloatValues[1]);
        if (withReference)
        {
            ExpectNear4(reference->m_PositionValues[0], math::float4(-1, -1, -1, 0), 0.0F, "reference position");
            EXPECT_EQ(-1.0F, reference->m_FloatValues[0]);
            ExpectNear4(reference->m_QuaternionValues[0], EulerToQuaternion(math::float4(-1, -1, -1, 0), 2), 0.0F, "reference rotation");
        }
        else
        {
            ExpectNear4(reference->m_PositionValues[0], start->m_PositionValues[0], 0.0F, "reference = start");
            ExpectNear4(reference->m_QuaternionValues[0], start->m_QuaternionValues[0], 0.0F, "reference rotation = start");
            ExpectNear4(reference->m_ScaleValues[0], start->m_ScaleValues[0], 0.0F, "reference scale = start");
            EXPECT_EQ(start->m_FloatValues[0], reference->m_FloatValues[0]);
        }
        // These arrays were made with the fixture's layout and allocator, so they go before the
        // fixture is destroyed at the end of the pass.
        DestroyValueArray(start, f.allocator);
        DestroyValueArray(stop, f.allocator);
        DestroyValueArray(reference, f.allocator);
    }
}

    // A five-node chain; values carry translations (10 n, 0, 0) for nodes 1..4.
    struct PoseFixture
    {
        test::CountingAllocator allocator;
        // Members are initialised in the order they are declared, so the allocator has to stay
        // above the chain that is built from it.
        test::Chain chain = test::MakeChain(allocator, 5);
        ValueArrayConstant* layout = nullptr;
        ValueArray* values = nullptr;
        skeleton::SkeletonPose* out = nullptr;
        SkeletonTQSMap map[5];
        PoseFixture()
        {
            const uint32_t types[] = {kValueTypePosition, kValueTypePosition, kValueTypePosition, kValueTypePosition, kValueTypeQuaternion};
            layout = CreateValueArrayConstant(types, 5, allocator);
            values = CreateValueArray(layout, allocator);
            for (int n = 0; n < 5; n++)
            {
                // Node n reads position n - 1, and the root has no position value, so it takes the
                // default pose. Entries not set here keep the map's -1.
                map[n].m_TIndex = n == 0 ? -1 : n - 1;
                if (n > 0)
                    values->m_PositionValues[n - 1] = math::float4(10.0F * float(n), 0, 0, 0);
            }
            // Only node 2 has a rotation value. It is a half turn about z, with z = 1 and w = 0,
            // so it cannot be confused with the default rotation, whose w is 1.
            map[2].m_QIndex = 0;
            values->m_QuaternionValues[0] = math::float4(0, 0, 1, 0);
            out = skeleton::CreateSkeletonPose<math::trsX>(chain.skeleton, allocator);
            Scribble();
        }
        // Marks the translations with -7, which neither the values nor the default pose contain,
        // so a node still at -7 was not written. Rotations and scales are left as they were.
        void Scribble()
        {
            for (int n = 0; n < 5; n++)
                out->m_X[n].t = math::float4(-7, -7, -7, 0);
        }
        // The pose goes before the chain, whose skeleton it was created for.
        ~PoseFixture()
        {
            skeleton::DestroySkeletonPose(out, allocator);
            DestroyValueArray(values, allocator);
            DestroyValueArrayConstant(layout, allocator);
            chain.Destroy();
        }
    };

TEST(AnivoraAnimationSet, SkeletonPoseFromValuesHonoursSkipRootAndSkipIndex)
{
    PoseFixture f;
    // Only -1 lets a node through. The entry for node 2 is 0, which still counts as driven
    // elsewhere.
    const int32_t skip[5] = {-1, -1, 0, -1, -1};  // node 2 is driven elsewhere
    SkeletonPoseFromValue(*f.chain.skeleton, *f.chain.localPose, *f.values, f.map, *f.out, skip, true);
    EXPECT_EQ(-7.0F, f.out->m_X[0].t.v[0]) << "the root is never written with skipRoot";
    EXPECT_EQ(10.0F, f.out->m_X[1].t.v[0]);
    EXPECT_EQ(-7.0F, f.out->m_X[2].t.v[0]);
    // A skipped node does not end the walk: node 4, further down the chain, still gets 10 * 4.
    EXPECT_EQ(40.0F, f.out->m_X[4].t.v[0]);
    EXPECT_EQ(1.0F, f.out->m_X[1].q.v[3]) << "no rotation value: the default";

    f.Scribble();
    // Without a skip list and with the root included, all five nodes are written: the root from
    // the default pose, the others from their values.
    SkeletonPoseFromValue(*f.chain.skeleton, *f.chain.localPose, *f.values, f.map, *f.out, nullptr, false);
    EXPECT_EQ(0.0F, f.out->m_X[0].t.v[0]) << "the default translation";
    EXPECT_EQ(30.0F, f.out->m_X[3].t.v[0]);
    EXPECT_EQ(1.0F, f.out->m_X[2].q.v[2]);

    // The affine form stores the same transforms.
    skeleton::SkeletonPoseT<math::affineX>* affine = skeleton::CreateSkeletonPose<math::affineX>(f.chain.skeleton, f.allocator);
    SkeletonPoseFromValue(*f.chain.skeleton, *f.chain.localPose, *f.values, f.map, *affine, nullptr, false);
    for (int n = 0; n < 5; n++)
    {
        // The expected matrix is the converted result of the previous call, so both overloads must
        // pick the same value or default for each component.
        const math::affineX expected = math::convert(f.out->m_X[n]);
        ExpectNear4(affine->m_X[n].t, expected.t, 0.0F, "affine t");
        ExpectNear4(affine->m_X[n].rs.c0, expected.rs.c0, 0.0F, "affine c0");
        ExpectNear4(affine->m_X[n].rs.c1, expected.rs.c1, 0.0F, "affine c1");
    }
    skeleton::DestroySkeletonPose(affine, f.allocator);
}

TEST(AnivoraAnimationSet, RecursiveFormsFillTheChainBelowTheStopNode)
{
    PoseFixture f;
    const int32_t identity[5] = {0, 1, 2, 3, 4};
    SkeletonPoseFromValueRecursive(*f.chain.skeleton, *f.chain.localPose, *f.values, f.map, identity, *f.out, 3, 3);
    for (int n = 0; n < 5; n++)
    {
        EXPECT_EQ(-7.0F, f.out->m_X[n].t.v[0]) << "index = stop writes nothing; node " << n;
    }
    // From 3 with stop 1, nodes 3 and 2 are written. Node 1 is the stop and stays out, and node 4
    // lies below the start, so both keep the marker.
    SkeletonPoseFromValueRecursive(*f.chain.skeleton, *f.chain.localPose, *f.values, f.map, identity, *f.out, 3, 1);
    EXPECT_EQ(-7.0F, f.out->m_X[1].t.v[0]);
    EXPECT_EQ(20.0F, f.out->m_X[2].t.v[0]);
    EXPECT_EQ(30.0F, f.out->m_X[3].t.v[0]);
    EXPECT_EQ(-7.0F, f.out->m_X[4].t.v[0]);
    // A remap reads another node's values and defaults.
    const int32_t shifted[5] = {0, 2, 3, 4, 4};
    f.Scribble();
    // No node has index -1, so this stop lets the chain run up to and including the root.
    SkeletonPoseFromValueRecursive(*f.chain.skeleton, *f.chain.localPose, *f.values, f.map, shifted, *f.out, 2, -1);
    EXPECT_EQ(0.0F, f.out->m_X[0].t.v[0]);
    EXPECT_EQ(20.0F, f.out->m_X[1].t.v[0]);
    EXPECT_EQ(30.0F, f.out->m_X[2].t.v[0]);

    // Back from a pose into values: only mapped components, chain or whole.
    ValueArray* back = CreateValueArray(f.layout, f.allocator);
    for (int n = 0; n < 5; n++)
        f.out->m_X[n].t = math::float4(float(n), 1, 2, 0);
    // Nodes 1 and 2 are read and land in positions 0 and 1. Position 2 belongs to node 3, outside
    // the chain, and stays 0.
    ValueFromSkeletonPoseRecursive(*f.chain.skeleton, *f.out, f.map, identity, *back, 2, 0);
    EXPECT_EQ(1.0F, back->m_PositionValues[0].v[0]);
    EXPECT_EQ(2.0F, back->m_PositionValues[1].v[0]);
    EXPECT_EQ(0.0F, back->m_PositionValues[2].v[0]);
    // The whole-pose form needs no start or stop and also reaches node 4, whose x of 4 lands in
    // position 3.
    ValueFromSkeletonPose(*f.chain.skeleton, *f.out, f.map, *back);
    EXPECT_EQ(4.0F, back->m_PositionValues[3].v[0]);
    EXPECT_EQ(f.out->m_X[2].q.v[3], back->m_QuaternionValues[0].v[3]);
    DestroyValueArray(back, f.allocator);
}

TEST(AnivoraAnimationSet, SetsAndNodeStatesAreMadeAndGivenBackWhole)
{
    test::CountingAllocator allocator;
    AnimationSet* set = CreateAnimationSet(2, 3, 4, allocator);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(-1, set->m_GravityWeightIndex);
    EXPECT_EQ(-1, set->m_IntegerTableStride);
    EXPECT_FALSE(set->m_HasRootMotion);
    EXPECT_EQ(nullptr, set->m_ValueLayout);
    for (uint32_t i = 0; i < 4; i++)
    {
        EXPECT_EQ(-1, set->m_ParameterValueIndex[i]);
    }
    for (uint32_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(nullptr, set->m_LayerMasks[i]);
    }
    EXPECT_EQ(nullptr, set->m_ClipEntries[1].m_Clip);
    const uint32_t types[] = {kValueTypeFloat, kValueTypePosition};
    // The layout, masks and index arrays are attached after creation, as a binder would do it, and
    // the set then owns them: destroying the set must free them too.
    set->m_ValueLayout = CreateValueArrayConstant(types, 2, allocator);
    // Only one of the three layers gets a mask and each clip entry only one index array, so
    // destruction also meets the null pointers in between.
    set->m_LayerMasks[1] = CreateValueArrayMask(set->m_ValueLayout, allocator);
    set->m_ClipEntries[0].m_Bindings.m_FloatIndex = CreateBindingIndexArray(1, allocator);
    set->m_ClipEntries[1].m_Bindings.m_PositionIndex = CreateBindingIndexArray(1, allocator);
    EXPECT_EQ(-1, set->m_ClipEntries[0].m_Bindings.m_FloatIndex[0]);
    // This table lives on the stack, so an attempt to free it would be an error and not just a
    // wrong count.
    const int32_t table[] = {1, 2};
    set->m_ClipEntries[0].m_Bindings.m_IntTable = table;  // the clip's: not freed
    DestroyAnimationSet(set, allocator);
    EXPECT_EQ(0, allocator.live);

    // Counts of zero still give a valid set, with null in place of the arrays, and destroying it
    // or a null set is allowed.
    AnimationSet* empty = CreateAnimationSet(0, 0, 0, allocator);
    EXPECT_EQ(nullptr, empty->m_ClipEntries);
    EXPECT_EQ(nullptr, empty->m_LayerMasks);
    DestroyAnimationSet(empty, allocator);
    DestroyAnimationSet(nullptr, allocator);

    // The first three fields are the arguments of CreateAnimationNodeState, the last three the
    // parts expected to exist.
    struct Case
    {
        bool motion, human, noBase;
        bool hasMotion, hasPose, hasBase;
    };
    // The third case shows that asking for a human pose also brings a motion output without asking
    // for motion; the fourth, that noBase drops only the base pose.
    const Case cases[] = {{false, false, false, false, false, false}, {true, false, false, true, false, false},
                          {false, true, false, true, true, true}, {false, true, true, true, true, false}};
    const uint32_t stateTypes[] = {kValueTypeFloat, kValueTypeQuaternion};
    ValueArrayConstant* layout = CreateValueArrayConstant(stateTypes, 2, allocator);
    // The layout is shared by all the states below and stays allocated, so each case must return
    // to this count and not to zero.
    const int live = allocator.live;
    for (const Case& c : cases)
    {
        AnimationNodeState* state = CreateAnimationNodeState(*layout, c.motion, c.human, c.noBase, allocator);
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(1u, state->m_Values->m_QuaternionCount);
        EXPECT_EQ(1u, state->m_ValuesMask->m_FloatCount);
        EXPECT_EQ(c.hasMotion, state->m_MotionOutput != nullptr);
        EXPECT_EQ(c.hasPose, state->m_HumanPose != nullptr);
        EXPECT_EQ(c.hasBase, state->m_HumanPoseBase != nullptr);
        DestroyAnimationNodeState(state, allocator);
        EXPECT_EQ(live, allocator.live);
    }

    // The masked copy: values and mask whole, the human pose under the body mask.
    AnimationNodeState* source = CreateAnimationNodeState(*layout, true, true, false, allocator);
    // Made without a base pose while the source has one, so the copy also runs with that part
    // present on one side only.
    AnimationNodeState* destination = CreateAnimationNodeState(*layout, true, true, true, allocator);
    source->m_Values->m_FloatValues[0] = 3.0F;
    source->m_ValuesMask->m_FloatValues[0] = true;
    source->m_HumanPose->m_DoFArray[0] = 0.25F;
    source->m_HumanPose->m_DoFArray[1] = 0.5F;
    bitset<66> mask;
    // Bits for degrees of freedom start at kMaskDoFStartIndex, so this selects entry 1 alone: 0.5
    // is copied, while entry 0 keeps the destination's 0 instead of taking 0.25.
    mask.set(human::kMaskDoFStartIndex + 1);
    CopyAnimationNodeState(source, destination, true, true, mask);
    EXPECT_EQ(3.0F, destination->m_Values->m_FloatValues[0]);
    EXPECT_TRUE(destination->m_ValuesMask->m_FloatValues[0]);
    EXPECT_EQ(0.0F, destination->m_HumanPose->m_DoFArray[0]);
    EXPECT_EQ(0.5F, destination->m_HumanPose->m_DoFArray[1]);
    DestroyAnimationNodeState(source, allocator);
    DestroyAnimationNodeState(destination, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}
}
