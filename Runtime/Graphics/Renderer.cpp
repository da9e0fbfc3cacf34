/*
 * Holds what a game object needs to be drawn (materials, sub-mesh mapping, bounds, sorting,
 * lightmaps, property sheet) and keeps it in the renderer scene while it is enabled, visible and
 * active. Coming into view is deferred: SetVisible queues the renderer's list node, and
 * UpdateAllRenderersInternal later walks the queue and lets UpdateRenderer enter it in the scene.
 * Hiding or deactivating takes it out at once. m_SceneHandle is -1 outside the scene, and layer,
 * cull callback, LOD and bounds changes reach the scene node only when it is not. Material and
 * sub-mesh changes mark the render node dirty.
 */
#include "Runtime/Graphics/Renderer.h"
#include <cmath>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/RendererAnimationBinding.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The two pending lists, made on first use so that no static
    // initialiser depends on another unit's.
    Renderer::RendererList& PendingList()
    {
        static Renderer::RendererList gRenderersToUpdate;
        return gRenderersToUpdate;
    }
    Renderer::RendererList& PendingNextFrameList()
    {
        static Renderer::RendererList gRenderersToUpdateNextFrame;
        return gRenderersToUpdateNextFrame;
    }
    // Cached by GetIdentityTransform and forgotten in CleanupClass; null means that the next call
    // has to make a new one.
    Transform* gIdentityTransform = nullptr;

    // Object events a renderer raises when it becomes visible or invisible.
    enum { kRendererBecameVisibleEvent = 0, kRendererBecameInvisibleEvent = 1 };
    // The supported-message bit of the receivers of "OnWillRenderObject".
    enum { kSupportsOnWillRenderObject = 16 };
    // Lightmap fields are hidden and not animated.
    enum { kRendererLightmapMetaFlags = 0x800001, kRendererByteFlagMetaFlags = 0x100, kRendererHiddenMetaFlags = 1 };

    // Moves the whole content of from to the end of to, order kept.
    void AppendList(Renderer::RendererList& from, Renderer::RendererList& to)
    {
        // The move returns null once from is empty, which ends the loop. The two lists must be
        // different ones, or from would never run empty.
        while (from.MoveFrontToBackOf(to) != nullptr)
        {
        }
    }
}

Renderer::RendererList& Renderer::GetRenderersToUpdate() { return PendingList(); }
Renderer::RendererList& Renderer::GetRenderersToUpdateNextFrame() { return PendingNextFrameList(); }

Renderer::Renderer(RendererType type, const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode), BaseRenderer(type), m_Materials(label), m_SubsetIndices(label), m_RenderersListNode(this)
{
    m_RendererData.flags.SetLightProbeUsage(kLightProbeUsageBlendProbes);
    m_RendererData.flags.SetReflectionProbeUsage(1);
    m_RendererData.flags.SetMotionVectors(true);
}

Renderer::~Renderer()
{
    ClearCustomProperties();
}

