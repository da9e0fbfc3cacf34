/*
 * Keeps a scene tree in two forms: object links (m_Father, m_Children) and a shared block,
 * TransformHierarchy, whose slots are threaded depth first. m_TransformData names a transform's
 * block and slot; a root sits in slot 0. Loaded values wait in the m_Local members until
 * AwakeFromLoad moves them into the block, which the getters and setters then use; writing copies
 * them back. Notifying setters end in SendTransformChanged, which spreads change bits down the
 * thread and messages interested game objects. Structural edits change the links, then the block,
 * then renew the handles, since a stale handle would name a freed or foreign slot.
 */
#include "Runtime/Graphics/Transform/Transform.h"
#include <algorithm>
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Graphics/Transform/TransformMath.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace math;

namespace
{
    const ProfilerInformation gSetParentMarker("Transform.SetParent");
    const ProfilerInformation gSetHierarchyCapacityMarker("Transform.SetHierarchyCapacity");

    // The message-interest bit among a game object's supported messages.
    enum { kSupportsTransformChanged = 8 };

    inline _float3 ToFloat3(const Vector3f& v) { return float3(v.x, v.y, v.z); }
    inline _float4 ToFloat4(const Quaternionf& q) { return float4(q.x, q.y, q.z, q.w); }
    inline Vector3f ToVector3(_float3 v) { return Vector3f(v[0], v[1], v[2]); }
    inline Quaternionf ToQuaternion(_float4 q) { return Quaternionf(q[0], q[1], q[2], q[3]); }

    Matrix4x4f ToMatrix(const affineX& a)
    {
        Matrix4x4f m;
        affineXToMatrix4x4(a, m.GetPtr());
        return m;
    }

    // Depth of path lookups in progress. The relative and the global finder can call each other,
    // so the count lives outside both.
    int s_PathNesting = 0;

    // Appends t and its descendants, parents before children. Null entries, which damaged data can
    // leave in a child list, are passed over.
    void CollectSubtree(Transform& t, dynamic_array<Transform*>& out)
    {
        out.push_back(&t);
        for (int i = 0; i < t.GetChildrenCount(); i++)
            if (Transform* child = t.GetChildrenInternal()[i])
                CollectSubtree(*child, out);
    }
}

// A new transform has no storage yet: its handle is null, and the identity pose sits in the
// serialized members until a hierarchy is built from them.
Transform::Transform(const MemLabelId& label, ObjectCreationMode mode)
    : Super(label, mode), m_TransformData(TransformAccess::Null()), m_LocalRotation(Quaternionf::identity()),
      m_LocalPosition(Vector3f::zero), m_LocalScale(Vector3f::one), m_Children(SetCurrentMemoryOwner(label)),
      m_Father(nullptr), m_SceneRootNode(this), m_Scene(nullptr)
{
}

// Frees the block if this transform still holds slot 0. MainThreadCleanup has to run first,
// because it moves the children out of that block.
Transform::~Transform()
{
    CleanupTransformHierarchy();
}

void Transform::MainThreadCleanup()
{
    if (m_SceneRootNode.IsInList())
        KorviScene::RemoveRootFromScene(*this, false);

    // The storage of a tree is shared: a transform that goes leaves its
    // father's list and storage, and its children become roots of their own,
    // so that nothing keeps a link into a freed object or block.
    if (!m_Father.IsNull())
    {
        // Takes this transform out of the father's child list only. m_Father stays set because the
        // count update below still needs the father's slot.
        RemoveFromParent(kRemoveFromChildrenOnly);
        if (HasHierarchy())
        {
            TransformHierarchy& h = *m_TransformData.hierarchy;
            const int32_t slot = m_TransformData.index;
            const int32_t n = h.deepChildCount[slot];
            // The subtree moves into a block of exactly n slots. It is copied before the old slots
            // are detached and freed, as the copy reads them.
            TransformHierarchy* own = TransformInternal::CreateTransformHierarchy(n);
            TransformInternal::CopyTransformSubhierarchy(h, slot, *own);
            const int32_t last = TransformInternal::GetLastSlotOfSubtree(h, slot);
            TransformInternal::DetachTransformThread(h, slot, last);
            TransformInternal::FreeTransformThread(h, slot, last);
            // n counts this transform as well as its descendants, so the father's side shrinks by
            // the whole subtree.
            TransformInternal::UpdateDeepChildCountUpwards(h, m_Father->m_TransformData.index, -n);
            m_Father = nullptr;
            UpdateTransformAccessors(*own, 0);
        }
        m_Father = nullptr;
    }
    // By now this transform holds slot 0 of its block, whether it was a root or has just been
    // split off. Each child that rebuilds copies its values out of that block, which therefore has
    // to live until the destructor frees it.
    for (size_t i = 0; i < m_Children.size(); i++)
    {
        Transform* child = m_Children[i];
        // An entry whose father is someone else is a damaged link; that child belongs to another
        // tree and is left alone.
        if (child == nullptr || child->m_Father.GetPtr() != this)
            continue;
        // The father is cleared before the rebuild, because the rebuild starts at GetRoot() and
        // would otherwise climb back to this dying transform.
        child->m_Father = nullptr;
        if (child->HasHierarchy())
            child->RebuildTransformHierarchy();
    }
    m_Children.clear();
    Super::MainThreadCleanup();
}

// Resets the serialized members only. The runtime values in the storage change when
// ApplySerializedToRuntimeData is called.
void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf::identity();
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::one;
}

// --- serialization ---

template<class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // While storage exists it holds the current pose and the members may be out of date, so they
    // are refreshed before they are written.
    if (transfer.IsWriting() && HasHierarchy())
        ApplyRuntimeToSerializedData();
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", 0x800);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", 0x800);
    transfer.Transfer(m_LocalScale, "m_LocalScale", 0x800);
    // An object copy carries the pose but no links; otherwise the copy would name the father and
    // children of its source.
    if ((transfer.GetFlags() & kTransferForObjectCopy) == 0)
    {
        transfer.Transfer(m_Children, "m_Children", kComponentLinkMetaFlags);
        transfer.Transfer(m_Father, "m_Father", 0x10001);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Transform)

// --- awake and repair ---

void Transform::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The storage may exist already, built when another transform of the same tree awoke, since a
    // rebuild covers the tree from its root.
    EnsureTransformHierarchyExists();
    if (mode == kDefaultAwakeFromLoad)
    {
        // Needed even after a fresh build: if the block existed before this load, its slot still
        // holds the earlier pose. In other modes the storage keeps its values and no change
        // message goes out.
        ApplySerializedToRuntimeData();
        TransformInternal::Deprecated_SetTransformHasChanged(m_TransformData, true);
        SendTransformChanged(kScaleChangeMask | kTransformChangeAwake);
    }
    // A root already in a scene's list is not added a second time. A new one goes to the scene
    // being integrated, or to the active scene when there is none.
    if (!m_SceneRootNode.IsInList())
    {
        RuntimeSceneManager& scenes = GetSceneManager();
        KorviScene* scene = scenes.GetIntegratingScene();
        if (scene == nullptr)
            scene = scenes.GetActiveScene();
        if (IsSceneRoot() && scene != nullptr)
            KorviScene::AddRootToScene(*scene, *this);
    }
}

namespace
{
    // Walk numbers only grow; a run remembers the first of its walks.
    uint64_t s_LastParentWalk = 0;
    uint64_t s_RunFirstWalk = 0;
    int s_RunDepth = 0;
    uint64_t s_ParentChainSteps = 0;
}

// Groups many parent-chain checks so that shared ancestors are walked once. The outermost run sets
// the first walk number; nested runs keep it. With 41 as the last walk, marks of 42 and above
// belong to this run.
Transform::ParentChainCheckRun::ParentChainCheckRun()
{
    if (s_RunDepth++ == 0)
        s_RunFirstWalk = s_LastParentWalk + 1;
}

