#pragma once
// Editing and converting curves: automatic tangents, keys computed between
// keys, clipping, moving keys, looping frames, quaternion sign continuity,
// Euler <-> quaternion curves, splitting and combining curves by component,
// offsetting and scaling.
//
// Every function that writes keys directly invalidates the changed curve's
// caches unless its comment says otherwise. Invalid input (a curve that is
// not valid, too few keys, mismatched key counts) makes a function do
// nothing, return false or return -1; nothing is logged. The caller owns the
// curves; there is no locking.
#include "Runtime/Math/AnimationCurve.h"

// y / x when |x| > 0.00001, else zero.
template<class T>
inline T SafeDeltaDivide(const T& y, float x)
{
    if (std::fabs(x) > 0.00001F)
        return y / x;
    return ZeroValue<T>();
}

// The Hermite basis at s in double precision.
void HermiteCooficients(double s, double& h00, double& h10, double& h11, double& h01);

// Smooth tangent of key i (both slopes): the end keys take the slope towards
// their neighbour, inner keys the bias-weighted mean of the two neighbouring
// slopes. Nothing below two keys.
template<class T>
void RecalculateSplineSlopeT(AnimationCurveTpl<T>& curve, int key, float bias);
void RecalculateSplineSlope(AnimationCurve& curve, int key, float bias = 0.0F);
void RecalculateSplineSlope(AnimationCurve& curve);
// The same treating the curve as a loop: key 0's previous key is n - 2, the
// last key's next key is 1.
template<class T>
void RecalculateSplineSlopeLoop(AnimationCurveTpl<T>& curve, int key, float bias);
// Straight-line slopes of segment i (or of every segment); the caches are
// left as they are.
void RecalculateSplineSlopeLinear(AnimationCurve& curve, int key);
void RecalculateSplineSlopeLinear(AnimationCurve& curve);

// Adds (time, value) and smooths it and its neighbours; -1 when a key has that time.
int AddKeySmoothTangents(AnimationCurve& curve, float time, float value);

// Sets key0.outSlope and key1.inSlope so that the segment passes through
// target1 at normalised position s1 and target2 at s2.
template<class T>
void FitTangents(KeyframeTpl<T>& key0, KeyframeTpl<T>& key1, float s1, float s2, const T& target1, const T& target2);

// A key at t that leaves the segment's shape unchanged (stepped components keep
// +infinity slopes and the left value). Outside the segment: a copy of the
// nearer key at time t with flat slopes.
template<class T>
KeyframeTpl<T> CalculateInbetweenKey(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float t);
// The same on the curve's segment containing t (t strictly inside the keyed range).
template<class T>
KeyframeTpl<T> CalculateInbetweenKey(const AnimationCurveTpl<T>& curve, float t);

// The index of the key nearest to t; a tie goes to the earlier key.
template<class T>
int FindClipKey(const AnimationCurveTpl<T>& curve, float t);
// dst gets the part of src between start and end (each held to the keyed
// range), with key times reduced by start as given. False (dst unchanged)
// when src is not valid or the clamped range is 0.001 or shorter.
template<class T>
bool ClipAnimationCurve(const AnimationCurveTpl<T>& src, AnimationCurveTpl<T>& dst, float start, float end);

// Moves key index to key's time and contents and returns its new index. A new
// time within 0.00001 of another key, or exactly on one, is given up for the
// key's old time, so the moved key is never lost.
int MoveCurveKey(AnimationCurve& curve, int index, const KeyframeTpl<float>& key);
// Overwrites key index in place when key's time stays strictly between its
// neighbours; otherwise removes it and adds key (the result of AddKey).
int UpdateCurveKey(AnimationCurve& curve, int index, const KeyframeTpl<float>& key);

// Appends a closing key at time with key 0's value and loop-smooths both ends.
template<class T>
void AddLoopingFrame(AnimationCurveTpl<T>& curve, float time);

// Quaternion sign continuity: consecutive key values get non-negative dot products.
// Starts from the last key and negates value and both slopes of a flipped key.
void EnsureQuaternionContinuityPreserveSlope(AnimationCurveQuat& curve);
// Flips values only, then smooths every key.
void EnsureQuaternionContinuityAndRecalculateSlope(AnimationCurveQuat& curve);
// Flips the last key against the one before it and loop-smooths it.
void EnsureQuaternionContinuityLoopFrame(AnimationCurveQuat& curve);
// Over four float curves x, y, z, w that must all exist and share a non-zero key count.
void EnsureQuaternionContinuity(AnimationCurve* curves[4]);

// Three Euler-degree curves at t, in the x curve's rotation order.
Quaternionf EvaluateQuaternionFromEulerCurves(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z, float t);
// A key at every key time of x, y and z, slopes from short finite differences.
void EulerToQuaternionCurve(const AnimationCurve& x, const AnimationCurve& y, const AnimationCurve& z, AnimationCurveQuat& out);
// Three Euler-degree float curves; needs at least two keys.
void QuaternionCurveToEulerCurve(const AnimationCurveQuat& q, AnimationCurve* curves[3]);

// Split into float curves component by component (wrap modes and rotation order copied).
void ExpandQuaternionCurve(const AnimationCurveQuat& q, AnimationCurve* curves[4]);
void ExpandVector3Curve(const AnimationCurveVec3& v, AnimationCurve* curves[3]);
// Writes src into one component of dst, adding keys to either side's times so
// that both shapes survive; components without data take defaultValue.
template<class T>
void CombineCurve(const AnimationCurve& src, int component, AnimationCurveTpl<T>& dst, float defaultValue);

void OffsetCurveTime(AnimationCurve& curve, float offset);
// Times scaled, slopes divided by the same factor.
void ScaleCurveTime(AnimationCurve& curve, float scale);
void OffsetCurveValue(AnimationCurve& curve, float offset);
// Values and slopes scaled.
void ScaleCurveValue(AnimationCurve& curve, float scale);
