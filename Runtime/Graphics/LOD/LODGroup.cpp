/*
 * Keeps a game object's LOD list and ties its renderers to the entry the LOD group manager holds
 * for it. Activation and edits to the list, size or reference point go through Cleanup and then
 * Create, while fade settings and transform changes only rewrite the existing entry.
 * m_LODGroupManagerIndex and the scene nodes of m_CachedRenderers have to carry the same index, so
 * they change together. The free functions at the end force a level and derive reference point and
 * size from renderer bounds.
 */
#include "Runtime/Graphics/LOD/LODGroup.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    enum { kLODGroupVersion = 2 };
    // The reference point is a position in the object's space.
    enum { kLODReferencePointMetaFlags = 0x200000, kLODHiddenMetaFlags = 1 };
    // Billboard renderers end a group's percentage blending one LOD early.
    enum { kLODBillboardRendererClassID = 227 };

    const char* kLODForceOutOfRange = "SetLODs: Attempting to force a LOD outside the number available LODs";

    // Gives 0 instead of shifting by a negative or oversized level, so such a level adds nothing
    // to a mask. Level 3 gives 8, level 7 gives 128 and level 8 gives 0.
    uint32_t LODBit(int level)
    {
        return level >= 0 && level < LODGroup::kMaximumLODLevels ? 1u << level : 0u;
    }

    int ClampedLODCount(const LODGroup& group)
    {
        return std::min(group.GetLODCount(), int(LODGroup::kMaximumLODLevels));
    }

    // The listed renderer, or null: a stored reference may name an object of
    // any class, which must not be read as a renderer.
    Renderer* ResolveLODRenderer(const LODGroup::LODRenderer& entry)
    {
        return dynamic_pptr_cast<Renderer*>(entry.renderer);
    }

    void SetRendererNodeLOD(Renderer& renderer, uint16_t dataIndex, uint16_t groupIndex, uint32_t mask)
    {
        if (!renderer.IsInScene())
            return;
        SceneNode& node = GetRendererScene().GetRendererNode(renderer.GetSceneHandle());
        node.lodDataIndex = dataIndex;
        node.lodGroupIndex = groupIndex;
        node.lodIndexMask = mask;
    }
}

LODGroup::LODGroup(const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode), m_LODs(label), m_CachedRenderers(label)
{
}

LODGroup::~LODGroup()
{
}

template<class TransferFunction>
void LODGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kLODGroupVersion);
    transfer.Transfer(m_LocalReferencePoint, "m_LocalReferencePoint", kLODReferencePointMetaFlags);
    transfer.Transfer(m_Size, "m_Size");
    // Has to come before the LODs: upgrading version 1 data may set m_FadeMode from the old LODs,
    // and reading the field afterwards could overwrite the converted mode.
    transfer.Transfer(m_FadeMode, "m_FadeMode");
    transfer.Transfer(m_AnimateCrossFading, "m_AnimateCrossFading");
    transfer.Align();
    bool transferred = false;
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        if (transfer.IsOldVersion(1))
        {
            dynamic_array<LODStruct50> old(kMemTempAlloc);
            transfer.Transfer(old, "m_LODs");
            UpgradeFrom50Asset(old);
            transferred = true;
        }
    }
    if (!transferred)
        transfer.Transfer(m_LODs, "m_LODs");
    transfer.Transfer(m_Enabled, "m_Enabled", kLODHiddenMetaFlags);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(LODGroup)

void LODGroup::UpgradeFrom50Asset(const dynamic_array<LODStruct50>& old)
{
    // An empty old list leaves m_LODs and m_FadeMode as they were. Otherwise the first LOD's mode
    // decides for the whole group and the modes of later LODs are dropped; a first mode other than
    // 1 or 2 leaves m_FadeMode alone.
    if (old.empty())
        return;
    m_LODs.resize_initialized(old.size());
    for (size_t i = 0; i < old.size(); ++i)
    {
        m_LODs[i].screenRelativeHeight = old[i].screenRelativeHeight;
        m_LODs[i].fadeTransitionWidth = old[i].fadeTransitionWidth;
        m_LODs[i].renderers = old[i].renderers;
    }
    // The old per-LOD modes numbered blend and cross-fade the other way round.
    if (old[0].fadeMode == 2)
        m_FadeMode = kFadeModeCrossFade;
    else if (old[0].fadeMode == 1)
        m_FadeMode = kFadeModeSpeedTree;
}

void LODGroup::InitializeClass()
{
    // The manager holds world-space copies of the reference point and size, so without this
    // handler a moved object would still be measured from its old place.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &LODGroup::OnTransformChanged, kMessageParameterInt);
}

