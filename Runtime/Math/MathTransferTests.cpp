// The stored forms of curves, gradients and the value types inside them
// through the streamed transferers and the describing transferer: exact
// bytes, the plain reader's one-block key read against the swapping reader's
// field-by-field read, damaged counts, and what readers must repair or
// invalidate afterwards.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"

namespace
{
// One line per node: indentation by level, name, type name, meta flags
// (and the version where it is not 1).
template<class T>
std::string DescribeLayout(T& value)
{
    // The proxy fills the tree from the value's own Transfer call, so the text shows the names and
    // flags a real transfer would pass. Tests compare it as one string, which makes field order
    // part of the check.
    TypeTree tree;
    ProxyTransfer proxy(tree, 0, &value, sizeof(value));
    proxy.Transfer(value, "Base");
    std::string text;
    for (size_t i = 0; i < tree.GetNodeCount(); i++)
    {
        const TypeTreeNode& node = tree.GetNode(i);
        text += std::string(node.m_Level * 2, ' ') + tree.GetString(node.m_NameStrOffset) + " " +
            tree.GetString(node.m_TypeStrOffset) + " " + std::to_string(node.m_MetaFlag) +
            (node.m_Version != 1 ? " v" + std::to_string(node.m_Version) : std::string()) + "\n";
    }
    return text;
}

// The fields differ from one another, so two swapped fields change the result. The infinite
// outSlope checks that a non-finite value passes through unaltered, and the two wrap modes differ
// so that pre and post cannot be confused.
AnimationCurve SampleCurve()
{
    AnimationCurve curve;
    curve.AddKey(KeyframeTpl<float>(0.0F, 1.0F, 0.5F, -0.25F));
    curve.AddKey(KeyframeTpl<float>(1.5F, -2.0F, 3.0F, std::numeric_limits<float>::infinity()));
    curve.AddKey(KeyframeTpl<float>(4.0F, 8.0F, 0.0F, 1.0F));
    curve.SetPreInfinity(kWrapModeLoop);
    curve.SetPostInfinity(kWrapModePingPong);
    curve.SetRotationOrder(2);
    return curve;
}

// Reads four bytes in the machine's own byte order. Copying them keeps the read valid at any
// offset, aligned or not.
uint32_t Word(const dynamic_array<uint8_t>& bytes, size_t at)
{
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}
}

TEST(MathTransfer, FloatCurveBytesAreCountKeysThenThreeInts)
{
    AnimationCurve curve = SampleCurve();
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(curve);
    // A count of 4 bytes, three keys of four floats (48) and three ints (12) make 64 bytes.
    ASSERT_EQ(4u + 3 * 16 + 3 * 4, bytes.size());
    EXPECT_EQ(3u, Word(bytes, 0));
    // Keys are their memory image: time, value, inSlope, outSlope.
    EXPECT_EQ(0, memcmp(bytes.data() + 4, curve.GetArray().data(), 3 * 16));
    // The keys end at 4 + 48 = 52. The wrap modes are stored in their internal form: kWrapModeLoop
    // is written as kInternalRepeat and kWrapModePingPong as kInternalPingPong.
    EXPECT_EQ(uint32_t(kInternalRepeat), Word(bytes, 52));
    EXPECT_EQ(uint32_t(kInternalPingPong), Word(bytes, 56));
    EXPECT_EQ(2u, Word(bytes, 60));

    dynamic_array<uint8_t> swapped = WriteToBytes<true>(curve);
    ASSERT_EQ(bytes.size(), swapped.size());
    // Everything in a float curve is four bytes wide, so the swapped form must be the plain one
    // with each word reversed. A field of another width would break this word-by-word comparison.
    for (size_t at = 0; at < bytes.size(); at += 4)
        EXPECT_EQ(__builtin_bswap32(Word(bytes, at)), Word(swapped, at)) << at;
}

