#pragma once
// Sprite (class 213): the least of the sprite asset its renderer needs —
// the render data (texture references, shared geometry, the pending-UV
// state), the bounds, and the list of renderers using it, which hear of its
// deletion. Packing, outlines and the rest of the stored form come with the
// sprite subsystem; until then a stored sprite reads its name only.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

// The sprite's geometry as drawn: vertices and 16-bit indices. Counted, so
// a render node keeps it alive while the frame draws.
class SharedSpriteRenderData : public ThreadSharedObject
{
public:
    SharedSpriteRenderData() : vertices(kMemSprites), indices(kMemSprites) {}
    dynamic_array<SpriteVertex> vertices;
    dynamic_array<uint16_t> indices;
};

struct SpriteRenderData
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> alphaTexture;
    // One reference held, or null.
    SharedSpriteRenderData* geometry = nullptr;
    bool uvCalculationPending = false;
    bool IsUVCalculationPending() const { return uvCalculationPending; }
};

class Sprite : public NamedObject
{
    REGISTER_DERIVED_CLASS(Sprite, NamedObject, 213, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef ListNode<Object> ObjectUserNode;

    Sprite(const MemLabelId& label, ObjectCreationMode mode);
    ~Sprite() override;

    void MainThreadCleanup() override;

    SpriteRenderData& GetRenderDataForPlayMode() { return m_RenderData; }
    const SpriteRenderData& GetRenderDataForPlayMode() const { return m_RenderData; }

    // The bounds moved by offset, mirrored on x and y by the flips.
    AABB GetBounds(const Vector2f& offset, bool flipX, bool flipY) const;
    void SetBounds(const AABB& bounds) { m_Bounds = bounds; }

    // Users are renderers; each is told of the deletion (OnDeleteSprite).
    void AddObjectUser(ObjectUserNode& node) { m_ObjectUsers.push_back(node); }

private:
    SpriteRenderData m_RenderData;
    AABB m_Bounds = AABB(Vector3f::zero, Vector3f::zero);
    List<ObjectUserNode> m_ObjectUsers;
};
