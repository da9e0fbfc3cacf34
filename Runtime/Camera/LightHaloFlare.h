#pragma once
// What a light asks of the halo and flare managers. The post layers own
// those managers; they install their implementation here when they start
// and clear it when they go. Without one a light draws no halo (creation
// yields handle 0) and no flare (handle -1). Main thread only.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class Light;
class Object;

class ILightHaloFlareManagers
{
public:
    virtual ~ILightHaloFlareManagers() {}
    // 0 when no halo could be made.
    virtual int AddHalo() = 0;
    virtual void UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size, uint32_t layerMask, Light* owner) = 0;
    virtual void DeleteHalo(int handle) = 0;
    // -1 when no flare could be made.
    virtual int AddFlare() = 0;
    // positionOrDirection: the forward direction when directional, else the world position.
    virtual void UpdateFlare(int handle, Object* flare, const Vector3f& positionOrDirection, bool directional, float brightness,
                             const ColorRGBAf& color, float fadeSpeed, uint32_t layerMask, uint32_t ignoreLayerMask) = 0;
    virtual void DeleteFlare(int handle) = 0;
};

ILightHaloFlareManagers* GetLightHaloFlareManagers();
void SetLightHaloFlareManagers(ILightHaloFlareManagers* managers);
