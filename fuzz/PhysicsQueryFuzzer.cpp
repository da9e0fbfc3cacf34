// Every scene query of the physics manager and CharacterController::Move
// with arguments taken from the bytes, against a fixed scene on the
// simulation back-end, and a stored CharacterController read through the
// streamed or the safe reader. Values come from a table of troublesome ones
// (NaN, infinities, huge, zero, negative) or straight from the bytes;
// capacities run 0..255 over arrays with guard entries past the capacity,
// which no query may touch. After every query the counts stay within the
// capacity; after every move the controller's transform stays finite.
//
// First byte: bit 0 set reads a stored controller from the rest (bit 1: the
// safe reader, bit 2: the other byte order); clear runs queries, each
// taking an operation byte and its arguments from the stream.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/PhysXRaycast.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
typedef FuzzQueryBytes Bytes;

// Plain pointers to objects that stay in the scene from one input to the next; nothing here
// destroys them.
struct Scene
{
    GameObject* ground;
    GameObject* trigger;
    GameObject* body;
    CharacterController* controller;
};

// The lambda runs once, on the first call, so the engine must already be started by then. Later
// calls return the same scene, and whatever an input changes in it carries over unless it is put
// back.
Scene& FixedScene()
{
    static Scene scene = [] {
        FuzzSteppingPhysicsManager();
        GetTimeManager().SetDeltaTimeHack(0.02f);
        Scene s;
        s.ground = &CreateGameObject("Ground", "Transform", "BoxCollider", nullptr);
        s.ground->QueryComponent<BoxCollider>()->SetSize(Vector3f(50, 1, 50));
        // The box is 1 high and centred at -0.5, which puts its top face at y = 0.
        s.ground->GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
        s.trigger = &CreateGameObject("Trigger", "Transform", "BoxCollider", nullptr);
        s.trigger->QueryComponent<Collider>()->SetIsTrigger(true);
        s.trigger->GetComponentTransform().SetPosition(Vector3f(3, 1, 0));
        s.body = &CreateGameObject("Body", "Transform", "SphereCollider", "Rigidbody", nullptr);
        // Kinematic, so gravity and contacts do not move it and sweeps start from the same place
        // for each input.
        s.body->QueryComponent<Rigidbody>()->SetIsKinematic(true);
        s.body->GetComponentTransform().SetPosition(Vector3f(-3, 1, 0));
        GameObject& walker = CreateGameObject("Walker", "Transform", "CharacterController", nullptr);
        // Queries puts the walker back at this same position when it ends; change both together.
        walker.GetComponentTransform().SetPosition(Vector3f(0, 1.1f, 0));
        s.controller = walker.QueryComponent<CharacterController>();
        return s;
    }();
    return scene;
}

// Capacity is one byte, so the guards reach index 255 + 3 = 258 at most, inside the 260 entries of
// each array.
const int kGuard = 4;
// Marks untouched entries, as a face ID in hits and as a pointer value in colliders. That pointer
// is only compared, never dereferenced.
const uint32_t kGuardFace = 0xC0FFEE11u;

