# 2D physics: the module, its world and settings, and 2D rigid bodies over
# our Box2D layer (External/Box2D), with the IPhysics2D service.
if(NOT TARGET KorviBox2D)
  korvi_add_area(NAME Physics2D UNAVAILABLE "no Box2D (pkg-config box2d)")
  return()
endif()
# The contact records and ignored pairs are sparsehash dense_hash_maps,
# whose header needs exceptions to compile (nothing in these units throws
# or catches); only these two units instantiate the maps' code.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/Runtime/Physics2D/CollisionListener2D.cpp
  ${CMAKE_SOURCE_DIR}/Runtime/Physics2D/ContactFilter2D.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
# Graphics: the game object's local bounds that colliders fit themselves to;
# our tessellator: the polygon collider's convex pieces.
korvi_add_area(NAME Physics2D DEPENDS Foundation Objects Geometry Graphics KorviBox2D KorviTess2 TESTS Physics2D)