Transform::ParentChainCheckRun::~ParentChainCheckRun()
{
    if (--s_RunDepth == 0)
        s_RunFirstWalk = 0;
}

uint64_t Transform::GetParentChainSteps()
{
    return s_ParentChainSteps;
}

Transform* Transform::FindParentLoop(Transform& start)
{
    // Each transform passed is marked with the walk's number: meeting this
    // walk's mark again means the chain came back on itself; meeting the
    // mark of an earlier walk of the same run means the rest of the chain
    // was walked (and freed of loops) already.
    const uint64_t walk = ++s_LastParentWalk;
    // Outside a run this equals the current walk, so marks left by earlier walks are ignored and
    // the chain is walked in full.
    const uint64_t runFirst = s_RunDepth > 0 ? s_RunFirstWalk : walk;
    for (Transform* t = &start; t != nullptr; t = t->m_Father)
    {
        s_ParentChainSteps++;
        // The transform returned lies on the loop and need not be the start: for A under B, B
        // under C and C under B, the walk from A returns B.
        if (t->m_ParentWalkMark == walk)
            return t;
        if (t->m_ParentWalkMark >= runFirst)
            return nullptr;
        t->m_ParentWalkMark = walk;
    }
    return nullptr;
}

void Transform::CheckConsistency()
{
    Super::CheckConsistency();

    // NaN and infinite components become 0 before the rotation is measured, since a single NaN
    // would make the length NaN and spread to the other three components.
    float* values[] = {&m_LocalRotation.x, &m_LocalRotation.y, &m_LocalRotation.z, &m_LocalRotation.w,
                       &m_LocalPosition.x, &m_LocalPosition.y, &m_LocalPosition.z,
                       &m_LocalScale.x, &m_LocalScale.y, &m_LocalScale.z};
    for (float* value : values)
        if (!std::isfinite(*value))
            *value = 0.0F;
    // The stored rotation has to have unit length. One too short to give a direction becomes
    // identity instead of being divided by almost zero; (0, 0, 0, 2) becomes (0, 0, 0, 1).
    const float length = Magnitude(m_LocalRotation);
    if (length < 1e-5F)
        m_LocalRotation = Quaternionf::identity();
    else
        m_LocalRotation /= length;

    // A parent chain that comes back on itself (damaged data) would make
    // every walk to the root endless: the loop is cut at one of its links.
    if (Transform* looping = FindParentLoop(*this))
    {
        ErrorStringObject("CheckConsistency: Transform parent chain loops back on itself; detached from its parent", looping);
        // A transform on a loop has a father, so this is not null. The link is cut on both sides,
        // with repeated entries removed too; otherwise the father would still list a child that no
        // longer names it.
        Transform* father = looping->m_Father;
        TransformComList& siblings = father->m_Children;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [looping](const ImmediatePtr<Transform>& c) { return c.GetPtr() == looping; }),
                       siblings.end());
        looping->m_Father = nullptr;
    }

    // Read again after the cut, which may have cleared this transform's own father. A father that
    // does not list this transform gets it as its last child.
    if (Transform* father = m_Father)
    {
        if (father->Find(this) == father->end())
            father->m_Children.push_back(ImmediatePtr<Transform>(this));
    }

    // After this loop the list holds no null, no child of another father and no duplicate. The
    // index stays put after an erase, because the next entry has moved into its place.
    for (size_t i = 0; i < m_Children.size();)
    {
        Transform* child = m_Children[i];
        if (child == nullptr)
        {
            ErrorStringObject("CheckConsistency: Transform child can't be loaded", this);
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        if (child->m_Father.GetPtr() != this)
        {
            ErrorStringObject("CheckConsistency: Transform child has another parent", child);
            m_Children.erase(m_Children.begin() + i);
            continue;
        }
        bool duplicateRemoved = false;
        // Later duplicates go and the first entry stays, so the child keeps its earliest sibling
        // position.
        for (size_t j = i + 1; j < m_Children.size();)
        {
            if (m_Children[j].GetPtr() == child)
            {
                m_Children.erase(m_Children.begin() + j);
                duplicateRemoved = true;
            }
            else
                j++;
        }
        if (duplicateRemoved)
            ErrorStringObject("CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links from parent", child);
        i++;
    }
}

// The answer is cached as an interest flag in the storage slot, so a dispatch can pick its
// receivers without visiting their game objects.
int Transform::CalculateSupportedMessages()
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr && go->WillHandleMessage(kTransformChanged) ? kSupportsTransformChanged : 0;
}

void Transform::SupportedMessagesDidChange(int mask)
{
    // Without storage there is no flag to update; BuildSlots asks the game object itself when the
    // slot is made.
    if (HasHierarchy())
        TransformInternal::SetMessageInterest(*m_TransformData.hierarchy, m_TransformData.index, (mask & kSupportsTransformChanged) != 0);
}

// --- local values ---

Vector3f Transform::GetLocalPosition() const { return ToVector3(m_TransformData.hierarchy->localTRS[m_TransformData.index].t); }
// The local getters read the slot directly without checking the handle, so the hierarchy has to
// exist first.
Quaternionf Transform::GetLocalRotation() const { return ToQuaternion(m_TransformData.hierarchy->localTRS[m_TransformData.index].q); }
Vector3f Transform::GetLocalScale() const { return ToVector3(m_TransformData.hierarchy->localTRS[m_TransformData.index].s); }

// The storage setter's result decides whether a message goes out. The other notifying setters
// follow the same pattern with their own change bits.
void Transform::SetLocalPosition(const Vector3f& position)
{
    if (SetLocalT(m_TransformData, ToFloat3(position)))
        SendTransformChanged(kPositionChanged);
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    if (SetLocalR(m_TransformData, ToFloat4(rotation)))
        SendTransformChanged(kRotationChanged);
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    if (SetLocalS(m_TransformData, ToFloat3(scale)))
        SendTransformChanged(kScaleChangeMask);
}

void Transform::SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    // The three results are stored first and combined afterwards. Calling the setters inside the
    // || would skip the later ones as soon as one reported a change.
    const bool t = SetLocalT(m_TransformData, ToFloat3(position));
    const bool r = SetLocalR(m_TransformData, ToFloat4(rotation));
    const bool s = SetLocalS(m_TransformData, ToFloat3(scale));
    // A scale change uses the mask that SetLocalScale sends; otherwise position and rotation are
    // reported together, even if just one of them changed. One message covers the three values.
    if (t || r || s)
        SendTransformChanged(s ? kScaleChangeMask : kPositionAndRotationChanged);
}

void Transform::SetLocalEulerAngles(const Vector3f& degrees, math::RotationOrder order)
{
    if (SetLocalEuler(m_TransformData, ToFloat3(degrees), order))
        SendTransformChanged(kRotationChanged);
}

Vector3f Transform::GetLocalEulerAngles(math::RotationOrder order) const
{
    return ToVector3(GetLocalEulerDegrees(GetTransformAccess(), order));
}

void Transform::SetLocalPositionWithoutNotification(const Vector3f& position) { SetLocalPositionWithoutNotification(m_TransformData, position); }
void Transform::SetLocalRotationWithoutNotification(const Quaternionf& rotation) { SetLocalRotationWithoutNotification(m_TransformData, rotation); }
void Transform::SetLocalScaleWithoutNotification(const Vector3f& scale) { SetLocalScaleWithoutNotification(m_TransformData, scale); }

