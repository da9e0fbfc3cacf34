/*
 * Edits, converts and resamples keyframed curves whose segments are cubic Hermite splines between
 * neighbouring keys. The slope functions derive tangents from key neighbours, and most edits that
 * add, move or flip keys lean on them to restore smoothness. Sampling inside a segment yields a
 * full key with value and slope, which clipping and combining insert where no key exists. The
 * quaternion functions keep neighbouring keys in the same hemisphere and convert to and from Euler
 * curves in degrees. Code that writes keys through GetKey generally has to call InvalidateCache
 * afterwards, because a curve keeps cached evaluation state. The templates are defined here and
 * instantiated at the bottom for the supported value types.
 */
#include "Runtime/Math/AnimationCurveUtility.h"
#include <cmath>

namespace
{
// Used twice by clipping: a range no longer than this is rejected, and a clip end this close to an
// existing key reuses that key.
const float kClipTolerance = 0.001F;
const float kMoveKeyTolerance = 0.00001F;
// Two keys closer in time than this count as one when curves are merged, so rounding does not
// create near-duplicate keys.
const float kCombineTimeTolerance = 0.000002F;
// Below this segment length the derivative is replaced by a steep constant.
const float kMinInbetweenDeltaTime = 0.00000017453293F;
const float kSteepSlope = 5729578.0F;
const float kDegToRad = 0.017453294F;
const float kRadToDeg = 57.295776F;
// Finite differences of Euler curves sample this fraction into the segment.
const float kEulerSampleFraction = 0.001F;

template<class T>
T SplineSlope(const AnimationCurveTpl<T>& curve, int prev, int key, int next, float bias)
{
    const KeyframeTpl<T>& p = curve.GetKey(prev);
    const KeyframeTpl<T>& k = curve.GetKey(key);
    const KeyframeTpl<T>& n = curve.GetKey(next);
    const T sPrev = SafeDeltaDivide<T>(k.value - p.value, k.time - p.time);
    const T sNext = SafeDeltaDivide<T>(n.value - k.value, n.time - k.time);
    return (1.0F + bias) * 0.5F * sPrev + (1.0F - bias) * 0.5F * sNext;
}

// The same positive constant goes into each coordinate, whichever way the values actually move.
template<class T>
T SteepSlope()
{
    T slope = ZeroValue<T>();
    for (int i = 0; i < TToArray::CoordinateCount<T>(); i++)
        TToArray::Index(slope, i) = kSteepSlope;
    return slope;
}

// x moved by whole turns to within 180 degrees of reference.
float NearestEquivalentAngle(float x, float reference)
{
    // The result lies in [reference - 180, reference + 180). For x = -179 and reference = 179, d
    // is -178, the floor gives -1, and the result is -178 + 360 + 179 - 180 = 181.
    const float d = x - reference + 180.0F;
    return d - std::floor(d / 360.0F) * 360.0F + reference - 180.0F;
}

// q and -q describe the same rotation, but interpolating between opposite signs takes the long way
// round. The flag lets the caller negate the slopes as well; a dot product of exactly zero leaves
// the value alone.
void FlipIfOpposite(Quaternionf& value, const Quaternionf& reference, bool& flipped)
{
    flipped = Dot(value, reference) < 0.0F;
    if (flipped)
        value = -value;
}
}

// Hermite basis weights at s in 0..1: h00 and h01 weigh the start and end values, h10 and h11 the
// start and end tangents. Mind the output order, with h11 before h01. At s = 0.5 they are 0.5,
// 0.125, -0.125 and 0.5. The tangents are per unit of s, so callers convert with the segment's
// duration.
void HermiteCooficients(double s, double& h00, double& h10, double& h11, double& h01)
{
    const double s2 = s * s;
    const double s3 = s2 * s;
    h00 = 2.0 * s3 - 3.0 * s2 + 1.0;
    h10 = s3 - 2.0 * s2 + s;
    h11 = s3 - s2;
    h01 = -2.0 * s3 + 3.0 * s2;
}

