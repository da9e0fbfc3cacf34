#pragma once
// ParticleEmitter (class 88, abstract): the base of the legacy emitters. It
// owns the particles, decides how many to emit each frame, and drives the
// animator, world collider and renderer of its game object once per frame
// in that order (UpdateParticleSystem). The concrete emitters say where
// particles start (SetupParticles).
//
// Stored settings are outside data: after every read negative or NaN sizes,
// energies and emission rates become 0, so the capacity computed from them
// stays within the particle limit. No particle is ever stored. Main thread
// only; active emitters are linked in gActiveEmitters, which
// UpdateAllParticleSystems walks by instance ID, so an emitter may be
// destroyed during any update.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticlesLegacy/Particle.h"
#include "Runtime/Utilities/LinkedList.h"

class ParticleAnimator;

class ParticleEmitter : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(ParticleEmitter, Korvi::Component, 88, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleEmitter(const MemLabelId& label, ObjectCreationMode mode);
    ~ParticleEmitter() override;

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(DeactivateOperation operation) override;

    // Every active emitter, once, with the time manager's frame delta;
    // nothing below 0.0001 s.
    static void UpdateAllParticleSystems();
    static void UpdateAllParticleSystems(float deltaTime);
    // One frame of this emitter and its siblings. A negative or non-finite
    // time does nothing.
    void UpdateParticleSystem(float deltaTime);

    // Appends and sets up count particles now (up to the limit).
    void Emit(unsigned count, float invDeltaTime);
    // One particle with the given values (angles in degrees); ignored at the limit.
    void Emit(const Vector3f& position, const Vector3f& velocity, float size, float energy, const ColorRGBA32& color,
              float rotation, float angularVelocity);
    void ClearParticles();
    void SetEmit(bool emit);
    bool IsEmitting() const { return m_Emit; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool GetEnabled() const { return m_Enabled; }
    void ResetEmitterPos();
    void UpdateManagerState(bool active);
    bool IsInActiveList() const { return m_ListNode.IsInList(); }

    // Script access: count particles from first on, or an error
    // "Reading out of bounds particles" and nothing copied.
    void ReadParticles(SimpleParticle* out, int first, int count) const;
    // Replaces every particle; more than the limit logs
    // "You are assigning more than 16250 particles" and keeps the first ones.
    void WriteParticles(const SimpleParticle* in, int count);

    const ParticleArray& GetParticles() const { return m_Particles; }
    ParticleArray& GetParticlesForEdit() { return m_Particles; }
    int GetParticleCount() const { return int(m_Particles.size()); }
    const PrivateParticleInfo& GetPrivateInfo() const { return m_PrivateInfo; }

    // The capacity TimedEmit reserves for the current settings, in 0 .. 16251.
    unsigned CalculateWantedCapacity() const;

    // Settings; the setters of the sizes, energies, rates and the random
    // angular velocity store a negative (or NaN) value as 0.
    float GetMinSize() const { return m_MinSize; }
    float GetMaxSize() const { return m_MaxSize; }
    float GetMinEnergy() const { return m_MinEnergy; }
    float GetMaxEnergy() const { return m_MaxEnergy; }
    float GetMinEmission() const { return m_MinEmission; }
    float GetMaxEmission() const { return m_MaxEmission; }
    float GetRndAngularVelocity() const { return m_RndAngularVelocity; }
    void SetMinSize(float v) { m_MinSize = ClampedSetting(v); }
    void SetMaxSize(float v) { m_MaxSize = ClampedSetting(v); }
    void SetMinEnergy(float v) { m_MinEnergy = ClampedSetting(v); }
    void SetMaxEnergy(float v) { m_MaxEnergy = ClampedSetting(v); }
    void SetMinEmission(float v) { m_MinEmission = ClampedSetting(v); }
    void SetMaxEmission(float v) { m_MaxEmission = ClampedSetting(v); }
    void SetRndAngularVelocity(float v) { m_RndAngularVelocity = ClampedSetting(v); }

    float emitterVelocityScale = 0.05F;
    Vector3f worldVelocity = Vector3f::zero;
    Vector3f localVelocity = Vector3f::zero;
    Vector3f tangentVelocity = Vector3f::zero;
    Vector3f rndVelocity = Vector3f::zero;
    bool useWorldSpace = true;
    bool rndRotation = false;
    float angularVelocity = 0.0F;
    bool oneShot = false;

    Vector3f emitterPosition = Vector3f::zero;
    Vector3f previousEmitterPosition = Vector3f::zero;
    float emissionFraction = 0.0F;

    // The start energy (and the energy, with deltaTime and 0.001 added) of p.
    void InitParticleEnergy(Rand& rand, Particle& p, float deltaTime) const;

    // Negative and NaN become 0 (the setters' rule, also applied after reads).
    static float ClampedSetting(float v) { return v > 0.0F ? v : 0.0F; }

protected:
    // Fills particles firstIndex .. end and adds each position to the bounds.
    virtual void SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                                int firstIndex) = 0;
    void CalcOffsets(Vector3f& velocityOffset, Matrix3x3f& rotation, float invDeltaTime);
    void AddToBounds(const Vector3f& position) { m_PrivateInfo.aabb.Encapsulate(position); }
    // The frame delta the set-up uses (the time manager's, or a test's).
    static float FrameDelta();

private:
    void TimedEmit(float deltaTime);
    void CheckStoredSettings();

    ParticleArray m_Particles;
    PrivateParticleInfo m_PrivateInfo;
    float m_MinSize = 0.1F, m_MaxSize = 0.1F;
    float m_MinEnergy = 3.0F, m_MaxEnergy = 3.0F;
    float m_MinEmission = 50.0F, m_MaxEmission = 50.0F;
    float m_RndAngularVelocity = 0.0F;
    bool m_Enabled = true;
    bool m_Emit = true;
    bool m_FirstFrame = true;
    ListNode<ParticleEmitter> m_ListNode;
};

// The active emitters, appended at the end as they become active.
typedef List<ListNode<ParticleEmitter>> ParticleEmitterList;
extern ParticleEmitterList gActiveEmitters;

// Tests: the frame delta the emitters read (null: the time manager's).
void SetLegacyParticleFrameDeltaSourceForTests(float (*source)());

void RegisterClass_ParticleEmitter();