// Leaves a bit in pendingChange instead of sending. The bit waits for the next dispatch that
// covers this slot, such as SendTransformChangedToModifiedTransforms, so many writes can share one
// pass.
void Transform::SetLocalPositionWithoutNotification(TransformAccess access, const Vector3f& position)
{
    if (SetLocalT(access, ToFloat3(position)))
        access.hierarchy->pendingChange[access.index] |= kPositionChanged;
}

void Transform::SetLocalRotationWithoutNotification(TransformAccess access, const Quaternionf& rotation)
{
    if (SetLocalR(access, ToFloat4(rotation)))
        access.hierarchy->pendingChange[access.index] |= kRotationChanged;
}

void Transform::SetLocalScaleWithoutNotification(TransformAccess access, const Vector3f& scale)
{
    if (SetLocalS(access, ToFloat3(scale)))
        access.hierarchy->pendingChange[access.index] |= kScaleChanged;
}

void Transform::RotateAroundLocal(const Vector3f& axis, float angle)
{
    // Written as a negated comparison so that an axis with NaN in it is refused as well as one too
    // short to normalize.
    if (!(SqrMagnitude(axis) > Vector3f::epsilon))
        return;
    const Vector3f unit = Normalize(axis);
    // A quaternion holds half the turn, in radians. For axis (0, 2, 0) and a turn of pi, the unit
    // axis is (0, 1, 0), s is 1 and c about 0, giving (0, 1, 0, 0).
    const float s = std::sin(angle * 0.5F), c = std::cos(angle * 0.5F);
    const Quaternionf turn(unit.x * s, unit.y * s, unit.z * s, c);
    SetLocalRotation(turn * GetLocalRotation());
}

// --- world values ---

Vector3f Transform::GetPosition() const { return ToVector3(CalculateGlobalPosition(GetTransformAccess())); }
Quaternionf Transform::GetRotation() const { return ToQuaternion(CalculateGlobalRotation(GetTransformAccess())); }

void Transform::GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const
{
    _float3 p;
    _float4 q;
    CalculateGlobalPositionAndRotation(GetTransformAccess(), p, q);
    position = ToVector3(p);
    rotation = ToQuaternion(q);
}

void Transform::SetPosition(const Vector3f& position)
{
    if (SetGlobalT(m_TransformData, ToFloat3(position)))
        SendTransformChanged(kPositionChanged);
}

void Transform::SetRotation(const Quaternionf& rotation)
{
    if (SetGlobalR(m_TransformData, ToFloat4(rotation)))
        SendTransformChanged(kRotationChanged);
}

void Transform::SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation)
{
    // Both setters run before the test, so a changed position cannot cause the rotation to be
    // skipped.
    const bool t = SetGlobalT(m_TransformData, ToFloat3(position));
    const bool r = SetGlobalR(m_TransformData, ToFloat4(rotation));
    if (t || r)
        SendTransformChanged(kPositionAndRotationChanged);
}

void Transform::SetPositionWithoutNotification(const Vector3f& position) { SetGlobalT(m_TransformData, ToFloat3(position)); }
void Transform::SetRotationWithoutNotification(const Quaternionf& rotation) { SetGlobalR(m_TransformData, ToFloat4(rotation)); }
void Transform::SetPositionAndRotationWithoutNotification(const Vector3f& position, const Quaternionf& rotation)
{
    SetGlobalT(m_TransformData, ToFloat3(position));
    SetGlobalR(m_TransformData, ToFloat4(rotation));
}

void Transform::RotateAround(const Vector3f& worldAxis, float angle)
{
    // The leading :: reaches the free function; without it the name would find this member, whose
    // parameters differ. The point and vector functions below do the same.
    if (::RotateAround(m_TransformData, ToFloat3(worldAxis), angle))
        SendTransformChanged(kRotationChanged);
}

// Gives the position at which the local point offset would land on p, with rotation and scale
// unchanged. For p (10, 0, 0), position (1, 0, 0), scale 2, no rotation and offset (1, 0, 0), the
// offset spans (2, 0, 0) in the world and the result is (8, 0, 0).
Vector3f Transform::TransformPointWithLocalOffset(const Vector3f& p, const Vector3f& offset) const
{
    return p - (TransformPoint(offset) - GetPosition());
}

void Transform::SetPositionWithLocalOffset(const Vector3f& p, const Vector3f& offset)
{
    SetPosition(TransformPointWithLocalOffset(p, offset));
}

Vector3f Transform::GetWorldScaleLossy() const
{
    // Under a rotated parent with uneven scale the world scale is a full matrix with skew. Only
    // its diagonal fits into a vector, and the rest is dropped; GetWorldScale returns the whole
    // matrix.
    const float3x3 sm = CalculateGlobalSM(GetTransformAccess());
    return Vector3f(sm.c0[0], sm.c1[1], sm.c2[2]);
}

Matrix3x3f Transform::GetWorldScale() const
{
    const float3x3 sm = CalculateGlobalSM(GetTransformAccess());
    Matrix3x3f m;
    // The nine floats are filled column by column, three to a column.
    store3(m.m_Data + 0, sm.c0);
    store3(m.m_Data + 3, sm.c1);
    store3(m.m_Data + 6, sm.c2);
    return m;
}

Matrix4x4f Transform::GetLocalToWorldMatrix() const { return ToMatrix(CalculateGlobalMatrix(GetTransformAccess())); }
void Transform::GetLocalToWorldMatrix(Matrix4x4f& out) const { affineXToMatrix4x4(CalculateGlobalMatrix(GetTransformAccess()), out.GetPtr()); }

Matrix4x4f Transform::GetWorldToLocalMatrix() const
{
    const affineX world = CalculateGlobalMatrix(GetTransformAccess());
    const float3x3 inv = inverse(world.rs);
    // Solving y = M x + t for x gives inv(M) y - inv(M) t, hence the negated translation. With
    // scale 2 and t = (4, 0, 0), the inverse scales by 0.5 and moves by -2, so (4, 0, 0) maps back
    // to the origin.
    return ToMatrix(affineX{inv, -mul(inv, world.t)});
}

Matrix4x4f Transform::GetLocalToWorldMatrixNoScale() const { return ToMatrix(CalculateGlobalMatrixNoScale(GetTransformAccess())); }
Matrix4x4f Transform::GetWorldToLocalMatrixNoScale() const { return ToMatrix(CalculateInverseGlobalMatrixNoScale(GetTransformAccess())); }

Vector3f Transform::TransformPoint(const Vector3f& p) const { return ToVector3(::TransformPoint(GetTransformAccess(), ToFloat3(p))); }
Vector3f Transform::InverseTransformPoint(const Vector3f& p) const { return ToVector3(InverseTransformPosition(GetTransformAccess(), ToFloat3(p))); }
Vector3f Transform::TransformVector(const Vector3f& v) const { return ToVector3(::TransformVector(GetTransformAccess(), ToFloat3(v))); }
Vector3f Transform::InverseTransformVector(const Vector3f& v) const { return ToVector3(::InverseTransformVector(GetTransformAccess(), ToFloat3(v))); }
Vector3f Transform::TransformDirection(const Vector3f& d) const { return ToVector3(::TransformDirection(GetTransformAccess(), ToFloat3(d))); }
Vector3f Transform::InverseTransformDirection(const Vector3f& d) const { return ToVector3(::InverseTransformDirection(GetTransformAccess(), ToFloat3(d), false)); }
int Transform::GetTransformType() const { return CalculateHierarchyTransformType(GetTransformAccess()); }

// --- tree ---

