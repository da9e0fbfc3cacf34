# The script API's native calls and the engine assembly's extern declarations
# are generated at build time from the binding tables (*Bindings.table under
# artifacts/generated/common, format in its README.md) by
# Tools/BindingGenerator/generate_bindings.py. Everything generated goes to
# <build>/artifacts/generated and is never committed:
#   <dir>/<Stem>.gen.cpp        joins the table's library (the Engine area, or
#                               the module area its "library" line names)
#   Managed/<Stem>.gen.cs       compiled into KorviEngine.dll (Mono.cmake)
#   Managed/<Assembly>/<Stem>.gen.cs
#                               a table with an "assembly" line: compiled into
#                               that assembly (KORVI_GENERATED_BINDING_CS_<Assembly>)
#   BindingManifest.tsv         one line per row, for the tests
#   common/runtime/UnwrittenBindingExports.gen.h
#                               the core export functions without rows yet
#   common/modules/UnwrittenModuleBindingExports.gen.h
#                               the same for the modules' export functions
#                               (Runtime/Modules/ModuleBindingExports.h)
# Runtime/Mono/Mono.cmake includes this file first (the assembly needs the C#).
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KORVI_BINDING_GENERATOR ${CMAKE_SOURCE_DIR}/Tools/BindingGenerator/generate_bindings.py)
set(KORVI_BINDING_OUT ${CMAKE_BINARY_DIR}/artifacts/generated)
set(KORVI_BINDING_MANIFEST ${KORVI_BINDING_OUT}/BindingManifest.tsv)
file(GLOB_RECURSE korvi_binding_tables CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/artifacts/generated/common/*.table)
list(SORT korvi_binding_tables)
# The shared type table first, then the others in path order (registration
# order within an export function is row order in its table).
set(korvi_binding_types ${CMAKE_SOURCE_DIR}/artifacts/generated/common/BindingTypes.table)
list(REMOVE_ITEM korvi_binding_tables ${korvi_binding_types})
list(PREPEND korvi_binding_tables ${korvi_binding_types})

set(KORVI_GENERATED_BINDING_CS "")
set(korvi_binding_outputs ${KORVI_BINDING_MANIFEST} ${KORVI_BINDING_OUT}/common/runtime/UnwrittenBindingExports.gen.h
    ${KORVI_BINDING_OUT}/common/modules/UnwrittenModuleBindingExports.gen.h)
set_property(GLOBAL PROPERTY KORVI_GENERATED_BINDING_SOURCES "")
foreach(table ${korvi_binding_tables})
  if(table STREQUAL korvi_binding_types)
    continue()
  endif()
  get_filename_component(stem ${table} NAME_WE)
  get_filename_component(dir ${table} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/artifacts/generated ${dir})
  set(cpp ${KORVI_BINDING_OUT}/${rel}/${stem}.gen.cpp)
  # A table naming another managed assembly declares its externs there.
  file(STRINGS ${table} assembly_line REGEX "^assembly ")
  if(assembly_line)
    string(REGEX REPLACE "^assembly +([A-Za-z0-9_.]+).*" "\\1" assembly "${assembly_line}")
    set(cs ${KORVI_BINDING_OUT}/Managed/${assembly}/${stem}.gen.cs)
    list(APPEND KORVI_GENERATED_BINDING_CS_${assembly} ${cs})
  else()
    set(cs ${KORVI_BINDING_OUT}/Managed/${stem}.gen.cs)
    list(APPEND KORVI_GENERATED_BINDING_CS ${cs})
  endif()
  list(APPEND korvi_binding_outputs ${cpp} ${cs})
  # The library the generated calls join: a module table names its area.
  file(STRINGS ${table} library_line REGEX "^library ")
  set(library Engine)
  if(library_line)
    string(REGEX REPLACE "^library +([A-Za-z0-9]+).*" "\\1" library "${library_line}")
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVI_GENERATED_BINDING_SOURCES "${library}=${cpp}")
endforeach()
set_property(SOURCE ${korvi_binding_outputs} PROPERTY GENERATED TRUE)
add_custom_command(OUTPUT ${korvi_binding_outputs}
  COMMAND Python3::Interpreter ${KORVI_BINDING_GENERATOR} --source-root ${CMAKE_SOURCE_DIR} --out ${KORVI_BINDING_OUT}
          ${korvi_binding_tables}
  DEPENDS ${KORVI_BINDING_GENERATOR} ${korvi_binding_tables} ${CMAKE_SOURCE_DIR}/artifacts/generated/common/runtime/CoreBindingExports.h
          ${CMAKE_SOURCE_DIR}/Runtime/Modules/ModuleBindingExports.h
  COMMENT "Generating the script API's native calls from the binding tables" VERBATIM)
add_custom_target(KorviBindingTables DEPENDS ${korvi_binding_outputs})

# The generated calls join their libraries once the areas' targets exist.
function(korvi_bindings_attach_sources)
  get_property(entries GLOBAL PROPERTY KORVI_GENERATED_BINDING_SOURCES)
  foreach(entry ${entries})
    string(REGEX REPLACE "=.*" "" library "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" cpp "${entry}")
    if(TARGET Korvi${library})
      target_sources(Korvi${library} PRIVATE ${cpp})
      set_source_files_properties(${cpp} TARGET_DIRECTORY Korvi${library} PROPERTIES GENERATED TRUE)
      add_dependencies(Korvi${library} KorviBindingTables)
    endif()
  endforeach()
  if(TARGET KorviEngine)
    target_include_directories(KorviEngine PRIVATE ${CMAKE_BINARY_DIR})
  endif()
  # The managed tests read the manifest and the hand-written C#.
  if(TARGET KorviMonoTests)
    add_dependencies(KorviMonoTests KorviBindingTables)
    target_compile_definitions(KorviMonoTests PRIVATE KORVI_BINDING_MANIFEST_PATH="${KORVI_BINDING_MANIFEST}"
                               KORVI_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvi_bindings_attach_sources)

# The generator's own tests: each refusal and each emitted form over small
# tables. The generator runs on the build machine, so a cross build has none.
if(KORVI_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME Bindings.Generator
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/Tools/BindingGenerator/test_generate_bindings.py)
endif()
