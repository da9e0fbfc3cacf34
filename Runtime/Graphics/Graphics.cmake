# Pixels, images, textures and meshes; the graphics device layer, shaders and
# their data, cameras, native plug-ins, and the managers of Runtime/Misc that
# configure the device (player settings, screenshots, plug-in loading).
# PNG and JPEG go through libpng and libjpeg-turbo (Debian libpng-dev,
# libjpeg62-turbo-dev); native plug-ins
# are verified by code trust before they load.
# The render-surface map is a sparsehash dense_hash_map, whose header needs
# exceptions to compile (see Runtime/GfxDevice/GfxDevice.cmake).
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/Runtime/Graphics/RenderTextureMap.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
set(korvi_graphics_dirs Runtime/Graphics Runtime/GfxDevice Runtime/Shaders Runtime/PluginInterface Runtime/Camera Runtime/Umbra
  # The frame debugger, over the device's client.
  Runtime/Profiler/PerformanceTools)
set(korvi_graphics_units Runtime/Geometry/GameObjectBounds Runtime/Misc/CaptureScreenshot Runtime/Misc/Plugins Runtime/Misc/PlayerSettings
  Runtime/Misc/ApplicationInfo Runtime/Misc/WeldVertexArray Runtime/Geometry/TextureAtlas
  Runtime/Misc/CreatePrimitive Runtime/Dynamics/MeshCollider Runtime/Dynamics/MeshCooking Runtime/Dynamics/Cloth Runtime/Dynamics/ClothScriptBindings Runtime/Dynamics/RaycastTexcoord
  Runtime/ParticlesLegacy/MeshParticleEmitterMesh
  Runtime/Terrain/WindZone
  # The wind-zone manager and the tree wind model, its asset and manager:
  # the asset is a core class, and particles and renderers read the wind.
  Runtime/Terrain/Wind Runtime/Terrain/SpeedTreeWind Runtime/Terrain/SpeedTreeWindAsset Runtime/Terrain/SpeedTreeWindManager
  # The terrain module's interface: its callers are the cameras, LOD and
  # lightmaps, and it speaks their culling records.
  Runtime/Interfaces/ITerrainManager
  # GPU timing of the profiler, over the device's timer queries.
  Runtime/Profiler/GPUProfiler)
find_package(PNG)
find_package(JPEG)
if(NOT PNG_FOUND OR NOT JPEG_FOUND)
  korvi_add_area(NAME Graphics DIRS ${korvi_graphics_dirs} UNITS ${korvi_graphics_units}
    UNAVAILABLE "no libpng or libjpeg for the target")
  return()
endif()
korvi_add_area(NAME Graphics DIRS ${korvi_graphics_dirs} UNITS ${korvi_graphics_units}
  DEPENDS Foundation Objects Geometry Dynamics WebSupport Input KorviUmbra KorviSpookyHash
  LIBS PNG::PNG JPEG::JPEG)
# Keyword-set hashes are XXH32 from Debian libxxhash-dev, used header-only
# (XXH_INLINE_ALL), so the armhf build links no library for it.
find_path(KORVI_XXHASH_INCLUDE xxhash.h REQUIRED)
