/*
 * Gives new particles their start values, applies gravity in each step and exposes the settings to
 * property bindings. Start fills particles already appended to the arrays, StartExternal completes
 * script-emitted records, and GenerateProcedural appends the survivors of a recorded emission.
 * Start and GenerateProcedural share Draw and StartOne, then set lifetime and age themselves. All
 * three advance the module's one generator, so the order of calls decides which values each
 * particle gets, and ResetSeed restarts the sequence.
 */
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticle.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Atomic, so that threads reaching GetGravity together still log the warning only once.
    std::atomic<bool> gStrippedPhysicsReported{false};

    // 1 or −1: −1 when the particle's own draw is at most the share asked for.
    float RotationSign(uint32_t seed, float randomizeRotationDirection)
    {
        // A separate generator leaves the module's sequence untouched and lets the sign be derived
        // again from the particle's seed. The sum may wrap around, which is well defined for
        // unsigned values. With a share of 0.25, a draw of 0.2 gives −1 and a draw of 0.6 gives 1.
        Rand r(seed + kParticleRandomOffsetRotationDirection);
        return r.GetFloat() > randomizeRotationDirection ? 1.0F : -1.0F;
    }

    // A lifetime below 1e-5 (or NaN from a damaged curve) would give an
    // infinite or NaN inverse.
    float SafeLifetime(float lifetime) { return lifetime > 1e-5F ? lifetime : 1e-5F; }

    // NaN fails the comparison as well and becomes 0.
    float NonNegative(float v) { return v > 0.0F ? v : 0.0F; }
}

InitialModule::InitialModule() : ParticleSystemModule(true) {}

void ResetStrippedPhysicsWarningForTests() { gStrippedPhysicsReported = false; }

// Each statement advances the generator, so changing their order would change every particle
// produced from a given seed.
InitialModule::Draws InitialModule::Draw(Rand& rand)
{
    Draws d;
    d.colorWord = rand.Get();
    d.size = rand.GetFloat();
    d.lifetime = rand.GetFloat();
    d.rotation = rand.GetFloat();
    return d;
}

// Writes one particle's channels except its age and inverse lifetime, which the callers compute
// differently. The optional channels are touched only when the particle set uses them.
void InitialModule::StartOne(ParticleSystemParticles& particles, size_t i, const Draws& d, uint32_t seed, float n, const Vector3f& position,
                             const Vector3f& direction) const
{
    particles.randomSeed[i] = seed;
    // Bits 15 to 22 of the word form the byte that picks the random colour: 0x00018000 shifted
    // right by 15 gives 3.
    particles.color[i] = Evaluate(startColor, n, (d.colorWord >> 15) & 255u);
    particles.position.assign(i, position);
    particles.velocity.assign(i, direction);
    particles.animatedVelocity.assign(i, Vector3f::zero);
    const float size = NonNegative(Evaluate(startSize, n, d.size));
    particles.size[0][i] = size;
    if (particles.uses3DSize)
    {
        // One draw serves all the axes, so the random factors of x, y and z stay in step. If the
        // set has three size channels but this module uses a single size, y and z copy x and the
        // particle stays uniform.
        particles.size[1][i] = size3D ? NonNegative(Evaluate(startSizeY, n, d.size)) : size;
        particles.size[2][i] = size3D ? NonNegative(Evaluate(startSizeZ, n, d.size)) : size;
    }
    // The same sign is used for each axis, so a reversed particle has its whole start rotation
    // negated.
    const float sign = RotationSign(seed, randomizeRotationDirection);
    particles.rotation[2][i] = sign * Evaluate(startRotation, n, d.rotation);
    if (particles.uses3DRotation)
    {
        particles.rotation[0][i] = rotation3D ? sign * Evaluate(startRotationX, n, d.rotation) : 0.0F;
        particles.rotation[1][i] = rotation3D ? sign * Evaluate(startRotationY, n, d.rotation) : 0.0F;
    }
    if (particles.usesRotationalSpeed)
    {
        particles.rotationalSpeed[2][i] = 0.0F;
        if (particles.uses3DRotation)
            particles.rotationalSpeed[0][i] = particles.rotationalSpeed[1][i] = 0.0F;
    }
    if (particles.usesInitialVelocity)
        particles.initialVelocity.assign(i, Vector3f::zero);
    if (particles.usesAxisOfRotation)
        particles.axisOfRotation.assign(i, Vector3f::zAxis);
    for (int a = 0; a < particles.numEmitAccumulators; ++a)
        particles.emitAccumulator[a][i] = 0.0F;
    // The bit array can be shorter than the particle arrays, hence the bounds test. Clearing the
    // bit keeps a new particle from inheriting the state of an earlier one in this slot.
    if (particles.usesTriggerEvents && i < particles.triggerEvents.particleBits.size())
        particles.triggerEvents.particleBits.reset_(i);
}

