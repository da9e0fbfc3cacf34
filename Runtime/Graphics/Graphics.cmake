# Pixels, images, textures and meshes; the graphics device layer, shaders and
# their data, cameras, native plug-ins, and the managers of Runtime/Misc that
# configure the device (player settings, screenshots, plug-in loading).
korvi_add_area(NAME Graphics
  DIRS Runtime/Graphics Runtime/GfxDevice Runtime/Shaders Runtime/PluginInterface Runtime/Camera
  UNITS Runtime/Misc/CaptureScreenshot Runtime/Misc/Plugins Runtime/Misc/PlayerSettings
  DEPENDS Foundation Objects Geometry Dynamics WebSupport)
