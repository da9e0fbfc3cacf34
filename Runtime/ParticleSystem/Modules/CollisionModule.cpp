/*
 * Finds the surface each particle touches in a step, then bounces, slows, ages or kills the
 * particle. Surfaces are either planes taken from transforms or the results of batched ray
 * queries, which can be spread over several steps with a cache filling in for untraced particles.
 * Update first writes one ColliderInfo per particle, at the particle's own index, and then runs a
 * shared response pass over those entries. For planes, Allocate must run before Cache and Cache
 * before Update, with FreeCache releasing the list. The ray budget and the place to resume tracing
 * live in the system state and carry over between updates.
 */
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

// Lower bound for the voxel size, applied both when settings are checked and again in Update.
const float CollisionModule::kMinVoxelSize = 0.0001F;

namespace
{
    // Stored as the plane distance to mean that a particle has no contact. The response pass
    // compares for exact equality, so the value must reach it unchanged.
    const float kNoContact = FLT_MAX;
    // Below this, movement counts as parallel to the surface, and the divisions by the normal
    // component in the response pass are skipped.
    const float kParallelEpsilon = 1.1920929e-7F;

    // Mirrors v at a surface with normal n, which must have unit length. For v = (1, -3, 0) and n
    // = (0, 1, 0) the dot product is -3 and the result is (1, 3, 0).
    Vector3f ReflectVector(const Vector3f& v, const Vector3f& n) { return v - 2.0F * Dot(n, v) * n; }

    // Half the largest side, scaled: sides 1, 2 and 4 with a scale of 0.5 give a radius of 1. The
    // second and third size arrays are read only when 3D size is in use.
    float CollisionRadius(const ParticleSystemParticles& particles, size_t i, float radiusScale)
    {
        float s = particles.size[0][i];
        if (particles.uses3DSize)
            s = std::max(s, std::max(particles.size[1][i], particles.size[2][i]));
        return s * 0.5F * radiusScale;
    }

    Vector3f TotalVelocity(const ParticleSystemParticles& particles, size_t i)
    {
        return particles.velocity.xyz(i) + particles.animatedVelocity.xyz(i);
    }

    // The info arrays are resized without initialising, so each entry must pass through here
    // before the response pass reads it. The exact flag marks a plane whose ray covered just this
    // step's movement; the response pass then skips its range checks.
    void ResetColliderInfo(ColliderInfo& info, bool exact)
    {
        info.plane = Plane(Vector3f::zero, kNoContact);
        info.colliderInstanceID = -1;
        info.exact = exact;
        info.receiverInstanceID = -1;
    }

    // Tests positions only, not paths. Entries below fromIndex are left unset, so later passes
    // must start from the same index.
    void PlaneCollision(const ParticleSystemState& state, const ParticleSystemParticles& particles,
                        const ParticleSystemCollisionParameters& params, CollisionInfo& info, size_t fromIndex)
    {
        const size_t count = particles.array_size();
        info.colliders.resize_uninitialized(count);
        for (size_t i = fromIndex; i < count; ++i)
        {
            ColliderInfo& c = info.colliders[i];
            ResetColliderInfo(c, false);
            const float r = CollisionRadius(particles, i, params.radiusScale);
            const Vector3f p = particles.position.xyz(i);
            for (int k = 0; k < state.numCollisionPlanes; ++k)
            {
                const ParticleSystemState::CollisionPlane& plane = state.collisionPlanes[k];
                // Holds for particles behind the plane too, at whatever depth. With the plane y =
                // 0 and radius 0.5, both y = 0.4 and y = -3 are contacts, so a fast particle that
                // jumped through is still caught.
                if (Dot(plane.normal, p) + plane.distance <= r)
                {
                    c.plane = Plane(plane.normal, plane.distance);
                    c.colliderInstanceID = c.receiverInstanceID = plane.transformInstanceID;
                    ++info.numPlaneContacts;
                    // One contact per particle: where several planes are touched, the first in the
                    // list wins, not the nearest.
                    break;
                }
            }
        }
    }

