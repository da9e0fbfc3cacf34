/*
 * Creates, fills, copies, compares and frees typed value arrays, in which the values of one kind
 * lie together. A layout entry's type picks the array through KindOf and its m_Index picks the
 * slot there. Value, mask and weight records made from one layout take their counts from the same
 * CountKinds pass, so one index reaches a value, its flag and its weight, except for bools, which
 * masks and weights made here leave out. Whole-array operations walk the kinds without a layout,
 * while the mapped copies look up both layouts and move single values with CopyEntry.
 */
#include "Runtime/anivora/ValueArray.h"
#include <cstring>
#include <algorithm>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"

namespace anivora
{
namespace
{
    // The array of a kind a value of type lives in; -1 for codes without storage.
    enum Kind
    {
        // The kinds double as indices into counter arrays of kKindCount entries, so they run from
        // 0 without gaps, unlike the type codes, and kKindCount has to stay last.
        kKindBool,
        kKindInt,
        kKindFloat,
        kKindPosition,
        kKindQuaternion,
        kKindScale,
        kKindCount
    };
    int KindOf(uint32_t type)
    {
        switch (type)
        {
            // Two type codes share the bool array, so bool and trigger entries are one kind and
            // draw their indices from one sequence.
            case kValueTypeBool:
            case kValueTypeTrigger: return kKindBool;
            case kValueTypeInt: return kKindInt;
            case kValueTypeFloat: return kKindFloat;
            case kValueTypePosition: return kKindPosition;
            case kValueTypeQuaternion: return kKindQuaternion;
            case kValueTypeScale: return kKindScale;
            // Code that indexes a counter with the result has to test for this first. Such an
            // entry takes a place in the layout but no slot in a value array.
            default: return -1;
        }
    }

    // Tallies the entries of each kind, which is the size each value array needs. Types Float,
    // Trigger, Bool, Float give 2 for bool, 2 for float and 0 for the rest.
    void CountKinds(const ValueArrayConstant* layout, uint32_t counts[kKindCount])
    {
        // Clearing comes before the early return, so a null layout or one without entries yields
        // valid zeros and MakePairs goes on to make an empty record.
        for (int k = 0; k < kKindCount; k++)
            counts[k] = 0;
        if (layout == nullptr || layout->m_ValueArray.IsNull())
            return;
        for (uint32_t i = 0; i < layout->m_Count; i++)
        {
            const int kind = KindOf(layout->m_ValueArray[i].m_Type);
            if (kind >= 0)
                counts[kind]++;
        }
    }

    // Numbers each kind 0, 1, 2 ... in entry order.
    void NumberEntries(ValueConstant* entries, uint32_t count)
    {
        // For types Float, Trigger, Bool, Float the indices become 0, 0, 1, 1. The sequence has no
        // holes, so each index stays below the count CountKinds finds for its kind. An entry
        // without storage gets 0, which addresses nothing.
        uint32_t next[kKindCount] = {};
        for (uint32_t i = 0; i < count; i++)
        {
            const int kind = KindOf(entries[i].m_Type);
            entries[i].m_Index = kind >= 0 ? next[kind]++ : 0;
        }
    }

    // Makes a layout of count default entries, with type unset and index 0, which the callers then
    // overwrite. The result is null if either the record or its entries cannot be made.
    ValueArrayConstant* MakeLayout(uint32_t count, memory::Allocator& allocator)
    {
        ValueArrayConstant* layout = allocator.Construct<ValueArrayConstant>(4);
        if (layout == nullptr)
            return nullptr;
        if (!AllocateLinkedArray(layout->m_ValueArray, count, ValueConstant(), 4, allocator))
        {
            // The entries were not linked, so only the record is left to give back.
            DestroyRecord(layout, allocator);
            return nullptr;
        }
        // The count is set once the entries exist, so a loop over the layout finds an array behind
        // it.
        layout->m_Count = count;
        return layout;
    }

