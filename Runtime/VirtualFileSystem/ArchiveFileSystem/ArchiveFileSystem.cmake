# The archive file system's map from archive path to reader is sparsehash's
# dense_hash_map (header-only, Debian libsparsehash-dev). Its resize guards
# against size overflow with a throw the map's sizes never reach; the one unit
# that instantiates the map is built with exceptions allowed so the header
# compiles, and nothing in it catches.
set_source_files_properties(${CMAKE_SOURCE_DIR}/Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