// Runs up to 32 operations. Each one takes an operation byte, a capacity, a mask and a signed
// byte, then the arguments of its own case. The stream is tested for emptiness only between
// operations, so one begun on the last bytes still asks for all its arguments.
void Queries(Bytes& in)
{
    Scene& scene = FixedScene();
    Korvi::PhysicsQuery& q = GetPhysicsManager().GetPhysicsQuery();
    RaycastHit hits[256 + kGuard];
    Collider* colliders[256 + kGuard];
    for (int ops = 0; ops < 32 && !in.Empty(); ops++)
    {
        const uint8_t op = in.Byte();
        const int capacity = in.Byte();
        // A first byte of 0x80 or more gives -1, every layer, and takes no second byte. Otherwise
        // a second byte picks one layer: 0x05 then 0x23 gives 0x23 & 31 = 3, so the mask is 8.
        const int mask = static_cast<int8_t>(in.Byte()) < 0 ? -1 : (1 << (in.Byte() & 31));
        // Covers -128 to 127, so negative and other unusual values reach the queries too.
        const int qti = static_cast<int8_t>(in.Byte());
        // The guards move with the capacity and are written afresh each time, because an earlier
        // operation with a larger capacity may rightly have filled these entries.
        for (int i = capacity; i < capacity + kGuard; i++)
        {
            hits[i].faceID = kGuardFace;
            colliders[i] = reinterpret_cast<Collider*>(static_cast<uintptr_t>(kGuardFace));
        }
        RaycastHit hit;
        // Stays 0 for operations that return no count, so the range check below passes for them.
        int n = 0;
        // Remainders 0 to 20 have their own case and 21 falls to the default, the controller
        // moves. For example, byte 43 gives 21.
        switch (op % 22)
        {
            case 0: q.RaycastTest(Ray(in.Vector(), in.Direction()), in.Float(), mask, qti); break;
            case 1: q.Raycast(Ray(in.Vector(), in.Direction()), in.Float(), hit, mask, qti); break;
            case 2: q.RaycastAll(Ray(in.Vector(), in.Direction()), in.Float(), mask, qti); break;
            case 3: n = q.RaycastNonAlloc(Ray(in.Vector(), in.Direction()), hits, capacity, in.Float(), mask, qti); break;
            case 4: q.SphereTest(in.Vector(), in.Float(), mask, qti); break;
            case 5: q.BoxTest(in.Vector(), in.Vector(), in.Rotation(), mask, qti); break;
            case 6: q.CapsuleTest(in.Vector(), in.Vector(), in.Float(), mask, qti); break;
            case 7: q.OverlapSphere(in.Vector(), in.Float(), mask, qti); break;
            case 8: n = q.OverlapSphereNonAlloc(in.Vector(), in.Float(), colliders, capacity, mask, qti); break;
            case 9: q.OverlapBox(in.Vector(), in.Vector(), in.Rotation(), mask, qti); break;
            case 10: n = q.OverlapBoxNonAlloc(in.Vector(), in.Vector(), in.Rotation(), colliders, capacity, mask, qti); break;
            case 11: q.OverlapCapsule(in.Vector(), in.Vector(), in.Float(), mask, qti); break;
            case 12: n = q.OverlapCapsuleNonAlloc(in.Vector(), in.Vector(), in.Float(), colliders, capacity, mask, qti); break;
            case 13: q.BoxCast(in.Vector(), in.Vector(), in.Direction(), in.Rotation(), in.Float(), hit, mask, qti); break;
            case 14: q.BoxCastAll(in.Vector(), in.Vector(), in.Direction(), in.Rotation(), in.Float(), mask, qti); break;
            case 15:
            {
                // Separate declarations take the three vectors off the stream in a fixed order,
                // which arguments of a single call would not guarantee.
                const Vector3f c = in.Vector(), e = in.Vector(), d = in.Direction();
                n = q.BoxCastNonAlloc(c, e, d, hits, capacity, in.Rotation(), in.Float(), mask, qti);
                break;
            }
            case 16: q.CapsuleCast(in.Vector(), in.Vector(), in.Float(), in.Direction(), in.Float(), hit, mask, qti); break;
            case 17: q.CapsuleCastAll(in.Vector(), in.Vector(), in.Float(), in.Direction(), in.Float(), mask, qti); break;
            case 18:
            {
                const Vector3f p0 = in.Vector(), p1 = in.Vector();
                const float r = in.Float();
                n = q.CapsuleCastNonAlloc(p0, p1, r, in.Direction(), hits, capacity, in.Float(), mask, qti);
                break;
            }
            case 19:
            {
                // The sweeps start from the scene's kinematic sphere. The low bit picks the
                // single-hit form; the other form must not return more than 128 hits.
                Rigidbody& body = *scene.body->QueryComponent<Rigidbody>();
                if (in.Byte() & 1)
                    body.SweepTest(in.Direction(), in.Float(), qti, hit);
                else if (body.SweepTestAll(in.Direction(), in.Float(), qti).size() > 128)
                    abort();
                break;
            }
            case 20:
            {
                // Ray and result counts are drawn separately, 0 to 7 each, so there can be fewer
                // result slots than rays, or none at all.
                dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
                const int count = in.Byte() % 8;
                for (int i = 0; i < count; i++)
                    rays.push_back({0, in.Vector(), in.Vector(), in.Float()});
                dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
                results.resize_initialized(static_cast<size_t>(in.Byte() % 8));
                // 0x7F stands for a stored limit far past any scene's shapes.
                const uint8_t limitByte = in.Byte();
                // Other bytes are taken as signed, so 0xFF gives a limit of -1 and 0x7E gives 126.
                const int limit = limitByte == 0x7F ? std::numeric_limits<int>::max() : static_cast<int8_t>(limitByte);
                // The returned count must fit the result array, however many rays or hits there
                // were. A mask of -1 becomes all 32 bits set.
                if (GetRaycastInterface()->BatchIntersect(rays, results, static_cast<uint32_t>(mask), true, limit, qti, in.Byte() & 1) >
                    static_cast<int>(results.size()))
                    abort();
                break;
            }
            default:
            {
                // The vector may hold NaN or infinities, yet position and velocity must come out
                // finite. The controller keeps its state between operations, so moves within one
                // input build on each other.
                const Vector3f move = in.Vector();
                if (in.Byte() & 1)
                    scene.controller->SimpleMove(move);
                else
                    scene.controller->Move(move);
                FuzzCheckFinite(scene.controller->GetComponentTransform().GetPosition());
                FuzzCheckFinite(scene.controller->GetVelocity());
                break;
            }
        }
        if (n < 0 || n > capacity)
            abort();
        // Both arrays are checked after every operation, whichever one it used, so a stray write
        // is caught at the operation that made it.
        for (int i = capacity; i < capacity + kGuard; i++)
            if (hits[i].faceID != kGuardFace || colliders[i] != reinterpret_cast<Collider*>(static_cast<uintptr_t>(kGuardFace)))
                abort();
    }
    // The walker comes back for the next input.
    scene.controller->GetComponentTransform().SetPosition(Vector3f(0, 1.1f, 0));
}