// One body serves both reading and writing, so the order of the calls is the order of the fields
// in the data. m_SortingLayer is not transferred: AwakeFromLoad derives it again from the stored
// m_SortingLayerID.
template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", kRendererHiddenMetaFlags);
    // The bit fields travel as whole bytes; reading keeps the bits that fit.
    uint8_t castShadows = uint8_t(m_RendererData.flags.GetShadowCastingMode());
    uint8_t receiveShadows = m_RendererData.flags.GetReceiveShadows() ? 1 : 0;
    uint8_t motionVectors = m_RendererData.flags.GetMotionVectors() ? 1 : 0;
    uint8_t lightProbeUsage = uint8_t(m_RendererData.flags.GetLightProbeUsage());
    uint8_t reflectionProbeUsage = uint8_t(m_RendererData.flags.GetReflectionProbeUsage());
    transfer.Transfer(castShadows, "m_CastShadows");
    transfer.Transfer(receiveShadows, "m_ReceiveShadows", kRendererByteFlagMetaFlags);
    transfer.Transfer(motionVectors, "m_MotionVectors", kRendererByteFlagMetaFlags);
    transfer.Transfer(lightProbeUsage, "m_LightProbeUsage");
    transfer.Transfer(reflectionProbeUsage, "m_ReflectionProbeUsage");
    // The locals were filled from the flags above so that writing has something to store; only a
    // read may copy them back.
    if (transfer.IsReading())
    {
        m_RendererData.flags.SetShadowCastingMode(castShadows);
        // Only the lowest bit counts: a stored 3 reads as true, a stored 2 as false.
        m_RendererData.flags.SetReceiveShadows((receiveShadows & 1) != 0);
        m_RendererData.flags.SetMotionVectors((motionVectors & 1) != 0);
        m_RendererData.flags.SetLightProbeUsage(lightProbeUsage);
        m_RendererData.flags.SetReflectionProbeUsage(reflectionProbeUsage);
    }
    // Pads after the single-byte fields so that the wider lightmap fields start on an aligned
    // position; dropping or moving it would shift everything behind it.
    transfer.Align();
    transfer.Transfer(m_RendererData.lightmapIndex[kStaticLightmap], "m_LightmapIndex", kRendererLightmapMetaFlags);
    transfer.Transfer(m_RendererData.lightmapIndex[kDynamicLightmap], "m_LightmapIndexDynamic", kRendererLightmapMetaFlags);
    transfer.Transfer(m_RendererData.lightmapST[kStaticLightmap], "m_LightmapTilingOffset", kRendererLightmapMetaFlags);
    transfer.Transfer(m_RendererData.lightmapST[kDynamicLightmap], "m_LightmapTilingOffsetDynamic", kRendererLightmapMetaFlags);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Transfer(m_SubsetIndices, "m_SubsetIndices", kRendererHiddenMetaFlags);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", kRendererHiddenMetaFlags);
    transfer.Transfer(m_ProbeAnchor, "m_ProbeAnchor");
    transfer.Transfer(m_LightProbeVolumeOverride, "m_LightProbeVolumeOverride");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", kRendererHiddenMetaFlags);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", kRendererHiddenMetaFlags);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Renderer)

void Renderer::InitializeClass()
{
    // The message's int goes on to TransformChanged; a message carrying another parameter type
    // arrives there as 0.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &Renderer::OnTransformChanged, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kLayerChanged, &Renderer::OnLayerChanged, 0);
    InitializeRendererAnimationBindingInterface();
}

void Renderer::PostInitializeClass()
{
    GetIdentityTransform();
}

void Renderer::CleanupClass()
{
    CleanupRendererAnimationBindingInterface();
    // Only the pointer is dropped here; the game object behind it is not destroyed by this call.
    gIdentityTransform = nullptr;
}

Transform& Renderer::GetIdentityTransform()
{
    // Made at class post-initialisation; a start-up without that step (a
    // tool, a test) makes it on first use.
    if (gIdentityTransform == nullptr)
    {
        GameObject& gameObject = CreateGameObjectWithHideFlags("", true, 61, "Transform", nullptr);
        gIdentityTransform = gameObject.QueryComponentTransform();
    }
    return *gIdentityTransform;
}

void Renderer::OnTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<Renderer*>(receiver)->TransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
}

void Renderer::OnLayerChanged(void* receiver, int, MessageData&)
{
    static_cast<Renderer*>(receiver)->LayerMaskChanged();
}

// Cuts the links others hold to this renderer: the update queue, the scene and the LOD group's
// cache. Leaving the scene can still send messages and events, so it has to come before the base
// class cleans up.
void Renderer::MainThreadCleanup()
{
    m_RenderersListNode.RemoveFromList();
    RemoveFromScene();
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveFromCachedRenderers(this);
    m_LODGroup = nullptr;
    Super::MainThreadCleanup();
}

bool Renderer::BelongsInScene() const
{
    return m_Enabled && m_Visible && IsActive();
}

// Stores the flag, then passes the unchanged m_Visible to SetVisible, which compares the combined
// state with actual scene membership and acts on a difference.
void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    SetVisible(m_Visible);
}

