/*
 * Keeps a skinned renderer's mesh, bones, blend-shape weights and bounds in step and computes its
 * bone matrices. Poses come from the Transforms in m_Bones or, when that array is empty, from the
 * animator through cached bone indices; CalculateAnimatedPoses hides the difference from the
 * skinning matrices and the bounds built on it. Much of the code reads m_CachedMesh instead of
 * m_Mesh, so a new mesh has to pass through UpdateCachedMesh, which also drops the animator
 * binding. That binding is rebuilt on demand, and clearing it waits for the skin-matrices job that
 * may be reading it. Visibility changes move the renderer in and out of a shared list of visible
 * skinned renderers.
 */
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include <algorithm>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/BlendshapePropertyBinding.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SkinningScratch.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    enum { kSkinnedMeshRendererVersion = 2 };
    // Stored-form meta flags: the quality fields are hidden in the
    // inspector; bones and the dirty flag are not editable there.
    enum { kHiddenMetaFlags = 2048, kNotEditableMetaFlags = 1 };
    // Transform types: bit 1 uniform scale, bit 2 non-uniform, bit 3 mirrored.
    enum { kMirrorTransformBit = 4, kNonUniformScaleBit = 2 };

    const ProfilerInformation kProfileCalcMatrices("MeshSkinning.CalcMatrices");

    bool s_GPUSkinningAllowed = true;
}

List<ListNode<SkinnedMeshRenderer>>& GetVisibleSkinnedMeshRendererList()
{
    // A function-local static is built on the first call, so use during static initialization of
    // other code finds a constructed list.
    static List<ListNode<SkinnedMeshRenderer>> s_List;
    return s_List;
}

bool GetGPUSkinningAllowed() { return s_GPUSkinningAllowed; }
void SetGPUSkinningAllowed(bool allowed) { s_GPUSkinningAllowed = allowed; }

SkinnedMeshRenderer::SkinnedMeshRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(kRendererSkinnedMesh, label, mode), m_Bones(kMemDynamicArray), m_OptimizedBoneIndices(kMemDynamicArray),
      m_BlendShapeWeights(kMemDynamicArray), m_ClothVertices(kMemDynamicArray), m_MeshNode(this), m_VisibleNode(this)
{
}

SkinnedMeshRenderer::~SkinnedMeshRenderer()
{
    // A running skin-matrices job may hold a pointer into m_OptimizedBoneIndices, so it has to end
    // before the members are destroyed.
    SyncFence(m_SkinMatricesFence);
}

// The order of these calls is the order of the stored fields and the strings are their stored
// names, so moving or renaming one changes how existing data loads.
template<class TransferFunction>
void SkinnedMeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSkinnedMeshRendererVersion);
    transfer.Transfer(m_Quality, "m_Quality", kHiddenMetaFlags);
    transfer.Transfer(m_UpdateWhenOffscreen, "m_UpdateWhenOffscreen", kHiddenMetaFlags);
    transfer.Transfer(m_SkinnedMotionVectors, "m_SkinnedMotionVectors", kHiddenMetaFlags);
    // The booleans before this need not end on an alignment boundary; reading and writing share
    // this call and so agree on the padding.
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_Bones, "m_Bones", kNotEditableMetaFlags);
    transfer.Align();
    transfer.Transfer(m_BlendShapeWeights, "m_BlendShapeWeights");
    transfer.Transfer(m_RootBone, "m_RootBone");
    transfer.Transfer(m_AABB, "m_AABB");
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", kNotEditableMetaFlags);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(SkinnedMeshRenderer)

void SkinnedMeshRenderer::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kBecameVisible, &SkinnedMeshRenderer::OnBecameVisible, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kBecameInvisible, &SkinnedMeshRenderer::OnBecameInvisible, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMesh, &SkinnedMeshRenderer::OnDidDeleteMesh, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyMesh, &SkinnedMeshRenderer::OnDidModifyMesh, 0);
    // Data that stores the mesh reference as m_LodMesh loads into m_Mesh.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_LodMesh", "m_Mesh");
    RegisterAllowNameConversion(GetClassStringStatic(), "m_Animation", "m_DisableAnimationWhenOffscreen");
    InitializeBlendShapeAnimationBindingInterface();
}

