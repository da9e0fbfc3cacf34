/*
 * Implements the script math calls as small functions that adapt units, signs and edge cases and
 * leave the heavy work to the engine's math library. The curve calls work on a native
 * AnimationCurve whose pointer is kept in the script object: InitCurve puts it there, SetKeys
 * fills it, and CleanupCurve takes it out and frees it. Keys cross between managed arrays and the
 * curve as raw bytes, so both sides must share one keyframe layout. Calls that take a key index
 * pass CheckIndex before they touch the curve.
 */
#include "Runtime/Export/MathBindings.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/AnimationCurveUtility.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Math/PerlinNoise.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Returns the result of recording the exception, so the callers count on that result being
    // false. With no keys each index fails, since 0 < 0 does not hold.
    bool CheckIndex(const AnimationCurve& curve, int index, const char* call, ScriptingExceptionRecord& exception)
    {
        if (index >= 0 && index < curve.GetKeyCount())
            return true;
        return exception.OutOfRange("%s", call);
    }
}

namespace MathBindings
{
    // A NaN fails both comparisons and comes back as NaN.
    float Clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

    Quaternionf Lerp(const Quaternionf& a, const Quaternionf& b, float t)
    {
        Quaternionf r;
        // q and -q are the same rotation, so a negative dot product means that -b is the nearer
        // target. With a = (0, 0, 0, 1), b = (0, 0, 0, -1) and t = 0.5, the flip gives a again,
        // where the plain lerp would give length 0. t is not clamped here.
        if (Dot(a, b) < 0.0f)
            r = Quaternionf(a.x + t * (-b.x - a.x), a.y + t * (-b.y - a.y), a.z + t * (-b.z - a.z), a.w + t * (-b.w - a.w));
        else
            r = Quaternionf(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.w + t * (b.w - a.w));
        const float length = std::sqrt(Dot(r, r));
        return Quaternionf(r.x / length, r.y / length, r.z / length, r.w / length);
    }

    // This is the conjugate, which equals the inverse only for a unit quaternion.
    Quaternionf Inverse(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }

    Quaternionf AngleAxis(float degrees, const Vector3f& axis)
    {
        // degrees / 360 is added to itself to make the factor 2 of 2 * pi: 90 degrees give (0.25 +
        // 0.25) * pi, about 1.5708.
        return AxisAngleToQuaternionSafe(axis, (degrees / 360.0f + degrees / 360.0f) * 3.1415927f);
    }

    Quaternionf LookRotation(const Vector3f& forward, const Vector3f& up)
    {
        Quaternionf q(0.0f, 0.0f, 0.0f, 1.0f);
        if (LookRotationToQuaternion(forward, up, &q))
            return q;
        // Reached when forward and up together gave no rotation. A forward that still has a length
        // gets the direct turn from the z axis onto it, with up ignored.
        const float m = Magnitude(forward);
        if (m > Vector3f::epsilon)
        {
            Matrix3x3f rotation;
            rotation.SetFromToRotation(Vector3f(0.0f, 0.0f, 1.0f), forward / m);
            MatrixToQuaternion(rotation, q);
        }
        else
            LogString("Look rotation viewing vector is zero");
        return q;
    }

    Vector3f ToEulerRad(const Quaternionf& q) { return QuaternionToEuler(NormalizeSafe(q), math::kOrderZXY); }

    void ToAxisAngleRad(const Quaternionf& q, Vector3f& axis, float& angle)
    {
        const Quaternionf n = NormalizeSafe(q);
        // The w of a unit quaternion is the cosine of half the angle: w = 0.7071 gives 2 * 0.7854,
        // about 1.5708 radians.
        angle = 2.0f * std::acos(n.w);
        // Without a turn the sine below would be about 0 and the division by it meaningless, so a
        // fixed axis is given instead.
        if (std::fabs(angle) <= 0.000001f)
        {
            axis = Vector3f::xAxis;
            return;
        }
        // The sine of half the angle, from sin^2 + cos^2 = 1; dividing x, y and z by it leaves the
        // unit axis.
        const float s = std::sqrt(1.0f - n.w * n.w);
        axis = Vector3f(n.x, n.y, n.z) * (1.0f / s);
    }

