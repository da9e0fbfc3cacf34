#pragma once
// Transform: the component that places a game object in space and in the
// parent/child tree of its scene. The live local values of every transform
// under one root live in that root's TransformHierarchy (TransformHierarchy.h);
// a transform reaches its slot through its TransformAccess handle. The
// m_Local* fields are the serialized copies: read into the hierarchy when it
// is built and written back before a save. World values are computed on
// demand (TransformMath.h) and never stored.
//
// Invariants: a transform is listed once in its father's m_Children and each
// child's m_Father is the transform listing it; all transforms under one root
// share one hierarchy with the root in slot 0; a transform is linked into a
// scene's root list only while it has no father and is not persistent.
//
// Main thread only; the reading transfers may run on a loading thread and
// then touch only the serialized fields.
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

class KorviScene;

class Transform : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(Transform, Korvi::Component, 4, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<ImmediatePtr<Transform> > TransformComList;
    typedef TransformComList::iterator iterator;

    // Bit 0 keeps the world pose; anything else keeps the local values.
    enum SetParentOption { kWorldPositionStays = 1, kLocalPositionStays = 2 };
    enum RemoveParentFlags { kRemoveFromChildrenOnly = 0, kDisconnectSubtreeStorage = 1 };
    // Path lookups nested deeper than this give null.
    enum { kMaxPathNesting = 2000 };

    Transform(const MemLabelId& label, ObjectCreationMode mode);
    ~Transform() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    // A transform on a loop of parent links reachable from start, or null.
    // Inside a ParentChainCheckRun a chain is walked only up to a transform
    // an earlier walk of the run passed (its chain ends, any loop on it
    // having been cut by then), so that checking every transform of a load
    // visits each once, not once per descendant. Main thread.
    static Transform* FindParentLoop(Transform& start);
    class ParentChainCheckRun
    {
    public:
        ParentChainCheckRun();
        ~ParentChainCheckRun();
        ParentChainCheckRun(const ParentChainCheckRun&) = delete;
        ParentChainCheckRun& operator=(const ParentChainCheckRun&) = delete;
    };
    // Transforms FindParentLoop has stepped over since the process started.
    static uint64_t GetParentChainSteps();
    void Reset() override;
    int CalculateSupportedMessages() override;
    void SupportedMessagesDidChange(int mask) override;

    // --- local values ---
    Vector3f GetLocalPosition() const;
    Quaternionf GetLocalRotation() const;
    Vector3f GetLocalScale() const;
    void SetLocalPosition(const Vector3f& position);
    void SetLocalRotation(const Quaternionf& rotation);
    void SetLocalScale(const Vector3f& scale);
    void SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    void SetLocalEulerAngles(const Vector3f& degrees, math::RotationOrder order = math::kRotationOrderDefault);
    Vector3f GetLocalEulerAngles(math::RotationOrder order = math::kRotationOrderDefault) const;
    void SetLocalPositionWithoutNotification(const Vector3f& position);
    void SetLocalRotationWithoutNotification(const Quaternionf& rotation);
    void SetLocalScaleWithoutNotification(const Vector3f& scale);
    // The same writes through a handle the caller holds (it must be the
    // transform's own: see TransformInternal::GetTransformAccessVersion).
    static void SetLocalPositionWithoutNotification(TransformAccess access, const Vector3f& position);
    static void SetLocalRotationWithoutNotification(TransformAccess access, const Quaternionf& rotation);
    static void SetLocalScaleWithoutNotification(TransformAccess access, const Vector3f& scale);
    void RotateAroundLocal(const Vector3f& axis, float angle);

    // --- world values ---
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const;
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionWithoutNotification(const Vector3f& position);
    void SetRotationWithoutNotification(const Quaternionf& rotation);
    void SetPositionAndRotationWithoutNotification(const Vector3f& position, const Quaternionf& rotation);
    void RotateAround(const Vector3f& worldAxis, float angle);
    Vector3f TransformPointWithLocalOffset(const Vector3f& p, const Vector3f& offset) const;
    void SetPositionWithLocalOffset(const Vector3f& p, const Vector3f& offset);
    Vector3f GetWorldScaleLossy() const;
    Matrix3x3f GetWorldScale() const;
    Matrix4x4f GetLocalToWorldMatrix() const;
    void GetLocalToWorldMatrix(Matrix4x4f& out) const;
    Matrix4x4f GetWorldToLocalMatrix() const;
    Matrix4x4f GetLocalToWorldMatrixNoScale() const;
    Matrix4x4f GetWorldToLocalMatrixNoScale() const;
    Vector3f TransformPoint(const Vector3f& p) const;
    Vector3f InverseTransformPoint(const Vector3f& p) const;
    Vector3f TransformVector(const Vector3f& v) const;
    Vector3f InverseTransformVector(const Vector3f& v) const;
    Vector3f TransformDirection(const Vector3f& d) const;
    Vector3f InverseTransformDirection(const Vector3f& d) const;
    int GetTransformType() const;

    // --- tree ---
    // False when refused (destroying, activating, or a cycle); nothing is sent then.
    bool SetParent(Transform* parent, SetParentOption option = kWorldPositionStays);
    void RemoveFromParent(RemoveParentFlags flags);
    Transform* GetParent() const { return m_Father; }
    int GetChildrenCount() const { return static_cast<int>(m_Children.size()); }
    Transform& GetChild(int i) const { return *m_Children[i]; }
    TransformComList& GetChildrenInternal() { return m_Children; }
    const TransformComList& GetChildrenInternal() const { return m_Children; }
    void SetParentInternal(Transform* father) { m_Father = father; }
    iterator begin() { return m_Children.begin(); }
    iterator end() { return m_Children.end(); }
    int GetSiblingIndex() const;
    void SetSiblingIndexInternal(int index, bool sendMessages);
    void MoveAfterSiblingInternal(Transform* sibling, bool sendMessages);
    Transform* FindPreviousSibling() const;
    iterator Find(const Transform* child);
    int FindLastChildIndex() const;
    Transform& GetRoot();
    int GetTransformDepth() const;
    int CountNodesDeep() const;
    bool IsSceneRoot() const { return m_Father.IsNull() && !IsPersistent(); }
    KorviScene* GetScene();
    ListNode<Transform>& GetSceneRootNode() { return m_SceneRootNode; }
    void SetSceneInternal(KorviScene* scene) { m_Scene = scene; }

    TransformAccess GetTransformAccess() { return m_TransformData; }
    TransformAccessReadOnly GetTransformAccess() const { return TransformAccessReadOnly(m_TransformData); }
    bool HasHierarchy() const { return m_TransformData.hierarchy != nullptr; }

    // --- storage ---
    int GetHierarchyCount() const;
    int GetHierarchyCapacity() const;
    void SetHierarchyCapacity(int capacity);
    void EnsureCapacityIncrease(int count);
    void EnsureTransformHierarchyExists();
    void RebuildTransformHierarchy();
    void ClearTransformHierarchyAndApplyToSerializedData();
    void ApplySerializedToRuntimeData();
    void ApplyRuntimeToSerializedData();
    void CleanupTransformHierarchy();
    static void UpdateTransformAccessors(TransformHierarchy& hierarchy, int32_t first);
    // Cloning: slots from first on get their transforms' handles, fathers and
    // children from sources (the source transform copied into each slot) and
    // remap (the slot each source slot was copied to).
    static void InstantiateTransformSubhierarchyInternal(TransformHierarchy& hierarchy, Transform* const* sources,
                                                         const int32_t* remap, int32_t first);

    // --- change dispatch ---
    void SendTransformChanged(int mask);
    void SendTransformParentingMessages(int mask);
    void SendTransformChangedToModifiedTransforms();
    void BroadcastMessageAny(const MessageIdentifier& message, MessageData& data);
    bool GetHasChangedDeprecated() const;
    void SetHasChangedDeprecated(bool changed);

    void MakeEditorValuesLookNice();

    // The serialized copies (stale while a hierarchy exists).
    const Vector3f& GetSerializedLocalPosition() const { return m_LocalPosition; }
    const Quaternionf& GetSerializedLocalRotation() const { return m_LocalRotation; }
    const Vector3f& GetSerializedLocalScale() const { return m_LocalScale; }
    void SetSerializedLocalValues(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
    {
        m_LocalPosition = position;
        m_LocalRotation = rotation;
        m_LocalScale = scale;
    }

private:
    void MoveSubtreeForNewParent(Transform* oldFather, Transform* newParent, int32_t after);
    void SetCachedHasChangedForSubtree();

    TransformAccess m_TransformData;
    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    TransformComList m_Children;
    ImmediatePtr<Transform> m_Father;
    ListNode<Transform> m_SceneRootNode;
    KorviScene* m_Scene;
    uint64_t m_ParentWalkMark = 0;  // the last FindParentLoop walk that passed here
};

// Names from below root down to t joined with "/"; empty for t == root.
std::string CalculateTransformPath(const Transform& t, const Transform* root);
void AppendTransformPath(std::string& path, const char* name);
void AppendTransformPath(KorviStr& path, const char* name);
Transform* FindRelativeTransformWithPath(Transform& transform, const char* path, bool activeOnly = false);
Transform* FindActiveTransformWithPath(const char* path);
Transform* FindTransformWithName(Transform* root, const char* name);
// Whether b is a or one of a's ancestors (false for a null a).
bool IsChildOrSameTransform(const Transform* a, const Transform* b);
