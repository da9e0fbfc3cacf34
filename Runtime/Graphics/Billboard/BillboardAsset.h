#pragma once
// BillboardAsset (class 226): the flat outline of a distant object (a
// tree's last level of detail, say) and the atlas of images its shader
// picks from by viewing angle. The geometry lives in a counted
// SharedBillboardData that render nodes and geometry jobs hold while the
// main thread goes on; every change first gives the asset a private copy
// when anyone else holds it, so a holder never sees it change.
//
// Damaged geometry: the batch copies indices two at a time, so an odd index
// count, or an index at or past the vertex count, would read or leave
// vertices outside the outline. Such geometry is refused where it arrives
// (loading, SetIndices, SetVertices): one error with the asset, and the
// asset then offers nothing to draw (IsDrawable) while it keeps its stored
// arrays unchanged. Main thread only.
#include <cstdint>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Material;
class MessageIdentifier;

class SharedBillboardData : public ThreadSharedObject
{
public:
    SharedBillboardData() : imageTexCoords(kMemTerrain), vertices(kMemTerrain), indices(kMemTerrain) {}
    SharedBillboardData(const SharedBillboardData& other);

    float width = 0.0f;
    float height = 0.0f;
    // The lower edge's height above the object's origin.
    float bottom = 0.0f;
    // Per image (x, y, width, height) in the atlas; a negative width and
    // height mark an image stored rotated.
    dynamic_array<Vector4f> imageTexCoords;
    // The outline's corners in billboard space.
    dynamic_array<Vector2f> vertices;
    // Triangles; an even count of indices below the vertex count.
    dynamic_array<uint16_t> indices;
};

class BillboardAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(BillboardAsset, NamedObject, 226, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef ListNode<Object> ObjectUserNode;

    BillboardAsset(const MemLabelId& label, ObjectCreationMode mode);
    ~BillboardAsset() override;

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    // A changed size tells every user ("OnDidModifyBillboardBounds").
    float GetWidth() const { return m_Data->width; }
    void SetWidth(float width);
    float GetHeight() const { return m_Data->height; }
    void SetHeight(float height);
    float GetBottom() const { return m_Data->bottom; }
    void SetBottom(float bottom);

    int GetNumImages() const { return int(m_Data->imageTexCoords.size()); }
    int GetNumVertices() const { return int(m_Data->vertices.size()); }
    int GetNumIndices() const { return int(m_Data->indices.size()); }
    void SetImages(const Vector4f* texCoords, size_t count);
    void SetVertices(const Vector2f* vertices, size_t count);
    // False, with one error and the indices stored as given, when the
    // geometry is refused (see the header's note).
    bool SetIndices(const uint16_t* indices, size_t count);
    const SharedBillboardData& GetData() const { return *m_Data; }

    // Centre (0, bottom + height / 2, 0), extent (width / 2, height / 2, width / 2).
    AABB GetBounds() const;
    // False while the geometry is refused: renderers then add no node.
    bool IsDrawable() const { return m_Drawable; }
    // One reference taken for the caller.
    SharedBillboardData* AcquireBillboardData() const;

    PPtr<Material> GetMaterial() const { return m_Material; }
    void SetMaterial(PPtr<Material> material) { m_Material = material; }

    // Billboard renderers that show this asset (they link themselves).
    void AddObjectUser(ObjectUserNode& node) { m_ObjectUsers.push_back(node); }

private:
    SharedBillboardData& Unshare();
    void NotifyObjectUsers(const MessageIdentifier& message);
    // Checks the geometry; logs and clears m_Drawable when it is refused.
    bool ValidateGeometry();

    SharedBillboardData* m_Data;
    PPtr<Material> m_Material;
    bool m_Drawable = true;
    List<ObjectUserNode> m_ObjectUsers;
};
