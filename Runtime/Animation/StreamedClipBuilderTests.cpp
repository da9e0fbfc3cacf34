// The streamed and dense clip builders: key streams checked word by word
// against hand-computed frames (hold keys before and after a curve, the
// cubic of a segment, frames shared by equal times), dense frame counts and
// clamped samples, and a sampled sine that the core's own sampling gives
// back at 100 times between its keys.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include "Runtime/Animation/StreamedClipBuilder.h"
#include "Runtime/anivora/AnivoraTestSupport.h"

using namespace anivora;
using namespace anivora::animation;

namespace
{
    const float kLowest = -3.4028235e38F;
    const float kInfinity = std::numeric_limits<float>::infinity();

    uint32_t Word(float f)
    {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }

    // The stores link their arrays by 32-bit offsets: the clip record lives
    // in the allocator beside them.
    struct StreamFixture
    {
        test::CountingAllocator allocator;
        Clip* record = CreateClipSimple(0, allocator);
        StreamedClip& clip = record->m_StreamedClip;
        StreamedClipBuilder* builder;
        explicit StreamFixture(uint32_t curves) : builder(CreateStreamedClipBuilder(curves, 8)) {}
        ~StreamFixture()
        {
            DestroyStreamedClipBuilder(builder);
            DestroyClip(record, allocator);
            EXPECT_EQ(0, allocator.live);
        }
        std::vector<uint32_t> Write()
        {
            EXPECT_TRUE(CreateStreamClipConstant(builder, clip, allocator));
            return std::vector<uint32_t>(clip.data.Get(), clip.data.Get() + clip.dataSize);
        }
    };

    // Frame header and keys as the stream holds them.
    void AppendFrame(std::vector<uint32_t>& w, float time, const std::vector<std::vector<float> >& keys)
    {
        w.push_back(Word(time));
        w.push_back(uint32_t(keys.size()));
        for (const std::vector<float>& k : keys)
        {
            w.push_back(uint32_t(int32_t(k[0])));
            for (int c = 1; c < 5; c++)
                w.push_back(Word(k[c]));
        }
    }

    AnimationCurveTpl<float> FloatCurve(const std::vector<KeyframeTpl<float> >& keys)
    {
        AnimationCurveTpl<float> curve;
        for (const KeyframeTpl<float>& k : keys)
            curve.AddKey(k);
        return curve;
    }
}

TEST(ClipBuilderStreamed, OneKeyHoldsItsValueBeforeAndAfterIt)
{
    StreamFixture f(1);
    AddCurveToStreamedClip(f.builder, 0, FloatCurve({KeyframeTpl<float>(2.0F, 5.0F)}));
    ASSERT_EQ(2u, f.builder->keys.size());
    EXPECT_EQ(kLowest, f.builder->keys[0].time);
    EXPECT_EQ(2.0F, f.builder->keys[1].time);
    for (const BuildCurveKey& k : f.builder->keys)
    {
        EXPECT_EQ(0, k.curveIndex);
        EXPECT_EQ(0.0F, k.c0);
        EXPECT_EQ(0.0F, k.c1);
        EXPECT_EQ(0.0F, k.c2);
        EXPECT_EQ(5.0F, k.c3);
    }
    // A first key already at the lowest time needs no leading hold.
    StreamFixture g(1);
    AddCurveToStreamedClip(g.builder, 0, FloatCurve({KeyframeTpl<float>(kLowest, 1.0F), KeyframeTpl<float>(0.0F, 2.0F)}));
    ASSERT_EQ(2u, g.builder->keys.size());
    EXPECT_EQ(kLowest, g.builder->keys[0].time);
    EXPECT_EQ(0.0F, g.builder->keys[1].time);
}

