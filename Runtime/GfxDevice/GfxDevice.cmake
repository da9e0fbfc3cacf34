# The texture-ID map and the vertex-declaration cache are sparsehash
# dense_hash_maps (header-only, Debian libsparsehash-dev). The header's resize
# guards against size overflow with a throw the tables never reach; the units
# that instantiate them are built with exceptions allowed so the header
# compiles, and nothing in them catches.
if(NOT KORVI_CORE_ONLY)
  set_source_files_properties(
    ${CMAKE_SOURCE_DIR}/Runtime/GfxDevice/TextureIdMap.cpp
    ${CMAKE_SOURCE_DIR}/Runtime/GfxDevice/VertexDeclarationCache.cpp
    PROPERTIES COMPILE_OPTIONS -fexceptions)
endif()
