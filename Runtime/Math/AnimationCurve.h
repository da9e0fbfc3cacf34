#pragma once
// AnimationCurveTpl<T>: keyframed Hermite curves of float, Vector3f and
// Quaternionf values, with wrap modes before and after the keyed range and two
// one-segment caches that make repeated evaluation at nearby times one cubic.
//
// Conventions:
// - Keys are sorted by strictly increasing time; every mutation through the
//   curve's own operations keeps that and invalidates both caches. Code that
//   writes keys directly (GetKey) calls InvalidateCache itself.
// - A slope of +infinity on either side of a segment makes it stepped: the
//   segment holds its left value. -infinity does not step.
// - Evaluate and EvaluateClamp write their cache although they are logically
//   const, so one curve is evaluated by one thread at a time;
//   EvaluateWithoutCache only reads and may run alongside other readers.
// - Nothing here logs; invalid input is answered by values (-1, zero, false).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/MathTransferFlags.h"
#include "Runtime/Math/StoredAsMemoryImage.h"
#include "Runtime/Utilities/dynamic_array.h"


// Per-component access that treats float, Vector3f and Quaternionf alike.
namespace TToArray
{
    template<class T> constexpr int CoordinateCount();
    template<> constexpr int CoordinateCount<float>() { return 1; }
    template<> constexpr int CoordinateCount<Vector3f>() { return 3; }
    template<> constexpr int CoordinateCount<Quaternionf>() { return 4; }

    inline float& Index(float& value, int) { return value; }
    inline float Index(const float& value, int) { return value; }
    inline float& Index(Vector3f& value, int i) { return value[i]; }
    inline float Index(const Vector3f& value, int i) { return value[i]; }
    inline float& Index(Quaternionf& value, int i) { return value[i]; }
    inline float Index(const Quaternionf& value, int i) { return value[i]; }
}

// The all-zero value of T (a zero quaternion, not the identity).
template<class T> inline T ZeroValue();
template<> inline float ZeroValue<float>() { return 0.0F; }
template<> inline Vector3f ZeroValue<Vector3f>() { return Vector3f(0.0F, 0.0F, 0.0F); }
template<> inline Quaternionf ZeroValue<Quaternionf>() { return Quaternionf(0.0F, 0.0F, 0.0F, 0.0F); }

// Slopes above the largest finite float are +infinity: the stepped marker.
inline bool IsSteppedSlope(float slope) { return slope > std::numeric_limits<float>::max(); }

template<class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;
    T outSlope;

    KeyframeTpl() : time(0.0F), value(ZeroValue<T>()), inSlope(ZeroValue<T>()), outSlope(ZeroValue<T>()) {}
    KeyframeTpl(float inTime, const T& inValue) : time(inTime), value(inValue), inSlope(ZeroValue<T>()), outSlope(ZeroValue<T>()) {}
    KeyframeTpl(float inTime, const T& inValue, const T& in, const T& out) : time(inTime), value(inValue), inSlope(in), outSlope(out) {}

    bool operator==(const KeyframeTpl& k) const { return time == k.time && value == k.value && inSlope == k.inSlope && outSlope == k.outSlope; }
    bool operator!=(const KeyframeTpl& k) const { return !(*this == k); }

    static const char* GetTypeString() { return "Keyframe"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
        transfer.Transfer(inSlope, "inSlope");
        transfer.Transfer(outSlope, "outSlope");
    }
};
// A float key is stored as its memory image: arrays of them read in one copy.
KORVI_STORED_AS_MEMORY_IMAGE_OF_WORDS(KeyframeTpl<float>, 16);
static_assert(sizeof(KeyframeTpl<Vector3f>) == 40, "a vector key is 10 floats");
static_assert(sizeof(KeyframeTpl<Quaternionf>) == 52, "a quaternion key is 13 floats");

template<class T>
struct KeyframeCompare
{
    bool operator()(const KeyframeTpl<T>& a, const KeyframeTpl<T>& b) const { return a.time < b.time; }
    bool operator()(const KeyframeTpl<T>& a, float t) const { return a.time < t; }
    bool operator()(float t, const KeyframeTpl<T>& b) const { return t < b.time; }
};

// Internal wrap codes as the curve stores (and serializes) them.
enum
{
    kInternalPingPong = 0,
    kInternalRepeat = 1,
    kInternalClamp = 2,
    kInternalDefault = 3   // evaluates like repeat
};
// External wrap-mode values of callers and scripts.
enum
{
    kWrapModeDefault = 0,
    kWrapModeClamp = 1,
    kWrapModeLoop = 2,
    kWrapModePingPong = 4,
    kWrapModeClampForever = 8
};
int ToInternalInfinity(int externalWrapMode);
int FromInternalInfinity(int internalCode);

