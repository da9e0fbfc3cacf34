/*
 * Turns a ray hit into a texture coordinate. On a mesh collider the coordinates of the hit
 * triangle's three vertices are blended by the barycentric weights; on a terrain the hit's
 * horizontal offset from the terrain's position is scaled by its cached inverse size. Whatever
 * cannot be read gives (0, 0).
 */
#include "Runtime/Dynamics/RaycastTexcoord.h"

#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/TerrainCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"

Vector2f CalculateRaycastTexcoord(const Collider* collider, const Vector2f& barycentric, const Vector3f& point, uint32_t triangle,
                                  int channel)
{
    const Vector2f none(0.0f, 0.0f);
    if (collider == nullptr)
        return none;
    if (const MeshCollider* meshCollider = dynamic_cast<const MeshCollider*>(collider))
    {
        const Mesh* mesh = meshCollider->GetSharedMesh();
        uint32_t index[3];
        if (mesh == nullptr || !mesh->ExtractTriangle(triangle, index))
            return none;
        const VertexData& vertices = mesh->GetVertexData();
        // Channel 1 falls back to the first coordinate set when the mesh has no second one; any
        // other channel value reads the first set.
        int uvChannel;
        if (channel == 1 && vertices.HasChannel(kShaderChannelTexCoord1))
            uvChannel = kShaderChannelTexCoord1;
        else if (vertices.HasChannel(kShaderChannelTexCoord0))
            uvChannel = kShaderChannelTexCoord0;
        else
            return none;
        const StrideIterator<Vector2f> uv = mesh->GetChannelBegin<Vector2f>(uvChannel, kChannelFormatFloat, 2);
        const uint32_t count = mesh->GetVertexCount();
        if (uv.GetPointer() == nullptr || index[0] >= count || index[1] >= count || index[2] >= count)
            return none;
        // The three weights add up to 1: u = 0.25 and v = 0.25 leave 0.5 for the first vertex, so
        // corners (0, 0), (1, 0), (0, 1) give (0.25, 0.25).
        const float u = barycentric.x, v = barycentric.y;
        return uv[index[0]] * (1.0f - u - v) + uv[index[1]] * u + uv[index[2]] * v;
    }
    if (const TerrainCollider* terrain = dynamic_cast<const TerrainCollider*>(collider))
    {
        const Vector3f p = terrain->GetComponentTransform().GetPosition();
        const Vector3f& inverse = terrain->GetCachedInvSize();
        return Vector2f((point.x - p.x) * inverse.x, (point.z - p.z) * inverse.z);
    }
    return none;
}
