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

    // (x*w, y*w, z*w, w-lane) normalised: the rotation q scaled to weight w.
    inline _float4 QuatWeight(_float4 q, float w) { return math::quatNormalizeSafe(q * float4(w, w, w, 1.0F)); }
}

    void ValueArrayBlendBegin(ValueArrayMask& accumulated) { SetValueMask(&accumulated, false); }

    void ValueArrayBlendNode(ValueArray& out, ValueArrayWeight& weights, ValueArrayMask& accumulated, const ValueArray& in,
                             const ValueArrayMask& inMask, float weight)
    {
        const uint32_t floats = std::min(std::min(out.m_FloatCount, in.m_FloatCount), std::min(inMask.m_FloatCount, accumulated.m_FloatCount));
        for (uint32_t i = 0; i < floats; i++)
        {
            if (!inMask.m_FloatValues[i])
                continue;
            if (!accumulated.m_FloatValues[i])
            {
                weights.m_FloatValues[i] = 0.0F;
                out.m_FloatValues[i] = 0.0F;
                accumulated.m_FloatValues[i] = true;
            }
            weights.m_FloatValues[i] += weight;
            out.m_FloatValues[i] += in.m_FloatValues[i] * weight;
        }

        const _float4 w3 = XYZ(weight);
#define KORVI_BLEND_VECTORS(KIND)                                                                                         \
        {                                                                                                                   \
            const uint32_t count = std::min(std::min(out.m_##KIND##Count, in.m_##KIND##Count), std::min(inMask.m_##KIND##Count, accumulated.m_##KIND##Count)); \
            for (uint32_t i = 0; i < count; i++)                                                                            \
            {                                                                                                               \
                if (!inMask.m_##KIND##Values[i])                                                                            \
                    continue;                                                                                               \
                if (!accumulated.m_##KIND##Values[i])                                                                       \
                {                                                                                                           \
                    weights.m_##KIND##Values[i] = 0.0F;                                                                     \
                    out.m_##KIND##Values[i] = float4(0.0F);                                                                 \
                    accumulated.m_##KIND##Values[i] = true;                                                                 \
                }                                                                                                           \
                weights.m_##KIND##Values[i] += weight;                                                                      \
                out.m_##KIND##Values[i] = out.m_##KIND##Values[i] + in.m_##KIND##Values[i] * w3;                            \
            }                                                                                                               \
        }
        KORVI_BLEND_VECTORS(Position)
        KORVI_BLEND_VECTORS(Scale)
#undef KORVI_BLEND_VECTORS

        const uint32_t quaternions = std::min(std::min(out.m_QuaternionCount, in.m_QuaternionCount), std::min(inMask.m_QuaternionCount, accumulated.m_QuaternionCount));
        for (uint32_t i = 0; i < quaternions; i++)
        {
            if (!inMask.m_QuaternionValues[i])
                continue;
            if (!accumulated.m_QuaternionValues[i])
            {
                weights.m_QuaternionValues[i] = 0.0F;
                out.m_QuaternionValues[i] = float4(0.0F);
                accumulated.m_QuaternionValues[i] = true;
            }
            weights.m_QuaternionValues[i] += weight;
            const _float4 sum = out.m_QuaternionValues[i];
            const _float4 q = in.m_QuaternionValues[i];
            out.m_QuaternionValues[i] = sum + q * float4(SignBitSet(math::dot4(sum, q)) ? -weight : weight);
        }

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
            const uint32_t floats = std::min(std::min(out.m_FloatCount, defaults->m_FloatCount), accumulated.m_FloatCount);
            for (uint32_t i = 0; i < floats; i++)
                if (accumulated.m_FloatValues[i] && weights.m_FloatValues[i] < 1.0F)
                    out.m_FloatValues[i] += defaults->m_FloatValues[i] * (1.0F - weights.m_FloatValues[i]);
#define KORVI_BLEND_DEFAULTS(KIND)                                                                                        \
            {                                                                                                               \
                const uint32_t count = std::min(std::min(out.m_##KIND##Count, defaults->m_##KIND##Count), accumulated.m_##KIND##Count); \
                for (uint32_t i = 0; i < count; i++)                                                                        \
                    if (accumulated.m_##KIND##Values[i] && weights.m_##KIND##Values[i] < 1.0F)                              \
                        out.m_##KIND##Values[i] = out.m_##KIND##Values[i] + defaults->m_##KIND##Values[i] * XYZ(1.0F - weights.m_##KIND##Values[i]); \
            }
            KORVI_BLEND_DEFAULTS(Position)
            KORVI_BLEND_DEFAULTS(Scale)
#undef KORVI_BLEND_DEFAULTS
            const uint32_t quaternions = std::min(std::min(out.m_QuaternionCount, defaults->m_QuaternionCount), accumulated.m_QuaternionCount);
            for (uint32_t i = 0; i < quaternions; i++)
            {
                if (!accumulated.m_QuaternionValues[i] || !(weights.m_QuaternionValues[i] < 1.0F))
                    continue;
                const float rest = 1.0F - weights.m_QuaternionValues[i];
                const _float4 sum = out.m_QuaternionValues[i];
                const _float4 q = defaults->m_QuaternionValues[i];
                out.m_QuaternionValues[i] = sum + q * float4(SignBitSet(math::dot4(sum, q)) ? -rest : rest);
            }
        }
        const uint32_t quaternions = std::min(out.m_QuaternionCount, accumulated.m_QuaternionCount);
        for (uint32_t i = 0; i < quaternions; i++)
            if (accumulated.m_QuaternionValues[i])
                out.m_QuaternionValues[i] = math::quatNormalizeSafe(out.m_QuaternionValues[i]);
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
