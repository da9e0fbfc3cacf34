/*
 * Turns a texture rectangle into a pivot-relative mesh in world units and works out the texture
 * coordinates that go with it. Geometry comes in through Initialize, loading or OverrideGeometry,
 * and the last two pass the same CheckGeometry tests before the sprite counts as drawable.
 * Positions are pixels less the pivot, divided by pixels per unit; uvTransform holds the way back
 * to texels, so it has to be set before UVs are computed from it. UVs are filled in by
 * CalculateUVsIfNeeded, which a pending flag drives, so a mesh can exist before its texture
 * resolves. Writers reach the vertex and index arrays through GetWritableSharedData, which first
 * splits them from other holders.
 */
#include "Runtime/Graphics/Sprites/Sprite.h"
#include <algorithm>
#include <cstdint>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/SpriteOutline.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

// The base is default-constructed instead of copied, so the new block starts with its own
// reference count and does not inherit the source's holders.
SharedSpriteRenderData::SharedSpriteRenderData(const SharedSpriteRenderData& other)
    : ThreadSharedObject(), vertices(other.vertices), indices(other.indices)
{
}

// ---------------------------------------------------------------- render data

SpriteRenderData::SpriteRenderData()
    : textureRect(0, 0, 0, 0), textureRectOffset(0, 0), atlasRectOffset(-1, -1), settingsRaw(0), uvTransform(1, 0, 1, 0),
      m_UVCalculationPending(true), m_SharedData(KORVI_NEW(SharedSpriteRenderData, kMemSprites)())
{
}

// The mesh itself is not duplicated here; the copy is put off until one of the two owners calls
// GetWritableSharedData.
SpriteRenderData::SpriteRenderData(const SpriteRenderData& other)
    : texture(other.texture), alphaTexture(other.alphaTexture), textureRect(other.textureRect), textureRectOffset(other.textureRectOffset),
      atlasRectOffset(other.atlasRectOffset), settingsRaw(other.settingsRaw), uvTransform(other.uvTransform),
      m_UVCalculationPending(other.m_UVCalculationPending), m_SharedData(other.AcquireSharedData())
{
}

SpriteRenderData& SpriteRenderData::operator=(const SpriteRenderData& other)
{
    if (this == &other)
        return *this;
    // Takes the new reference before the old one is dropped. If the other object has no block yet,
    // this call creates one, so both end up pointing at the same block.
    SharedSpriteRenderData* shared = other.AcquireSharedData();
    if (m_SharedData != nullptr)
        m_SharedData->Release(kMemSprites);
    m_SharedData = shared;
    texture = other.texture;
    alphaTexture = other.alphaTexture;
    textureRect = other.textureRect;
    textureRectOffset = other.textureRectOffset;
    atlasRectOffset = other.atlasRectOffset;
    settingsRaw = other.settingsRaw;
    uvTransform = other.uvTransform;
    m_UVCalculationPending = other.m_UVCalculationPending;
    return *this;
}

// Drops only this object's reference; a render node that acquired the block keeps it alive. The
// label is the one the block was allocated with.
SpriteRenderData::~SpriteRenderData()
{
    if (m_SharedData != nullptr)
        m_SharedData->Release(kMemSprites);
}

// Const callers can still trigger the allocation, which is why the pointer is mutable. The
// reference is good only until this object next unshares, is assigned to or is destroyed; a
// longer-lived reader needs AcquireSharedData.
const SharedSpriteRenderData& SpriteRenderData::GetSharedData() const
{
    if (m_SharedData == nullptr)
        m_SharedData = KORVI_NEW(SharedSpriteRenderData, kMemSprites)();
    return *m_SharedData;
}

SharedSpriteRenderData* SpriteRenderData::AcquireSharedData() const
{
    // GetSharedData runs first so that the pointer returned below cannot be the empty one. The
    // caller owes a matching Release.
    GetSharedData().AddRef();
    return m_SharedData;
}