void Renderer::SetVisible(bool visible)
{
    m_Visible = visible;
    const bool belongs = BelongsInScene();
    // Nothing to do when wish and membership agree. A renderer queued but hidden again before the
    // walk also returns here and stays queued; UpdateRenderer checks BelongsInScene once more and
    // leaves it out.
    if (belongs == (m_SceneHandle != -1))
        return;
    if (belongs)
    {
        // Only queued, not added: the scene handle stays -1 until the next walk of the pending
        // list.
        UpdateManagerState(true);
        return;
    }
    RemoveFromScene();
    UpdateManagerState(false);
    InvokeEvent(kRendererBecameInvisibleEvent);
}

// Leaves both scene and queue without touching m_Enabled or m_Visible, so a later activation finds
// the same settings.
void Renderer::Deactivate(DeactivateOperation)
{
    RemoveFromScene();
    UpdateManagerState(false);
}

void Renderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The stored materials and sub-mesh mapping may have been read anew.
    SetRenderNodeDirty();
    // After a load from disk this step is skipped, and the queueing further down brings an active
    // renderer into the scene instead.
    if ((mode & kDidLoadFromDisk) == 0)
        SetVisible(m_Visible);
    if (mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad))
    {
        const TagManager* tags = GetTagManagerPtr();
        // The stored unique ID is turned into the layer's current sorting value. This must precede
        // SetupSortingOverride, which builds the key from that value; without a tag manager the
        // value is 0.
        m_SortingLayer = int16_t(tags != nullptr ? tags->GetSortingLayerValueFromUniqueID(m_SortingLayerID) : 0);
    }
    // Queues even a disabled renderer if it is active; UpdateRenderer then sorts out whether it
    // belongs in the scene. An inactive one is taken off the queue.
    UpdateManagerState(IsActive());
    SetupSortingOverride();
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    HealSubsetIndices();
}

void Renderer::SmartReset()
{
    SetMaterialCount(1);
}

// Makes queue membership match the argument. The node sits in at most one list, and IsInList is
// true for the pending, the next-frame and the walk's own list alike, so asking again neither
// duplicates nor moves a waiting renderer.
void Renderer::UpdateManagerState(bool queued)
{
    if (queued == m_RenderersListNode.IsInList())
        return;
    if (!queued)
    {
        m_RenderersListNode.RemoveFromList();
        return;
    }
    PendingList().push_front(m_RenderersListNode);
}

// Updates the queued renderers once each. With fullUpdate those held over from an earlier walk
// join in; without it they stay on the next-frame list. Example: A queues itself again while being
// updated, lands on the pending list and is moved to the next-frame list at the end. A following
// call with false passes it by, the next one with true updates it.
void Renderer::UpdateAllRenderersInternal(bool fullUpdate)
{
    RendererList& pending = PendingList();
    RendererList& nextFrame = PendingNextFrameList();
    if (fullUpdate)
        AppendList(nextFrame, pending);
    // Renderers that queue themselves again during the walk land at the
    // front, behind the walk: they wait for the next frame.
    RendererList walked;
    // Emptying the pending list into a local one bounds the walk: whatever is queued meanwhile
    // cannot prolong it.
    AppendList(pending, walked);
    while (!walked.empty())
    {
        ListNode<Renderer>& node = walked.front();
        // Unlinked before the update, because UpdateManagerState would otherwise find the node
        // still in a list and ignore a request to queue it again.
        node.RemoveFromList();
        node->UpdateRenderer();
    }
    AppendList(pending, nextFrame);
}

void Renderer::UpdateRenderer()
{
    if (BelongsInScene())
    {
        // Does nothing for a renderer already in the scene, so a queued member simply gets its
        // node refreshed by the next call.
        AddToScene();
        UpdateSceneHandle();
    }
    else
        RemoveFromScene();
}

void Renderer::AddToScene()
{
    if (m_SceneHandle == -1)
        m_SceneHandle = GetRendererScene().AddRenderer(this);
}

void Renderer::RemoveFromScene()
{
    if (m_SceneHandle == -1)
        return;
    // Read before the removal, since it decides whether the invisible notification is due
    // afterwards.
    const bool wasVisible = m_RendererData.flags.GetVisibleInScene();
    GetRendererScene().RemoveRenderer(m_SceneHandle);
    // Reset before the notification goes out, so that a handler calling back into this class sees
    // a renderer outside the scene and a nested removal returns at once.
    m_SceneHandle = -1;
    if (wasVisible)
        RendererBecameInvisible();
}

