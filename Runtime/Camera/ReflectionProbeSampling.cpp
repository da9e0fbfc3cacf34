/*
 * Picks the two reflection probes for a box and the factor that blends them, from a snapshot whose
 * boxes and cubeInfos share one index per cube probe. An anchor is resolved first, by
 * FindReflectionProbeFromAnchor, which gives the sample box and slot that SampleReflectionProbes
 * takes. That function measures each box against the sample box, ranks the hits by importance,
 * volume and distance, and writes two entries and a blend factor, falling back on the context's
 * default sample where probes are lacking. The last function asks the manager for its ranking and
 * stores it in a script's managed list.
 */
#include "Runtime/Camera/ReflectionProbeSampling.h"
#include <algorithm>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include <cstring>
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"

ReflectionProbesContext::ReflectionProbesContext(const MemLabelId& memLabel)
    : boxes(memLabel), cubeInfos(memLabel), planes(memLabel), quads(memLabel), label(memLabel)
{
}

void ReflectionProbesContext::CopyFrom(const ReflectionProbesContext& other)
{
    // boxes and cubeInfos are read with the same index when sampling, so a copy has to take both
    // from the same state of the other context.
    boxes.assign(other.boxes.begin(), other.boxes.end());
    cubeInfos.assign(other.cubeInfos.begin(), other.cubeInfos.end());
    planes.assign(other.planes.begin(), other.planes.end());
    quads.assign(other.quads.begin(), other.quads.end());
    defaultSample = other.defaultSample;
}

// defaultSample and the label are left alone. With no boxes, SampleReflectionProbes then answers
// with that default sample until new entries are added.
void ReflectionProbesContext::Clear()
{
    // The room stays: the manager refills the context every frame.
    boxes.resize_uninitialized(0);
    cubeInfos.resize_uninitialized(0);
    planes.resize_uninitialized(0);
    quads.resize_uninitialized(0);
}

ScriptingReflectionProbeBlendInfo ReflectionProbeBlendInfoToScripting(const ReflectionProbeBlendInfo& info)
{
    ScriptingReflectionProbeBlendInfo out;
    // A probe no script has seen yet gets its wrapper now, or the entry would read as none.
    out.probe = info.probe != nullptr ? Scripting::ScriptingWrapperFor(info.probe) : nullptr;
    out.weight = info.weight;
    return out;
}

Vector4f CalculateReflectionDecodeValues(Texture* texture, float intensity)
{
    const int kLinearColorSpace = 1;
    // Without a texture there is no usage or colour space to ask for, and the intensity has no
    // effect.
    if (texture == nullptr)
        return GetTextureDecodeValues(0, 0);
    const int linear = GetActiveColorSpace() == kLinearColorSpace ? int(texture->GetStoredColorSpace()) : 0;
    return GetTextureDecodeValuesWithIntensity(int(texture->GetUsageMode()), linear, intensity);
}

// Multiplies the overlaps along x, y and z. A box from -1 to 1 and one moved by 1 along x overlap
// by 1, 2 and 2, so the volume is 4. The first axis with a gap ends the loop with -1.
float CalculateIntersectionVolume(const AABB& a, const AABB& b)
{
    const Vector3f aMin = a.CalculateMin(), aMax = a.CalculateMax();
    const Vector3f bMin = b.CalculateMin(), bMax = b.CalculateMax();
    float volume = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = std::max(aMin[axis], bMin[axis]);
        const float high = std::min(aMax[axis], bMax[axis]);
        // NaN bounds count as apart (std::max and std::min may drop a NaN).
        if (!(high >= low) || aMin[axis] != aMin[axis] || bMin[axis] != bMin[axis] || aMax[axis] != aMax[axis] || bMax[axis] != bMax[axis])
            return -1.0f;
        volume *= high - low;
    }
    // Boxes that only touch have a width of 0 on some axis; the minimum keeps their volume above
    // 0, so SampleReflectionProbes, which tests for more than 0, still counts them.
    return std::max(volume, kReflectionProbeMinVolume);
}

