/*
 * Carries the 2D physics calls of managed scripts over to the native engine: casts, overlaps,
 * rigidbody, collider and joint calls, point and path access, and material creation. The world
 * queries fetch Physics2DManager on entry and hand a lambda to a small set of templates, which own
 * the native buffer, run the query and convert the result into a single record, a new managed
 * array or an array the script supplied. Without a manager a query gives its empty answer instead
 * of an error. Calls on one object take a native reference, or a handle that is resolved first.
 * Failures are put in a ScriptingExceptionRecord or logged, after which the function returns
 * normally, so each such branch must leave by itself.
 */
#include "Runtime/Physics2D/Physics2DScriptBindings.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingQueryScratch.h"
#include "Runtime/Utilities/dynamic_array.h"

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
// The check stops a 32-bit build if a field is added to the native hit or its padding changes. It
// covers only targets whose pointers are 4 bytes wide, since the hit holds a native collider
// pointer whose size differs elsewhere.
static_assert(sizeof(RaycastHit2D) == 36, "the engine's 2D hit is the managed record's size on 32-bit targets");
#endif

namespace
{
    // The engine's single casts take a buffer and its capacity.
    template<class Query>
    void SingleHit(ScriptingRaycastHit2D& raycastHit, Query&& query)
    {
        // The caller's record is written only on a hit. With no manager, or with a query that
        // reports anything but one hit, raycastHit keeps whatever the caller put in it, so the
        // caller has to pass in a record that already reads as a miss.
        Physics2DManager* manager = GetPhysicsManager2D();
        if (manager == nullptr)
            return;
        RaycastHit2D hit;
        // The address of one local hit serves as a buffer of capacity 1, so the same manager
        // functions that fill script-sized buffers can be used here. The local is read only after
        // the query has reported that it filled it.
        if (query(*manager, &hit, 1) == 1)
            WriteRaycastHit2DToScripting(hit, &raycastHit);
    }

    // Gives a zero-length managed array, which a script can loop over without a null test. Null
    // comes back only when the managed hit class is not marked complete or the allocation itself
    // yields null; the element size is taken from the same class table and is not to be used
    // before that test.
    ScriptingArrayPtr EmptyHitArray()
    {
        const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
        if (!classes.raycastHit2DComplete)
            return nullptr;
        return scripting_array_new(classes.raycastHit2D, classes.raycastHit2DElementSize, 0);
    }

    // The temporary list is gone before the thunk can raise.
    template<class Query>
    ScriptingArrayPtr AllHits(Query&& query)
    {
        // Runs a query that fills a growing list, so the number of hits is not bounded by the
        // caller. A missing manager counts as zero hits and takes the same path as a query that
        // found nothing.
        Physics2DManager* manager = GetPhysicsManager2D();
        dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
        const int count = manager != nullptr ? query(*manager, hits) : 0;
        // The count returned by the query only decides between empty and not empty. The length of
        // the managed array comes from the list itself, so the conversion reads exactly the
        // elements that are there.
        if (count <= 0 || hits.empty())
            return EmptyHitArray();
        return ConvertRaycastHits2DToScripting(hits.data(), static_cast<int>(hits.size()));
    }

    // The engine writes native records (native collider pointers) into a
    // native buffer; the managed elements are written from it.
    template<class Query>
    int NonAllocHits(ScriptingArrayPtr results, Query&& query)
    {
        // Fills an array owned by the script and returns how many elements were written. The
        // array's length sets the scratch capacity, and that capacity is also the limit given to
        // the query: an array of 8 lets the engine report no more than 8 hits through the buffer.
        Physics2DManager* manager = GetPhysicsManager2D();
        if (manager == nullptr)
            return 0;
        QueryScratch<RaycastHit2D> scratch(scripting_array_length_safe(results));
        // An empty array ends here, before the engine does any work for hits that could not be
        // stored.
        if (scratch.Capacity() == 0)
            return 0;
        // The reported count passes through the clamp together with the capacity before it is used
        // to read the scratch items. Keep the two together: the next call trusts count as the
        // number of valid records.
        const int count = ClampQueryCount(query(*manager, scratch.Items(), scratch.Capacity()), scratch.Capacity());
        return WriteRaycastHits2DToScripting(results, scratch.Items(), count);
    }

    // Copies the pointers into a vector of the base type Object*, because a list of Collider2D*
    // cannot be viewed as a list of Object* even though each pointer converts. The class ID tells
    // the conversion which element type the managed array has, which matters for an empty list,
    // where no element could supply it.
    ScriptingArrayPtr ColliderArray(const dynamic_array<Collider2D*>& colliders)
    {
        std::vector<Object*> objects(colliders.begin(), colliders.end());
        return CreateScriptingArrayFromKorviObjects(objects, Collider2D::GetClassIDStatic());
    }