// (2s³ - 3s² + 1) p0 + (s³ - 2s² + s) m0 + (s³ - s²) m1 + (-2s³ + 3s²) p1
template<class T>
inline T HermiteInterpolate(float s, const T& p0, const T& m0, const T& m1, const T& p1)
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float a = 2.0F * s3 - 3.0F * s2 + 1.0F;
    const float b = s3 - 2.0F * s2 + s;
    const float c = s3 - s2;
    const float d = -2.0F * s3 + 3.0F * s2;
    return a * p0 + b * m0 + c * m1 + d * p1;
}
template<>
inline float HermiteInterpolate<float>(float s, const float& p0, const float& m0, const float& m1, const float& p1)
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    return (2.0F * s3 - 3.0F * s2 + 1.0F) * p0 + (s3 - 2.0F * s2 + s) * m0 + (s3 - s2) * m1 + (-2.0F * s3 + 3.0F * s2) * p1;
}

template<class T>
inline T InterpolateKeyframe(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float t)
{
    const float dx = rhs.time - lhs.time;
    if (dx == 0.0F)
        return lhs.value;
    const float s = (t - lhs.time) / dx;
    return HermiteInterpolate(s, lhs.value, dx * lhs.outSlope, dx * rhs.inSlope, rhs.value);
}

// Quaternions step as a whole: any of the eight slope components at +infinity.
template<class T>
inline bool IsSteppedQuaternionSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs)
{
    for (int i = 0; i < 4; i++)
        if (IsSteppedSlope(TToArray::Index(lhs.outSlope, i)) || IsSteppedSlope(TToArray::Index(rhs.inSlope, i)))
            return true;
    return false;
}

// A stepped segment (per component; quaternions as a whole) yields the left value.
template<class T>
inline void HandleSteppedCurve(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, T& value)
{
    if constexpr (std::is_same<T, Quaternionf>::value)
    {
        if (IsSteppedQuaternionSegment(lhs, rhs))
            value = lhs.value;
    }
    else
    {
        for (int i = 0; i < TToArray::CoordinateCount<T>(); i++)
            if (IsSteppedSlope(TToArray::Index(lhs.outSlope, i)) || IsSteppedSlope(TToArray::Index(rhs.inSlope, i)))
                TToArray::Index(value, i) = TToArray::Index(lhs.value, i);
    }
}

// A tangent computed between two keys stays +infinity where the segment steps.
template<class T>
inline void HandleSteppedTangent(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, T& tangent)
{
    for (int i = 0; i < TToArray::CoordinateCount<T>(); i++)
        if (IsSteppedSlope(TToArray::Index(lhs.outSlope, i)) || IsSteppedSlope(TToArray::Index(rhs.inSlope, i)))
            TToArray::Index(tangent, i) = std::numeric_limits<float>::infinity();
}

