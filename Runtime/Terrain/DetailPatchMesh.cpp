// One mesh per detail patch and render mode: the objects of every layer of
// that mode, thinned by density in ordered-dither order, scattered inside
// their cells by a generator seeded from the cell (so a rebuild gives the
// same objects), set on the terrain and sized and tinted with noise.
#include <algorithm>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/PerlinNoise.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Turns the object counts stored in a patch into one mesh for a render mode. A counting pass
    // applies the density and the vertex cap and yields a budget of objects for each layer.
    // BuildMesh uses its totals to decide whether a mesh is needed at all; GenerateMesh repeats
    // the pass to get the budgets, then scatters the objects and fills the vertex arrays. Both
    // passes must use the same layer filter and dither rule, or arrays and contents would
    // disagree. The shared random generator is reseeded for a cell before its objects are placed,
    // so results do not depend on earlier calls.
    ProfilerInformation gBuildPatchMesh("Terrain.Details.BuildPatchMesh", 0);

    const int kDetailMeshHideFlags = 61;

    // Objects in a cell: c' x density plus the dither threshold, truncated.
    int CellObjectCount(int limitedCount, int cx, int cy, float density)
    {
        // The 8 x 8 table repeats across the patch. The factor 0.015625 is 1/64, so the threshold
        // decides in which cells a fraction rounds up: 3 objects at density 0.5 give 1.5, which
        // becomes 2 where d is 33 or more and 1 elsewhere.
        const int d = DetailDatabase::kDitherTable[cy & 7][cx & 7];
        return int((float(d) - 0.5f) * 0.015625f + float(limitedCount) * density);
    }

    ColorRGBA32 Modulate(const ColorRGBA32& a, const ColorRGBA32& b)
    {
        // Adding 1 before the shift makes 255 an exact identity: 200 x 256 >> 8 stays 200, while
        // 200 x 129 >> 8 gives 100 and a factor of 0 gives 0.
        return ColorRGBA32(uint8_t((a.r * (b.r + 1)) >> 8), uint8_t((a.g * (b.g + 1)) >> 8), uint8_t((a.b * (b.b + 1)) >> 8),
                           uint8_t((a.a * (b.a + 1)) >> 8));
    }

    bool Participates(const DetailPrototype& prototype, DetailRenderMode mode)
    {
        // Refusing prototypes without vertices also protects both passes, which divide by the
        // vertex count.
        return prototype.renderMode == mode && !prototype.vertices.empty();
    }
}

void DetailDatabase::ComputeVertexAndTriangleCount(DetailPatch& patch, DetailRenderMode mode, float density, int* vertexCount, int* indexCount,
                                                   int* layerBudgets)
{
    *vertexCount = 0;
    *indexCount = 0;
    const int s = m_PatchSamples;
    const size_t cells = size_t(s) * size_t(s);
    for (size_t k = 0; k < patch.layerIndices.size(); ++k)
    {
        // Cleared before the filter, so a skipped layer still has a defined budget of 0. The
        // optional array needs one entry for each of the patch's layers, indexed by local position
        // and not by prototype.
        if (layerBudgets != nullptr)
            layerBudgets[k] = 0;
        const int index = patch.layerIndices[k];
        if (index >= int(m_DetailPrototypes.size()) || !Participates(m_DetailPrototypes[size_t(index)], mode))
            continue;
        const DetailPrototype& prototype = m_DetailPrototypes[size_t(index)];
        const unsigned vpo = unsigned(prototype.vertices.size()), ipo = unsigned(prototype.triangles.size());
        unsigned sum = 0;
        // The layers lie one after another, s x s bytes each: with 8 samples, local layer 1 starts
        // at byte 64.
        const uint8_t* counts = &patch.numberOfObjects[k * cells];
        for (int cy = 0; cy < s; ++cy)
            for (int cx = 0; cx < s; ++cx)
                sum += unsigned(std::max(0, CellObjectCount(counts[size_t(cy) * size_t(s) + size_t(cx)], cx, cy, density)));
        // Layers are served in stored order, and earlier ones use up the room of later ones. The
        // division drops partial objects: with 10 vertices left, a four-vertex billboard gets 2
        // objects.
        const unsigned max = (unsigned(kMaxPatchVertices) - unsigned(*vertexCount)) / vpo;
        if (sum > max)
        {
            WarningString("The combined number of detail object vertices in one single patch is exceeding the limit (65k). Try decreasing "
                          "detail density or detail resolution per patch.");
            sum = max;
        }
        if (layerBudgets != nullptr)
            layerBudgets[k] = int(sum);
        *vertexCount += int(sum * vpo);
        *indexCount += int(sum * ipo);
    }
}