    Matrix4x4f Inverse(const Matrix4x4f& m)
    {
        Matrix4x4f copy = m;
        // Inverts in place and drops the success flag; Invert is the call that hands it to the
        // script.
        InvertMatrix4x4_Full(copy.GetPtr(), copy.GetPtr());
        return copy;
    }

    Matrix4x4f Transpose(const Matrix4x4f& m)
    {
        Matrix4x4f copy = m;
        copy.Transpose();
        return copy;
    }

    bool Invert(const Matrix4x4f& m, Matrix4x4f& out) { return InvertMatrix4x4_Full(m.GetPtr(), out.GetPtr()); }

    bool IsIdentity(ScriptingObjectPtr self) { return reinterpret_cast<const Matrix4x4f*>(self)->IsIdentity(Vector3f::epsilon); }

    Matrix4x4f TRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
    {
        Matrix4x4f m;
        m.SetTRS(position, rotation, scale);
        return m;
    }

    Matrix4x4f Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
    {
        Matrix4x4f m;
        m.SetOrtho(left, right, bottom, top, zNear, zFar);
        return m;
    }

    Matrix4x4f Perspective(float fov, float aspect, float zNear, float zFar)
    {
        Matrix4x4f m;
        m.SetPerspective(fov, aspect, zNear, zFar);
        return m;
    }

    bool IntersectRay(const Ray& ray, const AABB& bounds, float& distance) { return IntersectRayAABB(ray, bounds, &distance); }

    Vector3f ClosestPoint(const AABB& bounds, const Vector3f& point)
    {
        Vector3f closest;
        float sqrDistance;
        CalculateClosestPoint(point, bounds, closest, sqrDistance);
        return closest;
    }

    int NextPowerOfTwo(int value) { return static_cast<int>(::NextPowerOfTwo(static_cast<uint32_t>(value))); }

    // A raw noise of -0.69 maps to 0 and 0.793 to 1; the raw -0.25 at (0.5, 0.5) gives 0.44 /
    // 1.483, about 0.2967.
    float PerlinNoise(float x, float y) { return (::PerlinNoise::Noise(x, y) + 0.69f) / 1.483f; }

    int ClosestPowerOfTwo(int value)
    {
        const uint32_t v = static_cast<uint32_t>(value);
        const uint32_t c = ::NextPowerOfTwo(v);
        // c is the power of two at or above v, and c / 2 the one below. For 5 the distances are 1
        // and 3, so 4 wins; for 6 they are both 2, and the strict comparison sends the tie up to
        // 8. An exact power such as 8 has distance 0 to c and stays.
        return static_cast<int>(v - c / 2 < c - v ? c / 2 : c);
    }

    float GammaToLinearSpace(float value)
    {
        // The straight part of the sRGB curve also takes negative values, which keep their sign:
        // -1 gives -1 / 12.92.
        if (value <= 0.04045f)
            return value / 12.92f;
        if (value < 1.0f)
            return std::pow((value + 0.055f) / 1.055f, 2.4f);
        if (value == 1.0f)
            return 1.0f;
        // Above 1 a plain power replaces the sRGB formula: 2 gives about 4.595. Both formulas
        // reach 1 at 1, so the curve has no jump there.
        return std::pow(value, 2.2f);
    }

    float LinearToGammaSpace(float value)
    {
        // Negative values become 0 here, unlike in GammaToLinearSpace, so the two are inverses
        // only from 0 up.
        if (value <= 0.0f)
            return 0.0f;
        if (value <= 0.0031308f)
            return value * 12.92f;
        if (value < 1.0f)
            return 1.055f * std::pow(value, 0.41666666f) - 0.055f;
        if (value == 1.0f)
            return 1.0f;
        return std::pow(value, 0.45454547f);
    }