    // Fills the entries of particles that get no ray in this step. A lookup that finds nothing
    // leaves the entry marked as no contact.
    void ReadCache(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, const ParticleSystemParticles& particles,
                   const ParticleSystemCollisionParameters& params, CollisionInfo& info, size_t from, size_t to, float dt)
    {
        for (size_t i = from; i < to; ++i)
        {
            ColliderInfo& c = info.colliders[i];
            ResetColliderInfo(c, false);
            Vector3f p = particles.position.xyz(i);
            Vector3f p0 = p - TotalVelocity(particles, i) * dt;
            // The cache is searched by world-space segments, so positions simulated in the
            // emitter's space are converted first.
            if (readOnly.moveWithTransform)
            {
                p0 = state.localToWorld.MultiplyPoint3(p0);
                p = state.localToWorld.MultiplyPoint3(p);
            }
            Plane plane;
            int colliderID = -1, receiverID = -1;
            if (params.cache->Find(p0, p - p0, plane, colliderID, receiverID, params.voxelSize))
            {
                c.plane = plane;
                c.colliderInstanceID = colliderID;
                c.receiverInstanceID = receiverID;
            }
        }
    }

    // Without a cache, one ray is traced per particle. With one, only a window of at most
    // rayBudget particles is traced and the rest are looked up.
    void WorldCollision(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                        const ParticleSystemParticles& particles, const ParticleSystemCollisionParameters& params, CollisionInfo& info,
                        uint32_t layerMask, bool includeDynamic, int maxShapes, bool interior, size_t fromIndex, float dt)
    {
        const size_t count = particles.array_size();
        const bool useCache = params.cache != nullptr;
        size_t start = fromIndex, end = count;
        if (useCache)
        {
            // Keeps the window inside [fromIndex, count]. For 100 particles from index 0,
            // firstToTrace 40 and a budget of 25, the window is 40 up to but not including 65.
            start = std::min<size_t>(std::max<size_t>(params.firstToTrace, fromIndex), count);
            end = std::min<size_t>(start + size_t(params.rayBudget), count);
        }
        info.colliders.resize_uninitialized(count);
        info.numRaysTraced = uint32_t(end - start);
        // The particles before the window plus those after it. In the example above, 100 + 40 - 0
        // - 65 = 75.
        info.numCachedParticles = uint32_t(count + start - fromIndex - end);
        if (start != end)
        {
            dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
            rays.resize_uninitialized(end - start);
            // One result per ray at most: the query never writes past this size.
            dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
            results.resize_uninitialized(end - start);
            const float length = std::max(params.voxelSize, 4.0F * params.voxelSize);
            for (size_t i = start; i < end; ++i)
            {
                const Vector3f p = particles.position.xyz(i);
                const Vector3f p0 = p - TotalVelocity(particles, i) * dt;
                Vector3f to = p;
                // With a cache the ray runs a fixed length along the movement, not just to the
                // particle's position. It can so find surfaces ahead that are useful in later
                // steps: a voxel size of 0.5 gives a ray of 2 units. A particle that didn't move
                // keeps a zero vector, which avoids dividing by 0.
                if (useCache)
                {
                    const Vector3f move = p - p0;
                    const float m = Magnitude(move);
                    to = p0 + (m > 0.0F ? move / m : move) * length;
                }
                BatchedRaycast& ray = rays[i - start];
                // Counts from the start of the batch, not of the particle array. Results carry
                // this index back, and start is added again to find the particle.
                ray.index = uint32_t(i - start);
                ray.from = p0;
                ray.to = to;
                ray.radius = CollisionRadius(particles, i, params.radiusScale);
                if (readOnly.moveWithTransform)
                {
                    ray.from = state.localToWorld.MultiplyPoint3(ray.from);
                    ray.to = state.localToWorld.MultiplyPoint3(ray.to);
                }
                ResetColliderInfo(info.colliders[i], !useCache);
            }
            // If neither interface is there, hits stays 0 and the entries keep their no-contact
            // mark.
            int hits = 0;
            if (params.raycast != nullptr)
                hits = params.raycast->BatchIntersect(rays, results, layerMask, includeDynamic, maxShapes, 0, interior);
            else if (params.physics2D != nullptr)
                hits = params.physics2D->BatchIntersect(rays, results, layerMask, maxShapes);
            // The loop below trusts this count for indexing, so it is held between 0 and the size
            // of the results array.
            hits = std::min(std::max(hits, 0), int(results.size()));
            for (int h = 0; h < hits; ++h)
            {
                BatchedRaycastResult& result = results[size_t(h)];
                if (result.index >= rays.size())
                    continue;
                // Queries run in world space, while the response works where the particles are
                // simulated, so point and normal are taken back.
                if (readOnly.moveWithTransform)
                {
                    result.point = state.worldToLocal.MultiplyPoint3(result.point);
                    result.normal = state.worldToLocal.MultiplyVector3(result.normal);
                }
                ColliderInfo& c = info.colliders[start + result.index];
                // The plane equation is dot(normal, p) + distance = 0. A hit at (0, 2, 0) with
                // normal (0, 1, 0) gives distance -2.
                c.plane = Plane(result.normal, -Dot(result.point, result.normal));
                c.colliderInstanceID = result.colliderInstanceID;
                c.receiverInstanceID = result.bodyInstanceID;
                if (useCache)
                {
                    const BatchedRaycast& ray = rays[result.index];
                    params.cache->Replace(ray.from, ray.to - ray.from, c.plane, c.colliderInstanceID, c.receiverInstanceID, params.voxelSize);
                }
            }
        }
        // The two ranges on either side of the window. This comes after tracing so that lookups
        // can use surfaces stored in this very step, and it also initialises the entries the ray
        // loop didn't touch.
        if (useCache)
        {
            ReadCache(readOnly, state, particles, params, info, fromIndex, start, dt);
            ReadCache(readOnly, state, particles, params, info, end, count, dt);
        }
    }

