#pragma once
// Typed value arrays: a layout (ValueArrayConstant) lists values by
// identifier and kind; a ValueArray holds one array per kind, with a
// parallel mask (ValueArrayMask, flags) and weight (ValueArrayWeight).
//
// Ownership: every Create* allocates the record and each array separately
// on the allocator it is given and links them by OffsetPtr; the matching
// Destroy* frees them on the same allocator and accepts null. A Create*
// whose offset could not reach one of its arrays gives back what it made and
// returns null (AnivoraAllocator's blocks always lie within reach).
//
// Counts: every operation stays inside the counts of the arrays it touches
// (the smaller one where two meet); layouts and arrays made from each other
// agree, so this only matters for damaged data. Stored layouts are trusted
// only after ValidateValueArrayConstant accepted them.
//
// None of these functions locks or keeps state; the blend, layer, sub and
// loop operations allocate nothing.
#include <cstdint>
#include "Runtime/Math/Simd/TRSMath.h"
#include "Runtime/Math/StoredAsMemoryImage.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/math/MathTransfer.h"

namespace anivora
{
    enum ValueType
    {
        kValueTypeFloat = 1,
        kValueTypeInt = 3,
        kValueTypeBool = 4,
        kValueTypePosition = 6,
        kValueTypeQuaternion = 7,
        kValueTypeScale = 8,
        kValueTypeTrigger = 9,  // stored with the bools
        kValueTypeUnset = 10    // codes 0, 2, 5 and this one have no storage
    };

    struct ValueConstant
    {
        DECLARE_SERIALIZE(ValueConstant)
        uint32_t m_ID = 0;
        uint32_t m_TypeID = 0;
        uint32_t m_Type = kValueTypeUnset;
        uint32_t m_Index = 0;  // inside the array of its kind (bools and triggers share one)
    };

    struct ValueArrayConstant
    {
        DECLARE_SERIALIZE(ValueArrayConstant)
        uint32_t m_Count = 0;
        OffsetPtr<ValueConstant> m_ValueArray;
    };

    // Six count/array pairs: bool, int, float, position, quaternion, scale.
    template<class BoolT, class IntT, class FloatT, class PositionT, class QuaternionT>
    struct ValueArrayPairs
    {
        uint32_t m_BoolCount = 0;
        OffsetPtr<BoolT> m_BoolValues;
        uint32_t m_IntCount = 0;
        OffsetPtr<IntT> m_IntValues;
        uint32_t m_FloatCount = 0;
        OffsetPtr<FloatT> m_FloatValues;
        uint32_t m_PositionCount = 0;
        OffsetPtr<PositionT> m_PositionValues;
        uint32_t m_QuaternionCount = 0;
        OffsetPtr<QuaternionT> m_QuaternionValues;
        uint32_t m_ScaleCount = 0;
        OffsetPtr<PositionT> m_ScaleValues;
    };

    struct ValueArray : ValueArrayPairs<bool, int32_t, float, math::float3_storage, math::float4_storage>
    {
        DECLARE_SERIALIZE(ValueArray)
    };
    // Made from a layout it has no bool flags (count 0).
    struct ValueArrayMask : ValueArrayPairs<bool, bool, bool, bool, bool>
    {
        DECLARE_SERIALIZE(ValueArrayMask)
    };
    struct ValueArrayWeight : ValueArrayPairs<float, float, float, float, float>
    {
    };
    static_assert(sizeof(ValueArray) == 48 && alignof(ValueArray) == 4, "ValueArray layout");
    static_assert(sizeof(ValueConstant) == 16, "ValueConstant layout");

    // Index of the first entry with this identifier; -1 when absent or for a null layout.
    int32_t FindValueIndex(const ValueArrayConstant* layout, uint32_t id);

    // Entries of the given kinds, identifiers 0, indices numbered per kind in order.
    ValueArrayConstant* CreateValueArrayConstant(const uint32_t* types, uint32_t count, memory::Allocator& allocator);
    // count entries of one kind, indices 0 .. count-1.
    ValueArrayConstant* CreateValueArrayConstant(ValueType type, uint32_t count, memory::Allocator& allocator);
    // Fills an empty record; false (nothing kept) when the entries could not be linked.
    bool SetupValueArrayConstant(ValueArrayConstant* layout, ValueType type, uint32_t count, memory::Allocator& allocator);
    // The first count entries of layout (at most its count), copied as they are.
    ValueArrayConstant* CreateValueArrayConstantCopy(const ValueArrayConstant* layout, uint32_t count, memory::Allocator& allocator);
    void DestroyValueArrayConstant(ValueArrayConstant* layout, memory::Allocator& allocator);