    void InitCurve(ScriptingObjectPtr self, ScriptingArrayPtr keys, ScriptingExceptionRecord& exception)
    {
        if (self == nullptr)
            return;
        AnimationCurve* curve = KORVI_NEW(AnimationCurve, kMemScriptingNativeRuntime)();
        // A curve that an earlier Init left is freed, not lost.
        if (AnimationCurve* old = static_cast<AnimationCurve*>(ExchangeScriptHandlePointer(self, curve)))
            KORVI_DELETE(old, kMemScriptingNativeRuntime);
        if (keys != nullptr)
            SetKeys(*curve, keys, exception);
    }

    void CleanupCurve(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        if (self == nullptr)
            return;
        if (AnimationCurve* curve = static_cast<AnimationCurve*>(ExchangeScriptHandlePointer(self, nullptr)))
            KORVI_DELETE(curve, kMemScriptingNativeRuntime);
    }

    void SetKeys(AnimationCurve& self, ScriptingArrayPtr keys, ScriptingExceptionRecord&)
    {
        const int count = keys != nullptr ? scripting_array_length(keys) : 0;
        // The uninitialised slots are all overwritten by the copy below; a count of 0 skips it, as
        // there is no first key to take the address of.
        self.ResizeUninitialized(static_cast<size_t>(count));
        if (count > 0)
            memcpy(&self.GetKey(0), scripting_array_element_ptr(keys, 0, sizeof(KeyframeTpl<float>)), size_t(count) * sizeof(KeyframeTpl<float>));
        // Comes before the sort, because std::sort needs a strict weak ordering and a key with a
        // NaN time would break it. The count is read again afterwards, as keys may have gone.
        self.StripInvalidKeys();
        self.InvalidateCache();
        // The sort is not stable: keys with equal times may end up in either order.
        if (self.GetKeyCount() > 1)
            std::sort(&self.GetKey(0), &self.GetKey(0) + self.GetKeyCount(),
                      [](const KeyframeTpl<float>& a, const KeyframeTpl<float>& b) { return a.time < b.time; });
        // The sort has moved keys since the last invalidation, so whatever was cached by position
        // is stale.
        self.InvalidateCache();
    }

    ScriptingArrayPtr GetKeys(AnimationCurve& self, ScriptingExceptionRecord&)
    {
        const int count = self.GetKeyCount();
        // A new array for each call: changing it does not change the curve until it is passed to
        // SetKeys.
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().keyframe, sizeof(KeyframeTpl<float>), static_cast<size_t>(count));
        if (count > 0)
            memcpy(scripting_array_element_ptr(array, 0, sizeof(KeyframeTpl<float>)), &self.GetKey(0), size_t(count) * sizeof(KeyframeTpl<float>));
        return array;
    }

    int MoveKey(AnimationCurve& self, int index, KeyframeTpl<float>& key, ScriptingExceptionRecord& exception)
    {
        // The 0 is only a filler, since the recorded exception is raised in place of a result.
        if (!CheckIndex(self, index, "MoveKey", exception))
            return 0;
        return MoveCurveKey(self, index, key);
    }

    void RemoveKey(AnimationCurve& self, int index, ScriptingExceptionRecord& exception)
    {
        // The range is half open, so index to index + 1 removes exactly one key.
        if (CheckIndex(self, index, "RemoveKey", exception))
            self.RemoveKeys(self.begin() + index, self.begin() + index + 1);
    }

    void GetKey(AnimationCurve& self, int index, KeyframeTpl<float>& value, ScriptingExceptionRecord& exception)
    {
        // On a bad index value keeps what the caller passed in.
        if (CheckIndex(self, index, "GetKey", exception))
            value = self.GetKey(index);
    }

    void SmoothTangents(AnimationCurve& self, int index, float weight, ScriptingExceptionRecord& exception)
    {
        if (CheckIndex(self, index, "SmoothTangents", exception))
            RecalculateSplineSlope(self, index, weight);
    }
}