void Renderer::UpdateSceneHandle()
{
    if (m_SceneHandle == -1)
        return;
    RendererScene& scene = GetRendererScene();
    // Writes the world bounds straight into the scene's entry for this handle; the dirty mark is
    // cleared below because they are now current.
    GetWorldAABB(scene.GetRendererAABB(m_SceneHandle));
    SceneNode& node = scene.GetRendererNode(m_SceneHandle);
    node.dirtyAABB = false;
    GameObject* gameObject = GetGameObjectPtr();
    // Cached on the node from the game object's message mask; SupportedMessagesDidChange keeps it
    // up to date afterwards.
    node.needsCullCallback = gameObject != nullptr && (gameObject->GetSupportedMessages() & kSupportsOnWillRenderObject) != 0;
    node.layer = GetLayer();
    UpdateLODGroup();
}

void Renderer::UpdateLODGroup()
{
    if (m_SceneHandle == -1)
        return;
    // Data set 0 is the global LOD group manager's; without a group the
    // renderer is outside every LOD group.
    uint32_t index = 0, mask = 0;
    // Without a group, index and mask both stay 0. The index is narrowed to 16 bits when stored in
    // the node.
    if (m_LODGroup != nullptr)
        m_LODGroup->GetLODGroupIndexAndMask(this, index, mask);
    SceneNode& node = GetRendererScene().GetRendererNode(m_SceneHandle);
    node.lodDataIndex = 0;
    node.lodGroupIndex = uint16_t(index);
    node.lodIndexMask = mask;
}

void Renderer::LayerMaskChanged()
{
    SetRenderNodeDirty();
    if (m_SceneHandle != -1)
        GetRendererScene().GetRendererNode(m_SceneHandle).layer = GetLayer();
}

void Renderer::SupportedMessagesDidChange(int mask)
{
    if (m_SceneHandle != -1)
        GetRendererScene().GetRendererNode(m_SceneHandle).needsCullCallback = (mask & kSupportsOnWillRenderObject) != 0;
}

void Renderer::RendererBecameVisible()
{
    BaseRenderer::RendererBecameVisible();
    InvokeEvent(kRendererBecameVisibleEvent);
    SendMessage(kBecameVisible);
}

// Message first, event second, the reverse of RendererBecameVisible; a listener to both sees them
// in mirrored order.
void Renderer::RendererBecameInvisible()
{
    BaseRenderer::RendererBecameInvisible();
    SendMessage(kBecameInvisible);
    InvokeEvent(kRendererBecameInvisibleEvent);
}

void Renderer::TransformChanged(int)
{
    SetTransformDirty();
    BoundsChanged();
}

// Marks the bounds stale in two places: the renderer's own flag makes UpdateTransformInfo
// recompute the local box, and the scene, if it holds this renderer, is told that its copy is out
// of date.
void Renderer::BoundsChanged()
{
    SetBoundsDirtyFlag();
    if (m_SceneHandle != -1)
        GetRendererScene().SetDirtyAABB(m_SceneHandle);
}

// Refreshes only what is flagged: the matrix if the transform changed, the local box if the bounds
// did. The world box is derived from both and therefore comes last, on every call.
void Renderer::UpdateTransformInfo()
{
    TransformInfo& info = GetTransformInfoForUpdate();
    if (GetTransformDirtyFlag())
    {
        Transform& transform = GetTransform();
        info.transformType = transform.GetTransformType();
        transform.GetLocalToWorldMatrix(info.worldMatrix);
    }
    if (GetBoundsDirtyFlag())
        UpdateLocalAABB();
    TransformAABB(info.localAABB, info.worldMatrix, info.worldAABB);
}

// A sub-mesh mapping switches the renderer away from its own transform: the static batch root is
// used instead, or the identity transform if there is no root. The matrix getters and
// UpdateTransformInfo all go through here.
Transform& Renderer::GetTransform() const
{
    if (m_SubsetIndices.empty())
        return GetGameObject().GetComponentTransform();
    Transform* root = dynamic_pptr_cast<Transform*>(m_StaticBatchRoot);
    return root != nullptr ? *root : GetIdentityTransform();
}