// Reads the bytes into a controller, attaches it to a new game object, wakes it and moves it three
// times. The object is destroyed at the end, so the fixed scene has no extra controller for the
// next input.
void StoredController(const uint8_t* data, size_t size, bool safe, bool swap)
{
    // Called for its effects: it sets up the stepping manager, the delta time and the ground under
    // the stored controller.
    FixedScene();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data, data + size);
    CharacterController* controller = NewFuzzObject<CharacterController>();
    FuzzReadObject(*controller, bytes, FuzzObjectTree<CharacterController>(), safe, swap);
    GameObject& gameObject = CreateGameObject("Stored", "Transform", nullptr);
    // Set before the controller is attached and woken, so it wakes here: above the ground, which
    // reaches 25 units each way, and clear of the trigger and the body.
    gameObject.GetComponentTransform().SetPosition(Vector3f(5, 2, 5));
    GameObject::AddComponentInternal(gameObject, *controller);
    controller->AwakeFromLoad(kDidLoadFromDisk);
    (void)controller->GetBounds();
    // Repeated so that the later moves start from the state the earlier ones left.
    for (int i = 0; i < 3; i++)
        controller->SimpleMove(Vector3f(1, 0, 0));
    FuzzCheckFinite(gameObject.GetComponentTransform().GetPosition());
    DestroyObjectHighLevel(&gameObject, true);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Must come first, since both branches create game objects.
    FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (size < 1)
        return 0;
    if (data[0] & 1)
    {
        // For example, 0x05 has bits 0 and 2 set: a stored controller, the streamed reader and
        // swapped byte order.
        StoredController(data + 1, size - 1, (data[0] & 2) != 0, (data[0] & 4) != 0);
        return 0;
    }
    // With no bytes after the first, the loop does not run and Queries only resets the walker.
    Bytes in{data + 1, size - 1};
    Queries(in);
    return 0;
}
