# The terrain module: the heightmap, the terrain data asset and its stored
# forms, the Terrain component and the terrain manager the engine reaches it
# through (ITerrainManager). The wind zone in this folder is the Graphics
# area's (particles read it). Tests: KorviTerrainTests (CMakeLists.txt).
korvi_add_area(NAME Terrain DEPENDS Foundation Objects Geometry Graphics Dynamics)
