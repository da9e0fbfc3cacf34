// Sampling and blending of the legacy Animation component: binding the
// curves of all states once, per-curve weights from layers and state
// weights, the masked path for up to 32 blending states, the generic path
// beyond, and additive states on top.
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

using namespace KorviEngine::Animation;

namespace
{
    // Used in two places: CalculateWeights sets all weights of a curve to 0 when their total is
    // not above it, which also avoids dividing by almost nothing, and BlendGeneric skips each
    // state whose final weight is not above it.
    const float kUseThreshold = 0.0001F;
    // Pi divided by 180, so 90 degrees become about 1.5708 radians.
    const float kDegreesToRadians = 0.017453292F;
    // Physics hears of animated transforms through this extra change bit.
    const int kAnimatePhysicsChangeFlag = 64;
    enum { kBlendModeBlend = 0, kBlendModeAdditive = 1 };

    // Null has to be accepted: the blend loops start without a pending object and still call this
    // at their end.
    void AwakeAndDirty(Object* object)
    {
        if (object != nullptr)
            object->AwakeFromLoad(kAnimationAwakeFromLoad);
    }

    // Sampled keys and the first key of an additive curve both come through here, so they are
    // converted with the same rotation order and can be compared.
    Quaternionf EulerDegreesToQuaternion(const Vector3f& degrees)
    {
        return EulerToQuaternion(degrees * kDegreesToRadians, math::RotationOrder(4));
    }

    // The range test holds only while position, rotation, scale and Euler lie next to each other
    // in the enum with nothing else between the two ends. Callers cast targetObject to Transform
    // on the strength of it.
    bool IsTransformBindType(int bindType) { return bindType >= kBindTypePosition && bindType <= kBindTypeEuler; }

    // The curve tables hold untyped pointers, so the bind type has to tell which cast fits:
    // quaternion for rotation, vector for Euler, position and scale, float for the rest.
    AnimationCurveQuat& QuatCurve(const void* curve) { return *const_cast<AnimationCurveQuat*>(static_cast<const AnimationCurveQuat*>(curve)); }
    AnimationCurveVec3& Vec3Curve(const void* curve) { return *const_cast<AnimationCurveVec3*>(static_cast<const AnimationCurveVec3*>(curve)); }
    AnimationCurve& FloatCurveOf(const void* curve) { return *const_cast<AnimationCurve*>(static_cast<const AnimationCurve*>(curve)); }

    // Euler curves are interpolated as angles and converted afterwards, so both kinds of rotation
    // reach the blending as quaternions.
    Quaternionf RotationAt(int bindType, const void* curve, float time)
    {
        if (bindType == kBindTypeEuler)
            return EulerDegreesToQuaternion(Vec3Curve(curve).EvaluateClamp(time));
        return QuatCurve(curve).EvaluateClamp(time);
    }

    // The pose an additive curve is measured against. Key 0 is read directly, so the curve needs
    // at least one key.
    Quaternionf FirstRotation(int bindType, const void* curve)
    {
        if (bindType == kBindTypeEuler)
            return EulerDegreesToQuaternion(Vec3Curve(curve).GetKey(0).value);
        return QuatCurve(curve).GetKey(0).value;
    }

    // Puts higher layers first, the order in which CalculateWeights hands out weight. Within a
    // layer names go in descending byte order, which keeps the result repeatable as long as the
    // names differ.
    bool GreaterLayer(const AnimationState* a, const AnimationState* b)
    {
        if (a->GetLayer() != b->GetLayer())
            return a->GetLayer() > b->GetLayer();
        const core::string& x = a->GetName();
        const core::string& y = b->GetName();
        // Comparing only the common length keeps memcmp inside both strings. If one name is the
        // beginning of the other, the longer goes first, so "walk2" comes before "walk".
        const size_t shorter = std::min(x.size(), y.size());
        const int c = memcmp(x.c_str(), y.c_str(), shorter);
        if (c != 0)
            return c > 0;
        return x.size() > y.size();
    }

