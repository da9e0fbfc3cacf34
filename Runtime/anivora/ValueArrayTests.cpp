// Value layouts and arrays: numbering and initial values, lookups, copies,
// the blend, layer, sub and loop tables (values worked out by hand from the
// rules), the keyword identifiers against zlib's CRC-32, records made far
// from each other (refused, nothing kept) and among unrelated heap blocks
// (always reachable), and the stored forms with damaged counts and indices.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/Keywords.h"
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using math::float4;

namespace
{
    // One value of each kind (trigger and bool share), plus codes without storage.
    const uint32_t kMixedTypes[] = {kValueTypeFloat, kValueTypeInt, kValueTypeBool, kValueTypeTrigger, kValueTypePosition, 0,
                                    kValueTypeQuaternion, kValueTypeScale, 2, kValueTypeFloat, 5, kValueTypeUnset};
    // Twelve entries. Per kind that is two floats, one int, two bools (the bool and the trigger),
    // one position, one quaternion and one scale; the four remaining entries take no storage.
    const uint32_t kMixedCount = sizeof(kMixedTypes) / sizeof(kMixedTypes[0]);

    // A layout of the mixed kinds with its arrays, freed at the end.
    struct Fixture
    {
        // Counts the blocks still held in live. A test that makes further records from this
        // allocator must destroy them itself before the fixture goes, or the check in the
        // destructor fails.
        test::CountingAllocator allocator;
        ValueArrayConstant* layout = nullptr;
        std::vector<ValueArray*> arrays;
        std::vector<ValueArrayMask*> masks;
        std::vector<ValueArrayWeight*> weights;
        Fixture() { layout = CreateValueArrayConstant(kMixedTypes, kMixedCount, allocator); }
        // Runs when the test body is left, also after a failed ASSERT, so records handed out by
        // the three helpers are released on every path. The final check on live then catches a
        // destroy function that forgets one of a record's blocks.
        ~Fixture()
        {
            for (ValueArray* a : arrays)
                DestroyValueArray(a, allocator);
            for (ValueArrayMask* m : masks)
                DestroyValueArrayMask(m, allocator);
            for (ValueArrayWeight* w : weights)
                DestroyValueArrayWeight(w, allocator);
            DestroyValueArrayConstant(layout, allocator);
            EXPECT_EQ(0, allocator.live);
        }
        // The pointer goes into the list before the test sees it, so the fixture owns it from the
        // start and the test must not destroy it. A refused record would be stored as null, which
        // the destroy function accepts.
        ValueArray* Array() { return arrays.emplace_back(CreateValueArray(layout, allocator)); }
        ValueArrayMask* Mask(bool value)
        {
            ValueArrayMask* m = masks.emplace_back(CreateValueArrayMask(layout, allocator));
            // Sets every flag to the same value, so a test can start from a mask of all or none
            // and then change single entries.
            SetValueMask(m, value);
            return m;
        }
        ValueArrayWeight* Weight() { return weights.emplace_back(CreateValueArrayWeight(layout, allocator)); }
    };

    void ExpectVector(math::_float4 expected, math::_float4 actual, float tolerance, const char* what)
    {
        // A tolerance of 0 asks for equal lanes, though 0 and -0 still count as equal; tests that
        // care about the sign of zero compare bits instead.
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(expected[i], actual[i], tolerance) << what << " lane " << i;
    }

    math::_float4 Normalised(float x, float y, float z, float w)
    {
        // The input must not be all zeros, since the length is the divisor. For (0, 0, 0.3, 0.8)
        // the length is the root of 0.73, about 0.854, which gives roughly (0, 0, 0.351, 0.936).
        const float n = std::sqrt(x * x + y * y + z * z + w * w);
        return float4(x / n, y / n, z / n, w / n);
    }

    // Sets every value of a: floats f, ints i, positions and scales p, quaternions q.
    void Fill(ValueArray& a, float f, int32_t i, math::_float4 p, math::_float4 q)
    {
        // Bools are left alone, so a test sets those it needs one by one. Positions and scales
        // share p, which lets one expected vector serve for both.
        for (uint32_t k = 0; k < a.m_FloatCount; k++) a.m_FloatValues[k] = f;
        for (uint32_t k = 0; k < a.m_IntCount; k++) a.m_IntValues[k] = i;
        for (uint32_t k = 0; k < a.m_PositionCount; k++) a.m_PositionValues[k] = p;
        for (uint32_t k = 0; k < a.m_ScaleCount; k++) a.m_ScaleValues[k] = p;
        for (uint32_t k = 0; k < a.m_QuaternionCount; k++) a.m_QuaternionValues[k] = q;
    }
}

TEST(AnivoraValueArray, NewRecordsAreNumberedPerKindWithTheirInitialValuesAndAlignments)
{
    Fixture f;
    ASSERT_NE(nullptr, f.layout);
    // The index counts values of the same storage kind, not entries. The trigger at entry 3
    // follows the bool at entry 2 and gets 1; the second float at entry 9 also gets 1, although
    // eight entries lie between the two. Entries without storage keep 0.
    const uint32_t expectedIndex[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    for (uint32_t i = 0; i < kMixedCount; i++)
    {
        EXPECT_EQ(kMixedTypes[i], f.layout->m_ValueArray[i].m_Type);
        EXPECT_EQ(expectedIndex[i], f.layout->m_ValueArray[i].m_Index) << i;
        // New entries carry identifier 0 until someone sets one, so a search for 0 finds the first
        // entry of a fresh layout.
        EXPECT_EQ(0u, f.layout->m_ValueArray[i].m_ID);
    }
    ValueArray* a = f.Array();
    ASSERT_NE(nullptr, a);
    // Two, because bool and trigger share one array. The codes without storage add to none of the
    // counts.
    EXPECT_EQ(2u, a->m_BoolCount);
    EXPECT_EQ(1u, a->m_IntCount);
    EXPECT_EQ(2u, a->m_FloatCount);
    EXPECT_EQ(1u, a->m_PositionCount);
    EXPECT_EQ(1u, a->m_QuaternionCount);
    EXPECT_EQ(1u, a->m_ScaleCount);
    EXPECT_FALSE(a->m_BoolValues[0] || a->m_BoolValues[1]);
    EXPECT_EQ(0, a->m_IntValues[0]);
    EXPECT_EQ(0.0F, a->m_FloatValues[1]);
    ExpectVector(float4(0.0F), a->m_PositionValues[0], 0.0F, "position");
    // The fourth lane is 1: a new quaternion is the identity rotation and a new scale is 1 in its
    // four lanes, so an array nobody has written describes no rotation and no scaling.
    ExpectVector(float4(0.0F, 0.0F, 0.0F, 1.0F), a->m_QuaternionValues[0], 0.0F, "quaternion");
    ExpectVector(float4(1.0F), a->m_ScaleValues[0], 0.0F, "scale");
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a->m_IntValues.Get()) % 4);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a->m_FloatValues.Get()) % 4);
    // Vectors are held to 8 bytes here, not 16, so code that loads them must not take a 16-byte
    // boundary from this test.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a->m_PositionValues.Get()) % 8);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a->m_QuaternionValues.Get()) % 8);

    // Masks and weights made from a layout with bools have none.
    ValueArrayMask* m = f.Mask(true);
    EXPECT_EQ(0u, m->m_BoolCount);
    EXPECT_TRUE(m->m_BoolValues.IsNull());
    EXPECT_EQ(2u, m->m_FloatCount);
    ValueArrayWeight* w = f.Weight();
    EXPECT_EQ(0u, w->m_BoolCount);
    // A weight record keeps a single float per value, for quaternions too, and starts at 0.
    EXPECT_EQ(0.0F, w->m_QuaternionValues[0]);

    // The other constructors.
    ValueArrayConstant* same = CreateValueArrayConstant(kValueTypeScale, 3, f.allocator);
    // This constructor repeats one kind, so the three scales are numbered 0, 1 and 2.
    ASSERT_NE(nullptr, same);
    EXPECT_EQ(2u, same->m_ValueArray[2].m_Index);
    EXPECT_EQ(uint32_t(kValueTypeScale), same->m_ValueArray[2].m_Type);
    // Entry 1 lies inside the three-entry prefix copied next, which shows that a copy carries
    // identifiers along with kinds.
    f.layout->m_ValueArray[1].m_ID = 77;
    ValueArrayConstant* prefix = CreateValueArrayConstantCopy(f.layout, 3, f.allocator);
    // Asking for more entries than there are is cut to the source's count: 1000 becomes 12.
    ValueArrayConstant* whole = CreateValueArrayConstantCopy(f.layout, 1000, f.allocator);
    EXPECT_EQ(3u, prefix->m_Count);
    EXPECT_EQ(77u, prefix->m_ValueArray[1].m_ID);
    EXPECT_EQ(kMixedCount, whole->m_Count);
    // A count of zero still makes a record, but one with a null array pointer, so callers must go
    // by the count before they touch the array.
    ValueArrayConstant* empty = CreateValueArrayConstant(kValueTypeFloat, 0, f.allocator);
    EXPECT_TRUE(empty->m_ValueArray.IsNull());
    // These four are not in the fixture's lists and have to go here, before its live count is
    // checked.
    for (ValueArrayConstant* l : {same, prefix, whole, empty})
        DestroyValueArrayConstant(l, f.allocator);
    // Null is accepted by both destroy functions, which lets cleanup code run without checking
    // whether creation succeeded.
    DestroyValueArrayConstant(nullptr, f.allocator);
    DestroyValueArray(nullptr, f.allocator);
}

TEST(AnivoraValueArray, FindValueIndexTakesTheFirstMatch)
{
    Fixture f;
    // A null layout is searched like an empty one and gives -1.
    EXPECT_EQ(-1, FindValueIndex(nullptr, 0));
    f.layout->m_ValueArray[4].m_ID = 9;
    f.layout->m_ValueArray[7].m_ID = 9;
    // The result is the position in the layout, not the entry's m_Index. Entries 4 and 7 both hold
    // 9, so the answer is 4, while entry 4 has m_Index 0.
    EXPECT_EQ(4, FindValueIndex(f.layout, 9));
    // The entries nobody renamed still have identifier 0, and the first of them is entry 0.
    EXPECT_EQ(0, FindValueIndex(f.layout, 0));
    EXPECT_EQ(-1, FindValueIndex(f.layout, 10));
}