    // P and V are the position and total velocity before the bounce. The caller has already worked
    // out the hit point, with the particle's radius allowed for.
    void CalculateCollisionResponse(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles,
                                    size_t i, const ParticleSystemCollisionParameters& params, const Vector3f& P, const Vector3f& V,
                                    const BatchedRaycastResult& hit, Rand& random)
    {
        // Three draws are made per collision, whatever the curves need, in the order bounce,
        // energy loss, dampen. Changing the number or order shifts the results of later
        // collisions, since the generator is shared.
        const float rb = random.GetFloat(), re = random.GetFloat(), rd = random.GetFloat();
        const float b = Evaluate(*params.bounce, 0.0F, rb);
        const float e = Evaluate(*params.energyLoss, 0.0F, re);
        const float k = Evaluate(*params.dampen, 0.0F, rd);
        const Vector3f& n = hit.normal;
        // The part of the path beyond the hit point is mirrored and shortened, so the particle
        // ends where it would be after bouncing within the step. An overshoot of (0, -1, 0) on an
        // upward normal with k = 0.5 becomes (0, 0.5, 0).
        Vector3f O = ReflectVector(P - hit.point, n) * (1.0F - k);
        Vector3f W = ReflectVector(V, n) * (1.0F - k);
        // Dampen has scaled the whole vector; bounce now scales just the part along the normal. A
        // b of 1 keeps it, 0 removes it so the particle slides along the surface, and 2 doubles
        // it.
        O = O - n * (Dot(O, n) * (1.0F - b));
        W = W - n * (Dot(W, n) * (1.0F - b));
        particles.position.assign(i, hit.point + O);
        // W is the new total velocity. Taking animatedVelocity off keeps that part from being
        // counted twice when the two are next added.
        particles.velocity.assign(i, W - particles.animatedVelocity.xyz(i));
        for (int s = 0; s < state.numCollisionSubEmitters && state.subEmittersCollision != nullptr; ++s)
        {
            // A new emission state for each collision and sub-emitter, so nothing carries over
            // from one collision to the next. The particle already has its new position and
            // velocity here, but not yet its added age.
            ParticleSystemEmissionState fresh;
            RecordEmit(fresh, state.subEmittersCollision[s], readOnly, state, particles, kParticleSystemSubTypeCollision, s, unsigned(i),
                       0.0001F, 0.0001F, 1.0F);
        }
        // The loss is a share of the whole lifetime: 0.25 adds 25 points to the age percentage.
        // The caller kills the particle once it passes 100.
        particles.agePercent[i] += e * 100.0F;
        if (particles.usesCollisionEvents && hit.colliderInstanceID != 0)
        {
            // Events report the velocity before the bounce, and they are given in world space even
            // when the simulation is local.
            Vector3f point = hit.point, normal = n, velocity = V;
            if (readOnly.moveWithTransform)
            {
                point = state.localToWorld.MultiplyPoint3(point);
                normal = state.localToWorld.MultiplyVector3(normal);
                velocity = state.localToWorld.MultiplyVector3(velocity);
            }
            particles.collisionEvents.events.push_back(
                ParticleCollisionEvent(point, normal, velocity, hit.colliderInstanceID, hit.bodyInstanceID));
        }
    }

