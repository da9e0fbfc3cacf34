// What scripts hand the 2D physics bindings, on the real managed runtime and
// the live 2D world, against a fixed scene: point arrays and paths of any
// length or none, path indices and primitive sides and scales of any value
// (NaN too), NonAlloc arrays of any length or none, and non-finite or huge
// body values. Each NonAlloc array first holds a marker in every element
// (a distance of -7 in hit records, the marker collider in collider
// arrays): no count may pass the array's length, every element from the
// count on keeps its marker, and nothing non-finite comes back as a hit.
// After each input the world steps and every body must stay finite.
//
// First byte: the operation (casts, overlaps, edge and polygon points and
// paths, primitives, body values); the rest feeds its arguments.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Physics2D/Physics2DScriptBindings.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // The check that failed, by its line, before the abort.
    [[noreturn]] void Fail(int line)
    {
        fprintf(stderr, "Physics2DScriptBindingsFuzzer: the check at line %d failed\n", line);
        // Does not return, so callers use a pointer right after their null check without a return
        // of their own. A failure inside a shared helper reports the helper's line and not that of
        // the operation that called it.
        abort();
    }

    const int kMaxElements = 64;
    // This value is exact in a float, so a marker copied in and out as bytes compares equal with a
    // plain !=, and a NaN written over it compares unequal and counts as a change.
    const float kMarker = -7.0f;

    typedef FuzzQueryBytes Bytes;
    using namespace Physics2DScriptBindings;

    // The colliders live as long as the process. The body belongs to one input: MakeCrate sets it
    // and StepAndCheck destroys it and clears it.
    struct Scene
    {
        Rigidbody2D* body;
        // The ground's collider. It has two uses: the object that fills the overlap arrays, and
        // the collider that the collider casts start from.
        Collider2D* marker;
        // The edge and the polygon are not made anew for each input, so points and paths set by
        // one input are still there for the next.
        EdgeCollider2D* edge;
        PolygonCollider2D* polygon;
    };

    // The scene is built by the initializer of a local static, so the first call does all the work
    // and later calls return the same scene.
    Scene& FixedScene()
    {
        static Scene scene = [] {
            FuzzStartManagedRuntimeOnce("korvi-fuzz-physics2d-script-bindings");
            FuzzSteppingPhysicsManager();
            // The managed runtime's start brings up no module: the 2D one
            // comes here, with its world.
            if (GetIPhysics2D() == nullptr)
                InitializePhysics2DModule();
            if (GetPhysics2DSettingsPtr() == nullptr)
            {
                // Settings are made only where none are registered. They get their defaults first,
                // are put into the manager context next and are woken last, so that whatever
                // waking reaches can already find them through the context.
                Physics2DSettings* settings = NewFuzzObject<Physics2DSettings>();
                settings->Reset();
                SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, settings);
                settings->AwakeFromLoad(kDefaultAwakeFromLoad);
            }
            Scene s;
            GameObject& ground = CreateGameObject("Ground", "Transform", "BoxCollider2D", nullptr);
            // A box of 50 by 1 centred at y = -0.5 covers x from -25 to 25 and y from -1 to 0, so
            // the ground's surface lies at y = 0.
            ground.QueryComponent<BoxCollider2D>()->SetSize(Vector2f(50, 1));
            ground.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
            s.marker = ground.QueryComponent<Collider2D>();
            // Six boxes in a row at x = 0, 2, 4, 6, 8 and 10. They carry no Rigidbody2D, so they
            // stay in place while the world steps.
            for (int i = 0; i < 6; i++)
                CreateGameObject("Box", "Transform", "BoxCollider2D", nullptr).GetComponentTransform().SetPosition(Vector3f(2.0f * i, 0.5f, 0));
            // No crate exists yet. MakeCrate must run before anything uses the body.
            s.body = nullptr;
            s.edge = CreateGameObject("Edge", "Transform", "EdgeCollider2D", nullptr).QueryComponent<EdgeCollider2D>();
            s.polygon = CreateGameObject("Polygon", "Transform", "PolygonCollider2D", nullptr).QueryComponent<PolygonCollider2D>();
            if (GetPhysicsManager2D() == nullptr || !GetPhysics2DScriptingClasses().raycastHit2DComplete ||
                GetCoreScriptingClasses().vector2 == nullptr)
            {
                // Printed before Fail, which gives only a line, because several different things
                // can be absent here. Without these classes the field offsets and array element
                // types used below would be of no use.
                fprintf(stderr, "the 2D world or the engine assembly's classes are missing: manager %p, hit %d, Vector2 %p\n",
                        static_cast<void*>(GetPhysicsManager2D()), int(GetPhysics2DScriptingClasses().raycastHit2DComplete),
                        static_cast<void*>(GetCoreScriptingClasses().vector2));
                Fail(__LINE__);
            }
            return s;
        }();
        return scene;
    }

    int Length(Bytes& in)
    {
        const uint8_t lengthByte = in.Byte();
        // 0xFF stands for no array at all, as -1. Other bytes wrap into 0 to 63: 100 gives 36, 128
        // gives an empty array and 254 gives 62. The limit of 64 itself is never a length.
        return lengthByte == 0xFF ? -1 : lengthByte % kMaxElements;
    }

    // The element is raw managed memory, so each field is found by the offset held in the class
    // table and copied out. The eight floats are centroid, point and normal as pairs, then
    // distance and fraction; one non-finite value among them fails the hit. The collider is not
    // looked at.
    void CheckHit(const char* element)
    {
        const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
        float values[8];
        memcpy(values, element + classes.raycastHit2DCentroid, 2 * sizeof(float));
        memcpy(values + 2, element + classes.raycastHit2DPoint, 2 * sizeof(float));
        memcpy(values + 4, element + classes.raycastHit2DNormal, 2 * sizeof(float));
        memcpy(values + 6, element + classes.raycastHit2DDistance, sizeof(float));
        memcpy(values + 7, element + classes.raycastHit2DFraction, sizeof(float));
        for (float v : values)
            if (!std::isfinite(v))
            {
                fprintf(stderr, "a hit of centroid (%g, %g), point (%g, %g), normal (%g, %g), distance %g, fraction %g\n", values[0], values[1],
                        values[2], values[3], values[4], values[5], values[6], values[7]);
                Fail(__LINE__);
            }
    }

    ScriptingArrayPtr MarkedHits(int length)
    {
        // A negative length becomes a null array, which is how a script passing null looks to the
        // binding.
        if (length < 0)
            return nullptr;
        const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
        ScriptingArrayPtr array = scripting_array_new(classes.raycastHit2D, classes.raycastHit2DElementSize, static_cast<size_t>(length));
        // Only the distance field is marked, which is enough to tell later whether an element was
        // written as a hit.
        for (int i = 0; i < length; i++)
            memcpy(static_cast<char*>(scripting_array_element_ptr(array, i, classes.raycastHit2DElementSize)) + classes.raycastHit2DDistance,
                   &kMarker, sizeof(float));
        return array;
    }

    // Splits the array at the count. With length 5 and count 2, elements 0 and 1 must be finite
    // hits, and 2 to 4 must still hold a distance of -7.
    void CheckMarkedHits(ScriptingArrayPtr array, int count)
    {
        const int length = scripting_array_length_safe(array);
        // Tested on its own because the loop below runs to the length, so a count past the end
        // would otherwise go unnoticed.
        if (count < 0 || count > length)
            Fail(__LINE__);
        const Physics2DScriptingClasses& classes = GetPhysics2DScriptingClasses();
        for (int i = 0; i < length; i++)
        {
            const char* element = static_cast<const char*>(scripting_array_element_ptr(array, i, classes.raycastHit2DElementSize));
            float distance;
            memcpy(&distance, element + classes.raycastHit2DDistance, sizeof(float));
            if (i < count)
                CheckHit(element);
            else if (distance != kMarker)
                Fail(__LINE__);
        }
    }

    // For the forms that return a new array. It may be empty but not null, and since the count
    // equals the length, every element is checked as a hit and none as a marker.
    void CheckAll(ScriptingArrayPtr array)
    {
        if (array == nullptr)
            Fail(__LINE__);
        CheckMarkedHits(array, scripting_array_length(array));
    }

    Vector2f Vector2(Bytes& in) { return Vector2f(in.Float(), in.Float()); }

    // The arguments are drawn before the kind, so changing only the kind byte sends the same
    // values through another cast.
    void Casts(Bytes& in, Scene& scene)
    {
        ScriptingExceptionRecord exception;
        const Vector2f origin = Vector2(in), direction = Vector2(in), size = Vector2(in);
        const float distance = in.Float(), radius = in.Float(), angle = in.Float(), minDepth = in.Float(), maxDepth = in.Float();
        // A first byte of 0x80 or more gives -1, a mask with every layer set. Otherwise a second
        // byte picks one layer: 37 & 31 is 5, so the mask is 1 << 5, or 32. That second byte is
        // read only in this case, which moves all later arguments by one byte.
        const int mask = static_cast<int8_t>(in.Byte()) < 0 ? -1 : (1 << (in.Byte() & 31));
        // Holds the output of the forms that return one hit. It is a marked array of one element,
        // so the same offsets and the same CheckHit serve it. The two names below point into this
        // element and are good only as long as the array is.
        ScriptingArrayPtr one = MarkedHits(1);
        char* single = static_cast<char*>(scripting_array_element_ptr(one, 0, GetPhysics2DScriptingClasses().raycastHit2DElementSize));
        // The binding writes through the native struct while the checks read by the class table's
        // offsets, so both layouts have to agree.
        ScriptingRaycastHit2D& hit = *reinterpret_cast<ScriptingRaycastHit2D*>(single);
        ScriptingArrayPtr results = MarkedHits(Length(in));
        Ray ray(Vector3f(origin.x, origin.y, in.Float()), Vector3f(direction.x, direction.y, in.Float()));
        float before;
        memcpy(&before, single + GetPhysics2DScriptingClasses().raycastHit2DDistance, sizeof(float));
        // The direction is const, so the body and collider casts get a copy they may change.
        Vector2f inout = direction;
        // Kinds 0 to 14 are five casts in three forms each: one hit, all hits, and a caller's
        // array. 24 % 17 is 7; 7 / 3 is 2, the circle cast, and 7 % 3 is 1, its all-hits form.
        // Kinds 15 and 16 start from a body and from a collider.
        const int kind = in.Byte() % 17;
        switch (kind)
        {
            // A linecast runs between two points, so here the direction serves as the end point
            // and the distance goes unused.
            case 0: Physics2D_Internal_Linecast(origin, direction, mask, minDepth, maxDepth, hit, exception); break;
            case 1: CheckAll(Physics2D_LinecastAll(origin, direction, mask, minDepth, maxDepth, exception)); break;
            case 2: CheckMarkedHits(results, Physics2D_LinecastNonAlloc(origin, direction, results, mask, minDepth, maxDepth, exception)); break;
            case 3: Physics2D_Internal_Raycast(origin, direction, distance, mask, minDepth, maxDepth, hit, exception); break;
            case 4: CheckAll(Physics2D_RaycastAll(origin, direction, distance, mask, minDepth, maxDepth, exception)); break;
            case 5:
                CheckMarkedHits(results, Physics2D_RaycastNonAlloc(origin, direction, results, distance, mask, minDepth, maxDepth, exception));
                break;
            case 6: Physics2D_Internal_CircleCast(origin, radius, direction, distance, mask, minDepth, maxDepth, hit, exception); break;
            case 7: CheckAll(Physics2D_CircleCastAll(origin, radius, direction, distance, mask, minDepth, maxDepth, exception)); break;
            case 8:
                CheckMarkedHits(results,
                                Physics2D_CircleCastNonAlloc(origin, radius, direction, results, distance, mask, minDepth, maxDepth, exception));
                break;
            case 9: Physics2D_Internal_BoxCast(origin, size, angle, direction, distance, mask, minDepth, maxDepth, hit, exception); break;
            case 10: CheckAll(Physics2D_BoxCastAll(origin, size, angle, direction, distance, mask, minDepth, maxDepth, exception)); break;
            case 11:
                CheckMarkedHits(results,
                                Physics2D_BoxCastNonAlloc(origin, size, angle, direction, results, distance, mask, minDepth, maxDepth, exception));
                break;
            case 12: Physics2D_Internal_GetRayIntersection(ray, distance, mask, hit, exception); break;
            case 13: CheckAll(Physics2D_GetRayIntersectionAll(ray, distance, mask, exception)); break;
            case 14: CheckMarkedHits(results, Physics2D_GetRayIntersectionNonAlloc(ray, results, distance, mask, exception)); break;
            // Casts this input's crate, which is why a crate is made even for inputs that set no
            // body value.
            case 15: CheckMarkedHits(results, Rigidbody2D_Cast(*scene.body, inout, results, distance, exception)); break;
            default:
                // One more byte chooses between the two collider forms: odd casts the ground's
                // shape, even casts a ray from it.
                CheckMarkedHits(results, in.Byte() & 1 ? Collider2D_Cast(*scene.marker, inout, results, distance, true, exception)
                                                       : Collider2D_Raycast(*scene.marker, inout, results, distance, mask, minDepth, maxDepth,
                                                                            exception));
                break;
        }
        float after;
        memcpy(&after, single + GetPhysics2DScriptingClasses().raycastHit2DDistance, sizeof(float));
        // A distance that still equals the marker means no hit was written, either because the
        // cast missed or because the kind does not use this element. A NaN distance compares
        // unequal, so it reaches CheckHit and fails there.
        if (after != before)
            CheckHit(single);
        // No cast may raise an exception, and that includes the calls given a null results array.
        if (exception.IsSet())
            Fail(__LINE__);
    }

    void Overlaps(Bytes& in, Scene& scene)
    {
        ScriptingExceptionRecord exception;
        const Vector2f point = Vector2(in), other = Vector2(in);
        const float radius = in.Float(), angle = in.Float(), minDepth = in.Float(), maxDepth = in.Float();
        const int mask = static_cast<int8_t>(in.Byte()) < 0 ? -1 : (1 << (in.Byte() & 31));
        const int length = Length(in);
        ScriptingObjectPtr marker = Scripting::ScriptingWrapperFor(scene.marker);
        // Stays null for a negative length, so the NonAlloc overlaps are also called without an
        // array.
        ScriptingArrayPtr results = nullptr;
        if (length >= 0)
        {
            results = scripting_array_new(scripting_object_get_class(marker), sizeof(void*), static_cast<size_t>(length));
            for (int i = 0; i < length; i++)
                SetScriptingArrayObjectElement(results, i, marker);
        }
        // Only cases 0 to 3 set the count. For the others it stays 0, so the last loop then
        // demands that the whole array is untouched.
        int count = 0;
        switch (in.Byte() % 8)
        {
            case 0: count = Physics2D_OverlapPointNonAlloc(point, results, mask, minDepth, maxDepth, exception); break;
            case 1: count = Physics2D_OverlapCircleNonAlloc(point, radius, results, mask, minDepth, maxDepth, exception); break;
            // The second point means different things: the size for the box overlaps, the opposite
            // corner for the area overlaps.
            case 2: count = Physics2D_OverlapBoxNonAlloc(point, other, angle, results, mask, minDepth, maxDepth, exception); break;
            case 3: count = Physics2D_OverlapAreaNonAlloc(point, other, results, mask, minDepth, maxDepth, exception); break;
            case 4:
                if (Physics2D_OverlapCircleAll(point, radius, mask, minDepth, maxDepth, exception) == nullptr)
                    Fail(__LINE__);
                break;
            case 5:
                if (Physics2D_OverlapAreaAll(point, other, mask, minDepth, maxDepth, exception) == nullptr)
                    Fail(__LINE__);
                break;
            // This form looks for a single collider, and finding none is a normal answer, so its
            // result is not tested for null.
            case 6: Physics2D_OverlapBox(point, other, angle, mask, minDepth, maxDepth, exception); break;
            default:
                if (Physics2D_OverlapPointAll(point, mask, minDepth, maxDepth, exception) == nullptr)
                    Fail(__LINE__);
                break;
        }
        if (exception.IsSet() || count < 0 || count > scripting_array_length_safe(results))
            Fail(__LINE__);
        // Elements below the count are skipped because the ground can itself be a true result
        // there. From the count on, each element must be the very same wrapper object that was put
        // in.
        for (int i = count; i < scripting_array_length_safe(results); i++)
            if (GetScriptingArrayObjectElement(results, i) != marker)
                Fail(__LINE__);
    }

    // A Vector2 array of the length (negative: none) from the bytes.
    ScriptingArrayPtr Points(Bytes& in)
    {
        const int length = Length(in);
        if (length < 0)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector2, sizeof(Vector2f), static_cast<size_t>(length));
        for (int i = 0; i < length; i++)
        {
            const Vector2f point = Vector2(in);
            // Copied as raw bytes, so NaN, infinite and huge coordinates reach the binding
            // unchanged.
            memcpy(scripting_array_element_ptr(array, i, sizeof(Vector2f)), &point, sizeof(point));
        }
        return array;
    }

    // A getter must return an array even when the collider has no points. The contents are not
    // compared with what was set.
    void CheckPoints(ScriptingArrayPtr array)
    {
        if (array == nullptr)
            Fail(__LINE__);
        (void)scripting_array_length(array);
    }

    void Shapes(Bytes& in, Scene& scene)
    {
        // One record serves every call of the chosen case and is judged once after the switch.
        ScriptingExceptionRecord exception;
        ScriptingArrayPtr points = Points(in);
        // Read as signed, so it runs from -128 to 127: 0xFE becomes -2. It serves as path index,
        // path count or number of sides, depending on the kind.
        const int index = static_cast<int8_t>(in.Byte());
        const int kind = in.Byte() % 7;
        switch (kind)
        {
            case 0:
                EdgeCollider2D_SetPoints(*scene.edge, points, exception);
                // An edge needs two points at the least, so this must hold on the native collider
                // whatever was passed: no array, an empty one or a single point.
                if (scene.edge->GetPoints().size() < 2)
                    Fail(__LINE__);
                CheckPoints(EdgeCollider2D_GetPoints(*scene.edge, exception));
                break;
            case 1:
                PolygonCollider2D_SetPoints(*scene.polygon, points, exception);
                CheckPoints(PolygonCollider2D_GetPoints(*scene.polygon, exception));
                break;
            case 2: PolygonCollider2D_SetPath(*scene.polygon, index, points, exception); break;
            case 3:
            {
                ScriptingArrayPtr path = PolygonCollider2D_GetPath(*scene.polygon, index, exception);
                // A path index out of range may end in an exception, but a null path without one
                // would leave the script with no explanation.
                if (path == nullptr && !exception.IsSet())
                    Fail(__LINE__);
                break;
            }
            // The mask keeps the count between 0 and 15, negative values included: -2 & 15 is 14.
            // The path getter and setter get the index unmasked.
            case 4: PolygonCollider2D_SetPathCount(*scene.polygon, index & 15, exception); break;
            case 5:
            {
                Vector2f scale = Vector2(in), offset = Vector2(in);
                PolygonCollider2D_CreatePrimitive(Scripting::ScriptingWrapperFor(scene.polygon), index, scale, offset, exception);
                break;
            }
            default:
            {
                // A primitive on a collider that is none: refused or the
                // null-object exception, nothing else.
                Vector2f scale = Vector2(in), offset = Vector2(in);
                PolygonCollider2D_CreatePrimitive(nullptr, index, scale, offset, exception);
                if (exception.IsSet() && exception.GetKind() != ScriptingExceptionRecord::kNullObject)
                    Fail(__LINE__);
                // The accepted null-object exception is cleared here, because the check after the
                // switch lets only the argument kind through.
                exception = ScriptingExceptionRecord();
                break;
            }
        }
        // Path indices may raise the argument exception, and nothing else.
        if (exception.IsSet() && exception.GetKind() != ScriptingExceptionRecord::kArgument)
            Fail(__LINE__);
    }

    // Calls the body's own methods and not the script bindings, so there is no exception to look
    // at. What a value did shows only in the pose that StepAndCheck reads after the step.
    void Body(Bytes& in, Scene& scene)
    {
        Rigidbody2D& body = *scene.body;
        const Vector2f a = Vector2(in), b = Vector2(in);
        const float f = in.Float();
        switch (in.Byte() % 12)
        {
            case 0: body.SetPosition(a); break;
            case 1: body.SetRotation(f); break;
            case 2: body.SetVelocity(a); break;
            case 3: body.SetAngularVelocity(f); break;
            case 4: body.AddForce(a, in.Byte() & 1); break;
            // The low bit of one more byte is the last argument, so both of its values are reached
            // for each kind of force and torque.
            case 5: body.AddForceAtPosition(a, b, in.Byte() & 1); break;
            case 6: body.AddTorque(f, in.Byte() & 1); break;
            case 7: body.MovePosition(a); break;
            case 8: body.MoveRotation(f); break;
            case 9: body.SetMass(f); break;
            case 10: body.SetCenterOfMass(a); break;
            default: body.SetInertia(f); break;
        }
    }

    // Each input gets a crate of its own, so no body value an input set
    // carries over to the next.
    void MakeCrate(Scene& scene)
    {
        GameObject& crate = CreateGameObject("Crate", "Transform", "Rigidbody2D", "BoxCollider2D", nullptr);
        // Above the ground's surface at y = 0 and to the left of the row of boxes, which starts at
        // x = 0.
        crate.GetComponentTransform().SetPosition(Vector3f(-3, 2, 0));
        scene.body = crate.QueryComponent<Rigidbody2D>();
    }

    void StepAndCheck(Scene& scene)
    {
        TimeManager& time = GetTimeManager();
        // Moves on from the current fixed time by one step of 0.02 seconds, so the clocks keep
        // rising over all inputs in the process and do not start again with each one.
        const double fixed = time.GetFixedTime() + 0.02;
        time.SetClocks(fixed, fixed, fixed, time.GetFrameCount() + 1);
        GetPhysicsManager2D()->FixedUpdate();
        // The pose has to be read before the crate is destroyed below.
        const Vector2f position = scene.body->GetPosition();
        if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(scene.body->GetRotation()))
            Fail(__LINE__);
        // Takes the body and its collider out of the world with their game object. The pointer is
        // cleared because it would dangle until the next MakeCrate.
        DestroyObjectHighLevel(&scene.body->GetGameObject(), true);
        scene.body = nullptr;
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzTurnOffLeakCheck(argc, argv);
    FuzzQuietLog();
    // Builds the scene before the first input, so that the slow start, or a failure in it, is not
    // counted against an input.
    FixedScene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    Scene& scene = FixedScene();
    // Box2D's asserts end the process through the runtime's own exit, where
    // no crash file is written: the input can be kept first.
    if (const char* last = getenv("KORVI_FUZZ_LAST"))
        if (FILE* file = fopen(last, "wb"))
        {
            // Written before the size check, so even an empty input is kept. Opening with "wb"
            // drops the previous input, and closing the file before the run puts the bytes out of
            // the process before an abrupt exit could lose them.
            fwrite(data, 1, size, file);
            fclose(file);
        }
    // Leaves before a crate is made, so there is nothing to step or destroy.
    if (size < 1)
        return 0;
    Bytes in{data + 1, size - 1};
    // Every operation needs this, since StepAndCheck reads and destroys the crate whichever one
    // ran.
    MakeCrate(scene);
    // The operation byte wraps, so each value selects something: 6 % 4 is 2, the shapes.
    switch (data[0] % 4)
    {
        case 0: Casts(in, scene); break;
        case 1: Overlaps(in, scene); break;
        case 2: Shapes(in, scene); break;
        default: Body(in, scene); break;
    }
    // Runs after every operation, so changed edges and polygons go through a world step too, not
    // only changed bodies.
    StepAndCheck(scene);
    return 0;
}
