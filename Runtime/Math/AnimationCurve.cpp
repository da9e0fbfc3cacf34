/*
 * Evaluates keyframed curves by turning the segment around a time into one cubic and reusing that
 * cubic while later times stay inside it. Evaluate and EvaluateClamp test their own cache's
 * interval first; on a miss they look up the bracketing keys, using the old cache index as a hint,
 * refill the cache and evaluate from it. Ping-pong and default wrapping bypass the cache through
 * EvaluateWithoutCache, which maps the time with WrapTime and interpolates the two keys directly.
 * A cache hit does not look at the keys again, so a key change must be followed by invalidation.
 */
#include "Runtime/Math/AnimationCurve.h"

// Both clamp modes and unknown numbers end in the default branch, so 1, 8, 3 and -1 all become
// kInternalClamp.
int ToInternalInfinity(int externalWrapMode)
{
    switch (externalWrapMode)
    {
        case kWrapModePingPong: return kInternalPingPong;
        case kWrapModeLoop: return kInternalRepeat;
        case kWrapModeDefault: return kInternalDefault;
        default: return kInternalClamp;
    }
}

// Not an exact inverse: kWrapModeClamp (1) is stored as kInternalClamp and comes back as
// kWrapModeClampForever (8).
int FromInternalInfinity(int internalCode)
{
    switch (internalCode)
    {
        case kInternalPingPong: return kWrapModePingPong;
        case kInternalRepeat: return kWrapModeLoop;
        case kInternalDefault: return kWrapModeDefault;
        default: return kWrapModeClampForever;
    }
}

namespace
{
template<class T>
bool IsFiniteValue(const T& value)
{
    for (int i = 0; i < TToArray::CoordinateCount<T>(); i++)
        if (!std::isfinite(TToArray::Index(value, i)))
            return false;
    return true;
}

// Components whose segment steps hold the left value with a flat cubic.
template<class T>
void SetupStepped(T coeff[4], const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs)
{
    if constexpr (std::is_same<T, Quaternionf>::value)
    {
        if (IsSteppedQuaternionSegment(lhs, rhs))
        {
            coeff[0] = coeff[1] = coeff[2] = ZeroValue<T>();
            coeff[3] = lhs.value;
        }
    }
    else
    {
        for (int i = 0; i < TToArray::CoordinateCount<T>(); i++)
        {
            // An infinite slope has already put infinities into the coefficients, and 0 * infinity
            // is NaN, so the terms of this component are overwritten rather than adjusted.
            if (IsSteppedSlope(TToArray::Index(lhs.outSlope, i)) || IsSteppedSlope(TToArray::Index(rhs.inSlope, i)))
            {
                TToArray::Index(coeff[0], i) = 0.0F;
                TToArray::Index(coeff[1], i) = 0.0F;
                TToArray::Index(coeff[2], i) = 0.0F;
                TToArray::Index(coeff[3], i) = TToArray::Index(lhs.value, i);
            }
        }
    }
}

// The cache as a constant on [begin, end).
template<class T>
void SetConstantCache(typename AnimationCurveTpl<T>::Cache& cache, float begin, float end, const T& value)
{
    // The index is left as it was, so the next search still starts from the last real segment.
    cache.time = begin;
    cache.timeEnd = end;
    cache.coeff[0] = cache.coeff[1] = cache.coeff[2] = ZeroValue<T>();
    cache.coeff[3] = value;
}

// Repeat, kept inside [begin, end] against rounding.
inline float RepeatWithinRange(float t, float begin, float end)
{
    return std::min(std::max(Repeat(t, begin, end), begin), end);
}
}

template<class T>
bool AnimationCurveTpl<T>::operator==(const AnimationCurveTpl& other) const
{
    if (m_Curve.size() != other.m_Curve.size())
        return false;
    for (size_t i = 0; i < m_Curve.size(); i++)
        if (m_Curve[i] != other.m_Curve[i])
            return false;
    return m_PreInfinity == other.m_PreInfinity && m_PostInfinity == other.m_PostInfinity &&
        m_RotationOrder == other.m_RotationOrder;
}

template<class T>
void AnimationCurveTpl<T>::Assign(const Keyframe* first, const Keyframe* last)
{
    // The order is taken as given: nothing here sorts, and the binary searches need increasing
    // times.
    m_Curve.assign(first, last);
    StripInvalidKeys();
    InvalidateCache();
}

