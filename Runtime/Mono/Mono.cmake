# The embedded managed runtime is Debian's Mono (pkg-config mono-2); the
# engine's managed assembly KorviEngine.dll and the C# test assemblies are
# compiled with mcs at build time into <build>/Managed (the assemblies are the
# same for every target).
#
# The engine assembly is compiled with -unsafe: its fast component query
# hands the native side the address of a stack record.
#
# Debian's armhf Mono cannot be installed beside the machine's own, so the
# armhf build takes it from the unpacked armhf packages (the cross-build
# script unpacks them into KORVI_ARMHF_PACKAGES_ROOT); without them the object
# model, and everything above it, is left out of that build.
# The engine assembly's extern declarations come from the binding tables.
include(${CMAKE_SOURCE_DIR}/artifacts/generated/BindingTables.cmake)

if(CMAKE_CROSSCOMPILING)
  set(korvi_mono_lib ${KORVI_ARMHF_PACKAGES_ROOT}/usr/lib/libmonosgen-2.0.so)
  if(NOT KORVI_ARMHF_PACKAGES_ROOT OR NOT EXISTS ${korvi_mono_lib})
    korvi_add_area(NAME Objects UNAVAILABLE "no Mono for the target (set KORVI_ARMHF_PACKAGES_ROOT)")
    return()
  endif()
  add_library(KorviMonoTarget INTERFACE)
  target_include_directories(KorviMonoTarget SYSTEM INTERFACE ${KORVI_ARMHF_PACKAGES_ROOT}/usr/include/mono-2.0)
  target_link_libraries(KorviMonoTarget INTERFACE ${korvi_mono_lib})
  # The script assemblies' check keeps SHA-256 digests (Debian libssl-dev).
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  korvi_add_area(NAME Objects LIBS KorviMonoTarget OpenSSL::Crypto)
  # The class library's native helper lies in the unpacked packages (the
  # libraries it links are on the emulated loader's path).
  set(KORVI_MONO_NATIVE_DIR ${KORVI_ARMHF_PACKAGES_ROOT}/usr/lib)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVI_MONO REQUIRED IMPORTED_TARGET mono-2)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  korvi_add_area(NAME Objects LIBS PkgConfig::KORVI_MONO OpenSSL::Crypto)
  set(KORVI_MONO_NATIVE_DIR ${KORVI_MONO_LIBDIR})
endif()

find_program(KORVI_MCS mcs REQUIRED)
# The assemblies' debug symbols name their C# sources as the repository does
# (Runtime/..., Demo/..., artifacts/...): script stack traces in a player's
# log carry no path of the machine that built it.
set(KORVI_MCS_PATHMAP
    "-pathmap:${CMAKE_SOURCE_DIR}/Runtime/=Runtime/,${CMAKE_SOURCE_DIR}/Demo/=Demo/,${CMAKE_BINARY_DIR}/artifacts/=artifacts/")
