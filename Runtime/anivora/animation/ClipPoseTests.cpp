// End to end: a 20-bone chain posed from a 200-curve key stream (per bone
// translation, rotation and scale) sampled forward at 60 Hz for 10 seconds,
// made global, against a double-precision evaluation of the same keys and
// the same composition rules.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

using namespace anivora;

namespace
{
    const int kBones = 20;
    const int kCurvesPerBone = 10;  // t xyz, q xyzw, s xyz
    const int kCurves = kBones * kCurvesPerBone;
    // Twenty segments of half a second start at 0, 0.5, ... 9.5, so the last one is still current
    // at the run's final time, 10 s.
    const float kSegment = 0.5F;
    const int kSegments = 20;

    // A cubic in the time since start, highest power first: ((c[0] x + c[1]) x + c[2]) x + c[3].
    // c[3] is therefore the value at start itself.
    struct Segment
    {
        float start;
        float c[4];
    };

    uint32_t Word(float f)
    {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }

    // The value each curve holds around its base: translations small,
    // rotations near a turn's tenth, scales near 1.
    float Base(int lane) { return lane < 3 ? 0.3F : (lane < 7 ? (lane == 6 ? 1.0F : 0.2F) : 1.0F); }

    struct DoubleTrs
    {
        double t[3], q[4], s[3];
    };

    // Places b in the space of its parent a: b's translation is scaled by a, rotated by a, then
    // offset by a. Scales multiply lane by lane, so no shear arises. The matrix form used for the
    // rotation holds only for a unit a.q; the product of two unit quaternions is again unit, so
    // the chain needs no renormalizing.
    DoubleTrs Compose(const DoubleTrs& a, const DoubleTrs& b)
    {
        const double x = a.q[0], y = a.q[1], z = a.q[2], w = a.q[3];
        const double v[3] = {a.s[0] * b.t[0], a.s[1] * b.t[1], a.s[2] * b.t[2]};
        const double r[3] = {(1 - 2 * (y * y + z * z)) * v[0] + 2 * (x * y - w * z) * v[1] + 2 * (x * z + w * y) * v[2],
                             2 * (x * y + w * z) * v[0] + (1 - 2 * (x * x + z * z)) * v[1] + 2 * (y * z - w * x) * v[2],
                             2 * (x * z - w * y) * v[0] + 2 * (y * z + w * x) * v[1] + (1 - 2 * (x * x + y * y)) * v[2]};
        DoubleTrs c;
        for (int i = 0; i < 3; i++)
        {
            c.t[i] = a.t[i] + r[i];
            c.s[i] = a.s[i] * b.s[i];
        }
        const double* p = a.q;
        const double* o = b.q;
        // The product p o in that order, parent first. Swapping the factors would give another
        // rotation.
        c.q[0] = p[3] * o[0] + p[0] * o[3] + p[1] * o[2] - p[2] * o[1];
        c.q[1] = p[3] * o[1] - p[0] * o[2] + p[1] * o[3] + p[2] * o[0];
        c.q[2] = p[3] * o[2] + p[0] * o[1] - p[1] * o[0] + p[2] * o[3];
        c.q[3] = p[3] * o[3] - p[0] * o[0] - p[1] * o[1] - p[2] * o[2];
        return c;
    }
}

