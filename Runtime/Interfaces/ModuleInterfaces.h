#pragma once
// The module interfaces: one global pointer each, set by the owning module
// at its initialisation and reset to null at its cleanup. Every caller
// treats null as the module being absent and skips the work. The operations
// of each interface are declared with the module that implements it.
class IAnimationStateNetworkProvider;
class IAnimation;
class IApplication;
class IEnlighten;
class IIMGUI;
class IPhysics2D;
class IPhysics;
class ITerrainManager;
class ITerrainPhysics;
class IAudio;
class IUmbra;
class IClusterRenderer;
class INetwork;
class IParticleSystem;
class IVRDevice;
namespace TextRendering { class ITextRendering; }

#define KORVI_MODULE_INTERFACES(X) \
    X(IAnimationStateNetworkProvider) X(IAnimation) X(IApplication) X(IEnlighten) X(IIMGUI) X(IPhysics2D) \
    X(IPhysics) X(ITerrainManager) X(ITerrainPhysics) X(IAudio) X(IUmbra) X(IClusterRenderer) X(INetwork) \
    X(IParticleSystem) X(IVRDevice)

#define KORVI_DECLARE_INTERFACE(NAME) NAME* Get##NAME(); void Set##NAME(NAME* value);
KORVI_MODULE_INTERFACES(KORVI_DECLARE_INTERFACE)
#undef KORVI_DECLARE_INTERFACE

namespace TextRendering
{
ITextRendering* GetITextRendering();
void SetITextRendering(ITextRendering* value);
}
