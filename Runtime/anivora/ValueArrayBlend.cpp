// The per-frame operations on value arrays: blending, layering, reference
// subtraction and loop correction. Vectors and quaternions go through the
// four-lane layer; blending takes four values at a time where their flags
// agree, with the same results bit for bit as one at a time.
#include "Runtime/anivora/ValueArray.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace anivora
{
namespace
{
    using math::_float4;
    using math::float4;

    // Multiplies x, y and z only (positions and scales carry nothing in w).
    inline _float4 XYZ(float w) { return float4(w, w, w, 0.0F); }

    // True for -0.0 as well, which a comparison with zero would miss, so the layer path decides on
    // the same bit that WeightTowards moves over.
    inline bool SignBitSet(float v) { return std::signbit(v); }

    // weight, negated where dot4(a, b) has its sign bit set: the lane
    // products summed in dot4's order, the sign moved over without a branch
    // (which way it goes is as good as random from one value to the next).
    inline float WeightTowards(_float4 a, _float4 b, float weight)
    {
        // For a sum (0,0,0,0.5) and a value (0,0,0,-1) the dot is -0.5, so a weight of 0.5 comes
        // back as -0.5. A sum still at zero can give a dot of -0.0 when all four lanes of the
        // value are negative; the value then goes in negated, which is the same rotation.
        const _float4 p = a * b;
        const float dot = p[0] + p[1] + p[2] + p[3];
        uint32_t w, d;
        std::memcpy(&w, &weight, sizeof(w));
        std::memcpy(&d, &dot, sizeof(d));
        // Only the top bit of the dot survives the mask, so the xor leaves the magnitude of weight
        // untouched and flips its sign when that bit is 1.
        w ^= d & 0x80000000u;
        std::memcpy(&weight, &w, sizeof(w));
        return weight;
    }

    // Four flags all set (a bool holds 0 or 1).
    inline bool AllSet4(const bool* flags)
    {
        // The copy puts no alignment demand on flags, which may start at any byte, and the order
        // of bytes in the word does not matter because the pattern has four equal bytes. Four
        // flags must be readable here, so callers check the remaining count first.
        uint32_t packed;
        std::memcpy(&packed, flags, sizeof(packed));
        return packed == 0x01010101u;
    }

    // Copying bytes asks no more than float alignment of p, whereas reading through a _float4
    // pointer would demand the alignment of the vector type.
    inline _float4 Load4(const float* p)
    {
        _float4 v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    inline void Store4(float* p, _float4 v) { std::memcpy(p, &v, sizeof(v)); }

    // The four-lane dot products of four pairs, lane k for pair k, each summed
    // in dot4's order (x, then y, z and w), so they equal dot4 bit for bit.
    inline _float4 Dot4x4(const _float4 (&p)[4])
    {
        // The four vectors are turned on their side: x gathers lane 0 of each pair's products, y
        // lane 1, and so on, so that one vector addition advances four sums at once.
        const _float4 x = float4(p[0][0], p[1][0], p[2][0], p[3][0]);
        const _float4 y = float4(p[0][1], p[1][1], p[2][1], p[3][1]);
        const _float4 z = float4(p[0][2], p[1][2], p[2][2], p[3][2]);
        const _float4 w = float4(p[0][3], p[1][3], p[2][3], p[3][3]);
        // The grouping is part of the result, because float addition depends on order: with 1e8,
        // -1e8 and 1 the sum from the left is 1, while adding the last two first loses the 1 and
        // gives 0. Regrouping would break the match with the one-at-a-time path.
        return ((x + y) + z) + w;
    }

    // weight in every lane, negated in the lanes whose dot has its sign bit set.
    inline _float4 WeightsTowards(_float4 dots, float weight)
    {
        // The same sign transfer as WeightTowards, done on the raw bits of each lane. Dots of
        // (0.5, -0.5, 0.2, -0.0) with weight 0.25 give (0.25, -0.25, 0.25, -0.25).
        uint32_t w;
        std::memcpy(&w, &weight, sizeof(w));
        uint32_t d[4];
        std::memcpy(d, &dots, sizeof(d));
        uint32_t r[4];
        for (int k = 0; k < 4; k++)
            r[k] = w ^ (d[k] & 0x80000000u);
        _float4 v;
        std::memcpy(&v, r, sizeof(v));
        return v;
    }

    // Normalises the flagged quaternions four at a time: one four-lane
    // reciprocal square root serves four of them, with the results of
    // quatNormalizeSafe (a length of at most 1e-30 gives the identity).
    void NormalizeAccumulated(math::float4_storage* q, const bool* flags, uint32_t count)
    {
        // Six quaternions make one block of four and one of two; n holds the size of the current
        // block. Quaternions whose flag is clear are loaded and measured with the rest but not
        // written back.
        for (uint32_t first = 0; first < count; first += 4)
        {
            const uint32_t n = std::min(count - first, 4u);
            // The starting value has length 1, so lanes past the end of a short last block feed a
            // harmless number to the reciprocal square root.
            _float4 v[4] = {float4(1.0F, 0.0F, 0.0F, 0.0F), float4(1.0F, 0.0F, 0.0F, 0.0F), float4(1.0F, 0.0F, 0.0F, 0.0F),
                            float4(1.0F, 0.0F, 0.0F, 0.0F)};
            for (uint32_t k = 0; k < n; k++)
                v[k] = q[first + k];
            const _float4 squares[4] = {v[0] * v[0], v[1] * v[1], v[2] * v[2], v[3] * v[3]};
            // These are squared lengths, as the reciprocal square root expects, and the 1e-30
            // limit below applies to the square. A sum (0,0,0,0.5) has 0.25 here, an inverse of 2
            // and the result (0,0,0,1).
            const _float4 lengths = Dot4x4(squares);
            const _float4 inverse = math::rsqrt(lengths);
            // The test of n has to come first, since AllSet4 reads four flags and a short last
            // block has fewer. A NaN length fails its comparison too and so goes to the slower
            // loop.
            if (n == 4 && AllSet4(flags + first) && lengths[0] > 1e-30F && lengths[1] > 1e-30F && lengths[2] > 1e-30F && lengths[3] > 1e-30F)
            {
                for (uint32_t k = 0; k < 4; k++)
                    q[first + k] = v[k] * float4(inverse[k]);
                continue;
            }
            // Reached for a short block, for mixed flags or for a length too small to divide by.
            // Each flagged value decides for itself here, and a NaN length also ends as the
            // identity.
            for (uint32_t k = 0; k < n; k++)
                if (flags[first + k])
                    q[first + k] = lengths[k] > 1e-30F ? v[k] * float4(inverse[k]) : float4(0.0F, 0.0F, 0.0F, 1.0F);
        }
    }

    inline bool NoneSet4(const bool* flags)
    {
        uint32_t packed;
        std::memcpy(&packed, flags, sizeof(packed));
        return packed == 0;
    }

    // The blend of one kind where four values in a row are all in the input
    // and either all accumulated already (every node after the first, as a
    // rule) or none yet (the first node): zero(i) clears the four sums the
    // first time, their weights take weight at once and four(i) adds the
    // four values; one(i) blends a single value where the flags differ.
    template<class One, class Zero, class Four>
    void BlendInFours(float* weights, bool* accumulated, const bool* inMask, uint32_t count, float weight, One one, Zero zero, Four four)
    {
        // With a count of 10 the first loop handles 0 to 7 and the last one 8 and 9. The arrays
        // must hold count entries, and one(i) has to apply the same arithmetic as zero(i) followed
        // by four(i), or a value's result would depend on the flags of its neighbours.
        uint32_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const bool all = AllSet4(inMask + i);
            if (all && AllSet4(accumulated + i))
            {
                Store4(weights + i, Load4(weights + i) + float4(weight));
                four(i);
            }
            else if (all && NoneSet4(accumulated + i))
            {
                // Setting the flags here stands in for what BlendKind does for a single value. The
                // sums still hold leftovers from an earlier blend at this point, so zero(i) must
                // run before four(i) adds to them.
                std::memset(accumulated + i, 1, 4);
                // Adding to zero repeats the single-value path, where the weight is reset and then
                // increased; a weight of -0.0 becomes +0.0 in both.
                Store4(weights + i, float4(0.0F) + float4(weight));
                zero(i);
                four(i);
            }
            else
            {
                // Taken when an input flag is missing or only some of the four were accumulated
                // before. The callback checks the flags again, so values absent from the input are
                // passed over.
                for (uint32_t k = i; k < i + 4; k++)
                    one(k);
            }
        }
        for (; i < count; i++)
            one(i);
    }

    // One kind of a blend node: values whose input flag is set start from
    // zero (and weight 0) the first time, then take weight and add(sum, value).
    template<class T, class Add>
    void BlendKind(T* out, float* weights, bool* accumulated, const T* in, const bool* inMask, uint32_t count, float weight, const T& zero, Add add)
    {
        // The accumulated flag tells whether out and weights hold anything of this blend, which is
        // why clearing the flags is enough to start a new one. Inputs 10 at weight 0.3 and 20 at
        // weight 0.5 leave a sum of 13 and a weight of 0.8.
        for (uint32_t i = 0; i < count; i++)
        {
            // A value missing from this input gains neither sum nor weight, so the share of this
            // input stays open and can be filled from the defaults at the end.
            if (!inMask[i])
                continue;
            if (!accumulated[i])
            {
                weights[i] = 0.0F;
                out[i] = zero;
                accumulated[i] = true;
            }
            weights[i] += weight;
            add(out[i], in[i]);
        }
    }

    // The end of a blend for one kind: blended values below weight 1 take
    // the rest from their default, add(sum, default, 1 - weight).
    template<class T, class Add>
    void FillFromDefaults(T* out, const bool* accumulated, const float* weights, const T* defaults, uint32_t count, Add add)
    {
        // A sum of 13 with weight 0.8 and a default of 5 becomes 13 + 5 * 0.2 = 14. Weights that
        // add up to more than 1 are not scaled back here, and values that no input wrote keep what
        // out held before.
        uint32_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            // Four at a time skipped where none is below weight 1 (the usual case).
            const _float4 w = Load4(weights + i);
            // Written as "not below 1" so that a NaN weight is skipped just as in the single test,
            // and joined with & to make one branch out of four comparisons. Weights of values not
            // accumulated may be left over from earlier blends; they can only cause a needless
            // look at the block, because the loop below tests the flags.
            if (!(w[0] < 1.0F) & !(w[1] < 1.0F) & !(w[2] < 1.0F) & !(w[3] < 1.0F))
                continue;
            for (uint32_t k = i; k < i + 4; k++)
                if (accumulated[k] && weights[k] < 1.0F)
                    add(out[k], defaults[k], 1.0F - weights[k]);
        }
        for (; i < count; i++)
            if (accumulated[i] && weights[i] < 1.0F)
                add(out[i], defaults[i], 1.0F - weights[i]);
    }

    // (x*w, y*w, z*w, w-lane) normalised: the rotation q scaled to weight w.
    inline _float4 QuatWeight(_float4 q, float w) { return math::quatNormalizeSafe(q * float4(w, w, w, 1.0F)); }
}

    // Neither the sums nor the weights are cleared: the first input to reach a value resets both,
    // guided by these flags. Skipping this call would add the new inputs onto the previous blend.
    void ValueArrayBlendBegin(ValueArrayMask& accumulated) { SetValueMask(&accumulated, false); }

    // The kinds are blended independently, each over the smallest count among out, in, inMask and
    // accumulated. The sums stay unnormalised between calls, so out is not a usable pose for
    // rotations until ValueArrayBlendEnd has run.
    void ValueArrayBlendNode(ValueArray& out, ValueArrayWeight& weights, ValueArrayMask& accumulated, const ValueArray& in,
                             const ValueArrayMask& inMask, float weight)
    {
        const _float4 w3 = XYZ(weight);
        const auto addVector = [w3](math::float3_storage& sum, const math::float3_storage& value) { sum = sum + value * w3; };
        // A quaternion and its negative are the same rotation, so each input is added on the side
        // the sum already points to. A sum (0,0,0,0.5) meeting (0,0,0,-1) at weight 0.5 becomes
        // (0,0,0,1); a plain addition would cancel it to zero.
        const auto addQuaternion = [weight](math::float4_storage& stored, const math::float4_storage& value) {
            const _float4 sum = stored;
            const _float4 q = value;
            stored = sum + q * float4(WeightTowards(sum, q, weight));
        };
        {
            // One at a time where flags differ, four at a time where they do not.
            const uint32_t count = std::min(std::min(out.m_FloatCount, in.m_FloatCount), std::min(inMask.m_FloatCount, accumulated.m_FloatCount));
            float* sums = out.m_FloatValues.Get();
            const float* values = in.m_FloatValues.Get();
            // The callbacks come in the order one, zero, four. All three work on the same sums,
            // and the weights and flags of a whole block are updated by BlendInFours itself, so
            // zero and four touch only the values.
            BlendInFours(
                weights.m_FloatValues.Get(), accumulated.m_FloatValues.Get(), inMask.m_FloatValues.Get(), count, weight,
                [&](uint32_t i) {
                    // BlendKind runs over a single element by moving each array on by i, so the
                    // first-time reset and the weight update exist in one place for the single
                    // values of these kinds.
                    BlendKind(sums + i, weights.m_FloatValues.Get() + i, accumulated.m_FloatValues.Get() + i, values + i, inMask.m_FloatValues.Get() + i,
                              1, weight, 0.0F, [weight](float& sum, float value) { sum += value * weight; });
                },
                [&](uint32_t i) { std::fill(sums + i, sums + i + 4, 0.0F); },
                [&](uint32_t i) { Store4(sums + i, Load4(sums + i) + Load4(values + i) * float4(weight)); });
        }
// Positions and scales share this body; KIND is pasted into the field names of the values, weights
// and masks alike. The sums are cleared in all four lanes, and addVector then leaves the w lane at
// zero for finite input.
#define KORVI_BLEND_VECTORS(KIND)                                                                                         \
        {                                                                                                                   \
            const uint32_t count = std::min(std::min(out.m_##KIND##Count, in.m_##KIND##Count), std::min(inMask.m_##KIND##Count, accumulated.m_##KIND##Count)); \
            math::float3_storage* sums = out.m_##KIND##Values.Get();                                                        \
            const math::float3_storage* values = in.m_##KIND##Values.Get();                                                 \
            BlendInFours(                                                                                                   \
                weights.m_##KIND##Values.Get(), accumulated.m_##KIND##Values.Get(), inMask.m_##KIND##Values.Get(), count, weight, \
                [&](uint32_t i) {                                                                                           \
                    BlendKind(sums + i, weights.m_##KIND##Values.Get() + i, accumulated.m_##KIND##Values.Get() + i, values + i, \
                              inMask.m_##KIND##Values.Get() + i, 1, weight, math::float3_storage(float4(0.0F)), addVector); \
                },                                                                                                          \
                [&](uint32_t i) {                                                                                           \
                    for (uint32_t k = i; k < i + 4; k++)                                                                    \
                        sums[k] = math::float3_storage(float4(0.0F));                                                      \
                },                                                                                                          \
                [&](uint32_t i) {                                                                                           \
                    for (uint32_t k = i; k < i + 4; k++)                                                                    \
                        addVector(sums[k], values[k]);                                                                      \
                });                                                                                                         \
        }
        // Scales are summed from 0 like positions, not from their reset value of 1. An input scale
        // of 2 at weight 0.5 gives 1, and the missing half comes from the defaults in
        // ValueArrayBlendEnd.
        KORVI_BLEND_VECTORS(Position)
        KORVI_BLEND_VECTORS(Scale)
#undef KORVI_BLEND_VECTORS
        {
            const uint32_t count = std::min(std::min(out.m_QuaternionCount, in.m_QuaternionCount),
                                            std::min(inMask.m_QuaternionCount, accumulated.m_QuaternionCount));
            math::float4_storage* sums = out.m_QuaternionValues.Get();
            const math::float4_storage* values = in.m_QuaternionValues.Get();
            BlendInFours(
                weights.m_QuaternionValues.Get(), accumulated.m_QuaternionValues.Get(), inMask.m_QuaternionValues.Get(), count, weight,
                [&](uint32_t i) {
                    BlendKind(sums + i, weights.m_QuaternionValues.Get() + i, accumulated.m_QuaternionValues.Get() + i, values + i,
                              inMask.m_QuaternionValues.Get() + i, 1, weight, math::float4_storage(float4(0.0F)), addQuaternion);
                },
                [&](uint32_t i) {
                    for (uint32_t k = i; k < i + 4; k++)
                        sums[k] = math::float4_storage(float4(0.0F));
                },
                [&](uint32_t i) __attribute__((always_inline)) {
                    // The sums are read into locals before anything is stored, so the dots for all
                    // four are taken against the sums as they were before this input.
                    const _float4 sum[4] = {sums[i], sums[i + 1], sums[i + 2], sums[i + 3]};
                    const _float4 q[4] = {values[i], values[i + 1], values[i + 2], values[i + 3]};
                    const _float4 products[4] = {sum[0] * q[0], sum[1] * q[1], sum[2] * q[2], sum[3] * q[3]};
                    // Each lane gets its own sign, since one quaternion of the block may have to
                    // be negated while its neighbours are not.
                    const _float4 signedWeights = WeightsTowards(Dot4x4(products), weight);
                    for (uint32_t k = 0; k < 4; k++)
                        sums[i + k] = sum[k] + q[k] * float4(signedWeights[k]);
                });
        }

        // For integers the weight slot holds the largest weight seen so far instead of a total, so
        // it says nothing about how much of the value is covered and the end of the blend does not
        // use it.
        const uint32_t ints = std::min(std::min(out.m_IntCount, in.m_IntCount), std::min(inMask.m_IntCount, accumulated.m_IntCount));
        for (uint32_t i = 0; i < ints; i++)
        {
            if (!inMask.m_IntValues[i])
                continue;
            if (!accumulated.m_IntValues[i])
            {
                // Starting below zero lets a first input of weight 0 still deliver its value;
                // starting at 0 would leave the integer at 0 although its flag says it was
                // written.
                weights.m_IntValues[i] = -1.0F;
                out.m_IntValues[i] = 0;
                accumulated.m_IntValues[i] = true;
            }
            // The strict comparison keeps the earlier of two equal inputs: weights 0.4, 0.6 and
            // 0.6 take the first, then the second, and ignore the third.
            if (weight > weights.m_IntValues[i])
            {
                weights.m_IntValues[i] = weight;
                out.m_IntValues[i] = in.m_IntValues[i];
            }
        }
    }

    void ValueArrayBlendEnd(ValueArray& out, const ValueArrayMask& accumulated, const ValueArrayWeight& weights, const ValueArray* defaults)
    {
        // Without defaults the shortfall stays: a float of 10 blended at 0.3 alone ends as 3.
        // Rotations still come out at unit length, because the normalising below does not depend
        // on this block.
        if (defaults != nullptr)
        {
// Expands to the first five arguments of FillFromDefaults, leaving only the function that adds the
// remainder to be written per kind.
#define KORVI_DEFAULT_ARGUMENTS(KIND)                                                                                     \
            out.m_##KIND##Values.Get(), accumulated.m_##KIND##Values.Get(), weights.m_##KIND##Values.Get(), defaults->m_##KIND##Values.Get(), \
                std::min(std::min(out.m_##KIND##Count, defaults->m_##KIND##Count), accumulated.m_##KIND##Count)
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Float), [](float& sum, float value, float rest) { sum += value * rest; });
            const auto addVector = [](math::float3_storage& sum, const math::float3_storage& value, float rest) { sum = sum + value * XYZ(rest); };
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Position), addVector);
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Scale), addVector);
            // The default joins on the side of the blended sum, by the same sign rule as the
            // inputs, so that it cannot cancel them when it is stored with the opposite sign.
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Quaternion), [](math::float4_storage& stored, const math::float4_storage& value, float rest) {
                const _float4 sum = stored;
                const _float4 q = value;
                stored = sum + q * float4(WeightTowards(sum, q, rest));
            });