TEST(AnivoraValueArray, KeywordIdentifiersAreTheCrc32OfTheirNames)
{
    const KeywordEntry* table = ReserveKeywordTable();
    // A second call must return the same table, not a new copy, so pointers into it may be kept by
    // callers.
    ASSERT_EQ(table, ReserveKeywordTable());
    EXPECT_STREQ("GravityWeight", table[eGravityWeight].m_Name);
    // Pins the enumerator's number as well as its name. Inserting a keyword earlier in the list
    // would shift this and the indices 92 and 102 below, even if names and enumerators still
    // matched each other.
    EXPECT_EQ(43, eGravityWeight);
    EXPECT_STREQ("LeftFoot.WeightT", table[eLeftFootWeightT].m_Name);
    EXPECT_STREQ("PositionX", table[92].m_Name);
    EXPECT_STREQ("DynamicCurve", table[102].m_Name);
    EXPECT_EQ(103, eLastString);
    for (int i = 0; i < eLastString; i++)
    {
        const char* name = table[i].m_Name;
        // The leading colons pick zlib's function. The anivora namespace, opened by the using
        // directive above, has a crc32 of its own, and the point here is to compare against an
        // independent one. The length leaves out the terminating zero.
        const uint32_t expected = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(name), uInt(std::strlen(name))));
        EXPECT_EQ(expected, table[i].m_ID) << name;
        EXPECT_EQ(expected, CRCKey(eString(i))) << name;
    }
    // The count enumerator is one past the table's last entry. It gives 0 instead of reading
    // beyond the table.
    EXPECT_EQ(0u, CRCKey(eLastString));
    // Fixed results check the hash function on its own, apart from the table, and include a name
    // with a path separator.
    EXPECT_EQ(0xDED10611u, anivora::crc32("Hips"));
    EXPECT_EQ(0x07F4401Cu, anivora::crc32("a/b"));
}

TEST(AnivoraValueArray, CopiesFollowMapsKindsAndMasks)
{
    Fixture f;
    ValueArray* src = f.Array();
    ValueArray* dst = f.Array();
    Fill(*src, 2.0F, 5, float4(1.0F, 2.0F, 3.0F, 0.0F), float4(0.0F, 1.0F, 0.0F, 0.0F));
    // Fill does not touch bools, so one is set by hand to show that the plain copy includes them.
    src->m_BoolValues[1] = true;
    ValueArrayCopy(src, dst);
    EXPECT_TRUE(dst->m_BoolValues[1]);
    EXPECT_EQ(5, dst->m_IntValues[0]);

    // Mapped: dst entry i <- src entry map[i] when the kinds agree.
    ValueArray* mapped = f.Array();
    // The two floats get different values so that the result tells which source entry a
    // destination took.
    src->m_FloatValues[0] = 10.0F;
    src->m_FloatValues[1] = 20.0F;
    // One slot per destination entry, holding a source entry or -1 for none. Both are positions in
    // the layouts; the values are then found through each entry's kind and m_Index.
    int32_t map[kMixedCount];
    for (uint32_t i = 0; i < kMixedCount; i++)
        map[i] = -1;
    map[0] = 9;  // float <- the second float
    map[9] = 1;  // float <- int: kinds differ, left alone
    ValueArrayCopy(f.layout, src, f.layout, mapped, map);
    // Destination entry 0 is float 0 and map[0] names source entry 9, which is float 1, hence 20.
    // Entry 9 names an int and so keeps its initial 0.
    EXPECT_EQ(20.0F, mapped->m_FloatValues[0]);
    EXPECT_EQ(0.0F, mapped->m_FloatValues[1]);
    ValueArray* reversed = f.Array();
    ValueArrayReverseCopy(f.layout, src, f.layout, reversed, map);  // src entry 0 -> dst entry 9
    // The same map is read the other way round: source entry 0, float 0 with value 10, goes to
    // destination entry 9, float 1. The pair 9 and 1 again joins a float to an int and is skipped,
    // so float 0 stays 0.
    EXPECT_EQ(10.0F, reversed->m_FloatValues[1]);
    EXPECT_EQ(0.0F, reversed->m_FloatValues[0]);

    // A mask made from the layout has no bool flags: bools stay.
    ValueArray* masked = f.Array();
    ValueArrayMask* m = f.Mask(false);
    // Flags are now false, true for the floats and true for the int; the masked copy should move
    // just float 1 and the int.
    m->m_FloatValues[1] = true;
    m->m_IntValues[0] = true;
    ValueArrayCopy(src, masked, m);
    EXPECT_EQ(0.0F, masked->m_FloatValues[0]);
    EXPECT_EQ(20.0F, masked->m_FloatValues[1]);
    EXPECT_EQ(5, masked->m_IntValues[0]);
    EXPECT_FALSE(masked->m_BoolValues[1]);
    ValueArray* inverse = f.Array();
    ValueArrayCopyInverseMask(src, inverse, m);
    // The inverse copy takes values whose flag is false, here float 0. Bools lie beyond the mask's
    // zero bool flags, so they are skipped too: a missing flag does not count as false.
    EXPECT_EQ(10.0F, inverse->m_FloatValues[0]);
    EXPECT_EQ(0.0F, inverse->m_FloatValues[1]);
    EXPECT_FALSE(inverse->m_BoolValues[1]);

    // Mask algebra.
    ValueArrayMask* other = f.Mask(false);
    other->m_FloatValues[0] = true;
    // The first argument is the one written. Floats of other go from (true, false) to (true, true)
    // by the or with (false, true), back to (false, true) by the and, to (true, false) by
    // inverting, and to (false, true) by the last copy.
    OrValueMask(other, m);
    EXPECT_TRUE(other->m_FloatValues[0] && other->m_FloatValues[1] && other->m_IntValues[0]);
    AndValueMask(other, m);
    EXPECT_FALSE(other->m_FloatValues[0]);
    InvertValueMask(other);
    EXPECT_TRUE(other->m_FloatValues[0]);
    EXPECT_FALSE(other->m_FloatValues[1]);
    CopyValueMask(other, m);
    EXPECT_FALSE(other->m_FloatValues[0]);
}

TEST(AnivoraValueArray, BlendingWeighsInputsAndFillsTheRestFromDefaults)
{
    Fixture f;
    ValueArray* out = f.Array();
    ValueArray* in = f.Array();
    ValueArray* second = f.Array();
    ValueArray* defaults = f.Array();
    ValueArrayWeight* w = f.Weight();
    ValueArrayMask* accumulated = f.Mask(false);
    ValueArrayMask* all = f.Mask(true);
    // Already of unit length, since 0.36 + 0.64 = 1, so the weighted sums below can be compared
    // with q directly after normalising.
    const math::_float4 q = Normalised(0.0F, 0.6F, 0.0F, 0.8F);
    Fill(*in, 4.0F, 7, float4(2.0F, 4.0F, 6.0F, 0.0F), -q);  // -q: the same rotation, opposite sign
    Fill(*defaults, 1.0F, 3, float4(1.0F, 1.0F, 1.0F, 0.0F), q);
    // A true input bool makes the later check meaningful: the output must still be false.
    in->m_BoolValues[0] = true;

    struct Case
    {
        // Without defaults the missing half of the weight is simply lost: 0.5 * 4 gives 2. With
        // them the rest is filled in: 2 + 0.5 * 1 = 2.5, and the position's first lane becomes 1 +
        // 0.5 = 1.5.
        bool withDefaults;
        float expectedFloat;
        math::_float4 expectedPosition;
    };
    const Case cases[] = {
        {true, 0.5F * 4.0F + 0.5F * 1.0F, float4(1.5F, 2.5F, 3.5F, 0.0F)},
        {false, 0.5F * 4.0F, float4(1.0F, 2.0F, 3.0F, 0.0F)},  // no renormalisation
    };
    for (const Case& c : cases)
    {
        // Begin gets the flags alone. Sums and weights of the previous case are still in out and
        // w, so the first node that reaches a value has to start them again from zero; the second
        // case would fail otherwise.
        ValueArrayBlendBegin(*accumulated);
        ValueArrayBlendNode(*out, *w, *accumulated, *in, *all, 0.5F);
        // End has to follow the last node, because only then is the total weight known and with it
        // the share 1 - 0.5 that goes to the defaults.
        ValueArrayBlendEnd(*out, *accumulated, *w, c.withDefaults ? defaults : nullptr);
        EXPECT_FLOAT_EQ(c.expectedFloat, out->m_FloatValues[0]);
        ExpectVector(c.expectedPosition, out->m_PositionValues[0], 1e-6F, "position");
        // Quaternions: the sign-corrected sum, normalised either way (the
        // empty sum's dot product with -q is -0, whose sign bit flips it).
        ExpectVector(q, out->m_QuaternionValues[0], 1e-5F, "quaternion");
        // The int comes whole from the input. The default 3 has no part in it, even with half the
        // weight left over.
        EXPECT_EQ(7, out->m_IntValues[0]);
        EXPECT_FALSE(out->m_BoolValues[0]);  // bools are not blended
        // The weight stays what the nodes added up to; filling from the defaults does not raise it
        // to 1.
        EXPECT_FLOAT_EQ(0.5F, w->m_FloatValues[0]);
    }

    // Integers: the strictly heavier input wins; of equal weights the first.
    struct IntCase
    {
        float first, second;
        int32_t expected;
    };
    // With 0.3 and 0.4 the second input is heavier and gives 9. With 0.3 twice the first keeps its
    // 7, as the comparison is strict. With 0 twice the first input is still taken, not the default
    // 3.
    const IntCase ints[] = {{0.3F, 0.3F, 7}, {0.3F, 0.4F, 9}, {0.6F, 0.4F, 7}, {0.0F, 0.0F, 7}};
    Fill(*second, 0.0F, 9, float4(0.0F), q);
    for (const IntCase& c : ints)
    {
        ValueArrayBlendBegin(*accumulated);
        ValueArrayBlendNode(*out, *w, *accumulated, *in, *all, c.first);
        ValueArrayBlendNode(*out, *w, *accumulated, *second, *all, c.second);
        ValueArrayBlendEnd(*out, *accumulated, *w, defaults);
        EXPECT_EQ(c.expected, out->m_IntValues[0]) << c.first << " " << c.second;
    }

    // A value no input's mask let through keeps what it had.
    ValueArrayMask* none = f.Mask(false);
    // The 42 stands for an earlier result. No node sets the accumulated flag here, so End must
    // leave the value alone although defaults are given.
    out->m_FloatValues[1] = 42.0F;
    ValueArrayBlendBegin(*accumulated);
    ValueArrayBlendNode(*out, *w, *accumulated, *in, *none, 1.0F);
    ValueArrayBlendEnd(*out, *accumulated, *w, defaults);
    EXPECT_EQ(42.0F, out->m_FloatValues[1]);
}

