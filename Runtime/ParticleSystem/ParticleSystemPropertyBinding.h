#pragma once
// The animation binding of particle system values: animation clips drive a
// module's curve scalar, colour channel or flag by path ("Module.field"). The
// binding keeps one table of every module's animatable values, keyed by the
// CRC-32 of the path and sorted, and forwards each read and write to the
// module's own bindings with the row index. One binding per process, made
// at class initialisation when the animation module is present.
#include <string>
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"

class ParticleSystemPropertyBinding : public IAnimationBinding
{
public:
    enum { kParticleSystemClassID = 198, kParticleSystemBindingType = 27 };
    ParticleSystemPropertyBinding();
    virtual ~ParticleSystemPropertyBinding() {}

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& path, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
    std::string SerializedPropertyPathToCurveAttribute(Object&, const char*) const override { return std::string(); }

    // The value type (bool 100001, float 100002); −1 when not registered.
    int GetClassIDForAttribute(uint32_t attribute) const;
    const ParticleModulePropertyMap& GetProperties() const { return m_Properties; }

    static void InitializeParticleSystemAnimationBindingInterface();
    static void CleanupParticleSystemAnimationBindingInterface();
    static ParticleSystemPropertyBinding* Get();

    // The table's row of an attribute; null when not registered.
    const ParticleModuleProperty* Find(uint32_t attribute) const;

private:

    ParticleModulePropertyMap m_Properties;
    // An index into the table: attributes are CRC-32 values, evenly spread,
    // so their low bits place them in an open-addressed array at most a
    // quarter full; a lookup reads one slot, rarely two, where a search of
    // the sorted table takes a dependent, unpredictable step per halving.
    struct AttributeSlot
    {
        uint32_t attribute;
        int32_t row; // −1: empty
    };
    dynamic_array<AttributeSlot> m_Slots;
    uint32_t m_SlotMask = 0;
    // In the order the table is filled; the collision module's rows join
    // after the limit-velocity ones once that module holds its values.
    ClampVelocityModulePropertyBindings m_ClampVelocity;
    CollisionModulePropertyBindings m_Collision;
    ColorBySpeedModulePropertyBindings m_ColorBySpeed;
    ColorModulePropertyBindings m_Color;
    ExternalForcesModulePropertyBindings m_ExternalForces;
    ForceModulePropertyBindings m_Force;
    InheritVelocityModulePropertyBindings m_InheritVelocity;
    InitialModulePropertyBindings m_Initial;
    RotationBySpeedModulePropertyBindings m_RotationBySpeed;
    RotationModulePropertyBindings m_Rotation;
    SizeBySpeedModulePropertyBindings m_SizeBySpeed;
    SizeModulePropertyBindings m_Size;
    VelocityModulePropertyBindings m_Velocity;
};