void InitialModule::Start(const ParticleSystemReadOnlyState& readOnly, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                          size_t first, float t)
{
    // The whole batch shares one curve time, so its particles differ only by their random draws.
    const float n = readOnly.NormalizedTime(t);
    const Vector3f position = MatrixTranslation(emitterMatrix);
    const Vector3f axis = emitterMatrix.MultiplyVector3(Vector3f::zAxis);
    const float length = Magnitude(axis);
    // Normalising removes the emitter's scale from the heading. An axis too short to divide by
    // gives a zero direction instead of infinities or NaN.
    const Vector3f direction = length > Vector3f::epsilon ? axis / length : Vector3f::zero;
    const size_t count = particles.array_size();
    // The generator in a local for the loop: stored in the module, its
    // words would be read again after every store to a particle channel.
    Rand rand = random;
    for (size_t i = first; i < count; ++i)
    {
        const Draws d = Draw(rand);
        const uint32_t seed = rand.Get();
        StartOne(particles, i, d, seed, n, position, direction);
        // Stored as an inverse: a lifetime of 4 seconds becomes 0.25.
        particles.invStartLifetime[i] = 1.0F / SafeLifetime(Evaluate(startLifetime, n, d.lifetime));
        particles.agePercent[i] = 0.0F;
    }
    // Without this write-back the next batch would repeat the same draws.
    random = rand;
}

// Only fields the caller left unset consume random numbers, so setting one more field shifts the
// draws of those that follow. Finishing one field for all records before the next is part of that
// sequence; merging the loops would change the results.
void InitialModule::StartExternal(const ParticleSystemReadOnlyState&, const ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                                  const ParticleSystemEmitParams& params, ParticleSystemParticle* out, unsigned count)
{
    if (!params.positionSet)
        for (unsigned i = 0; i < count; ++i)
            out[i].position = MatrixTranslation(emitterMatrix);
    if (!params.velocitySet)
        for (unsigned i = 0; i < count; ++i)
            out[i].velocity = emitterMatrix.MultiplyVector3(Vector3f::zAxis);
    if (!params.axisOfRotationSet && particles.usesAxisOfRotation)
        for (unsigned i = 0; i < count; ++i)
            out[i].axisOfRotation = Vector3f::zAxis;
    if (!params.rotationSet)
        for (unsigned i = 0; i < count; ++i)
        {
            if (particles.uses3DRotation)
            {
                // The locals fix the draw order as x, y, z. C++ leaves the evaluation order of
                // function arguments open, so drawing inside the constructor call could differ
                // between compilers. Each axis has its own draw here, whereas StartOne shares one.
                const float x = Evaluate(startRotationX, 0.0F, random.GetFloat());
                const float y = Evaluate(startRotationY, 0.0F, random.GetFloat());
                out[i].rotation = Vector3f(x, y, Evaluate(startRotation, 0.0F, random.GetFloat()));
            }
            else
                out[i].rotation = Vector3f(0.0F, 0.0F, Evaluate(startRotation, 0.0F, random.GetFloat()));
        }
    if (!params.angularVelocitySet)
        for (unsigned i = 0; i < count; ++i)
            out[i].angularVelocity = Vector3f::zero;
    if (!params.startSizeSet)
        for (unsigned i = 0; i < count; ++i)
        {
            if (particles.uses3DSize)
            {
                // As with the rotation, x and y are drawn before the call so that the order stays
                // fixed.
                const float x = NonNegative(Evaluate(startSize, 0.0F, random.GetFloat()));
                const float y = NonNegative(Evaluate(startSizeY, 0.0F, random.GetFloat()));
                out[i].startSize = Vector3f(x, y, NonNegative(Evaluate(startSizeZ, 0.0F, random.GetFloat())));
            }
            else
            {
                const float size = NonNegative(Evaluate(startSize, 0.0F, random.GetFloat()));
                out[i].startSize = Vector3f(size, size, size);
            }
        }
    if (!params.startColorSet)
        for (unsigned i = 0; i < count; ++i)
            out[i].color = Evaluate(startColor, 0.0F, (random.Get() >> 15) & 255u);
    if (!params.randomSeedSet)
        for (unsigned i = 0; i < count; ++i)
            out[i].randomSeed = random.Get();
    for (unsigned i = 0; i < count; ++i)
    {
        // A lifetime supplied by the caller is taken as it is, without the lower limit applied to
        // an evaluated one. Either way the remaining time starts equal to the full lifetime, so
        // the particle begins at age zero.
        if (params.startLifetimeSet)
            out[i].remainingLifetime = out[i].startLifetime;
        else
            out[i].remainingLifetime = out[i].startLifetime = SafeLifetime(Evaluate(startLifetime, 0.0F, random.GetFloat()));
    }
}

