/*
 * Merges the curves of several animation clips into one shared set of values, so that each clip's
 * curve numbers map to a common layout. The CreateAnimationSetBindings overloads lead to Build,
 * which collects the clips' bindings, decides for each distinct one whether it is constant or
 * animated, then sorts and numbers them per value kind. Those numbers live in a map that
 * FillClipTables reads, so merging and numbering must come first. Overloads that take a controller
 * also derive one mask per layer from the finished layout. DestroyAnimationSetBindings needs the
 * allocator that was used for creation.
 */
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimationClip.h"
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/Keywords.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/Controller.h"

namespace KorviEngine
{
namespace Animation
{
    using anivora::ValueArrayConstant;
    using anivora::memory::Allocator;
    using namespace anivora::animation;

    // The larger constantState comes first, so bindings of one state form a single run, and
    // GenericBinding's own order decides only inside a run. Build derives animatedTransformCount
    // from this grouping.
    bool BindingSort(const GenericBinding& a, const BoundIndex& ai, const GenericBinding& b, const BoundIndex& bi)
    {
        if (ai.constantState != bi.constantState)
            return ai.constantState > bi.constantState;
        return a < b;
    }

    namespace
    {
        // Two bindings can be equal as keys and still differ in attribute: a quaternion and an
        // Euler curve for the same rotation share one entry. The stored key is the binding seen
        // first, which is why the merge checks attributes again before it compares constants.
        typedef std::unordered_map<GenericBinding, BoundIndex, GenericBindingHashFunctor, GenericBindingValueArrayUnique> BindingMap;

        // What one clip brings to the merge.
        struct ClipCurves
        {
            const GenericBinding* bindings = nullptr;
            uint32_t bindingCount = 0;
            // Stays null for a null clip or one without a runtime asset; later passes test it to
            // skip such a clip while its place in the array is kept.
            const ClipMuscleConstant* muscle = nullptr;
            uint32_t sampledCount = 0;  // streamed plus dense curves; the rest are constants
            const float* constants = nullptr;
            uint32_t constantCount = 0;
        };

        bool IsTransform(const GenericBinding& b) { return b.classID == kTransformBindingClassID; }

        int CurveCountOf(const GenericBinding& b) { return IsTransform(b) ? GetCurveCountForBindingType(b.attribute) : 1; }

        // Chooses the index space in which a binding is numbered. Euler and quaternion rotations
        // share the quaternion space, as they drive the same value. Unset means that the binding
        // gets no index.
        int32_t KindOf(const GenericBinding& b)
        {
            if (IsTransform(b))
            {
                switch (b.attribute)
                {
                    case kBindTypePosition: return anivora::kValueTypePosition;
                    case kBindTypeRotation:
                    case kBindTypeEuler: return anivora::kValueTypeQuaternion;
                    case kBindTypeScale: return anivora::kValueTypeScale;
                    default: return anivora::kValueTypeUnset;
                }
            }
            if (IsPPtrAnimation(b))
                return anivora::kValueTypeInt;
            if (IsMuscleBinding(b))
                return anivora::kValueTypeUnset;
            return anivora::kValueTypeFloat;
        }

        // An empty list gives null and leaves ok alone, while a failed allocation gives null and
        // clears ok, so callers must test ok and not the pointer. Elements are assigned into raw
        // memory and later freed without destructors, so T has to be a plain data type.
        template<class T>
        T* CopyList(const std::vector<T>& list, Allocator& allocator, bool& ok)
        {
            if (list.empty())
                return nullptr;
            T* copy = static_cast<T*>(allocator.Allocate(sizeof(T) * list.size(), alignof(T)));
            if (copy == nullptr)
            {
                ok = false;
                return nullptr;
            }
            std::copy(list.begin(), list.end(), copy);
            return copy;
        }

        // Per kind, how many values the layout holds.
        struct KindCounts
        {
            uint32_t position = 0, quaternion = 0, scale = 0, floats = 0, ints = 0;
            uint32_t* Of(int32_t kind)
            {
                switch (kind)
                {
                    case anivora::kValueTypePosition: return &position;
                    case anivora::kValueTypeQuaternion: return &quaternion;
                    case anivora::kValueTypeScale: return &scale;
                    case anivora::kValueTypeFloat: return &floats;
                    case anivora::kValueTypeInt: return &ints;
                    default: return nullptr;
                }
            }
        };