namespace
{
    // Shared faces count as inside, so two equal boxes each lie inside the other, and
    // CalculateProbeBlendFactor then takes the case it tests first.
    bool IsInside(const AABB& inner, const AABB& outer)
    {
        const Vector3f innerMin = inner.CalculateMin(), innerMax = inner.CalculateMax();
        const Vector3f outerMin = outer.CalculateMin(), outerMax = outer.CalculateMax();
        for (int axis = 0; axis < 3; ++axis)
            if (innerMin[axis] < outerMin[axis] || innerMax[axis] > outerMax[axis])
                return false;
        return true;
    }

    float BoxVolume(const AABB& box)
    {
        const Vector3f size = box.GetExtent() * 2.0f;
        return size.x * size.y * size.z;
    }

    void WriteEntry(ReflectionProbeSampleData& out, const AABB& box, const ReflectionProbesContext::ReflectionProbeCubeInfo& info)
    {
        out.texture = TextureID(uint32_t(info.textureID));
        out.hdrDecode = info.hdrDecode;
        out.boxMin = box.CalculateMin();
        out.boxMax = box.CalculateMax();
        // w carries the box projection value; SampleReflectionProbes reads it back to decide which
        // boxes grow.
        out.position = Vector4f(info.position.x, info.position.y, info.position.z, info.boxProjection);
    }
}

bool CompareReflectionProbes::operator()(int importanceA, float volumeA, const Vector3f& centreA, int importanceB, float volumeB,
                                         const Vector3f& centreB) const
{
    if (importanceA != importanceB)
        return importanceA > importanceB;
    const float difference = volumeA - volumeB;
    // Squaring drops the sign, so either volume may be the larger. A difference of 0.003 gives
    // 0.000009 and is a tie; 0.004 gives 0.000016 and decides. Ties do not chain (take 0, 0.003
    // and 0.006), so this order is for RankReflectionProbes.
    if (difference * difference > kReflectionProbeMinVolume)
        return volumeA > volumeB;
    return SqrMagnitude(centreA - sampleCentre) < SqrMagnitude(centreB - sampleCentre);
}

float CalculateProbeBlendFactor(int importance0, int importance1, const AABB& box0, const AABB& box1, float volume0, float volume1,
                                const AABB& sampleBox, int usage)
{
    // A flat sample box has volume 0; the minimum keeps the divisions below finite.
    const float sampleVolume = std::max(BoxVolume(sampleBox), kReflectionProbeMinVolume);
    if (volume1 > 0.0f)
    {
        // The more important or the inner probe gets the part of the sample box it covers and the
        // other takes the rest: with 4 of 8 covered the first weighs 0.5.
        if (importance0 > importance1)
            return volume0 / sampleVolume;
        if (importance1 > importance0)
            return 1.0f - volume1 / sampleVolume;
        if (IsInside(box0, box1))
            return volume0 / sampleVolume;
        if (IsInside(box1, box0))
            return 1.0f - volume1 / sampleVolume;
        // Neither probe goes before the other, so they share by volume: 4 and 2 give 4 / 6.
        return volume0 / (volume0 + volume1);
    }
    // A lone candidate leaves the default sample in the second entry. This usage blends with it by
    // coverage, so 2 of 8 gives 0.25, where the other usages take the probe fully.
    if (usage == kReflectionProbeUsageBlendAndSkybox)
        return std::min(std::max(volume0 / sampleVolume, 0.0f), 1.0f);
    return 1.0f;
}

