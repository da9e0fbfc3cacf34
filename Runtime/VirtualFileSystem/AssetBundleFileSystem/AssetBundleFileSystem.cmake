# The path map is sparsehash's dense_hash_map: see ArchiveFileSystem.cmake for
# why the unit that instantiates it allows exceptions.
set_source_files_properties(${CMAKE_SOURCE_DIR}/Runtime/VirtualFileSystem/AssetBundleFileSystem/AssetBundleFileSystem.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
