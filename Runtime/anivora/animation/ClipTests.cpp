// Runtime clips: key streams written here word by word (8 + 20 K bytes per
// frame) and sampled against the cubic formula, the seek's reading pattern
// (equal, forward, backward), dense interpolation and extrapolation at its
// edges, constants, four-curve groups against one-by-one evaluation,
// damaged stores refused by validation, and the stored form, whose writing
// leaves a null binding null.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/memory/InPlaceAllocator.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;

namespace
{
    const float kInfinity = std::numeric_limits<float>::infinity();
    // A key at this time is already current for every finite sample time.
    const float kLowest = -3.4028235e38F;

    uint32_t FloatWord(float f)
    {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }

    // One key as the stream stores it: the curve's index, then its cubic with the highest power
    // first, so c[3] is the value at the key's time.
    struct Key
    {
        uint32_t curve;
        float c[4];
    };

    // Builds a key stream frame by frame; End adds the +infinity frame.
    struct KeyStreamWriter
    {
        std::vector<uint32_t> words;
        // Writes whatever it is given, without checking time order or curve indices.
        void Frame(float time, const std::vector<Key>& keys)
        {
            words.push_back(FloatWord(time));
            words.push_back(uint32_t(keys.size()));
            for (const Key& k : keys)
            {
                words.push_back(k.curve);
                for (float c : k.c)
                    words.push_back(FloatWord(c));
            }
        }
        // Adds exactly two words, the time and a key count of 0. The damaged streams below depend
        // on this when they change the last word or drop the last two.
        void End() { Frame(kInfinity, {}); }
    };

    // Owns one clip and the counting allocator behind it. Whatever else a test takes from this
    // allocator must be given back before the fixture goes out of scope, since the destructor
    // expects no live allocation once the clip is gone.
    struct ClipFixture
    {
        test::CountingAllocator allocator;
        Clip* clip = nullptr;
        ClipFixture() { clip = CreateClipSimple(0, allocator); }
        ~ClipFixture()
        {
            DestroyClip(clip, allocator);
            EXPECT_EQ(0, allocator.live);
        }
        // A failed ASSERT in these setters leaves only the setter, not the calling test.
        void SetStream(const std::vector<uint32_t>& words, uint32_t curves)
        {
            ASSERT_TRUE(AllocateLinkedArrayFrom(clip->m_StreamedClip.data, words));
            clip->m_StreamedClip.dataSize = uint32_t(words.size());
            clip->m_StreamedClip.curveCount = curves;
        }
        // Samples are stored frame by frame: curve c of frame f is at f * curves + c. The frame
        // and curve counts are taken as given while the array size comes from the samples, so a
        // test can make them disagree.
        void SetDense(int32_t frames, uint32_t curves, float rate, float begin, const std::vector<float>& samples)
        {
            ASSERT_TRUE(AllocateLinkedArrayFrom(clip->m_DenseClip.m_SampleArray, samples));
            clip->m_DenseClip.m_SampleArraySize = uint32_t(samples.size());
            clip->m_DenseClip.m_FrameCount = frames;
            clip->m_DenseClip.m_CurveCount = curves;
            clip->m_DenseClip.m_SampleRate = rate;
            clip->m_DenseClip.m_BeginTime = begin;
        }
        void SetConstants(const std::vector<float>& values)
        {
            ASSERT_TRUE(CreateConstantClip(clip->m_ConstantClip, uint32_t(values.size()), allocator));
            for (size_t i = 0; i < values.size(); i++)
                clip->m_ConstantClip.data[i] = values[i];
        }
        template<class T>
        bool AllocateLinkedArrayFrom(OffsetPtr<T>& pointer, const std::vector<T>& values)
        {
            // The earlier array goes first, so a setter can be called twice on one clip without a
            // leak. Empty values then allocate nothing and still count as success.
            allocator.Deallocate(pointer);
            if (values.empty())
                return true;
            T* elements = allocator.ConstructArray<T>(values.size(), T(), 4);
            std::memcpy(elements, values.data(), values.size() * sizeof(T));
            return pointer.Set(elements);
        }
    };

