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
# The drawing tests make their Mesa context as the player does.
korvi_test_needs_area(PlayerHost Runtime/ParticleSystem/ParticleSystemGLESTests.cpp)
# The particles drawn on Mesa once more in one process held to real ES 2.0.
function(korvi_particle_system_wire_tests)
  if(TARGET KorviParticleSystemTests AND TARGET KorviPlayerHost)
    add_test(NAME ParticleSystem.DrawingOnES20
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:KorviParticleSystemTests> --gtest_filter=ParticleSystemGLESTest.*)
    set_tests_properties(ParticleSystem.DrawingOnES20 PROPERTIES ENVIRONMENT MESA_GLES_VERSION_OVERRIDE=2.0)
  endif()
endfunction()
cmake_language(DEFER CALL korvi_particle_system_wire_tests)
# The binding tests check every property path's hash against zlib's crc32
# (Debian zlib1g-dev).
function(korvi_particle_system_zlib_oracle)
  if(TARGET KorviParticleSystemTests)
    find_package(ZLIB REQUIRED)
    target_link_libraries(KorviParticleSystemTests PRIVATE ZLIB::ZLIB)
  endif()
endfunction()
cmake_language(DEFER CALL korvi_particle_system_zlib_oracle)
# The collision module's end-to-end test fires particles into the 2D world too.
korvi_test_needs_area(Physics2D Runtime/ParticleSystem/ParticleCollisionPhysicsTests.cpp)
