# The navigation module: the navmesh asset and its stored form, the
# navigation manager that loads the scenes' navmeshes as layers of one live
# mesh and answers queries on it, the scene settings and the area table. It
# stands on the navigation core (AI) and the object model (and the terrain
# manager interface, of the graphics area, for terrain heights; the time
# manager, of the input area, for the frame time agents move by). Its tests are
# part of KorviAITests (the root CMakeLists.txt).
korvi_add_area(NAME Navigation DIRS Runtime/AI/Internal DEPENDS Foundation Objects Geometry Graphics Input AI TESTS OFF)
# The carving bookkeeping sits with the obstacle geometry but asks the
# manager for tiles and the obstacle components for their shapes.
korvi_add_area(NAME Navigation UNITS Runtime/AI/Internal/Obstacles/NavMeshCarving)
