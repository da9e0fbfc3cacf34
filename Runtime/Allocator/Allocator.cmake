# The dynamic heap allocator stands on our TLSF heap.
korvi_add_area(NAME Foundation DEPENDS KorviTLSF)

# Every allocation reads the allocator's thread-local state. In the player
# library (opened at run time, so its thread-locals use the dynamic model)
# thread-local descriptors make that a call that keeps every register and
# returns at once when the loader could give the library static room, instead
# of a call into the loader that the compiler must save registers around.
# x86-64 only, and only where the compiler knows the option (the fuzz build's
# clang may not): the other builds keep their default. (The ARM compiler knows
# it, but the linker does not take ARM's descriptor relocations.)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mtls-dialect=gnu2 KORVI_HAS_TLS_DESCRIPTORS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND KORVI_HAS_TLS_DESCRIPTORS)
  file(GLOB korvi_allocator_units ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  list(FILTER korvi_allocator_units EXCLUDE REGEX "Tests\\.cpp$")
  set_source_files_properties(${korvi_allocator_units} PROPERTIES COMPILE_OPTIONS -mtls-dialect=gnu2)
endif()