namespace
{
    uint32_t Bits(float f)
    {
        uint32_t u;
        // Copying the bytes reads the float's pattern without breaking the aliasing rules.
        // Comparing patterns tells 0 from -0 and lets two equal NaNs match, which comparing floats
        // would not.
        std::memcpy(&u, &f, sizeof(u));
        return u;
    }

    // The blend of one value, written out plainly as one node after another
    // and the end: what the blend must give bit for bit, however many values
    // it takes at a time.
    struct ReferenceBlend
    {
        bool accumulated = false;
        float weight = 0.0F;
        math::_float4 sum = float4(0.0F);

        // The parameter in is the mask's flag for this value. With quaternion and vector both
        // false the value is a single float, held in lane 0; the other lanes then mean nothing.
        void Node(math::_float4 value, bool in, float w, bool quaternion, bool vector)
        {
            // A masked-out input adds neither value nor weight, so its share later goes to the
            // defaults instead of the other inputs.
            if (!in)
                return;
            // The first input let through starts the sum from zero. The real blend needs this
            // since its output array holds initial or older values, such as 1 for a new scale,
            // which must not leak into the sum.
            if (!accumulated)
            {
                weight = 0.0F;
                sum = float4(0.0F);
                accumulated = true;
            }
            weight += w;
            // The sign bit decides, not a comparison with 0, because a dot product of -0 has to
            // flip as well. With an empty sum, a value whose four lanes all have the sign bit set
            // gives -0 and is negated; replacing this with less than zero would change the
            // output's sign.
            if (quaternion)
                sum = sum + value * float4(std::signbit(math::dot4(sum, value)) ? -w : w);
            else if (vector)
                sum = sum + value * float4(w, w, w, 0.0F);
            else
                sum[0] += value[0] * w;
        }
        void End(math::_float4 fallback, bool quaternion, bool vector)
        {
            // The rest is filled in only for values some input reached and whose weight stayed
            // below 1. With weights 0.3, 0.25 and 0.2 a value reached by all three has 0.75 and
            // takes about 0.25 of the default.
            if (accumulated && weight < 1.0F)
            {
                const float rest = 1.0F - weight;
                if (quaternion)
                    sum = sum + fallback * float4(std::signbit(math::dot4(sum, fallback)) ? -rest : rest);
                else if (vector)
                    sum = sum + fallback * float4(rest, rest, rest, 0.0F);
                else
                    sum[0] += fallback[0] * rest;
            }
            // Normalising comes after the default's share, so that share counts with its proper
            // weight. A quaternion no input reached is not touched.
            if (quaternion && accumulated)
                sum = math::quatNormalizeSafe(sum);
        }
    };
}

TEST(AnivoraValueArray, BlendingManyValuesEqualsBlendingEachAloneBitForBit)
{
    // 13 of each kind: three whole groups of four and one left over. The
    // masks give groups with every flag, with none and with some, and the
    // first node lets only some values through, so later nodes meet groups
    // partly accumulated.
    const uint32_t kCount = 13;
    // The kinds take turns in the layout, so same-kind entries are four apart, yet each kind's
    // values are numbered 0 to 12 and lie side by side in their array.
    std::vector<uint32_t> types;
    for (uint32_t i = 0; i < kCount; i++)
        for (uint32_t type : {kValueTypeFloat, kValueTypePosition, kValueTypeQuaternion, kValueTypeScale})
            types.push_back(type);
    test::CountingAllocator allocator;
    ValueArrayConstant* layout = CreateValueArrayConstant(types.data(), uint32_t(types.size()), allocator);
    const int kInputs = 3;
    const float kWeights[kInputs] = {0.3F, 0.25F, 0.2F};  // short of 1: the defaults fill the rest
    ValueArray* in[kInputs];
    ValueArrayMask* masks[kInputs];
    uint32_t seed = 7;
    // Repeatable numbers from a fixed seed. The upper 24 bits, less 2^23 and divided by 2^23, lie
    // from -1 up to just below 1 and fit a float exactly: 0 gives -1, and 0x800000 gives 0.
    const auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    };
    for (int k = 0; k < kInputs; k++)
    {
        in[k] = CreateValueArray(layout, allocator);
        masks[k] = CreateValueArrayMask(layout, allocator);
        for (uint32_t i = 0; i < kCount; i++)
        {
            in[k]->m_FloatValues[i] = next();
            // C++ leaves the order of these calls open, so lanes may swap numbers between
            // compilers. The comparison does not mind, as both blends read the stored values.
            in[k]->m_PositionValues[i] = float4(next(), next(), next(), 0.0F);
            in[k]->m_ScaleValues[i] = float4(next(), next(), next(), 0.0F);
            in[k]->m_QuaternionValues[i] = math::quatNormalizeSafe(float4(next(), next(), next(), next()));
            // Group 0 all in, group 1 none in the first node, group 2 every other one, the rest all.
            const bool flag = k == 0 ? (i < 4 || (i >= 8 && i < 12 && i % 2 == 0) || i == 12) : (i % 5 != 3 || k == 2);
            // Value 0 passes all three masks and gathers 0.75. Value 3 misses the second and
            // gathers 0.5. Value 5 misses the first and gathers 0.45. The third mask lets
            // everything through, so no value stays without input.
            masks[k]->m_FloatValues[i] = masks[k]->m_PositionValues[i] = masks[k]->m_ScaleValues[i] = masks[k]->m_QuaternionValues[i] = flag;
        }
    }
    ValueArray* defaults = CreateValueArray(layout, allocator);
    for (uint32_t i = 0; i < kCount; i++)
    {
        defaults->m_FloatValues[i] = next();
        defaults->m_PositionValues[i] = defaults->m_ScaleValues[i] = float4(next(), next(), next(), 0.0F);
        defaults->m_QuaternionValues[i] = math::quatNormalizeSafe(float4(next(), next(), next(), next()));
    }
    ValueArray* out = CreateValueArray(layout, allocator);
    ValueArrayMask* accumulated = CreateValueArrayMask(layout, allocator);
    ValueArrayWeight* weights = CreateValueArrayWeight(layout, allocator);
    // The order is fixed: Begin once, then a node per input, then End once. The reference below
    // takes the inputs in the same order, since float addition in another order may round
    // differently.
    ValueArrayBlendBegin(*accumulated);
    for (int k = 0; k < kInputs; k++)
        ValueArrayBlendNode(*out, *weights, *accumulated, *in[k], *masks[k], kWeights[k]);
    ValueArrayBlendEnd(*out, *accumulated, *weights, defaults);

    for (uint32_t i = 0; i < kCount; i++)
    {
        ReferenceBlend f, p, s, q;
        for (int k = 0; k < kInputs; k++)
        {
            // The float is spread over four lanes to fit the reference's interface; only lane 0 is
            // summed and compared.
            f.Node(float4(in[k]->m_FloatValues[i]), masks[k]->m_FloatValues[i], kWeights[k], false, false);
            p.Node(in[k]->m_PositionValues[i], masks[k]->m_PositionValues[i], kWeights[k], false, true);
            s.Node(in[k]->m_ScaleValues[i], masks[k]->m_ScaleValues[i], kWeights[k], false, true);
            q.Node(in[k]->m_QuaternionValues[i], masks[k]->m_QuaternionValues[i], kWeights[k], true, false);
        }
        f.End(float4(defaults->m_FloatValues[i]), false, false);
        p.End(defaults->m_PositionValues[i], false, true);
        s.End(defaults->m_ScaleValues[i], false, true);
        q.End(defaults->m_QuaternionValues[i], true, false);
        // Bits are compared, not nearness, so a grouped path that multiplies and adds in another
        // order, or fuses the two steps, fails even where the difference is in the last place.
        EXPECT_EQ(Bits(f.sum[0]), Bits(out->m_FloatValues[i])) << "float " << i;
        EXPECT_EQ(Bits(f.weight), Bits(weights->m_FloatValues[i])) << "float weight " << i;
        EXPECT_EQ(Bits(q.weight), Bits(weights->m_QuaternionValues[i])) << "quaternion weight " << i;
        for (int lane = 0; lane < 4; lane++)
        {
            EXPECT_EQ(Bits(p.sum[lane]), Bits(out->m_PositionValues[i][lane])) << "position " << i << " lane " << lane;
            EXPECT_EQ(Bits(s.sum[lane]), Bits(out->m_ScaleValues[i][lane])) << "scale " << i << " lane " << lane;
            EXPECT_EQ(Bits(q.sum[lane]), Bits(out->m_QuaternionValues[i][lane])) << "quaternion " << i << " lane " << lane;
        }
    }
    for (int k = 0; k < kInputs; k++)
    {
        // The records are made without the fixture here, so each is destroyed by hand before the
        // live count is checked.
        DestroyValueArray(in[k], allocator);
        DestroyValueArrayMask(masks[k], allocator);
    }
    DestroyValueArray(defaults, allocator);
    DestroyValueArray(out, allocator);
    DestroyValueArrayMask(accumulated, allocator);
    DestroyValueArrayWeight(weights, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraValueArray, LayersAddOrOverrideAndMarkWhatTheyWrote)
{
    Fixture f;
    ValueArray* defaults = f.Array();
    ValueArray* layer = f.Array();
    ValueArray* out = f.Array();
    ValueArrayMask* all = f.Mask(true);
    ValueArrayMask* unwritten = f.Mask(true);
    const math::_float4 rot = Normalised(0.0F, 0.0F, 0.6F, 0.8F);
    // Twice rot, so of length 2. Normalising it would give rot, which is how the test tells a
    // plain copy from a recomputed value.
    const math::_float4 unnormalised = float4(0.0F, 0.0F, 1.2F, 1.6F);
    // The base of the table below is float 1, int 3, position (1, 2, 3) and the identity rotation.
    Fill(*defaults, 1.0F, 3, float4(1.0F, 2.0F, 3.0F, 0.0F), float4(0.0F, 0.0F, 0.0F, 1.0F));

    struct Case
    {
        float weight;
        bool additive;
        float expectedFloat;
        int32_t expectedInt;
        float expectedPositionX;
    };
    // Layer: float 5, int 8, position (4, 4, 4).
    const Case cases[] = {
        {0.0F, true, 1.0F, 3, 1.0F},                  // nothing added, still written
        {0.25F, true, 1.0F + 5.0F * 0.25F, 3, 2.0F},  // base + layer * w
        {0.25F, false, 0.75F + 1.25F, 3, 1.75F},      // base (1-w) + layer w
        {0.5F, false, 3.0F, 3, 2.5F},                 // int: strictly above 0.5 only
        {0.51F, false, 0.49F + 5.0F * 0.51F, 8, 1.0F + 3.0F * 0.51F},
        {1.0F, false, 5.0F, 8, 4.0F},                 // exact layer
        {1.5F, false, 5.0F, 8, 4.0F},
    };
    // At weight 0.25 adding gives 1 + 5 * 0.25 = 2.25 and position 1 + 4 * 0.25 = 2, while
    // overriding gives 0.75 + 1.25 = 2 and 1 + 3 * 0.25 = 1.75. The int switches from 3 to 8 only
    // between 0.5 and 0.51.
    for (const Case& c : cases)
    {
        Fill(*layer, 5.0F, 8, float4(4.0F, 4.0F, 4.0F, 0.0F), c.weight >= 1.0F ? unnormalised : rot);
        // A set flag means nothing has been written yet, so the layer builds on defaults. It must
        // be set again per case because the call clears it.
        SetValueMask(unwritten, true);
        // If a layer built on out instead of the defaults, the -100 would show at once in the
        // result.
        Fill(*out, -100.0F, -100, float4(-100.0F), float4(-100.0F));  // unwritten: never the base
        ValueArrayAdd(defaults, layer, all, c.weight, c.additive, out, unwritten);
        EXPECT_NEAR(c.expectedFloat, out->m_FloatValues[0], 1e-6F) << c.weight << " " << c.additive;
        EXPECT_EQ(c.expectedInt, out->m_IntValues[0]) << c.weight;
        EXPECT_NEAR(c.expectedPositionX, out->m_PositionValues[0][0], 1e-6F) << c.weight;
        // The flags go down even at weight 0: the base has then been copied to out, and the value
        // counts as written.
        EXPECT_FALSE(unwritten->m_FloatValues[0] || unwritten->m_IntValues[0] || unwritten->m_QuaternionValues[0]) << c.weight;
        if (c.weight >= 1.0F)
            ExpectVector(unnormalised, out->m_QuaternionValues[0], 0.0F, "full override keeps the layer as it is");
    }
    // Additive quaternion: base * (layer weighted by w): half of 73.74 degrees about z.
    Fill(*layer, 0.0F, 0, float4(0.0F), rot);
    SetValueMask(unwritten, true);
    // For adding, only x, y and z are multiplied by the weight and the result is normalised, then
    // applied after the base. Here (0, 0, 0.6, 0.8) becomes (0, 0, 0.3, 0.8) scaled to length 1;
    // with the identity as base that is the whole result.
    ValueArrayAdd(defaults, layer, all, 0.5F, true, out, unwritten);
    ExpectVector(Normalised(0.0F, 0.0F, 0.3F, 0.8F), out->m_QuaternionValues[0], 1e-5F, "additive");
    // Override 0.5 from a negated base: sign-corrected, then normalised.
    defaults->m_QuaternionValues[0] = -rot;
    SetValueMask(unwritten, true);
    ValueArrayAdd(defaults, layer, all, 0.5F, false, out, unwritten);
    // The dot product of rot and -rot is -1, so the layer is negated before mixing. Without that
    // the two would cancel to zero at weight 0.5. The result keeps the base's sign.
    ExpectVector(-rot, out->m_QuaternionValues[0], 1e-5F, "override");
    // A written value is the base of the next layer.
    out->m_FloatValues[0] = 10.0F;
    // With the flag down the base is the 10 in out, so adding 2 gives 12. Had the default 1 been
    // used, the result would be 3.
    unwritten->m_FloatValues[0] = false;
    layer->m_FloatValues[0] = 2.0F;
    ValueArrayAdd(defaults, layer, all, 1.0F, true, out, unwritten);
    EXPECT_EQ(12.0F, out->m_FloatValues[0]);
}

