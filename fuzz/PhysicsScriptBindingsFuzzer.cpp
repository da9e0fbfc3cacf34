// What scripts hand the 3D physics query bindings, on the real managed
// runtime and the simulating kit, against a fixed scene: directions and
// distances of any value (zero, tiny, NaN, infinite, huge), NonAlloc arrays
// of any length or none, and texture-coordinate face indices of any value.
// Each NonAlloc array first holds a marker in every element (a distance of
// -7 in hit records, the ground's collider in collider arrays): no count may
// pass the array's length, and every element from the count on must keep
// its marker. Nothing non-finite may come back as a hit.
//
// First byte: the operation (ray and cast forms, overlaps, texture
// coordinates); the rest feeds its arguments.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Lengths are a byte modulo this, so arrays hold 0 to 63 elements and the limit itself does
    // not occur.
    const int kMaxElements = 64;
    // A float holds -7 exactly, so the later test with != is exact and needs no tolerance.
    const float kMarker = -7.0f;

    typedef FuzzQueryBytes Bytes;

    // Only the ground is kept, because it serves twice more: its wrapper is the marker in collider
    // arrays and the argument of the texture-coordinate step. The boxes and the ball are met only
    // through queries.
    struct Scene
    {
        Collider* ground;
    };

    // The static local builds the scene on the first call and hands the same one to every later
    // input. The runtime and the physics manager are started before the first object is created;
    // keep that order.
    Scene& FixedScene()
    {
        static Scene scene = [] {
            FuzzStartManagedRuntimeOnce("korvi-fuzz-physics-script-bindings");
            FuzzSteppingPhysicsManager();
            Scene s;
            GameObject& ground = CreateGameObject("Ground", "Transform", "BoxCollider", nullptr);
            ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(50, 1, 50));
            // The ground is 1 high, so lowering its centre by 0.5 puts its top face at y = 0.
            ground.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
            s.ground = ground.QueryComponent<Collider>();
            // The boxes stand in a row at x = 0, 2, 4, 6, 8 and 10, so one cast along x can meet
            // several of them and return more than one hit.
            for (int i = 0; i < 6; i++)
                CreateGameObject("Box", "Transform", "BoxCollider", nullptr).GetComponentTransform().SetPosition(Vector3f(2.0f * i, 0.5f, 0));
            CreateGameObject("Ball", "Transform", "SphereCollider", nullptr).GetComponentTransform().SetPosition(Vector3f(0, 0.5f, 4));
            // The hit checks read and write records through the offsets in this table, so an
            // incomplete table must stop the run before any input is tried.
            if (!GetPhysicsScriptingClasses().raycastHitComplete)
                abort();
            return s;
        }();
        return scene;
    }

    // Gathers the point (3 floats), the normal (3) and the distance (1) into one array of seven
    // and aborts if one of them is NaN or infinite. The fields are copied out by byte offset, so
    // the check depends on the managed layout in the class table and not on a C++ struct.
    void CheckHit(const void* element)
    {
        const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
        float values[7];
        memcpy(values, static_cast<const char*>(element) + classes.hitPoint, 3 * sizeof(float));
        memcpy(values + 3, static_cast<const char*>(element) + classes.hitNormal, 3 * sizeof(float));
        memcpy(values + 6, static_cast<const char*>(element) + classes.hitDistance, sizeof(float));
        for (float v : values)
            if (!std::isfinite(v))
                abort();
    }

    // A hit array of the length (negative: none), every distance the marker.
    ScriptingArrayPtr MarkedHits(int length)
    {
        // No array and an empty array are different inputs: -1 gives null, 0 gives an array
        // without elements.
        if (length < 0)
            return nullptr;
        const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
        ScriptingArrayPtr array = scripting_array_new(classes.raycastHit, classes.raycastHitElementSize, static_cast<size_t>(length));
        // Only the distance is set, since it is the one field CheckMarkedHits compares.
        for (int i = 0; i < length; i++)
            memcpy(static_cast<char*>(scripting_array_element_ptr(array, i, classes.raycastHitElementSize)) + classes.hitDistance, &kMarker,
                   sizeof(float));
        return array;
    }

    // Splits the array at count: elements before it must be finite hits, elements from it on must
    // still hold the marker. With length 5 and count 2, elements 0 and 1 go to CheckHit and 2 to 4
    // must read -7. The array may be null here, hence the _safe length.
    void CheckMarkedHits(ScriptingArrayPtr array, int count)
    {
        const int length = scripting_array_length_safe(array);
        // Tested before the loop, so a count outside the array fails by itself, even when no
        // element was disturbed.
        if (count < 0 || count > length)
            abort();
        const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
        for (int i = 0; i < length; i++)
        {
            const char* element = static_cast<const char*>(scripting_array_element_ptr(array, i, classes.raycastHitElementSize));
            float distance;
            memcpy(&distance, element + classes.hitDistance, sizeof(float));
            if (i < count)
                CheckHit(element);
            else if (distance != kMarker)
                abort();
        }
    }

    // For the forms that allocate their own result: the whole length is the count, so each element
    // must be a finite hit. Finding nothing must still give an array, as null aborts.
    void CheckAll(ScriptingArrayPtr array)
    {
        if (array == nullptr)
            abort();
        CheckMarkedHits(array, scripting_array_length(array));
    }

    // Decodes one full set of arguments before the form is chosen, so all ten forms share one byte
    // layout and a form ignores what it does not take. The vector other is the capsule's second
    // point or the box's second vector.
    void Casts(Bytes& in)
    {
        ScriptingExceptionRecord exception;
        const Vector3f origin = in.Vector(), direction = in.Vector(), other = in.Vector();
        const float distance = in.Float(), radius = in.Float();
        // A first byte of 0x80 or more sets every bit; otherwise a second byte is read and its low
        // five bits pick a single bit. Bytes 0x05, 0x23 give 0x23 & 31 = 3, so the mask is 8.
        const int mask = static_cast<int8_t>(in.Byte()) < 0 ? -1 : (1 << (in.Byte() & 31));
        // The sign is kept, so the bindings get values from -128 to 127, not just those an enum
        // would name.
        const int qti = static_cast<int8_t>(in.Byte());
        const uint8_t lengthByte = in.Byte();
        // 0xFF asks for no array. Other bytes wrap: 0x45 is 69, which gives length 5.
        const int length = lengthByte == 0xFF ? -1 : lengthByte % kMaxElements;
        // Not normalised here, so the box forms may get something that is no unit quaternion.
        const Quaternionf rotation(in.Float(), in.Float(), in.Float(), in.Float());
        ScriptingArrayPtr one = MarkedHits(1);
        // The single-hit forms write straight into an element of a managed array, so their output
        // has the real record's size and layout. The reference points into that array and is good
        // only while it lives.
        ScriptingRaycastHit& hit = *static_cast<ScriptingRaycastHit*>(scripting_array_element_ptr(one, 0, GetPhysicsScriptingClasses().raycastHitElementSize));
        ScriptingArrayPtr results = MarkedHits(length);
        switch (in.Byte() % 10)
        {
            case 0:
                // The record is examined only when the binding reports a hit; after a miss its
                // content is not checked.
                if (DynamicsScriptBindings::Physics_Internal_Raycast(origin, direction, hit, distance, mask, qti, exception))
                    CheckHit(&hit);
                break;
            case 1: DynamicsScriptBindings::Physics_Internal_RaycastTest(origin, direction, distance, mask, qti, exception); break;
            case 2: CheckAll(DynamicsScriptBindings::Physics_RaycastAll(origin, direction, distance, mask, qti, exception)); break;
            case 3:
                CheckMarkedHits(results, DynamicsScriptBindings::Physics_RaycastNonAlloc(origin, direction, results, distance, mask, qti, exception));
                break;
            case 4:
                if (DynamicsScriptBindings::Physics_Internal_CapsuleCast(origin, other, radius, direction, hit, distance, mask, qti, exception))
                    CheckHit(&hit);
                break;
            case 5: CheckAll(DynamicsScriptBindings::Physics_CapsuleCastAll(origin, other, radius, direction, distance, mask, qti, exception)); break;
            case 6:
                CheckMarkedHits(results, DynamicsScriptBindings::Physics_CapsuleCastNonAlloc(origin, other, radius, direction, results, distance, mask,
                                                                                            qti, exception));
                break;
            case 7:
                // This form takes the rotation before the direction, while the other two box forms
                // take it after. Both other and direction are Vector3f, so the compiler would not
                // notice them swapped.
                if (DynamicsScriptBindings::Physics_Internal_BoxCast(origin, other, rotation, direction, hit, distance, mask, qti, exception))
                    CheckHit(&hit);
                break;
            case 8: CheckAll(DynamicsScriptBindings::Physics_BoxCastAll(origin, other, direction, rotation, distance, mask, qti, exception)); break;
            default:
                CheckMarkedHits(results, DynamicsScriptBindings::Physics_BoxCastNonAlloc(origin, other, direction, results, rotation, distance, mask,
                                                                                        qti, exception));
                break;
        }
        // Whatever the arguments, a null result array included, a cast must not raise a script
        // exception.
        if (exception.IsSet())
            abort();
    }

    void Overlaps(Bytes& in, Scene& scene)
    {
        ScriptingExceptionRecord exception;
        const Vector3f center = in.Vector(), other = in.Vector();
        const float radius = in.Float();
        const Quaternionf rotation(in.Float(), in.Float(), in.Float(), in.Float());
        const int mask = static_cast<int8_t>(in.Byte()) < 0 ? -1 : (1 << (in.Byte() & 31));
        const int qti = static_cast<int8_t>(in.Byte());
        const uint8_t lengthByte = in.Byte();
        const int length = lengthByte == 0xFF ? -1 : lengthByte % kMaxElements;
        // The checks below compare references, so this one wrapper is both written to the array
        // and looked for afterwards.
        ScriptingObjectPtr marker = Scripting::ScriptingWrapperFor(scene.ground);
        ScriptingArrayPtr results = nullptr;
        if (length >= 0)
        {
            results = scripting_array_new(scripting_object_get_class(marker), sizeof(void*), static_cast<size_t>(length));
            for (int i = 0; i < length; i++)
                SetScriptingArrayObjectElement(results, i, marker);
        }
        // Stays 0 for the forms that take no array, so the last loop then expects the marker in
        // every element.
        int count = 0;
        switch (in.Byte() % 6)
        {
            case 0: count = DynamicsScriptBindings::Physics_OverlapSphereNonAlloc(center, radius, results, mask, qti, exception); break;
            case 1: count = DynamicsScriptBindings::Physics_OverlapCapsuleNonAlloc(center, other, radius, results, mask, qti, exception); break;
            case 2: count = DynamicsScriptBindings::Physics_OverlapBoxNonAlloc(center, other, results, rotation, mask, qti, exception); break;
            case 3:
                // The content is not looked at; the binding only has to return an array, even when
                // nothing overlaps.
                if (DynamicsScriptBindings::Physics_OverlapSphere(center, radius, mask, qti, exception) == nullptr)
                    abort();
                break;
            case 4:
                if (DynamicsScriptBindings::Physics_OverlapBox(center, other, rotation, mask, qti, exception) == nullptr)
                    abort();
                break;
            default: DynamicsScriptBindings::Physics_CheckCapsule(center, other, radius, mask, qti, exception); break;
        }
        // This must come before the loop, which starts at count and would index in front of the
        // array if count were negative.
        if (exception.IsSet() || count < 0 || count > scripting_array_length_safe(results))
            abort();
        for (int i = count; i < scripting_array_length_safe(results); i++)
            if (GetScriptingArrayObjectElement(results, i) != marker)
                abort();
    }

    void TextureCoordinates(Bytes& in, Scene& scene)
    {
        ScriptingExceptionRecord exception;
        Vector2f output(1, 1);
        const Vector2f barycentric(in.Float(), in.Float());
        const Vector3f point = in.Vector();
        const int face = in.Int();
        const int channel = in.Int();
        // An even byte passes a null collider, which must be accepted without an exception just
        // like the ground.
        ScriptingObjectPtr collider = in.Byte() & 1 ? Scripting::ScriptingWrapperFor(scene.ground) : nullptr;
        DynamicsScriptBindings::RaycastHit_CalculateRaycastTexCoord(output, ScriptingObjectOfType<Collider>::FromArgument(collider), barycentric,
                                                                    point, face, channel, exception);
        if (exception.IsSet())
            abort();
    }
}

// libFuzzer calls this once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The casts read the scene's colliders through the physics world alone.
    static void (*const kSteps[])(Bytes&, Scene&) = {[](Bytes& in, Scene&) { Casts(in); }, &Overlaps, &TextureCoordinates};
    // The order of kSteps is part of the input format: moving an entry changes what saved inputs
    // exercise.
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
