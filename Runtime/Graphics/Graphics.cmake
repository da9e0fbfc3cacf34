# Pixels, images, textures and meshes; the graphics device layer, shaders and
# their data, cameras, native plug-ins, and the managers of Runtime/Misc that
# configure the device (player settings, screenshots, plug-in loading), and
# the engine's start-up without graphics, which tools and tests use too.
korvi_add_area(NAME Graphics
  DIRS Runtime/Graphics Runtime/GfxDevice Runtime/Shaders Runtime/PluginInterface Runtime/Camera
  UNITS Runtime/Misc/CaptureScreenshot Runtime/Misc/Plugins Runtime/Misc/PlayerSettings
        Runtime/Misc/EngineStartup
  DEPENDS Foundation Objects Geometry Dynamics)
