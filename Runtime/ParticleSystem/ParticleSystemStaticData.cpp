/*
 * Defines the shared vertex formats and generators; each generator has its own constant seed, so
 * their sequences differ yet start the same in every run.
 */
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"

namespace
{
    const uint32_t kParticleSystemRendererChannelMask = 143;
    const uint32_t kLegacyParticleRendererChannelMask = 15;
}

DefaultMeshVertexFormat gParticleSystemRendererVertexFormat(kParticleSystemRendererChannelMask);
DefaultMeshVertexFormat gLegacyParticleRendererVertexFormat(kLegacyParticleRendererChannelMask);

Rand gEllipsoidEmitterRand(3);
Rand gMeshParticleEmitterRand(4);
Rand gParticleAnimatorRand(2);
Rand gParticleEmitterRand(5);