    // Collects colliders into a temporary list and converts it. With no manager the list stays
    // empty and still goes through ColliderArray, so that case and a query without results give
    // the script the same kind of answer. The query's return value is not used.
    template<class Query>
    ScriptingArrayPtr AllColliders(Query&& query)
    {
        Physics2DManager* manager = GetPhysicsManager2D();
        dynamic_array<Collider2D*> colliders(kMemTempAlloc);
        if (manager != nullptr)
            query(*manager, colliders);
        return ColliderArray(colliders);
    }

    // Unlike NonAllocHits, this gathers every matching collider into a temporary list before the
    // script's array comes into play. The query therefore does not learn the array's length, and
    // its cost follows the number of matches, not the room in results.
    template<class Query>
    int NonAllocColliders(ScriptingArrayPtr results, Query&& query)
    {
        Physics2DManager* manager = GetPhysicsManager2D();
        // A null results array is turned away before the query runs, as there would be nowhere to
        // write.
        if (manager == nullptr || results == nullptr)
            return 0;
        dynamic_array<Collider2D*> colliders(kMemTempAlloc);
        query(*manager, colliders);
        // The full list size is passed along with the array, and the writer's return value, not
        // the list size, is what the script sees as the count.
        return WriteKorviObjectsToScriptingArray(results, colliders.data(), static_cast<int>(colliders.size()));
    }

    // Fixes the argument type to Collider2D*, so the single overlap functions can pass the
    // manager's answer straight in.
    ScriptingObjectPtr Wrapper(Collider2D* collider) { return Scripting::ScriptingWrapperFor(collider); }

    // A typed null for the collider argument of the world queries: script calls made through the
    // manager name no collider to leave out.
    const Collider2D* const kNoIgnore = nullptr;
}

// Turns two opposite corners into the centre and full size that the box overlaps take. The corners
// may come in any order, since the midpoint is symmetric and the size uses absolute differences:
// (4, 1) and (0, 3) give centre (2, 2) and size (4, 2), and so do the same points swapped. Equal
// corners give a size of zero.
void Physics2DScriptBindings::AreaToBox(const Vector2f& pointA, const Vector2f& pointB, Vector2f& centre, Vector2f& size)
{
    centre = Vector2f((pointA.x + pointB.x) * 0.5f, (pointA.y + pointB.y) * 0.5f);
    size = Vector2f(std::fabs(pointA.x - pointB.x), std::fabs(pointA.y - pointB.y));
}