bool Transform::SetParent(Transform* parent, SetParentOption option)
{
    PROFILER_AUTO(gSetParentMarker, this);
    Transform* oldFather = m_Father;
    // Setting the current father again succeeds without messages, and the sibling order stays as
    // it was.
    if (parent == oldFather)
        return true;
    GameObject* go = GetGameObjectPtr();
    // A move that involves a game object being destroyed is refused without a log line, unlike the
    // activation case below.
    if ((go != nullptr && go->IsDestroying()) ||
        (parent != nullptr && parent->GetGameObjectPtr() != nullptr && parent->GetGameObject().IsDestroying()))
        return false;
    if ((oldFather != nullptr && oldFather->GetGameObjectPtr() != nullptr && oldFather->GetGameObject().IsActivating()) ||
        (parent != nullptr && parent->GetGameObjectPtr() != nullptr && parent->GetGameObject().IsActivating()))
    {
        ErrorStringObject("Cannot change GameObject hierarchy while activating or deactivating the parent.", this);
        return false;
    }
    // Putting a transform under itself or one of its descendants would close the parent chain into
    // a loop. A null parent passes this test.
    if (IsChildOrSameTransform(parent, this))
        return false;

    // The move works on slots, so both trees need storage before anything is unlinked.
    EnsureTransformHierarchyExists();
    if (parent != nullptr)
        parent->EnsureTransformHierarchyExists();

    MessageData empty;
    BroadcastMessageAny(kBeforeTransformParentChanged, empty);

    const bool keepWorldPose = (option & kWorldPositionStays) != 0;
    _float3 worldPosition = float3(0.0F, 0.0F, 0.0F);
    _float4 worldRotation = float4(0.0F, 0.0F, 0.0F, 1.0F);
    float3x3 worldScale = identity3x3();
    // A rect transform keeps its world rectangle too.
    UI::RectTransform* rect = IsDerivedFrom(UI::RectTransform::GetClassIDStatic()) ? static_cast<UI::RectTransform*>(this) : nullptr;
    Vector3f rectWorldPosition;
    Rectf rectWorldRect;
    // The world pose has to be read while the old ancestors still apply; after the move the same
    // local values mean another place.
    if (keepWorldPose)
    {
        worldPosition = CalculateGlobalPosition(GetTransformAccess());
        worldRotation = CalculateGlobalRotation(GetTransformAccess());
        worldScale = CalculateGlobalSM(GetTransformAccess());
        if (rect != nullptr)
            rect->GetWorldSpace(rectWorldPosition, rectWorldRect);
    }

    // Unlinking comes before FindLastChildIndex below. When moving from a father to the
    // grandfather, the search could otherwise end inside the subtree being moved and splice it
    // after itself.
    RemoveFromParent(kRemoveFromChildrenOnly);
    int32_t after = -1;
    if (parent != nullptr)
    {
        const int32_t n = m_TransformData.hierarchy->deepChildCount[m_TransformData.index];
        // Room is needed only when slots are added to the parent's block; a move within one block
        // reuses its own. Growing renumbers slots, so it has to come before the index is taken.
        if (oldFather == nullptr || oldFather->m_TransformData.hierarchy != parent->m_TransformData.hierarchy)
            parent->EnsureCapacityIncrease(n);
        // Taken before this transform joins the list: the subtree is to follow the parent's
        // present last descendant, or the parent itself if it has no children.
        after = parent->FindLastChildIndex();
        parent->m_Children.push_back(ImmediatePtr<Transform>(this));
    }
    // Set before the storage moves, because UpdateTransformAccessors derives the subtree root's
    // parent slot from m_Father.
    m_Father = parent;
    MoveSubtreeForNewParent(oldFather, parent, after);

    if (keepWorldPose)
    {
        // Position, rotation and scale cannot express skew, so under a rotated parent with uneven
        // scale the old world pose may be matched only in part.
        SetGlobalMatrixLossy(m_TransformData, worldPosition, worldRotation, worldScale);
        if (rect != nullptr)
            rect->SetWorldSpace(rectWorldPosition, rectWorldRect, true);
    }

    // These messages go out once links, storage and pose agree, so handlers see the finished move.
    // The scene's root list is updated after them.
    SendTransformParentingMessages(kScaleChangeMask | kParentChanged);
    TransformInternal::Deprecated_SetTransformHasChanged(m_TransformData, true);
    if (oldFather != nullptr)
        oldFather->SendMessage(kTransformChildrenChanged);
    if (parent != nullptr)
        parent->SendMessage(kTransformChildrenChanged);

    // A transform that had no father may be in a scene's root list, which holds roots alone.
    if (oldFather == nullptr)
        KorviScene::RemoveRootFromScene(*this, false);
    // The new root stays in the scene of the tree it left, found through the old father. The
    // active scene is used when that tree has none.
    if (parent == nullptr)
    {
        KorviScene* scene = oldFather != nullptr ? oldFather->GetScene() : nullptr;
        if (scene == nullptr)
            scene = GetSceneManager().GetActiveScene();
        if (IsSceneRoot() && scene != nullptr)
            KorviScene::AddRootToScene(*scene, *this);
    }
    return true;
}

// Moves this subtree's slots to match links that are already changed. oldFather and parent differ,
// so at most one is null, and after is a slot in the parent's block. The four cases differ in
// which blocks give up or receive slots.
void Transform::MoveSubtreeForNewParent(Transform* oldFather, Transform* parent, int32_t after)
{
    TransformHierarchy& old = *m_TransformData.hierarchy;
    const int32_t slot = m_TransformData.index;
    const int32_t n = old.deepChildCount[slot];
    if (oldFather == nullptr)
    {
        // A root goes into a tree.
        TransformHierarchy& dst = *parent->m_TransformData.hierarchy;
        int32_t first, last;
        // The subtree is copied into free slots of dst and spliced in behind after; first and last
        // return the ends of the copied run.
        TransformInternal::AddTransformSubhierarchy(old, slot, dst, first, last);
        TransformInternal::InsertTransformThreadAfter(dst, after, first, last);
        TransformInternal::UpdateDeepChildCountUpwards(dst, parent->m_TransformData.index, n);
        UpdateTransformAccessors(dst, first);
        // The old block goes last, once the handles name dst. A root's block holds just its own
        // tree, so nothing else still uses it.
        TransformInternal::DestroyTransformHierarchy(&old);
    }
    else if (parent == nullptr)
    {
        // Out of a tree into a hierarchy of its own.
        TransformHierarchy* own = TransformInternal::CreateTransformHierarchy(n);
        TransformInternal::CopyTransformSubhierarchy(old, slot, *own);
        // The end of the run is found before detaching, while the thread through the subtree is
        // intact.
        const int32_t last = TransformInternal::GetLastSlotOfSubtree(old, slot);
        TransformInternal::DetachTransformThread(old, slot, last);
        TransformInternal::FreeTransformThread(old, slot, last);
        TransformInternal::UpdateDeepChildCountUpwards(old, oldFather->m_TransformData.index, -n);
        UpdateTransformAccessors(*own, 0);
    }
    else if (oldFather->m_TransformData.hierarchy == parent->m_TransformData.hierarchy)
    {
        // Within one hierarchy.
        const int32_t last = TransformInternal::GetLastSlotOfSubtree(old, slot);
        // The slots stay where they are and only their place in the thread changes, so nothing is
        // copied or freed. The accessor update is still needed because the subtree root has a new
        // parent slot.
        TransformInternal::DetachTransformThread(old, slot, last);
        TransformInternal::UpdateDeepChildCountUpwards(old, oldFather->m_TransformData.index, -n);
        TransformInternal::InsertTransformThreadAfter(old, after, slot, last);
        TransformInternal::UpdateDeepChildCountUpwards(old, parent->m_TransformData.index, n);
        UpdateTransformAccessors(old, slot);
    }
    else
    {
        // Between two hierarchies.
        TransformHierarchy& dst = *parent->m_TransformData.hierarchy;
        int32_t first, last;
        // The copy is made while the old run is still linked. After that the old block loses the
        // run and its count before dst takes them on.
        TransformInternal::AddTransformSubhierarchy(old, slot, dst, first, last);
        const int32_t oldLast = TransformInternal::GetLastSlotOfSubtree(old, slot);
        TransformInternal::DetachTransformThread(old, slot, oldLast);
        TransformInternal::UpdateDeepChildCountUpwards(old, oldFather->m_TransformData.index, -n);
        TransformInternal::FreeTransformThread(old, slot, oldLast);
        TransformInternal::InsertTransformThreadAfter(dst, after, first, last);
        TransformInternal::UpdateDeepChildCountUpwards(dst, parent->m_TransformData.index, n);
        UpdateTransformAccessors(dst, first);
    }
}

