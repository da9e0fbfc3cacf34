/*
 * Holds the out-of-line helpers of the particle modules: slow curve evaluation, speed range
 * mapping and property access by index. AddProperties registers each row under its path's hash
 * together with a raw pointer to the bindings object, which must therefore outlive any use of the
 * map entry. The stored row index is what the float getter and setter take.
 */
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include <cmath>
#include <cstring>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Utilities/CRC.h"

float EvaluateSlow(const MinMaxCurve& c, float t, float r)
{
    const float high = c.scalar * c.animationCurves.max.Evaluate(t);
    if (c.minMaxState != kMMCTwoCurves)
        return high;
    return c.scalar * c.animationCurves.min.Evaluate(t) * (1.0F - r) + high * r;
}

Vector2f SpeedRangeScaleOffset(const Vector2f& range, bool moveUpper)
{
    Vector2f r = range;
    if (!std::isfinite(r.x))
        r.x = 0.0F;
    if (!std::isfinite(r.y))
        r.y = 1.0F;
    // An empty range (5, 5) becomes about (5, 5.001) when the upper end moves, otherwise about
    // (4.999, 5).
    if (moveUpper)
        r.y = std::max(r.y, r.x + 0.001F);
    else
        r.x = std::min(r.x, r.y - 0.001F);
    // Far from zero the 0.001 step can vanish in rounding: fall back to
    // the smallest gap the floats hold.
    if (!(r.y > r.x))
    {
        // At 1000000 neighbouring floats are 0.0625 apart, so the gap becomes 0.0625 and the scale
        // 16.
        if (moveUpper)
            r.y = std::nextafter(r.x, INFINITY);
        else
            r.x = std::nextafter(r.y, -INFINITY);
    }
    return CalculateInverseLerpOffsetScale(r);
}

uint32_t ParticlePropertyPathHash(const char* path)
{
    return CRCDone(CRCFeed(CRCBegin(), path, std::strlen(path)));
}

uint8_t ParticlePropertyByte(float value)
{
    // Going through a 64-bit integer keeps out-of-range values defined: 300 gives 44 and -1 gives
    // 255.
    return uint8_t(uint64_t(SaturatingDoubleToInt<int64_t>(double(value))));
}

void ParticleModulePropertyBindings::AddProperties(ParticleModulePropertyMap& properties)
{
    for (int i = 0; i < m_Count; ++i)
        properties.push_unsorted(ParticlePropertyPathHash(m_Rows[i].path), ParticleModuleProperty{this, m_Rows[i].valueType, i});
}

float ParticleModulePropertyBindings::GetFloatValue(const ParticleSystem& system, int index) const
{
    if (index < 0 || index >= m_Count)
        return 0.0F;
    return Get(system, index);
}

void ParticleModulePropertyBindings::SetFloatValue(ParticleSystem& system, int index, float value) const
{
    if (index < 0 || index >= m_Count || !std::isfinite(value))
        return;
    ParticleSystem::SyncJobs(true);
    Set(system, index, value);
}
