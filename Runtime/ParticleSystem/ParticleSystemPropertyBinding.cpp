/*
 * Lets animation curves read and write particle system values through a hash of the property's
 * path. The constructor collects the modules' properties into one sorted table and builds a hash
 * index over its rows. GenerateBinding turns a path into an attribute, BindValue stores that
 * attribute in the bound curve, and the float accessors look it up again on each call before
 * forwarding to the module. The single instance is created and destroyed by a pair of static
 * functions.
 */
#include "Runtime/ParticleSystem/ParticleSystemPropertyBinding.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"

namespace
{
    ParticleSystemPropertyBinding* s_Binding = nullptr;

    // The exact class ID comparison is what makes the static_cast valid; a null target or another
    // class gives null.
    ParticleSystem* BoundSystem(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || target->GetClassID() != ParticleSystem::GetClassIDStatic())
            return nullptr;
        return static_cast<ParticleSystem*>(target);
    }
}

ParticleSystemPropertyBinding::ParticleSystemPropertyBinding()
{
    IParticleSystemModulePropertyBindings* const modules[] = {&m_ClampVelocity, &m_Collision, &m_ColorBySpeed, &m_Color, &m_ExternalForces,
                                                              &m_Force,         &m_InheritVelocity, &m_Initial, &m_RotationBySpeed,
                                                              &m_Rotation,      &m_SizeBySpeed,  &m_Size,     &m_Velocity};
    for (IParticleSystemModulePropertyBindings* m : modules)
        m->AddProperties(m_Properties);
    // Sorting must come before the index is built, because the slots store row numbers. Changing
    // the table later would make them point to the wrong rows.
    m_Properties.sort();
    // The slot count stays a power of two so that a mask can replace the modulo. For 100 rows it
    // doubles from 16 to 512, the first size not below 400.
    size_t slots = 16;
    while (slots < m_Properties.size() * 4)
        slots *= 2;
    m_Slots.set_memory_label(kMemParticles);
    // Emptiness is marked by row -1 rather than by the attribute, since 0 is a possible hash
    // value.
    m_Slots.resize_initialized(slots, AttributeSlot{0, -1});
    m_SlotMask = uint32_t(slots - 1);
    // In the table's order, so a repeated attribute finds its first row, as
    // a search of the sorted table would.
    for (size_t row = 0; row < m_Properties.size(); ++row)
    {
        const uint32_t attribute = (m_Properties.begin() + row)->first;
        uint32_t i = attribute & m_SlotMask;
        while (m_Slots[i].row >= 0 && m_Slots[i].attribute != attribute)
            i = (i + 1) & m_SlotMask;
        if (m_Slots[i].row < 0)
            m_Slots[i] = AttributeSlot{attribute, int32_t(row)};
    }
}

// Follows the same probe sequence as the constructor, wrapping at the end of the array. The search
// always ends, because at least three quarters of the slots are empty.
const ParticleModuleProperty* ParticleSystemPropertyBinding::Find(uint32_t attribute) const
{
    for (uint32_t i = attribute & m_SlotMask;; i = (i + 1) & m_SlotMask)
    {
        const AttributeSlot& slot = m_Slots[i];
        if (slot.row < 0)
            return nullptr;
        if (slot.attribute == attribute)
            return &(m_Properties.begin() + slot.row)->second;
    }
}

int ParticleSystemPropertyBinding::GetClassIDForAttribute(uint32_t attribute) const
{
    const ParticleModuleProperty* p = Find(attribute);
    return p != nullptr ? p->valueType : -1;
}

// Reads 0 when the attribute is unknown or the target isn't a particle system; SetFloatValue
// ignores the write in the same cases.
float ParticleSystemPropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    const ParticleModuleProperty* p = Find(uint32_t(bound.GetCustomIndex()));
    ParticleSystem* system = BoundSystem(bound);
    if (p == nullptr || system == nullptr)
        return 0.0F;
    return p->bindings->GetFloatValue(*system, p->index);
}

void ParticleSystemPropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    const ParticleModuleProperty* p = Find(uint32_t(bound.GetCustomIndex()));
    ParticleSystem* system = BoundSystem(bound);
    if (p != nullptr && system != nullptr)
        p->bindings->SetFloatValue(*system, p->index, value);
}

bool ParticleSystemPropertyBinding::GenerateBinding(const std::string& path, bool, KorviEngine::Animation::GenericBinding& binding) const
{
    // The attribute is written even when the path is unknown, so callers must go by the return
    // value.
    binding.attribute = ParticlePropertyPathHash(path.c_str());
    return Find(binding.attribute) != nullptr;
}

int32_t ParticleSystemPropertyBinding::BindValue(Object&, const KorviEngine::Animation::GenericBinding& binding,
                                                 KorviEngine::Animation::BoundCurve& bound) const
{
    // Object reference curves are refused, as these properties are plain values. An unregistered
    // attribute also ends in -1, from the lookup below.
    if (binding.isPPtrCurve)
        return -1;
    // The bound curve keeps the attribute itself; the table finds its row.
    bound.SetCustomIndex(int32_t(binding.attribute));
    return GetClassIDForAttribute(binding.attribute);
}

void ParticleSystemPropertyBinding::InitializeParticleSystemAnimationBindingInterface()
{
    IAnimation* animation = GetIAnimation();
    // A repeated call keeps the existing instance, and without the animation interface nothing is
    // created.
    if (animation == nullptr || s_Binding != nullptr)
        return;
    s_Binding = KORVI_NEW_ALIGNED(ParticleSystemPropertyBinding, kMemParticles, 16)();
    animation->RegisterIAnimationBinding(kParticleSystemClassID, kParticleSystemBindingType, s_Binding);
}

void ParticleSystemPropertyBinding::CleanupParticleSystemAnimationBindingInterface()
{
    if (s_Binding != nullptr)
        KORVI_DELETE(s_Binding, kMemParticles);
    // Clearing the pointer lets a later initialisation create a new binding and makes a second
    // cleanup harmless.
    s_Binding = nullptr;
}

ParticleSystemPropertyBinding* ParticleSystemPropertyBinding::Get() { return s_Binding; }