// Removes this transform from the father's list and, if asked, splits off its storage. m_Father
// itself is left unchanged, and SetParent and MainThreadCleanup set it themselves.
void Transform::RemoveFromParent(RemoveParentFlags flags)
{
    Transform* father = m_Father;
    if (father == nullptr)
        return;
    iterator entry = father->Find(this);
    if (entry != father->end())
        father->m_Children.erase(entry);
    // The children-only mode ends here without a message, because SetParent still has to move the
    // storage and tells the father afterwards.
    if (flags != kDisconnectSubtreeStorage || !HasHierarchy())
        return;
    // The cut subtree gets a hierarchy of its own, so that no handle of it
    // names slots that the father's hierarchy has freed.
    TransformHierarchy& h = *m_TransformData.hierarchy;
    const int32_t slot = m_TransformData.index;
    // Slot 0 means the subtree already has a block of its own, and there is nothing to cut out of
    // the father's.
    if (father->m_TransformData.hierarchy == &h && slot != 0)
    {
        const int32_t n = h.deepChildCount[slot];
        TransformHierarchy* own = TransformInternal::CreateTransformHierarchy(n);
        TransformInternal::CopyTransformSubhierarchy(h, slot, *own);
        const int32_t last = TransformInternal::GetLastSlotOfSubtree(h, slot);
        TransformInternal::DetachTransformThread(h, slot, last);
        TransformInternal::FreeTransformThread(h, slot, last);
        TransformInternal::UpdateDeepChildCountUpwards(h, father->m_TransformData.index, -n);
        UpdateTransformAccessors(*own, 0);
    }
    father->SendMessage(kTransformChildrenChanged);
}

int Transform::GetSiblingIndex() const
{
    const Transform* father = m_Father;
    if (father == nullptr)
        return 0;
    for (size_t i = 0; i < father->m_Children.size(); i++)
        if (father->m_Children[i].GetPtr() == this)
            return static_cast<int>(i);
    return 0;
}

// Moves this transform among its siblings in both the list and the thread. The index counts
// positions in the list without this transform; one past the end means last.
void Transform::SetSiblingIndexInternal(int index, bool sendMessages)
{
    Transform* father = m_Father;
    if (father == nullptr)
        return;
    TransformComList& list = father->m_Children;
    iterator current = father->Find(this);
    if (current == father->end())
        return;
    if (index >= 0 && static_cast<size_t>(index) < list.size() && list[index].GetPtr() == this)
        return;
    list.erase(current);
    // A negative index turns into a huge unsigned value and is cut to the end of the list, so -1
    // means last.
    size_t target = static_cast<size_t>(static_cast<unsigned>(index));
    if (target > list.size())
        target = list.size();
    list.insert(list.begin() + target, ImmediatePtr<Transform>(this));

    if (HasHierarchy() && father->HasHierarchy() && father->m_TransformData.hierarchy == m_TransformData.hierarchy)
    {
        TransformHierarchy& h = *m_TransformData.hierarchy;
        const int32_t slot = m_TransformData.index;
        const int32_t last = TransformInternal::GetLastSlotOfSubtree(h, slot);
        TransformInternal::DetachTransformThread(h, slot, last);
        // In the thread a subtree follows its father directly when it comes first, and otherwise
        // follows the last descendant of the sibling before it. Using the sibling's own slot would
        // split that sibling from its children.
        const int32_t after = target == 0 ? father->m_TransformData.index : list[target - 1]->FindLastChildIndex();
        TransformInternal::InsertTransformThreadAfter(h, after, slot, last);
    }
    if (sendMessages)
        SendTransformParentingMessages(kSiblingOrderChanged);
}

void Transform::MoveAfterSiblingInternal(Transform* sibling, bool sendMessages)
{
    if (sibling == nullptr)
    {
        SetSiblingIndexInternal(0, sendMessages);
        return;
    }
    // With the same father, the second test is true only when the sibling is this transform
    // itself.
    if (sibling->m_Father.GetPtr() != m_Father.GetPtr() || IsChildOrSameTransform(sibling, this))
        return;
    const int siblingIndex = sibling->GetSiblingIndex();
    const int ownIndex = GetSiblingIndex();
    // Taking this transform out shifts later siblings down by one. In A B C D, moving D after A
    // uses 0 + 1 and gives A D B C; moving A after C uses 2, as C has shifted to 1, and gives B C
    // A D.
    SetSiblingIndexInternal(siblingIndex < ownIndex ? siblingIndex + 1 : siblingIndex, sendMessages);
}

Transform* Transform::FindPreviousSibling() const
{
    const Transform* father = m_Father;
    if (father == nullptr)
        return nullptr;
    // Starts at 1 because the first child has no sibling before it; it falls through to the null
    // return.
    for (size_t i = 1; i < father->m_Children.size(); i++)
        if (father->m_Children[i].GetPtr() == this)
            return father->m_Children[i - 1];
    return nullptr;
}

Transform::iterator Transform::Find(const Transform* child)
{
    for (iterator i = m_Children.begin(); i != m_Children.end(); ++i)
        if (i->GetPtr() == child)
            return i;
    return m_Children.end();
}

// Follows last children down to the slot that ends this subtree's run in the thread. A transform
// without children gives its own slot. The child lists have to match the thread for this to hold.
int Transform::FindLastChildIndex() const
{
    const Transform* t = this;
    while (!t->m_Children.empty() && t->m_Children.back().GetPtr() != nullptr)
        t = t->m_Children.back();
    return t->m_TransformData.index;
}

Transform& Transform::GetRoot()
{
    Transform* t = this;
    while (t->m_Father.GetPtr() != nullptr)
        t = t->m_Father;
    return *t;
}

int Transform::GetTransformDepth() const
{
    int depth = 0;
    for (const Transform* t = m_Father; t != nullptr; t = t->m_Father)
        depth++;
    return depth;
}

// Counts this transform too and skips null children just as BuildSlots does. The rebuild sizes its
// block by this number, so the two have to agree.
int Transform::CountNodesDeep() const
{
    int count = 1;
    for (size_t i = 0; i < m_Children.size(); i++)
        if (const Transform* child = m_Children[i])
            count += child->CountNodesDeep();
    return count;
}

KorviScene* Transform::GetScene()
{
    // A root in a scene's list answers directly; any other transform takes the scene recorded in
    // its root.
    if (m_SceneRootNode.IsInList())
        return m_Scene;
    return GetRoot().m_Scene;
}

// Climbs from a towards the root looking for b, so it is true when a lies in b's subtree or is b.
// A null a gives false.
bool IsChildOrSameTransform(const Transform* a, const Transform* b)
{
    for (const Transform* t = a; t != nullptr; t = t->GetParent())
        if (t == b)
            return true;
    return false;
}

// --- storage ---

int Transform::GetHierarchyCount() const { return m_TransformData.hierarchy->deepChildCount[0]; }
int Transform::GetHierarchyCapacity() const { return m_TransformData.hierarchy->capacity; }