    // A per-call array on the stack for the masked path's sizes, on the heap beyond.
    template<class T>
    struct ScratchArray
    {
        // With the local array in use, data points into the object itself, so a copy would still
        // point at the original. The local elements start uninitialised and have to be written
        // before they are read.
        explicit ScratchArray(size_t count)
        {
            if (count > sizeof(local) / sizeof(local[0]))
            {
                heap.resize(count);
                data = heap.data();
            }
        }
        T local[Animation::kMaxBoundStates + 1];
        std::vector<T> heap;
        T* data = local;
    };

    // Which of the given states blend a curve, and how much each counts.
    template<bool useMask>
    void CalculateWeights(AnimationState* const* states, int count, int curveIndex, float* weights, uint32_t mask)
    {
        // An empty list has no states[0] to take the first layer from.
        if (count <= 0)
            return;
        ScratchArray<float> sums{size_t(count) + 1};
        ScratchArray<int> groups{size_t(count)};
        float* groupSum = sums.data;
        int* groupOf = groups.data;
        int group = 0;
        int previousLayer = states[0]->GetLayer();
        // Only the first sum is cleared here; each later one is cleared when its group opens.
        groupSum[0] = 0.0F;
        for (int i = 0; i < count; i++)
        {
            AnimationState& s = *states[i];
            bool takesPart;
            // The masked path reads bits that RebuildBoundStateMask derived from the same
            // conditions, while the generic path tests them anew. That makes curveIndex matter
            // only in the second case.
            if (useMask)
                takesPart = (mask & (1u << i)) != 0;
            else
                takesPart = s.ShouldUse() && s.GetCurves() != nullptr && s.GetCurves()[curveIndex] != nullptr && s.GetBlendMode() == kBlendModeBlend;
            // -1 marks a state that takes no part, and the scaling loop below then leaves its
            // weight at 0.
            groupOf[i] = -1;
            if (takesPart)
            {
                // A new group only when the layer differs from the state just before.
                if (s.GetLayer() != previousLayer)
                {
                    group++;
                    groupSum[group] = 0.0F;
                }
                groupSum[group] += s.GetWeight();
                groupOf[i] = group;
                weights[i] = s.GetWeight();
            }
            else
                weights[i] = 0.0F;
            previousLayer = s.GetLayer();
        }
        // Each group's sum becomes its scale: higher layers take what they need first.
        float remaining = 1.0F;
        // Each group gets its share of what the earlier groups left over. With one state of weight
        // 0.25 in the first group and one of weight 1 in the second, the scales are 1 and 0.75, so
        // the states end at 0.25 and 0.75. A group whose sum reaches 1 leaves nothing for the
        // rest.
        for (int g = 0; g <= group; g++)
        {
            const float sum = groupSum[g];
            // A sum above 1 is scaled down to fit: two states of weight 1 give a sum of 2 and a
            // scale of 0.5. The sum was copied first because its slot now takes the scale.
            groupSum[g] = remaining / std::max(sum, 1.0F);
            remaining = std::max(remaining * (1.0F - sum), 0.0F);
        }
        float total = 0.0F;
        for (int i = 0; i < count; i++)
        {
            if (groupOf[i] >= 0)
                weights[i] *= groupSum[groupOf[i]];
            total += weights[i];
        }
        // Makes the weights add up to 1 even if the states do not fill it. A lone state of weight
        // 0.5 ends at 1, so its pose is applied in full and not pulled halfway towards zero.
        for (int i = 0; i < count; i++)
            weights[i] = total > kUseThreshold ? weights[i] / total : 0.0F;
    }