// Works out each particle's present age from the record instead of simulating the steps between.
// It advances the module's generator, so several records must be replayed in a consistent order to
// give repeatable particles.
void InitialModule::GenerateProcedural(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                                       ParticleSystemParticles& particles, const ParticleSystemEmitReplay& replay)
{
    const float n = readOnly.NormalizedTime(replay.emissionTime);
    // Particles that move with the transform are stored in emitter space, where the emitter is the
    // identity.
    const Matrix4x4f& matrix = readOnly.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    const Vector3f position = MatrixTranslation(matrix);
    const Vector3f direction = matrix.MultiplyVector3(Vector3f::zAxis);
    for (uint32_t k = 0; k < replay.particleCount; ++k)
    {
        const Draws d = Draw(random);
        // The first continuousCount particles are spread over time and the rest share a zero
        // offset. With emissionOffset 0.5 and spacing 0.1, particle 2 gets (0.5 + 2) · 0.1 = 0.25
        // seconds.
        const float offset = k < replay.continuousCount ? (replay.emissionOffset + float(k)) * replay.spacing : 0.0F;
        const float lifetime = std::max(Evaluate(startLifetime, n, d.lifetime), 0.0F);
        const float remaining = lifetime - replay.age - offset;
        // Written as a negation so that a NaN is skipped too. As long as age and offset are not
        // negative, passing this test also means the lifetime is above zero, which both divisions
        // below need.
        if (!(remaining > 0.0F))
            continue;
        const uint32_t seed = random.Get();
        // The index is taken before the array grows, so it names the new last slot.
        const size_t i = particles.array_size();
        particles.array_resize(i + 1);
        StartOne(particles, i, d, seed, n, position, direction);
        // With lifetime 5, age 1 and offset 0.25, 3.75 seconds remain and the age is (1 − 0.75) ·
        // 100 = 25 percent.
        particles.agePercent[i] = (1.0F - remaining / lifetime) * 100.0F;
        particles.invStartLifetime[i] = 1.0F / lifetime;
        // Has to follow StartOne, which sets this channel to zero.
        if (particles.usesInitialVelocity)
            particles.initialVelocity.assign(i, state.emitterVelocity);
    }
}

Vector3f InitialModule::GetGravity(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state) const
{
    if (gravityModifier == 0.0F)
        return Vector3f::zero;
    Vector3f gravity(0.0F, -9.81F, 0.0F);
    // The default above stands only when there is no physics interface. exchange returns the
    // previous flag, so the first caller to get here logs and later ones do not.
    if (IPhysics* physics = GetIPhysics())
        gravity = physics->GetGravity();
    else if (!gStrippedPhysicsReported.exchange(true))
        DebugStringToFile("The ParticleSystem uses a gravityModifier, but the Physics Module is stripped, so using a default value for "
                          "gravity. Disable stripping in Player Settings to fix this.",
                          0, "Runtime/ParticleSystem/Modules/InitialModule", 38, kScriptingWarning);
    // A modifier of 0.5 turns the default into −4.905 along y, and a negative one makes particles
    // rise.
    gravity *= gravityModifier;
    // Local-space particles feel the world's gravity in their own space.
    return readOnly.moveWithTransform ? state.worldToLocal.MultiplyVector3(gravity) : gravity;
}

void InitialModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                           size_t from, size_t to, float dt, bool rotationModulesEnabled) const
{
    to = std::min(to, particles.array_size());
    const Vector3f dv = GetGravity(readOnly, state) * dt;
    // Must come before the byte count below: to − from is unsigned, and a reversed range would
    // wrap to an enormous length.
    if (from >= to)
        return;
    // The limit is on the squared length, so velocity changes shorter than about 0.0001 are
    // skipped. Default gravity over 0.02 seconds gives 0.196, or 0.038 squared, and is applied.
    if (SqrMagnitude(dv) > 9.999999e-9F)
    {
        // Each channel through its own pointer: through the particle set the
        // compiler reloads every address after each store and cannot
        // vectorise.
        float* __restrict vx = particles.velocity.x.data();
        float* __restrict vy = particles.velocity.y.data();
        float* __restrict vz = particles.velocity.z.data();
        for (size_t i = from; i < to; ++i)
        {
            vx[i] += dv.x;
            vy[i] += dv.y;
            vz[i] += dv.z;
        }
    }
    // All-zero bytes are the float 0.0, so memset can clear the channels. The animated velocity
    // has to start each step from zero, or contributions added to it would pile up from step to
    // step.
    const size_t bytes = (to - from) * sizeof(float);
    std::memset(particles.animatedVelocity.x.data() + from, 0, bytes);
    std::memset(particles.animatedVelocity.y.data() + from, 0, bytes);
    std::memset(particles.animatedVelocity.z.data() + from, 0, bytes);
    // With the rotation modules off, the stored speeds are kept. Without 3D rotation only axis 2
    // is cleared, since StartOne likewise treats axes 0 and 1 as present only with it.
    if (particles.usesRotationalSpeed && rotationModulesEnabled)
        for (int axis = particles.uses3DRotation ? 0 : 2; axis < 3; ++axis)
            std::memset(particles.rotationalSpeed[axis].data() + from, 0, bytes);
}

// The same seed in the read-only state gives the same sequence of draws again.
void InitialModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed); }

// Limits the curve scalars and plain settings. The start rotations are left as they are, since any
// angle is usable. The lifetime floor of 0.05 applies to the scalar only, so SafeLifetime is still
// needed for a curve that falls to zero.
void InitialModule::CheckConsistency()
{
    ParticleSettingClamp clamp("InitialModule");
    startLifetime.SetScalar(clamp(startLifetime.GetScalar(), 0.05F, 100000.0F, 5.0F));
    startSpeed.SetScalar(clamp(startSpeed.GetScalar(), -100000.0F, 100000.0F, 5.0F));
    startSize.SetScalar(clamp(startSize.GetScalar(), 0.0F, 100000.0F, 1.0F));
    startSizeY.SetScalar(clamp(startSizeY.GetScalar(), 0.0F, 100000.0F, 1.0F));
    startSizeZ.SetScalar(clamp(startSizeZ.GetScalar(), 0.0F, 100000.0F, 1.0F));
    gravityModifier = clamp(gravityModifier, -100000.0F, 100000.0F, 0.0F);
    maxNumParticles = std::max(maxNumParticles, 0);
    randomizeRotationDirection = clamp(randomizeRotationDirection, 0.0F, 1.0F, 0.0F);
}

