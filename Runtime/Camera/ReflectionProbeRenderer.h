#pragma once
// ProbeRenderer: a pair of render textures a probe renders into and
// convolves with, pooled by the reflection probe manager (which makes,
// lends and deletes them, on kMemRenderer). The first texture receives the
// rendered faces and ends as the finished texture; the second is the blur
// chain's scratch. Main thread.
#include <climits>
#include "Runtime/Utilities/Hash128.h"

class ReflectionProbe;
class RenderTexture;

class ProbeRenderer
{
public:
    // A free renderer with a zero key and no textures.
    ProbeRenderer();
    // A renderer in use with the given textures.
    ProbeRenderer(RenderTexture* first, RenderTexture* second, bool ownsTextures);

    // Renders the probe's surroundings into the first texture: cube probes
    // (and no probe: the sky only) through RenderCube, card probes through
    // RenderQuad; other types render nothing.
    void Render(ReflectionProbe* probe, int faceMask, bool useOcclusionCulling);
    void RenderCube(ReflectionProbe* probe, RenderTexture* target, int faceMask, bool useOcclusionCulling);
    void RenderQuad(ReflectionProbe* probe, RenderTexture* target, int faceMask, bool useOcclusionCulling);
    // The convolution of the first texture (0 when it has no mip maps).
    int Convolve(bool keepPreviousLevel, int faceMask, unsigned startMip, unsigned endMip, bool finish);
    int Convolve() { return Convolve(false, 63, 0, UINT_MAX, true); }

    const Hash128& GetKey() const { return m_Key; }
    void SetKey(const Hash128& key) { m_Key = key; }
    bool IsFree() const { return m_Free; }
    void SetFree(bool free) { m_Free = free; }
    RenderTexture* GetFirstTexture() const { return m_FirstTexture; }
    RenderTexture* GetSecondTexture() const { return m_SecondTexture; }
    bool OwnsTextures() const { return m_OwnsTextures; }
    // Destroys both textures when owned and still alive (they are forgotten either way).
    void DestroyTextures();

private:
    Hash128 m_Key;
    bool m_Free;
    RenderTexture* m_FirstTexture;
    RenderTexture* m_SecondTexture;
    // The textures' instance IDs: one destroyed from elsewhere first is not destroyed again.
    int m_FirstID;
    int m_SecondID;
    bool m_OwnsTextures;
};

// The capture camera's orthographic size and aspect for a card probe of
// the given world scale (each axis at least 0.01).
void CalculateCardProbeProjection(float scaleX, float scaleY, float& orthographicSize, float& aspect);