void SpriteRenderData::UnshareData()
{
    const SharedSpriteRenderData& shared = GetSharedData();
    // A count of 1 means this object is the sole holder, so the arrays may be changed in place.
    if (shared.GetRefCount() == 1)
        return;
    // The copy is made before the old block is released, because it reads from that block. It is
    // stored without AddRef, so a new block has to start out holding one reference, the one the
    // destructor gives back.
    SharedSpriteRenderData* copy = KORVI_NEW(SharedSpriteRenderData, kMemSprites)(shared);
    shared.Release(kMemSprites);
    m_SharedData = copy;
}

SharedSpriteRenderData& SpriteRenderData::GetWritableSharedData()
{
    UnshareData();
    return *m_SharedData;
}

template<class TransferFunction>
void SpriteRenderData::Transfer(TransferFunction& transfer)
{
    // A reading transfer overwrites the arrays in place, so the block must be exclusive before its
    // fields are handed over.
    SharedSpriteRenderData& shared = GetWritableSharedData();
    transfer.Transfer(texture, "texture");
    transfer.Transfer(alphaTexture, "alphaTexture");
    transfer.Transfer(shared.vertices, "vertices");
    transfer.Transfer(shared.indices, "indices");
    // Indices are 16 bits wide, so three of them take 6 bytes; this pads before the float fields
    // that follow. The order of these calls is the stored layout. The pending flag is not part of
    // it, so a freshly constructed object still has its UVs pending after reading.
    transfer.Align();
    transfer.Transfer(textureRect, "textureRect");
    transfer.Transfer(textureRectOffset, "textureRectOffset");
    transfer.Transfer(atlasRectOffset, "atlasRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(uvTransform, "uvTransform");
}

void SpriteRenderData::GenerateQuadMesh(const Rectf& rect, const Vector2f& offset, float pixelsToUnits)
{
    const float hw = rect.width * 0.5f;
    const float hh = rect.height * 0.5f;
    // Stores the scale and the pivot's texel position for each axis. For rect (10, 20, 64, 32)
    // with pivot (0.5, 0) the offset is (0, -16), giving (100, 42, 100, 20) at 100 pixels per
    // unit. The top-left vertex is then (-0.32, 0.32), which maps back to texel (42 - 32, 20 + 32)
    // = (10, 52).
    uvTransform = Vector4f(pixelsToUnits, rect.x + hw + offset.x, pixelsToUnits, rect.y + hh + offset.y);
    const SpriteVertex vertices[4] = {
        {Vector3f((-hw - offset.x) / pixelsToUnits, (hh - offset.y) / pixelsToUnits, 0), Vector2f(0, 0)},
        {Vector3f((hw - offset.x) / pixelsToUnits, (hh - offset.y) / pixelsToUnits, 0), Vector2f(0, 0)},
        {Vector3f((-hw - offset.x) / pixelsToUnits, (-hh - offset.y) / pixelsToUnits, 0), Vector2f(0, 0)},
        {Vector3f((hw - offset.x) / pixelsToUnits, (-hh - offset.y) / pixelsToUnits, 0), Vector2f(0, 0)},
    };
    // The vertices run top-left, top-right, bottom-left, bottom-right. Both triangles share the
    // 1-2 diagonal and wind the same way, clockwise with y up.
    static const uint16_t kIndices[6] = {0, 1, 2, 2, 1, 3};
    SetVertices(vertices, 4);
    SetIndices(kIndices, 6);
}

void SpriteRenderData::GenerateFullMesh(const Rectf& rect, const Vector2f& offset, float pixelsToUnits, float detail, uint32_t extrude,
                                        Rectf* outRect, bool isPolygon, Polygon2D::Paths* outlines)
{
    // The generator writes straight into these arrays, so they must belong to this object alone.
    // It also reads the texture member, which has to be set before this method is called.
    SharedSpriteRenderData& shared = GetWritableSharedData();
    GenerateSpriteOutline(texture, pixelsToUnits, rect, offset, detail, 0, true, extrude, 1, isPolygon, outlines, &shared.vertices, &shared.indices,
                          outRect, &uvTransform);
}

namespace
{
    // Texture coordinates of the mesh from the positions through uvTransform,
    // mirrored or turned inside the packed rectangle by the packing rotation.
    void RecalculateUVs(dynamic_array<SpriteVertex>& vertices, const Texture2D& texture, const Vector2f& pivot, const Rectf& rect,
                        const Vector4f& uvTransform, const Rectf& textureRect, const Vector2f& textureRectOffset, int rotation)
    {
        const float width = float(texture.GetGPUWidth());
        const float height = float(texture.GetGPUHeight());
        // Pivot texel less the pivot's distance into the rectangle gives the rectangle's left
        // edge, and textureRectOffset moves that to the covered part. With the pivot at texel 42,
        // width 64, pivot.x 0.5 and no offset, this is 42 - 32 = 10 texels.
        const float left = (uvTransform.y - rect.width * pivot.x + textureRectOffset.x) / width;
        const float right = left + textureRect.width / width;
        const float bottom = (uvTransform.w - rect.height * pivot.y + textureRectOffset.y) / height;
        const float top = bottom + textureRect.height / height;
        for (SpriteVertex& vertex : vertices)
        {
            const float px = vertex.position.x;
            const float py = vertex.position.y;
            const float u = (uvTransform.y + px * uvTransform.x) / width;
            const float v = (uvTransform.w + py * uvTransform.z) / height;
            switch (rotation)
            {
                case kSPRNone: vertex.uv = Vector2f(u, v); break;
                // Mirrors about the middle of the covered part: with edges at texels 10 and 74, a
                // vertex at 10 goes to 10 + 74 - 10 = 74.
                case kSPRFlipHorizontal: vertex.uv = Vector2f(left + right - u, v); break;
                case kSPRFlipVertical: vertex.uv = Vector2f(u, bottom + top - v); break;
                case kSPRRotate180: vertex.uv = Vector2f(left + right - u, bottom + top - v); break;
                case kSPRRotate90:
                    // A quarter turn swaps the axes, so the vertex's y drives u and its x drives
                    // v.
                    vertex.uv = Vector2f((uvTransform.y + py * uvTransform.x) / width, (uvTransform.w + px * uvTransform.z) / height);
                    break;
                // The rotation field is four bits wide and can hold values above those named; they
                // leave the UVs as they were.
                default: break;
            }
        }
    }
}

void SpriteRenderData::CalculateUVsIfNeeded(bool force, const Vector2f& pivot, const Rectf& rect)
{
    // Force recomputes even when nothing is pending, which SetVertices needs after replacing
    // positions.
    if (!m_UVCalculationPending && !force)
        return;
    Texture2D* resolved = dynamic_pptr_cast<Texture2D*>(texture);
    if (resolved == nullptr)
        return;
    // UVs live in the same block as the positions, so writing them can split the block. Render
    // nodes that already hold the old one keep its old UVs.
    RecalculateUVs(GetWritableSharedData().vertices, *resolved, pivot, rect, uvTransform, textureRect, textureRectOffset, GetPackingRotation());
    // Cleared only after the texture resolved, so a pending calculation is tried again on the next
    // call.
    m_UVCalculationPending = false;
}

void SpriteRenderData::SetVertices(const Vector2f* pixelPositions, uint32_t count, const Sprite& owner)
{
    const float ppu = owner.GetPixelsToUnits();
    // Offset plus half the size is the pivot in rectangle pixels. For width 64 and pivot 0.25 the
    // offset is -16 and the origin 16, so pixel 64 at 100 pixels per unit lands at 0.48.
    const float originX = owner.GetOffset().x + owner.GetRect().width * 0.5f;
    const float originY = owner.GetOffset().y + owner.GetRect().height * 0.5f;
    dynamic_array<SpriteVertex>& vertices = GetWritableSharedData().vertices;
    // The new elements are not initialised, so the loop has to write both position and uv.
    vertices.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; i++)
    {
        vertices[i].position = Vector3f((pixelPositions[i].x - originX) / ppu, (pixelPositions[i].y - originY) / ppu, 0);
        vertices[i].uv = Vector2f(0, 0);
    }
    CalculateUVsIfNeeded(true, owner.GetPivot(), owner.GetRect());
}