template<class T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> Keyframe;
    typedef T value_type;
    typedef dynamic_array<Keyframe> KeyframeContainer;
    typedef typename KeyframeContainer::iterator iterator;
    typedef typename KeyframeContainer::const_iterator const_iterator;

    // One cubic segment: value(t) = coeff[3] + d (coeff[2] + d (coeff[1] + d coeff[0])),
    // d = t - time, valid for time <= t < timeEnd (absolute times, wrap offset included).
    struct Cache
    {
        int index;
        float time;
        float timeEnd;
        T coeff[4];

        Cache() : index(0), time(std::numeric_limits<float>::infinity()), timeEnd(0.0F)
        {
            for (int i = 0; i < 4; i++)
                coeff[i] = ZeroValue<T>();
        }
        // The next lookup misses; timeEnd is left.
        void Invalidate()
        {
            index = 0;
            time = std::numeric_limits<float>::infinity();
        }
    };

    // No keys, clamp on both sides, the default rotation order.
    AnimationCurveTpl() : m_PreInfinity(kInternalClamp), m_PostInfinity(kInternalClamp), m_RotationOrder(math::kRotationOrderDefault) {}
    AnimationCurveTpl(const AnimationCurveTpl& other) = default;
    AnimationCurveTpl& operator=(const AnimationCurveTpl& other)
    {
        if (this != &other)
        {
            cache = other.cache;
            clampCache = other.clampCache;
            m_Curve.assign(other.m_Curve.begin(), other.m_Curve.end());
            m_PreInfinity = other.m_PreInfinity;
            m_PostInfinity = other.m_PostInfinity;
            m_RotationOrder = other.m_RotationOrder;
        }
        return *this;
    }

    // Same keys (all fields exactly), wrap codes and rotation order; caches are not compared.
    bool operator==(const AnimationCurveTpl& other) const;
    bool operator!=(const AnimationCurveTpl& other) const { return !(*this == other); }

    // Replace the keys, drop invalid ones and invalidate the caches.
    void Assign(const Keyframe* first, const Keyframe* last);
    void Assign(const KeyframeContainer& keys) { Assign(keys.begin(), keys.end()); }
    void ResizeUninitialized(size_t count) { m_Curve.resize_uninitialized(count); }

    // Inserts at the sorted place and returns the index; -1 (nothing inserted)
    // when a key has exactly that time.
    int AddKey(const Keyframe& key);
    void RemoveKeys(iterator first, iterator last);
    // Removes keys whose time or value has an infinite or NaN component; slopes are not checked.
    void StripInvalidKeys();

    int GetKeyCount() const { return static_cast<int>(m_Curve.size()); }
    Keyframe& GetKey(int index) { return m_Curve[index]; }
    const Keyframe& GetKey(int index) const { return m_Curve[index]; }
    KeyframeContainer& GetArray() { return m_Curve; }
    const KeyframeContainer& GetArray() const { return m_Curve; }
    iterator begin() { return m_Curve.begin(); }
    iterator end() { return m_Curve.end(); }
    const_iterator begin() const { return m_Curve.begin(); }
    const_iterator end() const { return m_Curve.end(); }

    // (first time, last time); (+infinity, -infinity) without keys.
    std::pair<float, float> GetRange() const;
    // At least one key and finite ends.
    bool IsValid() const;

    void SetPreInfinity(int externalWrapMode) { m_PreInfinity = ToInternalInfinity(externalWrapMode); InvalidateCache(); }
    void SetPostInfinity(int externalWrapMode) { m_PostInfinity = ToInternalInfinity(externalWrapMode); InvalidateCache(); }
    int GetPreInfinity() const { return FromInternalInfinity(m_PreInfinity); }
    int GetPostInfinity() const { return FromInternalInfinity(m_PostInfinity); }
    int GetPreInfinityInternal() const { return m_PreInfinity; }
    int GetPostInfinityInternal() const { return m_PostInfinity; }
    int GetRotationOrder() const { return m_RotationOrder; }
    void SetRotationOrder(int order) { m_RotationOrder = order; }

    void InvalidateCache()
    {
        cache.Invalidate();
        clampCache.Invalidate();
    }

    // The value at t under the wrap modes; zero for a curve that is not valid.
    T Evaluate(float t) const;
    // The value at t held to the keyed range; requires at least one key.
    T EvaluateClamp(float t) const;
    // Evaluate without touching either cache.
    void EvaluateWithoutCache(float t, T& output) const;
    T EvaluateWithoutCache(float t) const { T v; EvaluateWithoutCache(t, v); return v; }

    // t mapped into the keyed range by the wrap modes.
    float WrapTime(float t) const;
    // The segment containing t, -1 at or outside the ends.
    int FindIndex(float t) const;
    // The same with the cache's index as a hint.
    int FindIndex(const Cache& hint, float t) const;
    // The keys bracketing t; the caller guarantees t >= the first key time.
    void FindIndexForSampling(const Cache& hint, float t, int& lhs, int& rhs) const;
    void CalculateCacheData(Cache& target, int lhs, int rhs, float timeOffset) const;
    static void EvaluateCache(const Cache& source, float t, T& output);

    static const char* GetTypeString() { return "AnimationCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Written by the const evaluations: the caches are a pure speed-up.
    mutable Cache cache;
    mutable Cache clampCache;

private:
    template<class TransferFunction>
    void TransferKeys(TransferFunction& transfer);

    KeyframeContainer m_Curve;
    int32_t m_PreInfinity;
    int32_t m_PostInfinity;
    int32_t m_RotationOrder;
};

typedef AnimationCurveTpl<float> AnimationCurve;
typedef AnimationCurveTpl<Vector3f> AnimationCurveVec3;
typedef AnimationCurveTpl<Quaternionf> AnimationCurveQuat;

// Version 2: "m_Curve", "m_PreInfinity", "m_PostInfinity", "m_RotationOrder",
// each with meta flag 1; every reader invalidates the caches afterwards.
template<class T>
template<class TransferFunction>
void AnimationCurveTpl<T>::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferKeys(transfer);
    transfer.Transfer(m_PreInfinity, "m_PreInfinity", kMathFieldMetaFlag);
    transfer.Transfer(m_PostInfinity, "m_PostInfinity", kMathFieldMetaFlag);
    transfer.Transfer(m_RotationOrder, "m_RotationOrder", kMathFieldMetaFlag);
    if (transfer.IsReading())
        InvalidateCache();
}

template<class T>
template<class TransferFunction>
void AnimationCurveTpl<T>::TransferKeys(TransferFunction& transfer)
{
    transfer.Transfer(m_Curve, "m_Curve", kMathFieldMetaFlag);
}

extern template class AnimationCurveTpl<float>;
extern template class AnimationCurveTpl<Vector3f>;
extern template class AnimationCurveTpl<Quaternionf>;