TEST(MathTransfer, OneBlockKeyReadEqualsFieldByFieldRead)
{
    AnimationCurve source = SampleCurve();
    dynamic_array<uint8_t> plain = WriteToBytes<false>(source);
    dynamic_array<uint8_t> swapped = WriteToBytes<true>(source);

    AnimationCurve bulk, fieldwise;
    // The returned value is the position where reading ended. Comparing it with the size shows
    // that no bytes were left over, which equal curves alone would not show.
    EXPECT_EQ(plain.size(), ReadFromBytes<false>(plain, bulk));
    EXPECT_EQ(swapped.size(), ReadFromBytes<true>(swapped, fieldwise));
    EXPECT_TRUE(bulk == source);
    EXPECT_TRUE(fieldwise == source);
    EXPECT_TRUE(bulk == fieldwise);
    // A reader placed after other data keeps its place.
    dynamic_array<uint8_t> prefixed = WriteToBytes<false>(source, 8);
    AnimationCurve shifted;
    EXPECT_EQ(prefixed.size(), ReadFromBytes<false>(prefixed, shifted, 8));
    EXPECT_TRUE(shifted == source);
}

TEST(MathTransfer, VectorAndQuaternionCurvesRoundTrip)
{
    AnimationCurveVec3 vec;
    vec.AddKey(KeyframeTpl<Vector3f>(0.0F, Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9)));
    vec.AddKey(KeyframeTpl<Vector3f>(2.0F, Vector3f(-1, -2, -3)));
    vec.SetPostInfinity(kWrapModeLoop);
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(vec);
    // A vector key is a time and three vectors of 12 bytes, so 4 + 36 = 40.
    EXPECT_EQ(4u + 2 * 40 + 12, bytes.size());
    AnimationCurveVec3 vecBack;
    ReadFromBytes<false>(bytes, vecBack);
    EXPECT_TRUE(vecBack == vec);

    AnimationCurveQuat quat;
    quat.AddKey(KeyframeTpl<Quaternionf>(0.5F, Quaternionf(0, 0, 0, 1), Quaternionf(1, 2, 3, 4), Quaternionf(5, 6, 7, 8)));
    dynamic_array<uint8_t> qbytes = WriteToBytes<true>(quat);
    // A quaternion key is a time and three quaternions of 16 bytes, so 4 + 48 = 52.
    EXPECT_EQ(4u + 52 + 12, qbytes.size());
    AnimationCurveQuat quatBack;
    ReadFromBytes<true>(qbytes, quatBack);
    EXPECT_TRUE(quatBack == quat);
}

TEST(MathTransfer, DamagedKeyCountReadsAsNoKeys)
{
    AnimationCurve source = SampleCurve();
    // 4 keys are 64 bytes, more than the 60 after the count: a key is
    // counted at its stored 16 bytes in either byte order.
    for (uint32_t badCount : { 4u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu })
    {
        dynamic_array<uint8_t> bytes = WriteToBytes<false>(source);
        // Only the count at offset 0 is changed; the 60 bytes behind it stay intact. The two
        // largest counts also cover a byte size that overflows 32 bits and a count that is
        // negative when read as an int.
        memcpy(bytes.data(), &badCount, 4);
        SerializeLogCapture log;
        // The target begins with three keys, so a count of 0 shows that the failed read also
        // discards what was there before.
        AnimationCurve plainRead = SampleCurve();
        ReadFromBytes<false>(bytes, plainRead);
        EXPECT_EQ(0, plainRead.GetKeyCount()) << badCount;

        dynamic_array<uint8_t> swapped = WriteToBytes<true>(source);
        // The bad count is reversed as well, so that the swapping reader sees the same number as
        // the plain one.
        const uint32_t badSwapped = __builtin_bswap32(badCount);
        memcpy(swapped.data(), &badSwapped, 4);
        AnimationCurve swappedRead = SampleCurve();
        ReadFromBytes<true>(swapped, swappedRead);
        EXPECT_EQ(0, swappedRead.GetKeyCount()) << badCount;
    }
}