    // Results are compared with EXPECT_EQ, so the order of the operations matters: a regrouped
    // formula may round differently in the last bit.
    float Cubic(const Key& k, float x) { return ((k.c[0] * x + k.c[1]) * x + k.c[2]) * x + k.c[3]; }
}

// One memory is carried through all the cases, so their order is part of the test: four steps
// forward, then one back.
TEST(AnivoraClip, StreamedCurvesFollowTheirCurrentKeysCubic)
{
    ClipFixture f;
    // Worked values: b0 at x = 0.25 is ((0.25 - 2) * 0.25 + 0.5) * 0.25 + 3 = 3.015625, and a1 at
    // x = 1 is 0.5 + 0.25 - 1 + 7 = 6.75. a0 has only a slope and a constant, so its value stays
    // finite even at x near 3.4e38.
    const Key a0{0, {0.0F, 0.0F, 1.0F, 2.0F}}, b0{1, {1.0F, -2.0F, 0.5F, 3.0F}}, a1{0, {0.5F, 0.25F, -1.0F, 7.0F}};
    KeyStreamWriter w;
    w.Frame(kLowest, {a0});  // curve 2 gets no key at all
    w.Frame(0.5F, {b0});
    w.Frame(1.0F, {a1});
    w.End();
    f.SetStream(w.words, 3);
    // Two header words per frame, four frames, and five words for each of the three keys: 23.
    EXPECT_EQ(2u + 5 + 2 + 5 + 2 + 5 + 2, w.words.size());
    ClipMemory* memory = CreateClipMemory(f.clip, f.allocator);
    ClipOutput* output = CreateClipOutput(f.clip, f.allocator);
    ASSERT_TRUE(memory != nullptr && output != nullptr);
    // Earlier than any finite time, so the first sample is a forward seek from the stream's start.
    EXPECT_EQ(-kInfinity, memory->m_StreamedClipCache.m_LastTime);

    struct Case
    {
        float time, a, b;
    };
    const Case cases[] = {
        {0.25F, Cubic(a0, 0.25F - kLowest), 0.0F},  // b has no key yet
        {0.5F, Cubic(a0, 0.5F - kLowest), Cubic(b0, 0.0F)},
        {0.75F, Cubic(a0, 0.75F - kLowest), Cubic(b0, 0.25F)},
        {2.0F, Cubic(a1, 1.0F), Cubic(b0, 1.5F)},
        {0.6F, Cubic(a0, 0.6F - kLowest), Cubic(b0, 0.1F)},  // backwards: replayed from the start
    };
    for (const Case& c : cases)
    {
        ClipInput input{c.time};
        // A stale value, so the 0 expected below shows that a curve without a key is written and
        // not skipped.
        output->m_Values[2] = 99.0F;
        EvaluateClip(f.clip, &input, memory, output);
        EXPECT_EQ(c.a, output->m_Values[0]) << c.time;
        EXPECT_EQ(c.b, output->m_Values[1]) << c.time;
        EXPECT_EQ(0.0F, output->m_Values[2]) << c.time;
        // The memory already stands at this time, so the single-curve path works from the same
        // cached coefficients.
        EXPECT_EQ(c.b, EvaluateClipAtIndex(f.clip, &input, memory, 1)) << c.time;
    }
    DestroyClipMemory(memory, f.allocator);
    DestroyClipOutput(output, f.allocator);
}