template<class T>
int AnimationCurveTpl<T>::AddKey(const Keyframe& key)
{
    InvalidateCache();
    // Finds the first key not earlier than the new one, which is either the duplicate or the key
    // that has to move up.
    iterator at = std::lower_bound(m_Curve.begin(), m_Curve.end(), key.time, KeyframeCompare<T>());
    if (at != m_Curve.end() && at->time == key.time)
        return -1;
    // Kept as a number because reserve may move the storage and leave the iterator dangling.
    const size_t index = static_cast<size_t>(at - m_Curve.begin());
    const size_t count = m_Curve.size();
    if (count == m_Curve.capacity())
        m_Curve.reserve(std::max(count + 1, m_Curve.capacity() * 2));
    m_Curve.resize_uninitialized(count + 1);
    // Source and target overlap by all but one slot, so the move runs from the back. Adding time 2
    // to keys at 0, 1 and 3 gives index 2: the key at 3 moves to slot 3 and slot 2 takes the new
    // key.
    std::move_backward(m_Curve.begin() + index, m_Curve.begin() + count, m_Curve.begin() + count + 1);
    m_Curve[index] = key;
    return static_cast<int>(index);
}

template<class T>
void AnimationCurveTpl<T>::RemoveKeys(iterator first, iterator last)
{
    InvalidateCache();
    m_Curve.erase(first, last);
}

template<class T>
void AnimationCurveTpl<T>::StripInvalidKeys()
{
    // remove_if keeps the survivors in their order, so a sorted list stays sorted.
    iterator kept = std::remove_if(m_Curve.begin(), m_Curve.end(),
        [](const Keyframe& k) { return !std::isfinite(k.time) || !IsFiniteValue(k.value); });
    m_Curve.erase(kept, m_Curve.end());
}

