/*
 * Copies curve and colour values between a script's raw struct bytes and the engine's MinMaxCurve
 * and MinMaxGradient. Each of the four converters fetches the field offset table first and returns
 * with its output untouched when the table is marked incomplete for that struct. It then reads or
 * writes the mode, and the mode decides which other fields take part. Plain fields go through Load
 * and Store and object references through StoreReference, while the Assign helpers fill in a
 * neutral default where the script's object has no native value.
 */
#include "Runtime/ParticleSystem/ParticleSystemScriptCurves.h"
#include <cstring>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingAnimationCurve.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // memcpy instead of a cast pointer: the source is an array of unsigned char, so neither its
    // alignment nor its type allows reading a T in place. T has to be trivially copyable.
    template<class T>
    T Load(const unsigned char* base, size_t offset)
    {
        T value;
        std::memcpy(&value, base + offset, sizeof(T));
        return value;
    }
    // For plain values only. An object reference written this way would bypass the collector's
    // barrier, so those go through StoreReference.
    template<class T>
    void Store(unsigned char* base, size_t offset, const T& value)
    {
        std::memcpy(base + offset, &value, sizeof(T));
    }
    // The struct may be a field of a heap object: references go through the barrier.
    void StoreReference(unsigned char* base, size_t offset, ScriptingObjectPtr value)
    {
        mono_gc_wbarrier_generic_store(base + offset, reinterpret_cast<MonoObject*>(value));
    }

    // The native object belongs to the managed one. Callers test the pointer for null and copy the
    // value at once instead of keeping the pointer.
    template<class V>
    const V* NativeOf(ScriptingObjectPtr managed)
    {
        return ScriptingObjectWithIntPtrField<V>(managed).GetPtr();
    }

    // The pointer pair is a half-open range of one element: a single key at time 0.
    void AssignSingleKey(AnimationCurve& curve, float value)
    {
        const AnimationCurve::Keyframe key(0.0F, value);
        curve.Assign(&key, &key + 1);
    }
    // The default of 1 is neutral because the scalar multiplies it: a missing curve with a
    // multiplier of 3 acts as a constant 3.
    void AssignCopyOrOne(AnimationCurve& curve, ScriptingObjectPtr managed)
    {
        if (const AnimationCurve* native = NativeOf<AnimationCurve>(managed))
            curve = *native;
        else
            AssignSingleKey(curve, 1.0F);
    }
    // A curve written from constants holds one key; one without keys (a
    // non-finite constant was stripped) reads as 0, whatever the scalar.
    float ConstantOf(const AnimationCurve& curve, float scalar) { return curve.GetKeyCount() > 0 ? scalar * curve.GetKey(0).value : 0.0F; }

    void AssignCopyOrWhite(GradientNEW& gradient, ScriptingObjectPtr managed)
    {
        if (const GradientNEW* native = NativeOf<GradientNEW>(managed))
            gradient = *native;
        else
            gradient = GradientNEW();
    }
}

void ScriptToMinMaxCurve(const ScriptingMinMaxCurve& in, MinMaxCurve& out)
{
    const ParticleSystemScriptingClasses& c = GetParticleSystemScriptingClasses();
    if (!c.minMaxCurveComplete)
        return;
    const unsigned char* b = in.bytes;
    const int32_t mode = Load<int32_t>(b, c.curveMode);
    out.minMaxState = int16_t(mode & 0xFFFF);
    AnimationCurve& minCurve = out.animationCurves.min;
    AnimationCurve& maxCurve = out.animationCurves.max;
    float scalar;
    if (mode == 0)
    {
        // With a key of 1 in both curves the constant is carried by the scalar alone, and no keys
        // of an earlier value stay behind.
        AssignSingleKey(minCurve, 1.0F);
        AssignSingleKey(maxCurve, 1.0F);
        scalar = Load<float>(b, c.curveConstantMax);
    }
    else if (mode == 1)
    {
        AssignSingleKey(minCurve, 1.0F);
        AssignCopyOrOne(maxCurve, Load<ScriptingObjectPtr>(b, c.curveMax));
        scalar = Load<float>(b, c.curveMultiplier);
    }
    else if (mode == 2)
    {
        AssignCopyOrOne(minCurve, Load<ScriptingObjectPtr>(b, c.curveMin));
        AssignCopyOrOne(maxCurve, Load<ScriptingObjectPtr>(b, c.curveMax));
        scalar = Load<float>(b, c.curveMultiplier);
    }
    else
    {
        // The larger constant becomes the scalar and the keys are fractions of it. For 2 and 8 the
        // scalar is 8 and the keys are 0.25 and 1; ConstantOf multiplies them back to 2 and 8.
        const float lo = Load<float>(b, c.curveConstantMin), hi = Load<float>(b, c.curveConstantMax);
        scalar = lo < hi ? hi : lo;
        // Keeps the divisions below from dividing by zero or flipping signs. For -4 and -2 the
        // scalar is 0.001 and the keys are about -4000 and -2000, whose products are still -4 and
        // -2.
        if (scalar < 0.001F)
            scalar = 0.001F;
        AssignSingleKey(minCurve, lo / scalar);
        AssignSingleKey(maxCurve, hi / scalar);
    }
    // Last: the scalar rebuilds the fast forms from the curves just written.
    out.SetScalar(scalar);
}