Mesh* DetailDatabase::BuildMesh(int x, int y, const Vector3f& terrainSize, DetailRenderMode mode, float density)
{
    PROFILER_AUTO(gBuildPatchMesh, nullptr);
    int vertexCount = 0, indexCount = 0;
    ComputeVertexAndTriangleCount(PatchAt(x, y), mode, density, &vertexCount, &indexCount);
    // Null is a normal result for an empty patch, a density of 0 or a mode none of its layers
    // uses. Otherwise the caller receives a new mesh and has to destroy it.
    if (vertexCount == 0 || indexCount == 0)
        return nullptr;
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    mesh->SetHideFlags(kDetailMeshHideFlags);
    GenerateMesh(*mesh, x, y, terrainSize, mode, density, vertexCount, indexCount);
    return mesh;
}

void DetailDatabase::GenerateMesh(Mesh& mesh, int x, int y, const Vector3f& terrainSize, DetailRenderMode mode, float density, int vertexCount,
                                  int indexCount)
{
    DetailPatch& patch = PatchAt(x, y);
    // Generation keeps to each layer's object budget of the counting pass,
    // so the arrays sized by it are never overrun.
    std::vector<int> budgets(patch.layerIndices.size(), 0);
    int countedVertices = 0, countedIndices = 0;
    ComputeVertexAndTriangleCount(patch, mode, density, &countedVertices, &countedIndices, budgets.data());
    vertexCount = std::min(vertexCount, countedVertices);
    indexCount = std::min(indexCount, countedIndices);

    const size_t vertices = size_t(std::max(vertexCount, 0));
    std::vector<Vector3f> positions(vertices), normals(vertices);
    std::vector<Vector2f> uv0(vertices), uv1(vertices);
    std::vector<ColorRGBA32> colors(vertices);
    // Only billboards carry corner offsets, so the other modes leave this array empty and send no
    // tangents.
    std::vector<Vector4f> tangents(mode == kDetailBillboard ? vertices : 0);
    std::vector<uint16_t> indices(size_t(std::max(indexCount, 0)));

    const Heightmap& heightmap = m_TerrainData->GetHeightmap();
    const int p = m_PatchCount, s = m_PatchSamples;
    const size_t cells = size_t(s) * size_t(s);
    // The side of a cell in normalized terrain coordinates, for example 1/16 for 2 patches of 8
    // samples.
    const float cellSize = 1.0f / (float(p) * float(s));
    int written = 0, writtenIndices = 0;
    float maxHalfWidth = 0.0f, maxHeight = 0.0f;
    for (size_t k = 0; k < patch.layerIndices.size(); ++k)
    {
        const int index = patch.layerIndices[k];
        if (index >= int(m_DetailPrototypes.size()) || !Participates(m_DetailPrototypes[size_t(index)], mode))
            continue;
        const DetailPrototype& prototype = m_DetailPrototypes[size_t(index)];
        const int vpo = int(prototype.vertices.size()), ipo = int(prototype.triangles.size());
        int budget = budgets[k];
        const uint8_t* counts = &patch.numberOfObjects[k * cells];
        for (int cy = 0; cy < s && budget > 0; ++cy)
            for (int cx = 0; cx < s && budget > 0; ++cx)
            {
                const int c = counts[size_t(cy) * size_t(s) + size_t(cx)];
                if (c <= 0)
                    continue;
                // The seed depends on patch, local layer and cell: with p = 2 and s = 8, cell (3,
                // 4) of layer 0 gives 35 in patch (0, 0) and 2061 in patch (1, 0). Since k is the
                // position within the patch, removing an earlier layer moves the objects of later
                // ones.
                m_Random.SetSeed(uint32_t((x * p + y) * 1013 + (int(k) * int(cells) + cy * s + cx)));
                const float uc = float(x) / float(p) + float(cx) / (float(p) * float(s));
                const float vc = float(y) / float(p) + float(cy) / (float(p) * float(s));
                // The room left is applied before the density, unlike in the counting pass. With
                // room for 100 objects at density 0.5, a full cell yields 50, so a layer can end
                // below its budget; the second minimum keeps it from going above.
                const int limited = std::min(c, (kMaxPatchVertices - written) / vpo);
                const int n = std::min(CellObjectCount(limited, cx, cy, density), budget);
                for (int o = 0; o < n; ++o)
                {
                    // The order of draws is part of the result: u, v, then the angle for meshes. A
                    // lower density drops the last objects of a cell and leaves the first ones
                    // where they were.
                    const float u = uc + m_Random.GetFloat() * cellSize;
                    const float v = vc + m_Random.GetFloat() * cellSize;
                    const Vector3f position(u * terrainSize.x, heightmap.GetInterpolatedHeight(u, v), v * terrainSize.z);
                    // Shifts and scales the noise so that -0.69 becomes 0 and 0.793 becomes 1,
                    // without clamping. The same value drives both colour and size, so at 1 an
                    // object has the healthy colour and its maximum size.
                    const float noise = (PerlinNoise::Noise(position.x * prototype.noiseSpread, position.z * prototype.noiseSpread) + 0.69f) / 1.483f;
                    const ColorRGBA32 tint(prototype.healthyColor * noise + prototype.dryColor * (1.0f - noise));
                    const Vector3f terrainNormal = heightmap.GetInterpolatedNormal(u, v);
                    if (mode == kDetailBillboard)
                    {
                        const float hw = prototype.minWidth / 2.0f + (prototype.maxWidth - prototype.minWidth) / 2.0f * noise;
                        const float h = prototype.minHeight + (prototype.maxHeight - prototype.minHeight) * noise;
                        // The order must match the prototype's vertices, because UVs and colours
                        // are copied by the same index.
                        const Vector2f corners[4] = {Vector2f(-hw, 0.0f), Vector2f(-hw, h), Vector2f(hw, h), Vector2f(hw, 0.0f)};
                        for (int i = 0; i < vpo; ++i)
                        {
                            // All vertices of a billboard sit on the same ground point; the
                            // tangent tells the shader how far to move each corner.
                            positions[size_t(written + i)] = position;
                            tangents[size_t(written + i)] = Vector4f(corners[i & 3].x, corners[i & 3].y, 0.0f, 0.0f);
                            normals[size_t(written + i)] = terrainNormal;
                        }
                        maxHalfWidth = std::max(maxHalfWidth, hw);
                        maxHeight = std::max(maxHeight, h);
                    }
                    else
                    {
                        const float angle = m_Random.GetFloat() * 6.283185f;
                        const Quaternionf rotation = AxisAngleToQuaternionSafe(Vector3f(0.0f, 1.0f, 0.0f), angle);
                        const float w = (1.0f - noise) * prototype.minWidth + noise * prototype.maxWidth;
                        const float h = (1.0f - noise) * prototype.minHeight + noise * prototype.maxHeight;
                        Matrix4x4f trs;
                        trs.SetTRS(position, rotation, Vector3f(w, h, w));
                        for (int i = 0; i < vpo; ++i)
                        {
                            positions[size_t(written + i)] = trs.MultiplyPoint3(prototype.vertices[size_t(i)]);
                            // Grass takes the ground's normal for the whole object and so is lit
                            // like the terrain below it. Other meshes keep their own normals,
                            // turned by the rotation but not scaled.
                            normals[size_t(written + i)] = mode == kDetailMeshGrass ? terrainNormal : RotateVectorByQuat(rotation, prototype.normals[size_t(i)]);
                        }
                    }
                    for (int i = 0; i < vpo; ++i)
                    {
                        uv1[size_t(written + i)] = Vector2f(u, v);
                        uv0[size_t(written + i)] = prototype.uvs[size_t(i)];
                        colors[size_t(written + i)] = Modulate(prototype.colors[size_t(i)], tint);
                    }
                    // Prototype indices count from 0 and are shifted by the vertices already
                    // written, so this must run before written advances. The vertex cap is what
                    // keeps the sum within 16 bits.
                    for (int i = 0; i < ipo; ++i)
                        indices[size_t(writtenIndices + i)] = uint16_t(prototype.triangles[size_t(i)] + written);
                    written += vpo;
                    writtenIndices += ipo;
                    budget--;
                }
            }
    }

    mesh.Clear(true);
    // Lengths come from what was written, not from the array sizes, because generation may stop
    // short of the count and leave unused entries at the end.
    mesh.SetVertices(positions.data(), size_t(written));
    mesh.SetColors(colors.data(), size_t(written));
    mesh.SetNormals(normals.data(), size_t(written));
    mesh.SetUv(0, uv0.data(), size_t(written));
    mesh.SetUv(1, uv1.data(), size_t(written));
    if (mode == kDetailBillboard)
        mesh.SetTangents(tangents.data(), size_t(written));
    mesh.SetIndices(indices.data(), size_t(writtenIndices), 0, kPrimitiveTriangles, true);
    // Has to name the same channels as the setters above, with the tangent added under the same
    // condition.
    uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor) |
        (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    if (mode == kDetailBillboard)
        channels |= 1u << kShaderChannelTangent;
    mesh.SetChannelsDirty(channels, true);
    mesh.RecalculateBounds();
    if (mode == kDetailBillboard)
    {
        // The quads grow in the shader: the bounds make room for them.
        AABB bounds = mesh.GetLocalAABB();
        // For a half width of 0.5 and a height of 2 the margin is 2. The box then rises by 1 and
        // grows by 1 vertically, so it reaches from the lowest base point to 2 above the highest.
        const float margin = std::max(maxHalfWidth, maxHeight);
        bounds.GetCenter().y += maxHeight / 2.0f;
        bounds.GetExtent() += Vector3f(margin, maxHeight / 2.0f, margin);
        mesh.SetBounds(bounds);
    }
}