    // Works through the entries found earlier and removes killed particles as it goes, so the
    // particle count can shrink during the loop.
    void PerformPlaneCollisions(bool isWorld, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                ParticleSystemParticles& particles, const ParticleSystemCollisionParameters& params, CollisionInfo& info,
                                Rand& random, size_t fromIndex, float dt)
    {
        size_t count = particles.array_size();
        for (size_t i = fromIndex; i < count;)
        {
            ColliderInfo& c = info.colliders[i];
            if (c.plane.distance == kNoContact)
            {
                ++i;
                continue;
            }
            const Vector3f& n = c.plane.normal;
            const float d = c.plane.distance;
            const Vector3f P = particles.position.xyz(i);
            const Vector3f V = TotalVelocity(particles, i);
            const float r = CollisionRadius(particles, i, params.radiusScale);
            Vector3f H;
            if (isWorld)
            {
                const Vector3f D = V * dt;
                const Vector3f P0 = P - D;
                const float cosine = Dot(n, D);
                // Movement along the surface would divide by nearly 0. For planes that aren't
                // exact, movement away from the front side is skipped as well, since such a plane
                // may come from another particle's ray or from further along the path.
                if (std::fabs(cosine) < kParallelEpsilon || (!c.exact && cosine >= 0.0F))
                {
                    ++i;
                    continue;
                }
                // Solves for the share of the step at which the centre is one radius from the
                // plane. With the plane y = 0, radius 0.5, start y = 2 and a movement of -3, t =
                // -(2 - 0.5) / -3 = 0.5, and the hit is at y = 0.5.
                const float t = -(Dot(n, P0) + d - r) / cosine;
                // A cached plane or one found by a long ray may lie beyond this step's movement
                // and then must not act yet. Written as a negated range, the test also rejects a
                // NaN.
                if (!c.exact && !(t >= 0.0F && t <= 1.0F))
                {
                    ++i;
                    continue;
                }
                H = P0 + D * t;
            }
            else
            {
                const float k = Dot(n, V);
                if (Dot(n, P) + d > r || std::fabs(k) < kParallelEpsilon)
                {
                    ++i;
                    continue;
                }
                // Slides the particle along its velocity until it is one radius from the plane.
                // With the plane y = 0, radius 0.5, y = 0.2 and a speed of -3, the factor is -0.1
                // s and the point is at y = 0.5.
                H = P + V * (-(Dot(n, P) + d - r) / k);
            }
            const BatchedRaycastResult hit = {0, H, n, c.colliderInstanceID, c.receiverInstanceID};
            CalculateCollisionResponse(readOnly, state, particles, i, params, P, V, hit, random);
            // Taken from the velocity before the bounce, so the kill speeds judge the impact and
            // not the slowed result.
            const float speedSqr = SqrMagnitude(V);
            if (particles.agePercent[i] > 100.0F || speedSqr < params.minKillSpeedSqr || speedSqr > params.maxKillSpeedSqr)
            {
                // The last particle takes the place of the killed one, so its collider entry must
                // move too. This has to come before KillParticle, while count - 1 still names the
                // last particle. The index isn't advanced, so the moved particle gets its own
                // turn.
                info.colliders[i] = info.colliders[count - 1];
                KillParticle(readOnly, state, particles, i, count);
                continue;
            }
            ++i;
        }
        // The arrays keep their old size during the loop and are cut once to the number of
        // survivors.
        particles.array_resize(count);
    }
}

