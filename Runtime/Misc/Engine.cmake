# What knows every area: the registration of every engine class, the list
# of every module (which the module manager below is handed), the
# registration of the script API's native calls (Runtime/Export and the
# generated binding tables), and the engine's start-up without graphics
# (which tools and tests use as well as the player). Only the platform layer
# stands above it.
korvi_add_area(NAME Engine
  DIRS Runtime/Export artifacts
  UNITS Runtime/BaseClasses/ClassRegistration Runtime/Misc/EngineStartup Runtime/Misc/StaticallyLinkedModules
  Runtime/Misc/ModuleBindingCallbacks
  # The cursor image, which the script API sets and the player draws.
  Runtime/GameCode/Cursors
  DEPENDS Foundation Objects Geometry Dynamics Network Multiplayer Graphics Input AssetBundles JSON Director Audio VR
  Physics2D Terrain TerrainPhysics ParticleSystem TextRendering Navigation IMGUI
  UI
  Animation
  Networking
  ParticlesLegacy
  TESTS OFF)
