// PhysicMaterial: stored values, their checks, the kit material and the
// per-owner copies scripts get.
#include "Runtime/Dynamics/PhysicMaterial.h"
#include <algorithm>
#include <cmath>
#include <string>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

using namespace korvipx;

namespace
{
    // Also stands in for a stored friction that is NaN or infinite.
    const float kMaterialDefaultFriction = 0.6f;
    // Highest kit mode accepted from stored data; Transfer turns anything outside 0 to this value
    // into average.
    const int kMaterialLastCombineMode = PxCombineMode::eMAX;

    // A NaN comes out as NaN because both comparisons are false, so Transfer tests for finiteness
    // before it calls this.
    float ClampBounciness(float value) { return std::min(std::max(value, 0.0f), 1.0f); }
}

// Sets the fields only; the kit material is made in AwakeFromLoad. An owner of 0 marks a material
// that was not made as an object's copy.
PhysicMaterial::PhysicMaterial(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_FrictionCombine(PxCombineMode::eAVERAGE),
      m_BounceCombine(PxCombineMode::eAVERAGE),
      m_DynamicFriction(kMaterialDefaultFriction),
      m_StaticFriction(kMaterialDefaultFriction),
      m_Bounciness(0.0f),
      m_Material(nullptr),
      m_Owner(0)
{
}

PhysicMaterial::~PhysicMaterial()
{
    // Does nothing if MainThreadCleanup ran before, as the release leaves a null pointer.
    ReleasePxMaterial();
}

// The combine modes go through as kit values, without ConvertCombineMode. Nothing is pushed to the
// kit here: AwakeFromLoad does that afterwards, with the corrected fields.
template<class TransferFunction>
void PhysicMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DynamicFriction, "dynamicFriction");
    transfer.Transfer(m_StaticFriction, "staticFriction");
    transfer.Transfer(m_Bounciness, "bounciness");
    transfer.Transfer(m_FrictionCombine, "frictionCombine");
    transfer.Transfer(m_BounceCombine, "bounceCombine");
    if (transfer.IsReading())
    {
        // Stored materials are outside data: the kit takes only finite,
        // non-negative frictions, a bounciness in 0..1 and its four modes.
        if (!std::isfinite(m_DynamicFriction) || m_DynamicFriction < 0.0f)
            m_DynamicFriction = std::isfinite(m_DynamicFriction) ? 0.0f : kMaterialDefaultFriction;
        // A negative friction becomes 0, while NaN or infinity falls back to 0.6: -1 gives 0,
        // infinity gives 0.6. The finiteness test is needed because NaN < 0 is false.
        if (!std::isfinite(m_StaticFriction) || m_StaticFriction < 0.0f)
            m_StaticFriction = std::isfinite(m_StaticFriction) ? 0.0f : kMaterialDefaultFriction;
        // Infinity becomes 0 here, not 1, since it never reaches the clamp.
        m_Bounciness = std::isfinite(m_Bounciness) ? ClampBounciness(m_Bounciness) : 0.0f;
        if (m_FrictionCombine < 0 || m_FrictionCombine > kMaterialLastCombineMode)
            m_FrictionCombine = PxCombineMode::eAVERAGE;
        if (m_BounceCombine < 0 || m_BounceCombine > kMaterialLastCombineMode)
            m_BounceCombine = PxCombineMode::eAVERAGE;
    }
}

IMPLEMENT_OBJECT_SERIALIZE(PhysicMaterial)

void PhysicMaterial::InitializeClass()
{
    // Data stored under the older spelling still fills m_Bounciness; without this the field would
    // keep its default when such data is read.
    RegisterAllowNameConversion(GetClassStringStatic(), "bouncyness", "bounciness");
}

// Changes the fields only. An existing kit material keeps its old values until AwakeFromLoad or
// InitPxMaterial pushes the new ones.
void PhysicMaterial::Reset()
{
    Super::Reset();
    m_DynamicFriction = kMaterialDefaultFriction;
    m_StaticFriction = kMaterialDefaultFriction;
    m_Bounciness = 0.0f;
    m_FrictionCombine = PxCombineMode::eAVERAGE;
    m_BounceCombine = PxCombineMode::eAVERAGE;
}

void PhysicMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Created once: a later call keeps the same kit material, so shapes that reference it stay
    // valid, and only refreshes its values below.
    if (m_Material == nullptr)
        if (PxPhysics* sdk = GetDynamicsSDK())
        {
            // The kit takes static friction before dynamic friction, the reverse of the order used
            // elsewhere in this class.
            m_Material = sdk->createMaterial(m_StaticFriction, m_DynamicFriction, ClampBounciness(m_Bounciness));
            if (m_Material == nullptr)
                DebugStringToFile("Could not create Material. Maybe you have too many materials in your scene. Only 65535 are allowed.",
                                  0, __FILE__, __LINE__, kError, GetInstanceID());
        }
    // createMaterial takes no combine modes, so they reach the kit only here. With no kit material
    // this returns at once.
    InitPxMaterial(nullptr);
    if (IsDefaultMaterial())
        CopyMaterialToDefault();
}

void PhysicMaterial::MainThreadCleanup()
{
    ReleasePxMaterial();
    Super::MainThreadCleanup();
}

void PhysicMaterial::ReleasePxMaterial()
{
    // The kit may have released every material with itself already.
    if (m_Material != nullptr && GetDynamicsSDK() != nullptr)
        m_Material->release();
    // Cleared even when the kit is gone, so that a second release does nothing and the next
    // AwakeFromLoad makes a new kit material.
    m_Material = nullptr;
}

// The table swaps 1 and 2 and keeps 3, so the function is its own inverse and serves setters and
// getters alike. Script 1 (multiply) is stored as 2 and read back as 1; 7 or -1 becomes 0,
// average.
int PhysicMaterial::ConvertCombineMode(int mode)
{
    static const int kTable[3] = {2, 1, 3};
    return mode >= 1 && mode <= 3 ? kTable[mode - 1] : 0;
}

// Like the other setters, works in a fixed order: correct the value, store it, update the own kit
// material, then call ChangedMaterial. Storing must come before ChangedMaterial, which copies from
// the fields.
void PhysicMaterial::SetDynamicFriction(float friction)
{
    if (friction < 0.0f)
    {
        const std::string text = Format("Physics material %s cannot have dynamicFriction = %f", GetName(), friction);
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
        friction = 0.0f;
    }
    m_DynamicFriction = friction;
    if (m_Material != nullptr)
        m_Material->setDynamicFriction(friction);
    ChangedMaterial();
}

void PhysicMaterial::SetStaticFriction(float friction)
{
    if (friction < 0.0f)
    {
        const std::string text = Format("Physics material %s cannot have staticFriction = %f", GetName(), friction);
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
        friction = 0.0f;
    }
    m_StaticFriction = friction;
    if (m_Material != nullptr)
        m_Material->setStaticFriction(friction);
    ChangedMaterial();
}

void PhysicMaterial::SetBounciness(float bounciness)
{
    if (bounciness < 0.0f || bounciness > 1.0f)
    {
        // Formatted before the clamp so that the message shows the value the caller passed.
        const std::string text = Format("Physics material %s cannot have bounciness = %f", GetName(), bounciness);
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
        bounciness = ClampBounciness(bounciness);
    }
    m_Bounciness = bounciness;
    if (m_Material != nullptr)
        m_Material->setRestitution(bounciness);
    ChangedMaterial();
}

void PhysicMaterial::SetFrictionCombine(int mode)
{
    m_FrictionCombine = ConvertCombineMode(mode);
    // The cast is valid because ConvertCombineMode returns nothing outside 0 to 3.
    if (m_Material != nullptr)
        m_Material->setFrictionCombineMode(static_cast<PxCombineMode::Enum>(m_FrictionCombine));
    ChangedMaterial();
}

void PhysicMaterial::SetBounceCombine(int mode)
{
    m_BounceCombine = ConvertCombineMode(mode);
    if (m_Material != nullptr)
        m_Material->setRestitutionCombineMode(static_cast<PxCombineMode::Enum>(m_BounceCombine));
    ChangedMaterial();
}