// Gives one key a shared in and out slope, so the curve passes through it without a corner. The
// end keys have one neighbour and take that segment's slope, ignoring bias. With fewer than two
// keys the existing slopes stay. The key index is not range checked.
template<class T>
void RecalculateSplineSlopeT(AnimationCurveTpl<T>& curve, int key, float bias)
{
    const int n = curve.GetKeyCount();
    if (n < 2)
        return;
    T slope;
    if (key == 0)
        slope = (curve.GetKey(1).value - curve.GetKey(0).value) / (curve.GetKey(1).time - curve.GetKey(0).time);
    else if (key == n - 1)
        slope = (curve.GetKey(n - 1).value - curve.GetKey(n - 2).value) / (curve.GetKey(n - 1).time - curve.GetKey(n - 2).time);
    else
        slope = SplineSlope(curve, key - 1, key, key + 1, bias);
    curve.GetKey(key).inSlope = slope;
    curve.GetKey(key).outSlope = slope;
    curve.InvalidateCache();
}

void RecalculateSplineSlope(AnimationCurve& curve, int key, float bias)
{
    RecalculateSplineSlopeT(curve, key, bias);
}

void RecalculateSplineSlope(AnimationCurve& curve)
{
    for (int i = 0; i < curve.GetKeyCount(); i++)
        RecalculateSplineSlopeT(curve, i, 0.0F);
}

// For a loop whose last key repeats the first. The wrapped neighbours skip that repeated key: with
// 5 keys, key 0 uses key 3 as its previous key and key 4 uses key 1 as its next.
template<class T>
void RecalculateSplineSlopeLoop(AnimationCurveTpl<T>& curve, int key, float bias)
{
    const int n = curve.GetKeyCount();
    if (n < 2)
        return;
    const int prev = key == 0 ? n - 2 : key - 1;
    const int next = key == n - 1 ? 1 : key + 1;
    const T slope = SplineSlope(curve, prev, key, next, bias);
    curve.GetKey(key).inSlope = slope;
    curve.GetKey(key).outSlope = slope;
    curve.InvalidateCache();
}

// Points the two tangents facing this segment along the straight line between its keys. The outer
// tangents, a.inSlope and b.outSlope, stay as they are, so a key may end up with a corner.
void RecalculateSplineSlopeLinear(AnimationCurve& curve, int key)
{
    if (curve.GetKeyCount() < 2 || key < 0 || key + 1 >= curve.GetKeyCount())
        return;
    KeyframeTpl<float>& a = curve.GetKey(key);
    KeyframeTpl<float>& b = curve.GetKey(key + 1);
    const float slope = (a.value - b.value) / (a.time - b.time);
    a.outSlope = slope;
    b.inSlope = slope;
}

void RecalculateSplineSlopeLinear(AnimationCurve& curve)
{
    for (int i = 0; i + 1 < curve.GetKeyCount(); i++)
        RecalculateSplineSlopeLinear(curve, i);
}

// Returns the index of the new key, or -1 with the curve's slopes untouched when AddKey refuses
// it. The keys on both sides are recalculated too, since their slopes were derived from a
// neighbour that is no longer adjacent.
int AddKeySmoothTangents(AnimationCurve& curve, float time, float value)
{
    const int i = curve.AddKey(KeyframeTpl<float>(time, value));
    if (i == -1)
        return -1;
    if (i > 0)
        RecalculateSplineSlope(curve, i - 1, 0.0F);
    RecalculateSplineSlope(curve, i, 0.0F);
    if (i + 1 < curve.GetKeyCount())
        RecalculateSplineSlope(curve, i + 1, 0.0F);
    return i;
}