    // Writes one blended curve; for plain values remembers the last object
    // written, which is awakened once its curves are done.
    void WriteBlended(BoundCurveDeprecated& curve, const Quaternionf& rotation, const Vector3f& vector, float value, Object*& awakePending)
    {
        switch (curve.bindType)
        {
            case kBindTypeRotation:
            case kBindTypeEuler:
                // The rotation arrives as a weighted sum of quaternions, whose length is generally
                // not 1, so it is normalized before it is stored.
                static_cast<Transform*>(curve.targetObject)->SetLocalRotationWithoutNotification(NormalizeSafe(rotation));
                break;
            case kBindTypePosition: static_cast<Transform*>(curve.targetObject)->SetLocalPositionWithoutNotification(vector); break;
            case kBindTypeScale: static_cast<Transform*>(curve.targetObject)->SetLocalScaleWithoutNotification(vector); break;
            default:
                AnimationBinder::SetFloatValue(curve, value);
                if (curve.bindType == kBindTypeFloat || curve.bindType == kBindTypeBool)
                {
                    // Curves of one object that follow each other wake it once. For targets A, A,
                    // B, object A is awakened when B arrives, and B is left to the call after the
                    // loop.
                    if (curve.targetObject != awakePending)
                    {
                        AwakeAndDirty(awakePending);
                        awakePending = curve.targetObject;
                    }
                }
                break;
        }
    }

    // Accumulates state k's contribution to one curve.
    void Accumulate(int bindType, const void* source, float time, float weight, Quaternionf& rotation, Vector3f& vector, float& value)
    {
        if (bindType == kBindTypeRotation || bindType == kBindTypeEuler)
        {
            const Quaternionf q = RotationAt(bindType, source, time);
            // A quaternion and its negative are the same rotation, but adding them would cancel
            // out, so q is flipped to the side of the sum so far. The sum starts at zero, which
            // makes the first dot product 0 and leaves the first state's sign alone.
            const float s = Dot(q, rotation) < 0.0F ? -1.0F : 1.0F;
            rotation = rotation + q * (s * weight);
        }
        else if (bindType == kBindTypePosition || bindType == kBindTypeScale)
            vector += Vec3Curve(source).EvaluateClamp(time) * weight;
        else
            value += FloatCurveOf(source).EvaluateClamp(time) * weight;
    }
}

// Takes over the dirty bits of all states, in use or not, and clears them at the source. When no
// state is in use, the bits wait in m_DirtyMask for a later call that samples.
void Animation::Sample()
{
    bool anyInUse = false;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& s = *m_AnimationStates[i];
        anyInUse |= s.ShouldUse();
        m_DirtyMask |= s.GetDirtyMask();
        s.ClearDirtyMask();
    }
    if (anyInUse)
        SampleInternal();
}

// The order of steps matters. Validation may set the rebind bit that is tested next, and both
// rebuilding and sorting reset m_BoundStateCount, so the masks are worked out after them and
// before any blending.
void Animation::SampleInternal()
{
    PROFILER_AUTO(gAnimationSampleMarker, this);
    ValidateBoundCurves();
    if ((m_DirtyMask & kRebindDirtyMask) != 0)
        RebuildStateForEverything();
    if ((m_DirtyMask & kLayersDirtyMask) != 0)
        SortAnimationStates();
    if (m_BoundCurves.empty())
        return;
    // True with a count of 0 means that no state blends, but additive states may still have work
    // to do.
    if (!RebuildBoundStateMask())
        BlendGeneric();
    else if (m_BoundStateCount != 0)
        BlendOptimized();
    // Additive states build on the local values the blending has just written, so they come after
    // it. The transforms are notified last because their setters stayed silent.
    BlendAdditive();
    SendTransformChangedToCachedTransform();
}

void Animation::ValidateBoundCurves()
{
    // A target can only vanish (or be replaced at its address) when an
    // object leaves the instance-ID table: while nothing has, the targets
    // bound or checked last are all still there.
    const uint64_t removals = Object::GetIDTableRemovalCount();
    if (removals == m_CheckedRemovalCount)
        return;
    PROFILER_AUTO(gValidateBoundCurvesMarker, this);
    m_CheckedRemovalCount = removals;
    for (size_t i = 0; i < m_BoundCurves.size(); i++)
    {
        const BoundCurveDeprecated& curve = m_BoundCurves[i];
        if (curve.bindType == kBindTypeUnbound)
            continue;
        // Only the pointer value is compared, so a target that no longer exists is not touched.
        // The comparison catches an ID that leads nowhere as well as one that now leads to another
        // object.
        if (Object::IDToPointer(curve.targetInstanceID) != curve.targetObject)
        {
            PROFILER_AUTO(gAnimationDestroyClipMarker, this);
            CleanupBoundCurves();
            return;
        }
    }
}