// Acts on the whole tree, whichever of its transforms is asked. A capacity below the number of
// slots in use is ignored, so no transform is dropped.
void Transform::SetHierarchyCapacity(int capacity)
{
    TransformHierarchy* old = m_TransformData.hierarchy;
    if (old == nullptr || capacity == old->capacity || capacity < old->deepChildCount[0])
        return;
    PROFILER_AUTO(gSetHierarchyCapacityMarker, this);
    TransformHierarchy* resized = TransformInternal::CreateTransformHierarchy(capacity);
    // The copy starts at slot 0, and the handles are renewed before the old block is destroyed, so
    // no transform is left pointing into freed memory.
    TransformInternal::CopyTransformSubhierarchy(*old, 0, *resized);
    UpdateTransformAccessors(*resized, 0);
    TransformInternal::DestroyTransformHierarchy(old);
}

void Transform::EnsureCapacityIncrease(int count)
{
    TransformHierarchy* h = m_TransformData.hierarchy;
    // Doubles the needed total so that adding children one at a time does not copy the tree each
    // time. With 6 slots used, capacity 8 and 3 more wanted, 8 < 9 and the block grows to 18.
    if (h != nullptr && h->capacity < count + h->deepChildCount[0])
        SetHierarchyCapacity(2 * (count + h->deepChildCount[0]));
}

void Transform::EnsureTransformHierarchyExists()
{
    if (!HasHierarchy())
        RebuildTransformHierarchy();
}

namespace
{
    // What the recursion shares: the block being filled, the next free slot, and the old blocks to
    // free once nothing reads them.
    struct RebuildState
    {
        TransformHierarchy* hierarchy;
        int32_t counter;
        dynamic_array<TransformHierarchy*> superseded;
    };

    // Fills slots in depth-first order, so slot numbers match the thread order laid out
    // beforehand. A transform with old storage keeps its runtime values; one without starts from
    // its serialized members and is marked as changed.
    void BuildSlots(Transform& t, int32_t parent, RebuildState& state)
    {
        TransformHierarchy& h = *state.hierarchy;
        const int32_t slot = state.counter++;
        const TransformAccess old = t.GetTransformAccess();
        h.parentSlots[slot] = parent;
        h.transforms[slot] = &t;
        h.pendingChange[slot] = 0;
        if (old.hierarchy != nullptr)
        {
            h.localTRS[slot] = old.hierarchy->localTRS[old.index];
            h.transformType[slot] = old.hierarchy->transformType[old.index];
            TransformInternal::SetMessageInterest(h, slot, TransformInternal::GetMessageInterest(*old.hierarchy, old.index));
            h.hasChanged[slot] = 0;
            // A block is retired when the transform holding its slot 0 is met. A child cut from a
            // living block has another index, so the block it leaves is not freed here.
            if (old.index == 0)
                state.superseded.push_back(old.hierarchy);
        }
        else
        {
            const Vector3f& p = t.GetSerializedLocalPosition();
            const Quaternionf& q = t.GetSerializedLocalRotation();
            const Vector3f& s = t.GetSerializedLocalScale();
            TransformInternal::InitLocalTRS(TransformAccess{&h, slot}, ToFloat3(p), ToFloat4(q), ToFloat3(s));
            GameObject* go = t.GetGameObjectPtr();
            TransformInternal::SetMessageInterest(h, slot, go != nullptr && go->WillHandleMessage(kTransformChanged));
            h.hasChanged[slot] = 1;
        }
        for (int i = 0; i < t.GetChildrenCount(); i++)
            if (Transform* child = t.GetChildrenInternal()[i])
                BuildSlots(*child, slot, state);
        // The counter has moved past the whole subtree by now. A root in slot 0 with two leaves
        // gets 3 - 0 = 3, and its first leaf 2 - 1 = 1: a count includes the transform itself.
        h.deepChildCount[slot] = state.counter - slot;
    }
}

// Builds one new block for the whole tree from its root and points every member at it. Transforms
// with and without storage may be mixed.
void Transform::RebuildTransformHierarchy()
{
    Transform& root = GetRoot();
    const int32_t n = root.CountNodesDeep();
    RebuildState state;
    state.hierarchy = TransformInternal::CreateTransformHierarchy(n);
    state.counter = 0;
    state.superseded.set_memory_label(kMemTempAlloc);
    TransformInternal::AllocateTransformThread(*state.hierarchy, 0, n - 1);
    BuildSlots(root, -1, state);
    // The handles change only now: the old slots were read while building.
    TransformInternal::InvalidateTransformAccesses();
    for (int32_t slot = 0; slot < n; slot++)
        state.hierarchy->transforms[slot]->m_TransformData = TransformAccess{state.hierarchy, slot};
    for (size_t i = 0; i < state.superseded.size(); i++)
    {
        bool twice = false;
        for (size_t j = 0; j < i; j++)
            twice |= state.superseded[j] == state.superseded[i];
        // Destroying the same block twice would free memory twice, so repeated entries are passed
        // over.
        if (!twice)
            TransformInternal::DestroyTransformHierarchy(state.superseded[i]);
    }
}

void Transform::ClearTransformHierarchyAndApplyToSerializedData()
{
    TransformHierarchy* h = m_TransformData.hierarchy;
    if (h == nullptr)
        return;
    TransformInternal::InvalidateTransformAccesses();
    int32_t slot = 0;
    // Starts at slot 0, so the whole tree gives up its storage, not just this subtree. The walk
    // reads the thread from the block, which is destroyed after the last step.
    for (int32_t i = h->deepChildCount[0]; i > 0; i--)
    {
        Transform* t = h->transforms[slot];
        t->ApplyRuntimeToSerializedData();
        t->m_TransformData = TransformAccess::Null();
        slot = h->threadNext[slot];
    }
    TransformInternal::DestroyTransformHierarchy(h);
}

// Needs existing storage and sends nothing; AwakeFromLoad follows it with the change message.
void Transform::ApplySerializedToRuntimeData()
{
    TransformInternal::InitLocalTRS(m_TransformData, ToFloat3(m_LocalPosition), ToFloat4(m_LocalRotation), ToFloat3(m_LocalScale));
}

void Transform::ApplyRuntimeToSerializedData()
{
    const trsX& trs = m_TransformData.hierarchy->localTRS[m_TransformData.index];
    m_LocalPosition = ToVector3(trs.t);
    m_LocalRotation = ToQuaternion(trs.q);
    m_LocalScale = ToVector3(trs.s);
}

void Transform::CleanupTransformHierarchy()
{
    TransformInternal::InvalidateTransformAccesses();
    // The transform in slot 0 owns the block. Any other just drops its handle, since the rest of
    // the tree still uses the memory.
    if (m_TransformData.hierarchy != nullptr && m_TransformData.index == 0)
        TransformInternal::DestroyTransformHierarchy(m_TransformData.hierarchy);
    m_TransformData.hierarchy = nullptr;
}

// Points the transforms of the run starting at first to their slots and rewrites the parent slots
// from m_Father. The run is in thread order, so a father inside it has its new index before its
// children read it.
void Transform::UpdateTransformAccessors(TransformHierarchy& h, int32_t first)
{
    TransformInternal::InvalidateTransformAccesses();
    int32_t slot = first;
    for (int32_t i = h.deepChildCount[first]; i > 0; i--)
    {
        Transform* t = h.transforms[slot];
        t->m_TransformData = TransformAccess{&h, slot};
        Transform* father = t->m_Father;
        // Slot 0 as the start of the run is a block's root and gets -1 even if m_Father is still
        // set, as it is when RemoveFromParent splits off a subtree. For other starts the father
        // lies outside the run and its handle is already valid.
        h.parentSlots[slot] = (slot == 0 && slot == first) || father == nullptr ? -1 : father->m_TransformData.index;
        slot = h.threadNext[slot];
    }
}