void SkinnedMeshRenderer::CleanupClass()
{
    CleanupBlendShapeAnimationBindingInterface();
}

// The handlers are static functions that get an untyped receiver; registering them under this
// class's ID is what makes the cast back valid.
void SkinnedMeshRenderer::OnBecameVisible(void* receiver, int, MessageData&) { static_cast<SkinnedMeshRenderer*>(receiver)->BecameVisible(); }
void SkinnedMeshRenderer::OnBecameInvisible(void* receiver, int, MessageData&) { static_cast<SkinnedMeshRenderer*>(receiver)->BecameInvisible(); }
void SkinnedMeshRenderer::OnDidDeleteMesh(void* receiver, int, MessageData&) { static_cast<SkinnedMeshRenderer*>(receiver)->DidDeleteMesh(); }
void SkinnedMeshRenderer::OnDidModifyMesh(void* receiver, int, MessageData&) { static_cast<SkinnedMeshRenderer*>(receiver)->DidModifyMesh(); }

// ------------------------------------------------------------------ lifecycle

void SkinnedMeshRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Awaking can happen more than once, so an existing pose buffer is kept; without a device none
    // is made and ReloadToGfxDevice can create it later.
    if (m_GPUSkinPoseBuffer == nullptr && IsGfxDevice())
        m_GPUSkinPoseBuffer = GetUncheckedGfxDevice().CreateGPUSkinPoseBuffer();
    Super::AwakeFromLoad(mode);
    UpdateCachedMesh();
    // The loaded state may name another mesh, whose vertices would not correspond to the
    // previously skinned ones.
    ReleaseSharedGfxBuffer(m_LastSkinnedVertices);
    UpdateVisibleSkinnedMeshQueue(IsActive());
    TransformChanged(0);
}

void SkinnedMeshRenderer::Reset()
{
    Super::Reset();
    m_Quality = 0;
    m_UpdateWhenOffscreen = false;
    m_SkinnedMotionVectors = true;
    m_AABB = AABB(Vector3f::zero, Vector3f::zero);
}

void SkinnedMeshRenderer::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // Passes false outright, so the renderer leaves the visible list whatever IsActive() reports
    // at this point.
    UpdateVisibleSkinnedMeshQueue(false);
    ClearCachedAnimatorBinding();
}

void SkinnedMeshRenderer::ReleaseSkinnedBuffers()
{
    ReleaseSharedGfxBuffer(m_SkinnedVertices);
    ReleaseSharedGfxBuffer(m_LastSkinnedVertices);
}

void SkinnedMeshRenderer::MainThreadCleanup()
{
    // The current skinning instance ends first, before the pose buffer and skinned buffers below
    // are released.
    EndCurrentSkinningInstance();
    // Off the animator's event list, which outlives this renderer.
    ClearCachedAnimatorBinding();
    // Both nodes are members of this object, so a list that still linked them would point into
    // freed memory.
    m_MeshNode.RemoveFromList();
    m_VisibleNode.RemoveFromList();
    if (m_GPUSkinPoseBuffer != nullptr && IsGfxDevice())
        GetUncheckedGfxDevice().DeleteGPUSkinPoseBuffer(m_GPUSkinPoseBuffer);
    m_GPUSkinPoseBuffer = nullptr;
    ReleaseSkinnedBuffers();
    Super::MainThreadCleanup();
}

void SkinnedMeshRenderer::ReloadToGfxDevice()
{
    if (m_GPUSkinPoseBuffer == nullptr)
        m_GPUSkinPoseBuffer = GetUncheckedGfxDevice().CreateGPUSkinPoseBuffer();
}