        // Records which curve of one clip feeds each merged value. Every binding must already be
        // in the map with its final index and state, because the lookup isn't checked. On false
        // the arrays made so far stay in the entry, and Build gives up the whole set.
        bool FillClipTables(const ClipCurves& curves, const BindingMap& map, const KindCounts& counts, AnimationSetClip& entry, Allocator& allocator)
        {
            ClipBindings& b = entry.m_Bindings;
            b.m_PositionIndex = CreateBindingIndexArray(counts.position, allocator);
            b.m_QuaternionIndex = CreateBindingIndexArray(counts.quaternion, allocator);
            b.m_EulerIndex = CreateBindingIndexArray(counts.quaternion, allocator);
            b.m_EulerOrder = CreateBindingIndexArray(counts.quaternion, allocator);
            b.m_ScaleIndex = CreateBindingIndexArray(counts.scale, allocator);
            b.m_FloatIndex = CreateBindingIndexArray(counts.floats, allocator);
            b.m_IntIndex = CreateBindingIndexArray(counts.ints, allocator);
            if ((counts.position != 0 && b.m_PositionIndex == nullptr) || (counts.quaternion != 0 && b.m_QuaternionIndex == nullptr) ||
                (counts.quaternion != 0 && (b.m_EulerIndex == nullptr || b.m_EulerOrder == nullptr)) || (counts.scale != 0 && b.m_ScaleIndex == nullptr) ||
                (counts.floats != 0 && b.m_FloatIndex == nullptr) || (counts.ints != 0 && b.m_IntIndex == nullptr))
                return false;
            std::fill(b.m_EulerOrder, b.m_EulerOrder + counts.quaternion, int16_t(0));

            uint32_t k = 0;
            uint32_t used = 0;
            for (uint32_t i = 0; i < curves.bindingCount; i++)
            {
                const GenericBinding& binding = curves.bindings[i];
                const BoundIndex& index = map.find(binding)->second;
                // The cast relies on Build having turned away clips above kMaxClipCurveCount. Only
                // a binding's first curve is recorded: if the first binding takes 3 curves, the
                // second is stored as 3.
                const int16_t curve = int16_t(k);
                if (index.index >= 0)
                {
                    switch (index.valueType)
                    {
                        case anivora::kValueTypeFloat: b.m_FloatIndex[index.index] = curve; break;
                        case anivora::kValueTypeInt: b.m_IntIndex[index.index] = curve; break;
                        case anivora::kValueTypePosition: b.m_PositionIndex[index.index] = curve; break;
                        case anivora::kValueTypeScale: b.m_ScaleIndex[index.index] = curve; break;
                        // Both rotation forms use the same index but separate tables, so one clip
                        // can supply a rotation as Euler angles and another as a quaternion.
                        case anivora::kValueTypeQuaternion:
                            if (binding.attribute == kBindTypeEuler)
                            {
                                b.m_EulerIndex[index.index] = curve;
                                b.m_EulerOrder[index.index] = int16_t(int(binding.customType) - kEulerCustomTypeBase);
                            }
                            else
                                b.m_QuaternionIndex[index.index] = curve;
                            break;
                        default: break;
                    }
                }
                k += uint32_t(CurveCountOf(binding));
                // The state is the merged one, so a curve that is constant in this clip still
                // counts if another clip animates it. Trailing constants are left out: for
                // bindings of 3, 4 and 1 curves where only the second is animated, used ends at 7.
                if (index.constantState == BoundIndex::kAnimated)
                    used = k;
            }
            // Curves that the muscle data refers to count even if no animated binding reaches that
            // far. A slot of 9 raises 7 to 10, while a slot of -1 gives 0 and changes nothing.
            for (int32_t slot : curves.muscle->m_IndexArray)
                used = std::max(used, uint32_t(std::max(slot + 1, 0)));
            entry.m_UsedCurveCount = used;
            return true;
        }

