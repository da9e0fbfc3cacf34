// The managed Collision2D a script's collision message receives, and the
// managed array of a query's hits: built
// anew for every delivery from the pair's record, mirrored for the side it
// goes to, with the field positions and the contact points' element size
// the loaded engine assembly reports (they differ between word sizes).
#include <cstring>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    // The managed contact point's fields in their order; its size on the
    // 32-bit target, where the runtime's element size must come out the same.
    struct ContactPoint2DLayout
    {
        Vector2f point;
        Vector2f normal;
        void* collider;
        void* otherCollider;
    };
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
    static_assert(sizeof(ContactPoint2DLayout) == 24, "a 2D contact point is 24 bytes on 32-bit targets");
#endif

    // References go through the collector's barriers: it moves objects and
    // tracks stores into older ones.
    void SetObjectReference(ScriptingObjectPtr object, size_t offset, ScriptingObjectPtr value)
    {
        mono_gc_wbarrier_set_field(reinterpret_cast<MonoObject*>(object), reinterpret_cast<char*>(object) + offset,
                                   reinterpret_cast<MonoObject*>(value));
    }
    void SetElementReference(char* element, size_t offset, ScriptingObjectPtr value)
    {
        mono_gc_wbarrier_generic_store(element + offset, reinterpret_cast<MonoObject*>(value));
    }
}

ScriptingObjectPtr ConvertCollision2DToScripting(const Collision2D* collision)
{
    if (collision == nullptr)
        return nullptr;
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    if (!classes.collision2DComplete)
        return nullptr;
    ScriptingObjectPtr managed = scripting_object_new(classes.collision2D);
    if (managed == nullptr)
        return nullptr;
    // Flipped: delivered to the `collider` side, which sees the other one.
    const bool flipped = collision->reportFlipped;
    Rigidbody2D* otherBody = flipped ? collision->otherRigidbody : collision->rigidbody;
    Collider2D* other = flipped ? collision->otherCollider : collision->collider;
    Collider2D* own = flipped ? collision->collider : collision->otherCollider;
    ScriptingObjectPtr otherWrapper = Scripting::ScriptingWrapperFor(other);
    ScriptingObjectPtr ownWrapper = Scripting::ScriptingWrapperFor(own);
    SetObjectReference(managed, classes.collision2DRigidbody, Scripting::ScriptingWrapperFor(otherBody));
    SetObjectReference(managed, classes.collision2DCollider, otherWrapper);

    int count = collision->contactCount;
    count = count < 0 ? 0 : count > b2_maxManifoldPoints ? b2_maxManifoldPoints : count;
    const int elementSize = classes.contactPoint2DElementSize;
    ScriptingArrayPtr contacts = scripting_array_new(classes.contactPoint2D, elementSize, static_cast<size_t>(count));
    for (int i = 0; contacts != nullptr && i < count; i++)
    {
        char* element = static_cast<char*>(scripting_array_element_ptr(contacts, i, elementSize));
        const b2Vec2& point = collision->worldManifold.points[i];
        const b2Vec2 normal = flipped ? -collision->worldManifold.normal : collision->worldManifold.normal;
        const Vector2f pointValue(point.x, point.y), normalValue(normal.x, normal.y);
        memcpy(element + classes.contact2DPoint, &pointValue, sizeof(Vector2f));
        memcpy(element + classes.contact2DNormal, &normalValue, sizeof(Vector2f));
        SetElementReference(element, classes.contact2DCollider, otherWrapper);
        SetElementReference(element, classes.contact2DOtherCollider, ownWrapper);
    }
    SetObjectReference(managed, classes.collision2DContacts, reinterpret_cast<ScriptingObjectPtr>(contacts));
    const Vector2f relative = flipped ? -collision->relativeVelocity : collision->relativeVelocity;
    char* base = reinterpret_cast<char*>(managed);
    memcpy(base + classes.collision2DRelativeVelocity, &relative, sizeof(Vector2f));
    const uint8_t enabled = collision->contactEnabled ? 1 : 0;
    memcpy(base + classes.collision2DEnabled, &enabled, 1);
    return managed;
}

bool WriteRaycastHit2DToScripting(const RaycastHit2D& hit, void* destination)
{
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    if (!classes.raycastHit2DComplete || destination == nullptr)
        return false;
    // Offsets as the loaded assembly lays the record out; the collider is a
    // reference, stored through the collector's barrier, never the native
    // pointer.
    char* element = static_cast<char*>(destination);
    memcpy(element + classes.raycastHit2DCentroid, &hit.centroid, sizeof(Vector2f));
    memcpy(element + classes.raycastHit2DPoint, &hit.point, sizeof(Vector2f));
    memcpy(element + classes.raycastHit2DNormal, &hit.normal, sizeof(Vector2f));
    memcpy(element + classes.raycastHit2DDistance, &hit.distance, sizeof(float));
    memcpy(element + classes.raycastHit2DFraction, &hit.fraction, sizeof(float));
    SetElementReference(element, classes.raycastHit2DCollider, Scripting::ScriptingWrapperFor(hit.collider));
    return true;
}

int WriteRaycastHits2DToScripting(ScriptingArrayPtr array, const RaycastHit2D* hits, int count)
{
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    if (array == nullptr || hits == nullptr || count <= 0 || !classes.raycastHit2DComplete ||
        mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(array))) != classes.raycastHit2D)
        return 0;
    const int length = scripting_array_length(array);
    const int n = count < length ? count : length;
    for (int i = 0; i < n; i++)
        WriteRaycastHit2DToScripting(hits[i], scripting_array_element_ptr(array, i, classes.raycastHit2DElementSize));
    return n;
}

ScriptingArrayPtr ConvertRaycastHits2DToScripting(const RaycastHit2D* hits, int count)
{
    const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
    if (!classes.raycastHit2DComplete || count < 0 || (count > 0 && hits == nullptr))
        return nullptr;
    ScriptingArrayPtr array = scripting_array_new(classes.raycastHit2D, classes.raycastHit2DElementSize, static_cast<size_t>(count));
    if (array != nullptr)
        WriteRaycastHits2DToScripting(array, hits, count);
    return array;
}