// Line casts.
void Physics2DScriptBindings::Physics2D_Internal_Linecast(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth,
                                                          float maxDepth, ScriptingRaycastHit2D& raycastHit, ScriptingExceptionRecord&)
{
    // The lambda captures by reference, which is sound because SingleHit runs it before returning
    // and does not keep it. The mask is converted to unsigned bit for bit, so a script's -1
    // becomes a mask with all 32 bits set; the other manager queries convert it in the same way.
    SingleHit(raycastHit, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.Linecast(start, end, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// Uses the manager's list-filling variant, so all hits come back. The filter arguments match those
// of the single cast, and the two should be changed together.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_LinecastAll(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth,
                                                                 float maxDepth, ScriptingExceptionRecord&)
{
    return AllHits([&](Physics2DManager& m, dynamic_array<RaycastHit2D>& hits) {
        return m.LinecastAll(start, end, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits);
    });
}

// Calls the same manager function as Physics2D_Internal_Linecast; only the capacity differs, 1
// there and the scratch size here.
int Physics2DScriptBindings::Physics2D_LinecastNonAlloc(const Vector2f& start, const Vector2f& end, ScriptingArrayPtr results, int layerMask,
                                                        float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    return NonAllocHits(results, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.Linecast(start, end, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// Ray casts.
void Physics2DScriptBindings::Physics2D_Internal_Raycast(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask,
                                                         float minDepth, float maxDepth, ScriptingRaycastHit2D& raycastHit,
                                                         ScriptingExceptionRecord&)
{
    // Direction and distance go to the engine just as the script gave them: nothing is normalised
    // or limited on this side.
    SingleHit(raycastHit, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.Raycast(origin, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// A new array is allocated on each call, even for no hits. Physics2D_RaycastNonAlloc is the form
// that writes into an array the script can reuse.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance,
                                                                int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    return AllHits([&](Physics2DManager& m, dynamic_array<RaycastHit2D>& hits) {
        return m.RaycastAll(origin, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits);
    });
}

// The script's parameter order puts results before distance, while the manager takes the buffer
// last, so the lambda names its arguments in a different order from the signature. Two floats or
// two vectors swapped by mistake would still compile.
int Physics2DScriptBindings::Physics2D_RaycastNonAlloc(const Vector2f& origin, const Vector2f& direction, ScriptingArrayPtr results,
                                                       float distance, int layerMask, float minDepth, float maxDepth,
                                                       ScriptingExceptionRecord&)
{
    return NonAllocHits(results, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.Raycast(origin, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// Circle casts.
void Physics2DScriptBindings::Physics2D_Internal_CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                                                            int layerMask, float minDepth, float maxDepth, ScriptingRaycastHit2D& raycastHit,
                                                            ScriptingExceptionRecord&)
{
    // Radius comes between origin and direction in both the signature and the manager call, and is
    // passed on unchecked.
    SingleHit(raycastHit, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.CircleCast(origin, radius, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// Differs from the ray version only by the radius; list handling and the empty case are left to
// AllHits.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction,
                                                                   float distance, int layerMask, float minDepth, float maxDepth,
                                                                   ScriptingExceptionRecord&)
{
    return AllHits([&](Physics2DManager& m, dynamic_array<RaycastHit2D>& hits) {
        return m.CircleCastAll(origin, radius, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits);
    });
}

// Elements of results past the returned count are not part of the answer, so a script that reuses
// the array has to go by the count and not by the array's length.
int Physics2DScriptBindings::Physics2D_CircleCastNonAlloc(const Vector2f& origin, float radius, const Vector2f& direction,
                                                          ScriptingArrayPtr results, float distance, int layerMask, float minDepth,
                                                          float maxDepth, ScriptingExceptionRecord&)
{
    return NonAllocHits(results, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.CircleCast(origin, radius, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// Box casts.
void Physics2DScriptBindings::Physics2D_Internal_BoxCast(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                                                         float distance, int layerMask, float minDepth, float maxDepth,
                                                         ScriptingRaycastHit2D& raycastHit, ScriptingExceptionRecord&)
{
    // Size and angle reach the engine in the script's own units; no conversion takes place here.
    SingleHit(raycastHit, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.BoxCast(origin, size, angle, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// Takes its box in the same form as the single box cast, with the hits gathered in a list instead
// of a one-element buffer.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_BoxCastAll(const Vector2f& origin, const Vector2f& size, float angle,
                                                                const Vector2f& direction, float distance, int layerMask, float minDepth,
                                                                float maxDepth, ScriptingExceptionRecord&)
{
    return AllHits([&](Physics2DManager& m, dynamic_array<RaycastHit2D>& hits) {
        return m.BoxCastAll(origin, size, angle, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits);
    });
}

// Shares the manager's BoxCast with the single form, so with a results array of length 1 both ask
// the engine the identical question.
int Physics2DScriptBindings::Physics2D_BoxCastNonAlloc(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                                                       ScriptingArrayPtr results, float distance, int layerMask, float minDepth,
                                                       float maxDepth, ScriptingExceptionRecord&)
{
    return NonAllocHits(results, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.BoxCast(origin, size, angle, direction, distance, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, false, hits, capacity);
    });
}

// A 3D ray through the colliders' planes.
void Physics2DScriptBindings::Physics2D_Internal_GetRayIntersection(Ray& ray, float distance, int layerMask, ScriptingRaycastHit2D& raycastHit,
                                                                    ScriptingExceptionRecord&)
{
    // The ray is split into origin and direction for the engine. There are no depth limits to
    // pass, in contrast to the flat casts, which take minDepth and maxDepth.
    SingleHit(raycastHit, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.GetRayIntersection(ray.GetOrigin(), ray.GetDirection(), distance, uint32_t(layerMask), kNoIgnore, hits, capacity);
    });
}

// Returns its hits through AllHits, so a ray that meets nothing gives the script an empty array
// and not a shorter form of the single result.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_GetRayIntersectionAll(Ray& ray, float distance, int layerMask, ScriptingExceptionRecord&)
{
    return AllHits([&](Physics2DManager& m, dynamic_array<RaycastHit2D>& hits) {
        return m.GetRayIntersectionAll(ray.GetOrigin(), ray.GetDirection(), distance, uint32_t(layerMask), kNoIgnore, hits);
    });
}

// Passes the same ray and mask as the single form; the script's array length alone decides how
// many hits can be reported.
int Physics2DScriptBindings::Physics2D_GetRayIntersectionNonAlloc(Ray& ray, ScriptingArrayPtr results, float distance, int layerMask,
                                                                  ScriptingExceptionRecord&)
{
    return NonAllocHits(results, [&](Physics2DManager& m, RaycastHit2D* hits, int capacity) {
        return m.GetRayIntersection(ray.GetOrigin(), ray.GetDirection(), distance, uint32_t(layerMask), kNoIgnore, hits, capacity);
    });
}

// Point overlaps.
ScriptingObjectPtr Physics2DScriptBindings::Physics2D_OverlapPoint(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                                                                   ScriptingExceptionRecord&)
{
    // Asks the manager for one collider instead of going through the list helpers, so no temporary
    // list is built. Without a manager the script gets null, the same value it would read as no
    // collider.
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr ? Wrapper(manager->OverlapPoint(point, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore)) : nullptr;
}

// The value returned by the lambda is dropped by AllColliders; the list it fills carries the
// result.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_OverlapPointAll(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                                                                     ScriptingExceptionRecord&)
{
    return AllColliders([&](Physics2DManager& m, dynamic_array<Collider2D*>& colliders) {
        return m.OverlapPointAll(point, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, colliders);
    });
}

// Runs the same OverlapPointAll as the allocating form, so both see the same set of colliders and
// differ only in where the result is written.
int Physics2DScriptBindings::Physics2D_OverlapPointNonAlloc(const Vector2f& point, ScriptingArrayPtr results, int layerMask, float minDepth,
                                                            float maxDepth, ScriptingExceptionRecord&)
{
    return NonAllocColliders(results, [&](Physics2DManager& m, dynamic_array<Collider2D*>& colliders) {
        return m.OverlapPointAll(point, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, colliders);
    });
}

// Circle overlaps.
ScriptingObjectPtr Physics2DScriptBindings::Physics2D_OverlapCircle(const Vector2f& point, float radius, int layerMask, float minDepth,
                                                                    float maxDepth, ScriptingExceptionRecord&)
{
    // Follows the pattern of Physics2D_OverlapPoint, with the radius passed on as given.
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr ? Wrapper(manager->OverlapCircle(point, radius, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore)) : nullptr;
}

// The temporary list lives inside AllColliders, so nothing native is left for the caller to free.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_OverlapCircleAll(const Vector2f& point, float radius, int layerMask, float minDepth,
                                                                      float maxDepth, ScriptingExceptionRecord&)
{
    return AllColliders([&](Physics2DManager& m, dynamic_array<Collider2D*>& colliders) {
        return m.OverlapCircleAll(point, radius, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, colliders);
    });
}

// The circle is tested in full even when results has a single element; the array limits what is
// reported, not what is searched.
int Physics2DScriptBindings::Physics2D_OverlapCircleNonAlloc(const Vector2f& point, float radius, ScriptingArrayPtr results, int layerMask,
                                                             float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    return NonAllocColliders(results, [&](Physics2DManager& m, dynamic_array<Collider2D*>& colliders) {
        return m.OverlapCircleAll(point, radius, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, colliders);
    });
}

// Box overlaps.
ScriptingObjectPtr Physics2DScriptBindings::Physics2D_OverlapBox(const Vector2f& point, const Vector2f& size, float angle, int layerMask,
                                                                 float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    // Also the final step of Physics2D_OverlapArea, so a change to this function changes the area
    // query too.
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr ? Wrapper(manager->OverlapBox(point, size, angle, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore)) : nullptr;
}

// Physics2D_OverlapAreaAll ends here with an angle of zero; a rotated box reaches it only from a
// direct call.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_OverlapBoxAll(const Vector2f& point, const Vector2f& size, float angle, int layerMask,
                                                                   float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    return AllColliders([&](Physics2DManager& m, dynamic_array<Collider2D*>& colliders) {
        return m.OverlapBoxAll(point, size, angle, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, colliders);
    });
}

// Physics2D_OverlapAreaNonAlloc relies on this function for its null-array and no-manager answers,
// as it tests neither itself.
int Physics2DScriptBindings::Physics2D_OverlapBoxNonAlloc(const Vector2f& point, const Vector2f& size, float angle, ScriptingArrayPtr results,
                                                          int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    return NonAllocColliders(results, [&](Physics2DManager& m, dynamic_array<Collider2D*>& colliders) {
        return m.OverlapBoxAll(point, size, angle, uint32_t(layerMask), minDepth, maxDepth, kNoIgnore, colliders);
    });
}

// Area overlaps: the box between the corners.
ScriptingObjectPtr Physics2DScriptBindings::Physics2D_OverlapArea(const Vector2f& pointA, const Vector2f& pointB, int layerMask, float minDepth,
                                                                  float maxDepth, ScriptingExceptionRecord& exception)
{
    // The area is reduced to a box query, so corners (1, 5) and (3, 1) become a box centred on (2,
    // 3) with size (2, 4). The angle of zero keeps the sides parallel to the axes, which is what
    // makes the box match the corners.
    Vector2f centre, size;
    AreaToBox(pointA, pointB, centre, size);
    return Physics2D_OverlapBox(centre, size, 0.0f, layerMask, minDepth, maxDepth, exception);
}

// Shares the corner conversion with the other two area functions, so all three cover the same
// region for the same points.
ScriptingArrayPtr Physics2DScriptBindings::Physics2D_OverlapAreaAll(const Vector2f& pointA, const Vector2f& pointB, int layerMask,
                                                                    float minDepth, float maxDepth, ScriptingExceptionRecord& exception)
{
    Vector2f centre, size;
    AreaToBox(pointA, pointB, centre, size);
    return Physics2D_OverlapBoxAll(centre, size, 0.0f, layerMask, minDepth, maxDepth, exception);
}

// The results array goes through untouched to the box form, which does the checks and the writing.
int Physics2DScriptBindings::Physics2D_OverlapAreaNonAlloc(const Vector2f& pointA, const Vector2f& pointB, ScriptingArrayPtr results,
                                                           int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord& exception)
{
    Vector2f centre, size;
    AreaToBox(pointA, pointB, centre, size);
    return Physics2D_OverlapBoxNonAlloc(centre, size, 0.0f, results, layerMask, minDepth, maxDepth, exception);
}

// Repeats the steps of NonAllocHits without using it, because the cast is made on the body itself
// and needs no manager. An empty results array returns 0 before the body is asked to cast.
int Physics2DScriptBindings::Rigidbody2D_Cast(Rigidbody2D& self, Vector2f& direction, ScriptingArrayPtr results, float distance,
                                              ScriptingExceptionRecord&)
{
    QueryScratch<RaycastHit2D> scratch(scripting_array_length_safe(results));
    if (scratch.Capacity() == 0)
        return 0;
    const int count = ClampQueryCount(self.Cast(direction, distance, scratch.Items(), scratch.Capacity()), scratch.Capacity());
    return WriteRaycastHits2DToScripting(results, scratch.Items(), count);
}

namespace
{
    template<class Transform>
    void BodyTransform(ScriptingObjectOfType<Rigidbody2D> rigidbody, const Vector2f& input, Vector2f& value, ScriptingExceptionRecord& exception,
                       Transform&& transform)
    {
        // Shared null handling for the six point and vector conversions below. The handle can be
        // null on the script side, so it is resolved once here and the lambdas may take a plain
        // reference.
        Rigidbody2D* body = rigidbody.GetPtr();
        if (body == nullptr)
        {
            exception.NullObject();
            // NullObject fills in the record, and this return is what keeps the null body from
            // being dereferenced below. value stays unwritten in that case.
            return;
        }
        value = transform(*body, input);
    }
}

// The lambda captures nothing; body and input arrive as arguments, so it can run only after
// BodyTransform has resolved the handle.
void Physics2DScriptBindings::Rigidbody2D_GetPoint(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& point, Vector2f& value,
                                                   ScriptingExceptionRecord& exception)
{
    BodyTransform(rigidbody, point, value, exception, [](Rigidbody2D& body, const Vector2f& v) { return body.GetPoint(v); });
}

// Same route as Rigidbody2D_GetPoint with the opposite accessor. The two have identical
// signatures, so the compiler will not notice if their bodies are exchanged.
void Physics2DScriptBindings::Rigidbody2D_GetRelativePoint(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& relativePoint, Vector2f& value,
                                                           ScriptingExceptionRecord& exception)
{
    BodyTransform(rigidbody, relativePoint, value, exception, [](Rigidbody2D& body, const Vector2f& v) { return body.GetRelativePoint(v); });
}

// Kept apart from the point version because the body has its own function for vectors; which of
// them applies is settled by the script's choice of call.
void Physics2DScriptBindings::Rigidbody2D_GetVector(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& vector, Vector2f& value,
                                                    ScriptingExceptionRecord& exception)
{
    BodyTransform(rigidbody, vector, value, exception, [](Rigidbody2D& body, const Vector2f& v) { return body.GetVector(v); });
}

void Physics2DScriptBindings::Rigidbody2D_GetRelativeVector(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& relativeVector,
                                                            Vector2f& value, ScriptingExceptionRecord& exception)
{
    BodyTransform(rigidbody, relativeVector, value, exception, [](Rigidbody2D& body, const Vector2f& v) { return body.GetRelativeVector(v); });
}

// The velocity is computed by the body and returned by value, then stored in the output.
void Physics2DScriptBindings::Rigidbody2D_GetPointVelocity(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& point, Vector2f& value,
                                                           ScriptingExceptionRecord& exception)
{
    BodyTransform(rigidbody, point, value, exception, [](Rigidbody2D& body, const Vector2f& v) { return body.GetPointVelocity(v); });
}

void Physics2DScriptBindings::Rigidbody2D_GetRelativePointVelocity(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& relativePoint,
                                                                   Vector2f& value, ScriptingExceptionRecord& exception)
{
    BodyTransform(rigidbody, relativePoint, value, exception,
                  [](Rigidbody2D& body, const Vector2f& v) { return body.GetRelativePointVelocity(v); });
}

// Hands out the wrapper of the material the collider itself reports, not a copy made for the
// script.
ScriptingObjectPtr Physics2DScriptBindings::Collider2D_GetSharedMaterial(Collider2D& self, ScriptingExceptionRecord&)
{
    PhysicsMaterial2D* material = self.GetMaterial();
    return Scripting::ScriptingWrapperFor(material);
}

// Resolves the handle first and stores the material as a PPtr, the engine's object reference type,
// instead of a raw pointer.
void Physics2DScriptBindings::Collider2D_SetSharedMaterial(Collider2D& self, ScriptingObjectOfType<PhysicsMaterial2D> value,
                                                           ScriptingExceptionRecord&)
{
    self.SetMaterial(PPtr<PhysicsMaterial2D>(value.GetPtr()));
}

// Casts from this collider and writes hits as Rigidbody2D_Cast does. The mask is passed as a plain
// int here, since the call goes to the collider's own function and not to the manager.
int Physics2DScriptBindings::Collider2D_Raycast(Collider2D& self, Vector2f& direction, ScriptingArrayPtr results, float distance,
                                                int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord&)
{
    QueryScratch<RaycastHit2D> scratch(scripting_array_length_safe(results));
    if (scratch.Capacity() == 0)
        return 0;
    const int count = ClampQueryCount(self.Raycast(direction, distance, layerMask, minDepth, maxDepth, scratch.Items(), scratch.Capacity()),
                                      scratch.Capacity());
    return WriteRaycastHits2DToScripting(results, scratch.Items(), count);
}

// Takes no mask or depth range; the one filter a script can set is ignoreSiblingColliders, which
// is passed on unchanged.
int Physics2DScriptBindings::Collider2D_Cast(Collider2D& self, Vector2f& direction, ScriptingArrayPtr results, float distance,
                                             bool ignoreSiblingColliders, ScriptingExceptionRecord&)
{
    QueryScratch<RaycastHit2D> scratch(scripting_array_length_safe(results));
    if (scratch.Capacity() == 0)
        return 0;
    const int count =
        ClampQueryCount(self.Cast(direction, distance, ignoreSiblingColliders, scratch.Items(), scratch.Capacity()), scratch.Capacity());
    return WriteRaycastHits2DToScripting(results, scratch.Items(), count);
}

namespace
{
    // A new managed Vector2 array copying the points (8 bytes each).
    ScriptingArrayPtr PointsToScripting(const Vector2f* points, size_t count)
    {
        // The managed Vector2 class has to be known before an array can be made; if it is not, the
        // script receives null. A null source is treated as no points whatever count says, so it
        // gives an array of length zero.
        ScriptingClassPtr vector2 = GetCoreScriptingClasses().vector2;
        if (vector2 == nullptr)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(vector2, sizeof(Vector2f), points != nullptr ? count : 0);
        // The block copy relies on managed Vector2 elements lying back to back with the layout of
        // Vector2f: three points are 24 bytes. The count test also keeps the code from asking for
        // element 0 of an empty array.
        if (array != nullptr && points != nullptr && count > 0)
            std::memcpy(scripting_array_element_ptr(array, 0, sizeof(Vector2f)), points, count * sizeof(Vector2f));
        return array;
    }

    // The script's Vector2 array as its first element and length (none for
    // null).
    const Vector2f* PointsFromScripting(ScriptingArrayPtr array, size_t& count)
    {
        // The returned pointer leads into the managed array's own storage; nothing is copied.
        // Callers should use it at once and not keep it. An empty array gives a null pointer with
        // count 0, so pointer and count always agree.
        count = static_cast<size_t>(scripting_array_length_safe(array));
        return count > 0 ? static_cast<const Vector2f*>(scripting_array_element_ptr(array, 0, sizeof(Vector2f))) : nullptr;
    }
}

// The script gets its own copy of the points. Editing that array leaves the collider alone until
// it is assigned back through EdgeCollider2D_SetPoints.
ScriptingArrayPtr Physics2DScriptBindings::EdgeCollider2D_GetPoints(EdgeCollider2D& self, ScriptingExceptionRecord&)
{
    const dynamic_array<Vector2f>& points = self.GetPoints();
    return PointsToScripting(points.data(), points.size());
}

// The collider decides whether the points are acceptable. A refusal is only logged, so the script
// carries on without an exception. Null and empty arrays arrive there as zero points.
void Physics2DScriptBindings::EdgeCollider2D_SetPoints(EdgeCollider2D& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
{
    size_t count = 0;
    const Vector2f* points = PointsFromScripting(value, count);
    if (!self.SetPoints(points, count))
        ErrorString("Invalid points assigned to 2D edge collider.");
}

// Only the first path is returned; a polygon with several needs PolygonCollider2D_GetPath for the
// others. The path count is tested first because path 0 does not exist on a polygon without paths,
// for which the script gets an empty array.
ScriptingArrayPtr Physics2DScriptBindings::PolygonCollider2D_GetPoints(PolygonCollider2D& self, ScriptingExceptionRecord&)
{
    const Polygon2D& polygon = self.GetPoly();
    if (polygon.GetPathCount() == 0)
        return PointsToScripting(nullptr, 0);
    const Polygon2D::Path& path = polygon.GetPath(0);
    return PointsToScripting(path.data(), path.size());
}

// Changes the polygon in place and then calls RefreshPoly. The order matters, as the refresh has
// to see the new points; the other functions that edit the polygon keep to the same sequence.
void Physics2DScriptBindings::PolygonCollider2D_SetPoints(PolygonCollider2D& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
{
    size_t count = 0;
    const Vector2f* points = PointsFromScripting(value, count);
    self.GetPoly().SetPoints(points, count);
    self.RefreshPoly();
}

ScriptingArrayPtr Physics2DScriptBindings::PolygonCollider2D_GetPath(PolygonCollider2D& self, int index, ScriptingExceptionRecord& exception)
{
    const Polygon2D& polygon = self.GetPoly();
    // The upper bound first: a negative index on a polygon without paths
    // gets the negative-index message.
    if (index >= 0 && static_cast<size_t>(index) >= polygon.GetPathCount())
    {
        // With two paths, indices 0 and 1 are valid and index 2 ends here. The cast to size_t in
        // the test happens only once index is known not to be negative; otherwise -1 would turn
        // into a huge number and receive this message.
        exception.Argument("Path %d does not exist.", index);
        return nullptr;
    }
    if (index < 0)
    {
        exception.Argument("Path %d does not exist; negative path index is invalid.", index);
        return nullptr;
    }
    // From here index lies between 0 and the path count minus one, so the cast cannot change its
    // value.
    const Polygon2D::Path& path = polygon.GetPath(static_cast<size_t>(index));
    return PointsToScripting(path.data(), path.size());
}

// Replaces one path. Only a negative index is refused here; any other goes to the polygon's
// SetPath as it is. The refusal comes before the points are read or the polygon is touched.
void Physics2DScriptBindings::PolygonCollider2D_SetPath(PolygonCollider2D& self, int index, ScriptingArrayPtr points,
                                                        ScriptingExceptionRecord& exception)
{
    if (index < 0)
    {
        exception.Argument("Path %d does not exist; negative path index is invalid.", index);
        return;
    }
    size_t count = 0;
    const Vector2f* source = PointsFromScripting(points, count);
    {
        // The copy is gone before anything can be raised.
        Polygon2D::Path copy(kMemDynamicArray);
        // For a null or empty array source is null and count is 0, so the range is empty and the
        // path is set to no points.
        copy.assign(source, source + count);
        self.GetPoly().SetPath(index, copy);
    }
    self.RefreshPoly();
}

// The refresh follows here as well, although no points are passed in, because the set of paths has
// changed.
void Physics2DScriptBindings::PolygonCollider2D_SetPathCount(PolygonCollider2D& self, int value, ScriptingExceptionRecord&)
{
    self.GetPoly().SetPathCount(value);
    self.RefreshPoly();
}

// The arguments are checked before the object is resolved. A call with bad sides or scale on a
// null collider therefore logs an error and returns, and the null exception is recorded only when
// the arguments were fine.
void Physics2DScriptBindings::PolygonCollider2D_CreatePrimitive(ScriptingObjectPtr self, int sides, Vector2f& scale, Vector2f& offset,
                                                                ScriptingExceptionRecord& exception)
{
    // Three is the smallest number of sides that gets through.
    if (sides <= 2)
    {
        ErrorString("Cannot create a 2D polygon primitive collider with less than two sides.");
        return;
    }
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false, whereas a test
    // for scale <= 0 would let it pass.
    if (!(scale.x > 0.0f) || !(scale.y > 0.0f))
    {
        ErrorString("Cannot create a 2D polygon primitive collider with an axis scale less than or equal to zero.");
        return;
    }
    PolygonCollider2D* collider = ScriptingObjectOfType<PolygonCollider2D>(self).GetPtr();
    if (collider == nullptr)
    {
        exception.NullObject();
        return;
    }
    collider->CreatePrimitive(sides, scale, offset, true);
}

// Without a manager the request is dropped silently and is not remembered for later.
void Physics2DScriptBindings::Physics2D_IgnoreCollision(ScriptingObjectOfType<Collider2D> collider1, ScriptingObjectOfType<Collider2D> collider2,
                                                        bool ignore, ScriptingExceptionRecord&)
{
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->IgnoreCollision(collider1.GetPtr(), collider2.GetPtr(), ignore);
}

// The && makes sure the manager is not used when null; the answer is then false, meaning the pair
// is not ignored.
bool Physics2DScriptBindings::Physics2D_GetIgnoreCollision(ScriptingObjectOfType<Collider2D> collider1,
                                                           ScriptingObjectOfType<Collider2D> collider2, ScriptingExceptionRecord&)
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr && manager->GetIgnoreCollision(collider1.GetPtr(), collider2.GetPtr());
}

// Works on a pair of layers instead of two colliders. The layer numbers are not range checked on
// this side.
void Physics2DScriptBindings::Physics2D_IgnoreLayerCollision(int layer1, int layer2, bool ignore, ScriptingExceptionRecord&)
{
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->IgnoreLayerCollision(layer1, layer2, ignore);
}

bool Physics2DScriptBindings::Physics2D_GetIgnoreLayerCollision(int layer1, int layer2, ScriptingExceptionRecord&)
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr && manager->GetIgnoreLayerCollision(layer1, layer2);
}

// The signed script mask is reinterpreted as 32 unsigned bits, so a mask using the top bit, which
// is negative in the script, keeps all its bits.
void Physics2DScriptBindings::Physics2D_SetLayerCollisionMask(int layer, int layerMask, ScriptingExceptionRecord&)
{
    if (Physics2DManager* manager = GetPhysicsManager2D())
        manager->SetLayerCollisionMask(layer, static_cast<uint32_t>(layerMask));
}

// The way back from unsigned to signed mirrors the setter. With no manager the result is -1, all
// 32 bits set, which reads as a layer that collides with every layer.
int Physics2DScriptBindings::Physics2D_GetLayerCollisionMask(int layer, ScriptingExceptionRecord&)
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr ? static_cast<int>(manager->GetLayerCollisionMask(layer)) : -1;
}

// A missing manager and a pair that is not in contact both read as false, so the script cannot
// tell them apart.
bool Physics2DScriptBindings::Physics2D_IsTouching(ScriptingObjectOfType<Collider2D> collider1, ScriptingObjectOfType<Collider2D> collider2,
                                                   ScriptingExceptionRecord&)
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr && manager->IsTouching(collider1.GetPtr(), collider2.GetPtr());
}

bool Physics2DScriptBindings::Physics2D_IsTouchingLayers(ScriptingObjectOfType<Collider2D> collider, int layerMask, ScriptingExceptionRecord&)
{
    Physics2DManager* manager = GetPhysicsManager2D();
    return manager != nullptr && manager->IsTouchingLayers(collider.GetPtr(), layerMask);
}

// Reports a null joint the way BodyTransform reports a null body: the exception is recorded and
// value is left as it was. timeStep is passed straight to the joint.
void Physics2DScriptBindings::Joint2D_GetReactionForce(ScriptingObjectOfType<Joint2D> joint, float timeStep, Vector2f& value,
                                                       ScriptingExceptionRecord& exception)
{
    Joint2D* self = joint.GetPtr();
    if (self == nullptr)
    {
        exception.NullObject();
        return;
    }
    value = self->GetReactionForce(timeStep);
}

void Physics2DScriptBindings::PhysicsMaterial2D_Internal_Create(ScriptingObjectOfType<PhysicsMaterial2D> mat, ICallString name,
                                                                ScriptingExceptionRecord&)
{
    // Copies the name into a local string, so its characters stay alive until the lambda below
    // reads them; a null name becomes an empty one. As it is handed on through c_str, the name
    // ends at the first embedded zero character.
    const std::string text = name.IsNull() ? std::string() : name.AsUTF8().str();
    // Passes the managed object itself and not GetPtr, since the native material is only now being
    // created for it.
    CreateObjectFromScript<PhysicsMaterial2D>(mat.GetScriptingObject(), kScriptCreatedSmartReset,
                                              [&](PhysicsMaterial2D& material) { material.SetName(text.c_str()); });
}