    // Bools false, ints and floats 0, positions (0,0,0,0), quaternions (0,0,0,1), scales (1,1,1,1).
    ValueArray* CreateValueArray(const ValueArrayConstant* layout, memory::Allocator& allocator);
    // Every value back to what CreateValueArray gives, in place.
    void ResetValueArray(ValueArray& values);
    void DestroyValueArray(ValueArray* values, memory::Allocator& allocator);
    // All flags clear; no bool flags.
    ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* layout, memory::Allocator& allocator);
    void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& allocator);
    // All weights 0; no bool weights.
    ValueArrayWeight* CreateValueArrayWeight(const ValueArrayConstant* layout, memory::Allocator& allocator);
    void DestroyValueArrayWeight(ValueArrayWeight* weight, memory::Allocator& allocator);

    // Every operation over the counts of its first argument.
    void SetValueMask(ValueArrayMask* mask, bool value);
    void CopyValueMask(ValueArrayMask* dst, const ValueArrayMask* src);
    void OrValueMask(ValueArrayMask* dst, const ValueArrayMask* src);
    void AndValueMask(ValueArrayMask* dst, const ValueArrayMask* src);
    void InvertValueMask(ValueArrayMask* mask);
    // The same counts and the same bytes in every kind's entries.
    bool SameValueBits(const ValueArray& a, const ValueArray& b);
    bool SameValueBits(const ValueArrayMask& a, const ValueArrayMask& b);
    void SetValueWeight(ValueArrayWeight* weight, float value);

    // Each kind element by element over the smaller count.
    void ValueArrayCopy(const ValueArray* src, ValueArray* dst);
    // dst entry i takes src entry map[i] (not -1) when both are of one kind.
    void ValueArrayCopy(const ValueArrayConstant* srcLayout, const ValueArray* src, const ValueArrayConstant* dstLayout, ValueArray* dst,
                        const int32_t* map);
    // src entry i goes to dst entry map[i] (not -1) when both are of one kind.
    void ValueArrayReverseCopy(const ValueArrayConstant* srcLayout, const ValueArray* src, const ValueArrayConstant* dstLayout,
                               ValueArray* dst, const int32_t* map);
    // The values whose flag is set (counts of dst; bools only within the mask's bool count).
    void ValueArrayCopy(const ValueArray* src, ValueArray* dst, const ValueArrayMask* mask);
    // The values whose flag is clear, with the same bounds.
    void ValueArrayCopyInverseMask(const ValueArray* src, ValueArray* dst, const ValueArrayMask* mask);
    // InvertValueMask(mask), then ValueArrayCopy(defaults, values, mask), in
    // one pass over each kind: the flags of the values written turn into
    // those of the values left to their defaults, which they take.
    void ValueArrayFillUnwritten(const ValueArray* defaults, ValueArray* values, ValueArrayMask* mask);

    // Weighted blending: Begin once, Node per input, End once. Integers take
    // the heaviest input (the first of equal ones); bools are not blended.
    void ValueArrayBlendBegin(ValueArrayMask& accumulated);
    void ValueArrayBlendNode(ValueArray& out, ValueArrayWeight& weights, ValueArrayMask& accumulated, const ValueArray& in,
                             const ValueArrayMask& inMask, float weight);
    // Fills what the inputs left below weight 1 from defaults (may be null)
    // and normalises the blended quaternions.
    void ValueArrayBlendEnd(ValueArray& out, const ValueArrayMask& accumulated, const ValueArrayWeight& weights, const ValueArray* defaults);

    // One layer onto out, additive or override; base is the default where
    // unwritten is set (or out when defaults is null), else out. Clears
    // unwritten for every value it writes.
    void ValueArrayAdd(const ValueArray* defaults, const ValueArray* layer, const ValueArrayMask* layerMask, float weight, bool additive,
                       ValueArray* out, ValueArrayMask* unwritten);
    // values - reference (quaternions: normalise(conj(reference) * value)) where the mask is set.
    void ValueArraySub(const ValueArray& reference, ValueArray& values, const ValueArrayMask* mask);
    // values + (start - stop) * t (quaternions: the correction weighted by t) where the mask is set.
    void ValueArrayLoop(const ValueArray& start, const ValueArray& stop, ValueArray& values, float t, const ValueArrayMask& mask);

    // After a read: every entry's index lies inside the array of its kind
    // that CreateValueArray makes. False with one error naming owner otherwise.
    bool ValidateValueArrayConstant(const ValueArrayConstant& layout, const char* owner);

    template<class TransferFunction>
    void ValueConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_TypeID, "m_TypeID");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Index, "m_Index");
    }

    template<class TransferFunction>
    void ValueArrayConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_ValueArray, m_Count, "m_ValueArray", transfer);
    }

    // The six count/array pairs of a value array and of its mask, in order.
    template<class Pairs, class TransferFunction>
    void TransferValueArrayPairs(Pairs& pairs, TransferFunction& transfer)
    {
        TransferOffsetPtr(pairs.m_BoolValues, pairs.m_BoolCount, "m_BoolValues", transfer);
        transfer.Align();
        TransferOffsetPtr(pairs.m_IntValues, pairs.m_IntCount, "m_IntValues", transfer);
        TransferOffsetPtr(pairs.m_FloatValues, pairs.m_FloatCount, "m_FloatValues", transfer);
        TransferOffsetPtr(pairs.m_PositionValues, pairs.m_PositionCount, "m_PositionValues", transfer);
        TransferOffsetPtr(pairs.m_QuaternionValues, pairs.m_QuaternionCount, "m_QuaternionValues", transfer);
        TransferOffsetPtr(pairs.m_ScaleValues, pairs.m_ScaleCount, "m_ScaleValues", transfer);
    }

    template<class TransferFunction>
    void ValueArray::Transfer(TransferFunction& transfer)
    {
        TransferValueArrayPairs(*this, transfer);
    }

    template<class TransferFunction>
    void ValueArrayMask::Transfer(TransferFunction& transfer)
    {
        TransferValueArrayPairs(*this, transfer);
    }
}

template<>
struct SerializeTraits<anivora::ValueConstant> : SerializeTraits<anivora::ValueConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 16 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::ValueArrayConstant> : SerializeTraits<anivora::ValueArrayConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::ValueArray> : SerializeTraits<anivora::ValueArray, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 24 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::ValueArrayMask> : SerializeTraits<anivora::ValueArrayMask, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 24 };
    static bool MightContainPPtr() { return false; }
};

// A layout entry is stored as its four words in field order: a reader of
// the machine's byte order takes a whole layout in one copy.
KORVI_STORED_AS_MEMORY_IMAGE_OF_WORDS(anivora::ValueConstant, 16);
