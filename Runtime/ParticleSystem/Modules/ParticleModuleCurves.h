#pragma once
// What the per-particle modules share: the evaluation mode a module picks
// once per loop for a curve (or a group of three), the random draws taken
// from a particle's seed plus a fixed offset per module, the speed-to-range
// mapping of the by-speed modules, and the property bindings through which
// animation reads and writes module values by path.
#include <cstdint>
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/Utilities/vector_map.h"

class ParticleSystem;

enum ParticleSystemCurveEvalMode
{
    kEMScalar = 0,
    kEMOptimized = 1,
    kEMOptimizedMinMax = 2,
    kEMSlow = 3
};

// Seed offsets of the modules' draws (added with wrap-around).
enum ParticleModuleRandomOffset : uint32_t
{
    kParticleRandomOffsetVelocity = 0xE0FBD834u,
    kParticleRandomOffsetForce = 0x12460F3Bu,
    kParticleRandomOffsetClampVelocity = 0x13371337u,
    kParticleRandomOffsetColor = 0x591BC05Cu,
    kParticleRandomOffsetColorBySpeed = 0x40EB95E4u,
    kParticleRandomOffsetSize = 0x8D2C8431u,
    kParticleRandomOffsetSizeBySpeed = 0xF3857F6Fu,
    kParticleRandomOffsetRotation = 0x6AED452Eu,
    kParticleRandomOffsetRotationBySpeed = 0xDEC4AEA1u,
    kParticleRandomOffsetUVStartFrame = 0x56B3DBB0u,
    kParticleRandomOffsetUVFrameOverTime = 0x13740583u,
    kParticleRandomOffsetUVRow = 0xAF502044u,
};

// One curve: constant for state 0, slow without fast forms, two fast
// curves for states 2 and 3, else the max fast curve alone.
inline ParticleSystemCurveEvalMode GetEvalMode(const MinMaxCurve& c)
{
    if (c.minMaxState == kMMCScalar)
        return kEMScalar;
    if (!c.isOptimized)
        return kEMSlow;
    return c.minMaxState == kMMCTwoCurves || c.minMaxState == kMMCTwoConstants ? kEMOptimizedMinMax : kEMOptimized;
}

// A group of three curves takes one mode: constant only when all are,
// slow unless all have fast forms, two curves only when all mix two.
inline ParticleSystemCurveEvalMode GetEvalMode(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z)
{
    if (x.minMaxState == kMMCScalar && y.minMaxState == kMMCScalar && z.minMaxState == kMMCScalar)
        return kEMScalar;
    if (!x.isOptimized || !y.isOptimized || !z.isOptimized)
        return kEMSlow;
    auto mixes = [](const MinMaxCurve& c) { return c.minMaxState == kMMCTwoCurves || c.minMaxState == kMMCTwoConstants; };
    return mixes(x) && mixes(y) && mixes(z) ? kEMOptimizedMinMax : kEMOptimized;
}

// scalar · max curve(t); in state 2 mixed with scalar · min curve(t) by r.
float EvaluateSlow(const MinMaxCurve& c, float t, float r);

inline float EvaluateInMode(const MinMaxCurve& c, ParticleSystemCurveEvalMode mode, float t, float r)
{
    switch (mode)
    {
        case kEMScalar: return c.scalar;
        case kEMOptimized: return c.polyCurves.max.Evaluate(t);
        case kEMOptimizedMinMax: return c.polyCurves.min.Evaluate(t) * (1.0F - r) + c.polyCurves.max.Evaluate(t) * r;
        default: return EvaluateSlow(c, t, r);
    }
}
inline bool EvalModeNeedsRandom(ParticleSystemCurveEvalMode mode) { return mode == kEMOptimizedMinMax || mode == kEMSlow; }