        // Runs in passes that depend on each other: gather the clips, merge their bindings, sort
        // and number them, fill the per-clip tables, then write the layout and copy the lists.
        // Returns null if a clip has too many curves or a checked allocation fails.
        AnimationSetBindings* Build(const AnimationBindingClip* const* clips, uint32_t clipCount, uint32_t layerCount,
                                    const ValueArrayConstant* controllerValues, Allocator& allocator)
        {
            // Index tables hold a clip's curve indices as int16.
            std::vector<ClipCurves> perClip(clipCount);
            for (uint32_t j = 0; j < clipCount; j++)
            {
                const AnimationBindingClip* clip = clips[j];
                const ClipMuscleConstant* muscle = clip != nullptr ? clip->GetRuntimeAsset() : nullptr;
                if (muscle == nullptr)
                    continue;
                ClipCurves& c = perClip[j];
                c.muscle = muscle;
                c.bindings = clip->GetGenericBindings(c.bindingCount);
                if (c.bindings == nullptr)
                    c.bindingCount = 0;
                // Summed in 64 bits so that a large binding count can't wrap past the limit check.
                // The set doesn't exist yet, so the early return has nothing to release.
                uint64_t curves = 0;
                for (uint32_t i = 0; i < c.bindingCount; i++)
                    curves += uint64_t(CurveCountOf(c.bindings[i]));
                if (curves > kMaxClipCurveCount)
                {
                    ErrorStringMsg("An animation clip with %llu curves is more than an animation set can index (%d): no set is built",
                                   static_cast<unsigned long long>(curves), int(kMaxClipCurveCount));
                    return nullptr;
                }
                if (const Clip* runtime = muscle->m_Clip.Get())
                {
                    c.sampledCount = runtime->m_StreamedClip.curveCount + runtime->m_DenseClip.m_CurveCount;
                    c.constants = runtime->m_ConstantClip.data.Get();
                    c.constantCount = c.constants != nullptr ? runtime->m_ConstantClip.curveCount : 0;
                }
            }

            AnimationSet* set = CreateAnimationSet(clipCount, layerCount, controllerValues != nullptr ? controllerValues->m_Count : 0, allocator);
            if (set == nullptr)
                return nullptr;
            set->m_IntegerTableStride = 4;

            // Merge: one entry per distinct value, constant while every clip
            // holds the same bytes for it.
            BindingMap map;
            // Keeps the order of first appearance, because the map's iteration order is
            // unspecified. The later sort is stable, so bindings that compare equal stay in this
            // order.
            std::vector<GenericBinding> order;
            for (uint32_t j = 0; j < clipCount; j++)
            {
                const ClipCurves& c = perClip[j];
                AnimationSetClip& entry = set->m_ClipEntries[j];
                entry.m_Clip = clips[j];
                if (c.muscle == nullptr)
                    continue;
                set->m_HasRootMotion = set->m_HasRootMotion || HasMotionCurves(*c.muscle);
                uint32_t tableCount = 0;
                entry.m_Bindings.m_IntTable = clips[j]->GetPPtrCurveMapping(tableCount);
                entry.m_Bindings.m_IntTableCount = entry.m_Bindings.m_IntTable != nullptr ? tableCount : 0;
                uint32_t k = 0;
                for (uint32_t i = 0; i < c.bindingCount; i++)
                {
                    const GenericBinding& binding = c.bindings[i];
                    const uint32_t n = uint32_t(CurveCountOf(binding));
                    auto inserted = map.emplace(binding, BoundIndex());
                    if (inserted.second)
                        order.push_back(binding);
                    BoundIndex& index = inserted.first->second;
                    // Wraps around when k is below sampledCount; the value is used only after that
                    // case has been ruled out.
                    const uint32_t constant = k - c.sampledCount;
                    // Animated is final: once a clip samples the value, or the binding doesn't
                    // support the constant form, no later clip brings it back. A clip that lacks
                    // the binding doesn't change the state.
                    if (k < c.sampledCount || !DoesBindingSupportConstantCurveOptimization(binding))
                        index.constantState = BoundIndex::kAnimated;
                    else if (index.constantState != BoundIndex::kAnimated)
                    {
                        // A quaternion constant in one clip and an Euler one
                        // in another hold different values for one rotation.
                        if (inserted.first->first.attribute != binding.attribute)
                            index.constantState = BoundIndex::kAnimated;
                        // A clip whose constants do not cover its bindings
                        // (damaged data) leaves the value animated.
                        else if (uint64_t(constant) + n > c.constantCount)
                            index.constantState = BoundIndex::kAnimated;
                        else if (index.constantState == BoundIndex::kNotSeen)
                        {
                            // The first clip supplies the reference bytes and later ones are
                            // compared bit by bit, so 0.0 and -0.0 count as different and make the
                            // value animated. With 10 sampled curves, a binding of 3 curves at k =
                            // 13 reads constants 3 to 5 and needs a constantCount of at least 6.
                            std::memcpy(index.constantValues, c.constants + constant, n * sizeof(float));
                            index.constantState = BoundIndex::kConstant;
                        }
                        else if (std::memcmp(index.constantValues, c.constants + constant, n * sizeof(float)) != 0)
                            index.constantState = BoundIndex::kAnimated;
                    }
                    k += n;
                }
            }

            // Order, kinds and indices.
            std::vector<std::pair<GenericBinding, BoundIndex*> > sorted;
            sorted.reserve(order.size());
            // Pointers into the map stay valid, as nothing more is inserted. The numbers written
            // through them are what FillClipTables looks up.
            for (const GenericBinding& binding : order)
                sorted.emplace_back(binding, &map.find(binding)->second);
            std::stable_sort(sorted.begin(), sorted.end(), [](const std::pair<GenericBinding, BoundIndex*>& a, const std::pair<GenericBinding, BoundIndex*>& b) {
                return BindingSort(a.first, *a.second, b.first, *b.second);
            });
            KindCounts counts;
            std::vector<GenericBinding> floats, references;
            std::vector<TransformBinding> transforms;
            std::vector<float> constants;
            uint32_t animatedTransforms = 0;
            for (auto& pair : sorted)
            {
                const GenericBinding& binding = pair.first;
                BoundIndex& index = *pair.second;
                index.valueType = KindOf(binding);
                uint32_t* running = counts.Of(index.valueType);
                // Each kind counts separately in sorted order: position, quaternion, position get
                // 0, 0 and 1. A kind without a counter gets -1, which FillClipTables skips.
                index.index = running != nullptr ? int32_t((*running)++) : -1;
                if (IsTransform(binding))
                {
                    // A transform channel no writer knows drives nothing.
                    if (index.valueType == anivora::kValueTypeUnset)
                        continue;
                    transforms.push_back(TransformBinding{binding.path, binding.attribute});
                    // The count is the length of the list up to its last animated transform:
                    // animated, animated, constant gives 2. Constants are appended in transform
                    // order, so a transform's values are found by adding up the curve counts of
                    // the constant transforms before it.
                    if (index.constantState == BoundIndex::kAnimated)
                        animatedTransforms = uint32_t(transforms.size());
                    else
                        constants.insert(constants.end(), index.constantValues, index.constantValues + CurveCountOf(binding));
                }
                else if (IsPPtrAnimation(binding))
                    references.push_back(binding);
                else if (!IsMuscleBinding(binding))
                    floats.push_back(binding);
            }

            bool ok = true;
            for (uint32_t j = 0; j < clipCount && ok; j++)
                if (perClip[j].muscle != nullptr)
                    ok = FillClipTables(perClip[j], map, counts, set->m_ClipEntries[j], allocator);

            // The layout: floats, integers, transforms.
            const uint32_t valueCount = uint32_t(floats.size() + references.size() + transforms.size());
            ValueArrayConstant* layout = ok ? anivora::CreateValueArrayConstant(anivora::kValueTypeFloat, valueCount, allocator) : nullptr;
            set->m_ValueLayout = layout;
            ok = ok && layout != nullptr;
            if (ok)
            {
                uint32_t v = 0;
                for (uint32_t i = 0; i < floats.size(); i++, v++)
                {
                    layout->m_ValueArray[v].m_ID = floats[i].attribute;
                    layout->m_ValueArray[v].m_Type = anivora::kValueTypeFloat;
                    // Equals the index from the numbering pass, since floats were pushed and
                    // counted in the same order. The per-clip float table is addressed by this
                    // same number.
                    layout->m_ValueArray[v].m_Index = i;
                }
                for (uint32_t i = 0; i < references.size(); i++, v++)
                {
                    layout->m_ValueArray[v].m_ID = references[i].attribute;
                    layout->m_ValueArray[v].m_Type = anivora::kValueTypeInt;
                    layout->m_ValueArray[v].m_Index = i;
                }
                KindCounts running;
                for (const TransformBinding& t : transforms)
                {
                    // A TransformBinding keeps just path and channel, so the kind is worked out
                    // again from a probe. Counting anew gives the same indices as the numbering
                    // pass, because transforms keeps the sorted order and leaves out only entries
                    // that had no index.
                    GenericBinding probe;
                    probe.classID = kTransformBindingClassID;
                    probe.attribute = t.bindType;
                    const int32_t kind = KindOf(probe);
                    uint32_t* r = running.Of(kind);
                    layout->m_ValueArray[v].m_ID = t.pathHash;
                    layout->m_ValueArray[v].m_Type = uint32_t(kind);
                    layout->m_ValueArray[v].m_Index = r != nullptr ? (*r)++ : 0;
                    v++;
                }

                // Curves of the animator's class drive its parameters.
                if (controllerValues != nullptr)
                    for (uint32_t m = 0; m < floats.size(); m++)
                        if (floats[m].classID == kAnimatorBindingClassID)
                        {
                            // A float is matched to a parameter by attribute alone, without its
                            // path, so the last match wins if two floats share one. The range
                            // check keeps the write inside the parameter table.
                            const int32_t parameter = anivora::FindValueIndex(controllerValues, floats[m].attribute);
                            if (parameter >= 0 && uint32_t(parameter) < set->m_ParameterCount)
                                set->m_ParameterValueIndex[parameter] = int32_t(m);
                        }
                // Stores the index within the value's kind, not its position in the layout; -1
                // means that the layout has no such value.
                const int32_t gravity = anivora::FindValueIndex(layout, anivora::CRCKey(anivora::eGravityWeight));
                set->m_GravityWeightIndex = gravity >= 0 ? int32_t(layout->m_ValueArray[gravity].m_Index) : -1;
            }

            AnimationSetBindings* result = ok ? allocator.Construct<AnimationSetBindings>() : nullptr;
            if (result != nullptr)
            {
                *result = AnimationSetBindings();
                result->genericBindings = CopyList(floats, allocator, ok);
                result->genericBindingCount = uint32_t(floats.size());
                result->genericPPtrBindings = CopyList(references, allocator, ok);
                result->genericPPtrBindingCount = uint32_t(references.size());
                result->transformBindings = CopyList(transforms, allocator, ok);
                result->transformBindingCount = uint32_t(transforms.size());
                result->animatedTransformCount = animatedTransforms;
                result->constantValues = CopyList(constants, allocator, ok);
                result->constantValueCount = uint32_t(constants.size());
                // Attached before ok is tested, so that DestroyAnimationSetBindings releases the
                // set along with the lists that did get copied.
                result->animationSet = set;
                if (!ok)
                {
                    DestroyAnimationSetBindings(result, allocator);
                    return nullptr;
                }
                return result;
            }
            DestroyAnimationSet(set, allocator);
            return nullptr;
        }