void MinMaxCurveToScript(const MinMaxCurve& in, ScriptingMinMaxCurve& out)
{
    const ParticleSystemScriptingClasses& c = GetParticleSystemScriptingClasses();
    if (!c.minMaxCurveComplete)
        return;
    unsigned char* b = out.bytes;
    const int32_t mode = in.minMaxState;
    Store<int32_t>(b, c.curveMode, mode);
    if (mode == 0)
    {
        Store<float>(b, c.curveConstantMin, 0.0F);
        Store<float>(b, c.curveConstantMax, in.scalar);
    }
    else if (mode == 1)
    {
        Store<float>(b, c.curveMultiplier, in.scalar);
        StoreReference(b, c.curveMax, NewScriptingAnimationCurve(in.animationCurves.max));
    }
    else if (mode == 3)
    {
        // Undoes the division by the scalar made in ScriptToMinMaxCurve, so a script reads back
        // its constants up to float rounding.
        Store<float>(b, c.curveConstantMin, ConstantOf(in.animationCurves.min, in.scalar));
        Store<float>(b, c.curveConstantMax, ConstantOf(in.animationCurves.max, in.scalar));
    }
    else
    {
        Store<float>(b, c.curveMultiplier, in.scalar);
        // Stored before the second is made: a collection between the two
        // finds the first in the caller's struct.
        StoreReference(b, c.curveMin, NewScriptingAnimationCurve(in.animationCurves.min));
        StoreReference(b, c.curveMax, NewScriptingAnimationCurve(in.animationCurves.max));
    }
}

void ScriptToMinMaxGradient(const ScriptingMinMaxGradient& in, MinMaxGradient& out)
{
    const ParticleSystemScriptingClasses& c = GetParticleSystemScriptingClasses();
    if (!c.minMaxGradientComplete)
        return;
    const unsigned char* b = in.bytes;
    const int32_t mode = Load<int32_t>(b, c.gradientMode);
    out.minMaxState = int16_t(mode & 0xFFFF);
    if (mode == 0)
        out.maxColor = ColorRGBA32(Load<ColorRGBAf>(b, c.gradientColorMax));
    else if (mode == 2)
    {
        // Float colours are narrowed to ColorRGBA32 here, so a script may read back slightly
        // different components than it wrote.
        out.minColor = ColorRGBA32(Load<ColorRGBAf>(b, c.gradientColorMin));
        out.maxColor = ColorRGBA32(Load<ColorRGBAf>(b, c.gradientColorMax));
    }
    else if (mode == 1)
        AssignCopyOrWhite(out.maxGradient, Load<ScriptingObjectPtr>(b, c.gradientMax));
    else
    {
        AssignCopyOrWhite(out.minGradient, Load<ScriptingObjectPtr>(b, c.gradientMin));
        AssignCopyOrWhite(out.maxGradient, Load<ScriptingObjectPtr>(b, c.gradientMax));
    }
}

void MinMaxGradientToScript(const MinMaxGradient& in, ScriptingMinMaxGradient& out)
{
    const ParticleSystemScriptingClasses& c = GetParticleSystemScriptingClasses();
    if (!c.minMaxGradientComplete)
        return;
    unsigned char* b = out.bytes;
    const int32_t mode = in.minMaxState;
    Store<int32_t>(b, c.gradientMode, mode);
    if (mode == 0)
        Store<ColorRGBAf>(b, c.gradientColorMax, in.maxColor.ToColorRGBAf());
    else if (mode == 1)
        StoreReference(b, c.gradientMax, NewScriptingGradient(in.maxGradient));
    else if (mode == 2)
    {
        Store<ColorRGBAf>(b, c.gradientColorMin, in.minColor.ToColorRGBAf());
        Store<ColorRGBAf>(b, c.gradientColorMax, in.maxColor.ToColorRGBAf());
    }
    else
    {
        // The first gradient is stored before the second is made, for the same reason as the two
        // curves in MinMaxCurveToScript.
        StoreReference(b, c.gradientMin, NewScriptingGradient(in.minGradient));
        StoreReference(b, c.gradientMax, NewScriptingGradient(in.maxGradient));
    }
}