void SkinnedMeshRenderer::UnloadFromGfxDevice()
{
    // Device resources go in the same order as in MainThreadCleanup, but the list nodes and the
    // animator binding stay, as the renderer lives on.
    EndCurrentSkinningInstance();
    ReleaseSkinnedBuffers();
    if (m_GPUSkinPoseBuffer != nullptr)
        GetUncheckedGfxDevice().DeleteGPUSkinPoseBuffer(m_GPUSkinPoseBuffer);
    m_GPUSkinPoseBuffer = nullptr;
}

// ------------------------------------------------------------------ mesh

void SkinnedMeshRenderer::SetMesh(Mesh* mesh)
{
    m_Mesh = PPtr<Mesh>(mesh);
    UpdateCachedMesh();
}

Mesh* SkinnedMeshRenderer::GetMesh() const
{
    return dynamic_pptr_cast<Mesh*>(m_Mesh);
}

void SkinnedMeshRenderer::SetBones(const dynamic_array<PPtr<Transform>>& bones)
{
    // Assigning the array from its own range would read elements while they are being replaced.
    if (&bones != &m_Bones)
        m_Bones.assign(bones.begin(), bones.end());
    // With explicit bones IsOptimized is false, so the animator indices are no longer used for
    // poses.
    if (!m_Bones.empty())
        ClearCachedAnimatorBinding();
}

void SkinnedMeshRenderer::Setup(Mesh* mesh, const dynamic_array<PPtr<Transform>>& bones)
{
    if (&bones != &m_Bones)
        m_Bones.assign(bones.begin(), bones.end());
    m_Mesh = PPtr<Mesh>(mesh);
    // Unlike SetBones, this path clears the animator binding even for an empty bone array, through
    // UpdateCachedMesh.
    UpdateCachedMesh();
}

void SkinnedMeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = GetMesh();
    if (mesh != m_CachedMesh)
    {
        m_CachedMesh = mesh;
        BoundsChanged();
        SetTransformDirty();
        // The node can be linked into one mesh's user list at a time, so it leaves the old one
        // before joining the new.
        m_MeshNode.RemoveFromList();
        if (mesh != nullptr)
            mesh->AddObjectUser(m_MeshNode);
        if (m_Cloth != nullptr)
            UpdateClothData();
    }
    // This and the clearing below run even when the pointer is unchanged, because the same mesh
    // may have gained or lost channels or bones.
    m_CachedBlendShapeCount = m_CachedMesh != nullptr ? int32_t(m_CachedMesh->GetBlendShapeData().channels.size()) : 0;
    ClearCachedAnimatorBinding();
}

void SkinnedMeshRenderer::DidDeleteMesh()
{
    // m_Mesh keeps its reference; only the raw pointer is dropped, and the zero count makes the
    // blend-shape accessors treat every index as out of range.
    m_CachedMesh = nullptr;
    m_CachedBlendShapeCount = 0;
}

void SkinnedMeshRenderer::DidModifyMesh()
{
    // The pointer still holds, but the channel count that bounds the weight accessors may have
    // changed.
    m_CachedBlendShapeCount = m_CachedMesh != nullptr ? int32_t(m_CachedMesh->GetBlendShapeData().channels.size()) : 0;
}

// ------------------------------------------------------------------ settings

void SkinnedMeshRenderer::SetUpdateWhenOffscreen(bool update)
{
    m_UpdateWhenOffscreen = update;
    UpdateManagerState(IsActive());
    BoundsChanged();
}

void SkinnedMeshRenderer::SetSkinnedMeshMotionVectors(bool enabled)
{
    // Switching from on to off frees the previous vertices, which serve motion vectors; setting
    // the same value again releases nothing.
    if (m_SkinnedMotionVectors && !enabled)
        ReleaseSharedGfxBuffer(m_LastSkinnedVertices);
    m_SkinnedMotionVectors = enabled;
}

void SkinnedMeshRenderer::SetRootBone(PPtr<Transform> root)
{
    m_RootBone = root;
    UpdateManagerState(IsActive());
    SetTransformDirty();
    BoundsChanged();
}

void SkinnedMeshRenderer::SetLocalAABB(const AABB& bounds)
{
    m_AABB = bounds;
    // Bounds given here count as final: with the flag down, UpdateTransformInfo no longer
    // recomputes m_AABB from the bones or the mesh.
    m_DirtyAABB = false;
}