TEST(ClipBuilderStreamed, KeyStreamsMatchTheirFramesWordByWord)
{
    {
        // The segment between (0, 1) and (1, 3) with flat slopes: -4 d^3 + 6 d^2 + 1.
        StreamFixture f(1);
        AddCurveToStreamedClip(f.builder, 0, FloatCurve({KeyframeTpl<float>(0.0F, 1.0F), KeyframeTpl<float>(1.0F, 3.0F)}));
        std::vector<uint32_t> expected;
        AppendFrame(expected, kLowest, {{0, 0, 0, 0, 1}});
        AppendFrame(expected, 0.0F, {{0, -4, 6, 0, 1}});
        AppendFrame(expected, 1.0F, {{0, 0, 0, 0, 3}});
        AppendFrame(expected, kInfinity, {});
        EXPECT_EQ(23u, expected.size());
        EXPECT_EQ(expected, f.Write());
        EXPECT_EQ(1u, f.clip.curveCount);
    }
    {
        // Two curves added in reverse order still come out by curve index in each frame.
        StreamFixture f(2);
        AddCurveToStreamedClip(f.builder, 1, FloatCurve({KeyframeTpl<float>(0.0F, 7.0F), KeyframeTpl<float>(1.0F, 7.0F)}));
        AddCurveToStreamedClip(f.builder, 0, FloatCurve({KeyframeTpl<float>(0.0F, 2.0F), KeyframeTpl<float>(1.0F, 2.0F)}));
        const std::vector<uint32_t> words = f.Write();
        ASSERT_EQ(38u, words.size());
        std::vector<uint32_t> expected;
        AppendFrame(expected, kLowest, {{0, 0, 0, 0, 2}, {1, 0, 0, 0, 7}});
        AppendFrame(expected, 0.0F, {{0, 0, 0, 0, 2}, {1, 0, 0, 0, 7}});
        AppendFrame(expected, 1.0F, {{0, 0, 0, 0, 2}, {1, 0, 0, 0, 7}});
        AppendFrame(expected, kInfinity, {});
        EXPECT_EQ(expected, words);
    }
    {
        StreamFixture f(0);
        std::vector<uint32_t> expected;
        AppendFrame(expected, kInfinity, {});
        EXPECT_EQ(expected, f.Write());
    }
}

TEST(ClipBuilderStreamed, PositiveAndNegativeZeroShareAFrame)
{
    StreamFixture f(2);
    AddCurveToStreamedClip(f.builder, 0, FloatCurve({KeyframeTpl<float>(0.0F, 1.0F)}));
    AddCurveToStreamedClip(f.builder, 1, FloatCurve({KeyframeTpl<float>(-0.0F, 1.0F)}));
    const std::vector<uint32_t> words = f.Write();
    // Lowest frame (2 keys), the zero frame (2 keys), the end frame.
    ASSERT_EQ(2u + 10u + 2u + 10u + 2u, words.size());
    EXPECT_EQ(2u, words[13]);
}

TEST(ClipBuilderStreamed, VectorQuaternionAndIntegerCurvesTakeTheirComponents)
{
    StreamFixture f(8);
    AnimationCurveTpl<Vector3f> position;
    position.AddKey(KeyframeTpl<Vector3f>(0.0F, Vector3f(1.0F, 2.0F, 3.0F)));
    AnimationCurveTpl<Quaternionf> rotation;
    rotation.AddKey(KeyframeTpl<Quaternionf>(0.0F, Quaternionf(0.1F, 0.2F, 0.3F, 0.4F)));
    AddCurveToStreamedClip(f.builder, 0, position);
    AddCurveToStreamedClip(f.builder, 3, rotation);
    const float times[3] = {5.0F, 1.0F, 2.0F};
    const int32_t values[3] = {7, -1, 9};
    AddIntegerCurveToStreamedClip(f.builder, 7, times, values, 3);
    // Two holds per vector and quaternion component, one key per integer key.
    ASSERT_EQ(2u * 3 + 2u * 4 + 3u, f.builder->keys.size());
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(float(c + 1), f.builder->keys[c].c3) << c;
    EXPECT_EQ(0.4F, f.builder->keys[6 + 3].c3);
    const BuildCurveKey* integers = f.builder->keys.data() + 14;
    EXPECT_EQ(kLowest, integers[0].time);  // the first key's time is not used
    EXPECT_EQ(2.0F, integers[2].time);
    int32_t bits;
    std::memcpy(&bits, &integers[1].c3, 4);
    EXPECT_EQ(-1, bits);
    EXPECT_EQ(7, integers[1].curveIndex);
}