    // Frees the arrays before the record, because the offsets leading to them are stored in the
    // record. The counts are not consulted, which lets MakePairs use this on a half-built record
    // whose counts are still 0.
    template<class Pairs>
    void DestroyPairs(Pairs* pairs, memory::Allocator& allocator)
    {
        if (pairs == nullptr)
            return;
        allocator.Deallocate(pairs->m_BoolValues);
        allocator.Deallocate(pairs->m_IntValues);
        allocator.Deallocate(pairs->m_FloatValues);
        allocator.Deallocate(pairs->m_PositionValues);
        allocator.Deallocate(pairs->m_QuaternionValues);
        allocator.Deallocate(pairs->m_ScaleValues);
        DestroyRecord(pairs, allocator);
    }

    // A record of the six pairs with the layout's counts (bools only when
    // withBools), each array filled from its initial value; null when
    // memory or an offset's reach fails (nothing kept).
    template<class Pairs, class BoolT, class IntT, class FloatT, class PositionT, class QuaternionT>
    Pairs* MakePairs(const ValueArrayConstant* layout, bool withBools, const BoolT& b, const IntT& i, const FloatT& f, const PositionT& p,
                     const QuaternionT& q, const PositionT& s, memory::Allocator& allocator)
    {
        uint32_t counts[kKindCount];
        CountKinds(layout, counts);
        // Clearing the count after the tally drops triggers together with bools, since both were
        // counted there.
        if (!withBools)
            counts[kKindBool] = 0;
        Pairs* pairs = allocator.Construct<Pairs>(4);
        if (pairs == nullptr)
            return nullptr;
        // The chain stops at the first array that fails and leaves the later OffsetPtrs as
        // constructed; DestroyPairs then takes back the arrays already linked along with the
        // record.
        const bool linked = AllocateLinkedArray(pairs->m_BoolValues, counts[kKindBool], b, 1, allocator) &&
            AllocateLinkedArray(pairs->m_IntValues, counts[kKindInt], i, 4, allocator) &&
            AllocateLinkedArray(pairs->m_FloatValues, counts[kKindFloat], f, 4, allocator) &&
            AllocateLinkedArray(pairs->m_PositionValues, counts[kKindPosition], p, 8, allocator) &&
            AllocateLinkedArray(pairs->m_QuaternionValues, counts[kKindQuaternion], q, 8, allocator) &&
            AllocateLinkedArray(pairs->m_ScaleValues, counts[kKindScale], s, 8, allocator);
        if (!linked)
        {
            DestroyPairs(pairs, allocator);
            return nullptr;
        }
        // Counts are written last, when the six arrays are in place; until then the record reads
        // as empty.
        pairs->m_BoolCount = counts[kKindBool];
        pairs->m_IntCount = counts[kKindInt];
        pairs->m_FloatCount = counts[kKindFloat];
        pairs->m_PositionCount = counts[kKindPosition];
        pairs->m_QuaternionCount = counts[kKindQuaternion];
        pairs->m_ScaleCount = counts[kKindScale];
        return pairs;
    }

    uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

