# The object model and its serialization: objects serialize themselves through
# the transfer functions, which create and look up objects, and modules register
# the classes, so the three folders are one area.
korvi_add_area(NAME Objects
  DIRS Runtime/BaseClasses Runtime/Serialize Runtime/Modules
  DEPENDS Foundation Scripting
  TESTS BaseClasses)

# The ID-to-object table is sparsehash's dense_hash_map (header-only, Debian
# libsparsehash-dev, the same for every target). Its resize guards against size
# overflow with a throw that the table's sizes never reach; the one unit that
# instantiates the table is built with exceptions allowed so that the header
# compiles, and nothing in it catches.
find_path(KORVI_SPARSEHASH_INCLUDE sparsehash/dense_hash_map REQUIRED)
set_source_files_properties(${CMAKE_SOURCE_DIR}/Runtime/BaseClasses/BaseObject.cpp
  PROPERTIES COMPILE_OPTIONS -fexceptions)