void SkinnedMeshRenderer::GetSkinnedMeshLocalAABB(AABB& out)
{
    // The call is made for its side effect: it refreshes the cached info read below and may also
    // recompute a dirty m_AABB.
    if (GetTransformDirtyFlag() || GetBoundsDirtyFlag())
        GetTransformInfo();
    out = m_UpdateWhenOffscreen ? GetTransformInfoNoUpdate().localAABB : m_AABB;
}

void SkinnedMeshRenderer::SetBlendShapeWeight(unsigned index, float value)
{
    // A script's -1 arrives as 4294967295 and fails this one compare; the message casts it back so
    // that it prints as -1.
    if (index >= unsigned(m_CachedBlendShapeCount))
    {
        ErrorStringObject(Format("Array index (%d) is out of bounds (size=%d)", int(index), int(m_CachedBlendShapeCount)).c_str(), this);
        return;
    }
    // The array grows on first use, to the full channel count: with five channels and no weights
    // yet, setting index 2 makes five zeros and then writes the third.
    if (m_BlendShapeWeights.size() < size_t(index) + 1)
        m_BlendShapeWeights.resize_initialized(size_t(m_CachedBlendShapeCount), 0.0f);
    m_BlendShapeWeights[index] = value;
}

float SkinnedMeshRenderer::GetBlendShapeWeight(unsigned index) const
{
    // Reading never grows the array, so a valid channel that has no stored weight yet reads as 0.
    if (index < unsigned(m_CachedBlendShapeCount) && index < m_BlendShapeWeights.size())
        return m_BlendShapeWeights[index];
    return 0.0f;
}

int SkinnedMeshRenderer::GetValidBlendShapeWeightCount() const
{
    // Stored weights can outnumber the channels after a mesh change, so the smaller of the two
    // limits the search.
    const size_t count = std::min(size_t(m_CachedBlendShapeCount), m_BlendShapeWeights.size());
    // Scans from the end and returns a length, not a number of active shapes: if just index 1 of
    // three weights exceeds the epsilon, i = 3 fails, i = 2 passes and the result is 2.
    for (size_t i = count; i > 0; i--)
        if (m_BlendShapeWeights[i - 1] > kBlendShapeWeightEpsilon)
            return int(i);
    return 0;
}

int SkinnedMeshRenderer::GetBindposeCount() const
{
    return m_CachedMesh != nullptr ? int(m_CachedMesh->GetSkinningData().m_BindPose.size()) : 0;
}

bool SkinnedMeshRenderer::IsOptimized() const
{
    // Bind poses without bone Transforms mean the skeleton lives in the animator, so poses must
    // come through its bone indices.
    return m_Bones.empty() && GetBindposeCount() > 0;
}

Transform& SkinnedMeshRenderer::GetActualRootBone() const
{
    // An unset or no longer existing root bone falls back to the renderer's own Transform, so a
    // reference can always be returned.
    if (Transform* root = dynamic_pptr_cast<Transform*>(m_RootBone))
        return *root;
    return GetGameObject().GetComponentTransform();
}

int SkinnedMeshRenderer::GetBonesPerVertexCount() const
{
    // A quality of 0 defers to the current quality settings, and without those one bone per vertex
    // is used.
    if (m_Quality != 0)
        return m_Quality;
    QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().blendWeights : 1;
}

// ------------------------------------------------------------------ visibility

void SkinnedMeshRenderer::UpdateVisibleSkinnedMeshQueue(bool active)
{
    const bool belongs = m_Visible && GetEnabled() && active;
    // Doing nothing when membership already matches lets callers repeat this freely and keeps the
    // node from being pushed twice.
    if (belongs == m_VisibleNode.IsInList())
        return;
    if (belongs)
        GetVisibleSkinnedMeshRendererList().push_back(m_VisibleNode);
    else
        m_VisibleNode.RemoveFromList();
}