CollisionModule::CollisionModule() : ParticleSystemModule(false) {}

CollisionModule& CollisionModule::operator=(const CollisionModule& other)
{
    // The settings are copied; the cache of surfaces found belongs to the
    // scene this module has collided with, so it starts again.
    m_Enabled = other.m_Enabled;
    // Members are copied by hand because of the cache, so a setting added to the class must be
    // added here as well.
    type = other.type;
    collisionMode = other.collisionMode;
    m_Dampen = other.m_Dampen;
    m_Bounce = other.m_Bounce;
    m_EnergyLossOnCollision = other.m_EnergyLossOnCollision;
    minKillSpeed = other.minKillSpeed;
    maxKillSpeed = other.maxKillSpeed;
    radiusScale = other.radiusScale;
    collidesWithDynamic = other.collidesWithDynamic;
    interiorCollisions = other.interiorCollisions;
    maxCollisionShapes = other.maxCollisionShapes;
    collidesWith = other.collidesWith;
    quality = other.quality;
    voxelSize = other.voxelSize;
    collisionMessages = other.collisionMessages;
    for (int i = 0; i < kMaxPlanes; ++i)
        planes[i] = other.planes[i];
    random = other.random;
    m_PlaneCache.Clear();
    return *this;
}

// One generator serves all collisions of the module, unlike the per-particle seeds of the velocity
// modules. Results therefore repeat only if the same collisions are handled in the same order
// after a reset.
void CollisionModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed); }

void CollisionModule::CheckConsistency()
{
    ParticleSettingClamp clamp("CollisionModule");
    m_Dampen.SetScalar(clamp(m_Dampen.GetScalar(), 0.0F, 1.0F, 0.0F));
    m_Bounce.SetScalar(clamp(m_Bounce.GetScalar(), 0.0F, 2.0F, 1.0F));
    m_EnergyLossOnCollision.SetScalar(clamp(m_EnergyLossOnCollision.GetScalar(), 0.0F, 1.0F, 0.0F));
    // The upper kill speed comes first because it is the upper bound for the lower one: with a
    // maximum of 5, a minimum of 8 becomes 5.
    maxKillSpeed = clamp(maxKillSpeed, 0.0F, FLT_MAX, 10000.0F);
    minKillSpeed = clamp(minKillSpeed, -FLT_MAX, maxKillSpeed, 0.0F);
    maxCollisionShapes = std::max(maxCollisionShapes, 0);
    radiusScale = clamp(radiusScale, 0.01F, FLT_MAX, 1.0F);
    voxelSize = clamp(voxelSize, kMinVoxelSize, FLT_MAX, 0.5F);
}