TEST(AnivoraValueArray, SubTakesDifferencesAndLoopSpreadsTheMismatch)
{
    Fixture f;
    ValueArray* reference = f.Array();
    ValueArray* values = f.Array();
    ValueArrayMask* all = f.Mask(true);
    const math::_float4 qa = Normalised(0.0F, 0.0F, 0.6F, 0.8F), qb = Normalised(0.6F, 0.0F, 0.0F, 0.8F);
    Fill(*reference, 1.5F, 4, float4(1.0F, 2.0F, 3.0F, 7.0F), qa);
    Fill(*values, 4.0F, 9, float4(2.0F, 2.0F, 2.0F, 5.0F), qa);
    // The second argument is changed in place: value minus reference, so 4 - 1.5 = 2.5. The
    // reference's fourth lane of 7 is not subtracted, which leaves the 5.
    ValueArraySub(*reference, *values, all);
    EXPECT_EQ(2.5F, values->m_FloatValues[0]);
    EXPECT_EQ(9, values->m_IntValues[0]);  // ints untouched
    ExpectVector(float4(1.0F, 0.0F, -1.0F, 5.0F), values->m_PositionValues[0], 0.0F, "position (w kept)");
    // A rotation taken relative to itself is the identity. The reference's conjugate stands on the
    // left; swapping the factors would give another result for rotations about different axes.
    ExpectVector(float4(0.0F, 0.0F, 0.0F, 1.0F), values->m_QuaternionValues[0], 1e-6F, "conj(ref) * ref");

    ValueArray* start = f.Array();
    ValueArray* stop = f.Array();
    Fill(*start, 1.0F, 0, float4(0.0F), qb);
    Fill(*stop, 3.0F, 0, float4(2.0F, 0.0F, -2.0F, 9.0F), float4(0.0F, 0.0F, 0.0F, 1.0F));
    Fill(*values, 10.0F, 0, float4(1.0F, 1.0F, 1.0F, 0.0F), float4(0.0F, 0.0F, 0.0F, 1.0F));
    // Adds (start - stop) * 0.5 to the values. The float gets (1 - 3) * 0.5 = -1. The position
    // gets (-1, 0, 1) and goes from (1, 1, 1) to (0, 1, 2); the 9 in stop's fourth lane has no
    // effect.
    ValueArrayLoop(*start, *stop, *values, 0.5F, *all);
    EXPECT_EQ(10.0F - 1.0F, values->m_FloatValues[0]);
    ExpectVector(float4(0.0F, 1.0F, 2.0F, 0.0F), values->m_PositionValues[0], 0.0F, "position");
    // (conj(stop) * start) weighted by 0.5: x halved, then normalised.
    ExpectVector(Normalised(0.3F, 0.0F, 0.0F, 0.8F), values->m_QuaternionValues[0], 1e-5F, "quaternion");
}