Matrix4x4f Renderer::GetLocalToWorldMatrix() const
{
    return GetTransform().GetLocalToWorldMatrix();
}

Matrix4x4f Renderer::GetWorldToLocalMatrix() const
{
    return GetTransform().GetWorldToLocalMatrix();
}

// The anchor's position wins if one is set, otherwise the centre of the world bounds. A NaN or
// infinity in centre or extent gives zero, so that it does not spread into the probe lookup.
Vector3f Renderer::GetLightProbeInterpolationPosition()
{
    if (Transform* anchor = dynamic_pptr_cast<Transform*>(m_ProbeAnchor))
        return anchor->GetPosition();
    AABB bounds;
    GetWorldAABB(bounds);
    const Vector3f& c = bounds.GetCenter();
    const Vector3f& e = bounds.GetExtent();
    if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z))
        return c;
    return Vector3f::zero;
}

int Renderer::GetLayer() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? int(gameObject->GetLayer()) : 0;
}

void Renderer::SetMaterial(PPtr<Material> material, int index)
{
    if (index >= 0 && index < GetMaterialCount())
    {
        m_Materials[index] = material;
        SetRenderNodeDirty();
    }
}

// Gives this renderer its own material in the slot. An index past the end first grows the array:
// with one material, index 3 makes four slots, the new ones empty. The slot is written only if the
// instance differs from what was there.
Material* Renderer::GetAndAssignInstantiatedMaterial(int index, bool suppressWarning)
{
    if (index >= GetMaterialCount())
        SetMaterialCount(index + 1);
    Object* object = InstanceIDToObject(GetMaterial(index).GetInstanceID());
    Material* shared = object != nullptr && object->IsDerivedFrom(Material::GetClassIDStatic()) ? static_cast<Material*>(object) : nullptr;
    Material* instance = Material::GetInstantiatedMaterial(shared, *this, suppressWarning);
    if (instance != shared)
        SetMaterial(PPtr<Material>(instance), index);
    return instance;
}

// A negative or unchanged count is ignored. The mapping is healed after the resize because it is
// measured against the new material count.
void Renderer::SetMaterialCount(int count)
{
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize_initialized(size_t(count), PPtr<Material>());
    SetRenderNodeDirty();
    HealSubsetIndices();
    BoundsChanged();
}

void Renderer::SetMaterialArray(const MaterialArray& materials, const IndexArray& subsetIndices)
{
    // Assigning a vector from its own range is not allowed, so passing the member itself skips the
    // copy. The lengths of the two arrays are not matched here; that is up to the caller.
    if (&materials != &m_Materials)
        m_Materials.assign(materials.begin(), materials.end());
    if (&subsetIndices != &m_SubsetIndices)
        m_SubsetIndices.assign(subsetIndices.begin(), subsetIndices.end());
    SetRenderNodeDirty();
}

// An empty mapping means that material i draws sub-mesh i, and so does an index outside it. With
// {4, 5}, index 1 gives 5 and index 2 gives 2.
int Renderer::GetSubsetIndex(int index) const
{
    if (m_SubsetIndices.empty())
        return index;
    return (index >= 0 && index < int(m_SubsetIndices.size())) ? int(m_SubsetIndices[index]) : index;
}

void Renderer::SetSubsetIndex(int index, int subset)
{
    // The first write spells out the implied mapping, so the other slots keep their sub-mesh: with
    // three materials, setting index 1 to 7 gives {0, 7, 2}.
    if (m_SubsetIndices.empty())
        for (int i = 0; i < GetMaterialCount(); ++i)
            m_SubsetIndices.push_back(uint32_t(i));
    if (index >= 0 && index < int(m_SubsetIndices.size()))
        m_SubsetIndices[index] = uint32_t(subset);
    SetRenderNodeDirty();
    BoundsChanged();
}