void LODGroup::OnTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<LODGroup*>(receiver)->TransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
}

// Index 0 and -1 have no entry to update. A scale change alters the world size, so the switch
// distances are recomputed; other changes only move the reference point. A message without an int
// parameter arrives as mask 0 and takes that second path.
void LODGroup::TransformChanged(int mask)
{
    if (m_LODGroupManagerIndex <= 0)
        return;
    LODGroupManager* manager = GetLODGroupManagerPtr();
    if (manager == nullptr)
        return;
    if (mask & kScaleChanged)
        manager->UpdateLODGroupParameters(m_LODGroupManagerIndex, *this, GetWorldReferencePoint(), GetWorldSpaceSize());
    else
        manager->SetWorldReferencePoint(m_LODGroupManagerIndex, GetWorldReferencePoint());
}

void LODGroup::Reset()
{
    Super::Reset();
    m_LocalReferencePoint = Vector3f::zero;
    m_Size = 1.0f;
    m_FadeMode = kFadeModeNone;
    m_AnimateCrossFading = false;
    m_LODs.clear();
    m_Enabled = true;
}

// Appends to whatever list is there, so exactly three LODs result only when the list was empty
// before. The heights fall from finest to coarsest; with a world size of 1 they become switch
// distances of about 1.67, 3.33 and 10.
void LODGroup::SmartReset()
{
    Super::SmartReset();
    const float heights[] = { 0.6f, 0.3f, 0.1f };
    for (float height : heights)
    {
        LOD lod;
        lod.screenRelativeHeight = height;
        m_LODs.push_back(lod);
    }
}

void LODGroup::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateEnabledState(IsActive());
    SyncLODGroupManager();
}

void LODGroup::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_LODs.size() > size_t(kMaximumLODLevels))
        m_LODs.resize_initialized(kMaximumLODLevels);
}

void LODGroup::Deactivate(DeactivateOperation)
{
    UpdateEnabledState(false);
}

void LODGroup::MainThreadCleanup()
{
    Cleanup();
    Super::MainThreadCleanup();
}

bool LODGroup::SetLODArray(const LODArray& lods)
{
    if (lods.size() > size_t(kMaximumLODLevels))
    {
        ErrorStringMsg("SetLODs: A LODGroup has at most %d LODs; %d were given.", int(kMaximumLODLevels), int(lods.size()));
        return false;
    }
    m_LODs = lods;
    SyncLODGroupManager();
    return true;
}

void LODGroup::SetSize(float size)
{
    m_Size = size;
    SyncLODGroupManager();
}

void LODGroup::SetLocalReferencePoint(const Vector3f& point)
{
    m_LocalReferencePoint = point;
    SyncLODGroupManager();
}

// Rewrites the entry in place instead of re-registering: renderer masks depend on the LOD list and
// not on fade settings, and the group keeps its slot in each camera's arrays. With index 0 or -1
// there is no entry to rewrite, and Create passes the stored mode on when it next adds one.
void LODGroup::SetFadeMode(LODFadeMode mode)
{
    if (m_FadeMode == int32_t(mode))
        return;
    m_FadeMode = mode;
    if (m_LODGroupManagerIndex > 0)
        GetLODGroupManager().UpdateLODGroupParameters(m_LODGroupManagerIndex, *this, GetWorldReferencePoint(), GetWorldSpaceSize());
}

void LODGroup::SetAnimateCrossFading(bool animate)
{
    if (m_AnimateCrossFading == animate)
        return;
    m_AnimateCrossFading = animate;
    if (m_LODGroupManagerIndex > 0)
        GetLODGroupManager().UpdateLODGroupParameters(m_LODGroupManagerIndex, *this, GetWorldReferencePoint(), GetWorldSpaceSize());
}

void LODGroup::SetEnabled(bool enabled)
{
    if (m_Enabled == enabled)
        return;
    m_Enabled = enabled;
    UpdateEnabledState(IsActive());
}

Vector3f LODGroup::GetWorldReferencePoint() const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->TransformPoint(m_LocalReferencePoint) : m_LocalReferencePoint;
}

float LODGroup::GetWorldSpaceScale() const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform == nullptr)
        return 1.0f;
    // The largest axis decides: scale (1, -3, 2) gives 3, so an m_Size of 2 becomes a world size
    // of 6. Without the absolute values, an object mirrored on all axes would get negative switch
    // distances.
    const Vector3f scale = transform->GetWorldScaleLossy();
    return std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
}