// Takes the vertices as finished, UVs included, and leaves the pending flag alone.
void SpriteRenderData::SetVertices(const SpriteVertex* vertices, uint32_t count)
{
    GetWritableSharedData().vertices.assign(vertices, vertices + count);
}

void SpriteRenderData::SetIndices(const uint16_t* indices, uint32_t count)
{
    GetWritableSharedData().indices.assign(indices, indices + count);
}

// ---------------------------------------------------------------- sprite

Sprite::Sprite(const MemLabelId& label, ObjectCreationMode mode)
    : Super(label, mode), m_Rect(0, 0, 0, 0), m_Offset(0, 0), m_Border(0, 0, 0, 0), m_Pivot(0, 0), m_PixelsToUnits(100), m_Extrude(0),
      m_IsPolygon(false), m_Drawable(true)
{
}

// Sends no notice to the users; MainThreadCleanup is where they are told.
Sprite::~Sprite()
{
    m_ObjectUsers.clear();
}

// The drawable flag is not stored, and AwakeFromLoad derives it again from the data read. The
// order of the calls is the stored layout, with padding after the one-byte polygon flag.
template<class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Rect, "m_Rect");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(m_Pivot, "m_Pivot");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_IsPolygon, "m_IsPolygon");
    transfer.Align();
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Sprite)

