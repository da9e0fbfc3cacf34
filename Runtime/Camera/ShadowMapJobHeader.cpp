/*
 * Turns one light's culled shadow casters into what rendering its shadow map needs: texture size
 * and format, casters with their material parts, and light matrices. PrepareShadowMaps waits for
 * the caster culling, creates a header, fills its node queue and runs the prepare job on it. The
 * job extracts the casters first, because the cascades of a directional light are fitted around
 * their bounds. Point lights get a view per cube face, spot lights one projection, directional
 * lights cascades laid out in tiles. The header carries all state from step to step and only
 * borrows the receiver box.
 */
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
    const ProfilerInformation kPrepareShadowmapMarker("Shadows.PrepareShadowmap");
    const ProfilerInformation kPrepareJobMarker("Shadows.PrepareJob");
    const ProfilerInformation kExtractCastersMarker("Shadows.ExtractCasters");
    const ProfilerInformation kCullingCallbacksMarker("Shadows.CullingCallbacks");

    // The light-space origin sits this far behind the casters (in half diagonals).
    const float kLightOriginBackOff = 1.2f;
    // The camera is placed behind the box centre by this much of half its depth.
    const float kCascadeCameraBackOff = 1.1f;
    // Extra texels around each cascade when tiles sit side by side, so filtering does not reach the neighbour.
    const float kCascadeBorderTexels = 10.0f;

    Vector3f Column3(const Matrix4x4f& m, int c)
    {
        return Vector3f(m.Get(0, c), m.Get(1, c), m.Get(2, c));
    }

    // A matrix whose columns are the axes and the origin.
    Matrix4x4f MatrixFromAxes(const Vector3f& x, const Vector3f& y, const Vector3f& z, const Vector3f& origin)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        const Vector3f* columns[4] = {&x, &y, &z, &origin};
        for (int c = 0; c < 4; ++c)
        {
            m.Get(0, c) = columns[c]->x;
            m.Get(1, c) = columns[c]->y;
            m.Get(2, c) = columns[c]->z;
        }
        return m;
    }

    // Gives a times b, so on a point b acts first and a last; the matrix chains below rely on this
    // order.
    Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        Matrix4x4f result = a;
        result *= b;
        return result;
    }

    Matrix4x4f ZeroMatrix()
    {
        Matrix4x4f m;
        for (float& e : m.m_Data)
            e = 0.0f;
        return m;
    }

    // Near plane of a point or spot light's shadow projection.
    float LocalShadowNearPlane(const ShadowLightSnapshot& light)
    {
        // The light's own near plane counts only above a floor of one percent of the range, itself
        // capped at 0.1: a range of 5 gives a floor of 0.05, a range of 50 gives 0.1.
        return std::max(light.nearPlane, std::min(0.01f * light.range, 0.1f));
    }

    // Copies the light into the header, so the prepare steps read the copy and not the active
    // light. Where shared light data exists, its range replaces the active light's; the biases,
    // near plane and instance ID come from there alone and otherwise keep their initial values.
    void SnapshotLight(ShadowMapJobHeader& header, const ActiveLight& active)
    {
        ShadowLightSnapshot& s = header.light;
        s.type = active.lightType;
        s.range = active.range;
        s.shadowType = active.shadowType;
        s.position = active.position;
        s.forward = active.direction;
        s.right = Column3(active.localToWorld, 0);
        s.up = Column3(active.localToWorld, 1);
        s.worldToLocal = active.worldToLocal;
        s.spotAngle = active.spotAngle;
        if (header.sharedLight != nullptr)
        {
            const SharedLightData& data = *header.sharedLight;
            s.range = data.GetRange();
            s.bias = data.m_Shadows.m_Bias;
            s.normalBias = data.m_Shadows.m_NormalBias;
            s.nearPlane = data.m_Shadows.m_NearPlane;
            s.instanceID = data.m_OwnerInstanceID;
        }
    }

    // What a material's sub-shader choice gave, for the materials met last:
    // casters share a handful of materials, and the choice (shader,
    // sub-shader, whether it has a shadow-caster pass) is the same for each
    // of their nodes within one preparation.
    class CasterMaterialCache
    {
    public:
        // Null shader: the material has no shadow-caster part.
        struct Entry
        {
            // Null marks a slot not used yet. A slot is overwritten but not emptied again, which
            // the probing in Find depends on.
            const SharedMaterialData* material = nullptr;
            Shader* shader = nullptr;
            int subShader = -1;
        };

        explicit CasterMaterialCache(const ShaderReplaceData& replace) : m_Replace(replace) {}

        // The entry returned is good until the next call, which may overwrite its slot with
        // another material.
        const Entry& Find(const SharedMaterialData& material)
        {
            // Multiplicative hashing: the allocator spaces materials evenly, so
            // their low address bits alone would put them all in one slot.
            // Two materials of one slot would evict each other node after
            // node, so the following slots are tried too (up to the table's
            // size when it holds that many); a full table evicts the home slot.
            const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(&material));
            // The top 4 bits of the 64-bit product choose the home slot, 0 to 15.
            const unsigned home = unsigned((address * 0x9E3779B97F4A7C15ull) >> (64 - kEntryBits));
            Entry* slot = &m_Entries[home];
            for (unsigned probe = 0; probe < kEntries; ++probe)
            {
                // The mask wraps the probe around the table: from home slot 14 it tries 14, 15, 0,
                // 1 and so on.
                Entry& candidate = m_Entries[(home + probe) & (kEntries - 1)];
                if (candidate.material == &material)
                    return candidate;
                if (candidate.material == nullptr)
                {
                    // New materials take the first free slot after their home, so reaching a free
                    // one proves that this material is not stored further along.
                    slot = &candidate;
                    break;
                }
            }
            Entry& entry = *slot;
            // The entry is claimed before the checks below, so a material without a shadow-caster
            // pass is remembered with a null shader and not worked out again for the next node.
            entry.material = &material;
            entry.shader = nullptr;
            entry.subShader = -1;
            Shader* shader = m_Replace.replacementShader != nullptr ? m_Replace.replacementShader : material.shader;
            if (shader == nullptr)
                return entry;
            const int subShader = CalculateSubShaderIndexToUse(material.shader, m_Replace, material);
            int passIndex = 0;
            // The index is tested for being negative before it is used to ask for the pass. Only
            // the pass's existence matters here; passIndex is thrown away.
            if (subShader < 0 || shader->GetShadowCasterPassToUse(subShader, passIndex) == nullptr)
                return entry;
            entry.shader = shader;
            entry.subShader = subShader;
            return entry;
        }

    private:
        // The size must stay a power of two, because Find wraps with a mask and takes exactly
        // kEntryBits bits of the hash.
        enum { kEntryBits = 4, kEntries = 1 << kEntryBits };
        // Just a reference: the replacement data must live as long as the cache, as the local in
        // ExtractCasters does.
        const ShaderReplaceData& m_Replace;
        Entry m_Entries[kEntries];
    };

    // Whether growing outer by box would leave it as it is.
    bool Encloses(const MinMaxAABB& outer, const AABB& box)
    {
        // The comparisons include equality, so a box that only touches the outer faces from inside
        // still counts as enclosed.
        const Vector3f min = box.CalculateMin(), max = box.CalculateMax();
        const Vector3f& outerMin = outer.GetMin();
        const Vector3f& outerMax = outer.GetMax();
        return min.x >= outerMin.x && min.y >= outerMin.y && min.z >= outerMin.z && max.x <= outerMax.x && max.y <= outerMax.y &&
               max.z <= outerMax.z;
    }

    // Walks the node queue once. Each material with a shadow-caster pass becomes a part, and each
    // node with at least one part becomes a caster. For a directional light the walk also grows
    // the box of the casters in view, which PrepareCascade takes its light origin and depth range
    // from.
    void ExtractCasters(ShadowMapJobHeader& header)
    {
        PROFILER_AUTO(kExtractCastersMarker, nullptr);
        const RenderNodeQueue& queue = header.renderNodeQueue;
        const ShaderReplaceData replace = {header.cameraData.replacementShader, header.cameraData.replacementTagID};
        CasterMaterialCache materials(replace);
        const bool directional = header.light.type == kLightDirectional;
        MinMaxAABB outOfView;
        // The box must start out empty: the test after the loop takes an invalid box to mean that
        // no caster was in view.
        header.casterBoundsInView.Init();
        bool anyInView = false;
        const uint32_t nodeCount = queue.GetRendererNodeCount();
        // Room for a node each, and a part each (more parts grow the array).
        header.casters.reserve(nodeCount);
        header.parts.reserve(nodeCount);
        // The camera's planes laid out for the four-wide test, once.
        OptimizedPlaneGroup viewPlanes[2];
        if (directional)
            PrepareOptimizedPlanes(header.cameraData.cameraFrustumPlanes, 6, viewPlanes);
        for (uint32_t n = 0; n < nodeCount; ++n)
        {
            const RenderNode& node = queue.GetNode(n);
            // A node's parts lie next to each other, so two indices describe them. Indices stay
            // right when the array grows and moves, where pointers would not.
            const int32_t partsBegin = int32_t(header.parts.size());
            const bool twoSided = node.sharedData.flags.GetShadowCastingMode() == kShadowCastingTwoSided;
            for (int m = 0; m < node.materialCount; ++m)
            {
                const SharedMaterialData* material = node.materials != nullptr ? node.materials[m].sharedMaterialData : nullptr;
                if (material == nullptr)
                    continue;
                const CasterMaterialCache::Entry& choice = materials.Find(*material);
                if (choice.shader == nullptr)
                    continue;
                // Without a subset table, material m belongs to sub-mesh m.
                const int subMesh = node.subsetIndices != nullptr ? node.subsetIndices[m] : m;
                const uint64_t keyBits = MakeShadowCasterPartKeyBits(twoSided, uint32_t(material->ownerInstanceID), node.staticBatchIndex != 0,
                                                                     uint32_t(node.geometryID), subMesh);
                header.parts.push_back(ShadowCasterPartData{subMesh, choice.subShader, choice.shader, material, keyBits});
            }
            const int32_t partsEnd = int32_t(header.parts.size());
            // A node that added no part leaves no caster. If that goes for the whole queue, the
            // job stops after extraction.
            if (partsEnd == partsBegin)
                continue;
            const AABB& bounds = node.sharedData.transformInfo.worldAABB;
            // The node index n is stored because skipped nodes make the two numberings differ: if
            // only nodes 0 and 2 cast, caster 1 belongs to node 2.
            header.casters.push_back(ShadowCasterData{bounds, node.lodFade, int32_t(n), 1u, partsBegin, partsEnd});
            if (!directional)
                continue;
            // A caster inside the in-view bounds grown so far changes neither
            // box that matters: the second box only counts when no caster
            // is in view. Casters of a scene crowd together, so most skip the plane test.
            if (anyInView && Encloses(header.casterBoundsInView, bounds))
                continue;
            if (IntersectAABBPlaneBoundsOptimized(bounds, viewPlanes, 6))
            {
                header.casterBoundsInView.Encapsulate(bounds);
                anyInView = true;
            }
            else
                outOfView.Encapsulate(bounds);
        }
        // Casters outside the view can still throw shadows into it. When there are no others,
        // their box is used, since an invalid box would make PrepareCascade give up every cascade.
        if (directional && !header.casterBoundsInView.IsValid())
            header.casterBoundsInView = outOfView;
    }

    void PreparePointFaces(ShadowMapJobHeader& header)
    {
        const ShadowLightSnapshot& light = header.light;
        // Each face view first moves the light to the origin and then turns the world onto the
        // face's axes.
        Matrix4x4f translate;
        translate.SetTranslate(-light.position);
        for (int f = 0; f < kCubeFaceCount; ++f)
        {
            const Vector3f* basis = kCubemapOrthoBases[f];
            Matrix4x4f rows = Matrix4x4f::identity;
            for (int r = 0; r < 3; ++r)
            {
                // The basis vectors go into the rows, so multiplying a point takes its dot product
                // with each axis. As columns they would turn it the opposite way.
                rows.Get(r, 0) = basis[r].x;
                rows.Get(r, 1) = basis[r].y;
                rows.Get(r, 2) = basis[r].z;
            }
            header.faceViews[f] = Multiply(rows, translate);
            // A view looks along its negative z axis, hence the minus sign on the third basis
            // vector.
            header.faceDirections[f] = -basis[2];
            // Ninety degrees at aspect 1 lets the cube faces meet without gaps. The far plane lies
            // one percent past the range, at 10.1 for a range of 10, so geometry right at the
            // range is not clipped.
            header.faceProjections[f].SetPerspective(90.0f, 1.0f, LocalShadowNearPlane(light), 1.01f * light.range);
        }
    }

    void PrepareSpot(ShadowMapJobHeader& header)
    {
        const ShadowLightSnapshot& light = header.light;
        Matrix4x4f flip;
        // The light looks along its positive z axis, while the projection expects what is ahead at
        // negative z, so z is mirrored after the step into light space.
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        header.spotView = Multiply(flip, light.worldToLocal);
        // This is the cotangent of half the cone angle, which is in degrees: a 90 degree spot
        // gives 1, a 60 degree spot about 1.73.
        const float cotangent = 1.0f / std::tan(light.spotAngle * 0.5f * float(M_PI) / 180.0f);
        header.spotProjection.SetPerspectiveCotan(cotangent, LocalShadowNearPlane(light), light.range);
        // The bias matrix stands on the left and so acts last, on projected positions. A spot
        // light fills slot 0 only; the other slots keep the zeros from the constructor.
        header.worldToShadow[0] = Multiply(GetShadowBiasMatrix(), Multiply(header.spotProjection, header.spotView));
    }

    // The valid flag is what later steps go by: it disables the cascade for caster culling and
    // makes FinishCascadeMatrices fill its slot from another cascade. The split sphere is left as
    // the constructor set it.
    void SetInvalidCascade(ShadowCascadeData& cascade)
    {
        cascade.valid = false;
        cascade.lightMatrix = Matrix4x4f::identity;
        cascade.projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f);
    }

    // The fraction of the shadow distance the cascades cover (1 for close fit).
    float CascadeDistanceScale(const ShadowMapJobHeader& header)
    {
        if (header.shadowProjection != 1)
            return 1.0f;
        const ShadowCullData& camera = header.cameraData;
        Matrix4x4f projection, inverse;
        if (camera.orthographic)
            return 1.0f;
        projection.SetPerspective(camera.fieldOfView, camera.aspect, camera.projectionNear, camera.projectionFar);
        if (!Matrix4x4f::Invert_Full(projection, inverse))
            return 1.0f;
        const float* m = inverse.GetPtr();
        // This is the inverse projection applied to (1, 1, 1, 1): adding up each row of the
        // column-major array gives the far upper right corner of the frustum in view space, in
        // homogeneous form.
        const Vector4f corner(m[0] + m[4] + m[8] + m[12], m[1] + m[5] + m[9] + m[13], m[2] + m[6] + m[10] + m[14],
                              m[3] + m[7] + m[11] + m[15]);
        return CalculateStableFitScale(corner, camera.projectionFar, CalculateShadowSphereOffset(camera.orthographic, camera.fieldOfView));
    }

    // Fits one cascade around its slice of the camera frustum. The map's width and height come
    // from the slice, its hull or its sphere, depending on the projection mode; the depth comes
    // from the caster and receiver boxes. The centre is then snapped to texels and the matrices
    // are built from the result.
    void PrepareCascade(ShadowMapJobHeader& header, int c, const Vector3f corners[8], float frustumFraction)
    {
        ShadowCascadeData& cascade = header.cascades[c];
        const ShadowLightSnapshot& light = header.light;
        // The fraction is zero or negative when the scaled shadow distance does not reach past the
        // near plane; there is then no slice to fit.
        if (!header.casterBoundsInView.IsValid() || frustumFraction <= std::numeric_limits<float>::epsilon())
        {
            SetInvalidCascade(cascade);
            return;
        }
        // The splits are fractions of the shadowed part of the frustum and are rescaled to its
        // full depth: with frustumFraction 0.1 and splits at 0.25 and 0.5, the slice runs from
        // 0.025 to 0.05.
        const float sliceNear = frustumFraction * header.splits.fractions[c];
        const float sliceFar = frustumFraction * header.splits.fractions[c + 1];
        cascade.splitNear = sliceNear;
        cascade.splitFar = sliceFar;
        Vector3f slice[8];
        GetFrustumPortion(corners, sliceNear, sliceFar, slice);

        dynamic_array<Vector3f> hull(kMemTempAlloc);
        if (header.shadowProjection == 0)
        {
            // Mode 0 fits the map to a hull made from the slice and the receiver box, so
            // receiverBounds must still be set here. An empty hull drops the cascade.
            CalculateFocusedLightHull(slice, light.forward, *header.receiverBounds, hull);
            if (hull.empty())
            {
                SetInvalidCascade(cascade);
                return;
            }
        }

        // Light space: behind the casters, along the light's axes.
        const MinMaxAABB& casters = header.casterBoundsInView;
        // Half the diagonal is the radius of the sphere around the caster box, so backing off by
        // 1.2 of it puts the origin behind the whole box for any light direction. A box of 6 by 8
        // by 0 has a half diagonal of 5, and the origin lies 6 behind its centre.
        const float halfDiagonal = Magnitude(casters.m_Max - casters.m_Min) * 0.5f;
        const Vector3f origin = casters.CalculateCenter() - light.forward * (halfDiagonal * kLightOriginBackOff);
        const Matrix4x4f lightMatrix = MatrixFromAxes(light.right, light.up, light.forward, origin);
        // Dot products with the axes replace an inverse light matrix. This holds only while the
        // light's axes are at right angles and of unit length.
        auto toLight = [&](const Vector3f& p) {
            const Vector3f d = p - origin;
            return Vector3f(Dot(d, light.right), Dot(d, light.up), Dot(d, light.forward));
        };
        // Receivers widen the depth range but do not move the origin, which comes from the casters
        // alone. Depths can therefore be negative for receivers nearer to the light.
        MinMaxAABB both = casters;
        if (header.receiverBounds != nullptr && header.receiverBounds->IsValid())
            both.Encapsulate(*header.receiverBounds);
        Vector3f boxCorners[8];
        both.CalculateVertices(boxCorners);
        float zMin = std::numeric_limits<float>::infinity(), zMax = -std::numeric_limits<float>::infinity();
        // The extremes of a box along any direction lie at its corners, so these eight points give
        // the exact depth range.
        for (const Vector3f& p : boxCorners)
        {
            const float z = toLight(p).z;
            zMin = std::min(zMin, z);
            zMax = std::max(zMax, z);
        }

        Vector3f sphereCentre;
        float sphereRadius = 0.0f;
        // The sphere is worked out in every mode, because the cascade and its split sphere record
        // it even where it does not size the map.
        CalculateBoundingSphereFromFrustumPoints(slice, sphereCentre, sphereRadius);
        float width = 0.0f, height = 0.0f;
        Vector3f centre;
        if (header.shadowProjection == 1)
        {
            // The sphere around a slice keeps its size however the camera turns, so the texel size
            // stays steady and the snapping below can hold the map still.
            width = height = 2.0f * sphereRadius;
            centre = toLight(sphereCentre);
        }
        else
        {
            MinMaxAABB extent;
            // Mode 0 measures the hull; the remaining modes measure all eight corners of the
            // slice.
            if (header.shadowProjection == 0)
                for (const Vector3f& p : hull)
                    extent.Encapsulate(toLight(p));
            else
                for (const Vector3f& p : slice)
                    extent.Encapsulate(toLight(p));
            width = extent.m_Max.x - extent.m_Min.x;
            height = extent.m_Max.y - extent.m_Min.y;
            centre = extent.CalculateCenter();
        }
        if (header.splits.count > 1)
        {
            // A cascade 100 units wide in a 1000 texel tile grows by 1 unit, ten texels in all and
            // five on each side, as the centre stays where it is.
            width += kCascadeBorderTexels * width / float(header.tileWidth);
            height += kCascadeBorderTexels * height / float(header.tileHeight);
        }
        // The texel size is taken after the border is added. Snapping with the narrower width
        // would step by something other than the map's real texels.
        cascade.texelSize = Vector2f(width / float(header.tileWidth), height / float(header.tileHeight));
        cascade.sphereCentre = sphereCentre;
        cascade.sphereRadius = sphereRadius;

        // Moving the centre by whole texels only keeps the map from swimming as the camera moves.
        const Vector3f snapped = SnapToShadowTexel(Vector3f(centre.x, centre.y, (zMin + zMax) * 0.5f), cascade.texelSize.x,
                                                   cascade.texelSize.y);
        const float halfDepth = (zMax - zMin) * 0.5f;
        // The snapped z is the middle of the depth range, and the camera steps back 1.1 half
        // depths from it. With depths from 0 to 20 the middle is 10 and the camera stands at -1,
        // just before the nearest corner.
        const Vector3f position = origin + light.right * snapped.x + light.up * snapped.y + light.forward * snapped.z -
                                  light.forward * (kCascadeCameraBackOff * halfDepth);
        float nearPlane = 0.0f, farPlane = 0.0f;
        CalculateCascadeDepthRange(zMin, zMax, header.nearPlaneOffset, nearPlane, farPlane);
        cascade.projectionNear = nearPlane;
        cascade.projectionFar = farPlane;
        // The box is symmetric because the camera position already carries the snapped x and y
        // shift.
        cascade.projection.SetOrtho(-width * 0.5f, width * 0.5f, -height * 0.5f, height * 0.5f, nearPlane, farPlane);
        cascade.lightMatrix = lightMatrix;
        // The third axis is minus forward, since a view looks along its negative z; inverting this
        // camera-to-world matrix gives the view.
        const Matrix4x4f cameraMatrix = MatrixFromAxes(light.right, light.up, -light.forward, position);
        Matrix4x4f::Invert_Full(cameraMatrix, cascade.view);
        cascade.viewProjection = Multiply(cascade.projection, cascade.view);
        cascade.finalMatrix = Multiply(GetShadowBiasMatrix(), cascade.viewProjection);
        cascade.valid = true;
        // The w component holds the squared radius, so a point can be tested against the sphere
        // without a square root.
        header.splitSpheres[c] = Vector4f(sphereCentre.x, sphereCentre.y, sphereCentre.z, sphereRadius * sphereRadius);
    }

    void FinishCascadeMatrices(ShadowMapJobHeader& header, int count);

    // Lays out the tiles, fits each cascade and then has caster culling tell which cascades each
    // caster reaches. The fitting must come first, since culling takes the cascades' valid flags
    // and spheres.
    void PrepareDirectional(ShadowMapJobHeader& header)
    {
        const int count = header.splits.count;
        // Two cascades sit side by side, four form a 2 by 2 grid, and other counts use the whole
        // map. A 2048 by 1024 map with two cascades gives two tiles of 1024 by 1024.
        header.gridColumns = count == 2 || count == 4 ? 2 : 1;
        header.gridRows = count == 4 ? 2 : 1;
        header.tileWidth = header.width / header.gridColumns;
        header.tileHeight = header.height / header.gridRows;

        const ShadowCullData& camera = header.cameraData;
        const float range = camera.projectionFar - camera.projectionNear;
        const float k = CascadeDistanceScale(header);
        // Expresses the covered shadow distance as a share of the depth between the near and far
        // planes: near 1, far 101, distance 51 and k 1 give 50 / 100 = 0.5. An empty depth range
        // gives 0, which makes every cascade invalid.
        const float fraction = range > 0.0f ? (k * camera.shadowDistance - camera.projectionNear) / range : 0.0f;
        Vector3f corners[8];
        GetFrustumPoints(camera.clipToWorld, corners);
        // Cascades are numbered row by row, so cascade 3 of 4 is at row 1, column 1.
        // FinishCascadeMatrices works the tile out from the number and must keep to the same
        // order.
        for (int row = 0; row < header.gridRows; ++row)
            for (int column = 0; column < header.gridColumns; ++column)
                PrepareCascade(header, row * header.gridColumns + column, corners, fraction);

        // Each caster learns the cascades it can throw a shadow into.
        ShadowCascadeInfo infos[kMaxShadowCascades];
        for (int c = 0; c < count; ++c)
        {
            // PrepareCascade returns before it sets the sphere of an invalid cascade, so this flag
            // has to keep such a cascade out of the culling.
            infos[c].enabled = header.cascades[c].valid;
            infos[c].minViewDistance = header.splits.distances[c];
            infos[c].maxViewDistance = header.splits.distances[c + 1];
            infos[c].outerSphereCenter = header.cascades[c].sphereCentre;
            infos[c].outerSphereRadius = header.cascades[c].sphereRadius;
        }
        const int casterCount = int(header.casters.size());
        // One cascade without the sphere test: every caster keeps the mask 1 it was extracted with.
        if (count <= 1 && header.shadowProjection != 1)
        {
            FinishCascadeMatrices(header, count);
            return;
        }
        dynamic_array<AABB> bounds(kMemTempAlloc);
        dynamic_array<uint8_t> masks(kMemTempAlloc);
        bounds.resize_uninitialized(size_t(casterCount));
        masks.resize_uninitialized(size_t(casterCount));
        // The culling takes a plain array of boxes, and the resize above leaves it unset, so each
        // element has to be written before the call.
        for (int i = 0; i < casterCount; ++i)
            bounds[size_t(i)] = header.casters[size_t(i)].worldAABB;
        // This matrix holds the light's axes alone; unlike a cascade's lightMatrix it has no
        // origin behind the casters.
        const Matrix4x4f lightMatrix = MatrixFromAxes(header.light.right, header.light.up, header.light.forward, Vector3f(0, 0, 0));
        CullDirectionalCascades(bounds.data(), masks.data(), casterCount, infos, count, lightMatrix, header.light.forward, header.cameraData,
                                header.shadowProjection);
        // A mask of 5 means cascades 0 and 2. A caster with mask 0 stays in the list, so caster
        // indices do not shift.
        for (int i = 0; i < casterCount; ++i)
            header.casters[size_t(i)].visibleCascades = masks[size_t(i)];
        FinishCascadeMatrices(header, count);
    }

    // World-to-shadow matrices of the valid cascades in their tiles; the
    // other slots take the first valid one.
    void FinishCascadeMatrices(ShadowMapJobHeader& header, int count)
    {
        int firstValid = -1;
        for (int c = 0; c < kMaxShadowCascades; ++c)
        {
            header.worldToShadow[c] = ZeroMatrix();
            if (c >= count || !header.cascades[c].valid)
                continue;
            const int column = c % header.gridColumns, row = c / header.gridColumns;
            Matrix4x4f tile = Matrix4x4f::identity;
            // Shrinks the map's 0 to 1 range to one tile and moves it there. For cascade 3 of 4
            // the scale and offset are both 0.5, so the coordinate 0.5 becomes 0.75 in x and in y.
            tile.Get(0, 0) = 1.0f / float(header.gridColumns);
            tile.Get(0, 3) = float(column) / float(header.gridColumns);
            tile.Get(1, 1) = 1.0f / float(header.gridRows);
            tile.Get(1, 3) = float(row) / float(header.gridRows);
            header.worldToShadow[c] = Multiply(tile, header.cascades[c].finalMatrix);
            if (firstValid < 0)
                firstValid = c;
        }
        // With one valid cascade no slot is left at zero, so a lookup through an unused slot still
        // gets a usable matrix. With none valid, every slot stays zero.
        if (firstValid >= 0)
            for (int c = 0; c < kMaxShadowCascades; ++c)
                if (c >= count || !header.cascades[c].valid)
                    header.worldToShadow[c] = header.worldToShadow[firstValid];
    }
}