// Finds the out slope of key0 and the in slope of key1 that make the segment pass through target1
// at fraction s1 and target2 at s2. Both fractions must lie strictly between 0 and 1 and differ,
// otherwise the solve divides by zero. The key values stay fixed.
template<class T>
void FitTangents(KeyframeTpl<T>& key0, KeyframeTpl<T>& key1, float s1, float s2, const T& target1, const T& target2)
{
    const float dt = key1.time - key0.time;
    // The final step divides by dt, so a segment with practically no duration gets flat tangents
    // instead.
    if (std::fabs(dt) < 0.00000011920929F)
    {
        key0.outSlope = ZeroValue<T>();
        key1.inSlope = ZeroValue<T>();
        return;
    }
    double a00, a10, a11, a01, b00, b10, b11, b01;
    HermiteCooficients(s1, a00, a10, a11, a01);
    HermiteCooficients(s2, b00, b10, b11, b01);
    for (int i = 0; i < TToArray::CoordinateCount<T>(); i++)
    {
        const double p0 = TToArray::Index(key0.value, i);
        const double p1 = TToArray::Index(key1.value, i);
        // A and B are what the tangents must contribute once the fixed key values are subtracted.
        // That leaves two linear equations in m0 and m1.
        const double A = TToArray::Index(target1, i) - a00 * p0 - a01 * p1;
        const double B = TToArray::Index(target2, i) - b00 * p0 - b01 * p1;
        // Dividing each equation by its m1 weight and subtracting eliminates m1. For values 0 and
        // 3 with targets 1 at 1/3 and 2 at 2/3, A is 2/9 and B is -2/9, so m0 = (-3 - 1.5) / (-2 +
        // 0.5) = 3 and m1 = 3, the straight line.
        const double m0 = (A / a11 - B / b11) / (a10 / a11 - b10 / b11);
        const double m1 = (A - a10 * m0) / a11;
        // m0 and m1 are per unit of the 0..1 fraction; key slopes are per unit of time.
        TToArray::Index(key0.outSlope, i) = static_cast<float>(m0 / dt);
        TToArray::Index(key1.inSlope, i) = static_cast<float>(m1 / dt);
    }
}

// Samples a segment as a key with one slope for both sides. Inserting that key splits the cubic
// without changing its shape, provided the neighbours keep their slopes. The small margin around 0
// and 1 lets rounding at the ends still use the spline; beyond it the nearer key's value is
// returned.
template<class T>
KeyframeTpl<T> CalculateInbetweenKey(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float t)
{
    const float dt = rhs.time - lhs.time;
    const float s = (t - lhs.time) / dt;
    if (s < -0.00001F)
        return KeyframeTpl<T>(t, lhs.value);
    if (s > 1.00001F)
        return KeyframeTpl<T>(t, rhs.value);

    const T& p0 = lhs.value;
    const T& p1 = rhs.value;
    const T m0 = dt * lhs.outSlope;
    const T m1 = dt * rhs.inSlope;
    T slope;
    if (dt > kMinInbetweenDeltaTime)
    {
        // Derivative of the Hermite polynomial in s, divided by dt to make it per unit of time.
        // Halfway between values 0 and 4 with flat tangents and dt = 2, it is 1.5 * 4 / 2 = 3.
        const float s2 = s * s;
        slope = ((3.0F * s2 - 4.0F * s + 1.0F) * m0 + (6.0F * s2 - 6.0F * s) * p0 +
                 (3.0F * s2 - 2.0F * s) * m1 + (6.0F * s - 6.0F * s2) * p1) / dt;
    }
    else
        slope = SteepSlope<T>();
    // Runs after the smooth slope is computed, as the matching call does for the value below, so
    // stepped segments can replace the spline result.
    HandleSteppedTangent(lhs, rhs, slope);
    T value = HermiteInterpolate(s, p0, m0, m1, p1);
    HandleSteppedCurve(lhs, rhs, value);
    return KeyframeTpl<T>(t, value, slope, slope);
}

template<class T>
KeyframeTpl<T> CalculateInbetweenKey(const AnimationCurveTpl<T>& curve, float t)
{
    // With no keys or one key there is no segment to sample, so the answer is constant: zero, or
    // the single key's value.
    const int count = curve.GetKeyCount();
    if (count == 0)
        return KeyframeTpl<T>(t, ZeroValue<T>());
    if (count == 1)
        return KeyframeTpl<T>(t, curve.GetKey(0).value);
    // At or outside the ends the nearer end segment answers with a flat copy of its key.
    int i = curve.FindIndex(t);
    if (i == -1)
        i = t <= curve.GetKey(0).time ? 0 : count - 2;
    return CalculateInbetweenKey(curve.GetKey(i), curve.GetKey(i + 1), t);
}

// Index of the key nearest to t, the earlier one on a tie. An empty curve yields -1, so callers
// check validity first.
template<class T>
int FindClipKey(const AnimationCurveTpl<T>& curve, float t)
{
    const int count = curve.GetKeyCount();
    const int bound = static_cast<int>(std::lower_bound(curve.begin(), curve.end(), t, KeyframeCompare<T>()) - curve.begin());
    if (bound == count)
        return count - 1;
    if (bound == 0)
        return 0;
    const float before = std::fabs(t - curve.GetKey(bound - 1).time);
    const float after = std::fabs(curve.GetKey(bound).time - t);
    return before <= after ? bound - 1 : bound;
}