// Three successive float draws of one generator seeded with seed.
inline void GenerateRandom3(Vector3f& out, uint32_t seed)
{
    Rand r(seed);
    out.x = r.GetFloat();
    out.y = r.GetFloat();
    out.z = r.GetFloat();
}
// Bits 15 to 22 of the first word of a generator seeded with seed.
inline unsigned GenerateRandomByte(uint32_t seed)
{
    Rand r(seed);
    return (r.Get() >> 15) & 0xFFu;
}

// clamp(offset + x · scale, 0, 1) with (scale, offset) in scaleOffset.
inline float InverseLerpFast01(const Vector2f& scaleOffset, float x)
{
    const float v = scaleOffset.y + x * scaleOffset.x;
    return v < 0.0F ? 0.0F : (v > 1.0F ? 1.0F : v);
}
// The (scale, offset) of a speed range, with the 0.001 gap of the stored
// checks enforced here, so that a range a setter or binding made empty or
// reversed never divides by zero. moveUpper: the upper end moves (rotation
// by speed), else the lower one (colour and size by speed).
Vector2f SpeedRangeScaleOffset(const Vector2f& range, bool moveUpper);

// floor(r · n) held inside 0 … n − 1: a draw can be exactly 1.
inline int RandomIndex(float r, int n)
{
    if (n <= 1 || !(r > 0.0F))
        return 0;
    const float f = r * float(n);
    const int i = f >= float(n) ? n - 1 : int(f);
    return i < n ? i : n - 1;
}

// ---- Property bindings ------------------------------------------------------

enum { kParticlePropertyBool = 100001, kParticlePropertyFloat = 100002 };

class IParticleSystemModulePropertyBindings;

struct ParticleModuleProperty
{
    IParticleSystemModulePropertyBindings* bindings;
    int valueType;
    int index;
};
typedef vector_map<uint32_t, ParticleModuleProperty> ParticleModulePropertyMap;

class IParticleSystemModulePropertyBindings
{
public:
    virtual void AddProperties(ParticleModulePropertyMap& properties) = 0;
    virtual float GetFloatValue(const ParticleSystem& system, int index) const = 0;
    virtual void SetFloatValue(ParticleSystem& system, int index, float value) const = 0;

protected:
    ~IParticleSystemModulePropertyBindings() {}
};

struct ParticlePropertyRow
{
    const char* path;
    int valueType;
};

// The CRC-32 of a property path's characters.
uint32_t ParticlePropertyPathHash(const char* path);

// The pattern every module's bindings follow: rows by index, their hashed
// paths added in index order; an index outside the rows reads 0 and writes
// nothing (no job sync either); a known index completes the system's jobs
// before it writes. A value that is not a finite number writes nothing.
class ParticleModulePropertyBindings : public IParticleSystemModulePropertyBindings
{
public:
    ParticleModulePropertyBindings(const ParticlePropertyRow* rows, int count) : m_Rows(rows), m_Count(count) {}
    virtual ~ParticleModulePropertyBindings() {}
    void AddProperties(ParticleModulePropertyMap& properties) override;
    float GetFloatValue(const ParticleSystem& system, int index) const override;
    void SetFloatValue(ParticleSystem& system, int index, float value) const override;
    int GetRowCount() const { return m_Count; }
    const ParticlePropertyRow& GetRow(int index) const { return m_Rows[index]; }

protected:
    virtual float Get(const ParticleSystem& system, int index) const = 0;
    virtual void Set(ParticleSystem& system, int index, float value) const = 0;

private:
    const ParticlePropertyRow* m_Rows;
    int m_Count;
};

// The bindings class of one module: its rows, and what reading and writing
// a row does (Get and Set, defined with the module).
#define DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(NAME) \
    class NAME : public ParticleModulePropertyBindings \
    { \
    public: \
        NAME(); \
    protected: \
        float Get(const ParticleSystem& system, int index) const override; \
        void Set(ParticleSystem& system, int index, float value) const override; \
    };

// A colour channel byte as a binding writes it: truncated toward zero to an
// unsigned integer and cut to its low 8 bits.
uint8_t ParticlePropertyByte(float value);