namespace
{
    // Hands out blocks alternately from two reservations 8 GiB apart: an
    // allocator whose blocks an offset cannot always reach.
    struct FarApartAllocator : memory::Allocator
    {
        char* base = nullptr;
        // Bytes handed out from each side. Blocks are never reused, so this only grows.
        size_t used[2] = {0, 0};
        int next = 0;
        int live = 0;
        // The cast makes the shift happen in size_t, as 8 shifted by 30 does not fit an int. On a
        // 32-bit host it would wrap to 0 and put both sides in the same place, so the test skips
        // there before making this allocator.
        static const size_t kGap = size_t(8) << 30;
        FarApartAllocator()
        {
            // Reserves addresses only: without access rights and without set-aside swap, the 8 GiB
            // cost no memory. The extra 1 MiB leaves room for the second side's blocks beyond the
            // gap.
            void* p = mmap(nullptr, kGap + (1 << 20), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
            if (base != nullptr)
            {
                // Opens 512 KiB at the start of each side; touching an address in between would
                // fault.
                mprotect(base, 1 << 19, PROT_READ | PROT_WRITE);
                mprotect(base + kGap, 1 << 19, PROT_READ | PROT_WRITE);
            }
        }
        ~FarApartAllocator()
        {
            if (base != nullptr)
                munmap(base, kGap + (1 << 20));
        }
        void* Allocate(size_t size, size_t) override
        {
            // Sides alternate by call, so two blocks asked for one after the other, as a record
            // and its first array, end up 8 GiB apart.
            const int side = next;
            next ^= 1;
            char* block = base + (side == 0 ? 0 : kGap) + used[side];
            // Sizes are rounded up to 16, so 20 bytes take 32 and the next block on that side
            // starts on a 16-byte boundary. The alignment parameter is not used.
            used[side] += (size + 15) & ~size_t(15);
            live++;
            return block;
        }
        // Only the count goes down; the memory stays until the destructor unmaps it. That is
        // enough to show whether a refused record gave back what it had taken.
        void Deallocate(void* pointer) override { live -= pointer != nullptr ? 1 : 0; }
    };
}

TEST(AnivoraValueArray, ARecordWhoseArraysAnOffsetCannotReachIsNotMade)
{
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "every distance fits a 32-bit offset on a 32-bit host";
    // Must exist before the first refused creation, as the log count at the end covers those made
    // while it lives.
    LogCapture log;
    FarApartAllocator far;
    ASSERT_NE(nullptr, far.base);
    const uint32_t types[] = {kValueTypeFloat, kValueTypeQuaternion};
    EXPECT_EQ(nullptr, CreateValueArrayConstant(types, 2, far));
    // The creation failed halfway, with blocks already taken; a count of 0 shows they were all
    // returned.
    EXPECT_EQ(0, far.live);
    // The layout itself has to succeed, so it comes from an ordinary allocator. The records made
    // from it below then fail because of their own blocks, not because of the layout.
    test::CountingAllocator near;
    ValueArrayConstant* layout = CreateValueArrayConstant(types, 2, near);
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(nullptr, CreateValueArray(layout, far));
    EXPECT_EQ(nullptr, CreateValueArrayMask(layout, far));
    EXPECT_EQ(0, far.live);
    EXPECT_GE(log.Count("Offset pointer target is too far away"), 2u);
    DestroyValueArrayConstant(layout, near);
    EXPECT_EQ(0, near.live);
}

TEST(AnivoraValueArray, TenThousandRecordsAmongLargeHeapBlocksReadBack)
{
    memory::AnivoraAllocator allocator(kMemTempAlloc);
    ValueArrayConstant* layout = CreateValueArrayConstant(kMixedTypes, kMixedCount, allocator);
    ASSERT_NE(nullptr, layout);
    std::vector<ValueArray*> arrays;
    std::vector<void*> unrelated;
    for (int i = 0; i < 10000; i++)
    {
        // Every 500th record is preceded by an unrelated 4 MiB block, twenty in all or 80 MiB, so
        // the heap grows between records and their addresses spread out.
        if (i % 500 == 0)
            unrelated.push_back(std::malloc(size_t(4) << 20));
        ValueArray* a = CreateValueArray(layout, allocator);
        ASSERT_NE(nullptr, a) << i;
        // These values are unique to the record, and whole numbers below 10000 are exact in a
        // float, so the read-back can compare for equality. Two records sharing memory would show
        // the later one's number.
        a->m_FloatValues[1] = float(i);
        a->m_QuaternionValues[0] = float4(float(i), 0.0F, 0.0F, 1.0F);
        arrays.push_back(a);
    }
    for (int i = 0; i < 10000; i++)
    {
        ASSERT_EQ(float(i), arrays[i]->m_FloatValues[1]);
        ASSERT_EQ(float(i), arrays[i]->m_QuaternionValues[0][0]);
        // Nobody wrote the scales, so they must still be 1. Anything else means a neighbouring
        // array or record was written over them.
        ASSERT_EQ(1.0F, arrays[i]->m_ScaleValues[0][2]);
    }
    for (ValueArray* a : arrays)
        DestroyValueArray(a, allocator);
    DestroyValueArrayConstant(layout, allocator);
    for (void* block : unrelated)
        std::free(block);
}

TEST(AnivoraValueArray, StoredFormsReadBackAndDamagedOnesAreRefused)
{
    Fixture f;
    f.layout->m_ValueArray[2].m_ID = 0xABCD;
    // The stored form has no separate count: m_Count appears as the size of the array. Names and
    // order are part of the format, so renaming or moving a field changes this text and how older
    // data is read.
    EXPECT_EQ("Base ValueArrayConstant\n  m_ValueArray vector\n    Array Array\n      size int\n      data ValueConstant\n"
              "        m_ID unsigned int\n        m_TypeID unsigned int\n        m_Type unsigned int\n        m_Index unsigned int\n",
              test::DescribeTree(*f.layout));
    ValueArray* values = f.Array();
    Fill(*values, 1.25F, -3, float4(1.0F, 2.0F, 3.0F, 0.0F), float4(0.1F, 0.2F, 0.3F, 0.9F));
    values->m_BoolValues[1] = true;
    const std::string tree = test::DescribeTree(*values);
    EXPECT_EQ(0u, tree.find("Base ValueArray\n  m_BoolValues vector\n    Array Array\n      size int\n      data bool\n  m_IntValues vector\n"));
    EXPECT_NE(std::string::npos, tree.find("  m_QuaternionValues vector\n    Array Array\n      size int\n      data float4\n"));

    // Records holding offset pointers live where their arrays are: read
    // into records of the core allocator.
    for (bool swap : {false, true})
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(*f.layout) : WriteToBytes<false>(*f.layout);
        // Four bytes of count and sixteen per entry, four words each: 4 + 16 * 12 = 196.
        EXPECT_EQ(4u + 16 * kMixedCount, bytes.size());
        // The record has to come from the same allocator as its array, for two reasons: the offset
        // between them must fit, and the destroy function returns both blocks to one allocator.
        ValueArrayConstant* layout = f.allocator.Construct<ValueArrayConstant>();
        ASSERT_TRUE(swap ? test::ReadStreamed<true>(bytes, *layout, f.allocator) : test::ReadStreamed<false>(bytes, *layout, f.allocator));
        ASSERT_EQ(kMixedCount, layout->m_Count);
        EXPECT_EQ(0xABCDu, layout->m_ValueArray[2].m_ID);
        // Entry 3 is the trigger. Its index 1 is stored, not counted again on reading, which is
        // why a layout that was read needs the validation below.
        EXPECT_EQ(1u, layout->m_ValueArray[3].m_Index);
        EXPECT_TRUE(ValidateValueArrayConstant(*layout, "test"));
        DestroyValueArrayConstant(layout, f.allocator);

        dynamic_array<uint8_t> valueBytes = swap ? WriteToBytes<true>(*values) : WriteToBytes<false>(*values);
        ValueArray* back = f.allocator.Construct<ValueArray>();
        ASSERT_TRUE(swap ? test::ReadStreamed<true>(valueBytes, *back, f.allocator) : test::ReadStreamed<false>(valueBytes, *back, f.allocator));
        EXPECT_TRUE(back->m_BoolValues[1]);
        EXPECT_EQ(-3, back->m_IntValues[0]);
        // Equality without a tolerance is right here: storing moves the float's bytes and never
        // recomputes it.
        EXPECT_EQ(0.9F, back->m_QuaternionValues[0][3]);
        EXPECT_EQ(3.0F, back->m_ScaleValues[0][2]);
        DestroyValueArray(back, f.allocator);
    }
    {
        ValueArrayConstant* back = f.allocator.Construct<ValueArrayConstant>();
        ASSERT_TRUE(test::ReadTypeChecked(*f.layout, *back, f.allocator));
        EXPECT_EQ(0xABCDu, back->m_ValueArray[2].m_ID);
        DestroyValueArrayConstant(back, f.allocator);
    }

    // A count that the bytes left cannot hold is refused before allocating.
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*f.layout);
    // At 16 bytes an entry this count asks for 4 GiB, while 192 bytes follow it. It replaces the
    // first four bytes, where the array's count is stored.
    const int32_t hostile = 0x10000000;
    std::memcpy(bytes.data(), &hostile, 4);
    {
        LogCapture log;
        ValueArrayConstant* back = f.allocator.Construct<ValueArrayConstant>();
        // Taken after the record itself was made, so an unchanged count afterwards means no array
        // was allocated for the false size.
        const int before = f.allocator.live;
        EXPECT_FALSE(test::ReadStreamed<false>(bytes, *back, f.allocator));
        EXPECT_EQ(before, f.allocator.live);
        // A refused read leaves the count at 0, in step with the missing array, so the record can
        // be destroyed as usual.
        EXPECT_EQ(0u, back->m_Count);
        DestroyValueArrayConstant(back, f.allocator);
    }
    // An index past its kind's values is refused by validation, once logged.
    {
        LogCapture log;
        // Bool and trigger share two values, so 0 and 1 are valid and 2 is the first index past
        // the end. A check written as greater than the count would let it through.
        f.layout->m_ValueArray[3].m_Index = 2;  // the second of two bools would be index 1
        EXPECT_FALSE(ValidateValueArrayConstant(*f.layout, "clip"));
        EXPECT_EQ(1u, log.Count("The value layout of 'clip' is damaged"));
    }
}

// A layout entry claims that its stored form is its four words: arrays of
// them are read in one block (reversed in one pass from the other byte
// order), and every damaged or truncated form reads as field by field.
namespace
{
    // Six layout entries with every word distinct in its bytes.
    dynamic_array<ValueConstant> SixLayoutEntries()
    {
        dynamic_array<ValueConstant> entries(kMemTempAlloc);
        for (uint32_t i = 0; i < 6; i++)
        {
            ValueConstant v;
            // Bytes that differ within a word show a reversal that was forgotten, done twice or
            // applied to the wrong width; a word like 0 would look the same either way.
            v.m_ID = 0x11223344U + i;
            v.m_TypeID = 0xA1B2C3D4U;
            v.m_Type = i % 2 == 0 ? kValueTypeFloat : kValueTypeBool;
            // Runs from 0 to 5 across both kinds, so this is not a properly numbered layout. The
            // entries serve only to compare how bytes are read.
            v.m_Index = i;
            entries.push_back(v);
        }
        return entries;
    }
}

TEST(AnivoraValueArray, LayoutEntriesReadInOneBlockAsFieldByField)
{
    const dynamic_array<ValueConstant> entries = SixLayoutEntries();
    // Both byte orders are tried because they take different routes: the native one can copy the
    // block as it stands, the other has to reverse each word afterwards.
    for (bool swap : {false, true})
    {
        const std::vector<std::string> disagreements = swap ? BlockAndFieldByFieldDisagreements<true>(entries)
                                                            : BlockAndFieldByFieldDisagreements<false>(entries);
        EXPECT_TRUE(disagreements.empty()) << swap << ": " << disagreements.size() << (disagreements.empty() ? "" : " first " + disagreements[0]);
    }
}

namespace anivora_one_block_offset_arrays
{
    // Hands out the chain's memory filled with 0xCD, as reused memory is:
    // an element byte a read leaves unwritten shows.
    struct DirtyAllocator final : memory::Allocator
    {
        memory::ChainedAllocator chain;
        void* Allocate(size_t size, size_t alignment) override
        {
            void* p = chain.Allocate(size, alignment);
            // The chain may refuse a request, for instance one from a damaged count, and then
            // there is nothing to fill.
            if (p != nullptr)
                memset(p, 0xCD, size);
            return p;
        }
        void Deallocate(void* p) override { chain.Deallocate(p); }
    };

    // An offset-pointer array whose elements are default-constructed
    // before the one-block read fills them (the sizing arrays without the
    // overwrite hook get), to hold the unconstructed sizing against.
    template<class T>
    struct ConstructedFirst : OffsetPtrArrayTransfer<T>
    {
        using OffsetPtrArrayTransfer<T>::OffsetPtrArrayTransfer;
    };

    template<class T>
    struct Holder
    {
        uint32_t count = 0;
        // Holds a distance from its own address, so a holder must stay where it was made and near
        // its array; it cannot be returned by value with the pointer intact.
        OffsetPtr<T> data;
    };

