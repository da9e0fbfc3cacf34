#pragma once
// Where new particles start and which way they head. Until the shapes are
// built every shape emits from the emitter's origin along its +z axis.
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;
class AABB;

class ShapeModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ShapeModule)
    enum { kMeshRenderer = 13, kSkinnedMeshRenderer = 14 };
    ShapeModule() : ParticleSystemModule(true) {}

    void Start(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
               const Matrix4x4f& emitterMatrix, size_t first, bool calculateRotation);
    void AcquireMeshData(const Matrix4x4f&) {}
    void ReleaseMeshData() {}
    void DidModifyMeshData() {}
    void MainThreadCleanup() {}
    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(const ParticleSystemReadOnlyState& readOnly) { ResetSeed(readOnly); }
    void CheckConsistency() {}

    int32_t type = 0;
    Rand random;
};

template<class TransferFunction>
void ShapeModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(type, "type");
}