// Checks the seek through its read offset, which is in bytes, and through the cached constant term
// of curve 0.
TEST(AnivoraClip, SeekingReadsEachFramePassedOnceAndRewindsOnlyBackwards)
{
    ClipFixture f;
    KeyStreamWriter w;
    // Even frames key curve 0 and odd ones curve 1, each with its frame number as a constant.
    // Curve 0 thus shows the last even frame passed.
    for (int i = 0; i < 10; i++)
        w.Frame(float(i), {Key{uint32_t(i % 2), {0.0F, 0.0F, 0.0F, float(i)}}});
    w.End();
    f.SetStream(w.words, 2);
    // Two header words and one key of five words, 28 bytes.
    const uint32_t frameBytes = (2 + 5) * 4;
    ClipMemory* memory = CreateClipMemory(f.clip, f.allocator);
    StreamedClipMemory& m = memory->m_StreamedClipCache;
    struct Step
    {
        float time;
        uint32_t offset;  // after the seek
        float curve0;
    };
    // At 3.5 the frames 0 to 3 have been read, so the offset is 4 * 28 = 112 and curve 0 holds 2
    // from frame 2, frame 3 having keyed curve 1. Going back to 1.0 reads frames 0 and 1 again,
    // which gives offset 56 and the value 0. The steps share one memory and must stay in this
    // order.
    const Step steps[] = {
        {-1.0F, 0, 0.0F},            // before the first frame: nothing read
        {3.5F, 4 * frameBytes, 2.0F},  // frames 0-3
        {3.5F, 4 * frameBytes, 2.0F},  // the same time: nothing read
        {4.0F, 5 * frameBytes, 4.0F},  // a frame applies at its own time
        {9.5F, 10 * frameBytes, 8.0F},
        {100.0F, 10 * frameBytes, 8.0F},  // the +infinity frame is never passed
        {1.0F, 2 * frameBytes, 0.0F},  // earlier: replayed from offset 0
    };
    for (const Step& s : steps)
    {
        SeekClip(f.clip->m_StreamedClip, m, s.time);
        EXPECT_EQ(s.offset, m.m_ReadOffset) << s.time;
        EXPECT_EQ(s.time, m.m_LastTime);
        EXPECT_EQ(s.curve0, m.Coefficient(0, 3)) << s.time;
    }
    // Equal time: a changed cache stays as it is (no frame re-read).
    m.Coefficient(0, 3) = -5.0F;
    // Reading frame 0 again would put 0 back, so a surviving -5 shows that nothing was read.
    SeekClip(f.clip->m_StreamedClip, m, 1.0F);
    EXPECT_EQ(-5.0F, m.Coefficient(0, 3));
    DestroyClipMemory(memory, f.allocator);
}

// Seven curves make one full group of four and a remainder of three, so both ways through the
// grouped sampling are compared with the single one.
TEST(AnivoraClip, FourCurveGroupsGiveTheBitsOfOneByOne)
{
    ClipFixture f;
    KeyStreamWriter w;
    std::vector<Key> first, second;
    for (uint32_t c = 0; c < 7; c++)
    {
        first.push_back(Key{c, {0.1F * c, -0.3F, 1.7F / (c + 1), 0.2F * c}});
        second.push_back(Key{c, {-0.05F * c, 0.7F, 0.3F, 1.0F + c}});
    }
    // With these slopes the cubics overflow to infinity in single precision at t = 0.1, where x is
    // about 3.4e38. The two paths must agree there too.
    w.Frame(kLowest, first);
    w.Frame(0.37F, second);
    w.End();
    f.SetStream(w.words, 7);
    // Separate memories, so each path does its own seeking and neither profits from coefficients
    // the other has loaded.
    ClipMemory* grouped = CreateClipMemory(f.clip, f.allocator);
    ClipMemory* single = CreateClipMemory(f.clip, f.allocator);
    float out[7];
    for (float t : {0.1F, 0.37F, 0.9F, 3.3F})
    {
        SampleClip(f.clip->m_StreamedClip, grouped->m_StreamedClipCache, t, out);
        for (uint32_t c = 0; c < 7; c++)
        {
            const float one = SampleClipAtIndex(f.clip->m_StreamedClip, single->m_StreamedClipCache, t, c);
            // Compared as bits because a float comparison would accept 0 against -0.
            uint32_t a, b;
            std::memcpy(&a, &out[c], 4);
            std::memcpy(&b, &one, 4);
            EXPECT_EQ(b, a) << t << " curve " << c;
        }
    }
    DestroyClipMemory(grouped, f.allocator);
    DestroyClipMemory(single, f.allocator);
}

