#pragma once
// SkinnedMeshRenderer (class 137, renderer type 2): draws a Mesh deformed
// by bones and blend shapes. The bones are transforms (m_Bones, one per bind
// pose); bone i's skinning matrix is root × bone i's local-to-world × bind
// pose i, so the skinned vertices are in the root bone's space and the node
// is drawn with the root's position and rotation.
//
// Only renderers on the visible list (visible, enabled, active) are skinned
// each frame (UpdateAllSkinnedMeshes, from the player loop); one that
// becomes visible mid-frame is skinned when its node is made. The skinned
// vertices go straight into the renderer's own device buffer
// (m_SkinnedVertices), shared with the render nodes that draw it; the
// previous frame's buffer is kept for motion vectors.
//
// Stored bone lists and weights are outside data: bones that do not match
// the mesh's bind poses, or influences naming bones past them, leave the
// renderer unskinned with an error; weights past the mesh's channels are
// ignored. Nothing is read or written past a pose, weight or vertex array.
//
// Main thread only. Jobs run inline on the scheduling thread.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class Transform;
class GfxDevice;
class GPUSkinPoseBuffer;
class SharedGfxBuffer;
class ISkinnedCloth;
class MinMaxAABB;
struct SkinMeshInfo;
struct CalculateSkinMatricesTask;
struct GeometryJobInstruction;
class JobBatchDispatcher;
class ChannelAssigns;

class SkinnedMeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(SkinnedMeshRenderer, Renderer, 137, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum UpdateType { kUpdateCloth = 0, kUpdateRegular = 1 };
    // PrepareSkinCommon flags.
    enum
    {
        kPrepareNoVertexBuffer = 1,   // leave the device buffer alone
        kPrepareSkinToCloth = 2,      // skin into m_ClothVertices
        kPrepareAllowGPU = 8          // the device may skin
    };
    // The buffer modes of the skinned vertex buffer: the device writes it
    // (transform feedback), streamed, or dynamic.
    enum { kSkinBufferModeDevice = 3, kSkinBufferModeStream = 2, kSkinBufferModeDynamic = 1 };
    // Pose and instruction arrays live on the stack below this many bytes
    // (their size plus 15 alignment bytes), else on the temporary heap.
    enum { kMaxStackBytes = 2000 };
    // Render-node data pages.
    enum { kRenderNodePageBytes = 32768 };

    SkinnedMeshRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~SkinnedMeshRenderer() override;

    // Message handlers, old field names and the blend-shape binding.
    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;
    void UpdateTransformInfo() override;
    void UpdateRenderer() override;
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    void UpdatePreviousFrameData() override;
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;

    // ---- script-facing operations
    void SetMesh(Mesh* mesh);
    Mesh* GetMesh() const;
    void SetBones(const dynamic_array<PPtr<Transform>>& bones);
    const dynamic_array<PPtr<Transform>>& GetBones() const { return m_Bones; }
    void Setup(Mesh* mesh, const dynamic_array<PPtr<Transform>>& bones);
    // The renderer is updated every frame while it has a root bone, so its
    // bounds follow the root wherever it moves.
    void SetRootBone(PPtr<Transform> root);
    PPtr<Transform> GetRootBone() const { return m_RootBone; }
    void SetQuality(int quality) { m_Quality = quality; }
    int GetQuality() const { return m_Quality; }
    void SetUpdateWhenOffscreen(bool update);
    bool GetUpdateWhenOffscreen() const { return m_UpdateWhenOffscreen; }
    void SetSkinnedMeshMotionVectors(bool enabled);
    bool GetSkinnedMeshMotionVectors() const { return m_SkinnedMotionVectors; }
    void SetLocalAABB(const AABB& bounds);
    const AABB& GetStoredAABB() const { return m_AABB; }
    bool GetDirtyAABB() const { return m_DirtyAABB; }
    void GetSkinnedMeshLocalAABB(AABB& out);
    void SetBlendShapeWeight(unsigned index, float value);
    float GetBlendShapeWeight(unsigned index) const;
    const dynamic_array<float>& GetBlendShapeWeights() const { return m_BlendShapeWeights; }
    int GetValidBlendShapeWeightCount() const;
    int GetBindposeCount() const;
    bool IsOptimized() const;
    Transform& GetActualRootBone() const;
    int GetBonesPerVertexCount() const;

    // ---- mesh and visibility
    void UpdateCachedMesh();
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    void UpdateVisibleSkinnedMeshQueue(bool active);
    void BecameVisible();
    void BecameInvisible();
    bool IsOnVisibleList() const { return m_VisibleNode.IsInList(); }
    static int GetVisibleSkinnedMeshRendererCount();

    // ---- poses and bounds
    bool CalculateSkinningMatrices(const Matrix4x4f& root, Matrix4x4f* out, int count);
    bool CalculateAnimatedPoses(Matrix4x4f* out, int count);
    bool CalculateAnimatedPosesWithRoot(const Matrix4x4f& root, Matrix4x4f* out, int count);
    bool CalculateBoneBasedBounds(const Matrix4x4f* poses, int count, MinMaxAABB& out);
    bool CalculateRootLocalSpaceBounds(MinMaxAABB& out);
    // Optimized skeletons (no bone transforms) are bound through the nearest
    // animator on the game object or an ancestor, whose skeleton indices of
    // the mesh's bone name hashes the animation module gives; without that
    // module there is nothing to bind to and the mesh draws in bind pose.
    void CreateCachedAnimatorBinding();
    void ClearCachedAnimatorBinding();
    // The binding, made on demand.
    Korvi::Component* GetAnimator();
    const dynamic_array<uint16_t>& GetOptBones();
    uint16_t GetOptimizedRootBoneIndex() const { return m_OptimizedRootBoneIndex; }
    // The task for the animation module's skin-matrices function (count
    // matrices into out; bind poses applied when withBindPoses, the bare
    // global poses when plainPoses); null without a binding or without the
    // function. The function frees it.
    CalculateSkinMatricesTask* CreateSkinMatricesTask(Matrix4x4f* out, int count, bool withBindPoses, bool plainPoses);
    const JobFence& GetSkinMatricesFence() const { return m_SkinMatricesFence; }

    // ---- the skinning pass
    static void UpdateAllSkinnedMeshes(UpdateType type, dynamic_array<SkinnedMeshRenderer*>* processed = nullptr);
    bool DoesQualifyForGPUSkinning() const;
    SkinMeshInfo* PrepareSkin(int flags, JobBatchDispatcher* dispatcher);
    SkinMeshInfo* PrepareSkinCommon(int flags, JobBatchDispatcher* dispatcher);
    // For the particle side's skinned-mesh shape: the caller completes the
    // record (source, destination, strides, channels) and frees it.
    SkinMeshInfo* PrepareSkinCustom(const Matrix4x4f& matrix);
    void SkinMesh(SkinMeshInfo* info, bool lastGpuInstance, GfxDevice& device, GeometryJobInstruction* instructions, int& count);
    bool SkinMeshImmediate();
    void EndCurrentSkinningInstance();
    // Deforms the current pose into target, in the renderer's own space
    // without scale, with no bone weights.
    void BakeMesh(Mesh& target);

    // ---- device reset
    void ReloadToGfxDevice();
    void UnloadFromGfxDevice();

    // ---- cloth exchange
    void SetCloth(ISkinnedCloth* cloth) { m_Cloth = cloth; }
    ISkinnedCloth* GetCloth() const { return m_Cloth; }
    void ReadSkinningDataForCloth(const SkinMeshInfo& info, bool final);
    void UpdateClothData();
    static void UploadCloths(const dynamic_array<SkinnedMeshRenderer*>& renderers);
    const dynamic_array<uint8_t>& GetClothVertices() const { return m_ClothVertices; }

    SharedGfxBuffer* GetSkinnedVertices() const { return m_SkinnedVertices; }
    SharedGfxBuffer* GetLastSkinnedVertices() const { return m_LastSkinnedVertices; }
    GPUSkinPoseBuffer* GetGPUSkinPoseBuffer() const { return m_GPUSkinPoseBuffer; }
    uint32_t GetSourceChannels() const { return m_SourceChannels; }
    bool GetNeedsImmediateSkin() const { return m_NeedsImmediateSkin; }

    void DidDeleteMesh();
    // The mesh's blend shapes may have been added or cleared at run time.
    void DidModifyMesh();

private:
    static void OnBecameVisible(void* receiver, int, MessageData&);
    static void OnBecameInvisible(void* receiver, int, MessageData&);
    static void OnDidDeleteMesh(void* receiver, int, MessageData&);
    static void OnDidModifyMesh(void* receiver, int, MessageData&);
    static void OnAnimatorEvent(void* userData, void* sender, int eventCode);
    Korvi::Component* FindNearestAnimator() const;
    bool ScheduleAnimatorSkinMatrices(SkinMeshInfo& info, int bones);
    bool IsBoneBounded() const;
    void ReleaseSkinnedBuffers();
    bool PrepareSkinnedVertexBuffer(GfxDevice& device, bool gpuSkinned, uint32_t bytes);

    JobFence m_SkinMatricesFence;
    uint32_t m_CurrentSkinningInstance = 0;
    PPtr<Mesh> m_Mesh;
    Mesh* m_CachedMesh = nullptr;
    dynamic_array<PPtr<Transform>> m_Bones;
    PPtr<Transform> m_RootBone;
    dynamic_array<uint16_t> m_OptimizedBoneIndices;
    uint16_t m_OptimizedRootBoneIndex = 0;
    Korvi::Component* m_CachedAnimator = nullptr;
    int32_t m_CachedBlendShapeCount = 0;
    dynamic_array<float> m_BlendShapeWeights;
    AABB m_AABB;
    int32_t m_Quality = 0;
    bool m_UpdateWhenOffscreen = false;
    bool m_SkinnedMotionVectors = true;
    bool m_DirtyAABB = true;
    bool m_Visible = false;
    SharedGfxBuffer* m_SkinnedVertices = nullptr;
    SharedGfxBuffer* m_LastSkinnedVertices = nullptr;
    dynamic_array<uint8_t> m_ClothVertices;
    uint32_t m_SourceChannels = 0;
    bool m_NeedsImmediateSkin = false;
    ISkinnedCloth* m_Cloth = nullptr;
    GPUSkinPoseBuffer* m_GPUSkinPoseBuffer = nullptr;
    ListNode<Object> m_MeshNode;
    ListNode<SkinnedMeshRenderer> m_VisibleNode;
};

// The renderers skinned this frame, in the order they became visible.
List<ListNode<SkinnedMeshRenderer>>& GetVisibleSkinnedMeshRendererList();

// The draw callbacks of skinned nodes (the second binds the previous
// frame's positions too, when there are any).
void SkinnedMeshRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
void SkinnedMeshRenderer_RenderWithLastPosition(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);

// Whether the player lets the device skin (the "gpuSkinning" player
// setting); on by default, the device's capabilities decide.
bool GetGPUSkinningAllowed();
void SetGPUSkinningAllowed(bool allowed);