// Gives copied transforms their handles and links after the slots were copied. sources is indexed
// by new slot, and remap turns a source's slot into the copy's.
void Transform::InstantiateTransformSubhierarchyInternal(TransformHierarchy& h, Transform* const* sources, const int32_t* remap, int32_t first)
{
    TransformInternal::InvalidateTransformAccesses();
    for (int32_t i = first; i != -1; i = h.threadNext[i])
    {
        Transform* t = h.transforms[i];
        t->m_TransformData = TransformAccess{&h, i};
        t->m_Father = h.parentSlots[i] == -1 ? nullptr : h.transforms[h.parentSlots[i]];
        const Transform* source = sources[i];
        t->m_Children.resize_initialized(source->m_Children.size());
        // If a source child sits in slot 7 and remap[7] is 2, the copy's child is the transform in
        // slot 2. Source children have to be non-null and have storage.
        for (size_t k = 0; k < source->m_Children.size(); k++)
            t->m_Children[k] = h.transforms[remap[source->m_Children[k]->m_TransformData.index]];
    }
}

// --- change dispatch ---

namespace
{
    struct ChangedReceiver
    {
        Transform* transform;
        int mask;
    };
    // Below this the receivers of a dispatch are gathered on the stack.
    const size_t kStackReceiverBytes = 2000;
    // With 8-byte pointers a receiver takes 16 bytes, so (2000 - 16) / 16 = 124 of them fit on the
    // stack.
    const size_t kStackReceivers = (kStackReceiverBytes - 16) / sizeof(ChangedReceiver);
    // How many receivers ahead each of the three dependent loads is fetched.
    const int32_t kPrefetchTransform = 12, kPrefetchGameObject = 8, kPrefetchComponents = 4;
}

// Reports a change of this transform to its subtree in three passes: spread the bits and count the
// receivers, gather them while clearing the bits, then send. Without storage it does nothing.
void Transform::SendTransformChanged(int mask)
{
    TransformHierarchy* hp = m_TransformData.hierarchy;
    if (hp == nullptr)
        return;
    TransformHierarchy& h = *hp;
    const int32_t s = m_TransformData.index;
    const int32_t n = h.deepChildCount[s];
    uint8_t* pending = h.pendingChange;
    // The slot holds 8 bits, so just the pending part of the mask is stored. The remaining bits
    // are added again when the receivers are gathered.
    pending[s] |= static_cast<uint8_t>(mask & kPendingChangeBits);

    int32_t interested = TransformInternal::GetMessageInterest(h, s) ? 1 : 0;
    for (int32_t i = 1, d = h.threadNext[s]; i < n; i++, d = h.threadNext[d])
    {
        const uint8_t own = pending[d];
        // The thread visits parents first, so the parent's value is already complete. A descendant
        // takes over those bits and gets the position bit too, because any change above can move
        // it.
        uint8_t value = static_cast<uint8_t>(own | pending[h.parentSlots[d]] | (kPositionChanged | kChangedThroughParent));
        // A descendant with pending bits of its own changed by itself too, so it is not marked as
        // changed through its parent alone.
        if (own != 0)
            value &= static_cast<uint8_t>(~kChangedThroughParent);
        pending[d] = value;
        interested += TransformInternal::GetMessageInterest(h, d) ? 1 : 0;
    }

    // The receivers are gathered before any message goes out, so handlers
    // that move transforms cannot disturb the walk.
    ChangedReceiver stackReceivers[kStackReceivers];
    ChangedReceiver* receivers = stackReceivers;
    dynamic_array<ChangedReceiver> heapReceivers(kMemTempAlloc);
    // The first pass counted the receivers, so the array has its final size and the filling loop
    // needs no bounds test.
    if (static_cast<size_t>(interested) > kStackReceivers)
    {
        heapReceivers.resize_uninitialized(static_cast<size_t>(interested));
        receivers = heapReceivers.data();
    }
    int32_t count = 0;
    for (int32_t i = 0, d = s; i < n; i++, d = h.threadNext[d])
    {
        if (TransformInternal::GetMessageInterest(h, d))
            receivers[count++] = ChangedReceiver{h.transforms[d], pending[d] | mask};
        // Bits are cleared for transforms without interest too; otherwise they would be reported
        // by a later dispatch.
        pending[d] = 0;
    }
    for (int32_t i = 0; i < count; i++)
    {
        // The receivers lie scattered in memory: fetch the transform, then
        // its game object, then its component list a few receivers ahead.
        if (i + kPrefetchTransform < count)
            __builtin_prefetch(receivers[i + kPrefetchTransform].transform);
        if (i + kPrefetchGameObject < count)
            if (GameObject* ahead = receivers[i + kPrefetchGameObject].transform->GetGameObjectPtr())
                __builtin_prefetch(ahead);
        if (i + kPrefetchComponents < count)
            if (GameObject* ahead = receivers[i + kPrefetchComponents].transform->GetGameObjectPtr())
                __builtin_prefetch(ahead->GetComponentContainerInternal().data());
        GameObject* go = receivers[i].transform->GetGameObjectPtr();
        if (go == nullptr)
            continue;
        MessageData data;
        data.SetInt(receivers[i].mask);
        go->SendMessageAny(kTransformChanged, data);
    }
}

void Transform::SendTransformParentingMessages(int mask)
{
    // The change dispatch goes out before the parent or sibling messages. For a new parent the
    // whole subtree is told; for a new order, just the father.
    SendTransformChanged(mask);
    if (mask & kParentChanged)
    {
        if (GameObject* go = GetGameObjectPtr())
            go->TransformParentHasChanged();
        MessageData empty;
        BroadcastMessageAny(kTransformParentChanged, empty);
    }
    else if ((mask & kSiblingOrderChanged) && m_Father.GetPtr() != nullptr)
        m_Father->SendMessage(kTransformChildrenChanged);
}

// Sends the changes left by the setters without notification. It walks the subtree in thread order
// and dispatches at the topmost changed slot of each branch, so descendants with their own bits
// are covered by that one dispatch.
void Transform::SendTransformChangedToModifiedTransforms()
{
    TransformHierarchy* hp = m_TransformData.hierarchy;
    if (hp == nullptr)
        return;
    TransformHierarchy& h = *hp;
    const int32_t start = m_TransformData.index;
    int32_t remaining = h.deepChildCount[start];
    int32_t slot = start;
    while (remaining > 0)
    {
        const int32_t size = h.deepChildCount[slot];
        if (h.pendingChange[slot] != 0 && size == 1 && !TransformInternal::GetMessageInterest(h, slot))
        {
            // A changed leaf nobody listens at (an animated bone, mostly):
            // its dispatch would only clear its bits.
            h.pendingChange[slot] = 0;
            remaining--;
            slot = h.threadNext[slot];
        }
        else if (h.pendingChange[slot] != 0)
        {
            // The dispatch clears the whole subtree; its run is passed over.
            int32_t next = slot;
            // Taking size steps from slot leads to the first slot behind its subtree. It is found
            // before the dispatch, as handlers may relink the thread.
            for (int32_t i = 0; i < size; i++)
                next = h.threadNext[next];
            h.transforms[slot]->SendTransformChanged(h.pendingChange[slot]);
            remaining -= size;
            slot = next;
        }
        else
        {
            remaining--;
            slot = h.threadNext[slot];
        }
    }
}

void Transform::BroadcastMessageAny(const MessageIdentifier& message, MessageData& data)
{
    // The subtree is listed before the first message, so a handler that changes child lists does
    // not disturb the loop. The receivers share one data object.
    dynamic_array<Transform*> subtree(kMemTempAlloc);
    CollectSubtree(*this, subtree);
    for (size_t i = 0; i < subtree.size(); i++)
        if (GameObject* go = subtree[i]->GetGameObjectPtr())
            go->SendMessageAny(message, data);
}