        // With no mask or an empty one a layer takes everything, and floats pass in any case.
        // Otherwise an element with a weight above 0 must match the ID, and ID 0 matches any such
        // element. With hash 7 at weight 0 and hash 9 at weight 1, ID 7 is refused while 9 and 0
        // pass.
        bool LayerTakesValue(const anivora::skeleton::SkeletonMask* mask, const anivora::ValueConstant& value)
        {
            if (mask == nullptr || mask->m_Count == 0 || value.m_Type == anivora::kValueTypeFloat)
                return true;
            const anivora::skeleton::SkeletonMaskElement* elements = mask->m_Data.Get();
            for (uint32_t e = 0; e < mask->m_Count; e++)
                if (elements[e].m_Weight > 0.0F && (value.m_ID == 0 || elements[e].m_PathHash == value.m_ID))
                    return true;
            return false;
        }

        // Null stands for an unknown kind or an index beyond the mask's count for that kind, so
        // the caller writes only to slots that exist.
        bool* MaskSlot(anivora::ValueArrayMask& mask, const anivora::ValueConstant& value)
        {
            switch (value.m_Type)
            {
                case anivora::kValueTypeFloat: return value.m_Index < mask.m_FloatCount ? &mask.m_FloatValues[value.m_Index] : nullptr;
                case anivora::kValueTypeInt: return value.m_Index < mask.m_IntCount ? &mask.m_IntValues[value.m_Index] : nullptr;
                case anivora::kValueTypePosition: return value.m_Index < mask.m_PositionCount ? &mask.m_PositionValues[value.m_Index] : nullptr;
                case anivora::kValueTypeQuaternion: return value.m_Index < mask.m_QuaternionCount ? &mask.m_QuaternionValues[value.m_Index] : nullptr;
                case anivora::kValueTypeScale: return value.m_Index < mask.m_ScaleCount ? &mask.m_ScaleValues[value.m_Index] : nullptr;
                default: return nullptr;
            }
        }
    }

