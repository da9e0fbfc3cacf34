#pragma once
// The managed classes of the engine assembly that 3D physics fills itself,
// with where their data fields lie: the collision a script's collision
// message receives and its contact points, and the classes of the queries
// (the script ray-cast hit and the controller hit; null until those
// queries hand results to scripts). Offsets and the contact element's size
// come from the loaded runtime, never from a fixed layout: they differ
// between word sizes.
//
// The table is filled on first use and again at every script domain load,
// and emptied at every unload (main thread). `complete` is false when the
// assembly lacks a class or one of the fields below; nothing is written then.
#include <cstddef>
#include "Runtime/Scripting/ScriptingTypes.h"

struct PhysicsScriptingClasses
{
    ScriptingClassPtr collision;
    ScriptingClassPtr contactPoint;
    ScriptingClassPtr raycastHit;
    ScriptingClassPtr controllerColliderHit;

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
};

const PhysicsScriptingClasses& GetPhysicsScriptingClasses();
