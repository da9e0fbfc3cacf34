# The texture-ID map is a sparsehash dense_hash_map (header-only, Debian libsparsehash-dev). The header's resize
# guards against size overflow with a throw the table never reaches; the unit
# that instantiates it is built with exceptions allowed so the header
# compiles, and nothing in it catches.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/Runtime/GfxDevice/TextureIdMap.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
