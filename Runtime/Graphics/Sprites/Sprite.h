#pragma once
// Sprite (class 213): a rectangle cut out of a texture and turned into a
// small 2D mesh in world units — pivot, pixels per unit, a nine-slice
// border, and the render data with the texture references, the mesh and
// where the rectangle sits in its texture or atlas. Loaded from asset files
// or made by scripts; sprite renderers draw them.
//
// The mesh lives in a counted SharedSpriteRenderData that render nodes and
// jobs hold while the main thread goes on; the render data copies it before
// any change, so a holder never sees it change. Main thread only otherwise.
//
// Stored geometry is outside data: a loaded sprite whose mesh fails the
// checks scripts' geometry must pass (at most 65,535 vertices, whole
// triangles, indices below the vertex count), or whose pixels per unit are
// not above 0, logs once and is not drawable; its stored data is kept.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

// Stored as "SpriteVertex" version 2: the position only, UVs are worked out
// after loading. Version 1 also stored "uv", which is read into the vertex.
template<>
struct SerializeTraits<SpriteVertex>
{
    typedef SpriteVertex value_type;
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 12 };
    static const char* GetTypeString(const void* = nullptr) { return "SpriteVertex"; }
    static bool MightContainPPtr() { return false; }
    template<class TransferFunction>
    static void Transfer(SpriteVertex& vertex, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(vertex.position, "pos");
        if (transfer.IsVersionSmallerOrEqual(1))
            transfer.Transfer(vertex.uv, "uv");
    }
};

// The sprite's geometry as drawn: vertices and 16-bit indices, three per
// triangle. Counted, so a render node keeps it alive while the frame draws.
class SharedSpriteRenderData : public ThreadSharedObject
{
public:
    SharedSpriteRenderData() : vertices(kMemSprites), indices(kMemSprites) {}
    SharedSpriteRenderData(const SharedSpriteRenderData& other);
    dynamic_array<SpriteVertex> vertices;
    dynamic_array<uint16_t> indices;
};

enum SpritePackingRotation
{
    kSPRNone = 0,
    kSPRFlipHorizontal = 1,
    kSPRFlipVertical = 2,
    kSPRRotate180 = 3,
    kSPRRotate90 = 4
};

enum SpriteMeshType
{
    kSpriteMeshTypeFullRect = 0,
    kSpriteMeshTypeTight = 1
};

// The bits of SpriteRenderData::settingsRaw.
struct SpriteSettings
{
    enum
    {
        kPacked = 1u << 0,
        kPackingModeRectangle = 1u << 1,
        kPackingRotationShift = 2,
        kPackingRotationMask = 0xFu << kPackingRotationShift,
        kMeshTypeTight = 1u << 6
    };
};

class Sprite;

struct SpriteRenderData
{
    DECLARE_SERIALIZE(SpriteRenderData)
public:
    SpriteRenderData();
    // A copy shares the other's geometry (one more reference).
    SpriteRenderData(const SpriteRenderData& other);
    SpriteRenderData& operator=(const SpriteRenderData& other);
    ~SpriteRenderData();

    // Four vertices for the rectangle around the pivot, two triangles.
    void GenerateQuadMesh(const Rectf& rect, const Vector2f& offset, float pixelsToUnits);
    // The mesh that follows the texture's alpha (or the given outlines when
    // isPolygon), with uvTransform; outRect receives the covered part of
    // the rectangle, relative to it.
    void GenerateFullMesh(const Rectf& rect, const Vector2f& offset, float pixelsToUnits, float detail, uint32_t extrude, Rectf* outRect,
                          bool isPolygon, Polygon2D::Paths* outlines);
    // Works out the UVs when they are pending (or always with force) and
    // the texture resolves; without a texture they stay pending.
    void CalculateUVsIfNeeded(bool force, const Vector2f& pivot, const Rectf& rect);
    void SetDirty() { m_UVCalculationPending = true; }
    bool IsUVCalculationPending() const { return m_UVCalculationPending; }

    // Positions in pixels of the owner's rectangle (lower-left origin), made
    // relative to the pivot in world units; UVs follow at once.
    void SetVertices(const Vector2f* pixelPositions, uint32_t count, const Sprite& owner);
    void SetVertices(const SpriteVertex* vertices, uint32_t count);
    void SetIndices(const uint16_t* indices, uint32_t count);

    // Made when there is none; no reference taken.
    const SharedSpriteRenderData& GetSharedData() const;
    // Exclusive to this render data first.
    SharedSpriteRenderData& GetWritableSharedData();
    // One reference taken for a reader that outlives this call.
    SharedSpriteRenderData* AcquireSharedData() const;
    // A deep copy replaces shared geometry another holder still sees.
    void UnshareData();