Vector2f Sprite::PivotToOffset(const Rectf& rect, const Vector2f& pivot)
{
    // The rectangle's origin cancels out: width 64 with pivot.x 0.25 gives 16 - 32 = -16, and a
    // centred pivot gives 0.
    return Vector2f((rect.x + rect.width * pivot.x) - (rect.x + rect.width * 0.5f), (rect.y + rect.height * pivot.y) - (rect.y + rect.height * 0.5f));
}

void Sprite::Initialize(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits, uint32_t extrude,
                        SpriteMeshType meshType, const Vector4f& border, float detail, bool isPolygon, Polygon2D::Paths* outlines)
{
    // Tracing needs the pixels on the CPU, and a rectangle big enough for
    // an outline to pay off.
    const float kMinTightSize = 32.0f;
    // A polygon skips the size and texture conditions, since its shape comes from the outlines and
    // not from pixels.
    const bool tight = isPolygon || (meshType == kSpriteMeshTypeTight && rect.width >= kMinTightSize && rect.height >= kMinTightSize &&
                                     texture != nullptr && texture->IsReadable() && texture->HasTextureData());
    m_Rect = rect;
    m_Pivot = pivot;
    m_Offset = PivotToOffset(rect, pivot);
    m_PixelsToUnits = pixelsToUnits;
    m_Extrude = extrude;
    m_Border = border;
    m_IsPolygon = isPolygon;
    // Written so that NaN also counts as not drawable. The mesh is still built below in that case.
    m_Drawable = pixelsToUnits > 0.0f;
    // Must come before GenerateFullMesh, which traces this member.
    m_RD.texture = texture;
    uint32_t settings = m_RD.settingsRaw & ~uint32_t(SpriteSettings::kMeshTypeTight);
    if (tight)
    {
        // Starts as the whole rectangle, relative to its own corner, for the generator to replace
        // with the part the mesh covers.
        Rectf covered(0, 0, rect.width, rect.height);
        m_RD.GenerateFullMesh(m_Rect, m_Offset, pixelsToUnits, detail, extrude, &covered, isPolygon, outlines);
        // Back to texture coordinates: covered (4, 2, 50, 28) in rect (10, 20, 64, 32) becomes
        // (14, 22, 50, 28), and textureRectOffset below becomes (4, 2).
        m_RD.textureRect = Rectf(covered.x + m_Rect.x, covered.y + m_Rect.y, covered.width, covered.height);
        settings |= SpriteSettings::kMeshTypeTight;
    }
    else
    {
        m_RD.GenerateQuadMesh(m_Rect, m_Offset, pixelsToUnits);
        m_RD.textureRect = m_Rect;
        // The mesh is a plain quad, but the bit records what was asked for, and
        // CanAccessFromScript reads it.
        if ((uint32_t(meshType) & 1u) != 0)
            settings |= SpriteSettings::kMeshTypeTight;
    }
    m_RD.settingsRaw = settings;
    m_RD.textureRectOffset = Vector2f(m_RD.textureRect.x - m_Rect.x, m_RD.textureRect.y - m_Rect.y);
    // UVs depend on uvTransform, textureRect and its offset, which have all just changed, so they
    // wait for the next CalculateUVsIfNeeded.
    m_RD.SetDirty();
}

