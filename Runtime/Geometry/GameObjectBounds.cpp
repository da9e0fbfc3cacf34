#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform/Transform.h"

namespace
{
    // Skinned mesh renderers keep bounds that follow their bones.
    const ClassIDType kSkinnedMeshRendererClassID = 137;

    bool HasExtent(const AABB& box) { return box.GetExtent() != Vector3f::zero; }
}

bool CalculateWorldAABB(GameObject& gameObject, AABB& out)
{
    if (Renderer* renderer = gameObject.QueryComponent<Renderer>())
    {
        const AABB& world = renderer->GetTransformInfo().worldAABB;
        if (HasExtent(world))
        {
            out = world;
            return true;
        }
    }
    out = AABB::zero;
    return false;
}

AABB CalculateWorldAABB(GameObject& gameObject)
{
    AABB box;
    CalculateWorldAABB(gameObject, box);
    return box;
}

bool CalculateLocalAABB(GameObject& gameObject, AABB& out)
{
    if (Renderer* renderer = gameObject.QueryComponent<Renderer>())
    {
        const TransformInfo& info = renderer->GetTransformInfo();
        if (HasExtent(info.localAABB))
        {
            // The renderer's world matrix is not always the object's own
            // (statically batched renderers use their root's).
            Matrix4x4f toObject = gameObject.GetComponentTransform().GetWorldToLocalMatrix();
            toObject *= info.worldMatrix;
            TransformAABB(info.localAABB, toObject, out);
            return true;
        }
    }
    out = AABB::zero;
    return false;
}

bool CalculateAABBCornerVertices(GameObject& gameObject, Vector3f corners[8])
{
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    if (renderer == nullptr)
        return false;
    const TransformInfo& info = renderer->GetTransformInfo();
    if (renderer->IsDerivedFrom(kSkinnedMeshRendererClassID))
    {
        info.worldAABB.CalculateVertices(corners);
        return HasExtent(info.worldAABB);
    }
    // The local box lives in the space of the renderer's world matrix: the
    // object's own for most renderers, the batch root's for statically
    // batched ones.
    Vector3f local[8];
    info.localAABB.CalculateVertices(local);
    TransformPoints3x4(info.worldMatrix, local, corners, 8);
    return HasExtent(info.localAABB);
}
