/*
 * Turns emission settings into particles and carries them through each frame.
 * UpdateAllParticleSystems copies the IDs of the active emitters and calls UpdateParticleSystem on
 * each, which refreshes m_PrivateInfo, emits, and then passes the same particle array and info to
 * the sibling components. TimedEmit turns the rate into a count, Emit grows the array, CalcOffsets
 * supplies the starting velocity and the derived class fills in the new particles. Emission draws
 * from gParticleEmitterRand, shared between emitters, so results depend on the order of updates.
 * Script reads and writes convert between the stored radians and byte colours and the degrees and
 * float colours of SimpleParticle.
 */
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

// The order of this list is the order in which emitters update, and so the order in which they
// draw from gParticleEmitterRand.
ParticleEmitterList gActiveEmitters;

namespace
{
    const ProfilerInformation gParticleUpdateMarker("Particle.Update");
    enum { kParticleEmitterVersion = 2 };
    // Frames shorter than this (a paused game) update nothing.
    const float kMinFrameDelta = 0.0001F;
    // ClampedSetting lets infinity through, so energies get their upper bound here and stay finite
    // in later arithmetic.
    const float kMaxEnergy = 1e20F;

    float (*gFrameDeltaSource)() = nullptr;

    // NaN fails the first comparison and becomes 0, as negative values do; infinity becomes
    // kMaxEnergy.
    float ClampEnergy(float e)
    {
        return e > 0.0F ? (e < kMaxEnergy ? e : kMaxEnergy) : 0.0F;
    }

    // Reseeding on each single scene load makes a scene's emission start from the same point of
    // the sequence every time.
    void ResetEmissionRand() { gParticleEmitterRand.SetSeed(5); }
}

void SetLegacyParticleFrameDeltaSourceForTests(float (*source)())
{
    gFrameDeltaSource = source;
}

// Without a time manager the result is 0, which UpdateAllParticleSystems treats as too short a
// frame, so nothing moves.
float ParticleEmitter::FrameDelta()
{
    if (gFrameDeltaSource != nullptr)
        return gFrameDeltaSource();
    TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetDeltaTime() : 0.0F;
}

ParticleEmitter::ParticleEmitter(const MemLabelId& label, ObjectCreationMode mode)
    : Super(label, mode), m_Particles(kMemParticles)
{
    // The walk over gActiveEmitters reaches the emitter through this pointer. The node itself is
    // linked later, by UpdateManagerState.
    m_ListNode.SetData(this);
}

ParticleEmitter::~ParticleEmitter()
{
    // The node is a member, so it has to leave the list before its memory goes; otherwise the list
    // would link into a dead object.
    m_ListNode.RemoveFromList();
}

void ParticleEmitter::InitializeClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Register(&ResetEmissionRand);
}

void ParticleEmitter::CleanupClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Unregister(&ResetEmissionRand);
}