ShadowMapJobHeader::ShadowMapJobHeader(SharedLightData* shared) : sharedLight(shared)
{
    // The header holds its own reference to the light data until its destructor runs.
    if (sharedLight != nullptr)
        sharedLight->AddRef();
    // A squared radius of minus infinity contains no point, so a slot without a fitted cascade
    // matches nothing.
    for (Vector4f& sphere : splitSpheres)
        sphere = Vector4f(0.0f, 0.0f, 0.0f, -std::numeric_limits<float>::infinity());
    for (Matrix4x4f& m : worldToShadow)
        m = ZeroMatrix();
}

ShadowMapJobHeader::~ShadowMapJobHeader()
{
    // The wait comes first, so that no prepare work still uses the queue or the light data while
    // they are taken down.
    SyncFence(prepareFence);
    renderNodeQueue.Cleanup();
    if (sharedLight != nullptr)
        sharedLight->Release();
}

// Headers come from the temporary job allocator with 16 byte alignment; operator delete must name
// the same label.
void* ShadowMapJobHeader::operator new(size_t size)
{
    return KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, size, 16);
}

void ShadowMapJobHeader::operator delete(void* pointer)
{
    KORVI_FREE(kMemTempJobAlloc, pointer);
}

// Gathers the engine-wide settings into a plain struct, so CreateShadowMapJobHeader takes them as
// an argument. Where a manager does not exist, its fields keep their defaults.
ShadowMapPrepareSettings ShadowMapPrepareSettings::FromEngine()
{
    ShadowMapPrepareSettings s;
    if (const QualitySettings* quality = GetQualitySettingsPtr())
    {
        const QualitySettings::QualitySetting& q = quality->GetCurrent();
        s.shadowProjection = q.shadowProjection;
        s.cascades.cascades = q.shadowCascades;
        s.cascades.split2 = q.shadowCascade2Split;
        s.cascades.split4 = q.shadowCascade4Split;
        s.nearPlaneOffset = q.shadowNearPlaneOffset;
        s.qualityShadows = q.shadows;
        s.qualityShadowDistance = q.shadowDistance;
        s.qualityShadowResolution = q.shadowResolution;
    }
    if (GraphicsSettings* graphics = GetGraphicsSettingsPtr())
        s.cascades.tierCascades = graphics->GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps;
    if (const BuildSettings* build = GetBuildSettingsPtr())
    {
        s.hasShadows = build->hasShadows;
        s.hasSoftShadows = build->hasSoftShadows;
    }
    // FitShadowMapIntoBudget is given this sum of render texture and buffer bytes; it is kept in
    // 64 bits because it can pass the 32-bit range.
    s.deviceAllocatedBytes = GetCreatedRenderTextureBytes() + int64_t(GetGfxDevice().GetTotalBufferBytes());
    return s;
}