TEST(MathTransfer, ReadingInvalidatesTheCaches)
{
    AnimationCurve target;
    target.AddKey(KeyframeTpl<float>(0.0F, 100.0F));
    target.AddKey(KeyframeTpl<float>(10.0F, 100.0F));
    // Evaluating before the read fills the caches from a flat curve of value 100. If reading left
    // them valid, the same time of 0.5 would still give 100 afterwards instead of the source's
    // value.
    EXPECT_EQ(100.0F, target.Evaluate(0.5F));
    EXPECT_EQ(100.0F, target.EvaluateClamp(0.5F));

    AnimationCurve source = SampleCurve();
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(source);
    ReadFromBytes<false>(bytes, target);
    EXPECT_EQ(source.EvaluateWithoutCache(0.5F), target.EvaluateWithoutCache(0.5F));
    // Evaluation without a cache must match exactly, because both curves hold the same keys. The
    // cached paths are allowed a difference of 1e-5.
    EXPECT_NEAR(source.EvaluateWithoutCache(0.5F), target.Evaluate(0.5F), 1e-5F);
    EXPECT_NEAR(source.EvaluateWithoutCache(0.5F), target.EvaluateClamp(0.5F), 1e-5F);
}

TEST(MathTransfer, CurveLayoutNamesAndFlags)
{
    AnimationCurve curve;
    EXPECT_EQ("Base AnimationCurve 0 v2\n"
              "  m_Curve vector 1\n"
              "    Array Array 1\n"
              "      size int 1\n"
              "      data Keyframe 1\n"
              "        time float 1\n"
              "        value float 1\n"
              "        inSlope float 1\n"
              "        outSlope float 1\n"
              "  m_PreInfinity int 1\n"
              "  m_PostInfinity int 1\n"
              "  m_RotationOrder int 1\n",
              DescribeLayout(curve));

    AnimationCurveQuat quat;
    const std::string quatLayout = DescribeLayout(quat);
    // 2097153 is 0x200001, that is kMathValueStructMetaFlag together with kMathFieldMetaFlag. Both
    // the quaternion and its components carry it, while float values carry 1 alone.
    EXPECT_NE(std::string::npos, quatLayout.find("        value Quaternionf 2097153\n          x float 2097153\n")) << quatLayout;
}

TEST(MathTransfer, GradientBytesKeepColourBytesInOrderInEitherByteOrder)
{
    GradientNEW g;
    const GradientNEW::ColorKey keys[] = { GradientNEW::ColorKey(ColorRGBAf(1.0F, 0.0F, 0.5F, 1.0F), 0.0F),
                                           GradientNEW::ColorKey(ColorRGBAf(0.0F, 1.0F, 0.0F, 1.0F), 0.75F) };
    g.SetColorKeys(keys, 2);
    for (bool swap : { false, true })
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(g) : WriteToBytes<false>(g);
        // 8 colours, 16 times, 2 counts, padding to 4.
        ASSERT_EQ(32u + 32u + 2u + 2u, bytes.size());
        // The first colour is stored as the bytes r, g, b, a, with 0.5 as 0x80. These four
        // expectations are the same for both byte orders: a colour is never reversed as one 32-bit
        // word.
        EXPECT_EQ(0xFF, bytes[0]);
        EXPECT_EQ(0x00, bytes[1]);
        EXPECT_EQ(0x80, bytes[2]);
        EXPECT_EQ(0xFF, bytes[3]);
        // The times follow the 32 colour bytes at two bytes each, so the second colour time is at
        // 34. Unlike the colours they are swapped, and the high byte then comes first.
        const uint16_t ctime1 = swap ? uint16_t(bytes[34] << 8 | bytes[35]) : uint16_t(bytes[35] << 8 | bytes[34]);
        EXPECT_EQ(NormalizedToWord(0.75F), ctime1);
        // The counts follow 16 times of two bytes each: 32 + 32 = 64. The colour count is at 64
        // and the alpha count at 65.
        EXPECT_EQ(2, bytes[64]);
        EXPECT_EQ(2, bytes[65]);

        GradientNEW back;
        if (swap)
            ReadFromBytes<true>(bytes, back);
        else
            ReadFromBytes<false>(bytes, back);
        for (float t : { 0.0F, 0.3F, 0.75F, 1.0F })
            EXPECT_EQ(g.Evaluate(t), back.Evaluate(t)) << t;
    }
}

