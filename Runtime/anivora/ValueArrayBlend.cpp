// The per-frame operations on value arrays: blending, layering, reference
// subtraction and loop correction. Vectors and quaternions go through the
// four-lane layer one value at a time; only mask flags branch.
#include "Runtime/anivora/ValueArray.h"
#include <algorithm>
#include <cmath>

namespace anivora
{
namespace
{
    using math::_float4;
    using math::float4;

    // Multiplies x, y and z only (positions and scales carry nothing in w).
    inline _float4 XYZ(float w) { return float4(w, w, w, 0.0F); }

    inline bool SignBitSet(float v) { return std::signbit(v); }

    // Normalises the flagged quaternions four at a time: one four-lane
    // reciprocal square root serves four of them, with the results of
    // quatNormalizeSafe (a length of at most 1e-30 gives the identity).
    void NormalizeAccumulated(math::float4_storage* q, const bool* flags, uint32_t count)
    {
        for (uint32_t first = 0; first < count; first += 4)
        {
            const uint32_t n = std::min(count - first, 4u);
            float lengths[4] = {1.0F, 1.0F, 1.0F, 1.0F};
            for (uint32_t k = 0; k < n; k++)
            {
                const _float4 v = q[first + k];
                lengths[k] = math::dot4(v, v);
            }
            const _float4 inverse = math::rsqrt(math::load4(lengths));
            for (uint32_t k = 0; k < n; k++)
                if (flags[first + k])
                    q[first + k] = lengths[k] > 1e-30F ? _float4(q[first + k]) * float4(inverse[k]) : float4(0.0F, 0.0F, 0.0F, 1.0F);
        }
    }

    // One kind of a blend node: values whose input flag is set start from
    // zero (and weight 0) the first time, then take weight and add(sum, value).
    template<class T, class Add>
    void BlendKind(T* out, float* weights, bool* accumulated, const T* in, const bool* inMask, uint32_t count, float weight, const T& zero, Add add)
    {
        for (uint32_t i = 0; i < count; i++)
        {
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
        for (uint32_t i = 0; i < count; i++)
            if (accumulated[i] && weights[i] < 1.0F)
                add(out[i], defaults[i], 1.0F - weights[i]);
    }

    // (x*w, y*w, z*w, w-lane) normalised: the rotation q scaled to weight w.
    inline _float4 QuatWeight(_float4 q, float w) { return math::quatNormalizeSafe(q * float4(w, w, w, 1.0F)); }
}

    void ValueArrayBlendBegin(ValueArrayMask& accumulated) { SetValueMask(&accumulated, false); }