void SkinnedMeshRenderer::BecameVisible()
{
    m_Visible = true;
    // In these cases the bounds depend on Transforms other than the renderer's own, so they are
    // marked for recomputing on the way into view.
    if (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0)
        SetTransformDirty();
    UpdateVisibleSkinnedMeshQueue(IsActive());
    m_NeedsImmediateSkin = true;
}

void SkinnedMeshRenderer::BecameInvisible()
{
    m_Visible = false;
    UpdateVisibleSkinnedMeshQueue(IsActive());
}

// The messages come through the Renderer's notices; the handlers above
// take the same path when a message is sent directly.
void SkinnedMeshRenderer::RendererBecameVisible()
{
    Super::RendererBecameVisible();
    // If the direct message came first, m_Visible is already set and the work is not repeated.
    if (!m_Visible)
        BecameVisible();
}

void SkinnedMeshRenderer::RendererBecameInvisible()
{
    Super::RendererBecameInvisible();
    if (m_Visible)
        BecameInvisible();
}

void SkinnedMeshRenderer::UpdateRenderer()
{
    // Testing the instance ID asks whether a root bone is assigned without resolving the
    // reference.
    if (GetEnabled() && IsActive() && (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0))
    {
        // Stay on the per-frame list so the bounds follow the bones off screen.
        UpdateManagerState(true);
        TransformChanged(0);
    }
    UpdateVisibleSkinnedMeshQueue(IsActive());
    Super::UpdateRenderer();
}

int SkinnedMeshRenderer::GetVisibleSkinnedMeshRendererCount()
{
    return int(GetVisibleSkinnedMeshRendererList().size_slow());
}

// ------------------------------------------------------------------ poses

bool SkinnedMeshRenderer::CalculateAnimatedPoses(Matrix4x4f* out, int count)
{
    // Writes bone-to-world matrices for count bones. False means the poses must not be used,
    // though out may already have been partly or fully written.
    if (count < 0)
        return false;
    if (IsOptimized())
    {
        // The animator's global poses, computed at once.
        CalculateSkinMatricesTask* task = CreateSkinMatricesTask(out, count, false, true);
        if (task == nullptr)
            return false;
        gCalculateAnimatorSkinMatricesFunc(task);
        return true;
    }
    // Fewer bones than requested fails before out is touched, since the remaining slots would have
    // no source.
    if (m_Bones.size() < size_t(count))
        return false;
    // Missing bones get the identity so that their slots are defined, but if none is found, or
    // count is 0, the result is false.
    bool any = false;
    for (int i = 0; i < count; i++)
    {
        Transform* bone = dynamic_pptr_cast<Transform*>(m_Bones[size_t(i)]);
        if (bone == nullptr)
        {
            out[i].SetIdentity();
            continue;
        }
        bone->GetLocalToWorldMatrix(out[i]);
        any = true;
    }
    return any;
}

bool SkinnedMeshRenderer::CalculateAnimatedPosesWithRoot(const Matrix4x4f& root, Matrix4x4f* out, int count)
{
    if (!CalculateAnimatedPoses(out, count))
        return false;
    for (int i = 0; i < count; i++)
    {
        // out[i] is both operand and result, so the pose is copied to keep the product from
        // overwriting its own input.
        Matrix4x4f pose = out[i];
        MultiplyMatrices3x4(root, pose, out[i]);
    }
    return true;
}

bool SkinnedMeshRenderer::CalculateSkinningMatrices(const Matrix4x4f& root, Matrix4x4f* out, int count)
{
    PROFILER_AUTO(kProfileCalcMatrices, this);
    // The cast also turns a negative count into a huge one, which fails this test before any
    // matrix is read.
    if (m_CachedMesh == nullptr || size_t(count) > m_CachedMesh->GetSkinningData().m_BindPose.size())
        return false;
    if (!CalculateAnimatedPoses(out, count))
        return false;
    const Matrix4x4f* bindPoses = m_CachedMesh->GetSkinningData().m_BindPose.data();
    for (int i = 0; i < count; i++)
    {
        // The result is root * pose * bindPose: a mesh vertex goes into bone space, then to the
        // world, then into the space of root. The temporary keeps source and destination of both
        // products apart.
        Matrix4x4f rootPose;
        MultiplyMatrices3x4(root, out[i], rootPose);
        MultiplyMatrices3x4(rootPose, bindPoses[i], out[i]);
    }
    return true;
}