bool Transform::GetHasChangedDeprecated() const
{
    return m_TransformData.hierarchy->hasChanged[m_TransformData.index] != 0;
}

void Transform::SetHasChangedDeprecated(bool changed)
{
    m_TransformData.hierarchy->hasChanged[m_TransformData.index] = changed ? 1 : 0;
}

// Removes rounding noise from local position and scale: 2.999995 becomes 3, 1.000004 becomes 1 and
// -0.999995 becomes -1. The rotation is left alone, and changes stay pending instead of being
// sent.
void Transform::MakeEditorValuesLookNice()
{
    auto nice = [](float v) {
        const float a = std::fabs(v);
        if (a < 1.1920929e-7F)  // 2^-23
            return 0.0F;
        if (a >= 16777216.0F)   // 2^24: no fraction left to snap
            return v;
        // Working on the absolute value lets one pair of tests serve both signs; the sign is put
        // back at the end.
        const float whole = std::floor(a);
        const float fraction = a - whole;
        float snapped = a;
        if (fraction < 1e-5F)
            snapped = whole;
        else if (fraction > 0.99999F)
            snapped = whole + 1.0F;
        return v < 0.0F ? -snapped : snapped;
    };
    Vector3f p = GetLocalPosition(), s = GetLocalScale();
    for (int i = 0; i < 3; i++)
    {
        p[i] = nice(p[i]);
        s[i] = nice(s[i]);
    }
    SetLocalPositionWithoutNotification(p);
    SetLocalScaleWithoutNotification(s);
}

// --- paths ---

void AppendTransformPath(std::string& path, const char* name)
{
    // The first name gets no separator, so "Arm" and then "Hand" give "Arm/Hand" without a leading
    // slash.
    if (path.empty())
        path = name;
    else
    {
        path += '/';
        path += name;
    }
}

void AppendTransformPath(KorviStr& path, const char* name)
{
    if (path.empty())
        path.assign(name, std::strlen(name));
    else
    {
        path.append("/", 1);
        path.append(name, std::strlen(name));
    }
}

// Lists the names from below root down to t. For Hand under Arm under Body, root Body gives
// "Arm/Hand" and a null root "Body/Arm/Hand". A root that is not above t has no effect, and t
// itself as root gives an empty path.
std::string CalculateTransformPath(const Transform& t, const Transform* root)
{
    dynamic_array<const Transform*> chain(kMemTempAlloc);
    for (const Transform* c = &t; c != nullptr && c != root; c = c->GetParent())
        chain.push_back(c);
    std::string path;
    // The chain was collected from t upwards, so it is read backwards to put the topmost name
    // first.
    for (size_t i = chain.size(); i > 0; i--)
        AppendTransformPath(path, chain[i - 1]->GetName());
    return path;
}

Transform* FindRelativeTransformWithPath(Transform& transform, const char* path, bool activeOnly)
{
    struct Nesting
    {
        // Constructor and destructor keep the count right on each of the many return paths.
        Nesting() { s_PathNesting++; }
        ~Nesting() { s_PathNesting--; }
    } nesting;
    // Each path segment and each parent step adds a level, so a very long path gives null instead
    // of using up the stack.
    if (s_PathNesting > Transform::kMaxPathNesting)
        return nullptr;

    // An empty rest means the path is used up. This is how "Arm/" finds Arm: the child matches and
    // is then searched with an empty path.
    if (path[0] == 0)
        return &transform;
    if (path[0] == '/')
        return FindActiveTransformWithPath(path);
    // The two dots have to be a whole segment: "../Leg" goes on with "Leg" at the father, while
    // "..x" is taken as a child's name.
    if (path[0] == '.' && path[1] == '.' && (path[2] == '/' || path[2] == 0))
    {
        Transform* father = transform.GetParent();
        if (father == nullptr)
            return nullptr;
        return path[2] == 0 ? father : FindRelativeTransformWithPath(*father, path + 3, activeOnly);
    }

    const char* end = std::strchr(path, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
    for (int i = 0; i < transform.GetChildrenCount(); i++)
    {
        Transform* child = transform.GetChildrenInternal()[i];
        if (child == nullptr)
            continue;
        if (activeOnly && (child->GetGameObjectPtr() == nullptr || !child->GetGameObject().IsActive()))
            continue;
        const char* name = child->GetName();
        // The segment has no terminator of its own, so the lengths are compared first and then the
        // bytes. For "Arm/Hand" the length is 3, and a child named "Army" does not match.
        if (std::strlen(name) != length || std::memcmp(name, path, length) != 0)
            continue;
        if (end == nullptr)
            return child;
        // A failed search below one child moves on to the next, so with two children named Arm,
        // "Arm/Hand" is found even if only the second has a Hand.
        if (Transform* found = FindRelativeTransformWithPath(*child, end + 1, false))
            return found;
    }
    return nullptr;
}

// Finds the first path segment among the manager's listed game objects and searches the rest below
// it. A leading slash limits that first segment to roots; without it an object at any depth can
// match.
Transform* FindActiveTransformWithPath(const char* path)
{
    bool rootsOnly = false;
    if (path[0] == '/')
    {
        rootsOnly = true;
        path++;
    }
    if (path[0] == 0)
        return nullptr;
    const char* end = std::strchr(path, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr)
        return nullptr;
    // m_TaggedNodes is searched first, so a match there wins over one of the same name in
    // m_ActiveNodes.
    GameObjectManager::GameObjectList* lists[] = {&manager->m_TaggedNodes, &manager->m_ActiveNodes};
    for (GameObjectManager::GameObjectList* list : lists)
    {
        for (GameObjectManager::GameObjectList::iterator i = list->begin(); i != list->end(); ++i)
        {
            GameObject& go = **i;
            const char* name = go.GetName();
            if (std::strlen(name) != length || std::memcmp(name, path, length) != 0)
                continue;
            Transform* t = go.QueryComponentTransform();
            if (t == nullptr || (rootsOnly && t->GetParent() != nullptr))
                continue;
            // A slash at the very end adds no segment, so "Arm/" gives Arm itself.
            if (end == nullptr || end[1] == 0)
                return t;
            if (Transform* found = FindRelativeTransformWithPath(*t, end + 1, true))
                return found;
        }
    }
    return nullptr;
}

// Searches depth first and tests root itself before its children, without regard to whether
// objects are active. The null test also covers empty child entries met in the recursion.
Transform* FindTransformWithName(Transform* root, const char* name)
{
    if (root == nullptr)
        return nullptr;
    if (std::strcmp(root->GetName(), name) == 0)
        return root;
    for (int i = 0; i < root->GetChildrenCount(); i++)
        if (Transform* found = FindTransformWithName(root->GetChildrenInternal()[i], name))
            return found;
    return nullptr;
}

void RegisterClass_Transform()
{
    RegisterInitializeClassCallback(Transform::GetClassIDStatic(), &Transform::RegisterClass, nullptr, nullptr, nullptr);
}

// Derived transforms transfer their base first.
template void Transform::Transfer(StreamedBinaryWrite<false>&);
// The body of Transfer is in this source file, so a transfer type that derived classes use
// elsewhere has to be instantiated here, or linking fails.
template void Transform::Transfer(StreamedBinaryRead<false>&);
template void Transform::Transfer(StreamedBinaryRead<true>&);
template void Transform::Transfer(RemapPPtrTransfer&);
template void Transform::Transfer(ProxyTransfer&);
template void Transform::Transfer(SafeBinaryRead&);
