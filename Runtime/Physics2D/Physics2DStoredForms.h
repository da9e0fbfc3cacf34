#pragma once
// Stored forms of the 2D settings and bodies as older or damaged files hold
// them, for the readers' tests and fuzz target to write: settings of
// version 1 (the query flags under their old names, the callback flag under
// its oldest name, a matrix of any length) and of version 2, bodies of
// version 1 (the rotation freeze as one bool) and of version 2, and the
// polygon collider's paths under their current or their former name.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

struct Physics2DSettingsStored
{
    static const char* GetTypeString() { return "Physics2DSettings"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(gravity, "m_Gravity");
        transfer.Transfer(defaultMaterial, "m_DefaultMaterial");
        transfer.Transfer(velocityIterations, "m_VelocityIterations");
        transfer.Transfer(positionIterations, "m_PositionIterations");
        const char* names[] = {"m_VelocityThreshold", "m_MaxLinearCorrection", "m_MaxAngularCorrection", "m_MaxTranslationSpeed",
                               "m_MaxRotationSpeed", "m_MinPenetrationForPenalty", "m_BaumgarteScale", "m_BaumgarteTimeOfImpactScale",
                               "m_TimeToSleep", "m_LinearSleepTolerance", "m_AngularSleepTolerance"};
        for (int i = 0; i < 11; i++)
            transfer.Transfer(tunables[i], names[i]);
        transfer.Transfer(queriesHitTriggers, version == 1 ? "m_RaycastsHitTriggers" : "m_QueriesHitTriggers");
        transfer.Transfer(queriesStartInColliders, version == 1 ? "m_RaycastsStartInColliders" : "m_QueriesStartInColliders");
        transfer.Transfer(changeStopsCallbacks, oldCallbackName ? "m_DeleteStopsCallbacks" : "m_ChangeStopsCallbacks");
        transfer.Align();
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
    int version = 2;
    bool oldCallbackName = false;
    Vector2f gravity = Vector2f(0.0f, -9.81f);
    PPtr<PhysicsMaterial2DStoredName> defaultMaterial;
    int32_t velocityIterations = 8, positionIterations = 3;
    float tunables[11] = {1.0f, 0.2f, 8.0f, 100.0f, 360.0f, 0.01f, 0.2f, 0.75f, 0.5f, 0.01f, 2.0f};
    bool queriesHitTriggers = true, queriesStartInColliders = true, changeStopsCallbacks = false;
    std::vector<uint32_t> matrix = std::vector<uint32_t>(32, 0xFFFFFFFFu);
};

struct Rigidbody2DStored
{
    static const char* GetTypeString() { return "Rigidbody2D"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(useAutoMass, "m_UseAutoMass");
        transfer.Align();
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(linearDrag, "m_LinearDrag");
        transfer.Transfer(angularDrag, "m_AngularDrag");
        transfer.Transfer(gravityScale, "m_GravityScale");
        transfer.Transfer(isKinematic, "m_IsKinematic");
        transfer.Transfer(interpolate, "m_Interpolate");
        transfer.Transfer(sleepingMode, "m_SleepingMode");
        transfer.Transfer(collisionDetection, "m_CollisionDetection");
        transfer.Align();
        transfer.Transfer(constraints, "m_Constraints");
        if (version == 1)
            transfer.Transfer(fixedAngle, "m_FixedAngle");
    }
    int version = 2;
    PPtr<GameObject> gameObject;
    bool useAutoMass = false;
    float mass = 1.0f, linearDrag = 0.0f, angularDrag = 0.05f, gravityScale = 1.0f;
    bool isKinematic = false;
    uint8_t interpolate = 0, sleepingMode = 1, collisionDetection = 0;
    int32_t constraints = 0;
    bool fixedAngle = false;
};

struct PolygonCollider2DStored
{
    static const char* GetTypeString() { return "PolygonCollider2D"; }
    template<class T> void Transfer(T& transfer) { transfer.Transfer(points, oldName ? "m_Poly" : "m_Points"); }
    bool oldName = false;
    Polygon2D points;
};