template<class T>
std::pair<float, float> AnimationCurveTpl<T>::GetRange() const
{
    if (m_Curve.empty())
        return std::make_pair(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    // The keys are sorted, so the first and last times are the extremes and no scan is needed.
    return std::make_pair(m_Curve.front().time, m_Curve.back().time);
}

template<class T>
bool AnimationCurveTpl<T>::IsValid() const
{
    if (m_Curve.empty())
        return false;
    std::pair<float, float> range = GetRange();
    // Checks the end times alone; inner keys, values and slopes are not looked at.
    return std::isfinite(range.first) && std::isfinite(range.second);
}

// Expands the Hermite segment into powers of d = t - time. Keys (0, value 1, outSlope 2) and (2,
// value 5, inSlope -1) give dx = 2, dy = 4 and coefficients -0.75, 1.5, 2, 1; at d = 2 that is 1 +
// 2 * (2 + 2 * 0) = 5, the right key's value.
template<class T>
void AnimationCurveTpl<T>::CalculateCacheData(Cache& target, int lhs, int rhs, float timeOffset) const
{
    const Keyframe& l = m_Curve[lhs];
    const Keyframe& r = m_Curve[rhs];
    target.index = lhs;
    target.time = l.time + timeOffset;
    target.timeEnd = r.time + timeOffset;

    float dx = r.time - l.time;
    // lhs and rhs may be the same key (a time on the last key); the floor keeps the divisions
    // finite then. The interval is empty in that case, so the result serves this one evaluation
    // and is not hit again.
    dx = std::max(dx, 0.0001F);
    const T dy = r.value - l.value;
    const T m1 = l.outSlope;
    const T m2 = r.inSlope;
    // This is 1 / dx², not a length; dividing it by dx once more gives the cubic term's factor.
    const float length = 1.0F / (dx * dx);

    target.coeff[0] = (m1 * dx + m2 * dx - 2.0F * dy) * (length / dx);
    target.coeff[1] = (3.0F * dy - 2.0F * m1 * dx - m2 * dx) * length;
    target.coeff[2] = m1;
    target.coeff[3] = l.value;
    // Has to run last, since it replaces coefficients computed from infinite slopes.
    SetupStepped(target.coeff, l, r);
}

template<class T>
void AnimationCurveTpl<T>::EvaluateCache(const Cache& source, float t, T& output)
{
    const float d = t - source.time;
    output = source.coeff[3] + d * (source.coeff[2] + d * (source.coeff[1] + d * source.coeff[0]));
}

// Tries up to three keys around the hint before a binary search. With keys at 0 to 5, hint 1 and t
// = 3.5, the forward scan passes keys 2 and 3, stops at key 4 and returns 3 and 4.
template<class T>
void AnimationCurveTpl<T>::FindIndexForSampling(const Cache& hint, float t, int& lhs, int& rhs) const
{
    const int count = static_cast<int>(m_Curve.size());
    const int h = hint.index;
    // A hint left from a longer key list is no hint.
    if (h != -1 && h >= 0 && h < count)
    {
        if (t > m_Curve[h].time)
        {
            for (int i = h + 1; i <= h + 3; i++)
            {
                if (i < count && m_Curve[i].time > t)
                {
                    lhs = i - 1;
                    rhs = std::min(i, count - 1);
                    return;
                }
            }
        }
        else
        {
            for (int a = h; a >= h - 2; a--)
            {
                if (a >= 0 && t >= m_Curve[a].time)
                {
                    lhs = a;
                    rhs = std::min(a + 1, count - 1);
                    return;
                }
            }
        }
    }
    // upper_bound makes a time exactly on a key that key's own segment start, matching the cache's
    // half-open interval. At or past the last key both indices become the last key.
    const int n = static_cast<int>(std::upper_bound(m_Curve.begin(), m_Curve.end(), t, KeyframeCompare<T>()) - m_Curve.begin());
    lhs = std::max(n - 1, 0);
    rhs = std::min(n, count - 1);
}

template<class T>
int AnimationCurveTpl<T>::FindIndex(float t) const
{
    const int count = static_cast<int>(m_Curve.size());
    // The empty test comes first because front and back need a key. A single key also gives -1, as
    // its time is both ends.
    if (count == 0 || t <= m_Curve.front().time || t >= m_Curve.back().time)
        return -1;
    const int bound = static_cast<int>(std::lower_bound(m_Curve.begin(), m_Curve.end(), t, KeyframeCompare<T>()) - m_Curve.begin());
    return std::min(std::max(bound - 1, 0), count - 2);
}

template<class T>
int AnimationCurveTpl<T>::FindIndex(const Cache& hint, float t) const
{
    const int count = static_cast<int>(m_Curve.size());
    const int h = hint.index;
    if (h != -1 && h >= 0 && h < count)
    {
        if (t > m_Curve[h].time)
        {
            if (h + 3 < count)
                for (int j = 0; j < 3; j++)
                    if (t < m_Curve[h + j + 1].time)
                        return h + j;
        }
        else if (h >= 3)
        {
            for (int j = 1; j <= 3; j++)
                if (t > m_Curve[h - j].time)
                    return h - j;
        }
    }
    const int bound = static_cast<int>(std::lower_bound(m_Curve.begin(), m_Curve.end(), t, KeyframeCompare<T>()) - m_Curve.begin());
    // There is no test for the ends here: times outside the keys give the first or last segment,
    // and the inner max keeps the result at 0 with fewer than two keys.
    return std::min(std::max(bound - 1, 0), std::max(count - 2, 0));
}

// Needs at least one key. Times on either end are returned unchanged, so the last key's time does
// not wrap to the start here.
template<class T>
float AnimationCurveTpl<T>::WrapTime(float t) const
{
    const float begin = m_Curve.front().time;
    const float end = m_Curve.back().time;
    int code;
    if (t < begin)
        code = m_PreInfinity;
    else if (t > end)
        code = m_PostInfinity;
    else
        return t;

    float w;
    if (code == kInternalClamp)
        w = t < begin ? begin : end;
    else if (code == kInternalPingPong)
        w = PingPong(t, begin, end);
    else
        w = Repeat(t, begin, end);
    return std::min(std::max(w, begin), end);
}

template<class T>
void AnimationCurveTpl<T>::EvaluateWithoutCache(float t, T& output) const
{
    // Answered before any wrapping, because one key spans no cycle to wrap into.
    if (m_Curve.size() == 1)
    {
        output = m_Curve[0].value;
        return;
    }
    if (!IsValid())
    {
        output = ZeroValue<T>();
        return;
    }
    const float w = WrapTime(t);
    int lhs, rhs;
    // The cache is read for its index alone and not written.
    FindIndexForSampling(cache, w, lhs, rhs);
    const Keyframe& l = m_Curve[lhs];
    const Keyframe& r = m_Curve[rhs];
    output = InterpolateKeyframe(l, r, w);
    // Interpolating with an infinite slope gives no usable number, so stepped components are
    // replaced afterwards.
    HandleSteppedCurve(l, r, output);
}

template<class T>
T AnimationCurveTpl<T>::Evaluate(float t) const
{
    if (m_Curve.size() == 1)
        return m_Curve[0].value;

    T output;
    // Invalidation sets time to +infinity, which makes this test fail for any t although timeEnd
    // keeps its old value.
    if (t >= cache.time && t < cache.timeEnd)
    {
        EvaluateCache(cache, t, output);
        return output;
    }
    if (!IsValid())
        return ZeroValue<T>();

    const float begin = m_Curve.front().time;
    const float end = m_Curve.back().time;
    int lhs, rhs;
    // The last key's time belongs to this branch, so under repeat it already starts the next
    // cycle.
    if (t >= end)
    {
        if (m_PostInfinity == kInternalClamp)
            SetConstantCache<T>(cache, end, std::numeric_limits<float>::infinity(), m_Curve.back().value);
        else if (m_PostInfinity == kInternalRepeat)
        {
            const float w = RepeatWithinRange(t, begin, end);
            FindIndexForSampling(cache, w, lhs, rhs);
            // The offset moves the segment to absolute time. With keys at 0 and 1 and t = 1.25, w
            // is 0.25 and the offset 1, so the cache covers [1, 2) and later times there hit
            // without wrapping.
            CalculateCacheData(cache, lhs, rhs, t - w);
        }
        else
        {
            EvaluateWithoutCache(t, output);
            return output;
        }
    }
    else if (t < begin)
    {
        if (m_PreInfinity == kInternalClamp)
            SetConstantCache<T>(cache, t - 1000.0F, begin, m_Curve.front().value);
        else if (m_PreInfinity == kInternalRepeat)
        {
            const float w = RepeatWithinRange(t, begin, end);
            FindIndexForSampling(cache, w, lhs, rhs);
            CalculateCacheData(cache, lhs, rhs, t - w);
        }
        else
        {
            EvaluateWithoutCache(t, output);
            return output;
        }
    }
    else
    {
        FindIndexForSampling(cache, t, lhs, rhs);
        CalculateCacheData(cache, lhs, rhs, 0.0F);
    }
    EvaluateCache(cache, t, output);
    return output;
}

template<class T>
T AnimationCurveTpl<T>::EvaluateClamp(float t) const
{
    if (m_Curve.empty())
        return ZeroValue<T>();
    if (m_Curve.size() == 1)
        return m_Curve[0].value;

    T output;
    // A separate cache keeps clamped values from answering wrapped queries, and alternating calls
    // do not evict each other's segment.
    if (t >= clampCache.time && t < clampCache.timeEnd)
    {
        EvaluateCache(clampCache, t, output);
        return output;
    }
    const float begin = m_Curve.front().time;
    const float end = m_Curve.back().time;
    // Strictly greater, unlike Evaluate: the last key's own time goes to the segment branch, where
    // both indices are the last key and d = 0 yields its value.
    if (t > end)
        SetConstantCache<T>(clampCache, end, std::numeric_limits<float>::infinity(), m_Curve.back().value);
    else if (t < begin)
        SetConstantCache<T>(clampCache, t - 1000.0F, begin, m_Curve.front().value);
    else
    {
        int lhs, rhs;
        FindIndexForSampling(clampCache, t, lhs, rhs);
        CalculateCacheData(clampCache, lhs, rhs, 0.0F);
    }
    EvaluateCache(clampCache, t, output);
    return output;
}

// The header declares these instantiations extern, so users link against the ones here. A further
// value type needs a line in both places plus its ZeroValue and CoordinateCount specialisations.
template class AnimationCurveTpl<float>;
template class AnimationCurveTpl<Vector3f>;
template class AnimationCurveTpl<Quaternionf>;