// Settles the map's size and format before any node is extracted, so a light that can get no map
// costs little. Returns null for an empty receiver box or when no texture can be chosen within the
// budget.
ShadowMapJobHeader* CreateShadowMapJobHeader(const ShadowCullData& camera, const ActiveLight& light, SharedLightData* sharedLight,
                                             const MinMaxAABB& receivers, const ShadowMapPrepareSettings& settings, const GraphicsCaps& caps)
{
    if (!receivers.IsValid())
        return nullptr;
    ShadowMapJobHeader* header = new ShadowMapJobHeader(sharedLight);
    // The caller's box outlives the prepare job, which runs before this returns.
    header->receiverBounds = &receivers;
    header->cameraData = camera;
    const int finalResolution = sharedLight != nullptr ? sharedLight->GetFinalShadowResolution() : settings.qualityShadowResolution;
    header->resolutionShift = CalculateShadowResolutionShift(finalResolution);
    header->customResolution = sharedLight != nullptr ? sharedLight->m_Shadows.m_CustomResolution : 0;

    // The splits have to be known before the texture is chosen, because their count goes into that
    // choice.
    CalculateShadowCascadeSplits(light.lightType, camera.orthographic, settings.cascades, camera.nearPlane, camera.shadowDistance,
                                 header->splits);
    header->shadowProjection = settings.shadowProjection;
    if (header->shadowProjection == 1)
    {
        header->stableFitCameraMatrices[0] = camera.cameraToWorld;
        header->stableFitCameraMatrices[1] = camera.projectionMatrix;
    }
    header->tierCascades = settings.cascades.tierCascades;
    header->hasShadows = settings.hasShadows;
    header->hasSoftShadows = settings.hasSoftShadows;
    header->qualityShadows = settings.qualityShadows;
    header->shadowDistance = settings.qualityShadowDistance;
    header->nearPlaneOffset = settings.nearPlaneOffset;

    ShadowMapSizeInput size;
    size.lightType = light.lightType;
    size.customResolution = header->customResolution;
    size.resolutionShift = header->resolutionShift;
    size.lightRectWidth = light.screenRect.width;
    size.lightRectHeight = light.screenRect.height;
    // With two eye rectangles the larger of each side is taken, so the sides may come from
    // different eyes: 300 by 200 and 280 by 220 give 300 by 220.
    if (camera.stereo && light.stereoRects)
    {
        size.lightRectWidth = std::max(size.lightRectWidth, light.screenRectRight.width);
        size.lightRectHeight = std::max(size.lightRectHeight, light.screenRectRight.height);
    }
    size.cameraPixelWidth = camera.cameraPixelWidth;
    size.cameraPixelHeight = camera.cameraPixelHeightFloat;
    ShadowMapTextureDesc desc;
    // The order of the two tests matters: the budget step works on the description that the choice
    // has just filled.
    if (!ChooseShadowMapTexture(light.lightType, header->splits.count, CalculateShadowMapSize(size, caps), caps, desc) ||
        !FitShadowMapIntoBudget(desc, caps, settings.deviceAllocatedBytes))
    {
        header->Release();
        return nullptr;
    }
    header->width = desc.width;
    header->height = desc.height;
    header->format = desc.format;
    header->cube = desc.cube;
    // The prepare job reads the light's type, axes and range from this copy, so it must be taken
    // before the job runs.
    SnapshotLight(*header, light);
    return header;
}