void Animation::CleanupBoundCurves()
{
    if (m_BoundCurves.empty())
        return;
    // The cached transforms go together with the curves, as both lists point at scene objects. The
    // rebind bit makes the next SampleInternal build them again.
    m_BoundCurves.clear();
    m_CachedTransforms.clear();
    m_DirtyMask |= kRebindDirtyMask;
}

namespace
{
    // The identity of one curve of a clip, its hash computed once and kept in the clip's record.
    CurveID ClipCurveID(const char* path, int classID, MonoScript* script, const char* attribute, uint32_t& cachedHash)
    {
        CurveID id(path, classID, script, attribute, cachedHash);
        // A hash of 0 stands for not computed yet. The result is written back through cachedHash
        // into the clip's curve, so later rebuilds skip the calculation.
        if (id.hash == 0)
        {
            id.CalculateHash();
            cachedHash = id.hash;
        }
        return id;
    }

    // Every curve of the clip with its identity, kinds in the binder's order.
    template<class Visit>
    void ForEachClipCurve(AnimationClip& clip, Visit visit)
    {
        // The visitor gets the address of the curve inside the clip, not a copy, plus a flag for
        // its validity. Nothing is filtered here; each visitor decides what an invalid curve
        // means.
        for (AnimationClip::QuaternionCurve& c : clip.GetRotationCurves())
            visit(ClipCurveID(c.path.c_str(), kTransformBindingClassID, nullptr, "m_LocalRotation", c.hash), &c.curve, c.curve.IsValid());
        const struct { AnimationClip::Vector3Curves* curves; const char* attribute; } kinds[] = {
            {&clip.GetEulerCurves(), "m_LocalEuler"}, {&clip.GetPositionCurves(), "m_LocalPosition"}, {&clip.GetScaleCurves(), "m_LocalScale"}};
        for (const auto& kind : kinds)
            for (AnimationClip::Vector3Curve& c : *kind.curves)
                visit(ClipCurveID(c.path.c_str(), kTransformBindingClassID, nullptr, kind.attribute, c.hash), &c.curve, c.curve.IsValid());
        for (AnimationClip::FloatCurve& c : clip.GetFloatCurves())
            visit(ClipCurveID(c.path.c_str(), c.classID, c.script, c.attribute.c_str(), c.hash), &c.curve, c.curve.IsValid());
    }
}

void Animation::InsertAnimationClipCurveIDs(CurveIDLookup& lookup, AnimationClip* clip)
{
    // The validity flag is ignored here, so even an invalid curve gets an entry in the lookup;
    // RebuildStateForEverything then leaves the state's slot for it unfilled.
    if (clip != nullptr)
        ForEachClipCurve(*clip, [&](const CurveID& id, const void*, bool) { AnimationBinder::InsertCurveIDIntoLookup(lookup, id); });
}