// Builds the list of planes in world space. The memory belongs to the state until FreeCache, which
// is called first so that a repeated call doesn't leak the previous list.
void CollisionModule::Allocate(const ParticleSystemReadOnlyState&, ParticleSystemState& state) const
{
    FreeCache(state);
    if (type != kPlaneCollision)
        return;
    Transform* transforms[kMaxPlanes];
    int n = 0;
    // Empty slots are dropped, so an index in the state's list needn't match the slot in planes.
    for (int i = 0; i < kMaxPlanes; ++i)
        if (Transform* t = planes[i])
            transforms[n++] = t;
    if (n == 0)
        return;
    state.collisionPlanes = static_cast<ParticleSystemState::CollisionPlane*>(
        KORVI_MALLOC_ALIGNED(kMemTempAlloc, sizeof(ParticleSystemState::CollisionPlane) * size_t(n), 16));
    state.numCollisionPlanes = n;
    for (int i = 0; i < n; ++i)
    {
        Plane plane;
        // The plane passes through the transform's position and faces along its rotated y axis. An
        // unrotated transform at (0, 3, 0) gives normal (0, 1, 0) and distance -3.
        plane.normal = RotateVectorByQuat(transforms[i]->GetRotation(), Vector3f(0.0F, 1.0F, 0.0F));
        plane.distance = -Dot(plane.normal, transforms[i]->GetPosition());
        plane.NormalizeRobust();
        state.collisionPlanes[i] = {plane.normal, plane.distance, transforms[i]->GetInstanceID()};
    }
}

// Converts the planes to the emitter's space in place, so it must run just once after each
// Allocate; a second run would apply the matrix again.
void CollisionModule::Cache(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state) const
{
    if (type != kPlaneCollision || !readOnly.moveWithTransform)
        return;
    for (int i = 0; i < state.numCollisionPlanes; ++i)
    {
        ParticleSystemState::CollisionPlane& p = state.collisionPlanes[i];
        // With a unit normal, -distance * normal is a point on the plane: distance -3 and an
        // upward normal give (0, 3, 0). Point and direction are converted separately and the
        // distance is worked out anew.
        const Vector3f point = state.worldToLocal.MultiplyPoint3(-p.distance * p.normal);
        const Vector3f direction = state.worldToLocal.MultiplyVector3(p.normal);
        const float length = Magnitude(direction);
        Plane plane;
        // A matrix that flattens the normal to almost nothing leaves no direction to normalise, so
        // a fixed axis stands in.
        plane.normal = length > 0.00001F ? direction / length : Vector3f(0.0F, 0.0F, 1.0F);
        plane.distance = -Dot(plane.normal, point);
        plane.NormalizeRobust();
        p.normal = plane.normal;
        p.distance = plane.distance;
    }
}

void CollisionModule::FreeCache(ParticleSystemState& state)
{
    if (state.collisionPlanes != nullptr)
        KORVI_FREE(kMemTempAlloc, state.collisionPlanes);
    // Clearing both fields makes a second call harmless and stops the plane loops from running
    // over released memory.
    state.collisionPlanes = nullptr;
    state.numCollisionPlanes = 0;
}

