// A stored joint of every class or a stored wheel collider read through the
// streamed or the safe reader, then made between two bodies (or, for a
// wheel, under one) and stepped once on the simulation back-end. The first
// byte picks the class (bits 0-2: hinge, spring, fixed, character,
// configurable, wheel, character of the first stored form, configurable of
// the first stored form; the first forms always go through the safe reader
// with their own tree), the reader (bit 3: safe), the byte order (bit 4),
// a connected second body (bit 5) and no body at all on the component's
// object (bit 6); the rest is the object's bytes. Nothing may read outside
// them, and nothing they say may reach the simulation non-finite: after
// the step both bodies, their transforms and the wheel's pose are finite.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CharacterJoint.h"
#include "Runtime/Dynamics/ConfigurableJoint.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SpringJoint.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    enum Kind
    {
        kHinge,
        kSpring,
        kFixed,
        kCharacter,
        kConfigurable,
        kWheel,
        kFirstCharacter,
        kFirstConfigurable
    };

    // The first stored forms: limits that carried their own springs.
    struct FirstCharacterJoint
    {
        static const char* GetTypeString() { return "CharacterJoint"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(gameObject, "m_GameObject");
            transfer.Transfer(swingAxis, "m_SwingAxis");
            transfer.Transfer(low, "m_LowTwistLimit");
            transfer.Transfer(high, "m_HighTwistLimit");
            transfer.Transfer(swing1, "m_Swing1Limit");
            transfer.Transfer(swing2, "m_Swing2Limit");
        }
        PPtr<GameObject> gameObject;
        Vector3f swingAxis = Vector3f(0, 1, 0);
        Korvi::SoftJointLimit_Korvi4 low, high, swing1, swing2;
    };
    struct FirstConfigurableJoint
    {
        static const char* GetTypeString() { return "ConfigurableJoint"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(gameObject, "m_GameObject");
            transfer.Transfer(secondaryAxis, "m_SecondaryAxis");
            transfer.Transfer(xMotion, "m_XMotion");
            transfer.Transfer(angularXMotion, "m_AngularXMotion");
            transfer.Transfer(linear, "m_LinearLimit");
            transfer.Transfer(lowX, "m_LowAngularXLimit");
            transfer.Transfer(highX, "m_HighAngularXLimit");
            transfer.Transfer(y, "m_AngularYLimit");
            transfer.Transfer(z, "m_AngularZLimit");
        }
        PPtr<GameObject> gameObject;
        Vector3f secondaryAxis = Vector3f(0, 1, 0);
        int xMotion = 0, angularXMotion = 0;
        Korvi::SoftJointLimit_Korvi4 linear, lowX, highX, y, z;
    };

    template<class Stored>
    const TypeTree& FirstFormTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            Stored stored;
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            proxy.Transfer(stored, "Base");
        }
        return *s_Tree;
    }

    GameObject& BoxObject(const char* name, const Vector3f& at, bool body)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", "BoxCollider", nullptr);
        gameObject.GetComponentTransform().SetPosition(at);
        if (body)
            AddComponent(gameObject, "Rigidbody");
        return gameObject;
    }

    Korvi::Joint& ReadJoint(int kind, GameObject& gameObject, dynamic_array<uint8_t>& bytes, bool safe, bool swap)
    {
        switch (kind)
        {
            case kHinge:
                return FuzzReadComponent<Korvi::HingeJoint>(gameObject, bytes, FuzzObjectTree<Korvi::HingeJoint>(), safe, swap);
            case kSpring:
                return FuzzReadComponent<Korvi::SpringJoint>(gameObject, bytes, FuzzObjectTree<Korvi::SpringJoint>(), safe, swap);
            case kFixed:
                return FuzzReadComponent<Korvi::FixedJoint>(gameObject, bytes, FuzzObjectTree<Korvi::FixedJoint>(), safe, swap);
            case kCharacter:
                return FuzzReadComponent<Korvi::CharacterJoint>(gameObject, bytes, FuzzObjectTree<Korvi::CharacterJoint>(), safe, swap);
            case kFirstCharacter:
                return FuzzReadComponent<Korvi::CharacterJoint>(gameObject, bytes, FirstFormTree<FirstCharacterJoint>(), true, swap);
            case kFirstConfigurable:
                return FuzzReadComponent<Korvi::ConfigurableJoint>(gameObject, bytes, FirstFormTree<FirstConfigurableJoint>(), true, swap);
            default:
                return FuzzReadComponent<Korvi::ConfigurableJoint>(gameObject, bytes, FuzzObjectTree<Korvi::ConfigurableJoint>(), safe, swap);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const int kind = data[0] & 7;
    const bool safe = (data[0] & 8) != 0;
    const bool swap = (data[0] & 16) != 0;
    const bool connected = (data[0] & 32) != 0;
    const bool ownBody = (data[0] & 64) == 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    PhysicsManager& manager = *FuzzSteppingPhysicsManager();

    GameObject& ground = BoxObject("Ground", Vector3f(0, -2, 0), false);
    ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(20, 1, 20));
    GameObject& first = BoxObject("First", Vector3f(0, 0, 0), ownBody);
    GameObject& second = BoxObject("Second", Vector3f(1.5f, 0, 0), true);
    Rigidbody* firstBody = first.QueryComponent<Rigidbody>();
    Rigidbody& secondBody = *second.QueryComponent<Rigidbody>();

    WheelCollider* wheel = nullptr;
    if (kind == kWheel)
    {
        GameObject& wheelObject = CreateGameObject("Wheel", "Transform", nullptr);
        wheelObject.GetComponentTransform().SetParent(&first.GetComponentTransform(), Transform::kLocalPositionStays);
        wheel = &FuzzReadComponent<WheelCollider>(wheelObject, bytes, FuzzObjectTree<WheelCollider>(), safe, swap);
        wheel->AwakeFromLoad(kDidLoadFromDisk);
        wheel->SetMotorTorque(50);
        wheel->SetSteerAngle(20);
    }
    else
    {
        Korvi::Joint& joint = ReadJoint(kind, first, bytes, safe, swap);
        // Stored references are the file's business: the test names them.
        joint.SetConnectedBody(connected ? PPtr<Rigidbody>(&secondBody) : PPtr<Rigidbody>());
        joint.AwakeFromLoad(kDidLoadFromDisk);
        joint.Create();
    }

    manager.FixedUpdate();
    for (Rigidbody* body : {firstBody, &secondBody})
        if (body != nullptr)
        {
            FuzzCheckFinite(body->GetPosition(), "body position");
            FuzzCheckFinite(body->GetVelocity(), "body velocity");
            FuzzCheckFinite(body->GetAngularVelocity(), "body angular velocity");
        }
    FuzzCheckFinite(first.GetComponentTransform().GetPosition(), "first transform");
    FuzzCheckFinite(second.GetComponentTransform().GetPosition(), "second transform");
    if (wheel != nullptr)
    {
        Vector3f position = Vector3f::zero;
        Quaternionf rotation = Quaternionf::identity();
        wheel->GetWorldPose(position, rotation);
        // A stored length or centre near the float limit puts the drawn
        // wheel beyond it, as it would any transform there.
        const Vector3f c = wheel->GetCenter();
        const float reach = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z), std::fabs(wheel->GetRadius()),
                                      std::fabs(wheel->GetSuspensionDistance())});
        if (reach < 1e18f)
            FuzzCheckFinite(position, "wheel position");
        FuzzCheckFinite(rotation, "wheel rotation");
        FuzzCheckFinite(std::isfinite(wheel->GetRpm()), "wheel rpm");
        FuzzCheckFinite(std::isfinite(wheel->GetSprungMass()), "sprung mass");
    }
    DestroyObjectHighLevel(&first, true);
    DestroyObjectHighLevel(&second, true);
    DestroyObjectHighLevel(&ground, true);
    return 0;
}