void Animation::RebuildStateForEverything()
{
    PROFILER_AUTO(gAnimationRebuildInternalStateMarker, this);
    CurveIDLookup lookup;
    AnimationBinder::InitCurveIDLookup(lookup);
    GameObject* go = GetGameObjectPtr();
    Transform* root = go != nullptr ? go->QueryComponent<Transform>() : nullptr;
    if (root != nullptr)
    {
        for (size_t i = 0; i < m_AnimationStates.size(); i++)
            InsertAnimationClipCurveIDs(lookup, m_AnimationStates[i]->GetClip());
        // Read before the binding, so an object removed from here on changes the count and makes
        // ValidateBoundCurves look again.
        m_CheckedRemovalCount = Object::GetIDTableRemovalCount();
        GetAnimationBinder().BindCurves(lookup, *root, m_BoundCurves, m_CachedTransforms, m_CachedTransformChangeMask);
        AnimationBinder::RemoveUnboundCurves(lookup, m_BoundCurves);
    }
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& state = *m_AnimationStates[i];
        // The table has one slot per lookup entry. Slots not filled below have to read as null,
        // since that is how the blending recognises a curve the state does not animate.
        state.AllocateCurves(int(lookup.size()));
        AnimationClip* clip = state.GetClip();
        if (clip == nullptr || lookup.empty())
            continue;
        const void** table = state.GetCurves();
        // A state without mixing transforms drives every transform its clip names. Otherwise
        // transform curves are filtered one by one, while curves of other kinds pass in both
        // cases.
        const bool mixesAll = state.GetMixingTransformCount() == 0;
        ForEachClipCurve(*clip, [&](const CurveID& id, const void* curve, bool valid) {
            if (!valid)
                return;
            CurveIDLookup::const_iterator found = lookup.find(id);
            if (found == lookup.end())
                return;
            const BoundCurveDeprecated& bound = m_BoundCurves[found->second];
            if (IsTransformBindType(bound.bindType) && !mixesAll &&
                !state.ShouldMixTransform(*static_cast<Transform*>(bound.targetObject)))
                return;
            // The same index serves the table and m_BoundCurves, so the two have to stay in step.
            // The stored pointer leads into the clip and holds only while its curves stay where
            // they are.
            table[found->second] = curve;
        });
    }
    // The old masks belong to the previous curve list, so the count is reset to have them worked
    // out again.
    m_BoundStateCount = 0;
    m_DirtyMask &= ~kRebindDirtyMask;
}

void Animation::SortAnimationStates()
{
    std::sort(m_AnimationStates.begin(), m_AnimationStates.end(), &GreaterLayer);
    m_DirtyMask &= ~kLayersDirtyMask;
    // Slots follow the order of the list, so after a sort a mask bit may stand for another state.
    // A count of 0 makes the masks be rebuilt.
    m_BoundStateCount = 0;
}

// Gives each state that is in use and blends a slot in list order, and each curve a mask in which
// bit k says that slot k animates it. If the first and third of three states have the curve, its
// mask is 1 + 4 = 5.
bool Animation::RebuildBoundStateMask()
{
    int slot = 0;
    bool changed = false;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        if (slot == kMaxBoundStates)
            return false;
        AnimationState* state = m_AnimationStates[i];
        if (state->ShouldUse() && state->GetBlendMode() == kBlendModeBlend)
        {
            changed |= m_BoundStates[slot] != state;
            m_BoundStates[slot] = state;
            slot++;
        }
    }
    if (slot == m_BoundStateCount && !changed)
        return true;
    m_BoundStateCount = slot;
    for (size_t c = 0; c < m_BoundCurves.size(); c++)
    {
        uint32_t mask = 0;
        for (int k = 0; k < slot; k++)
        {
            const void** table = m_BoundStates[k]->GetCurves();
            if (table != nullptr && table[c] != nullptr)
                mask |= 1u << k;
        }
        m_BoundCurves[c].boundStateMask = mask;
    }
    return true;
}