Korvi::Component* SkinnedMeshRenderer::FindNearestAnimator() const
{
    // The search starts on the renderer's own object, so an animator there wins over one on a
    // parent.
    for (Transform* at = &GetGameObject().GetComponentTransform(); at != nullptr; at = at->GetParent())
        if (Korvi::Component* animator = at->GetGameObject().QueryComponentImplementation(kAnimatorClassID))
            return animator;
    return nullptr;
}

void SkinnedMeshRenderer::CreateCachedAnimatorBinding()
{
    // Starting from a cleared state means an early return below leaves no old indices behind, and
    // the event is not registered twice.
    ClearCachedAnimatorBinding();
    if (m_CachedMesh == nullptr)
        return;
    const dynamic_array<uint32_t>& hashes = m_CachedMesh->GetBoneNameHashes();
    const size_t bindPoses = m_CachedMesh->GetSkinningData().m_BindPose.size();
    // Hash i and bind pose i describe the same bone, so differing lengths make the pairing
    // meaningless.
    if (hashes.size() != bindPoses)
    {
        ErrorStringObject("Bones do not match bindpose.", m_CachedMesh);
        return;
    }
    IAnimation* animation = GetIAnimation();
    Korvi::Component* animator = animation != nullptr ? FindNearestAnimator() : nullptr;
    if (animator == nullptr)
        return;

    // Index 0 stands when the animator is on this same object; otherwise this object's place in
    // the animator's hierarchy has to be looked up.
    uint16_t root = 0;
    if (&animator->GetGameObject() != &GetGameObject())
    {
        uint32_t rootHash = m_CachedMesh->GetRootBoneNameHash();
        // Without a root hash from the mesh, the CRC of the path from the animator down to this
        // object is used to find it.
        if (rootHash == 0)
        {
            const std::string path = CalculateTransformPath(GetGameObject().GetComponentTransform(), &animator->GetGameObject().GetComponentTransform());
            rootHash = CRCDone(CRCFeed(CRCBegin(), path.data(), path.size()));
        }
        // A hash of 0 counts as no hash, so the binding is given up instead of looking it up.
        if (rootHash == 0 || !animation->PathHashesToIndices(*animator, &rootHash, 1, &root))
            return;
    }
    // The lookup writes one index per bind pose, so the array takes its full size first and is
    // emptied again on failure; CreateSkinMatricesTask refuses an empty array.
    m_OptimizedBoneIndices.resize_uninitialized(bindPoses);
    if (!animation->PathHashesToIndices(*animator, hashes.data(), int(bindPoses), m_OptimizedBoneIndices.data()))
        m_OptimizedBoneIndices.clear();
    m_OptimizedRootBoneIndex = root;
    m_CachedAnimator = animator;
    // The animator's clearing of its bindings, and its destruction, leave
    // these indices (and the pointer) stale.
    animator->AddEvent(&SkinnedMeshRenderer::OnAnimatorEvent, this);
}

void SkinnedMeshRenderer::OnAnimatorEvent(void* userData, void* sender, int eventCode)
{
    (void)sender;
    // Other animator events leave the cached indices valid and are ignored.
    if (eventCode == kAnimatorClearBindingEvent || eventCode == kWillDestroyEvent)
        static_cast<SkinnedMeshRenderer*>(userData)->ClearCachedAnimatorBinding();
}

void SkinnedMeshRenderer::ClearCachedAnimatorBinding()
{
    // Unregistering needs the old pointer, so it happens before m_CachedAnimator is reset.
    if (m_CachedAnimator != nullptr)
        m_CachedAnimator->RemoveEvent(&SkinnedMeshRenderer::OnAnimatorEvent, this);
    m_CachedAnimator = nullptr;
    // A skin-matrices job may still read the indices.
    SyncFence(m_SkinMatricesFence);
    m_OptimizedBoneIndices.clear();
    m_OptimizedRootBoneIndex = 0;
}