// Empty arrays pass: zero is a multiple of 3 and the loop has nothing to reject. With no vertices,
// though, a single index is already out of range.
bool Sprite::CheckGeometry(uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount) const
{
    if (vertexCount > kSpriteMeshMaxVertices)
    {
        ErrorStringObject(Format("Vertex array is too large. A sprite mesh may not have more than %d vertices.", int(kSpriteMeshMaxVertices)).c_str(), this);
        return false;
    }
    if (indexCount % 3 != 0)
    {
        ErrorStringObject("Invalid triangle index count. The number of supplied triangle indices must be a multiple of 3.", this);
        return false;
    }
    for (uint32_t i = 0; i < indexCount; i++)
    {
        // Equal is out of range too: with 4 vertices the highest index accepted is 3.
        if (indices[i] >= vertexCount)
        {
            ErrorStringObject(Format("Invalid triangle index array. Some indices are referencing out of bounds vertices. IndexCount: %d, VertexCount: %d.",
                                     int(indexCount), int(vertexCount)).c_str(), this);
            return false;
        }
    }
    return true;
}

void Sprite::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    const SharedSpriteRenderData& shared = m_RD.GetSharedData();
    // The counts are clamped, not just cast, because a 64-bit size of 2^32 + 4 would otherwise
    // wrap to 4 and slip under the vertex limit.
    m_Drawable = CheckGeometry(uint32_t(std::min<size_t>(shared.vertices.size(), UINT32_MAX)), shared.indices.data(),
                               uint32_t(std::min<size_t>(shared.indices.size(), UINT32_MAX)));
    // Tested only when the geometry passed, so one load logs at most one of these errors.
    if (m_Drawable && !(m_PixelsToUnits > 0.0f))
    {
        ErrorStringObject(Format("Sprite '%s' has %f pixels per unit and will not be drawn.", GetName(), m_PixelsToUnits).c_str(), this);
        m_Drawable = false;
    }
    // Runs for a rejected mesh too; it walks the vertices only and never follows an index.
    m_RD.CalculateUVsIfNeeded(false, m_Pivot, m_Rect);
}

void Sprite::NotifyUsersOfDeletion()
{
    // A user unlinks itself while it handles the notice.
    for (List<ObjectUserNode>::iterator i = m_ObjectUsers.begin(); i != m_ObjectUsers.end();)
    {
        Object* user = (*i).GetData();
        // Steps on before the call, because the node just read may be gone from the list when
        // OnDeleteSprite returns.
        ++i;
        if (user->IsDerivedFrom(SpriteRenderer::GetClassIDStatic()))
            static_cast<SpriteRenderer*>(user)->OnDeleteSprite();
    }
    m_ObjectUsers.clear();
}

void Sprite::MainThreadCleanup()
{
    // Users are told before the base class cleans up, while the sprite still has its data.
    NotifyUsersOfDeletion();
    Super::MainThreadCleanup();
}

