# The persistent manager's activation queue is sparsehash's dense_hash_map,
# whose resize guards against size overflow with a throw the queue's sizes
# never reach; the units that instantiate it are built with exceptions
# allowed so that the header compiles (as BaseObject.cpp for the ID table),
# and nothing in them catches.
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/Runtime/Serialize/PersistentManager.cpp
  ${CMAKE_SOURCE_DIR}/Runtime/Serialize/PersistentManagerLoading.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