// Brings a mapping to the length of the material array; an empty one stays empty. Growing {5, 6}
// to four materials gives {5, 6, 2, 3}, shrinking drops the tail, and a count of 0 leaves it
// empty.
void Renderer::HealSubsetIndices()
{
    if (m_SubsetIndices.empty() || int(m_SubsetIndices.size()) == GetMaterialCount())
        return;
    const int old = int(m_SubsetIndices.size());
    m_SubsetIndices.resize_initialized(size_t(GetMaterialCount()), 0);
    for (int i = old; i < GetMaterialCount(); ++i)
        m_SubsetIndices[i] = uint32_t(i);
    SetRenderNodeDirty();
    BoundsChanged();
}

void Renderer::ClearSubsetIndices()
{
    m_SubsetIndices.clear();
    SetRenderNodeDirty();
    BoundsChanged();
}

// Packs layer value and order into the key used for sorting. It has to run after either of them
// changes, or the old key stays in force.
void Renderer::SetupSortingOverride()
{
    SetSortingKey(MakeSortingKey(m_SortingLayer, m_SortingOrder));
}

void Renderer::SetSortingOrder(int16_t order)
{
    if (order == m_SortingOrder)
        return;
    m_SortingOrder = order;
    SetupSortingOverride();
}

void Renderer::SetSortingLayerID(int id)
{
    if (id == m_SortingLayerID)
        return;
    const TagManager* tags = GetTagManagerPtr();
    // An unknown ID is reported and the present layer kept, so ID, value and key continue to
    // match.
    if (tags == nullptr || !tags->IsSortingLayerUniqueIDValid(id))
    {
        ErrorString("Invalid layer id. Please use the unique id of the layer (which is not the same as its index in the list).");
        return;
    }
    m_SortingLayerID = id;
    m_SortingLayer = int16_t(tags->GetSortingLayerValueFromUniqueID(id));
    SetupSortingOverride();
}

void Renderer::SetSortingLayerName(const std::string& name)
{
    const TagManager* tags = GetTagManagerPtr();
    // Without a tag manager the -1 cannot change anything, as SetSortingLayerID needs the manager
    // to accept an ID.
    SetSortingLayerID(tags != nullptr ? tags->GetSortingLayerUniqueIDFromName(name) : -1);
}

std::string Renderer::GetSortingLayerName() const
{
    const TagManager* tags = GetTagManagerPtr();
    return tags != nullptr ? tags->GetSortingLayerNameFromUniqueID(m_SortingLayerID) : std::string();
}

void Renderer::SetLightmapST(const Vector4f& st, LightmapType type)
{
    if (GetLightmapST(type) != st)
        SetLightmapSTNoDirty(st, type);
}

// Returns a sheet that this renderer may write to, making one if there is none. The hash is not
// renewed here, and CopyCustomPropertiesFrom relies on it, so a caller that edits the sheet must
// update it.
ShaderPropertySheet& Renderer::GetCustomPropertiesRememberToUpdateHash()
{
    if (m_RendererData.customProperties != nullptr && m_RendererData.customProperties->GetRefCount() != 1)
    {
        // Render nodes still hold the old sheet: write into a copy.
        ShaderPropertySheet* copy = new ShaderPropertySheet(kMemMaterial, *m_RendererData.customProperties);
        // Given up only after copying, so this renderer's reference keeps the old sheet alive
        // while it is read.
        m_RendererData.customProperties->Release();
        m_RendererData.customProperties = copy;
    }
    if (m_RendererData.customProperties == nullptr)
        m_RendererData.customProperties = new ShaderPropertySheet(kMemMaterial);
    return *m_RendererData.customProperties;
}

void Renderer::CopyCustomPropertiesFrom(const ShaderPropertySheet& source)
{
    // Equal hashes are taken as equal content, which saves both the copy and a possible split from
    // a shared sheet.
    if (m_RendererData.customProperties != nullptr && m_RendererData.customProperties->GetHash() == source.GetHash())
        return;
    GetCustomPropertiesRememberToUpdateHash().CopyFrom(source);
}

void Renderer::ClearCustomProperties()
{
    SetCustomProperties(nullptr);
}

void RegisterClass_Renderer()
{
    RegisterInitializeClassCallback(Renderer::GetClassIDStatic(), &Renderer::RegisterClass, &Renderer::InitializeClass,
                                    &Renderer::PostInitializeClass, &Renderer::CleanupClass);
}
