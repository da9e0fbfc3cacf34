/*
 * Defines how curve bindings sort, when two of them drive the same value, and how they hash.
 * Equality and hash fit together because the hash draws only on the path and the comparison
 * attribute, and equality requires both of those to match.
 */
#include "Runtime/Animation/GenericBinding.h"

namespace KorviEngine
{
namespace Animation
{
    int GetCurveCountForBindingType(uint32_t bindType)
    {
        if (bindType == kBindTypeRotation)
            return 4;
        if (bindType == kBindTypePosition || bindType == kBindTypeScale || bindType == kBindTypeEuler)
            return 3;
        return 1;
    }

    namespace
    {
        bool IsRotation(uint32_t attribute) { return attribute == kBindTypeRotation || attribute == kBindTypeEuler; }
    }

    bool operator<(const GenericBinding& a, const GenericBinding& b)
    {
        const bool aTransform = a.classID == kTransformBindingClassID;
        const bool bTransform = b.classID == kTransformBindingClassID;
        if (aTransform && bTransform)
        {
            // Attributes 2 (quaternion) and 4 (Euler) count as one channel here, so only the path
            // separates them.
            if (a.attribute == b.attribute || (IsRotation(a.attribute) && IsRotation(b.attribute)))
                return a.path < b.path;
            return a.AttributeForComparison() < b.AttributeForComparison();
        }
        // At most one side is a transform from here on. Its class ID 4 is replaced by -1, which
        // puts it ahead of game objects, whose ID is 1.
        const int32_t aKey = aTransform ? -1 : int32_t(a.classID);
        const int32_t bKey = bTransform ? -1 : int32_t(b.classID);
        if (aKey != bKey)
            return aKey < bKey;
        if (a.isPPtrCurve != b.isPPtrCurve)
            return a.isPPtrCurve < b.isPPtrCurve;
        if (a.customType != b.customType)
            return a.customType < b.customType;
        if (a.path != b.path)
            return a.path < b.path;
        if (a.script.GetInstanceID() != b.script.GetInstanceID())
            return a.script.GetInstanceID() < b.script.GetInstanceID();
        return a.AttributeForComparison() < b.AttributeForComparison();
    }

    bool GenericBindingValueArrayUnique::operator()(const GenericBinding& a, const GenericBinding& b) const
    {
        if (a.path != b.path || a.AttributeForComparison() != b.AttributeForComparison() || a.script != b.script ||
            a.classID != b.classID || a.isPPtrCurve != b.isPPtrCurve)
            return false;
        // Two rotation forms may differ in custom type, since an Euler curve keeps its rotation
        // order there (10 + order).
        return a.customType == b.customType || (IsRotation(a.attribute) && IsRotation(b.attribute));
    }

    size_t GenericBindingHashFunctor::operator()(const GenericBinding& b) const
    {
        const uint32_t attribute = b.AttributeForComparison();
        // Attribute 2 becomes 0x00020002, so the attribute affects both halves of the 32-bit path.
        return size_t(b.path ^ (attribute + (attribute << 16)));
    }
}
}
