# The ID-to-object table is sparsehash's dense_hash_map (header-only, Debian
# libsparsehash-dev). Its resize guards against size overflow with a throw
# that the table's sizes never reach; the one unit that instantiates the
# table is built with exceptions allowed so that the header compiles, and
# nothing in it catches.
find_path(KORVI_SPARSEHASH_INCLUDE sparsehash/dense_hash_map REQUIRED)
set_source_files_properties(${CMAKE_SOURCE_DIR}/Runtime/BaseClasses/BaseObject.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