bool LODGroup::HasBillboardTail() const
{
    if (m_LODs.empty())
        return false;
    const LOD& last = m_LODs[size_t(ClampedLODCount(*this) - 1)];
    if (last.renderers.size() != 1)
        return false;
    Renderer* renderer = ResolveLODRenderer(last.renderers[0]);
    return renderer != nullptr && renderer->IsDerivedFrom(kLODBillboardRendererClassID);
}

// Expects index -1, so callers run Cleanup first; adding twice would leave the earlier entry
// behind. The index is set before RegisterCachedRenderers, which writes it into the scene nodes.
// Without a manager the group stays unregistered and links nothing.
void LODGroup::Create()
{
    LODGroupManager* manager = GetLODGroupManagerPtr();
    if (manager == nullptr)
        return;
    m_LODGroupManagerIndex = m_Enabled ? manager->AddLODGroup(*this, GetWorldReferencePoint(), GetWorldSpaceSize()) : 0;
    RegisterCachedRenderers();
}

// A second call does nothing, because the first leaves the index at -1. Renderers are unlinked
// before the entry goes, so none keeps an index that RemoveLODGroup may give to another group.
// With index 0 there are renderers to unlink but no entry to remove.
void LODGroup::Cleanup()
{
    if (m_LODGroupManagerIndex == -1)
        return;
    ClearCachedRenderers();
    if (m_LODGroupManagerIndex != 0)
        if (LODGroupManager* manager = GetLODGroupManagerPtr())
            manager->RemoveLODGroup(m_LODGroupManagerIndex);
    m_LODGroupManagerIndex = -1;
}

void LODGroup::UpdateEnabledState(bool active)
{
    Cleanup();
    if (active)
        Create();
}

void LODGroup::SyncLODGroupManager()
{
    if (m_LODGroupManagerIndex == -1)
        return;
    Cleanup();
    Create();
}

// Links each renderer the first time it is met, walking from the finest LOD on. One met again is
// known by its back pointer and only gains a bit: listed in LODs 0 and 2, its mask goes from 1 to
// 5. A renderer that already belongs to another group stays there, so the group that linked it
// first keeps it.
void LODGroup::RegisterCachedRenderers()
{
    const int count = ClampedLODCount(*this);
    for (int i = 0; i < count; ++i)
    {
        const uint32_t bit = LODBit(i);
        for (const LODRenderer& entry : m_LODs[size_t(i)].renderers)
        {
            Renderer* renderer = ResolveLODRenderer(entry);
            if (renderer == nullptr)
                continue;
            LODGroup* other = renderer->GetLODGroup();
            if (other != nullptr && other != this)
            {
                KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Renderer '%s' is registered with more than one LODGroup ('%s' and '%s').",
                                    renderer->GetName(), GetName(), other->GetName());
                continue;
            }
            if (other == this)
            {
                if (renderer->IsInScene())
                    GetRendererScene().GetRendererNode(renderer->GetSceneHandle()).lodIndexMask |= bit;
                continue;
            }
            renderer->SetLODGroup(this);
            SetRendererNodeLOD(*renderer, 0, uint16_t(m_LODGroupManagerIndex), bit);
            m_CachedRenderers.push_back(renderer);
        }
    }
}

// Works from the cache because m_LODs may already hold a new list when this runs. The pointers are
// raw, so a renderer that is destroyed while linked has to leave through RemoveFromCachedRenderers
// first.
void LODGroup::ClearCachedRenderers()
{
    for (Renderer* renderer : m_CachedRenderers)
    {
        renderer->SetLODGroup(nullptr);
        SetRendererNodeLOD(*renderer, 0, 0, 0);
    }
    m_CachedRenderers.clear();
}

// Fills the gap with the last pointer, since the order of the cache carries no meaning. One match
// is enough, as registering caches a renderer once. The renderer's own back pointer and scene node
// are not touched here.
void LODGroup::RemoveFromCachedRenderers(Renderer* renderer)
{
    for (size_t i = 0; i < m_CachedRenderers.size(); ++i)
    {
        if (m_CachedRenderers[i] == renderer)
        {
            m_CachedRenderers[i] = m_CachedRenderers.back();
            m_CachedRenderers.pop_back();
            return;
        }
    }
}

// RemoveLODGroup calls this when the group's entry moves into a freed slot. Masks on the scene
// nodes stay as they are, because the bits follow the LOD list and not the slot.
void LODGroup::NotifyLODGroupManagerIndexChange(int index)
{
    m_LODGroupManagerIndex = index;
    for (Renderer* renderer : m_CachedRenderers)
    {
        if (renderer->IsInScene())
        {
            SceneNode& node = GetRendererScene().GetRendererNode(renderer->GetSceneHandle());
            node.lodDataIndex = 0;
            node.lodGroupIndex = uint16_t(index);
        }
    }
}

