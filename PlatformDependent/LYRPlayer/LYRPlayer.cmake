# The TV platform layer links SDL 1.2 (Debian libsdl1.2-dev) and the host
# library: our own stand-in, External/Zorbex, a shared library as the real one.
if(NOT KORVI_CORE_ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVI_SDL REQUIRED IMPORTED_TARGET sdl)
  list(APPEND KORVI_RUNTIME_LINK_LIBS PkgConfig::KORVI_SDL Zorbex)
endif()

# The engine assembly this build compiles is the one its player trusts by
# digest: the digest is written into a generated header before the runtime
# compiles.
if(NOT KORVI_CORE_ONLY)
  function(korvi_engine_digest_wire)
    if(NOT TARGET KorviRuntime OR NOT DEFINED KORVI_MANAGED_DIR)
      return()
    endif()
    set(header ${CMAKE_BINARY_DIR}/generated/KorviEngineDigest.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${KORVI_MANAGED_DIR}/KorviEngine.dll -DOUTPUT=${header}
              -DNAME=KORVI_ENGINE_ASSEMBLY_SHA1 -P ${CMAKE_SOURCE_DIR}/cmake/WriteFileDigest.cmake
      DEPENDS ${KORVI_MANAGED_DIR}/KorviEngine.dll ${CMAKE_SOURCE_DIR}/cmake/WriteFileDigest.cmake VERBATIM)
    add_custom_target(KorviEngineDigest DEPENDS ${header})
    add_dependencies(KorviRuntime KorviEngineDigest)
    target_include_directories(KorviRuntime PRIVATE ${CMAKE_BINARY_DIR}/generated)
  endfunction()
  cmake_language(DEFER CALL korvi_engine_digest_wire)
endif()
