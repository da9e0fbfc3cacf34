/*
 * Composes a slot's world-space values from the local translation, rotation and scale stored per
 * slot, and turns world-space input back into local values. The forward functions start at the
 * slot and loop over parentSlots until a negative slot ends the walk; the inverse ones recurse to
 * the root first and undo one level on each return. Nothing is cached, so a result holds until a
 * local value on that chain changes. World-space setters bring their input into the parent's space
 * and end in the local setters, except SetGlobalMatrixLossy, which writes the three local values
 * itself and flags the subtree once.
 */
#include "Runtime/Graphics/Transform/TransformMath.h"

using namespace math;

namespace
{
    inline int32_t Parent(const TransformHierarchy& h, int32_t slot) { return h.parentSlots[slot]; }

    // Exact comparison: a NaN differs from itself, so storing NaN over NaN counts as a change,
    // while 0 and -0 count as equal.
    inline bool Equal3(_float3 a, _float3 b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
    // Compares components, not rotations: q and -q turn alike but count as different.
    inline bool Equal4(_float4 a, _float4 b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

    // Flips the components whose scale component is negative (a zero flips nothing).
    inline _float3 MirrorByScale(_float3 s, _float3 d)
    {
        return float3(s[0] < 0.0F ? -d[0] : d[0], s[1] < 0.0F ? -d[1] : d[1], s[2] < 0.0F ? -d[2] : d[2]);
    }
}

// The slot's own rotation and scale cannot move its origin, so the walk starts from its
// translation. Each ancestor then scales, rotates and translates: a local (0, 3, 0) under an
// unrotated parent at (1, 0, 0) with scale 2 becomes (0, 6, 0), then (1, 6, 0).
_float3 CalculateGlobalPosition(TransformAccessReadOnly access)
{
    const TransformHierarchy& h = *access.hierarchy;
    const trsX* trs = h.localTRS;
    const int32_t* parents = h.parentSlots;
    _float3 position = trs[access.index].t;
    for (int32_t p = parents[access.index]; p >= 0; p = parents[p])
        position = trs[p].t + quatMulVec(trs[p].q, trs[p].s * position);
    return position;
}

// Each ancestor's scale goes through signMirror before that ancestor's rotation is applied on the
// left. The slot's own scale takes no part.
_float4 CalculateGlobalRotation(TransformAccessReadOnly access)
{
    const TransformHierarchy& h = *access.hierarchy;
    _float4 rotation = h.localTRS[access.index].q;
    for (int32_t p = Parent(h, access.index); p >= 0; p = Parent(h, p))
        rotation = quatMul(h.localTRS[p].q, signMirror(h.localTRS[p].s, rotation));
    return rotation;
}

void CalculateGlobalPositionAndRotation(TransformAccessReadOnly access, _float3& position, _float4& rotation)
{
    position = CalculateGlobalPosition(access);
    rotation = CalculateGlobalRotation(access);
}

// Composed as matrices, since a rotated slot under a non-uniform scale is sheared, and a rotation
// with a scale vector cannot hold shear.
float3x3 CalculateGlobalRS(TransformAccessReadOnly access)
{
    const TransformHierarchy& h = *access.hierarchy;
    float3x3 rs = convert(h.localTRS[access.index]).rs;
    for (int32_t p = Parent(h, access.index); p >= 0; p = Parent(h, p))
        rs = mul(convert(h.localTRS[p]).rs, rs);
    return rs;
}

float3x3 CalculateGlobalSM(TransformAccessReadOnly access)
{
    // The world RS is the world rotation times SM, so the inverse rotation on the left leaves SM.
    // The conjugate is that inverse for unit quaternions.
    const float3x3 inverseRotation = quatToMatrix(quatConj(CalculateGlobalRotation(access)));
    return mul(inverseRotation, CalculateGlobalRS(access));
}

affineX CalculateGlobalMatrix(TransformAccessReadOnly access)
{
    const TransformHierarchy& h = *access.hierarchy;
    affineX m = convert(h.localTRS[access.index]);
    for (int32_t p = Parent(h, access.index); p >= 0; p = Parent(h, p))
        m = mul(convert(h.localTRS[p]), m);
    return m;
}

affineX CalculateGlobalMatrixNoScale(TransformAccessReadOnly access)
{
    _float3 position;
    _float4 rotation;
    CalculateGlobalPositionAndRotation(access, position, rotation);
    return affineX{quatToMatrix(rotation), position};
}

affineX CalculateInverseGlobalMatrixNoScale(TransformAccessReadOnly access)
{
    _float3 position;
    _float4 rotation;
    CalculateGlobalPositionAndRotation(access, position, rotation);
    const float3x3 r = quatToMatrix(quatConj(rotation));
    // Inverting w = R p + t gives p = R'w - R't, so the position has to pass through the inverse
    // rotation as well as change sign.
    return affineX{r, -mul(r, position)};
}

_float3 TransformPoint(TransformAccessReadOnly access, _float3 p)
{
    const TransformHierarchy& h = *access.hierarchy;
    for (int32_t s = access.index; s >= 0; s = Parent(h, s))
        p = h.localTRS[s].t + quatMulVec(h.localTRS[s].q, h.localTRS[s].s * p);
    return p;
}

_float3 TransformVector(TransformAccessReadOnly access, _float3 v)
{
    const TransformHierarchy& h = *access.hierarchy;
    for (int32_t s = access.index; s >= 0; s = Parent(h, s))
        v = quatMulVec(h.localTRS[s].q, h.localTRS[s].s * v);
    return v;
}

// The slot's own scale is left out altogether, and of an ancestor's scale just the signs count, so
// unit rotations keep the length of d.
_float3 TransformDirection(TransformAccessReadOnly access, _float3 d)
{
    const TransformHierarchy& h = *access.hierarchy;
    d = quatMulVec(h.localTRS[access.index].q, d);
    for (int32_t p = Parent(h, access.index); p >= 0; p = Parent(h, p))
        d = quatMulVec(h.localTRS[p].q, MirrorByScale(h.localTRS[p].s, d));
    return d;
}

_float3 InverseTransformPosition(TransformAccessReadOnly access, _float3 p)
{
    const TransformHierarchy& h = *access.hierarchy;
    const int32_t parent = Parent(h, access.index);
    // The ancestors are undone first, outermost before innermost, the reverse of TransformPoint.
    // Slot 0 ends the recursion whatever its parent entry holds.
    if (access.index != 0 && parent >= 0)
        p = InverseTransformPosition(TransformAccessReadOnly(access.hierarchy, parent), p);
    const trsX& trs = h.localTRS[access.index];
    return quatMulVec(quatConj(trs.q), p - trs.t) * SafeScaleReciprocal(trs.s);
}

_float3 InverseTransformVector(TransformAccessReadOnly access, _float3 v)
{
    const TransformHierarchy& h = *access.hierarchy;
    const int32_t parent = Parent(h, access.index);
    if (access.index != 0 && parent >= 0)
        v = InverseTransformVector(TransformAccessReadOnly(access.hierarchy, parent), v);
    const trsX& trs = h.localTRS[access.index];
    return quatMulVec(quatConj(trs.q), v) * SafeScaleReciprocal(trs.s);
}

// A mirror is its own inverse, so MirrorByScale serves both ways. Ancestors get true as in
// TransformDirection; pass false for the slot itself to undo exactly what TransformDirection did.
_float3 InverseTransformDirection(TransformAccessReadOnly access, _float3 d, bool applyOwnMirror)
{
    const TransformHierarchy& h = *access.hierarchy;
    const int32_t parent = Parent(h, access.index);
    if (access.index != 0 && parent >= 0)
        d = InverseTransformDirection(TransformAccessReadOnly(access.hierarchy, parent), d, true);
    const trsX& trs = h.localTRS[access.index];
    d = quatMulVec(quatConj(trs.q), d);
    return applyOwnMirror ? MirrorByScale(trs.s, d) : d;
}

// Undoes CalculateGlobalRotation for a child of this slot: the slot's own mirroring is taken off
// too, so setters call it with the parent to get a local rotation.
_float4 InverseTransformRotation(TransformAccessReadOnly access, _float4 r)
{
    const TransformHierarchy& h = *access.hierarchy;
    const int32_t parent = Parent(h, access.index);
    if (access.index != 0 && parent >= 0)
        r = InverseTransformRotation(TransformAccessReadOnly(access.hierarchy, parent), r);
    const trsX& trs = h.localTRS[access.index];
    return signMirror(trs.s, quatMul(quatConj(trs.q), r));
}

int32_t GetAllChildrenCount(TransformAccessReadOnly access)
{
    // The stored count includes the slot itself, so a leaf gives 1.
    return access.hierarchy->deepChildCount[access.index];
}

int32_t CalculateHierarchyTransformType(TransformAccessReadOnly access)
{
    const TransformHierarchy& h = *access.hierarchy;
    int32_t type = 0;
    for (int32_t s = access.index; s >= 0; s = Parent(h, s))
    {
        const int32_t own = h.transformType[s];
        // The XOR lets two mirrored levels cancel while the scale bits stay: own types 6 and 6
        // give 6, then 2.
        type = (type | (own & (kUniformScaleTransform | kNonUniformScaleTransform))) ^ (own & kOddNegativeScaleTransform);
    }
    if (type & kNonUniformScaleTransform)
        type &= ~kUniformScaleTransform;
    return type;
}

_float3 GetLocalEulerDegrees(TransformAccessReadOnly access, int order)
{
    return quatToEuler(access.hierarchy->localTRS[access.index].q, order) * float4(57.29578F);
}

bool SetLocalT(TransformAccess access, _float3 t)
{
    trsX& trs = access.hierarchy->localTRS[access.index];
    const bool changed = !Equal3(trs.t, t);
    trs.t = t;
    if (changed)
        TransformInternal::Deprecated_SetTransformHasChanged(access, true);
    return changed;
}

bool SetLocalR(TransformAccess access, _float4 q)
{
    // Normalised before the comparison, so (0, 0, 0, 2) written over the identity is no change.
    q = quatNormalizeSafe(q);
    trsX& trs = access.hierarchy->localTRS[access.index];
    const bool changed = !Equal4(trs.q, q);
    trs.q = q;
    if (changed)
        TransformInternal::Deprecated_SetTransformHasChanged(access, true);
    return changed;
}

bool SetLocalS(TransformAccess access, _float3 s)
{
    trsX& trs = access.hierarchy->localTRS[access.index];
    const bool changed = !Equal3(trs.s, s);
    trs.s = s;
    if (changed)
    {
        // CalculateHierarchyTransformType reads the stored type, so it has to follow the scale.
        TransformInternal::OnScaleChangedCalculateTransformType(access);
        TransformInternal::Deprecated_SetTransformHasChanged(access, true);
    }
    return changed;
}

bool SetGlobalT(TransformAccess access, _float3 p)
{
    const int32_t parent = access.hierarchy->parentSlots[access.index];
    if (access.index != 0 && parent >= 0)
        p = InverseTransformPosition(TransformAccessReadOnly(access.hierarchy, parent), p);
    return SetLocalT(access, p);
}

bool SetGlobalR(TransformAccess access, _float4 q)
{
    const int32_t parent = access.hierarchy->parentSlots[access.index];
    if (access.index != 0 && parent >= 0)
        q = InverseTransformRotation(TransformAccessReadOnly(access.hierarchy, parent), q);
    return SetLocalR(access, q);
}

bool SetLocalEuler(TransformAccess access, _float3 degrees, int order)
{
    return SetLocalR(access, eulerToQuat(degrees * float4(0.017453292F), order));
}

// The new turn multiplies the world rotation from the left, so the axis is taken in world space.
bool RotateAround(TransformAccess access, _float3 axis, float angle)
{
    return SetGlobalR(access, quatMul(quatAxisAngle(axis, angle), CalculateGlobalRotation(access)));
}

bool SetGlobalMatrixLossy(TransformAccess access, _float3 position, _float4 rotation, const float3x3& scale)
{
    TransformHierarchy& h = *access.hierarchy;
    const int32_t parent = h.parentSlots[access.index];
    const bool hasParent = access.index != 0 && parent >= 0;
    // Built even for a root, where parent may be -1; the uses below are all guarded by hasParent.
    const TransformAccessReadOnly parentAccess(access.hierarchy, parent);
    trsX& trs = h.localTRS[access.index];

    const _float3 localPosition = hasParent ? InverseTransformPosition(parentAccess, position) : position;
    const bool positionChanged = !Equal3(trs.t, localPosition);
    trs.t = localPosition;

    const _float4 localRotation = quatNormalizeSafe(hasParent ? InverseTransformRotation(parentAccess, rotation) : rotation);
    const bool rotationChanged = !Equal4(trs.q, localRotation);
    trs.q = localRotation;

    float3x3 world = mul(quatToMatrix(rotation), scale);
    if (hasParent)
        world = mul(inverse(CalculateGlobalRS(parentAccess)), world);
    const float3x3 local = mul(quatToMatrix(quatConj(localRotation)), world);
    // With the parent's RS and the new local rotation removed, the diagonal is the local scale.
    // Off-diagonal elements are the shear that a scale vector cannot store.
    const _float3 localScale = float3(local.c0[0], local.c1[1], local.c2[2]);
    const bool scaleChanged = !Equal3(trs.s, localScale);
    trs.s = localScale;
    if (scaleChanged)
        TransformInternal::OnScaleChangedCalculateTransformType(access);

    const bool changed = positionChanged || rotationChanged || scaleChanged;
    if (changed)
        TransformInternal::Deprecated_SetTransformHasChanged(access, true);
    return changed;
}