set(KORVI_MANAGED_DIR ${CMAKE_BINARY_DIR}/Managed)
file(GLOB korvi_engine_cs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Runtime/Mono/Managed/KorviEngine/*.cs)
list(APPEND korvi_engine_cs ${KORVI_GENERATED_BINDING_CS})
file(GLOB korvi_test_cs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Runtime/Mono/Managed/Tests/*.cs)
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/KorviEngine.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -unsafe -target:library -out:${KORVI_MANAGED_DIR}/KorviEngine.dll ${korvi_engine_cs}
  DEPENDS ${korvi_engine_cs} VERBATIM)
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/Tests/TestScripts.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}/Tests
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -target:library -r:${KORVI_MANAGED_DIR}/KorviEngine.dll
          -out:${KORVI_MANAGED_DIR}/Tests/TestScripts.dll ${korvi_test_cs}
  DEPENDS ${korvi_test_cs} ${KORVI_MANAGED_DIR}/KorviEngine.dll VERBATIM)
# The transport's managed assembly, which a game that uses the transport ships
# beside the engine's (its externs come from the transport's binding table),
# and the managed tests that drive it.
file(GLOB korvi_networking_cs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Runtime/Mono/Managed/KorviEngine.Networking/*.cs)
list(APPEND korvi_networking_cs ${KORVI_GENERATED_BINDING_CS_KorviEngine.Networking})
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -target:library -r:${KORVI_MANAGED_DIR}/KorviEngine.dll
          -out:${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll ${korvi_networking_cs}
  DEPENDS ${korvi_networking_cs} ${KORVI_MANAGED_DIR}/KorviEngine.dll VERBATIM)
file(GLOB korvi_networking_test_cs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Runtime/Mono/Managed/NetworkingTests/*.cs)
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/Tests/NetworkingTestScripts.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}/Tests
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -target:library -r:${KORVI_MANAGED_DIR}/KorviEngine.dll
          -r:${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll -out:${KORVI_MANAGED_DIR}/Tests/NetworkingTestScripts.dll ${korvi_networking_test_cs}
  DEPENDS ${korvi_networking_test_cs} ${KORVI_MANAGED_DIR}/KorviEngine.dll ${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll VERBATIM)
# The web-request and advertisement stubs' declarations, an assembly no
# game ships: the tests call the stubs through it.
set(korvi_cloud_cs ${KORVI_GENERATED_BINDING_CS_KorviEngine.CloudWebServices})
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/Tests/KorviEngine.CloudWebServices.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}/Tests
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -target:library -r:${KORVI_MANAGED_DIR}/KorviEngine.dll
          -out:${KORVI_MANAGED_DIR}/Tests/KorviEngine.CloudWebServices.dll ${korvi_cloud_cs}
  DEPENDS ${korvi_cloud_cs} ${KORVI_MANAGED_DIR}/KorviEngine.dll VERBATIM)
add_custom_target(KorviCloudWebServicesAssembly ALL DEPENDS ${KORVI_MANAGED_DIR}/Tests/KorviEngine.CloudWebServices.dll)
# The demo game's own assembly; the game-folder writer copies it into Managed/User.
file(GLOB korvi_demo_cs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Demo/Scripts/*.cs)
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/Demo/Game.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}/Demo
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -target:library -r:${KORVI_MANAGED_DIR}/KorviEngine.dll
          -r:${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll -out:${KORVI_MANAGED_DIR}/Demo/Game.dll ${korvi_demo_cs}
  DEPENDS ${korvi_demo_cs} ${KORVI_MANAGED_DIR}/KorviEngine.dll ${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll VERBATIM)
# A variant of the engine assembly without the Display class, for the test
# of the engine's class table against an assembly that lacks a class.
set(korvi_engine_cs_without_display ${korvi_engine_cs})
list(FILTER korvi_engine_cs_without_display EXCLUDE REGEX "/(Display\\.cs|KorviEngineDisplayBindings\\.gen\\.cs)$")
add_custom_command(OUTPUT ${KORVI_MANAGED_DIR}/Variants/WithoutDisplay/KorviEngine.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVI_MANAGED_DIR}/Variants/WithoutDisplay
  COMMAND ${KORVI_MCS} -nologo -debug ${KORVI_MCS_PATHMAP} -unsafe -nowarn:169,414,649 -target:library
          -out:${KORVI_MANAGED_DIR}/Variants/WithoutDisplay/KorviEngine.dll ${korvi_engine_cs_without_display}
  DEPENDS ${korvi_engine_cs_without_display} VERBATIM)
add_custom_target(KorviManagedAssemblies ALL DEPENDS ${KORVI_MANAGED_DIR}/KorviEngine.dll ${KORVI_MANAGED_DIR}/Tests/TestScripts.dll
                  ${KORVI_MANAGED_DIR}/KorviEngine.Networking.dll ${KORVI_MANAGED_DIR}/Tests/NetworkingTestScripts.dll
                  ${KORVI_MANAGED_DIR}/Demo/Game.dll ${KORVI_MANAGED_DIR}/Variants/WithoutDisplay/KorviEngine.dll)
add_dependencies(KorviManagedAssemblies KorviCloudWebServicesAssembly)

# The Mono tests find the assemblies in the build folder and need them built.
function(korvi_mono_wire_tests)
  foreach(target KorviMonoTests KorviDirectorTests KorviAnimationTests KorviIMGUITests KorviMonoBench KorviScriptBindingsBench
                 KorviTextureScriptBench KorviScriptDrawingBench KorviScriptAssetsBench KorviCullingGroupScriptBench
                 KorviCanvasTextScriptBench KorviAudioBench KorviPhysicsScriptBench KorviPhysics2DScriptBench
                 KorviNavigationScriptBench KorviTerrainScriptBench KorviParticleScriptBench
                 KorviAnimationScriptBench)
    if(TARGET ${target})
      add_dependencies(${target} KorviManagedAssemblies)
      target_compile_definitions(${target} PRIVATE KORVI_MANAGED_BUILD_DIR="${KORVI_MANAGED_DIR}"
                                 KORVI_MONO_NATIVE_DIR="${KORVI_MONO_NATIVE_DIR}")
    endif()
  endforeach()
  # The Mono tests once more, on the engine assembly without Display (the
  # environment takes the variant named in KORVI_TEST_ENGINE_ASSEMBLY).
  if(TARGET KorviMonoTests)
    add_test(NAME Mono.EngineAssemblyWithoutDisplay
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:KorviMonoTests> --gtest_filter=MonoEngineWithoutDisplay.*)
    set_tests_properties(Mono.EngineAssemblyWithoutDisplay PROPERTIES
      ENVIRONMENT KORVI_TEST_ENGINE_ASSEMBLY=${KORVI_MANAGED_DIR}/Variants/WithoutDisplay/KorviEngine.dll)
  endif()
  # The scripts' drawing on Mesa (each test a process of its own on the
  # default ES 3.x context) once more in one process held to real ES 2.0.
  if(TARGET KorviMonoTests AND TARGET KorviPlayerHost)
    add_test(NAME Mono.ScriptDrawingOnES20
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:KorviMonoTests> --gtest_filter=ScriptDrawingGLESFreshProcessTest.*)
    set_tests_properties(Mono.ScriptDrawingOnES20 PROPERTIES ENVIRONMENT MESA_GLES_VERSION_OVERRIDE=2.0)
  endif()
endfunction()
cmake_language(DEFER CALL korvi_mono_wire_tests)