void ExecuteShadowMapPrepareJob(ShadowMapJobHeader& header)
{
    PROFILER_AUTO(kPrepareJobMarker, nullptr);
    ExtractCasters(header);
    // Without casters the matrices keep their zeros from the constructor, and nothing is fitted
    // around an empty box.
    if (header.casters.empty())
        return;
    switch (header.light.type)
    {
        case kLightPoint:
            PreparePointFaces(header);
            break;
        case kLightSpot:
            PrepareSpot(header);
            break;
        case kLightDirectional:
            PrepareDirectional(header);
            break;
        default:
            break;
    }
}

// For each renderer type with a registered callback, gathers the surviving casters of that type
// from all visible lists and reports them in a single call. The call is made even when no caster
// of the type was found.
void SendCullingCallbacks(const CullingOutput& output, const ShadowCullData& cullData, const SharedLightData& light)
{
    PROFILER_AUTO(kCullingCallbacksMarker, nullptr);
    const SceneCullingParameters* parameters = cullData.sceneCullParameters;
    Camera* camera = GetCurrentCameraPtr();
    if (parameters == nullptr || camera == nullptr)
        return;
    for (int type = 0; type < kRendererTypeCount; ++type)
    {
        const RendererCullingCallbackArray& callbacks = RenderCallbacks::Get().shadowCasterCullingCallbacks[type];
        if (callbacks.GetNumRegistered() == 0)
            continue;
        dynamic_array<BaseRenderer*> casters(kMemTempAlloc);
        for (int list = 0; list < kVisibleListCount; ++list)
        {
            const IndexList& visible = output.visible[list];
            const RendererCullData& renderers = parameters->renderers[list];
            for (int i = 0; i < visible.size; ++i)
            {
                const uint32_t index = visible.indices[i];
                // An index past the renderer count, or a node without a renderer, is left out of
                // the report.
                BaseRenderer* renderer = index < uint32_t(renderers.rendererCount) ? renderers.nodes[index].renderer : nullptr;
                if (renderer != nullptr && renderer->GetRendererType() == type)
                    casters.push_back(renderer);
            }
        }
        callbacks.Invoke(casters.data(), int(casters.size()), *camera, light.m_WorldToLocal);
    }
}