    struct OffsetArrayOutcome
    {
        // What one read left behind. The elements are kept as raw bytes so that padding or a
        // half-filled element counts too; room shows whether both ways took the same amount of
        // memory from the allocator.
        std::vector<uint8_t> memory;
        uint32_t count = 0;
        bool failed = false;
        size_t end = 0;
        size_t corruptionLines = 0;
        size_t room = 0;
        bool operator==(const OffsetArrayOutcome& o) const
        {
            return memory == o.memory && count == o.count && failed == o.failed && end == o.end && corruptionLines == o.corruptionLines && room == o.room;
        }
    };

    // Reads one possibly damaged stored array into dirty memory and records the outcome. Array
    // picks the way of sizing and the rest stays the same, so a difference between two outcomes
    // comes from the sizing alone.
    template<bool kSwap, class Array, class T>
    OffsetArrayOutcome ReadOffsetArray(dynamic_array<uint8_t>& bytes, size_t position, size_t size)
    {
        DirtyAllocator allocator;
        // Starts both runs from a 4 KiB block, so the room left at the end can be compared between
        // them.
        allocator.chain.Reserve(1 << 12);
        // The holder is placed in the allocator's own memory, next to the array to come, to keep
        // the offset small. Its constructor clears the 0xCD left there, giving count 0 and a null
        // pointer before the read.
        Holder<T>* holder = new (allocator.Allocate(sizeof(Holder<T>), 4)) Holder<T>();
        LogCapture log;
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<kSwap> reader;
        reader.SetAllocator(&allocator);
        CachedReader& cache = reader.Init(0);
        // Position and size bound what may be read, so a truncated form can be tried without
        // copying the bytes to a shorter buffer.
        cache.InitRead(cacher, position, size);
        Array array(holder->data, holder->count, &allocator);
        reader.Transfer(array, "Base");
        OffsetArrayOutcome outcome;
        outcome.failed = cache.HasFailed();
        outcome.end = cache.End();
        outcome.corruptionLines = log.Count("is corrupted!");
        outcome.count = holder->count;
        outcome.room = allocator.chain.GetCurrentBlockRoom();
        // Null when the read made no array, as for a refused or zero count; the outcome's memory
        // then stays empty. Otherwise the bytes are copied out, since the allocator goes with this
        // call.
        const uint8_t* memory = reinterpret_cast<const uint8_t*>(holder->data.Get());
        if (memory != nullptr)
            outcome.memory.assign(memory, memory + holder->count * sizeof(T));
        return outcome;
    }

    template<bool kSwap, class T>
    std::vector<std::string> UnconstructedAndConstructedDisagreements(const dynamic_array<T>& stored)
    {
        // The callback gets one form of the bytes at a time, intact or damaged, and returns true
        // when both ways of sizing agree on the whole outcome.
        return DamagedArrayFormDisagreements<kSwap>(stored, [](dynamic_array<uint8_t>& bytes, size_t position, size_t size) {
            return ReadOffsetArray<kSwap, OffsetPtrArrayTransfer<T>, T>(bytes, position, size) ==
                   ReadOffsetArray<kSwap, ConstructedFirst<T>, T>(bytes, position, size);
        });
    }

    template<class T>
    void ExpectSameEitherWay(const dynamic_array<T>& stored, const char* what)
    {
        for (bool swap : {false, true})
        {
            const std::vector<std::string> d = swap ? UnconstructedAndConstructedDisagreements<true>(stored)
                                                    : UnconstructedAndConstructedDisagreements<false>(stored);
            EXPECT_TRUE(d.empty()) << what << " swap " << swap << ": " << d.size() << (d.empty() ? "" : " first " + d[0]);
        }
    }
}

// A specialisation for a base class template does not match classes derived from it, so
// ConstructedFirst needs its own. It must stand above the first use that makes the compiler
// instantiate the traits, which is the test below.
template<class T>
struct SerializeTraits<anivora_one_block_offset_arrays::ConstructedFirst<T> >
    : SerializeTraitsArray<anivora_one_block_offset_arrays::ConstructedFirst<T>, true>
{
    enum { kResizesOnce = 1 };
    static void ResizeSTLStyleArray(anivora_one_block_offset_arrays::ConstructedFirst<T>& data, int count, const MemLabelId&)
    {
        // A negative count would turn into a huge size when converted, -1 into the largest size_t,
        // so it is taken as 0.
        data.resize(count < 0 ? 0 : static_cast<size_t>(count));
    }
    static T* GetData(anivora_one_block_offset_arrays::ConstructedFirst<T>& data) { return data.data(); }
};

// Offset-pointer arrays read in one block (layout entries, basic values)
// are sized without constructing their elements first: on memory left
// dirty, every intact, cut, re-counted and shifted form leaves the same
// elements, count, failure, end, log and allocator room as constructing
// them first, in both byte orders.
TEST(AnivoraValueArray, OneBlockOffsetArraysSizedWithoutConstructionReadAsConstructedFirst)
{
    using namespace anivora_one_block_offset_arrays;
    // Four element types with three sizes: 16 bytes with several words, 4 bytes for floats and
    // words, and 1 byte for bools, where the other byte order changes only the count.
    const dynamic_array<ValueConstant> entries = SixLayoutEntries();
    dynamic_array<float> floats(kMemTempAlloc);
    dynamic_array<uint32_t> words(kMemTempAlloc);
    dynamic_array<bool> bools(kMemTempAlloc);
    for (uint32_t i = 0; i < 6; i++)
    {
        floats.push_back(float(i) * 1.5F - 2.0F);
        words.push_back(0x01020304U * (i + 1));
        bools.push_back(i % 3 != 0);
    }
    ExpectSameEitherWay(entries, "layout entries");
    ExpectSameEitherWay(floats, "floats");
    ExpectSameEitherWay(words, "words");
    ExpectSameEitherWay(bools, "bools");
}

namespace
{
    // Random values and flags of every kind for the sweeps below.
    struct RandomValues
    {
        uint32_t seed;
        explicit RandomValues(uint32_t s) : seed(s) {}
        // The product and sum wrap at 32 bits by the rules for unsigned numbers, so a given seed
        // yields the same sequence on every platform and a failing round can be repeated.
        uint32_t Next()
        {
            seed = seed * 1664525u + 1013904223u;
            return seed;
        }
        // Spreads 24 bits over -2 up to just below 2. Those integers are exact in a float; for
        // example 0x800000 gives 0.5 * 4 - 2 = 0.
        float Uniform() { return float(Next() >> 8) / float(1u << 24) * 4.0F - 2.0F; }
        // Goes by the array's own counts, so it serves short arrays as well as full ones, and
        // unlike the Fill above it also sets bools.
        void Fill(ValueArray& v)
        {
            for (uint32_t i = 0; i < v.m_FloatCount; i++)
                v.m_FloatValues[i] = Uniform();
            for (uint32_t i = 0; i < v.m_IntCount; i++)
                v.m_IntValues[i] = int32_t(Next() % 200) - 100;
            for (uint32_t i = 0; i < v.m_PositionCount; i++)
                v.m_PositionValues[i] = float4(Uniform(), Uniform(), Uniform(), 0.0F);
            for (uint32_t i = 0; i < v.m_ScaleCount; i++)
                v.m_ScaleValues[i] = float4(Uniform(), Uniform(), Uniform(), 0.0F);
            for (uint32_t i = 0; i < v.m_QuaternionCount; i++)
                v.m_QuaternionValues[i] = math::quatNormalizeSafe(float4(Uniform(), Uniform(), Uniform(), Uniform()));
            for (uint32_t i = 0; i < v.m_BoolCount; i++)
                v.m_BoolValues[i] = (Next() & 1) != 0;
        }
        // Flags in one of four patterns: three in four set at random, all
        // set, none set, or runs of four alike (the four-at-a-time paths).
        void Flags(ValueArrayMask& m, int pattern)
        {
            // Pattern 0 goes to the overload below, which draws once per flag instead of once per
            // run.
            if (pattern == 0)
                return Flags(m);
            // Drawn anew at entries 0, 4, 8 and so on and held for the three that follow. As i
            // restarts with each kind, runs line up with groups of four counted from that kind's
            // first value. Pattern 1 is always true, pattern 2 always false.
            bool run = false;
            auto flag = [&](uint32_t i) {
                if (i % 4 == 0)
                    run = pattern == 1 || (pattern == 3 && (Next() & 3) != 0);
                return run;
            };
            for (uint32_t i = 0; i < m.m_FloatCount; i++)
                m.m_FloatValues[i] = flag(i);
            for (uint32_t i = 0; i < m.m_IntCount; i++)
                m.m_IntValues[i] = flag(i);
            for (uint32_t i = 0; i < m.m_PositionCount; i++)
                m.m_PositionValues[i] = flag(i);
            for (uint32_t i = 0; i < m.m_QuaternionCount; i++)
                m.m_QuaternionValues[i] = flag(i);
            for (uint32_t i = 0; i < m.m_ScaleCount; i++)
                m.m_ScaleValues[i] = flag(i);
            for (uint32_t i = 0; i < m.m_BoolCount; i++)
                m.m_BoolValues[i] = flag(i);
        }
        // Three in four set.
        void Flags(ValueArrayMask& m)
        {
            for (uint32_t i = 0; i < m.m_FloatCount; i++)
                m.m_FloatValues[i] = (Next() & 3) != 0;
            for (uint32_t i = 0; i < m.m_IntCount; i++)
                m.m_IntValues[i] = (Next() & 3) != 0;
            for (uint32_t i = 0; i < m.m_PositionCount; i++)
                m.m_PositionValues[i] = (Next() & 3) != 0;
            for (uint32_t i = 0; i < m.m_QuaternionCount; i++)
                m.m_QuaternionValues[i] = (Next() & 3) != 0;
            for (uint32_t i = 0; i < m.m_ScaleCount; i++)
                m.m_ScaleValues[i] = (Next() & 3) != 0;
            for (uint32_t i = 0; i < m.m_BoolCount; i++)
                m.m_BoolValues[i] = (Next() & 3) != 0;
        }
    };