namespace
{
    // The row order is a contract: ScalarRow, ColorChannel and the literal indices in Get and Set
    // all depend on it. A row inserted in the middle would shift each later property, so all of
    // them must change together.
    const ParticlePropertyRow kInitialRows[InitialModulePropertyBindings::kPropertyCount] = {
        {"looping", kParticlePropertyBool},
        {"startDelay", kParticlePropertyFloat},
        {"InitialModule.startLifetime.scalar", kParticlePropertyFloat},
        {"InitialModule.startSpeed.scalar", kParticlePropertyFloat},
        {"InitialModule.startSize.scalar", kParticlePropertyFloat},
        {"InitialModule.startSizeY.scalar", kParticlePropertyFloat},
        {"InitialModule.startSizeZ.scalar", kParticlePropertyFloat},
        {"InitialModule.startRotationX.scalar", kParticlePropertyFloat},
        {"InitialModule.startRotationY.scalar", kParticlePropertyFloat},
        {"InitialModule.startRotation.scalar", kParticlePropertyFloat},
        {"InitialModule.startColor.minColor.r", kParticlePropertyFloat},
        {"InitialModule.startColor.minColor.g", kParticlePropertyFloat},
        {"InitialModule.startColor.minColor.b", kParticlePropertyFloat},
        {"InitialModule.startColor.minColor.a", kParticlePropertyFloat},
        {"InitialModule.startColor.maxColor.r", kParticlePropertyFloat},
        {"InitialModule.startColor.maxColor.g", kParticlePropertyFloat},
        {"InitialModule.startColor.maxColor.b", kParticlePropertyFloat},
        {"InitialModule.startColor.maxColor.a", kParticlePropertyFloat},
        {"InitialModule.randomizeRotationDirection", kParticlePropertyFloat},
        {"InitialModule.gravityModifier", kParticlePropertyFloat},
    };

    // Index 4 gives rows[2], the start size. Null tells the caller to try the next kind of
    // property.
    MinMaxCurve* ScalarRow(InitialModule& m, int index)
    {
        MinMaxCurve* const rows[] = {&m.startLifetime,  &m.startSpeed,     &m.startSize,     &m.startSizeY,
                                     &m.startSizeZ,     &m.startRotationX, &m.startRotationY, &m.startRotation};
        return index >= 2 && index <= 9 ? rows[index - 2] : nullptr;
    }

    // Indices 10 to 13 address the minimum colour and 14 to 17 the maximum. Index 15 gives (15 −
    // 10) % 4 = 1, the green channel of the maximum. The pointer leads into the gradient itself,
    // so Set can write through it.
    uint8_t* ColorChannel(MinMaxGradient& g, int index)
    {
        if (index < 10 || index > 17)
            return nullptr;
        ColorRGBA32& c = index < 14 ? g.minColor : g.maxColor;
        uint8_t* const channels[] = {&c.r, &c.g, &c.b, &c.a};
        return channels[(index - 10) % 4];
    }
}

InitialModulePropertyBindings::InitialModulePropertyBindings() : ParticleModulePropertyBindings(kInitialRows, kPropertyCount) {}

// The cast is there to reach the module through the accessor that Set also uses; nothing is
// modified. Colours come back as 0 to 255, not as fractions.
float InitialModulePropertyBindings::Get(const ParticleSystem& system, int index) const
{
    InitialModule& m = const_cast<ParticleSystem&>(system).GetInitialModule();
    if (index == 0)
        return system.GetLoop() ? 1.0F : 0.0F;
    if (index == 1)
        return system.GetStartDelay();
    if (MinMaxCurve* curve = ScalarRow(m, index))
        return curve->GetScalar();
    if (uint8_t* channel = ColorChannel(m.startColor, index))
        return float(*channel);
    if (index == 18)
        return m.randomizeRotationDirection;
    if (index == 19)
        return m.gravityModifier;
    return 0.0F;
}

// Values are stored without the limits of CheckConsistency, so an animated lifetime may fall below
// 0.05. For looping, anything other than zero counts as true, so 0.5 switches it on.
void InitialModulePropertyBindings::Set(ParticleSystem& system, int index, float value) const
{
    if (index == 0)
        return system.SetLoop(value != 0.0F);
    if (index == 1)
        return system.SetStartDelay(value);
    InitialModule& m = system.GetInitialModule();
    if (MinMaxCurve* curve = ScalarRow(m, index))
        curve->SetScalar(value);
    else if (uint8_t* channel = ColorChannel(m.startColor, index))
        // Truncated to 8 bits as an unsigned integer (300 stores 44); values
        // beyond 64 bits or NaN store 0 instead of an undefined conversion.
        *channel = ParticlePropertyByte(value);
    else if (index == 18)
        m.randomizeRotationDirection = value;
    else
        m.gravityModifier = value;
}