AABB Sprite::GetBounds(const Vector2f& shift, bool flipX, bool flipY) const
{
    // No size in world units: an empty box, never an infinite one.
    if (!(m_PixelsToUnits > 0.0f))
        return AABB(Vector3f(shift.x, shift.y, 0), Vector3f::zero);
    const float ppu = m_PixelsToUnits;
    const float hw = m_Rect.width / ppu * 0.5f;
    const float hh = m_Rect.height / ppu * 0.5f;
    const Vector2f o(m_Offset.x / ppu, m_Offset.y / ppu);
    // Opposite corners, a at the top left and b at the bottom right. For width 64, pivot.x 0.25
    // and 100 pixels per unit, x runs from -0.16 to 0.48.
    Vector3f a(-hw - o.x + shift.x, hh - o.y + shift.y, 0.1f);
    Vector3f b(hw - o.x + shift.x, -hh - o.y + shift.y, -0.1f);
    if (flipX)
    {
        // Negates both ends after the shift is added, so the shift is mirrored as well: -0.16 ..
        // 0.48 shifted by 1 is 0.84 .. 1.48, and flipped it is -1.48 .. -0.84.
        a.x = -(hw - o.x + shift.x);
        b.x = -(-hw - o.x + shift.x);
    }
    if (flipY)
    {
        a.y = -(-hh - o.y + shift.y);
        b.y = -(hh - o.y + shift.y);
    }
    // The corners are not ordered per axis (a starts with the larger y and z), and unsorted ends
    // would give negative extents.
    const Vector3f low(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
    const Vector3f high(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
    return AABB((low + high) * 0.5f, (high - low) * 0.5f);
}

Vector4f Sprite::GetPadding(bool) const
{
    const Rectf& r = m_RD.textureRect;
    const Vector2f& o = m_RD.textureRectOffset;
    // With textureRect (14, 22, 50, 28) in a 64 x 32 rectangle and offset (4, 2), this is (4, 2,
    // 10, 2). A quad from Initialize covers its whole rectangle and gives zeros.
    return Vector4f(o.x, o.y, m_Rect.width - (o.x + r.width), m_Rect.height - (o.y + r.height));
}

namespace
{
    // The size UV rectangles are measured in: the data size when the texture
    // went up unscaled, else the size on the device. False without a texture.
    bool GetUVSize(const PPtr<Texture2D>& reference, float& width, float& height)
    {
        Texture2D* texture = dynamic_pptr_cast<Texture2D*>(reference);
        if (texture == nullptr)
            return false;
        const bool unscaled = texture->IsUnscaledTextureUploaded();
        width = float(unscaled ? texture->GetDataWidth() : texture->GetGPUWidth());
        height = float(unscaled ? texture->GetDataHeight() : texture->GetGPUHeight());
        return true;
    }
}

Vector4f Sprite::GetOuterUVs(bool) const
{
    float width = 0, height = 0;
    if (!GetUVSize(m_RD.texture, width, height))
        return Vector4f(0, 0, 1, 1);
    const Rectf& r = m_RD.textureRect;
    // Left, bottom, right and top as fractions: (14, 22, 50, 28) on a 128 x 64 texture gives
    // (0.109375, 0.34375, 0.5, 0.78125). The packing rotation is not applied.
    return Vector4f(r.x / width, r.y / height, (r.x + r.width) / width, (r.y + r.height) / height);
}

Vector4f Sprite::GetInnerUVs(bool) const
{
    float width = 0, height = 0;
    if (!GetUVSize(m_RD.texture, width, height))
        return Vector4f(0, 0, 1, 1);
    const Rectf& r = m_RD.textureRect;
    const Vector4f p = GetPadding(false);
    // Borders are measured from the full rectangle, while textureRect already starts inside the
    // padding, so the padding is taken off each border. With r.x 14, left border 12 and padding 4
    // the inner edge is texel 22, the same as the rectangle's 10 + 12.
    return Vector4f((r.x + m_Border.x - p.x) / width, (r.y + m_Border.y - p.y) / height, (r.x + r.width - (m_Border.z - p.z)) / width,
                    (r.y + r.height - (m_Border.w - p.w)) / height);
}

bool Sprite::OverrideGeometry(const Vector2f* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount)
{
    // Both this test and the loop below finish before anything is written, which keeps the old
    // mesh whole on a refusal.
    if (!CheckGeometry(vertexCount, indices, indexCount))
        return false;
    for (uint32_t i = 0; i < vertexCount; i++)
    {
        const Vector2f& v = vertices[i];
        // Written so that a NaN coordinate is outside as well.
        if (!(v.x >= 0 && v.y >= 0 && v.x <= m_Rect.width && v.y <= m_Rect.height))
        {
            ErrorStringObject(Format("Invalid vertex array. Some vertices are outside of the Sprite rectangle: (%f, %f).", m_Rect.width, m_Rect.height).c_str(),
                              this);
            return false;
        }
    }
    // (-1, -1) is what the constructor stores, and it selects the pivot offset; any other value
    // takes its place in the UV mapping.
    const Vector2f q = (m_RD.atlasRectOffset.x == -1 && m_RD.atlasRectOffset.y == -1) ? m_Offset : m_RD.atlasRectOffset;
    // Has to precede SetVertices, which computes the UVs from it at once.
    m_RD.uvTransform = Vector4f(m_PixelsToUnits, m_Rect.x + m_Rect.width * 0.5f + q.x, m_PixelsToUnits, m_Rect.y + m_Rect.height * 0.5f + q.y);
    m_RD.SetVertices(vertices, vertexCount, *this);
    m_RD.SetIndices(indices, indexCount);
    // The new mesh has passed the checks, so a sprite refused at load becomes drawable again if
    // its pixels per unit allow it.
    m_Drawable = m_PixelsToUnits > 0.0f;
    return true;
}

void Sprite::GenerateOutline(float detail, uint8_t alphaTolerance, bool holeDetection, Polygon2D::Paths& outlines, int extrude)
{
    if (m_IsPolygon)
    {
        outlines.resize_initialized(1, Polygon2D::Path(kMemDynamicArray));
        const SharedSpriteRenderData& shared = m_RD.GetSharedData();
        // Mesh positions are already in world units around the pivot, so this branch needs no
        // scaling.
        GenerateOutlineFromMeshData(shared.indices, shared.vertices, outlines[0]);
        return;
    }
    // The scale below would have no usable value; outlines is left as it came in.
    if (!(m_PixelsToUnits > 0.0f))
        return;
    const uint32_t pushOut = extrude < 0 ? m_Extrude : uint32_t(extrude);
    // Only the paths are wanted, so the mesh, covered rectangle and transform outputs are null and
    // the sprite's own render data stays unchanged.
    GenerateSpriteOutline(m_RD.texture, m_PixelsToUnits, m_Rect, m_Offset, detail, alphaTolerance, holeDetection, pushOut, 1, true, &outlines, nullptr,
                          nullptr, nullptr, nullptr);
    const float scale = 1.0f / m_PixelsToUnits;
    for (Polygon2D::Path& path : outlines)
        for (Vector2f& point : path)
            point = Vector2f(point.x * scale, point.y * scale);
}

void Sprite::ReloadAll()
{
    dynamic_array<Object*> sprites(kMemTempAlloc);
    Object::FindObjectsOfType(Sprite::GetClassIDStatic(), sprites, false);
    // Only marks the sprites; the UVs change when CalculateUVsIfNeeded is next called on each one.
    for (Object* object : sprites)
        static_cast<Sprite*>(object)->m_RD.SetDirty();
}

void GetAABBVerticesForSprite(const AABB& box, Vector3f out[4])
{
    const Vector3f& c = box.GetCenter();
    const Vector3f& e = box.GetExtent();
    // The extent is half the size, so centre plus or minus extent reaches the edges. The order is
    // bottom-left, bottom-right, top-left, top-right: row by row, not around the outline, so
    // joining them in sequence would cross the face.
    out[0] = Vector3f(c.x - e.x, c.y - e.y, c.z);
    out[1] = Vector3f(c.x + e.x, c.y - e.y, c.z);
    out[2] = Vector3f(c.x - e.x, c.y + e.y, c.z);
    out[3] = Vector3f(c.x + e.x, c.y + e.y, c.z);
}

void RegisterClass_Sprite()
{
    RegisterInitializeClassCallback(Sprite::GetClassIDStatic(), &Sprite::RegisterClass, nullptr, nullptr, nullptr);
}
