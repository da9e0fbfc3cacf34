#pragma once
// Static data shared by the particle source files: the two vertex formats of
// the particle renderers and the generators of the legacy particle
// components, each seeded once at start-up.
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Math/Random/Rand.h"

// Position, normal, colour, uv0 and tangent (mask 143) for particle system
// renderers; position, normal, colour and uv0 (mask 15) for the legacy renderer.
extern DefaultMeshVertexFormat gParticleSystemRendererVertexFormat;
extern DefaultMeshVertexFormat gLegacyParticleRendererVertexFormat;

extern Rand gEllipsoidEmitterRand;
extern Rand gMeshParticleEmitterRand;
extern Rand gParticleAnimatorRand;
extern Rand gParticleEmitterRand;
