# The particle system: its module, manager, storage, component with its
# update phases, emission, polynomial curves and the collision plane cache.
# The plane cache is a sparsehash dense_hash_map, whose header needs
# exceptions to compile (nothing in the unit throws or catches).
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/Runtime/ParticleSystem/PlaneColliderCache.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
korvi_add_area(NAME ParticleSystem
  DIRS Runtime/ParticleSystem
  DEPENDS Foundation Objects Geometry Graphics Dynamics Input
  NO_JUMBO Runtime/ParticleSystem/PlaneColliderCache.cpp
  TESTS ParticleSystem TEST_DEPENDS KorviGameFolderWriter)
# The fountain's player test starts the player as its main does.
korvi_test_needs_area(PlayerHost Runtime/ParticleSystem/ParticleSystemPlayerTests.cpp)