// Copies the part of src between start and end into dst, adding in-between keys where the cuts
// miss existing keys. Keys at 0, 1, 2, 3 clipped to 0.5..2.5 give times 0, 0.5, 1.5, 2. The early
// false returns leave dst untouched. Keys are gathered in a temporary array, so src is fully read
// before dst is written.
template<class T>
bool ClipAnimationCurve(const AnimationCurveTpl<T>& src, AnimationCurveTpl<T>& dst, float start, float end)
{
    if (!src.IsValid())
        return false;
    const std::pair<float, float> range = src.GetRange();
    const float s = std::min(std::max(start, range.first), range.second);
    const float e = std::min(std::max(end, range.first), range.second);
    // Also catches a range wholly outside the curve, because both ends clamp to the same time:
    // 3..5 on a curve spanning 0..2 becomes 2..2.
    if (std::fabs(s - e) <= kClipTolerance)
        return false;

    // h becomes the first inner key to copy and l the one past the last. The nearest key may lie
    // on either side of the cut, hence the adjustments below.
    int h = FindClipKey(src, s);
    int l = FindClipKey(src, e);
    dynamic_array<KeyframeTpl<T> > keys(kMemTempAlloc);
    keys.reserve(l >= h ? static_cast<size_t>(l - h + 3) : 3);

    if (std::fabs(s - src.GetKey(h).time) <= kClipTolerance)
    {
        keys.push_back(src.GetKey(h));
        h++;
    }
    else
    {
        keys.push_back(CalculateInbetweenKey(src, s));
        // The nearest key lies before the cut and is outside the clip, so the inner run starts one
        // later.
        if (s > src.GetKey(h).time)
            h++;
    }

    // A key taken as the end stays out of the inner run; an in-between end
    // takes key l in when e lies after it.
    KeyframeTpl<T> last;
    if (std::fabs(e - src.GetKey(l).time) <= kClipTolerance)
        last = src.GetKey(l);
    else
    {
        last = CalculateInbetweenKey(src, e);
        if (e > src.GetKey(l).time)
            l++;
    }
    for (int i = h; i < l; i++)
        keys.push_back(src.GetKey(i));
    keys.push_back(last);

    // Times are relative to the requested start, not the clamped one, so a curve that begins after
    // start keeps its delay.
    for (size_t i = 0; i < keys.size(); i++)
        keys[i].time -= start;
    dst.Assign(keys.begin(), keys.end());
    return dst.IsValid();
}

// Returns the key's new index, which can differ from the old: with times 0, 1, 2, 3, moving key 1
// to 2.5 returns 2. The key is removed first so that it cannot collide with itself.
int MoveCurveKey(AnimationCurve& curve, int index, const KeyframeTpl<float>& key)
{
    const float oldTime = curve.GetKey(index).time;
    curve.RemoveKeys(curve.begin() + index, curve.begin() + index + 1);

    KeyframeTpl<float> moved = key;
    const int j = curve.FindIndex(moved.time);
    const int count = curve.GetKeyCount();
    if (j >= 0)
    {
        const auto near = [&](int k) { return std::fabs(moved.time - curve.GetKey(k).time) < kMoveKeyTolerance; };
        // Landing within tolerance of another key would crowd or duplicate it, so the move in time
        // is dropped while the new value and slopes are kept.
        if ((j > 0 && near(j - 1)) || near(j) || (j + 1 < count && near(j + 1)) || near(count - 1))
            moved.time = oldTime;
        return curve.AddKey(moved);
    }
    const int added = curve.AddKey(moved);
    if (added != -1)
        return added;
    // Exactly on an end key: the moved key keeps its old place instead of vanishing.
    moved.time = oldTime;
    return curve.AddKey(moved);
}

// Overwrites an inner key in place when its new time stays strictly between its neighbours, since
// the order then holds. End keys and larger moves are removed and added again, so use the returned
// index from then on.
int UpdateCurveKey(AnimationCurve& curve, int index, const KeyframeTpl<float>& key)
{
    const int count = curve.GetKeyCount();
    if (index > 0 && index < count - 1 && key.time > curve.GetKey(index - 1).time && key.time < curve.GetKey(index + 1).time)
    {
        curve.GetKey(index) = key;
        curve.InvalidateCache();
        return index;
    }
    curve.RemoveKeys(curve.begin() + index, curve.begin() + index + 1);
    return curve.AddKey(key);
}