int PhysicMaterial::GetFrictionCombine() const { return ConvertCombineMode(m_FrictionCombine); }
int PhysicMaterial::GetBounceCombine() const { return ConvertCombineMode(m_BounceCombine); }

// Compares instance IDs. The test against 0 keeps an object without an ID from matching an unset
// default, whose ID is 0 as well.
bool PhysicMaterial::IsDefaultMaterial() const
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr && manager->GetDefaultMaterial().GetInstanceID() == GetInstanceID() && GetInstanceID() != 0;
}

void PhysicMaterial::ChangedMaterial()
{
    if (IsDefaultMaterial())
        CopyMaterialToDefault();
}

// Writes all values into the kit's material at index 0, not into this object's own. Shapes that
// already use that first material see the change without being reassigned.
void PhysicMaterial::CopyMaterialToDefault() const
{
    PxPhysics* sdk = GetDynamicsSDK();
    if (sdk == nullptr)
        return;
    PxMaterial* first = nullptr;
    if (sdk->getMaterials(&first, 1, 0) == 1 && first != nullptr)
        InitPxMaterial(first);
}

void PhysicMaterial::InitPxMaterial(PxMaterial* material) const
{
    if (material == nullptr)
        material = m_Material;
    if (material == nullptr)
        return;
    material->setDynamicFriction(m_DynamicFriction);
    material->setStaticFriction(m_StaticFriction);
    // Clamped again because LoadDesc stores its values unchecked.
    material->setRestitution(ClampBounciness(m_Bounciness));
    material->setFrictionCombineMode(static_cast<PxCombineMode::Enum>(m_FrictionCombine));
    material->setRestitutionCombineMode(static_cast<PxCombineMode::Enum>(m_BounceCombine));
}

// Hands out the raw kit modes. LoadDesc takes them back the same way; passing them through
// SetFrictionCombine instead would swap minimum and multiply.
void PhysicMaterial::DumpDesc(PhysicMaterialDesc& desc) const
{
    desc.frictionCombine = m_FrictionCombine;
    desc.bounceCombine = m_BounceCombine;
    desc.dynamicFriction = m_DynamicFriction;
    desc.staticFriction = m_StaticFriction;
    desc.bounciness = m_Bounciness;
}

// Stores without checks and without telling the kit, so AwakeFromLoad or InitPxMaterial has to
// follow.
void PhysicMaterial::LoadDesc(const PhysicMaterialDesc& desc)
{
    m_FrictionCombine = desc.frictionCombine;
    m_BounceCombine = desc.bounceCombine;
    m_DynamicFriction = desc.dynamicFriction;
    m_StaticFriction = desc.staticFriction;
    m_Bounciness = desc.bounciness;
}

// Callers must keep the returned copy and pass it in next time: only a material already owned by
// this owner is returned as it is. Passing the shared material again makes another copy. The
// result is null if the object cannot be produced.
PhysicMaterial* PhysicMaterial::GetInstantiatedMaterial(PhysicMaterial* material, Object& owner)
{
    if (material != nullptr && material->m_Owner == owner.GetInstanceID())
        return material;
    PhysicMaterial* copy = static_cast<PhysicMaterial*>(Object::Produce(GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (copy == nullptr)
        return nullptr;
    // Gives the defaults that remain when there is no source material.
    copy->Reset();
    if (material != nullptr)
    {
        // Copying another owner's copy adds the suffix again: "Wood (Instance)" becomes "Wood
        // (Instance) (Instance)".
        copy->SetName((std::string(material->GetName()) + " (Instance)").c_str());
        PhysicMaterialDesc desc;
        material->DumpDesc(desc);
        copy->LoadDesc(desc);
    }
    else
        copy->SetName("Default (Instance)");
    copy->m_Owner = owner.GetInstanceID();
    // Comes after LoadDesc so that the copy's own kit material is created with the copied values.
    copy->AwakeFromLoad(kDefaultAwakeFromLoad);
    return copy;
}

void RegisterClass_PhysicMaterial()
{
    RegisterInitializeClassCallback(PhysicMaterial::GetClassIDStatic(), &PhysicMaterial::RegisterClass, &PhysicMaterial::InitializeClass,
                                    nullptr, &PhysicMaterial::CleanupClass);
}