void Animation::BlendOptimized()
{
    float weights[kMaxBoundStates];
    bool computed = false;
    uint32_t lastMask = 0;
    Object* awakePending = nullptr;
    for (size_t c = 0; c < m_BoundCurves.size(); c++)
    {
        BoundCurveDeprecated& curve = m_BoundCurves[c];
        const uint32_t mask = curve.boundStateMask;
        if (mask == 0 || curve.bindType == kBindTypeUnbound)
            continue;
        // In the masked path the weights depend on the mask and not on the curve, so neighbouring
        // curves with equal masks share one calculation. The computed flag forces it for the first
        // curve.
        if (!computed || mask != lastMask)
        {
            CalculateWeights<true>(m_BoundStates, m_BoundStateCount, int(c), weights, mask);
            computed = true;
            lastMask = mask;
        }
        // Starts from all zeros and not from the identity rotation, because this is a running sum
        // and an identity would count as one more pose.
        Quaternionf rotation(0.0F, 0.0F, 0.0F, 0.0F);
        Vector3f vector(0.0F, 0.0F, 0.0F);
        float value = 0.0F;
        for (int k = 0; k < m_BoundStateCount; k++)
            if ((mask & (1u << k)) != 0)
                Accumulate(curve.bindType, m_BoundStates[k]->GetCurves()[c], m_BoundStates[k]->GetWrappedTime(), weights[k], rotation, vector, value);
        WriteBlended(curve, rotation, vector, value, awakePending);
    }
    AwakeAndDirty(awakePending);
}

void Animation::BlendGeneric()
{
    const int count = int(m_AnimationStates.size());
    std::vector<float> weights(size_t(count), 0.0F);
    Object* awakePending = nullptr;
    for (size_t c = 0; c < m_BoundCurves.size(); c++)
    {
        BoundCurveDeprecated& curve = m_BoundCurves[c];
        if (curve.bindType == kBindTypeUnbound)
            continue;
        // No mask tells here which curves have the same states, so the weights are worked out
        // again for each curve.
        CalculateWeights<false>(m_AnimationStates.data(), count, int(c), weights.data(), 0);
        Quaternionf rotation(0.0F, 0.0F, 0.0F, 0.0F);
        Vector3f vector(0.0F, 0.0F, 0.0F);
        float value = 0.0F;
        bool any = false;
        for (int k = 0; k < count; k++)
        {
            AnimationState& s = *m_AnimationStates[size_t(k)];
            const void** table = s.GetCurves();
            // A state that CalculateWeights left out has weight 0 and drops out here, for example
            // an additive one. If no state is left, nothing is written and the target keeps its
            // value.
            if (table == nullptr || table[c] == nullptr || !(weights[size_t(k)] > kUseThreshold))
                continue;
            Accumulate(curve.bindType, table[c], s.GetWrappedTime(), weights[size_t(k)], rotation, vector, value);
            any = true;
        }
        if (any)
            WriteBlended(curve, rotation, vector, value, awakePending);
    }
    AwakeAndDirty(awakePending);
}

void Animation::BlendAdditive()
{
    std::vector<AnimationState*> additive;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        if (m_AnimationStates[i]->ShouldUse() && m_AnimationStates[i]->GetBlendMode() == kBlendModeAdditive)
            additive.push_back(m_AnimationStates[i]);
    if (additive.empty())
        return;
    for (size_t c = 0; c < m_BoundCurves.size(); c++)
    {
        BoundCurveDeprecated& curve = m_BoundCurves[c];
        // Additive states act on transforms alone; their curves for other properties have no
        // effect.
        if (!IsTransformBindType(curve.bindType))
            continue;
        Transform& transform = *static_cast<Transform*>(curve.targetObject);
        bool any = false;
        if (curve.bindType == kBindTypeRotation || curve.bindType == kBindTypeEuler)
        {
            Quaternionf r = transform.GetLocalRotation();
            for (AnimationState* s : additive)
            {
                const void* source = s->GetCurves() != nullptr ? s->GetCurves()[c] : nullptr;
                if (source == nullptr)
                    continue;
                const float w = std::min(std::max(s->GetWeight(), 0.0F), 1.0F);
                const Quaternionf v = RotationAt(curve.bindType, source, s->GetWrappedTime());
                const Quaternionf f = FirstRotation(curve.bindType, source);
                // The rotation from the first key to the current one. While the curve still shows
                // its first key this is the identity, so the state adds nothing.
                Quaternionf d = Conjugate(f) * v;
                // Picks the sign on the identity's side, so a partial weight turns along the
                // shorter arc.
                if (d.w < 0.0F)
                    d = d * -1.0F;
                // Moves from the identity towards d by w and then normalizes. For a half turn
                // about z, d is (0, 0, 1, 0); with w = 0.5 the step is (0, 0, 0.5, 0.5), which
                // normalizes to a quarter turn.
                Quaternionf step(w * d.x, w * d.y, w * d.z, 1.0F + w * (d.w - 1.0F));
                step = step / Magnitude(step);
                r = r * step;
                any = true;
            }
            if (any)
                transform.SetLocalRotationWithoutNotification(NormalizeSafe(r));
        }
        else
        {
            Vector3f v = curve.bindType == kBindTypePosition ? transform.GetLocalPosition() : transform.GetLocalScale();
            for (AnimationState* s : additive)
            {
                const void* source = s->GetCurves() != nullptr ? s->GetCurves()[c] : nullptr;
                if (source == nullptr)
                    continue;
                const float w = std::min(std::max(s->GetWeight(), 0.0F), 1.0F);
                AnimationCurveVec3& curve3 = Vec3Curve(source);
                // Adds only the change since the first key: a first value of 1, a current value of
                // 3 and a weight of 0.5 add 1. Scale is treated the same way, by adding and not by
                // multiplying.
                v += (curve3.EvaluateClamp(s->GetWrappedTime()) - curve3.GetKey(0).value) * w;
                any = true;
            }
            if (any)
            {
                if (curve.bindType == kBindTypePosition)
                    transform.SetLocalPositionWithoutNotification(v);
                else
                    transform.SetLocalScaleWithoutNotification(v);
            }
        }
    }
}