    void ValueArrayBlendNode(ValueArray& out, ValueArrayWeight& weights, ValueArrayMask& accumulated, const ValueArray& in,
                             const ValueArrayMask& inMask, float weight)
    {
#define KORVI_BLEND_ARGUMENTS(KIND)                                                                                       \
        out.m_##KIND##Values.Get(), weights.m_##KIND##Values.Get(), accumulated.m_##KIND##Values.Get(), in.m_##KIND##Values.Get(), \
            inMask.m_##KIND##Values.Get(),                                                                                  \
            std::min(std::min(out.m_##KIND##Count, in.m_##KIND##Count), std::min(inMask.m_##KIND##Count, accumulated.m_##KIND##Count))
        BlendKind(KORVI_BLEND_ARGUMENTS(Float), weight, 0.0F, [weight](float& sum, float value) { sum += value * weight; });
        const _float4 w3 = XYZ(weight);
        const auto addVector = [w3](math::float3_storage& sum, const math::float3_storage& value) { sum = sum + value * w3; };
        BlendKind(KORVI_BLEND_ARGUMENTS(Position), weight, math::float3_storage(float4(0.0F)), addVector);
        BlendKind(KORVI_BLEND_ARGUMENTS(Scale), weight, math::float3_storage(float4(0.0F)), addVector);
        BlendKind(KORVI_BLEND_ARGUMENTS(Quaternion), weight, math::float4_storage(float4(0.0F)),
                  [weight](math::float4_storage& stored, const math::float4_storage& value) {
                      const _float4 sum = stored;
                      const _float4 q = value;
                      stored = sum + q * float4(SignBitSet(math::dot4(sum, q)) ? -weight : weight);
                  });
#undef KORVI_BLEND_ARGUMENTS

        const uint32_t ints = std::min(std::min(out.m_IntCount, in.m_IntCount), std::min(inMask.m_IntCount, accumulated.m_IntCount));
        for (uint32_t i = 0; i < ints; i++)
        {
            if (!inMask.m_IntValues[i])
                continue;
            if (!accumulated.m_IntValues[i])
            {
                weights.m_IntValues[i] = -1.0F;
                out.m_IntValues[i] = 0;
                accumulated.m_IntValues[i] = true;
            }
            if (weight > weights.m_IntValues[i])
            {
                weights.m_IntValues[i] = weight;
                out.m_IntValues[i] = in.m_IntValues[i];
            }
        }
    }

    void ValueArrayBlendEnd(ValueArray& out, const ValueArrayMask& accumulated, const ValueArrayWeight& weights, const ValueArray* defaults)
    {
        if (defaults != nullptr)
        {
#define KORVI_DEFAULT_ARGUMENTS(KIND)                                                                                     \
            out.m_##KIND##Values.Get(), accumulated.m_##KIND##Values.Get(), weights.m_##KIND##Values.Get(), defaults->m_##KIND##Values.Get(), \
                std::min(std::min(out.m_##KIND##Count, defaults->m_##KIND##Count), accumulated.m_##KIND##Count)
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Float), [](float& sum, float value, float rest) { sum += value * rest; });
            const auto addVector = [](math::float3_storage& sum, const math::float3_storage& value, float rest) { sum = sum + value * XYZ(rest); };
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Position), addVector);
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Scale), addVector);
            FillFromDefaults(KORVI_DEFAULT_ARGUMENTS(Quaternion), [](math::float4_storage& stored, const math::float4_storage& value, float rest) {
                const _float4 sum = stored;
                const _float4 q = value;
                stored = sum + q * float4(SignBitSet(math::dot4(sum, q)) ? -rest : rest);
            });
#undef KORVI_DEFAULT_ARGUMENTS
        }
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
#define KORVI_LAYER_BASE(KIND, i)                                                                                         \
        (unwritten->m_##KIND##Values[i] && defaults != nullptr && i < defaults->m_##KIND##Count ? defaults->m_##KIND##Values[i] \
                                                                                                 : out->m_##KIND##Values[i])

        for (uint32_t i = 0, n = KORVI_LAYER_COUNT(Float); i < n; i++)
        {
            if (!layerMask->m_FloatValues[i])
                continue;
            const float base = KORVI_LAYER_BASE(Float, i);
            const float value = layer->m_FloatValues[i];
            out->m_FloatValues[i] = additive ? base + value * weight : (full ? value : base * (1.0F - weight) + value * weight);
            unwritten->m_FloatValues[i] = false;
        }
#define KORVI_LAYER_VECTORS(KIND)                                                                                         \
        for (uint32_t i = 0, n = KORVI_LAYER_COUNT(KIND); i < n; i++)                                                       \
        {                                                                                                                   \
            if (!layerMask->m_##KIND##Values[i])                                                                            \
                continue;                                                                                                   \
            const _float4 base = KORVI_LAYER_BASE(KIND, i);                                                                 \
            const _float4 value = layer->m_##KIND##Values[i];                                                               \
            out->m_##KIND##Values[i] = additive ? base + value * float4(weight) : (full ? value : base + (value - base) * float4(weight)); \
            unwritten->m_##KIND##Values[i] = false;                                                                         \
        }
        KORVI_LAYER_VECTORS(Position)
        KORVI_LAYER_VECTORS(Scale)
#undef KORVI_LAYER_VECTORS
        for (uint32_t i = 0, n = KORVI_LAYER_COUNT(Quaternion); i < n; i++)
        {
            if (!layerMask->m_QuaternionValues[i])
                continue;
            const _float4 base = KORVI_LAYER_BASE(Quaternion, i);
            const _float4 value = layer->m_QuaternionValues[i];
            _float4 result;
            if (additive)
                result = math::quatMul(base, QuatWeight(value, weight));
            else if (full)
                result = value;
            else
            {
                const _float4 aligned = SignBitSet(math::dot4(value, base)) ? -value : value;
                result = math::quatNormalizeSafe(base + (aligned - base) * float4(weight));
            }
            out->m_QuaternionValues[i] = result;
            unwritten->m_QuaternionValues[i] = false;
        }
        for (uint32_t i = 0, n = KORVI_LAYER_COUNT(Int); i < n; i++)
        {
            if (!layerMask->m_IntValues[i])
                continue;
            out->m_IntValues[i] = weight > 0.5F ? layer->m_IntValues[i] : KORVI_LAYER_BASE(Int, i);
            unwritten->m_IntValues[i] = false;
        }
#undef KORVI_LAYER_BASE
#undef KORVI_LAYER_COUNT
    }

    void ValueArraySub(const ValueArray& reference, ValueArray& values, const ValueArrayMask* mask)
    {
        if (mask == nullptr)
            return;
        for (uint32_t i = 0, n = std::min(std::min(values.m_FloatCount, reference.m_FloatCount), mask->m_FloatCount); i < n; i++)
            if (mask->m_FloatValues[i])
                values.m_FloatValues[i] -= reference.m_FloatValues[i];
        for (uint32_t i = 0, n = std::min(std::min(values.m_PositionCount, reference.m_PositionCount), mask->m_PositionCount); i < n; i++)
            if (mask->m_PositionValues[i])
                values.m_PositionValues[i] = values.m_PositionValues[i] - reference.m_PositionValues[i] * XYZ(1.0F);
        for (uint32_t i = 0, n = std::min(std::min(values.m_ScaleCount, reference.m_ScaleCount), mask->m_ScaleCount); i < n; i++)
            if (mask->m_ScaleValues[i])
                values.m_ScaleValues[i] = values.m_ScaleValues[i] - reference.m_ScaleValues[i] * XYZ(1.0F);
        for (uint32_t i = 0, n = std::min(std::min(values.m_QuaternionCount, reference.m_QuaternionCount), mask->m_QuaternionCount); i < n; i++)
            if (mask->m_QuaternionValues[i])
                values.m_QuaternionValues[i] =
                    math::quatNormalizeSafe(math::quatMul(math::quatConj(reference.m_QuaternionValues[i]), values.m_QuaternionValues[i]));
    }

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
                const _float4 correction = math::quatMul(math::quatConj(stop.m_QuaternionValues[i]), start.m_QuaternionValues[i]);
                values.m_QuaternionValues[i] = math::quatNormalizeSafe(math::quatMul(values.m_QuaternionValues[i], QuatWeight(correction, t)));
            }
    }
}