    bool IsPacked() const { return (settingsRaw & SpriteSettings::kPacked) != 0; }
    SpritePackingRotation GetPackingRotation() const
    {
        return SpritePackingRotation((settingsRaw & SpriteSettings::kPackingRotationMask) >> SpriteSettings::kPackingRotationShift);
    }

    PPtr<Texture2D> texture;
    PPtr<Texture2D> alphaTexture;
    Rectf textureRect;
    Vector2f textureRectOffset;
    Vector2f atlasRectOffset;
    uint32_t settingsRaw;
    Vector4f uvTransform;

private:
    bool m_UVCalculationPending;
    mutable SharedSpriteRenderData* m_SharedData;
};

class Sprite : public NamedObject
{
    REGISTER_DERIVED_CLASS(Sprite, NamedObject, 213, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef ListNode<Object> ObjectUserNode;

    Sprite(const MemLabelId& label, ObjectCreationMode mode);
    ~Sprite() override;

    // A new sprite's geometry: with isPolygon the given outlines
    // triangulated; a tight request of at least 32 x 32 pixels of a texture
    // that keeps readable pixels follows the texture's alpha (detail as
    // GenerateSpriteOutline takes it); anything else gets the rectangle
    // around the pivot, and a tight request is still marked tight.
    void Initialize(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits, uint32_t extrude,
                    SpriteMeshType meshType, const Vector4f& border, float detail = -1.0f, bool isPolygon = false,
                    Polygon2D::Paths* outlines = nullptr);
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    // The pivot's displacement from the rectangle's centre, in pixels.
    static Vector2f PivotToOffset(const Rectf& rect, const Vector2f& pivot);

    SpriteRenderData& GetRenderData(bool) { return m_RD; }
    const SpriteRenderData& GetRenderData(bool) const { return m_RD; }
    SpriteRenderData& GetRenderDataForPlayMode() { return m_RD; }
    const SpriteRenderData& GetRenderDataForPlayMode() const { return m_RD; }

    // The box of the rectangle around the pivot (depth 0.2), moved by shift
    // and mirrored about the pivot's axes by the flips.
    AABB GetBounds(const Vector2f& shift, bool flipX, bool flipY) const;
    // Transparent margins left, bottom, right and top, in pixels.
    Vector4f GetPadding(bool) const;
    // (0, 0, 1, 1) without a texture.
    Vector4f GetOuterUVs(bool) const;
    Vector4f GetInnerUVs(bool) const;

    // Replaces the mesh with vertices in pixels of the rectangle; false, with
    // an error and no change, when the arrays do not make a valid mesh.
    bool OverrideGeometry(const Vector2f* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount);
    bool CanAccessFromScript() const { return (m_RD.settingsRaw & SpriteSettings::kMeshTypeTight) != 0; }
    // False after loading damaged geometry or with pixels per unit not above 0.
    bool IsDrawable() const { return m_Drawable; }

    // The sprite's outline paths around the pivot in world units: a polygon
    // sprite's mesh boundary (one path), else the traced alpha of its
    // rectangle (extrude below 0: the sprite's own). outlines should come
    // in empty: paths in it are taken as given outlines.
    void GenerateOutline(float detail, uint8_t alphaTolerance, bool holeDetection, Polygon2D::Paths& outlines, int extrude = -1);

    // Every sprite's UVs become pending (textures were reloaded or resized).
    static void ReloadAll();

    // Users are sprite renderers; each is told of the deletion.
    void AddObjectUser(ObjectUserNode& node) { m_ObjectUsers.push_back(node); }

    const Rectf& GetRect() const { return m_Rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    uint32_t GetExtrude() const { return m_Extrude; }
    bool GetIsPolygon() const { return m_IsPolygon; }

private:
    void NotifyUsersOfDeletion();
    // The three mesh checks scripts' geometry and loaded geometry share;
    // false after logging the first that fails.
    bool CheckGeometry(uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount) const;

    Rectf m_Rect;
    Vector2f m_Offset;
    Vector4f m_Border;
    Vector2f m_Pivot;
    SpriteRenderData m_RD;
    float m_PixelsToUnits;
    uint32_t m_Extrude;
    bool m_IsPolygon;
    bool m_Drawable;
    List<ObjectUserNode> m_ObjectUsers;
};

// The four corners of the box's x-y face at its centre's depth.
void GetAABBVerticesForSprite(const AABB& box, Vector3f out[4]);