TEST(MathTransfer, StoredGradientKeyCountsAreCompleted)
{
    GradientNEW g;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(g);
    struct Row { uint8_t stored; int read; };
    // Stored counts below 2 read as 2, those above 8 read as 8, and those between are kept.
    // Evaluation blends between two keys and there is room for eight, so neither limit may be
    // passed.
    const Row rows[] = { { 0, 2 }, { 1, 2 }, { 5, 5 }, { 8, 8 }, { 9, 8 }, { 255, 8 } };
    for (const Row& row : rows)
    {
        bytes[64] = row.stored;
        bytes[65] = row.stored;
        GradientNEW back;
        ReadFromBytes<false>(bytes, back);
        EXPECT_EQ(row.read, back.GetNumColorKeys()) << int(row.stored);
        EXPECT_EQ(row.read, back.GetNumAlphaKeys()) << int(row.stored);
        // The result is not compared; the call exercises evaluation with the completed counts.
        back.Evaluate(0.5F);
        OptimizedGradient flat;
        back.InitializeOptimized(flat);
        // Eight colour times and eight alpha times, all different, would make 16 entries, the most
        // a flattened gradient can need.
        EXPECT_LE(flat.count, 16u);
    }
}

TEST(MathTransfer, GradientAndColourLayouts)
{
    GradientNEW g;
    const std::string layout = DescribeLayout(g);
    // A find result of 0 ties the expected text to the start of the layout, while the check below
    // accepts its text at any position.
    EXPECT_EQ(0u, layout.find("Base GradientNEW 32768\n  key0 ColorRGBA 1 v2\n    rgba unsigned int 1\n  key1 ColorRGBA 1 v2\n")) << layout;
    // The padding after the counts shows as align-after on the last field.
    EXPECT_NE(std::string::npos, layout.find("  atime7 UInt16 1\n  m_NumColorKeys UInt8 1\n  m_NumAlphaKeys UInt8 16385\n")) << layout;

    ColorRGBAf c(0.1F, 0.2F, 0.3F, 0.4F);
    // As the root, the colour has only kMathValueStructMetaFlag (2097152), and its components add
    // kMathFieldMetaFlag. The components of Vector3f further down do not add it.
    EXPECT_EQ("Base ColorRGBA 2097152\n  r float 2097153\n  g float 2097153\n  b float 2097153\n  a float 2097153\n", DescribeLayout(c));
    dynamic_array<uint8_t> bytes = WriteToBytes<true>(c);
    // Begins with other values, so equality can only come from the bytes read.
    ColorRGBAf back(0, 0, 0, 0);
    ReadFromBytes<true>(bytes, back);
    EXPECT_EQ(c, back);
    Vector3f v(1, 2, 3);
    EXPECT_EQ("Base Vector3f 2097152\n  x float 2097152\n  y float 2097152\n  z float 2097152\n", DescribeLayout(v));
}

// Float keys claim that their stored form is their four words: the one-block
// read (reversed in one pass from the other byte order) equals the field-by-
// field one on every damaged and truncated form.
TEST(MathTransfer, OneBlockKeyArraysEqualFieldByFieldOnDamagedAndTruncatedBytes)
{
    const AnimationCurve curve = SampleCurve();
    // The helper takes a bare key array, so the keys are copied out of the curve, without its wrap
    // modes and rotation order.
    dynamic_array<KeyframeTpl<float> > keys(kMemTempAlloc);
    for (const KeyframeTpl<float>& key : curve.GetArray())
        keys.push_back(key);
    for (bool swap : {false, true})
    {
        // Each entry describes one disagreement between the two ways of reading. An empty list is
        // a pass, and otherwise the message gives the number of entries and the first one.
        const std::vector<std::string> disagreements = swap ? BlockAndFieldByFieldDisagreements<true>(keys)
                                                            : BlockAndFieldByFieldDisagreements<false>(keys);
        EXPECT_TRUE(disagreements.empty()) << swap << ": " << disagreements.size() << (disagreements.empty() ? "" : " first " + disagreements[0]);
    }
}