// Curves sampled as a set (the dense frames found once) give the bits of
// the curves sampled one by one, over index sets mixing key-stream, dense
// and constant curves and indices past the clip, at times inside, between,
// on and beyond the frames and not finite, with full memories and ones
// holding fewer curves, and on a damaged dense store that has no frames.
TEST(AnivoraClip, CurveSetsGiveTheBitsOfOneByOne)
{
    // The generator is seeded inside this loop, so the sound and the damaged store are asked for
    // the same index sets.
    for (const bool damaged : {false, true})
    {
        ClipFixture f;
        KeyStreamWriter w;
        w.Frame(kLowest, {Key{0, {0.1F, -0.3F, 1.7F, 0.2F}}, Key{1, {-0.05F, 0.7F, 0.3F, 1.0F}}});
        w.Frame(0.37F, {Key{0, {0.2F, 0.1F, -1.0F, 2.0F}}, Key{1, {0.0F, 0.5F, 0.5F, -1.0F}}});
        w.End();
        // Indices run through the stores in order: 0 and 1 from the key stream, 2 to 6 dense, 7 to
        // 9 constant, ten in total.
        f.SetStream(w.words, 2);
        std::vector<float> samples;
        for (int frame = 0; frame < 12; frame++)
            for (int c = 0; c < 5; c++)
                samples.push_back(std::sin(0.7F * float(frame) + 1.3F * float(c)) * (1.0F + float(c)));
        f.SetDense(damaged ? 13 : 12, 5, 30.0F, 0.1F, samples);  // 13 frames: more than the store holds
        f.SetConstants({3.0F, -4.0F, 5.5F});
        const uint32_t total = GetClipCurveCount(*f.clip);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The dense frames lie at 0.1 + f / 30, the last (f = 11) near 0.4667, and 0.37 is the
        // stream's second key. The list is walked in a circle, so going from its end to its start
        // also makes the memories seek backwards.
        const float times[] = {-1.0F, 0.0F, 0.1F, 0.1F + 1.0F / 30.0F, 0.123F, 0.2F, 0.37F, 0.41F, 0.45F, 0.4666667F, 2.0F, kInfinity, -kInfinity, nan};
        uint32_t seed = 129;
        auto next = [&seed]() {
            // A small repeatable generator that relies on unsigned wraparound. The low bits of
            // such a sequence repeat after a few steps, so they are shifted out before the modulo
            // is taken.
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        // Room for all curves, for one, and for none: a memory too small for the clip must give
        // the same answers on both paths.
        for (const int32_t memoryCurves : {int32_t(total), 1, 0})
        {
            ClipMemory* grouped = CreateClipMemory(f.clip, memoryCurves, f.allocator);
            ClipMemory* single = CreateClipMemory(f.clip, memoryCurves, f.allocator);
            for (int round = 0; round < 60; round++)
            {
                uint32_t indices[9];
                // 0 to 9 indices, which fits the arrays of nine. An empty set is a valid request,
                // and an index may occur twice.
                const uint32_t count = next() % 10;
                // Two values beyond the last curve are included: with ten curves, 10 and 11.
                for (uint32_t i = 0; i < count; i++)
                    indices[i] = next() % (total + 2);
                // The second half of the rounds shifts the times by 0.01, off the exact frame and
                // key times. The infinities and the NaN are unchanged by it.
                ClipInput input{times[size_t(round) % (sizeof(times) / sizeof(times[0]))] + (round >= 30 ? 0.01F : 0.0F)};
                float out[9];
                EvaluateClipAtIndices(f.clip, &input, grouped, indices, count, out);
                for (uint32_t i = 0; i < count; i++)
                {
                    const float one = EvaluateClipAtIndex(f.clip, &input, single, indices[i]);
                    // Bits again: a NaN result would never equal itself as a float.
                    uint32_t a, b;
                    std::memcpy(&a, &out[i], 4);
                    std::memcpy(&b, &one, 4);
                    EXPECT_EQ(b, a) << "time " << input.m_Time << " curve " << indices[i] << " memory " << memoryCurves
                                    << (damaged ? " damaged" : "");
                }
            }
            DestroyClipMemory(grouped, f.allocator);
            DestroyClipMemory(single, f.allocator);
        }
    }
}

// The position in frames is u = (time - 1) * 10. Inside the frames the two neighbours are blended,
// and from the last frame on its samples are held.
TEST(AnivoraClip, DenseSamplesInterpolateAndHoldTheirEdges)
{
    ClipFixture f;
    // Two curves, four frames at 10 Hz from t = 1: curve 0 = 10 f, curve 1 = -f.
    f.SetDense(4, 2, 10.0F, 1.0F, {0.0F, 0.0F, 10.0F, -1.0F, 20.0F, -2.0F, 30.0F, -3.0F});
    struct Case
    {
        float time, curve0;
    };
    // At 1.25, u = 2.5 lies halfway between 20 and 30, giving 25. At 0.95, u = -0.5 continues the
    // line from 0 to 10 backwards, giving -5. For 1e30, u is far beyond the range of an int, so
    // the edge has to be decided before any conversion to a frame number.
    const Case cases[] = {
        {1.0F, 0.0F},     {1.05F, 5.0F},   {1.2F, 20.0F},  {1.25F, 25.0F},
        {0.95F, -5.0F},   // -1 < u < 0: extrapolated from frames 0 and 1
        {0.9F, 0.0F},     // u = -1: frame 0
        {-50.0F, 0.0F},   {1.3F, 30.0F},    {1.35F, 30.0F}, {1e30F, 30.0F}, {-1e30F, 0.0F},
    };
    float out[2];
    for (const Case& c : cases)
    {
        SampleClip(f.clip->m_DenseClip, c.time, out);
        EXPECT_NEAR(c.curve0, out[0], 1e-4F) << c.time;
        // Curve 1 is -f where curve 0 is 10 f, so its expected value is a tenth with the sign
        // turned, in the extrapolated case too.
        EXPECT_NEAR(-c.curve0 / 10.0F, out[1], 1e-5F) << c.time;
        EXPECT_NEAR(c.curve0, SampleClipAtIndex(f.clip->m_DenseClip, c.time, 0), 1e-4F) << c.time;
    }
    // One frame: its samples for every time.
    f.SetDense(1, 2, 30.0F, 0.0F, {4.0F, 5.0F});
    for (float t : {-3.0F, 0.0F, 0.01F, 7.0F})
    {
        SampleClip(f.clip->m_DenseClip, t, out);
        EXPECT_EQ(4.0F, out[0]);
        EXPECT_EQ(5.0F, out[1]);
    }
}

// The output order is stream, dense, constants, so this clip gives 1, 2, 3, 4, 5 when all its
// curves are bound.
TEST(AnivoraClip, ConstantsFollowTheSampledCurvesAndAZeroCountWritesNothing)
{
    ClipFixture f;
    KeyStreamWriter w;
    w.Frame(kLowest, {Key{0, {0.0F, 0.0F, 0.0F, 1.0F}}});
    w.End();
    f.SetStream(w.words, 1);
    f.SetDense(1, 1, 30.0F, 0.0F, {2.0F});
    f.SetConstants({3.0F, 4.0F, 5.0F});
    EXPECT_EQ(5u, GetClipCurveCount(*f.clip));
    ClipOutput* output = CreateClipOutput(f.clip, f.allocator);
    struct Case
    {
        int32_t curves;
        float expected[5];
    };
    // The memory's curve count less the two sampled curves is the number of constants written: 5 -
    // 2 = 3, 3 - 2 = 1, 2 - 2 = 0.
    const Case cases[] = {
        {5, {1.0F, 2.0F, 3.0F, 4.0F, 5.0F}},
        {3, {1.0F, 2.0F, 3.0F, -1.0F, -1.0F}},   // only the bound prefix of the constants
        {2, {1.0F, 2.0F, -1.0F, -1.0F, -1.0F}},  // none: nothing written there
    };
    for (const Case& c : cases)
    {
        ClipMemory* memory = CreateClipMemory(f.clip, c.curves, f.allocator);
        // A value no curve has, so entries the evaluation leaves alone can be told from those it
        // writes.
        for (int i = 0; i < 5; i++)
            output->m_Values[i] = -1.0F;
        ClipInput input{0.5F};
        EvaluateClip(f.clip, &input, memory, output);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(c.expected[i], output->m_Values[i]) << c.curves << " " << i;
        // The bound limits only what the full evaluation writes. Asking by index still finds
        // constant 1 at index 3 in all three cases, and index 5, one past the clip, gives 0.
        EXPECT_EQ(4.0F, EvaluateClipAtIndex(f.clip, &input, memory, 3));
        EXPECT_EQ(0.0F, EvaluateClipAtIndex(f.clip, &input, memory, 5));
        DestroyClipMemory(memory, f.allocator);
    }
    // A clip of constants alone, with no constant count in its memory.
    ClipFixture constantsOnly;
    constantsOnly.SetConstants({8.0F});
    ClipMemory* memory = CreateClipMemory(constantsOnly.clip, 0, constantsOnly.allocator);
    ClipOutput* one = CreateClipOutput(constantsOnly.clip, constantsOnly.allocator);
    one->m_Values[0] = -2.0F;
    ClipInput input{0.0F};
    EvaluateClip(constantsOnly.clip, &input, memory, one);
    EXPECT_EQ(-2.0F, one->m_Values[0]);
    // Each object goes back to the allocator it came from, since each fixture counts its own.
    DestroyClipMemory(memory, constantsOnly.allocator);
    DestroyClipOutput(one, constantsOnly.allocator);
    DestroyClipOutput(output, f.allocator);
}

TEST(AnivoraClip, DamagedStoresAreRefusedWithOneLineEach)
{
    // message is a piece of the expected log line, or null for a stream that must pass.
    struct Case
    {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t curves;
        const char* message;
    };
    // Sixteen words: the first frame in 0 to 6, the second in 7 to 13, the end frame in 14 and 15.
    // The edits below address them by these positions.
    KeyStreamWriter good;
    good.Frame(kLowest, {Key{1, {0, 0, 0, 1}}});
    good.Frame(1.0F, {Key{0, {0, 0, 0, 2}}});
    good.End();
    std::vector<uint32_t> pastWords = good.words;
    pastWords.back() = 1;  // the end frame claims a key past the words
    std::vector<uint32_t> pastCount = good.words;
    pastCount[2] = 2;  // curve 2 of 2
    std::vector<uint32_t> noEnd(good.words.begin(), good.words.end() - 2);
    std::vector<uint32_t> backwards = good.words;
    backwards[0] = FloatWord(5.0F);  // then the frame at 1
    std::vector<uint32_t> trailing = good.words;
    trailing.push_back(7);
    // The good stream cannot serve four curves: one key for each takes 4 * 5 = 20 words and it has
    // 16. The truncated header is a lone time word without its key count.
    const Case cases[] = {
        {"sound", good.words, 2, nullptr},
        {"empty", {}, 0, nullptr},
        {"past its words", pastWords, 2, "runs past the stream's"},
        {"curve past the count", pastCount, 2, "names curve 2 of 2"},
        {"no end frame", noEnd, 2, "does not end with the frame at infinity"},
        {"back in time", backwards, 2, "goes back in time"},
        {"words after the end", trailing, 2, "does not end with the frame at infinity"},
        {"truncated header", {FloatWord(0.0F)}, 0, "ends inside a frame header"},
        {"more curves than keys", good.words, 4, "cannot hold keys for 4 curves"},
        {"curves without a stream", {}, 3, "cannot hold keys for 3 curves"},
    };
    for (const Case& c : cases)
    {
        ClipFixture f;
        f.SetStream(c.words, c.curves);
        // Made anew for each case, so the counts below see only this stream's lines.
        LogCapture log;
        EXPECT_EQ(c.message == nullptr, ValidateClip(*f.clip, "walk")) << c.what;
        if (c.message != nullptr)
        {
            EXPECT_EQ(1u, log.Count(c.message)) << c.what << ": " << log.Text();
            EXPECT_EQ(1u, log.Count("The clip 'walk' is damaged")) << c.what;
        }
        // Sampling stays inside the words whatever they hold.
        ClipMemory* memory = CreateClipMemory(f.clip, f.allocator);
        // One element more than the curves, so the pointer passed on is not null when the count is
        // 0.
        std::vector<float> out(c.curves + 1);
        for (float t : {0.0F, 2.0F, 1e30F})
            SampleClip(f.clip->m_StreamedClip, memory->m_StreamedClipCache, t, out.data());
        DestroyClipMemory(memory, f.allocator);
    }
    ClipFixture dense;
    // 3 * 2 = 6 samples are needed and 5 are there.
    dense.SetDense(3, 2, 30.0F, 0.0F, {1.0F, 2.0F, 3.0F, 4.0F, 5.0F});
    LogCapture log;
    EXPECT_FALSE(ValidateClip(*dense.clip, "run"));
    EXPECT_EQ(1u, log.Count("3 dense frames of 2 curves do not make its 5 samples"));
    ClipFixture noFrames;
    // The product 0 * 1000000 matches the 0 samples, so comparing the sizes is not enough: a curve
    // count without any frames has to be refused as well.
    noFrames.SetDense(0, 1000000, 30.0F, 0.0F, {});
    EXPECT_FALSE(ValidateClip(*noFrames.clip, "run"));
    EXPECT_EQ(1u, log.Count("0 dense frames of 1000000 curves do not make its 0 samples"));
    float out[2] = {-1.0F, -1.0F};
    SampleClip(dense.clip->m_DenseClip, 0.07F, out);  // too few samples: nothing read
    // The output keeps its earlier value, so the caller cannot count on a write from such a store.
    EXPECT_EQ(-1.0F, out[0]);
}

TEST(AnivoraClip, StoredFormReadsBackAndWritingLeavesANullBindingNull)
{
    ClipFixture f;
    KeyStreamWriter w;
    w.Frame(kLowest, {Key{0, {0, 0, 0.5F, 1}}});
    w.End();
    f.SetStream(w.words, 1);
    f.SetDense(2, 1, 10.0F, 0.5F, {1.0F, 3.0F});
    f.SetConstants({6.0F, 7.0F});
    // The stored layout is pinned as text. Position 0 means the description begins with these
    // lines, so a renamed, retyped or reordered field among them fails here.
    const std::string tree = test::DescribeTree(*f.clip);
    EXPECT_EQ(0u, tree.find("Base Clip\n  m_StreamedClip StreamedClip\n    data vector\n      Array Array\n        size int\n"
                            "        data unsigned int\n    curveCount unsigned int\n  m_DenseClip DenseClip\n    m_FrameCount int\n"));
    EXPECT_NE(std::string::npos, tree.find("  m_Binding OffsetPtr\n    data ValueArrayConstant\n      m_ValueArray vector\n"));
    // Written and read back in both byte orders. The words must come out equal to the originals
    // each time, so the reader has to swap whatever the writer swapped.
    for (bool swap : {false, true})
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(*f.clip) : WriteToBytes<false>(*f.clip);
        EXPECT_TRUE(f.clip->m_Binding.IsNull());  // written as a default record, not linked
        Clip* back = CreateClipSimple(0, f.allocator);
        ASSERT_TRUE(swap ? test::ReadStreamed<true>(bytes, *back, f.allocator) : test::ReadStreamed<false>(bytes, *back, f.allocator));
        EXPECT_TRUE(ValidateClip(*back, "back"));
        EXPECT_EQ(w.words.size(), back->m_StreamedClip.dataSize);
        EXPECT_EQ(0, std::memcmp(w.words.data(), back->m_StreamedClip.data.Get(), w.words.size() * 4));
        EXPECT_EQ(2, back->m_DenseClip.m_FrameCount);
        EXPECT_EQ(0.5F, back->m_DenseClip.m_BeginTime);
        EXPECT_EQ(3.0F, back->m_DenseClip.m_SampleArray[1]);
        EXPECT_EQ(7.0F, back->m_ConstantClip.data[1]);
        ASSERT_FALSE(back->m_Binding.IsNull());  // read back as a default layout
        EXPECT_EQ(0u, back->m_Binding->m_Count);
        // The read gave the clip a layout of its own. It is destroyed here explicitly, before the
        // clip that points to it, or the fixture's count of live allocations would not return to
        // zero.
        DestroyValueArrayConstant(back->m_Binding.Get(), f.allocator);
        DestroyClip(back, f.allocator);
    }
    Clip* typed = CreateClipSimple(0, f.allocator);
    // The type-checked read also fills in a binding, which needs the same two-step teardown.
    ASSERT_TRUE(test::ReadTypeChecked(*f.clip, *typed, f.allocator));
    EXPECT_EQ(6.0F, typed->m_ConstantClip.data[0]);
    DestroyValueArrayConstant(typed->m_Binding.Get(), f.allocator);
    DestroyClip(typed, f.allocator);
}