// Runs the whole preparation for one light. Null means the light gets no shadow map; otherwise the
// caller owns the header and hands it to ReleaseShadowMapJobHeader.
ShadowMapJobHeader* PrepareShadowMaps(const CullResults& results, const ActiveLight& light, const MinMaxAABB& receivers)
{
    if (!receivers.IsValid() || results.shadowCullData == nullptr || light.shadowedLightIndex < 0 ||
        size_t(light.shadowedLightIndex) >= results.shadowedLights.size())
        return nullptr;
    PROFILER_AUTO(kPrepareShadowmapMarker, light.light);
    ShadowedLight& shadowed = const_cast<ShadowedLight&>(results.shadowedLights[size_t(light.shadowedLightIndex)]);
    // The visible lists are output of the caster culling, so this wait must stay ahead of the
    // callbacks and the extraction that read them.
    SyncFence(shadowed.cullFence);
    RenderCallbacks::Get().shadowCullingOutputReady.Invoke(shadowed.cullingOutput.visible, results.sceneCullParameters.renderers);
    SharedLightData* shared = light.light != nullptr ? &light.light->GetWritableLightData() : nullptr;
    if (shared != nullptr)
        SendCullingCallbacks(shadowed.cullingOutput, *results.shadowCullData, *shared);

    // The callbacks have gone out by now, so listeners also hear of lights that end up without a
    // map here.
    ShadowMapJobHeader* header =
        CreateShadowMapJobHeader(*results.shadowCullData, light, shared, receivers, ShadowMapPrepareSettings::FromEngine(), GetGraphicsCaps());
    if (header == nullptr)
        return nullptr;
    RenderNodeQueuePrepareContext* extraction =
        BeginRenderQueueExtraction(header->renderNodeQueue, results.sceneCullParameters.renderers, shadowed.cullingOutput,
                                   results.sceneCullParameters.lodDataArrays, kExtractionShadowCastersOnly);
    if (extraction == nullptr)
    {
        // The caller receives null and could not release the header, so it is let go here.
        header->Release();
        return nullptr;
    }
    // Extraction must be ended before the job runs, because ExtractCasters reads the finished
    // queue.
    EndRenderQueueExtraction(extraction);
    // Jobs run where they are scheduled in this player: the header is complete on return.
    ExecuteShadowMapPrepareJob(*header);
    // The box is the caller's and may be gone after the return, while the header lives on, so the
    // borrowed pointer is cleared.
    header->receiverBounds = nullptr;
    return header;
}

void ReleaseShadowMapJobHeader(ShadowMapJobHeader* header)
{
    if (header != nullptr)
        header->Release();
}