    // op(dst[i], src[i]) for each kind over dst's counts (and src's), the
    // arrays and the count resolved once a kind (a flag store may alias
    // anything, and would make the loop read the offsets and counts again
    // for every entry) and a kind with no entries passed over.
    template<class DstPairs, class SrcPairs, class Op>
    void ForEachPair(DstPairs* dst, const SrcPairs* src, Op op)
    {
// KIND is pasted into the field names, so Bool gives m_BoolCount and m_BoolValues. One op serves
// six kinds whose element types differ in a ValueArray, which is why ValueArrayCopy passes a
// generic lambda, while masks and weights can name bool or float. With 5 entries in dst and 3 in
// src, entries 0 to 2 are visited and dst's last two stay as they are.
#define KORVI_FOR_EACH_ENTRY(KIND)                                                                                     \
        if (const uint32_t n = Min(dst->m_##KIND##Count, src->m_##KIND##Count))                                         \
        {                                                                                                               \
            auto* const d = dst->m_##KIND##Values.Get();                                                                \
            const auto* const s = src->m_##KIND##Values.Get();                                                          \
            for (uint32_t i = 0; i < n; i++)                                                                            \
                op(d[i], s[i]);                                                                                         \
        }
        // A further kind would need a line here and also in ForEachFlagRun, CopyEntry, CopyByMask,
        // ValueArrayFillUnwritten, SamePairs, MakePairs, DestroyPairs and ResetValueArray.
        KORVI_FOR_EACH_ENTRY(Bool)
        KORVI_FOR_EACH_ENTRY(Int)
        KORVI_FOR_EACH_ENTRY(Float)
        KORVI_FOR_EACH_ENTRY(Position)
        KORVI_FOR_EACH_ENTRY(Quaternion)
        KORVI_FOR_EACH_ENTRY(Scale)
#undef KORVI_FOR_EACH_ENTRY
    }

    // f(flags, n) for each kind's flags of a mask that has any.
    template<class F>
    void ForEachFlagRun(ValueArrayMask* mask, F f)
    {
        // The kinds are handed over one by one, because the flags of each are an allocation of
        // their own and cannot be covered by a single run.
        if (mask->m_BoolCount != 0) f(mask->m_BoolValues.Get(), mask->m_BoolCount);
        if (mask->m_IntCount != 0) f(mask->m_IntValues.Get(), mask->m_IntCount);
        if (mask->m_FloatCount != 0) f(mask->m_FloatValues.Get(), mask->m_FloatCount);
        if (mask->m_PositionCount != 0) f(mask->m_PositionValues.Get(), mask->m_PositionCount);
        if (mask->m_QuaternionCount != 0) f(mask->m_QuaternionValues.Get(), mask->m_QuaternionCount);
        if (mask->m_ScaleCount != 0) f(mask->m_ScaleValues.Get(), mask->m_ScaleCount);
    }

    // Copies one value between two arrays of the same kind.
    void CopyEntry(const ValueArray& src, uint32_t srcIndex, ValueArray& dst, uint32_t dstIndex, int kind)
    {
        // Both indices come from layouts, which can disagree with the arrays passed along with
        // them, so each is checked against its own array's count. An index out of range skips the
        // value without an error, and so does kind -1.
        switch (kind)
        {
            case kKindBool:
                if (srcIndex < src.m_BoolCount && dstIndex < dst.m_BoolCount) dst.m_BoolValues[dstIndex] = src.m_BoolValues[srcIndex];
                break;
            case kKindInt:
                if (srcIndex < src.m_IntCount && dstIndex < dst.m_IntCount) dst.m_IntValues[dstIndex] = src.m_IntValues[srcIndex];
                break;
            case kKindFloat:
                if (srcIndex < src.m_FloatCount && dstIndex < dst.m_FloatCount) dst.m_FloatValues[dstIndex] = src.m_FloatValues[srcIndex];
                break;
            case kKindPosition:
                if (srcIndex < src.m_PositionCount && dstIndex < dst.m_PositionCount) dst.m_PositionValues[dstIndex] = src.m_PositionValues[srcIndex];
                break;
            case kKindQuaternion:
                if (srcIndex < src.m_QuaternionCount && dstIndex < dst.m_QuaternionCount) dst.m_QuaternionValues[dstIndex] = src.m_QuaternionValues[srcIndex];
                break;
            case kKindScale:
                if (srcIndex < src.m_ScaleCount && dstIndex < dst.m_ScaleCount) dst.m_ScaleValues[dstIndex] = src.m_ScaleValues[srcIndex];
                break;
            default: break;
        }
    }

    // Copies the values whose mask flag equals wanted, over dst's counts and
    // the mask's (bools within the mask's bool count).
    void CopyByMask(const ValueArray* src, ValueArray* dst, const ValueArrayMask* mask, bool wanted)
    {
        if (src == nullptr || dst == nullptr || mask == nullptr)
            return;
// With counts of 4 in dst, 3 in src and 2 in the mask, only entries 0 and 1 are looked at. An
// entry beyond the mask's count has no flag and is left alone for either value of wanted. With a
// mask from CreateValueArrayMask, bools are therefore copied by neither the masked nor the inverse
// copy.
#define KORVI_COPY_BY_MASK(KIND)                                                                                       \
        if (const uint32_t n = Min(Min(dst->m_##KIND##Count, src->m_##KIND##Count), mask->m_##KIND##Count))             \
        {                                                                                                               \
            const bool* const flags = mask->m_##KIND##Values.Get();                                                     \
            const auto* const from = src->m_##KIND##Values.Get();                                                      \
            auto* const to = dst->m_##KIND##Values.Get();                                                              \
            for (uint32_t i = 0; i < n; i++)                                                                            \
                if (flags[i] == wanted)                                                                                 \
                    to[i] = from[i];                                                                                    \
        }
        KORVI_COPY_BY_MASK(Bool)
        KORVI_COPY_BY_MASK(Int)
        KORVI_COPY_BY_MASK(Float)
        KORVI_COPY_BY_MASK(Position)
        KORVI_COPY_BY_MASK(Quaternion)
        KORVI_COPY_BY_MASK(Scale)
#undef KORVI_COPY_BY_MASK
    }
}

    // Scans the entries in order, so the cost grows with the layout. The result is a position in
    // m_ValueArray, the same numbering the copy maps use, and not the m_Index of a value.
    int32_t FindValueIndex(const ValueArrayConstant* layout, uint32_t id)
    {
        if (layout == nullptr || layout->m_ValueArray.IsNull())
            return -1;
        for (uint32_t i = 0; i < layout->m_Count; i++)
            if (layout->m_ValueArray[i].m_ID == id)
                return static_cast<int32_t>(i);
        return -1;
    }

    // A null types array counts as an empty list and gives a layout without entries; a null result
    // means that the layout could not be made.
    ValueArrayConstant* CreateValueArrayConstant(const uint32_t* types, uint32_t count, memory::Allocator& allocator)
    {
        ValueArrayConstant* layout = MakeLayout(types == nullptr ? 0 : count, allocator);
        if (layout == nullptr)
            return nullptr;
        for (uint32_t i = 0; i < layout->m_Count; i++)
            layout->m_ValueArray[i].m_Type = types[i];
        // Numbering reads the types, so they have to be filled in first.
        NumberEntries(layout->m_ValueArray.Get(), layout->m_Count);
        return layout;
    }

    // Works on a record the caller already has, and leaves that record with the caller on failure
    // too; the creating overload below then destroys it itself.
    bool SetupValueArrayConstant(ValueArrayConstant* layout, ValueType type, uint32_t count, memory::Allocator& allocator)
    {
        if (layout == nullptr || !AllocateLinkedArray(layout->m_ValueArray, count, ValueConstant(), 4, allocator))
        {
            // This branch is also reached with a null layout, hence the second test. A count of 0
            // keeps later loops over the layout from reaching for entries that do not exist.
            if (layout != nullptr)
                layout->m_Count = 0;
            return false;
        }
        layout->m_Count = count;
        for (uint32_t i = 0; i < count; i++)
        {
            layout->m_ValueArray[i].m_Type = type;
            // With a single type, the position in the layout is also the position within the kind,
            // so no numbering pass is needed.
            layout->m_ValueArray[i].m_Index = i;
        }
        return true;
    }

    ValueArrayConstant* CreateValueArrayConstant(ValueType type, uint32_t count, memory::Allocator& allocator)
    {
        ValueArrayConstant* layout = allocator.Construct<ValueArrayConstant>(4);
        // A null record skips the setup and falls through to the final return, so both kinds of
        // failure give null.
        if (layout != nullptr && !SetupValueArrayConstant(layout, type, count, allocator))
        {
            DestroyRecord(layout, allocator);
            return nullptr;
        }
        return layout;
    }

    ValueArrayConstant* CreateValueArrayConstantCopy(const ValueArrayConstant* source, uint32_t count, memory::Allocator& allocator)
    {
        // A null source or one without an array has 0 entries available, so the copy is an empty
        // layout. Asking for 5 entries of a layout with 3 gives 3.
        const uint32_t available = source == nullptr || source->m_ValueArray.IsNull() ? 0 : source->m_Count;
        ValueArrayConstant* layout = MakeLayout(Min(count, available), allocator);
        if (layout == nullptr)
            return nullptr;
        // Indices are kept, not renumbered. A prefix of a layout numbered in entry order still
        // fits: cutting Float 0, Int 0, Float 1 to two entries leaves one float and one int, both
        // with index 0. A source numbered in another order can keep an index beyond the arrays
        // made from the shorter copy.
        for (uint32_t i = 0; i < layout->m_Count; i++)
            layout->m_ValueArray[i] = source->m_ValueArray[i];
        return layout;
    }

    void DestroyValueArrayConstant(ValueArrayConstant* layout, memory::Allocator& allocator)
    {
        if (layout == nullptr)
            return;
        // The entries go first, while the record that holds the offset to them still exists.
        allocator.Deallocate(layout->m_ValueArray);
        DestroyRecord(layout, allocator);
    }

    namespace
    {
        // The values of a new array: positions at the origin, identity rotations, unit scales.
        const math::float3_storage kNewPosition(math::float4(0.0F));
        // The fourth component is the real part. Four zeros would be no rotation at all and could
        // not be normalised.
        const math::float4_storage kNewQuaternion(math::float4(0.0F, 0.0F, 0.0F, 1.0F));
        const math::float3_storage kNewScale(math::float4(1.0F));
    }

    ValueArray* CreateValueArray(const ValueArrayConstant* layout, memory::Allocator& allocator)
    {
        // Only the record type is named; the element types are deduced from the initial values,
        // where position and scale have to share one type.
        return MakePairs<ValueArray>(layout, true, false, int32_t(0), 0.0F, kNewPosition, kNewQuaternion, kNewScale, allocator);
    }

    // Writes the same initial values as CreateValueArray, so the two have to change together.
    // Counts and arrays stay as they are, and a kind with count 0 is not written.
    void ResetValueArray(ValueArray& values)
    {
        std::fill_n(values.m_BoolValues.Get(), values.m_BoolCount, false);
        std::fill_n(values.m_IntValues.Get(), values.m_IntCount, int32_t(0));
        std::fill_n(values.m_FloatValues.Get(), values.m_FloatCount, 0.0F);
        std::fill_n(values.m_PositionValues.Get(), values.m_PositionCount, kNewPosition);
        std::fill_n(values.m_QuaternionValues.Get(), values.m_QuaternionCount, kNewQuaternion);
        std::fill_n(values.m_ScaleValues.Get(), values.m_ScaleCount, kNewScale);
    }
    void DestroyValueArray(ValueArray* values, memory::Allocator& allocator) { DestroyPairs(values, allocator); }

    ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* layout, memory::Allocator& allocator)
    {
        // The first false leaves the bools out; the six after it are the initial flags, one for
        // each kind.
        return MakePairs<ValueArrayMask>(layout, false, false, false, false, false, false, false, allocator);
    }
    void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& allocator) { DestroyPairs(mask, allocator); }

    ValueArrayWeight* CreateValueArrayWeight(const ValueArrayConstant* layout, memory::Allocator& allocator)
    {
        return MakePairs<ValueArrayWeight>(layout, false, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, allocator);
    }
    void DestroyValueArrayWeight(ValueArrayWeight* weight, memory::Allocator& allocator) { DestroyPairs(weight, allocator); }

    void SetValueMask(ValueArrayMask* mask, bool value)
    {
        // The number of flags serves as memset's byte count, which requires a bool to take one
        // byte.
        ForEachFlagRun(mask, [value](bool* flags, uint32_t n) { std::memset(flags, value ? 1 : 0, n); });
    }
    void CopyValueMask(ValueArrayMask* dst, const ValueArrayMask* src)
    {
        ForEachPair(dst, src, [](bool& d, const bool& s) { d = s; });
    }
    void OrValueMask(ValueArrayMask* dst, const ValueArrayMask* src)
    {
        // A flag of dst beyond src's count stays as it was, as if src were clear there.
        ForEachPair(dst, src, [](bool& d, const bool& s) { d = d || s; });
    }
    void AndValueMask(ValueArrayMask* dst, const ValueArrayMask* src)
    {
        // A flag of dst beyond src's count is kept and not cleared, as if src were set there.
        ForEachPair(dst, src, [](bool& d, const bool& s) { d = d && s; });
    }
    void InvertValueMask(ValueArrayMask* mask)
    {
        // The mask is passed as both sides, so the smaller count is its own. Both references name
        // the same flag, and the operation uses only the first.
        ForEachPair(mask, mask, [](bool& flag, const bool&) { flag = !flag; });
    }
    namespace
    {
        // Compares bytes, not values: 0.0 and -0.0 count as different, while a NaN equals another
        // with the same bits. Counts are compared first, so memcmp reads within both arrays, and a
        // count of 0 passes without handing it the pointers of empty arrays.
        template<class T>
        bool SameEntries(uint32_t countA, const T* a, uint32_t countB, const T* b)
        {
            return countA == countB && (countA == 0 || std::memcmp(a, b, countA * sizeof(T)) == 0);
        }

        template<class Pairs>
        bool SamePairs(const Pairs& a, const Pairs& b)
        {
            return SameEntries(a.m_BoolCount, a.m_BoolValues.Get(), b.m_BoolCount, b.m_BoolValues.Get()) &&
                   SameEntries(a.m_IntCount, a.m_IntValues.Get(), b.m_IntCount, b.m_IntValues.Get()) &&
                   SameEntries(a.m_FloatCount, a.m_FloatValues.Get(), b.m_FloatCount, b.m_FloatValues.Get()) &&
                   SameEntries(a.m_PositionCount, a.m_PositionValues.Get(), b.m_PositionCount, b.m_PositionValues.Get()) &&
                   SameEntries(a.m_QuaternionCount, a.m_QuaternionValues.Get(), b.m_QuaternionCount, b.m_QuaternionValues.Get()) &&
                   SameEntries(a.m_ScaleCount, a.m_ScaleValues.Get(), b.m_ScaleCount, b.m_ScaleValues.Get());
        }
    }
    bool SameValueBits(const ValueArray& a, const ValueArray& b) { return SamePairs(a, b); }
    bool SameValueBits(const ValueArrayMask& a, const ValueArrayMask& b) { return SamePairs(a, b); }

    void SetValueWeight(ValueArrayWeight* weight, float value)
    {
        ForEachPair(weight, weight, [value](float& w, const float&) { w = value; });
    }

    // Pairs values by slot alone: float 2 goes to float 2, whatever identifiers the layouts give
    // them. Arrays of differently ordered layouts need the overload with a map.
    void ValueArrayCopy(const ValueArray* src, ValueArray* dst)
    {
        ForEachPair(dst, src, [](auto& d, const auto& s) { d = s; });
    }

    void ValueArrayCopy(const ValueArrayConstant* srcLayout, const ValueArray* src, const ValueArrayConstant* dstLayout, ValueArray* dst,
                        const int32_t* map)
    {
        if (srcLayout == nullptr || src == nullptr || dstLayout == nullptr || dst == nullptr || map == nullptr || dstLayout->m_ValueArray.IsNull())
            return;
        // The map holds one item for each dst entry. If map[0] is 2, src entry 2 is a float with
        // index 1 and dst entry 0 a float with index 0, then dst.m_FloatValues[0] takes
        // src.m_FloatValues[1].
        for (uint32_t i = 0; i < dstLayout->m_Count; i++)
        {
            const int32_t from = map[i];
            // The sign is tested before the cast to unsigned. Any negative item, not just -1,
            // leaves the dst value as it was.
            if (from < 0 || uint32_t(from) >= srcLayout->m_Count)
                continue;
            const ValueConstant& d = dstLayout->m_ValueArray[i];
            const ValueConstant& s = srcLayout->m_ValueArray[from];
            const int kind = KindOf(d.m_Type);
            // Kinds are compared and not types, so a bool can be copied to a trigger. An int
            // facing a float is passed over, since nothing is converted. Two entries without
            // storage match as -1, which CopyEntry ignores.
            if (kind == KindOf(s.m_Type))
                CopyEntry(*src, s.m_Index, *dst, d.m_Index, kind);
        }
    }

    void ValueArrayReverseCopy(const ValueArrayConstant* srcLayout, const ValueArray* src, const ValueArrayConstant* dstLayout,
                               ValueArray* dst, const int32_t* map)
    {
        if (srcLayout == nullptr || src == nullptr || dstLayout == nullptr || dst == nullptr || map == nullptr || srcLayout->m_ValueArray.IsNull())
            return;
        // Here the map holds one item for each src entry, so a map that brought values into an
        // array through ValueArrayCopy can send them back from it. If several items name the same
        // dst entry, the last one copied stays.
        for (uint32_t i = 0; i < srcLayout->m_Count; i++)
        {
            const int32_t to = map[i];
            if (to < 0 || uint32_t(to) >= dstLayout->m_Count)
                continue;
            const ValueConstant& s = srcLayout->m_ValueArray[i];
            const ValueConstant& d = dstLayout->m_ValueArray[to];
            const int kind = KindOf(s.m_Type);
            if (kind == KindOf(d.m_Type))
                CopyEntry(*src, s.m_Index, *dst, d.m_Index, kind);
        }
    }

    void ValueArrayCopy(const ValueArray* src, ValueArray* dst, const ValueArrayMask* mask) { CopyByMask(src, dst, mask, true); }
    void ValueArrayCopyInverseMask(const ValueArray* src, ValueArray* dst, const ValueArrayMask* mask) { CopyByMask(src, dst, mask, false); }

    void ValueArrayFillUnwritten(const ValueArray* defaults, ValueArray* values, ValueArrayMask* mask)
    {
        if (mask == nullptr)
            return;
        // With no defaults to take or no values to fill, the flags are still turned, so the mask
        // means the same to the caller afterwards in either case.
        if (defaults == nullptr || values == nullptr)
            return InvertValueMask(mask);
// With flags 1, 0, 0, values 5, 6, 7 and defaults 1, 2, 3, the values become 5, 2, 3 and the flags
// 0, 1, 1. The old flag is read before it is overwritten, since it decides the copy. The second
// loop turns the flags that lack a value or a default, so the whole mask ends up inverted. Calling
// this twice would turn the flags back and put defaults over the values the first call kept.
#define KORVI_FILL_UNWRITTEN(KIND)                                                                                     \
        if (const uint32_t n = mask->m_##KIND##Count)                                                                   \
        {                                                                                                               \
            const uint32_t copied = Min(Min(values->m_##KIND##Count, defaults->m_##KIND##Count), n);                    \
            bool* const flags = mask->m_##KIND##Values.Get();                                                           \
            const auto* const from = defaults->m_##KIND##Values.Get();                                                 \
            auto* const to = values->m_##KIND##Values.Get();                                                           \
            for (uint32_t i = 0; i < copied; i++)                                                                       \
            {                                                                                                           \
                const bool unwritten = !flags[i];                                                                       \
                flags[i] = unwritten;                                                                                   \
                if (unwritten)                                                                                          \
                    to[i] = from[i];                                                                                    \
            }                                                                                                           \
            for (uint32_t i = copied; i < n; i++)                                                                       \
                flags[i] = !flags[i];                                                                                   \
        }
        KORVI_FILL_UNWRITTEN(Bool)
        KORVI_FILL_UNWRITTEN(Int)
        KORVI_FILL_UNWRITTEN(Float)
        KORVI_FILL_UNWRITTEN(Position)
        KORVI_FILL_UNWRITTEN(Quaternion)
        KORVI_FILL_UNWRITTEN(Scale)
#undef KORVI_FILL_UNWRITTEN
    }

    bool ValidateValueArrayConstant(const ValueArrayConstant& layout, const char* owner)
    {
        uint32_t counts[kKindCount];
        CountKinds(&layout, counts);
        // A null entry array ends the loop at once, in line with CountKinds, which counts such a
        // layout as empty.
        for (uint32_t i = 0; i < layout.m_Count && !layout.m_ValueArray.IsNull(); i++)
        {
            const ValueConstant& entry = layout.m_ValueArray[i];
            const int kind = KindOf(entry.m_Type);
            // Two float entries with indices 0 and 2 give a count of 2, so index 2 is refused, the
            // last slot being 1. Entries without storage are passed over. Only the range is
            // checked: two entries with the same index are accepted and share a slot.
            if (kind >= 0 && entry.m_Index >= counts[kind])
            {
                ErrorStringMsg("The value layout of '%s' is damaged: entry %u has index %u, past the %u values of its kind", owner, i,
                               entry.m_Index, counts[kind]);
                return false;
            }
        }
        return true;
    }
}