// Closes a loop by repeating the first key's value at time, which should lie after the last key.
// The slopes given here are provisional; both end keys are recalculated as loop neighbours below.
template<class T>
void AddLoopingFrame(AnimationCurveTpl<T>& curve, float time)
{
    if (!curve.IsValid())
        return;
    // Taken by value because AddKey changes the key storage that a reference would point into.
    const KeyframeTpl<T> first = curve.GetKey(0);
    curve.AddKey(KeyframeTpl<T>(time, first.value, first.outSlope, first.outSlope));
    RecalculateSplineSlopeLoop(curve, 0, 0.0F);
    RecalculateSplineSlopeLoop(curve, curve.GetKeyCount() - 1, 0.0F);
}

// Flips keys so that each one has a non-negative dot product with the key before it. Slopes are
// negated along with the value, so the tangents still describe the same motion.
void EnsureQuaternionContinuityPreserveSlope(AnimationCurveQuat& curve)
{
    if (!curve.IsValid())
        return;
    // The first key is compared with the last, which favours a matching sign across the loop seam.
    // This is not guaranteed, as the last key may itself be flipped later in the pass.
    Quaternionf reference = curve.GetKey(curve.GetKeyCount() - 1).value;
    for (int i = 0; i < curve.GetKeyCount(); i++)
    {
        KeyframeTpl<Quaternionf>& key = curve.GetKey(i);
        bool flipped;
        FlipIfOpposite(key.value, reference, flipped);
        if (flipped)
        {
            key.inSlope = -key.inSlope;
            key.outSlope = -key.outSlope;
        }
        reference = key.value;
    }
    curve.InvalidateCache();
}

void EnsureQuaternionContinuityAndRecalculateSlope(AnimationCurveQuat& curve)
{
    if (!curve.IsValid())
        return;
    Quaternionf reference = curve.GetKey(curve.GetKeyCount() - 1).value;
    for (int i = 0; i < curve.GetKeyCount(); i++)
    {
        bool flipped;
        FlipIfOpposite(curve.GetKey(i).value, reference, flipped);
        reference = curve.GetKey(i).value;
    }
    // Needs its own pass: a slope depends on both neighbours, so all signs must be final before
    // any slope is computed.
    for (int i = 0; i < curve.GetKeyCount(); i++)
        RecalculateSplineSlopeT(curve, i, 0.0F);
    curve.InvalidateCache();
}

// Aligns only the last key, to the key before it, and then gives it a loop slope. The other keys
// stay as they are.
void EnsureQuaternionContinuityLoopFrame(AnimationCurveQuat& curve)
{
    const int n = curve.GetKeyCount();
    if (n < 2)
        return;
    bool flipped;
    FlipIfOpposite(curve.GetKey(n - 1).value, curve.GetKey(n - 2).value, flipped);
    RecalculateSplineSlopeLoop(curve, n - 1, 0.0F);
}

// The same sign walk for a quaternion stored as four scalar curves in x, y, z, w order. Keys are
// paired by index, so the curves must share their key times; only the counts are checked. A null
// curve or a count mismatch returns without changes. Slopes are recalculated even when nothing
// flips, replacing existing tangents.
void EnsureQuaternionContinuity(AnimationCurve* curves[4])
{
    for (int c = 0; c < 4; c++)
        if (curves[c] == nullptr)
            return;
    const int n = curves[0]->GetKeyCount();
    if (n == 0)
        return;
    for (int c = 1; c < 4; c++)
        if (curves[c]->GetKeyCount() != n)
            return;

    const auto quaternionAt = [&](int i) {
        return Quaternionf(curves[0]->GetKey(i).value, curves[1]->GetKey(i).value, curves[2]->GetKey(i).value, curves[3]->GetKey(i).value);
    };
    Quaternionf reference = quaternionAt(n - 1);
    for (int i = 0; i < n; i++)
    {
        Quaternionf q = quaternionAt(i);
        if (Dot(q, reference) < 0.0F)
        {
            q = -q;
            for (int c = 0; c < 4; c++)
                curves[c]->GetKey(i).value = q[c];
        }
        reference = q;
    }
    for (int c = 0; c < 4; c++)
    {
        for (int i = 0; i < n; i++)
            RecalculateSplineSlopeT(*curves[c], i, 0.0F);
        curves[c]->InvalidateCache();
    }
}