ReflectionProbe* FindReflectionProbeFromAnchor(const Transform* anchor, const AABB& bounds, AABB& sampleBox, int16_t& anchorSlot,
                                               int16_t& anchorImportance)
{
    anchorSlot = -1;
    anchorImportance = -1;
    if (anchor == nullptr)
    {
        sampleBox = bounds;
        return nullptr;
    }
    const GameObject& gameObject = anchor->GetGameObject();
    ReflectionProbe* probe = static_cast<ReflectionProbe*>(gameObject.QueryComponentExactTypeImplementation(ReflectionProbe::GetClassIDStatic()));
    // A card probe's slot counts in another numbering and would pick a wrong entry of boxes, so
    // only a cube probe is taken, and only once it has a slot.
    if (probe != nullptr && probe->GetType() == ReflectionProbe::kTypeCube && probe->GetSlotIndex() != -1)
    {
        sampleBox = bounds;
        anchorSlot = int16_t(probe->GetSlotIndex());
        anchorImportance = int16_t(probe->GetImportance());
        return probe;
    }
    // A terrain anchor samples by the terrain's world box, which needs the
    // terrain module; this player has none, so it is placed like any anchor.
    sampleBox = AABB(anchor->GetPosition(), bounds.GetExtent());
    return nullptr;
}

void SampleReflectionProbes(const ReflectionProbesContext& context, const AABB& sampleBox, int anchorSlot, int anchorImportance, int usage,
                            ReflectionSample* out)
{
    if (context.boxes.empty())
    {
        *out = context.defaultSample;
        return;
    }
    // Two candidates are all a sample uses, and the comparator visits them
    // in turn; the rest of the ranking only decides which two.
    enum { kMaxInlineCandidates = 64 };
    RuntimeReflectionProbeBlendInfo inlineCandidates[kMaxInlineCandidates];
    dynamic_array<RuntimeReflectionProbeBlendInfo> heapCandidates(kMemTempAlloc);
    RuntimeReflectionProbeBlendInfo* candidates = inlineCandidates;
    size_t count = 0;
    const size_t probeCount = context.boxes.size();
    if (anchorSlot != -1)
    {
        // The slot comes from the live probe while the context may be an earlier copy, so it is
        // checked before it indexes the arrays.
        if (anchorSlot < 0 || size_t(anchorSlot) >= probeCount)
        {
            *out = context.defaultSample;
            return;
        }
        candidates[0] = { anchorSlot, 1.0f, anchorImportance };
        count = 1;
        usage = kReflectionProbeUsageSimple;
    }
    else
    {
        // Each probe may become a candidate, so the array needs room for probeCount of them: the
        // inline one up to 64, the temporary one beyond. Only the first count entries are read.
        if (probeCount > kMaxInlineCandidates)
        {
            heapCandidates.resize_uninitialized(probeCount);
            candidates = heapCandidates.data();
        }
        for (size_t i = 0; i < probeCount; ++i)
        {
            const float volume = CalculateIntersectionVolume(context.boxes[i], sampleBox);
            // From here on weight holds the intersection volume, which both the ranking and the
            // blend factor read.
            if (volume > 0.0f)
                candidates[count++] = { int32_t(i), volume, context.cubeInfos[i].importance };
        }
        CompareReflectionProbes compare;
        compare.sampleCentre = sampleBox.GetCenter();
        RankReflectionProbes(candidates, count, [&](const RuntimeReflectionProbeBlendInfo& a, const RuntimeReflectionProbeBlendInfo& b) {
            return compare(a.importance, a.weight, context.boxes[size_t(a.probeIndex)].GetCenter(), b.importance, b.weight,
                           context.boxes[size_t(b.probeIndex)].GetCenter());
        });
    }
    if (count == 0)
    {
        *out = context.defaultSample;
        return;
    }
    for (int entry = 0; entry < 2; ++entry)
    {
        if (size_t(entry) < count)
        {
            const size_t index = size_t(candidates[entry].probeIndex);
            WriteEntry(out->probes[entry], context.boxes[index], context.cubeInfos[index]);
        }
        else
            out->probes[entry] = context.defaultSample.probes[entry];
    }
    if (usage == kReflectionProbeUsageSimple)
        out->blend = 1.0f;
    else
    {
        const bool two = count > 1;
        const AABB box0 = context.boxes[size_t(candidates[0].probeIndex)];
        const AABB box1 = two ? context.boxes[size_t(candidates[1].probeIndex)] : AABB();
        out->blend = CalculateProbeBlendFactor(candidates[0].importance, two ? candidates[1].importance : -1, box0, box1, candidates[0].weight,
                                               two ? candidates[1].weight : 0.0f, sampleBox, usage);
    }
    // Box projection needs the whole object inside the projected box.
    const Vector3f sampleMin = sampleBox.CalculateMin(), sampleMax = sampleBox.CalculateMax();
    for (ReflectionProbeSampleData& entry : out->probes)
    {
        if (entry.position.w > 0.0f)
        {
            entry.boxMin = Vector3f(std::min(entry.boxMin.x, sampleMin.x), std::min(entry.boxMin.y, sampleMin.y), std::min(entry.boxMin.z, sampleMin.z));
            entry.boxMax = Vector3f(std::max(entry.boxMax.x, sampleMax.x), std::max(entry.boxMax.y, sampleMax.y), std::max(entry.boxMax.z, sampleMax.z));
        }
    }
}