TEST(AnivoraClipPose, AChainPosedFromAStreamedClipMatchesADoublePrecisionEvaluation)
{
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> small(-0.2F, 0.2F);
    // Every curve: a first key at the lowest float holding its base, then
    // cubic segments every half second.
    std::vector<std::vector<Segment> > curves(kCurves);
    std::vector<uint32_t> words;
    // Appends one frame: its time, its key count, then five words per key. With all 200 curves
    // that is 2 + 200 * 5 = 1002 words.
    auto frame = [&](float time, const std::vector<int>& curveIndices, int segment) {
        words.push_back(Word(time));
        words.push_back(uint32_t(curveIndices.size()));
        for (int c : curveIndices)
        {
            const Segment& s = curves[c][segment];
            words.push_back(uint32_t(c));
            for (float k : s.c)
                words.push_back(Word(k));
        }
    };
    std::vector<int> all(kCurves);
    for (int c = 0; c < kCurves; c++)
    {
        all[c] = c;
        const float base = Base(c % kCurvesPerBone);
        // The three upper coefficients must be zero: x is about 3.4e38 here, and any slope would
        // swamp the base.
        curves[c].push_back(Segment{-3.4028235e38F, {0.0F, 0.0F, 0.0F, base}});
        // Neighbouring segments are drawn independently, so curves jump at each key and a sample
        // taken from the wrong segment shows up as a large error.
        for (int s = 0; s < kSegments; s++)
            curves[c].push_back(Segment{s * kSegment, {small(random), small(random), small(random), base + small(random)}});
    }
    frame(-3.4028235e38F, all, 0);
    // Segment s + 1, because segment 0 of each curve is the key at the lowest float.
    for (int s = 0; s < kSegments; s++)
        frame(s * kSegment, all, s + 1);
    // The closing frame, at infinity and without keys, which validation requires at the end of a
    // stream.
    words.push_back(Word(std::numeric_limits<float>::infinity()));
    words.push_back(0);

    memory::AnivoraAllocator allocator(kMemTempAlloc);
    animation::Clip* clip = animation::CreateClipSimple(kCurves, allocator);
    uint32_t* data = allocator.ConstructArray<uint32_t>(words.size(), 0u, 4);
    std::memcpy(data, words.data(), words.size() * 4);
    ASSERT_TRUE(clip->m_StreamedClip.data.Set(data));
    // Counted in words, not bytes.
    clip->m_StreamedClip.dataSize = uint32_t(words.size());
    clip->m_StreamedClip.curveCount = kCurves;
    ASSERT_TRUE(animation::ValidateClip(*clip, "chain"));
    animation::ClipMemory* memory = animation::CreateClipMemory(clip, allocator);
    animation::ClipOutput* output = animation::CreateClipOutput(clip, allocator);

    skeleton::Skeleton* chain = skeleton::CreateSkeleton(kBones, 0, allocator);
    // Bone 0 gets parent -1 and is the root. Each parent precedes its child, which lets the
    // reference below carry one running transform down the chain.
    for (int b = 0; b < kBones; b++)
        chain->m_Node[b].m_ParentId = b - 1;
    skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(chain, allocator);
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(chain, allocator);

    double worst = 0.0;
    for (int frameIndex = 0; frameIndex <= 600; frameIndex++)
    {
        // Each 30th frame lands exactly on a key, as 30 / 60 = 0.5 has no rounding, so the switch
        // between segments is tested at its very edge.
        const float time = float(frameIndex) / 60.0F;
        animation::ClipInput input{time};
        animation::EvaluateClip(clip, &input, memory, output);
        const float* v = output->m_Values;
        for (int b = 0; b < kBones; b++)
        {
            const float* x = v + b * kCurvesPerBone;
            local->m_X[b].t = math::float4(x[0], x[1], x[2], 0.0F);
            // The four lanes are sampled as separate curves, so their length drifts from 1 and has
            // to be restored before composing. The reference divides by its own length for the
            // same reason.
            local->m_X[b].q = math::quatNormalizeSafe(math::float4(x[3], x[4], x[5], x[6]));
            local->m_X[b].s = math::float4(x[7], x[8], x[9], 1.0F);
        }
        skeleton::SkeletonPoseComputeGlobal(chain, local, global);

        // The reference: the segment holding the time, evaluated in double.
        DoubleTrs reference{};
        for (int b = 0; b < kBones; b++)
        {
            double value[kCurvesPerBone];
            for (int k = 0; k < kCurvesPerBone; k++)
            {
                const std::vector<Segment>& segments = curves[b * kCurvesPerBone + k];
                size_t s = 0;
                // The comparison is >=, so a key applies from its own time on, as in the runtime's
                // seek.
                while (s + 1 < segments.size() && double(time) >= segments[s + 1].start)
                    s++;
                const double dx = double(time) - double(segments[s].start);
                const float* c = segments[s].c;
                value[k] = s == 0 ? double(c[3]) : ((double(c[0]) * dx + c[1]) * dx + c[2]) * dx + c[3];
            }
            const double n = std::sqrt(value[3] * value[3] + value[4] * value[4] + value[5] * value[5] + value[6] * value[6]);
            const DoubleTrs bone{{value[0], value[1], value[2]}, {value[3] / n, value[4] / n, value[5] / n, value[6] / n}, {value[7], value[8], value[9]}};
            reference = b == 0 ? bone : Compose(reference, bone);
            const math::trsX& g = global->m_X[b];
            for (int k = 0; k < 3; k++)
            {
                worst = std::fmax(worst, std::fabs(g.t[k] - reference.t[k]));
                worst = std::fmax(worst, std::fabs(g.s[k] - reference.s[k]));
            }
            // Compared lane by lane, with no allowance for q and -q being the same rotation: the
            // runtime has to keep the sign the plain product gives.
            for (int k = 0; k < 4; k++)
                worst = std::fmax(worst, std::fabs(g.q[k] - reference.q[k]));
        }
        // worst is a maximum over all bones and frames so far, so the test stops at the first
        // frame that exceeds the bound.
        ASSERT_LE(worst, 1e-4) << "at " << time << " s";
    }
    EXPECT_GT(worst, 0.0);  // the two evaluations are independent

    skeleton::DestroySkeletonPose(global, allocator);
    skeleton::DestroySkeletonPose(local, allocator);
    skeleton::DestroySkeleton(chain, allocator);
    animation::DestroyClipOutput(output, allocator);
    animation::DestroyClipMemory(memory, allocator);
    animation::DestroyClip(clip, allocator);
}