template<class TransferFunction>
void ParticleEmitter::Transfer(TransferFunction& transfer)
{
    // The order of these calls and the quoted names make up the stored form. Some names differ
    // from their members, such as "Simulate in Worldspace?", and must stay as they are for
    // existing data to be found.
    Super::Transfer(transfer);
    transfer.SetVersion(kParticleEmitterVersion);
    transfer.Transfer(m_Enabled, "m_Enabled", kLegacyParticleHideInEditorMetaFlag);
    transfer.Transfer(m_Emit, "m_Emit", kLegacyParticleNotEditableMetaFlag);
    // The two bools take two bytes; aligning here puts the floats that follow back on a four-byte
    // boundary.
    transfer.Align();
    transfer.Transfer(m_MinSize, "minSize", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_MaxSize, "maxSize", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_MinEnergy, "minEnergy", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_MaxEnergy, "maxEnergy", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_MinEmission, "minEmission", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_MaxEmission, "maxEmission", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(worldVelocity, "worldVelocity", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(localVelocity, "localVelocity", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(rndVelocity, "rndVelocity", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(emitterVelocityScale, "emitterVelocityScale");
    // A version 1 value of 2.0 becomes 0.05, the default of today. The check is compiled for
    // SafeBinaryRead alone and must stay behind the transfer of the scale, whose result it
    // divides.
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        // The first form stored the scale 40 times larger.
        if (transfer.IsVersionSmallerOrEqual(1))
            emitterVelocityScale /= 40.0F;
    }
    transfer.Transfer(tangentVelocity, "tangentVelocity");
    transfer.Transfer(angularVelocity, "angularVelocity", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(m_RndAngularVelocity, "rndAngularVelocity", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(rndRotation, "rndRotation", kLegacyParticleNotEditableMetaFlag);
    transfer.Transfer(useWorldSpace, "Simulate in Worldspace?");
    transfer.Transfer(oneShot, "m_OneShot");
    if (transfer.IsReading())
        CheckStoredSettings();
}

IMPLEMENT_OBJECT_SERIALIZE(ParticleEmitter)

void ParticleEmitter::CheckStoredSettings()
{
    // Infinity passes, and a minimum above its maximum is left as it is. The velocities,
    // angularVelocity and emitterVelocityScale are not touched, since a negative value has a
    // meaning there.
    m_MinSize = ClampedSetting(m_MinSize);
    m_MaxSize = ClampedSetting(m_MaxSize);
    m_MinEnergy = ClampedSetting(m_MinEnergy);
    m_MaxEnergy = ClampedSetting(m_MaxEnergy);
    m_MinEmission = ClampedSetting(m_MinEmission);
    m_MaxEmission = ClampedSetting(m_MaxEmission);
    m_RndAngularVelocity = ClampedSetting(m_RndAngularVelocity);
}

void ParticleEmitter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Starting from the present position keeps the first frame from seeing a jump from the origin
    // as movement.
    if (IsActive())
        ResetEmitterPos();
    // A one-shot emitter emits only while it has no particles, so emptying it lets the next update
    // give a new burst.
    if (oneShot)
        ClearParticles();
    UpdateManagerState(IsActive());
}

void ParticleEmitter::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // The next update with m_Emit set raises the flag again. The particles themselves are not
    // cleared here.
    m_PrivateInfo.hadEverEmitted = false;
    UpdateManagerState(false);
}

void ParticleEmitter::UpdateManagerState(bool active)
{
    // Checking the node first makes repeated calls harmless: a listed emitter keeps its place, and
    // one that comes back goes to the end.
    if (active && !m_ListNode.IsInList())
        gActiveEmitters.push_back(m_ListNode);
    else if (!active && m_ListNode.IsInList())
        m_ListNode.RemoveFromList();
}

void ParticleEmitter::UpdateAllParticleSystems()
{
    UpdateAllParticleSystems(FrameDelta());
}

void ParticleEmitter::UpdateAllParticleSystems(float deltaTime)
{
    // Written as a negated comparison so that NaN is refused as well. Infinity passes here and is
    // stopped in UpdateParticleSystem.
    if (!(deltaTime >= kMinFrameDelta))
        return;
    // A script called from an update (a collision handler) may destroy any
    // emitter, so the walk holds instance IDs and resolves each in turn.
    // The snapshot's memory is kept from frame to frame (a nested walk, from
    // a scene load inside an update, takes its own).
    static dynamic_array<int> s_IDs(kMemParticles);
    static bool s_Walking = false;
    dynamic_array<int> nested(kMemTempAlloc);
    // A nested walk must not reuse s_IDs, because the outer loop is still iterating over it.
    dynamic_array<int>& ids = s_Walking ? nested : s_IDs;
    const bool outer = !s_Walking;
    s_Walking = true;
    ids.resize_uninitialized(0);
    for (ParticleEmitterList::iterator i = gActiveEmitters.begin(); i != gActiveEmitters.end(); ++i)
        ids.push_back((*i)->GetInstanceID());
    for (int id : ids)
    {
        ParticleEmitter* emitter = dynamic_pptr_cast<ParticleEmitter*>(Object::IDToPointer(id));
        // An emitter deactivated earlier in the same walk is skipped, and one activated during the
        // walk is missing from the snapshot and waits for the next frame.
        if (emitter != nullptr && emitter->IsInActiveList())
            emitter->UpdateParticleSystem(deltaTime);
    }
    // Only the outermost walk clears the flag. If a nested one did, a second nested walk would
    // overwrite the IDs the outer loop is reading.
    if (outer)
        s_Walking = false;
}

void ParticleEmitter::UpdateParticleSystem(float deltaTime)
{
    PROFILER_AUTO(gParticleUpdateMarker, this);
    // The method is public, so it cannot rely on the check in UpdateAllParticleSystems.
    if (!std::isfinite(deltaTime) || deltaTime < 0.0F)
        return;
    // A disabled emitter stops here altogether: its particles neither age nor move, as the
    // animator is not reached either.
    if (!IsActive() || !m_Enabled)
        return;
    // Refilled every frame before any sibling runs. The animator may raise maxParticleSize for
    // growing particles, so it has to start again from the setting.
    m_PrivateInfo.maxEmitterParticleSize = m_MaxSize;
    m_PrivateInfo.maxParticleSize = m_MaxSize;
    m_PrivateInfo.maxEnergy = ClampEnergy(m_MaxEnergy);
    m_PrivateInfo.useWorldSpace = useWorldSpace;
    m_PrivateInfo.isEmitting = m_Emit;
    if (m_Emit)
        m_PrivateInfo.hadEverEmitted = true;

    // Taken before any handler can run, because afterwards reading a member of this object may no
    // longer be valid.
    const int selfID = GetInstanceID();
    GameObject& go = GetGameObject();
    ParticleAnimator* animator = go.QueryComponent<ParticleAnimator>();
    if (m_Emit)
    {
        // Without this test a finished one-shot emitter, being empty, would fire another burst in
        // the very frame in which the animator is to destroy the object.
        const bool aboutToDestroy = animator != nullptr && oneShot && m_Particles.empty() &&
                                    animator->WillAutoDestructIfNoParticles(m_PrivateInfo);
        if (!aboutToDestroy)
            TimedEmit(deltaTime);
    }
    // The animator runs after emission, so new particles are aged in the frame of their birth;
    // InitParticleEnergy makes up for that.
    if (animator != nullptr)
        animator->UpdateAnimator(m_Particles, m_PrivateInfo, deltaTime);
    if (WorldParticleCollider* collider = go.QueryComponent<WorldParticleCollider>())
    {
        collider->UpdateParticleCollider(m_Particles, m_PrivateInfo, deltaTime);
        // Its collision handlers may have destroyed this emitter.
        if (dynamic_pptr_cast<ParticleEmitter*>(Object::IDToPointer(selfID)) != this)
            return;
    }
    // Looked up only now, so that a renderer removed by a collision handler is not called.
    if (ParticleRenderer* renderer = GetGameObject().QueryComponent<ParticleRenderer>())
        renderer->UpdateParticleRenderer();
}

unsigned ParticleEmitter::CalculateWantedCapacity() const
{
    // Rate times energy is the number alive at a steady rate. Adding the largest float below 1
    // rounds up, so 10.4 gives 11 and 0 stays 0; for a whole 10 the sum itself rounds to 11. A
    // burst is rounded to nearest: 20.4 gives 20. Taking the minimum first keeps an infinite
    // product finite.
    float wanted;
    if (oneShot)
        wanted = std::min(m_MaxEmission, float(kMaxLegacyParticles)) + 0.5F;
    else
        wanted = std::min(m_MaxEmission * m_MaxEnergy, float(kMaxLegacyParticles)) + 0.99999994F;
    const unsigned capacity = SaturatingFloatToInt<unsigned>(wanted);
    return std::min<unsigned>(capacity, kMaxLegacyParticles + 1);
}

void ParticleEmitter::TimedEmit(float deltaTime)
{
    const unsigned capacity = CalculateWantedCapacity();
    if (m_Particles.capacity() < capacity)
        m_Particles.reserve(capacity);

    // One value is drawn per call even if nothing comes out, so the use of the shared sequence
    // does not depend on the count. A draw of 0 gives the maximum rate.
    const float t = gParticleEmitterRand.GetFloat();
    float rate = (1.0F - t) * m_MaxEmission + t * m_MinEmission;
    if (float(capacity) < rate)
        rate = float(capacity);

    unsigned count;
    if (!oneShot)
    {
        // The part below one particle is carried over. At rate 10 and 0.016 s each frame adds
        // 0.16: the seventh reaches 1.12, emits one and keeps 0.12.
        const float amount = emissionFraction + rate * deltaTime;
        count = SaturatingFloatToInt<unsigned>(amount);
        emissionFraction = amount - float(count);
        // Catches NaN and the large remainder left when the conversion saturates; either would
        // spoil the following frames.
        if (!(emissionFraction >= 0.0F && emissionFraction < 1.0F))
            emissionFraction = 0.0F;
    }
    else
        count = m_Particles.empty() ? SaturatingFloatToInt<unsigned>(rate + 0.5F) : 0;

    // Timed emission stays within the memory already reserved. Particles that find no room are
    // dropped, not carried over, since the fraction is already settled.
    const size_t room = m_Particles.capacity() > m_Particles.size() ? m_Particles.capacity() - m_Particles.size() : 0;
    if (count > room)
        count = unsigned(room);

    // The positions advance even when count is 0. Otherwise the next emission would divide the
    // movement of several frames by the time of one.
    if (useWorldSpace)
    {
        previousEmitterPosition = emitterPosition;
        emitterPosition = GetGameObject().GetComponentTransform().GetPosition();
    }
    else
    {
        previousEmitterPosition = Vector3f::zero;
        emitterPosition = Vector3f::zero;
    }
    if (count > 0)
        Emit(count, TimeManager::CalcInvDeltaTime(deltaTime));
}

void ParticleEmitter::Emit(unsigned count, float invDeltaTime)
{
    if (count == 0)
        return;
    // On the first emission both positions become the present one, so the first particles inherit
    // no speed from movement before it.
    if (m_FirstFrame)
    {
        ResetEmitterPos();
        m_FirstFrame = false;
    }
    const size_t oldCount = m_Particles.size();
    const size_t newCount = std::min<size_t>(oldCount + count, kMaxLegacyParticles);
    if (newCount == oldCount)
        return;
    // New entries start as zeros, so a field that SetupParticles leaves alone has a defined value.
    Particle zero;
    std::memset(&zero, 0, sizeof(zero));
    m_Particles.resize_initialized(newCount, zero);
    Vector3f velocityOffset;
    Matrix3x3f rotation;
    CalcOffsets(velocityOffset, rotation, invDeltaTime);
    // oldCount is the index of the first new particle; those before it are already alive and must
    // not be set up again.
    SetupParticles(m_Particles, velocityOffset, rotation, int(oldCount));
}

void ParticleEmitter::Emit(const Vector3f& position, const Vector3f& velocity, float size, float energy,
                           const ColorRGBA32& color, float rotation, float angularVelocityDegrees)
{
    if (m_Particles.size() >= kMaxLegacyParticles)
        return;
    Particle& p = m_Particles.push_back_construct();
    p.position = position;
    p.velocity = velocity;
    p.size = size;
    p.rotation = rotation * kLegacyParticleDegreesToRadians;
    p.angularVelocity = angularVelocityDegrees * kLegacyParticleDegreesToRadians;
    // The energy is stored as given, without the clamping and the extra frame time that
    // InitParticleEnergy applies.
    p.energy = energy;
    p.startEnergy = energy;
    p.color = color;
    AddToBounds(position);
    UpdateManagerState(IsActive());
}

void ParticleEmitter::ClearParticles()
{
    m_Particles.resize_uninitialized(0);
    UpdateManagerState(IsActive());
}

void ParticleEmitter::SetEmit(bool emit)
{
    // Leaving early keeps a repeated SetEmit(true) from resetting the position, which would lose
    // the emitter's speed for that frame.
    if (m_Emit == emit)
        return;
    m_Emit = emit;
    UpdateManagerState(IsActive());
    if (emit)
        ResetEmitterPos();
}

void ParticleEmitter::ResetEmitterPos()
{
    if (useWorldSpace && GetGameObjectPtr() != nullptr)
        emitterPosition = GetGameObject().GetComponentTransform().GetPosition();
    else
        emitterPosition = Vector3f::zero;
    // Equal positions mean no movement, so whatever distance was covered before this call adds
    // nothing to the velocity of new particles.
    previousEmitterPosition = emitterPosition;
}

void ParticleEmitter::InitParticleEnergy(Rand& rand, Particle& p, float deltaTime) const
{
    const float t = rand.GetFloat();
    p.startEnergy = ClampEnergy((1.0F - t) * m_MaxEnergy + t * m_MinEnergy);
    // The animator takes deltaTime off again in the same update. With a life of 2 and a frame of
    // 0.05 the energy goes from 2.051 to 2.001, and even a life of 0 survives its first frame by
    // the extra 0.001.
    p.energy = p.startEnergy + deltaTime + 0.001F;
}

void ParticleEmitter::CalcOffsets(Vector3f& velocityOffset, Matrix3x3f& rotation, float invDeltaTime)
{
    Transform& transform = GetGameObject().GetComponentTransform();
    if (useWorldSpace)
    {
        // Read again because Emit is public and can be called without TimedEmit having updated the
        // position.
        emitterPosition = transform.GetPosition();
        QuaternionToMatrix(transform.GetRotation(), rotation);
        velocityOffset = rotation.MultiplyVector3(localVelocity) + worldVelocity +
                         (emitterPosition - previousEmitterPosition) * invDeltaTime * emitterVelocityScale;
    }
    else
    {
        // Particles stay in the emitter's space here, so localVelocity needs no rotation,
        // worldVelocity is turned into that space, and the emitter's movement is left out.
        rotation.SetIdentity();
        velocityOffset = localVelocity + transform.InverseTransformDirection(worldVelocity);
    }
}

void ParticleEmitter::ReadParticles(SimpleParticle* out, int first, int count) const
{
    // The sum is formed in 64 bits, since first + count could overflow an int and slip past the
    // check.
    if (first < 0 || count < 0 || int64_t(first) + int64_t(count) > int64_t(m_Particles.size()))
    {
        ErrorStringObject("Reading out of bounds particles", this);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const Particle& p = m_Particles[size_t(first + i)];
        SimpleParticle& s = out[i];
        s.position = p.position;
        s.velocity = p.velocity;
        s.size = p.size;
        s.rotation = p.rotation * kLegacyParticleRadiansToDegrees;
        s.angularVelocity = p.angularVelocity * kLegacyParticleRadiansToDegrees;
        s.energy = p.energy;
        s.startEnergy = p.startEnergy;
        s.color = ColorRGBAf(p.color.r / 255.0F, p.color.g / 255.0F, p.color.b / 255.0F, p.color.a / 255.0F);
    }
}

void ParticleEmitter::WriteParticles(const SimpleParticle* in, int count)
{
    if (count > kMaxLegacyParticles)
    {
        ErrorStringMsg("You are assigning more than %d particles", int(kMaxLegacyParticles));
        count = kMaxLegacyParticles;
    }
    if (count < 0 || in == nullptr)
        count = 0;
    m_PrivateInfo.aabb.Init();
    Particle zero;
    std::memset(&zero, 0, sizeof(zero));
    m_Particles.resize_initialized(size_t(count), zero);
    // Living particles are packed to the front while the input is read. With energies 1, 0, 1 the
    // dead second entry is written to slot 1 and then overwritten by the third, leaving two.
    size_t kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const SimpleParticle& s = in[i];
        AddToBounds(s.position);
        Particle& p = m_Particles[kept];
        p.position = s.position;
        p.velocity = s.velocity;
        p.size = s.size;
        p.rotation = s.rotation * kLegacyParticleDegreesToRadians;
        p.angularVelocity = s.angularVelocity * kLegacyParticleDegreesToRadians;
        p.energy = s.energy;
        // Keeps the energy from exceeding the start energy, so the remaining share of life is at
        // most 1.
        p.startEnergy = std::max(s.startEnergy, s.energy);
        p.color = ColorRGBA32(s.color);
        if (s.energy > 0.0F)
            ++kept;
    }
    m_Particles.resize_uninitialized(kept);
}

void RegisterClass_ParticleEmitter()
{
    RegisterInitializeClassCallback(ParticleEmitter::GetClassIDStatic(), &ParticleEmitter::RegisterClass,
                                    &ParticleEmitter::InitializeClass, nullptr, &ParticleEmitter::CleanupClass);
}