// A clip's memory and output carved one after the other fit the size the
// core gives for them, from any 4-byte aligned start, over streamed, dense
// and constant curve counts (a clip playable keeps one block of that size).
TEST(AnivoraClip, MemoryAndOutputFitTheirStatedSizeFromAnyAlignedStart)
{
    struct Case { uint32_t streamed; int32_t dense; size_t constants; };
    // Each store alone and in mixtures, with stream counts on and just past a multiple of four (4,
    // 5, 33).
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {4, 0, 0}, {5, 3, 0}, {7, 0, 2}, {0, 9, 0}, {0, 0, 6}, {33, 17, 5}};
    for (const Case& c : cases)
    {
        ClipFixture f;
        // Only the count is set, with no words behind it, because nothing is sampled here.
        f.clip->m_StreamedClip.curveCount = c.streamed;
        if (c.dense > 0)
            f.SetDense(2, uint32_t(c.dense), 30.0F, 0.0F, std::vector<float>(size_t(2 * c.dense), 0.5F));
        if (c.constants > 0)
            f.SetConstants(std::vector<float>(c.constants, 1.0F));
        const size_t size = ClipMemoryAndOutputSize(*f.clip);
        ASSERT_GT(size, 0u);
        // Aligned to 16, so the starts 0, 4, 8 and 12 below cover each 4-byte position within a
        // 16-byte unit. The last start needs 12 bytes beyond the size, hence the check that
        // follows.
        alignas(16) static uint8_t block[4096];
        ASSERT_LE(size + 12, sizeof(block));
        for (size_t start : {size_t(0), size_t(4), size_t(8), size_t(12)})
        {
            // The allocator gets exactly the stated size, so any padding that an unfavourable
            // start makes necessary must already be included in it.
            memory::InPlaceAllocator carve(block + start, size);
            ClipMemory* memory = CreateClipMemory(f.clip, carve);
            // Carved second, from what the memory left over, and only if the memory was made.
            ClipOutput* output = memory != nullptr ? CreateClipOutput(f.clip, carve) : nullptr;
            EXPECT_NE(nullptr, memory) << c.streamed << " " << c.dense << " " << c.constants << " from " << start;
            EXPECT_NE(nullptr, output) << c.streamed << " " << c.dense << " " << c.constants << " from " << start;
        }
        // Takes back the count that had no stream behind it before the fixture destroys the clip.
        f.clip->m_StreamedClip.curveCount = 0;
    }
}