    // Maps parameters if controllerValues is given, but leaves the layer masks unfilled; that
    // needs the layers of a controller.
    AnimationSetBindings* CreateAnimationSetBindings(const AnimationBindingClip* const* clips, uint32_t clipCount, uint32_t layerCount,
                                                     const ValueArrayConstant* controllerValues, Allocator& allocator)
    {
        return Build(clips, clipCount, layerCount, controllerValues, allocator);
    }

    AnimationSetBindings* CreateAnimationSetBindings(const AnimationBindingClip* const* clips, uint32_t clipCount, Allocator& allocator)
    {
        return Build(clips, clipCount, 1, nullptr, allocator);
    }

    // Layer masks are made after Build because they take their shape from the merged layout. A
    // null controller gives null, and if a mask can't be created the finished bindings are
    // destroyed too.
    AnimationSetBindings* CreateAnimationSetBindings(const ControllerConstant* controller, const AnimationBindingClip* const* clips, uint32_t clipCount,
                                                     Allocator& allocator)
    {
        if (controller == nullptr)
            return nullptr;
        AnimationSetBindings* bindings = Build(clips, clipCount, controller->m_LayerCount, controller->m_Values.Get(), allocator);
        if (bindings == nullptr)
            return nullptr;
        AnimationSet& set = *bindings->animationSet;
        const ValueArrayConstant* layout = set.m_ValueLayout;
        for (uint32_t l = 0; l < set.m_LayerCount; l++)
        {
            const LayerConstant* layer = controller->m_LayerArray[l].Get();
            // A null layer counts as one without a mask, so it takes every value.
            const anivora::skeleton::SkeletonMask* mask = layer != nullptr ? layer->m_SkeletonMask.Get() : nullptr;
            anivora::ValueArrayMask* values = anivora::CreateValueArrayMask(layout, allocator);
            set.m_LayerMasks[l] = values;
            if (values == nullptr)
            {
                DestroyAnimationSetBindings(bindings, allocator);
                return nullptr;
            }
            for (uint32_t v = 0; v < layout->m_Count; v++)
                if (bool* slot = MaskSlot(*values, layout->m_ValueArray[v]))
                    *slot = LayerTakesValue(mask, layout->m_ValueArray[v]);
        }
        return bindings;
    }