void WriteClosestReflectionProbesToScriptingList(ScriptingObjectPtr result, const AABB& bounds, const Transform* anchor, int usage,
                                                 ScriptingExceptionRecord& exception)
{
    // The record's class and its two fields as the runtime lays them out
    // (the reference is 4 or 8 bytes wide; the struct's size follows).
    MonoClass* infoClass = GetCoreScriptingClasses().reflectionProbeBlendInfo;
    MonoClassField* probeField = infoClass != nullptr ? mono_class_get_field_from_name(infoClass, "probe") : nullptr;
    MonoClassField* weightField = infoClass != nullptr ? mono_class_get_field_from_name(infoClass, "weight") : nullptr;
    if (result == nullptr)
    {
        exception.ArgumentNull("result");
        return;
    }
    MonoClass* listClass = mono_object_get_class(result);
    ScriptingFieldPtr itemsField = Scripting::IsSystemCollectionsGenericList(listClass) ? Scripting::BackingArrayFieldForListOfT(listClass) : nullptr;
    MonoArray* items = nullptr;
    if (itemsField != nullptr)
        mono_field_get_value(result, itemsField, &items);
    MonoClass* elementClass = items != nullptr ? mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(items))) : nullptr;
    // With infoClass null both fields are null too, so a null elementClass that equals it is still
    // refused.
    if (probeField == nullptr || weightField == nullptr || elementClass != infoClass)
    {
        exception.Argument("The list given for the closest reflection probes is not a List<ReflectionProbeBlendInfo>.");
        return;
    }

    dynamic_array<ReflectionProbeBlendInfo> probes(kMemTempAlloc);
    if (ReflectionProbes* manager = GetReflectionProbesPtr())
        manager->GetClosestProbes(bounds, anchor, usage, probes);

    const ManagedLayout& layout = GetManagedLayout();
    // items is read anew, as the list may get another array when its own is too short.
    items = reinterpret_cast<MonoArray*>(PrepareScriptingListItems(result, infoClass, static_cast<int>(probes.size())));
    if (items == nullptr)
        return;
    const int elementSize = mono_class_array_element_size(infoClass);
    // Field offsets of a value type count its boxed header.
    const size_t probeOffset = size_t(mono_field_get_offset(probeField)) - layout.objectHeaderSize;
    // With a 16-byte header, a reported offset of 24 becomes 8, the place inside an array element.
    const size_t weightOffset = size_t(mono_field_get_offset(weightField)) - layout.objectHeaderSize;
    for (size_t i = 0; i < probes.size(); ++i)
    {
        // Fetched before the element's address is formed, since making a wrapper may allocate
        // managed memory.
        const ScriptingReflectionProbeBlendInfo info = ReflectionProbeBlendInfoToScripting(probes[i]);
        char* element = mono_array_addr_with_size(items, elementSize, i);
        // A reference stored into a heap array: through the collector's barrier.
        mono_gc_wbarrier_generic_store(element + probeOffset, reinterpret_cast<MonoObject*>(info.probe));
        memcpy(element + weightOffset, &info.weight, sizeof(info.weight));
    }
    // The count goes last, once each entry it covers is written; with no manager it becomes 0.
    SetScriptingListCount(result, static_cast<int>(probes.size()));
}