#undef KORVI_DEFAULT_ARGUMENTS
        }
        // This has to follow the filling. A rotation gathered at weight 0.25 must meet its default
        // at 0.75 while still a quarter long; normalised first, it would count as a full 1 against
        // that 0.75.
        NormalizeAccumulated(out.m_QuaternionValues.Get(), accumulated.m_QuaternionValues.Get(),
                             std::min(out.m_QuaternionCount, accumulated.m_QuaternionCount));
    }

    void ValueArrayAdd(const ValueArray* defaults, const ValueArray* layer, const ValueArrayMask* layerMask, float weight, bool additive,
                       ValueArray* out, ValueArrayMask* unwritten)
    {
        if (layer == nullptr || layerMask == nullptr || out == nullptr || unwritten == nullptr)
            return;
        const bool full = weight >= 1.0F;
#define KORVI_LAYER_COUNT(KIND)                                                                                           \
        std::min(std::min(layer->m_##KIND##Count, layerMask->m_##KIND##Count), std::min(out->m_##KIND##Count, unwritten->m_##KIND##Count))
// One kind's arrays, resolved once: the flag stores are byte stores, which
// may alias anything, and would make every access resolve the offsets again.
#define KORVI_LAYER_ARRAYS(KIND)                                                                                          \
        const uint32_t n = KORVI_LAYER_COUNT(KIND);                                                                       \
        const bool* const written = layerMask->m_##KIND##Values.Get();                                                    \
        const auto* const values = layer->m_##KIND##Values.Get();                                                         \
        auto* const results = out->m_##KIND##Values.Get();                                                                \
        bool* const open = unwritten->m_##KIND##Values.Get();                                                             \
        const auto* const base = defaults != nullptr ? defaults->m_##KIND##Values.Get() : nullptr;                        \
        const uint32_t baseCount = defaults != nullptr ? defaults->m_##KIND##Count : 0u;
#define KORVI_LAYER_BASE(i) (open[i] && base != nullptr && i < baseCount ? base[i] : results[i])

        // A kind the layout lacks costs nothing (most layouts hold only some).
        if (KORVI_LAYER_COUNT(Float) != 0)
        {
            KORVI_LAYER_ARRAYS(Float)
            for (uint32_t i = 0; i < n; i++)
            {
                if (!written[i])
                    continue;
                const float start = KORVI_LAYER_BASE(i);
                const float value = values[i];
                results[i] = additive ? start + value * weight : (full ? value : start * (1.0F - weight) + value * weight);
                open[i] = false;
            }
        }
// Four at a time where the layer wrote all four and none of them still
// waits for its default (every layer after the first, as a rule: its start
// is the result so far) or where the layer overrides at full weight (the
// start is not read): the same step for each entry, without its flag tests.
// Four at a time where the layer wrote all four and either overrides them
// at full weight (their start is not read) or none of them still waits for
// its default (every layer after the first, as a rule: the start is the
// result so far): each entry's own step, without its flag tests.
#define KORVI_LAYER_VECTORS(KIND)                                                                                         \
        if (KORVI_LAYER_COUNT(KIND) != 0)                                                                                 \
        {                                                                                                                 \
            KORVI_LAYER_ARRAYS(KIND)                                                                                      \
            const _float4 w4 = float4(weight);                                                                            \
            const auto one = [&](uint32_t i) {                                                                            \
                if (!written[i])                                                                                          \
                    return;                                                                                               \
                const _float4 start = KORVI_LAYER_BASE(i);                                                                \
                const _float4 value = values[i];                                                                          \
                results[i] = additive ? start + value * w4 : (full ? value : start + (value - start) * w4);              \
                open[i] = false;                                                                                          \
            };                                                                                                            \
            uint32_t i = 0;                                                                                               \
            for (; i + 4 <= n; i += 4)                                                                                    \
            {                                                                                                             \
                const bool override = !additive && full;                                                                  \
                if (!AllSet4(written + i) || !(override || NoneSet4(open + i)))                                           \
                {                                                                                                         \
                    for (uint32_t k = i; k < i + 4; k++)                                                                  \
                        one(k);                                                                                           \
                    continue;                                                                                             \
                }                                                                                                         \
                for (uint32_t k = i; k < i + 4; k++)                                                                      \
                {                                                                                                         \
                    const _float4 start = results[k];                                                                     \
                    const _float4 value = values[k];                                                                      \
                    results[k] = override ? value : (additive ? start + value * w4 : start + (value - start) * w4);       \
                }                                                                                                         \
                std::memset(open + i, 0, 4);                                                                              \
            }                                                                                                             \
            for (; i < n; i++)                                                                                            \
                one(i);                                                                                                   \
        }
        KORVI_LAYER_VECTORS(Position)
        KORVI_LAYER_VECTORS(Scale)
#undef KORVI_LAYER_VECTORS
        if (KORVI_LAYER_COUNT(Quaternion) != 0)
        {
            KORVI_LAYER_ARRAYS(Quaternion)
            for (uint32_t i = 0; i < n; i++)
            {
                if (!written[i])
                    continue;
                const _float4 start = KORVI_LAYER_BASE(i);
                const _float4 value = values[i];
                _float4 result;
                if (additive)
                    result = math::quatMul(start, QuatWeight(value, weight));
                else if (full)
                    result = value;
                else
                {
                    const _float4 aligned = SignBitSet(math::dot4(value, start)) ? -value : value;
                    result = math::quatNormalizeSafe(start + (aligned - start) * float4(weight));
                }
                results[i] = result;
                open[i] = false;
            }
        }
        if (KORVI_LAYER_COUNT(Int) != 0)
        {
            KORVI_LAYER_ARRAYS(Int)
            for (uint32_t i = 0; i < n; i++)
            {
                if (!written[i])
                    continue;
                results[i] = weight > 0.5F ? values[i] : KORVI_LAYER_BASE(i);
                open[i] = false;
            }
        }
#undef KORVI_LAYER_BASE
#undef KORVI_LAYER_ARRAYS
#undef KORVI_LAYER_COUNT
    }

    // Turns values into differences in place, the form ValueArrayAdd expects for additive layers.
    // Running it twice on the same values would subtract the reference twice. A null mask changes
    // nothing.
    void ValueArraySub(const ValueArray& reference, ValueArray& values, const ValueArrayMask* mask)
    {
        if (mask == nullptr)
            return;
        // Each kind's arrays resolved once (the stores could alias the offsets).
#define KORVI_SUB_ARRAYS(KIND)                                                                                             \
        const uint32_t n = std::min(std::min(values.m_##KIND##Count, reference.m_##KIND##Count), mask->m_##KIND##Count);   \
        const bool* const flags = mask->m_##KIND##Values.Get();                                                            \
        const auto* const from = reference.m_##KIND##Values.Get();                                                         \
        auto* const to = values.m_##KIND##Values.Get();
        {
            KORVI_SUB_ARRAYS(Float)
            for (uint32_t i = 0; i < n; i++)
                if (flags[i])
                    to[i] -= from[i];
        }
        {
            // The factor clears the w lane of the reference, so the w lane of the value is kept.
            KORVI_SUB_ARRAYS(Position)
            for (uint32_t i = 0; i < n; i++)
                if (flags[i])
                    to[i] = to[i] - from[i] * XYZ(1.0F);
        }
        {
            // Scales become differences, not ratios: 1.5 against a reference of 1 gives 0.5, which
            // an additive layer later adds to its base scale.
            KORVI_SUB_ARRAYS(Scale)
            for (uint32_t i = 0; i < n; i++)
                if (flags[i])
                    to[i] = to[i] - from[i] * XYZ(1.0F);
        }
        {
            // The conjugate stands for the inverse, which holds for unit quaternions. A value
            // equal to its reference becomes the identity.
            KORVI_SUB_ARRAYS(Quaternion)
            for (uint32_t i = 0; i < n; i++)
                if (flags[i])
                    to[i] = math::quatNormalizeSafe(math::quatMul(math::quatConj(from[i]), to[i]));
        }
#undef KORVI_SUB_ARRAYS
    }

    // Spreads the gap between the two ends over t. With start 0 and stop 2, a value of 2 at t = 1
    // becomes 0 and meets the start, a value of 1 at t = 0.5 also becomes 0, and at t = 0 the
    // values stay as they are. Integers and bools are not corrected.
    void ValueArrayLoop(const ValueArray& start, const ValueArray& stop, ValueArray& values, float t, const ValueArrayMask& mask)
    {
        for (uint32_t i = 0, n = std::min(std::min(values.m_FloatCount, std::min(start.m_FloatCount, stop.m_FloatCount)), mask.m_FloatCount); i < n; i++)
            if (mask.m_FloatValues[i])
                values.m_FloatValues[i] += (start.m_FloatValues[i] - stop.m_FloatValues[i]) * t;
        for (uint32_t i = 0, n = std::min(std::min(values.m_PositionCount, std::min(start.m_PositionCount, stop.m_PositionCount)), mask.m_PositionCount); i < n; i++)
            if (mask.m_PositionValues[i])
                values.m_PositionValues[i] = values.m_PositionValues[i] + (start.m_PositionValues[i] - stop.m_PositionValues[i]) * XYZ(t);
        for (uint32_t i = 0, n = std::min(std::min(values.m_ScaleCount, std::min(start.m_ScaleCount, stop.m_ScaleCount)), mask.m_ScaleCount); i < n; i++)
            if (mask.m_ScaleValues[i])
                values.m_ScaleValues[i] = values.m_ScaleValues[i] + (start.m_ScaleValues[i] - stop.m_ScaleValues[i]) * XYZ(t);
        for (uint32_t i = 0, n = std::min(std::min(values.m_QuaternionCount, std::min(start.m_QuaternionCount, stop.m_QuaternionCount)), mask.m_QuaternionCount); i < n; i++)
            if (mask.m_QuaternionValues[i])
            {
                // This is the rotation that, multiplied on the right of stop, gives start. It is
                // applied on the right of the value below, so a value equal to stop lands on start
                // at t = 1; swapping the factors would turn about different axes.
                const _float4 correction = math::quatMul(math::quatConj(stop.m_QuaternionValues[i]), start.m_QuaternionValues[i]);
                values.m_QuaternionValues[i] = math::quatNormalizeSafe(math::quatMul(values.m_QuaternionValues[i], QuatWeight(correction, t)));
            }
    }
}