// The curves hold degrees. The rotation order is read from x alone, so all three must agree on it.
Quaternionf EvaluateQuaternionFromEulerCurves(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z, float t)
{
    const Vector3f euler = Vector3f(x.Evaluate(t), y.Evaluate(t), z.Evaluate(t)) * kDegToRad;
    return EulerToQuaternion(euler, static_cast<math::RotationOrder>(x.GetRotationOrder()));
}

// Builds keys at the union of the three curves' key times, then evaluates all three at each. Keys
// already in out stay as further sample times.
void EulerToQuaternionCurve(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z, AnimationCurveQuat& out)
{
    // Placeholders only; values and facing slopes are filled in once all times are present. The
    // first key's in slope and the last key's out slope stay zero.
    const Quaternionf zero(0.0F, 0.0F, 0.0F, 0.0F);
    for (const AnimationCurve* axis : { &x, &y, &z })
        for (int i = 0; i < axis->GetKeyCount(); i++)
            out.AddKey(KeyframeTpl<Quaternionf>(axis->GetKey(i).time, zero, zero, zero));

    for (int i = 0; i < out.GetKeyCount(); i++)
        out.GetKey(i).value = EvaluateQuaternionFromEulerCurves(x, y, z, out.GetKey(i).time);

    for (int i = 0; i + 1 < out.GetKeyCount(); i++)
    {
        KeyframeTpl<Quaternionf>& k0 = out.GetKey(i);
        KeyframeTpl<Quaternionf>& k1 = out.GetKey(i + 1);
        const float t0 = k0.time;
        const float t1 = k1.time;
        const float dt = t1 - t0;
        const float after = (1.0F - kEulerSampleFraction) * t0 + kEulerSampleFraction * t1;
        const float before = (1.0F - kEulerSampleFraction) * t1 + kEulerSampleFraction * t0;
        // 1000 is the inverse of kEulerSampleFraction, so the two must change together. For a
        // segment from 0 to 2 the sample is at 0.002 and the factor is 500.
        k0.outSlope = (EvaluateQuaternionFromEulerCurves(x, y, z, after) - k0.value) * (1000.0F / dt);
        k1.inSlope = (k1.value - EvaluateQuaternionFromEulerCurves(x, y, z, before)) * (1000.0F / dt);
    }
    out.SetPreInfinity(x.GetPreInfinity());
    out.SetPostInfinity(x.GetPostInfinity());
    out.InvalidateCache();
    // Must follow the slopes: samples come back with the sign the Euler conversion gives them, and
    // differencing one against a flipped key would produce a huge slope.
    EnsureQuaternionContinuityPreserveSlope(out);
}