Korvi::Component* SkinnedMeshRenderer::GetAnimator()
{
    if (m_CachedAnimator == nullptr)
        CreateCachedAnimatorBinding();
    return m_CachedAnimator;
}

const dynamic_array<uint16_t>& SkinnedMeshRenderer::GetOptBones()
{
    // The returned array may still be empty, when no animator is found or the bone names do not
    // resolve; callers have to check.
    if (m_OptimizedBoneIndices.empty())
        CreateCachedAnimatorBinding();
    return m_OptimizedBoneIndices;
}

CalculateSkinMatricesTask* SkinnedMeshRenderer::CreateSkinMatricesTask(Matrix4x4f* out, int count, bool withBindPoses, bool plainPoses)
{
    // This function pointer is what runs the task, so without it there is no point in building
    // one.
    if (gCalculateAnimatorSkinMatricesFunc == nullptr || count < 0)
        return nullptr;
    // GetOptBones may create the binding and with it m_CachedAnimator, so it has to come before
    // the animator is tested below.
    const dynamic_array<uint16_t>& bones = GetOptBones();
    // The function reads count indices (and bind poses): never past them.
    if (bones.empty() || m_CachedAnimator == nullptr || bones.size() < size_t(count) ||
        (withBindPoses && m_CachedMesh->GetSkinningData().m_BindPose.size() < size_t(count)))
        return nullptr;
    CalculateSkinMatricesTask* task = KORVI_NEW(CalculateSkinMatricesTask, kMemTempJobAlloc);
    task->animator = m_CachedAnimator;
    // The task borrows this array rather than copying it, which is why clearing the binding first
    // waits for m_SkinMatricesFence.
    task->bones = bones.data();
    task->rootIndex = m_OptimizedRootBoneIndex;
    task->boneCount = count;
    // The task takes the shared mesh data along so that the bind poses stay available while it
    // runs; plain poses need none.
    task->bindPoseOwner = withBindPoses ? m_CachedMesh->AcquireSharedMeshData() : nullptr;
    task->poseOnly = plainPoses;
    task->outPoses = out;
    return task;
}

// ------------------------------------------------------------------ bounds

bool SkinnedMeshRenderer::IsBoneBounded() const
{
    // A missing mesh counts as bone bounded, so UpdateTransformInfo never reaches for the bounds
    // of a null mesh.
    return m_CachedMesh == nullptr || !m_CachedMesh->GetSkinningData().m_Skin.empty();
}

bool SkinnedMeshRenderer::CalculateBoneBasedBounds(const Matrix4x4f* poses, int count, MinMaxAABB& out)
{
    // Vertices bound to a bone past count would not be covered by the result, so such a mesh is
    // refused.
    if (m_CachedMesh == nullptr || count < 0 || !m_CachedMesh->VerifyBoneIndices(count))
        return false;
    const dynamic_array<MinMaxAABB>& bounds = m_CachedMesh->GetCachedBonesBounds();
    if (bounds.size() < size_t(count))
        return false;
    out = MinMaxAABB();
    for (int i = 0; i < count; i++)
    {
        // A bone with an invalid box adds nothing. If that holds for all of them the function
        // still returns true, so callers test out.IsValid() as well.
        if (!bounds[size_t(i)].IsValid())
            continue;
        MinMaxAABB moved;
        TransformAABBSlow(bounds[size_t(i)], poses[i], moved);
        out.Encapsulate(moved.GetMin());
        out.Encapsulate(moved.GetMax());
    }
    return true;
}

bool SkinnedMeshRenderer::CalculateRootLocalSpaceBounds(MinMaxAABB& out)
{
    const int count = GetBindposeCount();
    SkinningScratch<Matrix4x4f> poses{size_t(count)};
    // Poses taken relative to the root bone make the resulting box local to it, which is the space
    // m_AABB is kept in.
    const Matrix4x4f root = GetActualRootBone().GetWorldToLocalMatrix();
    if (!CalculateAnimatedPosesWithRoot(root, poses.data(), count))
        return false;
    return CalculateBoneBasedBounds(poses.data(), count, out);
}

