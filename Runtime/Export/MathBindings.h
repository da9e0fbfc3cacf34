#pragma once
// The hand-written bodies of the native calls of the script math types
// (Mathf, Quaternion, Vector3, Matrix4x4, Bounds) and of
// KorviEngine.AnimationCurve (rows of
// artifacts/generated/common/runtime/MathBindings.table). None checks the
// thread: the math is pure, and a curve is touched only through the script
// object that owns it (two threads must not share one). Curve bodies record
// their exception and return; the thunk raises it.
#include <cstdint>
#include <cstring>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace MathBindings
{
    float Clamp01(float t);
    // The component lerp towards b (or -b when the two point apart),
    // normalised afterwards.
    Quaternionf Lerp(const Quaternionf& a, const Quaternionf& b, float t);
    // The signs of x, y and z flipped; nothing normalised.
    Quaternionf Inverse(const Quaternionf& q);
    // Degrees as the script gives them, turned into radians for the safe
    // axis-angle conversion.
    Quaternionf AngleAxis(float degrees, const Vector3f& axis);
    // A zero forward vector logs and yields the identity.
    Quaternionf LookRotation(const Vector3f& forward, const Vector3f& up);
    Vector3f ToEulerRad(const Quaternionf& q);
    void ToAxisAngleRad(const Quaternionf& q, Vector3f& axis, float& angle);
    Matrix4x4f Inverse(const Matrix4x4f& m);
    Matrix4x4f Transpose(const Matrix4x4f& m);
    bool Invert(const Matrix4x4f& m, Matrix4x4f& out);
    // Struct receivers arrive as the address of the value.
    bool IsIdentity(ScriptingObjectPtr self);
    Matrix4x4f TRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    Matrix4x4f Ortho(float left, float right, float bottom, float top, float zNear, float zFar);
    Matrix4x4f Perspective(float fov, float aspect, float zNear, float zFar);
    bool IntersectRay(const Ray& ray, const AABB& bounds, float& distance);
    Vector3f ClosestPoint(const AABB& bounds, const Vector3f& point);

    int ClosestPowerOfTwo(int value);
    int NextPowerOfTwo(int value);
    // The gradient noise moved into about 0..1: (noise + 0.69) / 1.483, not
    // clamped.
    float PerlinNoise(float x, float y);
    float GammaToLinearSpace(float value);
    float LinearToGammaSpace(float value);
    // Inline, so that a loop over many values becomes one vector loop: the
    // table lookup of the shared converter, and the half's cases chosen by
    // selects rather than branches.
    inline uint16_t FloatToHalf(float value) { return ::FloatToHalf(value); }
    inline float HalfToFloat(uint16_t value)
    {
        const uint32_t m = uint32_t(value & 0x7FFF) << 13;
        const uint32_t e = (value >> 10) & 0x1F;
        // A zero or denormal half: the float with the implicit one of 2^-14
        // added, less 2^-14 (a zero comes out as +0).
        float withOne;
        const uint32_t withOneBits = m + 0x38800000u;
        memcpy(&withOne, &withOneBits, sizeof(withOne));
        const float smallValue = withOne - 0.00006103515625f;
        uint32_t smallBits;
        memcpy(&smallBits, &smallValue, sizeof(smallBits));
        // Infinity and NaN keep their mantissa; the rest are rebiased. The
        // choice is made with masks, which the compiler keeps branch-free.
        const uint32_t small = 0u - uint32_t(e == 0);
        const uint32_t special = 0u - uint32_t(e == 31);
        const uint32_t magnitude = (smallBits & small) | ((m + 0x38000000u + (special & 0x38000000u)) & ~small);
        const uint32_t bits = magnitude | (uint32_t(value & 0x8000) << 16);
        float result;
        memcpy(&result, &bits, sizeof(result));
        return result;
    }

    // A new curve in the script object, then the keys (null: none).
    void InitCurve(ScriptingObjectPtr self, ScriptingArrayPtr keys, ScriptingExceptionRecord& exception);
    // The curve's pointer is taken out of the script object in one atomic
    // exchange before it is freed: of a Dispose and a finalizer only one
    // frees it, and a second call finds nothing.
    void CleanupCurve(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // Invalid keys go, then the keys are sorted by time.
    void SetKeys(AnimationCurve& self, ScriptingArrayPtr keys, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetKeys(AnimationCurve& self, ScriptingExceptionRecord& exception);
    // An index outside the keys raises IndexOutOfRangeException with the
    // call's name.
    int MoveKey(AnimationCurve& self, int index, KeyframeTpl<float>& key, ScriptingExceptionRecord& exception);
    void RemoveKey(AnimationCurve& self, int index, ScriptingExceptionRecord& exception);
    void GetKey(AnimationCurve& self, int index, KeyframeTpl<float>& value, ScriptingExceptionRecord& exception);
    void SmoothTangents(AnimationCurve& self, int index, float weight, ScriptingExceptionRecord& exception);
}