    // The layering steps as they were written before their arrays were
    // resolved once a kind: entry by entry through the offsets.
    void ReferenceAdd(const ValueArray* defaults, const ValueArray* layer, const ValueArrayMask* layerMask, float weight, bool additive,
                      ValueArray* out, ValueArrayMask* unwritten)
    {
        using math::_float4;
        // From weight 1 on an override copies the layer. This is a case of its own because
        // computing base * (1 - w) + value * w would go past the layer at weight 1.5, giving 7 for
        // base 1 and layer 5.
        const bool full = weight >= 1.0F;
// The shortest of the four arrays sets the limit, so no index passes the end of any of them. The
// defaults are left out on purpose, as REF_BASE checks their length itself.
#define REF_COUNT(KIND) \
    std::min(std::min(layer->m_##KIND##Count, layerMask->m_##KIND##Count), std::min(out->m_##KIND##Count, unwritten->m_##KIND##Count))
// The default is the base only for a value still unwritten and within the defaults' length.
// Otherwise the base is what out holds: with two default floats, an unwritten float 4 builds on
// out's own entry.
#define REF_BASE(KIND, i) \
    (unwritten->m_##KIND##Values[i] && defaults != nullptr && i < defaults->m_##KIND##Count ? defaults->m_##KIND##Values[i] : out->m_##KIND##Values[i])
        for (uint32_t i = 0, n = REF_COUNT(Float); i < n; i++)
            if (layerMask->m_FloatValues[i])
            {
                // The base is read before out is written, which matters when defaults and out are
                // the same array.
                const float base = REF_BASE(Float, i);
                const float value = layer->m_FloatValues[i];
                // Floats use base * (1 - w) + value * w, while the vectors below use base + (value
                // - base) * w. The two round differently, so neither may be rewritten as the other
                // if the bits are to match.
                out->m_FloatValues[i] = additive ? base + value * weight : (full ? value : base * (1.0F - weight) + value * weight);
                unwritten->m_FloatValues[i] = false;
            }
#define REF_VECTORS(KIND)                                                                                                          \
    for (uint32_t i = 0, n = REF_COUNT(KIND); i < n; i++)                                                                          \
        if (layerMask->m_##KIND##Values[i])                                                                                        \
        {                                                                                                                          \
            const _float4 base = REF_BASE(KIND, i);                                                                                \
            const _float4 value = layer->m_##KIND##Values[i];                                                                      \
            out->m_##KIND##Values[i] = additive ? base + value * float4(weight) : (full ? value : base + (value - base) * float4(weight)); \
            unwritten->m_##KIND##Values[i] = false;                                                                                \
        }
        REF_VECTORS(Position)
        REF_VECTORS(Scale)
#undef REF_VECTORS
        for (uint32_t i = 0, n = REF_COUNT(Quaternion); i < n; i++)
            if (layerMask->m_QuaternionValues[i])
            {
                // Three ways to a result: adding multiplies the base by the layer's weighted
                // rotation, a full override copies the layer without normalising it, and a partial
                // one mixes and normalises.
                const _float4 base = REF_BASE(Quaternion, i);
                const _float4 value = layer->m_QuaternionValues[i];
                _float4 result;
                if (additive)
                    result = math::quatMul(base, math::quatNormalizeSafe(value * float4(weight, weight, weight, 1.0F)));
                else if (full)
                    result = value;
                else
                {
                    // A quaternion and its negative are the same rotation. Turning the layer to
                    // the base's side makes the mix take the short way round and keeps the sum
                    // from nearly cancelling.
                    const _float4 aligned = std::signbit(math::dot4(value, base)) ? -value : value;
                    result = math::quatNormalizeSafe(base + (aligned - base) * float4(weight));
                }
                out->m_QuaternionValues[i] = result;
                unwritten->m_QuaternionValues[i] = false;
            }
        for (uint32_t i = 0, n = REF_COUNT(Int); i < n; i++)
            if (layerMask->m_IntValues[i])
            {
                // An int is taken whole, only above 0.5, and the additive mode makes no difference
                // to it. At exactly 0.5 the base is stored, so an unwritten entry receives its
                // default here.
                out->m_IntValues[i] = weight > 0.5F ? layer->m_IntValues[i] : REF_BASE(Int, i);
                // Cleared whichever side was chosen, since out now holds a valid value that the
                // next layer should build on.
                unwritten->m_IntValues[i] = false;
            }
#undef REF_BASE
#undef REF_COUNT
    }

}

// Layering gives the bits of the entry-by-entry steps over random values,
// flags (at random, all, none and in runs of four, for what the layer wrote
// and for what waits for its default) and weights (0, between, exactly 0.5
// and 1, above 1, negative), both blend modes, and defaults that are
// missing, whole, shorter than the layer or the very array written.
TEST(AnivoraValueArray, LayersAddTheBitsOfTheEntryByEntryStepsOverASweep)
{
    test::CountingAllocator allocator;
    std::vector<uint32_t> types;
    const uint32_t kinds[] = {kValueTypeFloat, kValueTypeInt, kValueTypePosition, kValueTypeQuaternion, kValueTypeScale, kValueTypeBool};
    // The lengths grow by kind: 5 floats, 8 ints, 11 positions, 14 quaternions, 17 scales and 20
    // bools. Some are multiples of four and some leave one, two or three over, so both the grouped
    // steps and the leftovers are run.
    for (int k = 0; k < 6; k++)
        for (int i = 0; i < 5 + 3 * k; i++)
            types.push_back(kinds[k]);
    ValueArrayConstant* layout = CreateValueArrayConstant(types.data(), uint32_t(types.size()), allocator);
    // A layout with the first few of each kind only: shorter defaults.
    std::vector<uint32_t> shortTypes;
    // Between 2 and 7 values per kind, each fewer than in the full layout, so some entries have a
    // default and later ones do not.
    for (int k = 0; k < 6; k++)
        for (int i = 0; i < 2 + k; i++)
            shortTypes.push_back(kinds[k]);
    ValueArrayConstant* shortLayout = CreateValueArrayConstant(shortTypes.data(), uint32_t(shortTypes.size()), allocator);
    ValueArray* layer = CreateValueArray(layout, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    ValueArray* shortDefaults = CreateValueArray(shortLayout, allocator);
    ValueArray* got = CreateValueArray(layout, allocator);
    ValueArray* want = CreateValueArray(layout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    ValueArrayMask* gotOpen = CreateValueArrayMask(layout, allocator);
    ValueArrayMask* wantOpen = CreateValueArrayMask(layout, allocator);

    // A fixed seed makes the sweep the same on every run; the round, weight and flags printed on
    // failure are enough to find the case again.
    RandomValues random(12345u);
    const float weights[] = {0.0F, 0.2F, 0.5F, 0.51F, 0.999F, 1.0F, 1.5F, -0.3F};
    int runs = 0;
    for (int round = 0; round < 40; round++)
        for (float weight : weights)
            for (int additive = 0; additive < 2; additive++)
                for (int d = 0; d < 4; d++)
                    for (int flags = 0; flags < 16; flags++)
                {
                    random.Fill(*layer);
                    random.Fill(*defaults);
                    random.Fill(*shortDefaults);
                    random.Fill(*want);
                    // What the layer wrote and what still waits for its default.
                    random.Flags(*mask, flags % 4);
                    // The number from 0 to 15 holds two patterns: 6, for instance, gives 6 % 4 =
                    // 2, nothing written by the layer, and 6 / 4 = 1, everything still waiting for
                    // its default.
                    random.Flags(*wantOpen, flags / 4);
                    // Both sides must start equal, because entries the layer skips keep their old
                    // content and are compared as well.
                    ValueArrayCopy(want, got);
                    CopyValueMask(gotOpen, wantOpen);
                    // d 3: the defaults are the array written.
                    const ValueArray* gotDefaults = d == 0 ? nullptr : d == 1 ? defaults : d == 2 ? shortDefaults : got;
                    // When the defaults are the array written, each side has to use its own
                    // output. The tested call runs first, so a reference reading got would build
                    // on values already changed.
                    const ValueArray* wantDefaults = d == 3 ? want : gotDefaults;
                    ValueArrayAdd(gotDefaults, layer, mask, weight, additive != 0, got, gotOpen);
                    ReferenceAdd(wantDefaults, layer, mask, weight, additive != 0, want, wantOpen);
                    // An ASSERT, so the sweep stops at the first difference instead of printing
                    // one for each later combination.
                    ASSERT_TRUE(SameValueBits(*want, *got))
                        << "round " << round << " weight " << weight << " additive " << additive << " defaults " << d << " flags " << flags;
                    ASSERT_TRUE(SameValueBits(*wantOpen, *gotOpen)) << "round " << round << " weight " << weight << " defaults " << d << " flags " << flags;
                    runs++;
                }
    // The product is 40960. It guards against a loop that ends early or is skipped, in which case
    // the assertions above would pass without having tested anything.
    EXPECT_EQ(40 * 8 * 2 * 4 * 16, runs);
    DestroyValueArrayMask(wantOpen, allocator);
    DestroyValueArrayMask(gotOpen, allocator);
    DestroyValueArrayMask(mask, allocator);
    DestroyValueArray(want, allocator);
    DestroyValueArray(got, allocator);
    DestroyValueArray(shortDefaults, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArray(layer, allocator);
    DestroyValueArrayConstant(shortLayout, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

// Differences from a reference pose give the bits of the entry-by-entry
// steps over random values and flags, the reference shorter or the very
// array written.
TEST(AnivoraValueArray, SubTakesTheBitsOfTheEntryByEntryStepsOverASweep)
{
    using math::_float4;
    test::CountingAllocator allocator;
    // Full lengths are 6, 8, 10 and 12, the short ones 2 to 5, so in the second variant entries
    // past the reference's end must come through unchanged.
    std::vector<uint32_t> types, shortTypes;
    const uint32_t kinds[] = {kValueTypeFloat, kValueTypePosition, kValueTypeQuaternion, kValueTypeScale};
    for (int k = 0; k < 4; k++)
    {
        for (int i = 0; i < 6 + 2 * k; i++)
            types.push_back(kinds[k]);
        for (int i = 0; i < 2 + k; i++)
            shortTypes.push_back(kinds[k]);
    }
    ValueArrayConstant* layout = CreateValueArrayConstant(types.data(), uint32_t(types.size()), allocator);
    ValueArrayConstant* shortLayout = CreateValueArrayConstant(shortTypes.data(), uint32_t(shortTypes.size()), allocator);
    ValueArray* reference = CreateValueArray(layout, allocator);
    ValueArray* shortReference = CreateValueArray(shortLayout, allocator);
    ValueArray* got = CreateValueArray(layout, allocator);
    ValueArray* want = CreateValueArray(layout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    RandomValues random(777u);
    for (int round = 0; round < 200; round++)
        for (int r = 0; r < 3; r++)
        {
            random.Fill(*reference);
            random.Fill(*shortReference);
            random.Fill(*want);
            random.Flags(*mask);
            // The mask leaves some values out, and those are compared too, so the two arrays need
            // the same content beforehand.
            ValueArrayCopy(want, got);
            // r 2: the reference is the array written.
            const ValueArray& gotReference = r == 0 ? *reference : r == 1 ? *shortReference : *got;
            // In the third variant the expected side subtracts want from itself. It cannot read
            // got, which the call on the next line overwrites. A flagged float then ends as x - x
            // = 0.
            const ValueArray& from = r == 2 ? *want : gotReference;
            ValueArraySub(gotReference, *got, mask);
            // The bound is the shorter of reference and mask; the loop reads and writes one entry
            // at a time, so an entry's reference is still unchanged when it is needed, even if
            // both are the same array.
            for (uint32_t i = 0, n = std::min(from.m_FloatCount, mask->m_FloatCount); i < n; i++)
                if (mask->m_FloatValues[i])
                    want->m_FloatValues[i] -= from.m_FloatValues[i];
            for (uint32_t i = 0, n = std::min(from.m_PositionCount, mask->m_PositionCount); i < n; i++)
                if (mask->m_PositionValues[i])
                    want->m_PositionValues[i] = _float4(want->m_PositionValues[i]) - _float4(from.m_PositionValues[i]) * float4(1.0F, 1.0F, 1.0F, 0.0F);
            for (uint32_t i = 0, n = std::min(from.m_ScaleCount, mask->m_ScaleCount); i < n; i++)
                if (mask->m_ScaleValues[i])
                    want->m_ScaleValues[i] = _float4(want->m_ScaleValues[i]) - _float4(from.m_ScaleValues[i]) * float4(1.0F, 1.0F, 1.0F, 0.0F);
            for (uint32_t i = 0, n = std::min(from.m_QuaternionCount, mask->m_QuaternionCount); i < n; i++)
                if (mask->m_QuaternionValues[i])
                    want->m_QuaternionValues[i] =
                        math::quatNormalizeSafe(math::quatMul(math::quatConj(from.m_QuaternionValues[i]), want->m_QuaternionValues[i]));
            ASSERT_TRUE(SameValueBits(*want, *got)) << "round " << round << " reference " << r;
        }
    DestroyValueArrayMask(mask, allocator);
    DestroyValueArray(want, allocator);
    DestroyValueArray(got, allocator);
    DestroyValueArray(shortReference, allocator);
    DestroyValueArray(reference, allocator);
    DestroyValueArrayConstant(shortLayout, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

// The mask operations, the masked copies and the one-pass fill of unwritten
// values give the entry-by-entry results over random flags, with a mask or
// source shorter than the array written.
TEST(AnivoraValueArray, MaskOperationsAndMaskedCopiesGiveTheEntryByEntryResultsOverASweep)
{
    test::CountingAllocator allocator;
    std::vector<uint32_t> types, shortTypes;
    const uint32_t kinds[] = {kValueTypeFloat, kValueTypeInt, kValueTypePosition, kValueTypeQuaternion, kValueTypeScale, kValueTypeBool};
    for (int k = 0; k < 6; k++)
    {
        for (int i = 0; i < 6 + 2 * k; i++)
            types.push_back(kinds[k]);
        for (int i = 0; i < 1 + k; i++)
            shortTypes.push_back(kinds[k]);
    }
    ValueArrayConstant* layout = CreateValueArrayConstant(types.data(), uint32_t(types.size()), allocator);
    ValueArrayConstant* shortLayout = CreateValueArrayConstant(shortTypes.data(), uint32_t(shortTypes.size()), allocator);
    // Index 0 is the full length and index 1 the short one, for masks and sources alike; s in the
    // loops below picks between them.
    ValueArrayMask* masks[2] = {CreateValueArrayMask(layout, allocator), CreateValueArrayMask(shortLayout, allocator)};
    ValueArray* sources[2] = {CreateValueArray(layout, allocator), CreateValueArray(shortLayout, allocator)};
    ValueArrayMask* got = CreateValueArrayMask(layout, allocator);
    ValueArrayMask* want = CreateValueArrayMask(layout, allocator);
    ValueArray* gotValues = CreateValueArray(layout, allocator);
    ValueArray* wantValues = CreateValueArray(layout, allocator);

    // Each kind's flags of a mask, and a value copy, one entry at a time.
    const auto flagsOf = [](ValueArrayMask& m, int kind, uint32_t& count) -> bool* {
        // Gives a kind's flags and their count by number, so one loop can check all six kinds. The
        // count must be honoured: masks made from a layout have no bool flags and a null pointer
        // there.
        switch (kind)
        {
            case 0: count = m.m_BoolCount; return m.m_BoolValues.Get();
            case 1: count = m.m_IntCount; return m.m_IntValues.Get();
            case 2: count = m.m_FloatCount; return m.m_FloatValues.Get();
            case 3: count = m.m_PositionCount; return m.m_PositionValues.Get();
            case 4: count = m.m_QuaternionCount; return m.m_QuaternionValues.Get();
            default: count = m.m_ScaleCount; return m.m_ScaleValues.Get();
        }
    };
    const auto copyEntries = [](const ValueArray& from, ValueArray& to, const ValueArrayMask& mask, bool wanted) {
#define REF_COPY(KIND)                                                                                                    \
    for (uint32_t i = 0; i < std::min(std::min(to.m_##KIND##Count, from.m_##KIND##Count), mask.m_##KIND##Count); i++)     \
        if (mask.m_##KIND##Values[i] == wanted)                                                                           \
            to.m_##KIND##Values[i] = from.m_##KIND##Values[i];
        // The wanted flag chooses between copying where the mask is true and where it is false.
        // Entries past the shortest of target, source and mask are left alone in both cases.
        REF_COPY(Bool) REF_COPY(Int) REF_COPY(Float) REF_COPY(Position) REF_COPY(Quaternion) REF_COPY(Scale)
#undef REF_COPY
    };
    RandomValues random(4242u);
    int runs = 0;
    for (int round = 0; round < 50; round++)
        for (int s = 0; s < 2; s++)
            for (int op = 0; op < 8; op++)
            {
                // Adds round, length and operation to any failure below, including those from the
                // final comparisons, which print nothing of their own.
                SCOPED_TRACE(testing::Message() << "round " << round << ", short " << s << ", operation " << op);
                ValueArrayMask& other = *masks[s];
                random.Flags(other, round % 4);
                // The two patterns are taken from different digits of the round number, so sixteen
                // rounds pass through all pairs of patterns and fifty do so three times.
                random.Flags(*want, (round / 4) % 4);
                CopyValueMask(got, want);
                random.Fill(*sources[s]);
                random.Fill(*wantValues);
                ValueArrayCopy(wantValues, gotValues);
                // Operations 0 to 5 change only masks. Numbers 6 and 7 also involve value arrays
                // and are handled further down, so they fall to the default here.
                switch (op)
                {
                    case 0: SetValueMask(got, true); break;
                    case 1: SetValueMask(got, false); break;
                    case 2: InvertValueMask(got); break;
                    case 3: AndValueMask(got, &other); break;
                    case 4: OrValueMask(got, &other); break;
                    case 5: CopyValueMask(got, &other); break;
                    default: break;
                }
                for (int kind = 0; op < 6 && kind < 6; kind++)
                {
                    uint32_t n = 0, m = 0;
                    bool* w = flagsOf(*want, kind, n);
                    const bool* o = flagsOf(other, kind, m);
                    for (uint32_t i = 0; i < n; i++)
                    {
                        // Operations 0 to 2 have no second mask and reach all entries. The others
                        // stop at the shorter mask: with m at 1, entries from 1 on keep their old
                        // flag and are not taken as false.
                        const bool in = op < 3 || i < m;
                        if (!in)
                            continue;
                        w[i] = op == 0 ? true : op == 1 ? false : op == 2 ? !w[i] : op == 3 ? (w[i] && o[i]) : op == 4 ? (w[i] || o[i]) : o[i];
                    }
                }
                if (op == 7)
                {
                    // Inverting and filling the unwritten values in one pass
                    // (a missing defaults array only inverts).
                    const ValueArray* defaults = round % 5 == 4 ? nullptr : sources[s];
                    ValueArrayFillUnwritten(defaults, gotValues, got);
                    // Follows the meaning of the flags: on entry a true flag marks a value that
                    // has been written. After inverting, true marks the ones still open, and just
                    // those take their default, so the copy has to come after the inversion.
                    InvertValueMask(want);
                    if (defaults != nullptr)
                        copyEntries(*defaults, *wantValues, *want, true);
                }
                if (op == 6)
                {
                    ValueArrayCopy(sources[s], gotValues, &other);
                    copyEntries(*sources[s], *wantValues, other, true);
                    // The second copy starts from the result of the first and uses the other
                    // length. That source and mask hold what an earlier pass left in them, or
                    // their initial values in the very first passes.
                    ValueArrayCopyInverseMask(sources[1 - s], gotValues, masks[1 - s]);
                    copyEntries(*sources[1 - s], *wantValues, *masks[1 - s], false);
                }
                // Masks and values are both compared after every operation, so a mask operation
                // that disturbs a value, or a copy that changes a flag, is caught as well.
                ASSERT_TRUE(SameValueBits(*want, *got));
                ASSERT_TRUE(SameValueBits(*wantValues, *gotValues));
                runs++;
            }
    EXPECT_EQ(50 * 2 * 8, runs);
    DestroyValueArray(wantValues, allocator);
    DestroyValueArray(gotValues, allocator);
    DestroyValueArrayMask(want, allocator);
    DestroyValueArrayMask(got, allocator);
    for (int s = 0; s < 2; s++)
    {
        DestroyValueArray(sources[s], allocator);
        DestroyValueArrayMask(masks[s], allocator);
    }
    DestroyValueArrayConstant(shortLayout, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}
