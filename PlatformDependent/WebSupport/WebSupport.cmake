# Digests, Base64, the player-preferences store, code trust and the host
# message bridge. They link the platform's crypto library (Debian libssl-dev)
# and TinyXML (libtinyxml-dev). Code trust lives with the TV layer's sources
# but is used below it (native plug-ins are verified before they load), and
# the global preferences of the foundation's utilities are kept in the store.
set(korvi_websupport_units PlatformDependent/LYRPlayer/LYRVerify Runtime/Utilities/GlobalPreferences
  Runtime/Misc/PlayerPrefs)
find_package(OpenSSL)
find_library(KORVI_TINYXML_LIBRARY tinyxml)
find_path(KORVI_TINYXML_INCLUDE_DIR tinyxml.h)
if(NOT OPENSSL_FOUND OR NOT KORVI_TINYXML_LIBRARY OR NOT KORVI_TINYXML_INCLUDE_DIR)
  korvi_add_area(NAME WebSupport DIRS PlatformDependent/WebSupport UNITS ${korvi_websupport_units}
    UNAVAILABLE "no OpenSSL or TinyXML for the target")
  # The script API's preference calls then keep nothing.
  add_compile_definitions(KORVI_WITHOUT_WEBSUPPORT=1)
  return()
endif()
add_library(KorviTinyXml INTERFACE)
target_include_directories(KorviTinyXml SYSTEM INTERFACE ${KORVI_TINYXML_INCLUDE_DIR})
target_link_libraries(KorviTinyXml INTERFACE ${KORVI_TINYXML_LIBRARY})
korvi_add_area(NAME WebSupport DIRS PlatformDependent/WebSupport UNITS ${korvi_websupport_units}
  DEPENDS Foundation Objects
  LIBS OpenSSL::SSL OpenSSL::Crypto KorviTinyXml
  TESTS WebSupport)
# The script API's preference calls (Runtime/Export/PlayerPrefsBindings) use the store.
set_property(GLOBAL APPEND PROPERTY KORVI_AREA_Engine_DEPENDS WebSupport)

# The engine assembly this build compiles is the one its player trusts by
# digest: the digest is written into a generated header before code trust
# compiles.
function(korvi_engine_digest_wire)
  if(NOT TARGET KorviWebSupport OR NOT DEFINED KORVI_MANAGED_DIR)
    return()
  endif()
  set(header ${CMAKE_BINARY_DIR}/generated/KorviEngineDigest.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${KORVI_MANAGED_DIR}/KorviEngine.dll -DOUTPUT=${header}
            -DNAME=KORVI_ENGINE_ASSEMBLY_SHA1 -P ${CMAKE_SOURCE_DIR}/cmake/WriteFileDigest.cmake
    DEPENDS ${KORVI_MANAGED_DIR}/KorviEngine.dll ${CMAKE_SOURCE_DIR}/cmake/WriteFileDigest.cmake VERBATIM)
  add_custom_target(KorviEngineDigest DEPENDS ${header})
  add_dependencies(KorviWebSupport KorviEngineDigest)
  target_include_directories(KorviWebSupport PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
cmake_language(DEFER CALL korvi_engine_digest_wire)