void Animation::SendTransformChangedToCachedTransform()
{
    // The setters used above do not notify, so each cached transform gets one message here,
    // however many of its curves were written.
    const int mask = m_CachedTransformChangeMask | (m_AnimatePhysics ? kAnimatePhysicsChangeFlag : 0);
    for (size_t i = 0; i < m_CachedTransforms.size(); i++)
        m_CachedTransforms[i]->SendTransformChanged(mask);
}

void Animation::SampleDefaultClip(double time)
{
    AnimationClip* clip = m_Animation;
    GameObject* go = GetGameObjectPtr();
    if (clip == nullptr || go == nullptr)
        return;
    // A throwaway state over the one clip, blended alone at full weight.
    AnimationState state;
    // The clip's own wrap mode wins; only when it is the default does the component's mode apply.
    state.Init(clip->GetName(), clip, 0.0, clip->GetWrapMode() != kWrapModeDefault ? clip->GetWrapMode() : m_WrapMode, false);
    state.SetTime(float(time));
    state.SetEnabled(true);
    state.SetWeight(1.0F);
    AnimationStates saved;
    // The real states, curves and transforms are swapped out for the sampling, so the throwaway
    // binding cannot alter them, and are swapped back afterwards.
    saved.swap(m_AnimationStates);
    m_AnimationStates.push_back(&state);
    dynamic_array<BoundCurveDeprecated> savedCurves(kMemAnimation);
    savedCurves.swap(m_BoundCurves);
    std::vector<Transform*> savedTransforms;
    savedTransforms.swap(m_CachedTransforms);
    const int savedDirty = m_DirtyMask;
    // Replaces the mask instead of adding to it: the tables have to be built, but a single state
    // needs no sorting.
    m_DirtyMask = kRebindDirtyMask;
    m_BoundStateCount = 0;
    SampleInternal();
    m_AnimationStates.swap(saved);
    m_BoundCurves.swap(savedCurves);
    m_CachedTransforms.swap(savedTransforms);
    // The restored bindings are bound anew at the next sampling, because the throwaway run has
    // overwritten m_CheckedRemovalCount and may have changed the cached change mask. The earlier
    // dirty bits are kept too.
    m_DirtyMask = savedDirty | kRebindDirtyMask;
    m_BoundStateCount = 0;
    // The slots may still hold the address of the local state, which is gone after this call, so
    // they are cleared.
    std::fill(m_BoundStates, m_BoundStates + kMaxBoundStates, nullptr);
}