void SkinnedMeshRenderer::UpdateTransformInfo()
{
    TransformInfo& info = GetTransformInfoForUpdate();
    Transform& root = GetActualRootBone();
    Vector3f position;
    Quaternionf rotation;
    root.GetPositionAndRotation(position, rotation);
    const int rootType = root.GetTransformType();

    const bool boneBounded = IsBoneBounded();
    // In these cases the node's matrix leaves out the root's scale, and the local bounds below
    // have to make up for it.
    const bool positionRotationOnly = boneBounded || m_Cloth != nullptr || rootType == 0;
    if (positionRotationOnly)
    {
        info.worldMatrix.SetTR(position, rotation);
        // Without scale in the matrix just the mirror bit still matters: a type of 6 becomes 4,
        // and a type of 2 becomes 0.
        info.transformType = TransformType(rootType & kMirrorTransformBit);
    }
    else
    {
        root.GetLocalToWorldMatrix(info.worldMatrix);
        info.transformType = TransformType(rootType);
    }
    // A weighted blend of bone matrices is not in general a uniform scale, even if its inputs are,
    // so the type claims non-uniform scale: 4 becomes 6.
    if (GetBonesPerVertexCount() != 1)
        info.transformType = TransformType(info.transformType | kNonUniformScaleBit);

    // Bounds follow the live bones here and bypass m_AABB; if the poses or boxes cannot be had,
    // the stored bounds below are used.
    if (m_UpdateWhenOffscreen && boneBounded)
    {
        const int count = GetBindposeCount();
        SkinningScratch<Matrix4x4f> poses{size_t(count)};
        MinMaxAABB world;
        if (CalculateAnimatedPoses(poses.data(), count) && CalculateBoneBasedBounds(poses.data(), count, world) && world.IsValid())
        {
            info.worldAABB = AABB(world);
            // The inverse uses the same position and rotation as worldMatrix, so local box and
            // matrix together give the world box.
            InverseTransformAABB(info.worldAABB, position, rotation, info.localAABB);
            return;
        }
    }
    // On success SetLocalAABB lowers the flag. The failure branch assigns the zero box directly,
    // leaving the flag up so that the next update tries again.
    if (m_DirtyAABB)
    {
        if (boneBounded)
        {
            MinMaxAABB local;
            if (CalculateRootLocalSpaceBounds(local) && local.IsValid())
                SetLocalAABB(AABB(local));
            else
                m_AABB = AABB(Vector3f::zero, Vector3f::zero);
        }
        else
            SetLocalAABB(m_CachedMesh->GetLocalAABB());
    }
    info.localAABB = m_AABB;
    // Type 0 has no scale, so position and rotation describe the root fully and m_AABB can stay as
    // the local box.
    if (rootType == 0)
    {
        TransformAABB(m_AABB, position, rotation, info.worldAABB);
        return;
    }
    const Matrix4x4f full = root.GetLocalToWorldMatrix();
    TransformAABB(m_AABB, full, info.worldAABB);
    if (positionRotationOnly)
    {
        // The node draws with position and rotation only: the scale goes
        // into the local bounds.
        Matrix4x4f inverse, scaleOnly;
        inverse.SetTRInverse(position, rotation);
        // Removing position and rotation from the full matrix leaves the scale: at a uniform 2, a
        // box centred at (1,0,0) with extent 1 becomes one centred at (2,0,0) with extent 2.
        MultiplyMatrices3x4(inverse, full, scaleOnly);
        TransformAABB(m_AABB, scaleOnly, info.localAABB);
    }
}

void RegisterClass_SkinnedMeshRenderer()
{
    RegisterInitializeClassCallback(SkinnedMeshRenderer::GetClassIDStatic(), &SkinnedMeshRenderer::RegisterClass,
                                    &SkinnedMeshRenderer::InitializeClass, nullptr, &SkinnedMeshRenderer::CleanupClass);
}
