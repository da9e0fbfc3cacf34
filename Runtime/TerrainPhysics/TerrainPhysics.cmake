# The terrain-physics module: the TerrainCollider over the physics kit's
# height field and tree shapes, published to the terrain module as
# ITerrainPhysics. Tests: KorviTerrainTests (CMakeLists.txt).
korvi_add_area(NAME TerrainPhysics DEPENDS Foundation Objects Geometry Graphics Dynamics Terrain)