// Builds the mask from the stored list, so it also answers for a renderer that has no scene node.
// Instance IDs are compared without resolving the references, and a negative manager index is
// reported as 0.
void LODGroup::GetLODGroupIndexAndMask(const Renderer* renderer, uint32_t& index, uint32_t& mask) const
{
    index = uint32_t(std::max(m_LODGroupManagerIndex, 0));
    mask = 0;
    const int count = ClampedLODCount(*this);
    for (int i = 0; i < count; ++i)
        for (const LODRenderer& entry : m_LODs[size_t(i)].renderers)
            if (!entry.renderer.IsNull() && entry.renderer.GetInstanceID() == renderer->GetInstanceID())
                mask |= LODBit(i);
}

// A negative level passes the range check and yields mask 0, the value CalculateLODMask treats as
// not forced. In a group of 3 LODs, level 2 yields mask 4 and level 3 only warns.
void ForceLODLevel(LODGroup& group, int level)
{
    if (level >= group.GetLODCount())
    {
        WarningString(kLODForceOutOfRange);
        return;
    }
    const uint32_t mask = level >= 0 ? LODBit(level) : 0u;
    const int index = group.GetLODGroupManagerIndex();
    if (index < 0)
    {
        WarningString(kLODForceOutOfRange);
        return;
    }
    GetLODGroupManager().SetForceLODMask(index, mask);
}

namespace
{
    template<class Visit>
    void ForEachResolvedLODRenderer(const LODGroup& group, Visit visit)
    {
        for (const LODGroup::LOD& lod : group.GetLODArray())
            for (const LODGroup::LODRenderer& entry : lod.renderers)
                if (Renderer* renderer = ResolveLODRenderer(entry))
                    if (renderer->GetGameObjectPtr() != nullptr)
                        visit(*renderer);
    }

    Matrix4x4f LODGroupWorldToLocal(const LODGroup& group)
    {
        GameObject* gameObject = group.GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
        return transform != nullptr ? transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
    }

    bool IsFiniteLODBound(const Vector3f& v)
    {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }
}

void GetLODGroupAABB(MinMaxAABB& box, const LODGroup& group)
{
    box.Init();
    const Matrix4x4f worldToLocal = LODGroupWorldToLocal(group);
    ForEachResolvedLODRenderer(group, [&](Renderer& renderer)
    {
        AABB local;
        if (!CalculateLocalAABB(renderer.GetGameObject(), local))
            return;
        // Leads from the renderer's local space through world space into the group's, so the box
        // does not depend on where the group stands. A renderer without local bounds adds nothing
        // to it.
        Matrix4x4f toGroup = worldToLocal;
        toGroup *= renderer.GetTransform().GetLocalToWorldMatrix();
        AABB inGroup;
        TransformAABBSlow(local, toGroup, inGroup);
        box.Encapsulate(inGroup);
    });
}

void GetLODGroupAABBUnawaken(MinMaxAABB& box, const LODGroup& group)
{
    box.Init();
    const Matrix4x4f worldToLocal = LODGroupWorldToLocal(group);
    ForEachResolvedLODRenderer(group, [&](Renderer& renderer)
    {
        // Brings a dirty placement up to date; its local box is the
        // renderer's own (mesh or billboard bounds).
        const TransformInfo& info = renderer.GetTransformInfo();
        if (!IsFiniteLODBound(info.localAABB.GetCenter()) || !IsFiniteLODBound(info.localAABB.GetExtent()))
            return;
        Matrix4x4f toGroup = worldToLocal;
        toGroup *= info.worldMatrix;
        AABB inGroup;
        TransformAABBSlow(info.localAABB, toGroup, inGroup);
        box.Encapsulate(inGroup);
    });
}

void CalculateLODGroupBoundingBox(LODGroup& group)
{
    MinMaxAABB box;
    GetLODGroupAABB(box, group);
    if (box.IsValid())
    {
        // The extent is half the box, so its largest axis is doubled: (1, 2, 0.5) gives a size of
        // 4.
        const Vector3f extent = box.CalculateExtent();
        group.SetLocalReferencePoint(box.CalculateCenter());
        group.SetSize(std::max(extent.x, std::max(extent.y, extent.z)) * 2.0f);
    }
    else
    {
        group.SetLocalReferencePoint(Vector3f::zero);
        group.SetSize(1.0f);
    }
}

void RegisterClass_LODGroup()
{
    RegisterInitializeClassCallback(LODGroup::GetClassIDStatic(), &LODGroup::RegisterClass, &LODGroup::InitializeClass, nullptr,
                                    &LODGroup::CleanupClass);
}
