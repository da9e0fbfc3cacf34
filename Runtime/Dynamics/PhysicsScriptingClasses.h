#pragma once
// The managed classes of the engine assembly that 3D physics fills itself,
// with where their data fields lie: the collision a script's collision
// message receives and its contact points, and the classes of the queries
// (the script ray-cast hit, the controller hit and the wheel hit), and the
// cloth's sphere-collider pair. Offsets and the contact element's size
// come from the loaded runtime, never from a fixed layout: they differ
// between word sizes.
//
// The table is filled on first use and again at every script domain load,
// and emptied at every unload (main thread). `complete` is false when the
// assembly lacks a class or one of the fields below; nothing is written then
// (each group of fields has its own flag).
#include <cstddef>
#include "Runtime/Scripting/ScriptingTypes.h"

struct PhysicsScriptingClasses
{
    ScriptingClassPtr collision;
    ScriptingClassPtr contactPoint;
    ScriptingClassPtr raycastHit;
    ScriptingClassPtr controllerColliderHit;
    ScriptingClassPtr wheelHit;

    // Inside a Collision object, from the object's start.
    size_t collisionImpulse;
    size_t collisionRelativeVelocity;
    size_t collisionRigidbody;
    size_t collisionCollider;
    size_t collisionContacts;
    // Inside one ContactPoint array element, from the element's start.
    size_t contactPosition;
    size_t contactNormal;
    size_t contactThisCollider;
    size_t contactOtherCollider;
    size_t contactSeparation;
    int contactPointElementSize;

    bool complete;

    // Inside a RaycastHit value (array element or out parameter), from its start.
    size_t hitPoint;
    size_t hitNormal;
    size_t hitFaceID;
    size_t hitDistance;
    size_t hitUV;
    size_t hitCollider;
    int raycastHitElementSize;
    bool raycastHitComplete;

    // Inside a ControllerColliderHit object, from the object's start.
    size_t controllerHitController;
    size_t controllerHitCollider;
    size_t controllerHitPoint;
    size_t controllerHitNormal;
    size_t controllerHitMoveDirection;
    size_t controllerHitMoveLength;
    size_t controllerHitPush;
    bool controllerHitComplete;

    // Inside a WheelHit value (an out parameter), from its start.
    size_t wheelHitPoint;
    size_t wheelHitNormal;
    size_t wheelHitForwardDir;
    size_t wheelHitSidewaysDir;
    size_t wheelHitForce;
    size_t wheelHitForwardSlip;
    size_t wheelHitSidewaysSlip;
    size_t wheelHitCollider;
    bool wheelHitComplete;

    // Inside one ClothSphereColliderPair array element, from its start.
    ScriptingClassPtr clothSphereColliderPair;
    size_t pairFirst;
    size_t pairSecond;
    int clothSphereColliderPairElementSize;
    bool clothSphereColliderPairComplete;
};

const PhysicsScriptingClasses& GetPhysicsScriptingClasses();
