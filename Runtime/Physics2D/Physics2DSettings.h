#pragma once
// The global game manager of 2D physics (class 19, manager-context slot 16):
// gravity, the default material, the solver's iteration counts and tunables,
// the query and callback flags, the display values scripts read and the
// 32 x 32 layer collision matrix. Its class initialisation brings up the
// 2D world; loading it pushes its gravity and tunables into the world.
//
// Conventions:
// - Main thread only.
// - Out-of-range values are clamped by the setters and after every read,
//   never refused. A non-finite value is outside data: it keeps the old
//   value (the default on load) with one warning naming the object.
// - Iteration counts are at least 1 and at most kMaxIterations (a damaged
//   file with billions of iterations would hang every fixed step).
// - The layer matrix has exactly 32 rows after any read.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

// The default material's class comes with the colliders; until then the
// reference is kept under its stored type name.
struct PhysicsMaterial2DStoredName
{
    static const char* GetClassStringStatic() { return "PhysicsMaterial2D"; }
    static int GetClassIDStatic() { return 62; }
};

class Physics2DSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(Physics2DSettings, GlobalGameManager, 19, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kSerializeVersion = 2,
        kNumLayers = 32,
        kMaxIterations = 1000
    };
    static constexpr float kMinTunable = 0.0001f;
    static constexpr float kMaxTunable = 1000000.0f;

    Physics2DSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~Physics2DSettings() override;

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // Writes the 13 tunables; the world's fixtures take the new velocity
    // threshold at once.
    void UpdateBox2DProperties();
    // The world's gravity; any gravity but (0, 0) wakes sleeping dynamic
    // bodies whose gravity scale is not 0.
    void UpdateBox2DGravity();

    const Vector2f& GetGravity() const { return m_Gravity; }
    void SetGravity(const Vector2f& gravity);
    int GetVelocityIterations() const { return m_VelocityIterations; }
    void SetVelocityIterations(int iterations);
    int GetPositionIterations() const { return m_PositionIterations; }
    void SetPositionIterations(int iterations);
    float GetVelocityThreshold() const { return m_VelocityThreshold; }
    void SetVelocityThreshold(float value);
    float GetMaxLinearCorrection() const { return m_MaxLinearCorrection; }
    void SetMaxLinearCorrection(float value);
    float GetMaxAngularCorrection() const { return m_MaxAngularCorrection; }
    void SetMaxAngularCorrection(float value);
    float GetMaxTranslationSpeed() const { return m_MaxTranslationSpeed; }
    void SetMaxTranslationSpeed(float value);
    float GetMaxRotationSpeed() const { return m_MaxRotationSpeed; }
    void SetMaxRotationSpeed(float value);
    float GetMinPenetrationForPenalty() const { return m_MinPenetrationForPenalty; }
    void SetMinPenetrationForPenalty(float value);
    float GetBaumgarteScale() const { return m_BaumgarteScale; }
    void SetBaumgarteScale(float value);
    float GetBaumgarteTOIScale() const { return m_BaumgarteTimeOfImpactScale; }
    void SetBaumgarteTOIScale(float value);
    float GetTimeToSleep() const { return m_TimeToSleep; }
    void SetTimeToSleep(float value);
    float GetLinearSleepTolerance() const { return m_LinearSleepTolerance; }
    void SetLinearSleepTolerance(float value);
    float GetAngularSleepTolerance() const { return m_AngularSleepTolerance; }
    void SetAngularSleepTolerance(float value);

    bool GetQueriesHitTriggers() const { return m_QueriesHitTriggers; }
    void SetQueriesHitTriggers(bool value) { m_QueriesHitTriggers = value; }
    bool GetQueriesStartInColliders() const { return m_QueriesStartInColliders; }
    void SetQueriesStartInColliders(bool value) { m_QueriesStartInColliders = value; }
    bool GetChangeStopsCallbacks() const { return m_ChangeStopsCallbacks; }
    void SetChangeStopsCallbacks(bool value) { m_ChangeStopsCallbacks = value; }
    bool GetAlwaysShowColliders() const { return m_AlwaysShowColliders; }
    void SetAlwaysShowColliders(bool value) { m_AlwaysShowColliders = value; }
    bool GetShowColliderSleep() const { return m_ShowColliderSleep; }
    void SetShowColliderSleep(bool value) { m_ShowColliderSleep = value; }
    bool GetShowColliderContacts() const { return m_ShowColliderContacts; }
    void SetShowColliderContacts(bool value) { m_ShowColliderContacts = value; }
    float GetContactArrowScale() const { return m_ContactArrowScale; }
    void SetContactArrowScale(float value);
    const ColorRGBAf& GetColliderAwakeColor() const { return m_ColliderAwakeColor; }
    void SetColliderAwakeColor(const ColorRGBAf& color) { m_ColliderAwakeColor = color; }
    const ColorRGBAf& GetColliderAsleepColor() const { return m_ColliderAsleepColor; }
    void SetColliderAsleepColor(const ColorRGBAf& color) { m_ColliderAsleepColor = color; }
    const ColorRGBAf& GetColliderContactColor() const { return m_ColliderContactColor; }
    void SetColliderContactColor(const ColorRGBAf& color) { m_ColliderContactColor = color; }
    PPtr<PhysicsMaterial2DStoredName> GetDefaultMaterial() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PPtr<PhysicsMaterial2DStoredName> material) { m_DefaultMaterial = material; }

    // Layer matrix: bit b of row a set means layer a collides with layer b.
    // Out-of-range layers log and change nothing (getters: false, all bits).
    void IgnoreLayerCollision(int layerA, int layerB, bool ignore);
    bool GetIgnoreLayerCollision(int layerA, int layerB) const;
    void SetLayerCollisionMask(int layer, uint32_t mask);
    uint32_t GetLayerCollisionMask(int layer) const;
    const std::vector<uint32_t>& GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }

private:
    // Clamps value into [low, high] into field; non-finite keeps the field
    // (fallback when loading) and warns once.
    bool ClampInto(float& field, float value, float low, float high, const char* name);
    int ClampIterations(int iterations, const char* name);
    void ApplyConsistency();

    std::vector<uint32_t> m_LayerCollisionMatrix;
    PPtr<PhysicsMaterial2DStoredName> m_DefaultMaterial;
    Vector2f m_Gravity;
    int32_t m_VelocityIterations;
    int32_t m_PositionIterations;
    float m_VelocityThreshold;
    float m_MaxLinearCorrection;
    float m_MaxAngularCorrection;
    float m_MaxTranslationSpeed;
    float m_MaxRotationSpeed;
    float m_MinPenetrationForPenalty;
    float m_BaumgarteScale;
    float m_BaumgarteTimeOfImpactScale;
    float m_TimeToSleep;
    float m_LinearSleepTolerance;
    float m_AngularSleepTolerance;
    bool m_QueriesHitTriggers;
    bool m_QueriesStartInColliders;
    bool m_ChangeStopsCallbacks;
    bool m_AlwaysShowColliders;
    bool m_ShowColliderSleep;
    bool m_ShowColliderContacts;
    float m_ContactArrowScale;
    ColorRGBAf m_ColliderAwakeColor;
    ColorRGBAf m_ColliderAsleepColor;
    ColorRGBAf m_ColliderContactColor;
};

// The settings in slot 16 (GetPhysics2DSettingsPtr: null when absent).
Physics2DSettings& GetPhysics2DSettings();
Physics2DSettings* GetPhysics2DSettingsPtr();