void CollisionModule::Update(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles,
                             size_t fromIndex, float dt)
{
    const size_t count = particles.array_size();
    if (fromIndex >= count)
        return;
    PROFILER_AUTO(gParticleModuleMarkers[kCollisionModuleMarker], nullptr);
    particles.SetUsesCollisionEvents(collisionMessages);

    ParticleSystemCollisionParameters params;
    params.bounce = &m_Bounce;
    params.energyLoss = &m_EnergyLossOnCollision;
    params.dampen = &m_Dampen;
    // A negative lower kill speed means no lower limit (squared it would be one).
    params.minKillSpeedSqr = minKillSpeed > 0.0F ? minKillSpeed * minKillSpeed : 0.0F;
    // A maximum of FLT_MAX squares to infinity, which no finite speed exceeds, so it works as no
    // upper limit.
    params.maxKillSpeedSqr = maxKillSpeed * maxKillSpeed;
    params.radiusScale = radiusScale;
    // Quality 0 does without the cache, which means a ray for each particle whatever the budget.
    // Quality above 1 also leaves dynamic colliders out of the query below.
    params.cache = quality == 0 ? nullptr : &m_PlaneCache;
    params.raycast = collisionMode == kCollision3D ? GetRaycastInterface() : nullptr;
    params.physics2D = collisionMode == kCollision2D ? GetIPhysics2D() : nullptr;
    params.rayBudget = uint32_t(std::max(state.rayBudget, 0));
    // Continues where the last step stopped. With 100 particles and a budget of 30, the windows
    // start at 0, 30, 60 and 90; the next start, 120, is out of range and falls back to fromIndex.
    params.firstToTrace = state.nextRaycastParticle < count && state.nextRaycastParticle > fromIndex ? state.nextRaycastParticle : uint32_t(fromIndex);
    // The cache keys divide by it: a binding or script may have stored anything.
    params.voxelSize = std::isfinite(voxelSize) ? std::max(voxelSize, kMinVoxelSize) : 0.5F;

    CollisionInfo info(kMemTempAlloc);
    const bool isWorld = type != kPlaneCollision;
    if (!isWorld)
        PlaneCollision(state, particles, params, info, fromIndex);
    else if (params.raycast != nullptr || params.physics2D != nullptr)
        WorldCollision(readOnly, state, particles, params, info, collidesWith.m_Bits, quality <= 1 ? collidesWithDynamic : false,
                       maxCollisionShapes, interiorCollisions, fromIndex, dt);

    state.nextRaycastParticle = params.firstToTrace + params.rayBudget;
    // Whatever this update didn't use stays in the budget: 100 with 30 rays traced leaves 70.
    // Tracing without a cache can exceed the budget, so the subtraction is guarded against
    // wrapping below 0.
    state.rayBudget = info.numRaysTraced >= params.rayBudget ? 0 : int(params.rayBudget - info.numRaysTraced);
    // Also covers the case where no physics interface was found: the collider array was never
    // sized then, and the response pass would read past its end.
    if (info.numRaysTraced + info.numCachedParticles + info.numPlaneContacts != 0)
    {
        PerformPlaneCollisions(isWorld, readOnly, state, particles, params, info, random, fromIndex, dt);
        if (particles.usesCollisionEvents)
            particles.collisionEvents.SortEvents();
    }
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    // Row order is the index used by the switches in Get and Set, with the last row handled by
    // their default case. A new row needs a case in both and a higher count in the constructor.
    const ParticlePropertyRow kCollisionRows[] = {
        {"CollisionModule.m_Dampen.scalar", kParticlePropertyFloat},
        {"CollisionModule.m_Bounce.scalar", kParticlePropertyFloat},
        {"CollisionModule.m_EnergyLossOnCollision.scalar", kParticlePropertyFloat},
        {"CollisionModule.minKillSpeed", kParticlePropertyFloat},
        {"CollisionModule.collidesWithDynamic", kParticlePropertyBool},
        {"CollisionModule.interiorCollisions", kParticlePropertyBool},
        {"CollisionModule.radiusScale", kParticlePropertyFloat},
    };
}

CollisionModulePropertyBindings::CollisionModulePropertyBindings() : ParticleModulePropertyBindings(kCollisionRows, 7) {}

float CollisionModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    const CollisionModule& m = system.GetCollisionModule();
    switch (index)
    {
        case 0: return m.m_Dampen.GetScalar();
        case 1: return m.m_Bounce.GetScalar();
        case 2: return m.m_EnergyLossOnCollision.GetScalar();
        case 3: return m.minKillSpeed;
        // Bindings carry floats only, so flags are read as 0 or 1, and Set treats every value
        // other than 0 as true.
        case 4: return m.collidesWithDynamic ? 1.0F : 0.0F;
        case 5: return m.interiorCollisions ? 1.0F : 0.0F;
        default: return m.radiusScale;
    }
}

void CollisionModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    CollisionModule& m = system.GetCollisionModule();
    switch (index)
    {
        case 0: m.m_Dampen.SetScalar(value); break;
        case 1: m.m_Bounce.SetScalar(value); break;
        case 2: m.m_EnergyLossOnCollision.SetScalar(value); break;
        case 3: m.minKillSpeed = value; break;
        case 4: m.collidesWithDynamic = value != 0.0F; break;
        case 5: m.interiorCollisions = value != 0.0F; break;
        default: m.radiusScale = value; break;
    }
}