// Writes one Euler curve in degrees per axis, with the same key times as q. Fewer than two keys
// leave the outputs untouched, since segment lengths are needed for the tangents.
void QuaternionCurveToEulerCurve(const AnimationCurveQuat& q, AnimationCurve* curves[3])
{
    const int n = q.GetKeyCount();
    if (n < 2)
        return;
    const math::RotationOrder order = static_cast<math::RotationOrder>(q.GetRotationOrder());
    for (int c = 0; c < 3; c++)
        curves[c]->ResizeUninitialized(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
    {
        const KeyframeTpl<Quaternionf>& key = q.GetKey(i);
        const float t = key.time;
        // An end key has no segment on its outer side and borrows the length of its only one.
        const float dtIn = i > 0 ? t - q.GetKey(i - 1).time : q.GetKey(1).time - t;
        const float dtOut = i < n - 1 ? q.GetKey(i + 1).time - t : t - q.GetKey(i - 1).time;
        const Quaternionf qv = NormalizeSafe(key.value);
        // Steps a third of the segment along the tangent, converts that point to Euler angles, and
        // later divides the angle difference by the same step to get the Euler slope.
        const Quaternionf qIn = NormalizeSafe(key.value + key.inSlope * (dtIn / 3.0F));
        const Quaternionf qOut = NormalizeSafe(key.value + key.outSlope * (dtOut / 3.0F));
        const Vector3f e = QuaternionToEuler(qv, order) * kRadToDeg;
        const Vector3f eIn = QuaternionToEuler(qIn, order) * kRadToDeg;
        const Vector3f eOut = QuaternionToEuler(qOut, order) * kRadToDeg;
        for (int c = 0; c < 3; c++)
        {
            // Without this, a tangent crossing the wrap would look like a full turn: from 179 to
            // -179 degrees the difference must be 2, not -358.
            const float in = NearestEquivalentAngle(eIn[c], e[c]);
            const float out = NearestEquivalentAngle(eOut[c], e[c]);
            curves[c]->GetKey(i) = KeyframeTpl<float>(t, e[c], (in - e[c]) * 3.0F / dtIn, (out - e[c]) * 3.0F / dtOut);
        }
    }
    for (int c = 0; c < 3; c++)
    {
        curves[c]->SetPreInfinity(q.GetPreInfinity());
        curves[c]->SetPostInfinity(q.GetPostInfinity());
        curves[c]->InvalidateCache();
    }
}

namespace
{
// Splits a curve into one scalar curve per coordinate, key for key, so times and tangents carry
// over exactly. The array must hold as many curves as T has coordinates; their previous keys are
// replaced.
template<class T>
void ExpandCurve(const AnimationCurveTpl<T>& source, AnimationCurve** curves)
{
    const int n = source.GetKeyCount();
    for (int c = 0; c < TToArray::CoordinateCount<T>(); c++)
    {
        AnimationCurve& curve = *curves[c];
        curve.ResizeUninitialized(static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
        {
            const KeyframeTpl<T>& k = source.GetKey(i);
            curve.GetKey(i) = KeyframeTpl<float>(k.time, TToArray::Index(k.value, c), TToArray::Index(k.inSlope, c), TToArray::Index(k.outSlope, c));
        }
        curve.SetPreInfinity(source.GetPreInfinity());
        curve.SetPostInfinity(source.GetPostInfinity());
        curve.SetRotationOrder(source.GetRotationOrder());
        curve.InvalidateCache();
    }
}
}

void ExpandQuaternionCurve(const AnimationCurveQuat& q, AnimationCurve* curves[4]) { ExpandCurve(q, curves); }
void ExpandVector3Curve(const AnimationCurveVec3& v, AnimationCurve* curves[3]) { ExpandCurve(v, curves); }

// Merges one scalar curve into a component of dst, so it is called once per component. The first
// call on an empty dst creates the keys and fills the other components with defaultValue. Later
// calls first add src's missing times to dst and then write the component at every key. Component
// 0 decides the infinity modes.
template<class T>
void CombineCurve(const AnimationCurve& src, int component, AnimationCurveTpl<T>& dst, float defaultValue)
{
    if (component == 0)
    {
        dst.SetPreInfinity(src.GetPreInfinity());
        dst.SetPostInfinity(src.GetPostInfinity());
    }

    if (dst.GetKeyCount() == 0)
    {
        T filled;
        for (int c = 0; c < TToArray::CoordinateCount<T>(); c++)
            TToArray::Index(filled, c) = defaultValue;
        for (int i = 0; i < src.GetKeyCount(); i++)
        {
            const KeyframeTpl<float>& s = src.GetKey(i);
            KeyframeTpl<T> key(s.time, filled);
            TToArray::Index(key.value, component) = s.value;
            TToArray::Index(key.inSlope, component) = s.inSlope;
            TToArray::Index(key.outSlope, component) = s.outSlope;
            dst.AddKey(key);
        }
        dst.SetRotationOrder(src.GetRotationOrder());
        dst.InvalidateCache();
        return;
    }

    // Every src time becomes a dst key that keeps dst's shape.
    typename AnimationCurveTpl<T>::Cache dstHint;
    for (int i = 0; i < src.GetKeyCount(); i++)
    {
        const float t = src.GetKey(i).time;
        if (dst.IsValid() && dst.GetKeyCount() > 1)
        {
            const int j = dst.FindIndex(dstHint, t);
            if (std::fabs(t - dst.GetKey(j).time) <= kCombineTimeTolerance || std::fabs(t - dst.GetKey(j + 1).time) <= kCombineTimeTolerance)
                continue;
            dst.AddKey(CalculateInbetweenKey(dst.GetKey(j), dst.GetKey(j + 1), t));
        }
        else
        {
            KeyframeTpl<T> copy = dst.GetKey(0);
            copy.time = t;
            dst.AddKey(copy);
        }
        // AddKey shifted the indices, so the remembered segment can no longer be relied on.
        dstHint = typename AnimationCurveTpl<T>::Cache();
    }

    // Then every dst key takes the component from src at its time.
    AnimationCurve::Cache srcHint;
    const bool srcHasSegments = src.IsValid() && src.GetKeyCount() > 1;
    for (int i = 0; i < dst.GetKeyCount(); i++)
    {
        KeyframeTpl<T>& key = dst.GetKey(i);
        const float t = key.time;
        KeyframeTpl<float> from;
        if (srcHasSegments)
        {
            // A matching src key is taken whole because its in and out slopes may differ, whereas
            // a sampled key has just one slope for both sides.
            const int j = src.FindIndex(srcHint, t);
            if (std::fabs(src.GetKey(j).time - t) <= kCombineTimeTolerance)
                from = src.GetKey(j);
            else if (std::fabs(src.GetKey(j + 1).time - t) <= kCombineTimeTolerance)
                from = src.GetKey(j + 1);
            else
                from = CalculateInbetweenKey(src.GetKey(j), src.GetKey(j + 1), t);
        }
        else
            from = KeyframeTpl<float>(t, src.GetKeyCount() == 1 ? src.GetKey(0).value : 0.0F);
        TToArray::Index(key.value, component) = from.value;
        TToArray::Index(key.inSlope, component) = from.inSlope;
        TToArray::Index(key.outSlope, component) = from.outSlope;
    }
    dst.InvalidateCache();
}

void OffsetCurveTime(AnimationCurve& curve, float offset)
{
    for (KeyframeTpl<float>& k : curve)
        k.time += offset;
    curve.InvalidateCache();
}

// Slopes are value per time, so they shrink as time stretches: at scale 2 a slope of 4 becomes 2.
// The scale must be positive, since zero breaks the division and a negative one reverses the key
// order.
void ScaleCurveTime(AnimationCurve& curve, float scale)
{
    for (KeyframeTpl<float>& k : curve)
    {
        k.time *= scale;
        k.inSlope /= scale;
        k.outSlope /= scale;
    }
    curve.InvalidateCache();
}

void OffsetCurveValue(AnimationCurve& curve, float offset)
{
    for (KeyframeTpl<float>& k : curve)
        k.value += offset;
    curve.InvalidateCache();
}

// Tangents scale with the values, so the shape is stretched rather than distorted; a negative
// scale mirrors it.
void ScaleCurveValue(AnimationCurve& curve, float scale)
{
    for (KeyframeTpl<float>& k : curve)
    {
        k.value *= scale;
        k.inSlope *= scale;
        k.outSlope *= scale;
    }
    curve.InvalidateCache();
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here. A new value type needs its own line below.
#define KORVI_INSTANTIATE_CURVE_UTILITY(T) \
    template void RecalculateSplineSlopeT<T>(AnimationCurveTpl<T>&, int, float); \
    template void RecalculateSplineSlopeLoop<T>(AnimationCurveTpl<T>&, int, float); \
    template void FitTangents<T>(KeyframeTpl<T>&, KeyframeTpl<T>&, float, float, const T&, const T&); \
    template KeyframeTpl<T> CalculateInbetweenKey<T>(const KeyframeTpl<T>&, const KeyframeTpl<T>&, float); \
    template KeyframeTpl<T> CalculateInbetweenKey<T>(const AnimationCurveTpl<T>&, float); \
    template int FindClipKey<T>(const AnimationCurveTpl<T>&, float); \
    template bool ClipAnimationCurve<T>(const AnimationCurveTpl<T>&, AnimationCurveTpl<T>&, float, float); \
    template void AddLoopingFrame<T>(AnimationCurveTpl<T>&, float);
KORVI_INSTANTIATE_CURVE_UTILITY(float)
KORVI_INSTANTIATE_CURVE_UTILITY(Vector3f)
KORVI_INSTANTIATE_CURVE_UTILITY(Quaternionf)
#undef KORVI_INSTANTIATE_CURVE_UTILITY
template void CombineCurve<Vector3f>(const AnimationCurve&, int, AnimationCurveTpl<Vector3f>&, float);
template void CombineCurve<Quaternionf>(const AnimationCurveTpl<float>&, int, AnimationCurveTpl<Quaternionf>&, float);