TEST(ClipBuilderDense, FrameCountsCoverTheRangeAndSamplesHoldTheEnds)
{
    struct Case
    {
        float begin, end, rate;
        int32_t frames;
    };
    const Case cases[] = {
        {0.0F, 1.0F, 30.0F, 31}, {0.0F, 0.5F, 30.0F, 16}, {0.0F, 0.51F, 30.0F, 17},
        {1.0F, 1.0F, 30.0F, 2}, {2.0F, 1.0F, 30.0F, 2}, {0.0F, kInfinity, 30.0F, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases)
    {
        test::CountingAllocator allocator;
        Clip* record = CreateClipSimple(0, allocator);
        DenseClip& clip = record->m_DenseClip;
        const bool made = CreateDenseClip(clip, 0, c.begin, c.end, c.rate, allocator);
        EXPECT_TRUE(made);
        EXPECT_EQ(c.frames, clip.m_FrameCount) << c.begin << " " << c.end;
        EXPECT_TRUE(clip.m_SampleArray.IsNull());
        DestroyClip(record, allocator);
    }

    test::CountingAllocator allocator;
    Clip* record = CreateClipSimple(0, allocator);
    DenseClip& clip = record->m_DenseClip;
    ASSERT_TRUE(CreateDenseClip(clip, 2, 0.0F, 1.0F, 4.0F, allocator));
    ASSERT_EQ(5, clip.m_FrameCount);
    ASSERT_EQ(10u, clip.m_SampleArraySize);
    // A curve ending at 0.5 holds its last value on the later frames.
    AddCurveToDenseClip(clip, 1, FloatCurve({KeyframeTpl<float>(0.0F, 0.0F, 2.0F, 2.0F), KeyframeTpl<float>(0.5F, 1.0F, 2.0F, 2.0F)}));
    const float expected[5] = {0.0F, 0.5F, 1.0F, 1.0F, 1.0F};
    for (int f = 0; f < 5; f++)
    {
        EXPECT_EQ(0.0F, clip.m_SampleArray[f * 2]);
        EXPECT_NEAR(expected[f], clip.m_SampleArray[f * 2 + 1], 1e-6F) << f;
    }
    // A curve too wide for the store writes nothing.
    AnimationCurveTpl<Vector3f> wide;
    wide.AddKey(KeyframeTpl<Vector3f>(0.0F, Vector3f(9.0F, 9.0F, 9.0F)));
    AddCurveToDenseClip(clip, 0, wide);
    EXPECT_EQ(0.0F, clip.m_SampleArray[0]);
    DestroyClip(record, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(ClipBuilderEndToEnd, ASampledSineComesBackThroughTheCoresSampling)
{
    // y = sin(pi t) keyed every 1/30 s with exact slopes: the Hermite
    // segments stay well inside 1e-5 of the sine between keys.
    const float pi = 3.14159265358979F;
    AnimationCurveTpl<float> streamedCurve;
    for (int i = 0; i <= 60; i++)
    {
        const double t = i / 30.0;
        const float slope = float(M_PI * std::cos(M_PI * t));
        streamedCurve.AddKey(KeyframeTpl<float>(float(t), float(std::sin(M_PI * t)), slope, slope));
    }
    test::CountingAllocator allocator;
    Clip* clip = CreateClipSimple(0, allocator);
    StreamedClipBuilder* builder = CreateStreamedClipBuilder(1, 128);
    AddCurveToStreamedClip(builder, 0, streamedCurve);
    ASSERT_TRUE(CreateStreamClipConstant(builder, clip->m_StreamedClip, allocator));
    DestroyStreamedClipBuilder(builder);
    ASSERT_TRUE(ValidateClip(*clip, "sine"));

    ClipMemory* memory = CreateClipMemory(clip, allocator);
    ClipOutput* output = CreateClipOutput(clip, allocator);
    for (int i = 0; i < 100; i++)
    {
        const float t = 2.0F * (float(i) + 0.37F) / 100.0F;
        ClipInput input;
        input.m_Time = t;
        EvaluateClip(clip, &input, memory, output);
        EXPECT_NEAR(std::sin(double(pi) * t), output->m_Values[0], 1e-5) << t;
    }
    DestroyClipOutput(output, allocator);
    DestroyClipMemory(memory, allocator);
    DestroyClip(clip, allocator);
    EXPECT_EQ(0, allocator.live);
}
