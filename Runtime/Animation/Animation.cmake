# The animation assets and the legacy animation: clips with their curve
# lists, events and run-time muscle clips, the legacy states and their
# manager. It stands on the animation core and on the engine objects, meshes
# (packed rotation curves) and the script runtime (events).
korvi_add_area(NAME Animation
  DIRS Runtime/Animation
  DEPENDS Foundation Objects Anivora Graphics Input
  TESTS Animation TEST_DEPENDS KorviBuildWriter KorviGameFolderWriter)
# The event tests call C# receivers on the real managed runtime: its test
# environment comes along, with the assemblies it loads.
set_property(GLOBAL APPEND PROPERTY KORVI_AREA_Animation_TEST_SOURCES Runtime/Mono/MonoTestEnvironmentTests.cpp)
function(korvi_animation_wire_tests)
  if(TARGET KorviAnimationTests)
    add_dependencies(KorviAnimationTests KorviManagedAssemblies)
    target_compile_definitions(KorviAnimationTests PRIVATE KORVI_MANAGED_BUILD_DIR="${KORVI_MANAGED_DIR}"
                               KORVI_MONO_NATIVE_DIR="${KORVI_MONO_NATIVE_DIR}")
  endif()
endfunction()
cmake_language(DEFER CALL korvi_animation_wire_tests)