    // A clip that resolves to null keeps its place, so clip indices match the input list. The
    // local array can go away afterwards, because the set's entries hold the clip pointers and not
    // the array.
    AnimationSetBindings* CreateAnimationSetBindings(const ControllerConstant* controller, const dynamic_array<PPtr<AnimationClip> >& clips,
                                                     Allocator& allocator)
    {
        std::vector<const AnimationBindingClip*> resolved(clips.size(), nullptr);
        for (size_t i = 0; i < clips.size(); i++)
        {
            AnimationClip* clip = clips[i];
            resolved[i] = clip;
        }
        return CreateAnimationSetBindings(controller, resolved.data(), uint32_t(resolved.size()), allocator);
    }

    // Null is ignored. Empty lists are null, so Deallocate receives null in normal use. The struct
    // itself goes last, since its members are read until then.
    void DestroyAnimationSetBindings(AnimationSetBindings* bindings, Allocator& allocator)
    {
        if (bindings == nullptr)
            return;
        allocator.Deallocate(static_cast<void*>(bindings->genericBindings));
        allocator.Deallocate(static_cast<void*>(bindings->genericPPtrBindings));
        allocator.Deallocate(static_cast<void*>(bindings->transformBindings));
        allocator.Deallocate(static_cast<void*>(bindings->constantValues));
        DestroyAnimationSet(bindings->animationSet, allocator);
        allocator.Deallocate(static_cast<void*>(bindings));
    }
}
}
