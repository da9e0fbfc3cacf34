#pragma once
// PhysicMaterial (class 134): the surface of colliders (friction, bounciness
// and how two materials combine them), owning one kit material that the
// colliders' shapes reference. The project's default material is not used
// directly: its values are copied into the kit's first material, which
// shapes without a material get.
//
// Combine modes are stored as the kit's values (0 average, 1 minimum,
// 2 multiply, 3 maximum); scripts see 0 average, 1 multiply, 2 minimum,
// 3 maximum. Main thread only. Without a kit material (no kit, or the kit
// refused one) the setters only store.
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/NamedObject.h"

class PhysicMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicMaterial, NamedObject, 134, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct PhysicMaterialDesc
    {
        int frictionCombine = 0;
        int bounceCombine = 0;
        float dynamicFriction = 0.6f;
        float staticFriction = 0.6f;
        float bounciness = 0.0f;
    };

    PhysicMaterial(const MemLabelId& label, ObjectCreationMode mode);
    ~PhysicMaterial() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Reset() override;

    float GetDynamicFriction() const { return m_DynamicFriction; }
    float GetStaticFriction() const { return m_StaticFriction; }
    float GetBounciness() const { return m_Bounciness; }
    void SetDynamicFriction(float friction);
    void SetStaticFriction(float friction);
    void SetBounciness(float bounciness);
    // Script values in and out.
    void SetFrictionCombine(int mode);
    void SetBounceCombine(int mode);
    int GetFrictionCombine() const;
    int GetBounceCombine() const;

    bool IsDefaultMaterial() const;
    void ChangedMaterial();
    void CopyMaterialToDefault() const;
    // On the given kit material, or on the own one when null.
    void InitPxMaterial(korvipx::PxMaterial* material) const;
    void ReleasePxMaterial();
    korvipx::PxMaterial* GetPxMaterial() const { return m_Material; }
    int GetOwner() const { return m_Owner; }

    void DumpDesc(PhysicMaterialDesc& desc) const;
    void LoadDesc(const PhysicMaterialDesc& desc);

    // The owner's own copy of the material (made on first use).
    static PhysicMaterial* GetInstantiatedMaterial(PhysicMaterial* material, Object& owner);

    // Script and kit combine values: 1 <-> 2, 2 <-> 1, 3 <-> 3, all else 0.
    static int ConvertCombineMode(int mode);

private:
    int m_FrictionCombine;
    int m_BounceCombine;
    float m_DynamicFriction;
    float m_StaticFriction;
    float m_Bounciness;
    korvipx::PxMaterial* m_Material;
    int m_Owner;
};
