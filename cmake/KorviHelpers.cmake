# How the engine is put together: one static library per area.
#
# An area is a folder of Runtime/, PlatformDependent/ or artifacts/ (or a group
# of folders that use each other and so cannot be layered). It is declared in a
# small `<Folder>.cmake` file inside its own folder; the root CMakeLists.txt
# includes every such file, then korvi_finalize_areas() makes the targets:
#
#   # Runtime/Graphics/Graphics.cmake
#   find_library(KORVI_PNG_LIBRARY png REQUIRED)   # (see UNAVAILABLE below)
#   korvi_add_area(NAME Graphics
#     DIRS Runtime/Graphics             # default: the folder of this file
#     DEPENDS Foundation Math           # areas (by NAME) or other targets used
#     LIBS ${KORVI_PNG_LIBRARY}         # outside libraries
#     NO_JUMBO Runtime/Graphics/Dxt.cpp # compiled on its own, see below
#     TESTS Graphics)                   # Runtime/Graphics/*Tests.cpp ->
#                                       # KorviGraphicsTests, tests "Graphics.*"
#
# - Library: Korvi<NAME> (static, position-independent), from every .c/.cpp of
#   its DIRS (globbed: a new unit needs no build edit), *Tests.cpp left out.
#   A sub-folder claimed by another area belongs to that one (longest path wins).
# - UNITS <path>...: single units (a path without extension, e.g.
#   Runtime/Misc/PlayerLoop: its .h, .cpp and Tests.cpp) taken out of the
#   folder that holds them, for a unit that stands higher than its folder's
#   area (a player-loop unit in a foundation folder).
# - DEPENDS: the areas (and targets such as KorviTLSF) whose headers this area
#   includes. Lower areas never name higher ones; a cycle between areas means
#   they are one group: list all their folders in one area. The test
#   Build.AreaLayering (cmake/KorviCheckLayers.cmake) fails when a source
#   includes a header of an area its own does not depend on, directly or
#   through others, and says which DEPENDS to add.
# - Calling korvi_add_area again with the same NAME adds to the area: a folder
#   of a group can bring its own outside library, e.g. File.cmake adds LZ4 to
#   Foundation with `korvi_add_area(NAME Foundation LIBS ...)`. A call without
#   DIRS adds the folder of its own file; `DIRS` with no folder makes an area
#   of UNITS only.
# - TESTS <Prefix>: the area's *Tests.cpp make Korvi<Prefix>Tests with the
#   shared test main; test names start with "<Prefix>." so `ctest -R` can pick
#   an area. Default prefix: the NAME; `TESTS OFF` builds none. Test programs
#   link KorviRuntime (all areas) and TEST_DEPENDS (e.g. a tool library).
# - Jumbo builds (KORVI_JUMBO, on by default; KORVI_JUMBO_BATCH_SIZE sources a
#   unit) compile several sources of an area as one translation unit (CMake's
#   UNITY_BUILD), so two files' file-scope names may clash (two `static const
#   char kHexDigits[]`). Rename the clash where it is cheap; otherwise list the
#   file in NO_JUMBO (it then gets SKIP_UNITY_BUILD_INCLUSION and is compiled
#   alone). Test sources take NO_JUMBO the same way. (NO_UNITY, the older
#   spelling, still works.)
# - UNAVAILABLE <reason>: the area needs something this target system lacks (a
#   library not installed for armhf): it and every area depending on it are
#   left out, with a configure message, instead of failing the build:
#     find_library(KORVI_PNG_LIBRARY png)
#     if(CMAKE_CROSSCOMPILING AND NOT KORVI_PNG_LIBRARY)
#       korvi_add_area(NAME Graphics UNAVAILABLE "no libpng for the target")
#       return()
#     endif()
#   The UNAVAILABLE call names the same DIRS and UNITS as the full one (its
#   own folder by default), so that they still have their area.
# - Every .c/.cpp of Runtime/, PlatformDependent/ and artifacts/ (tests
#   included) belongs to exactly one area: configuring fails, naming the
#   folder, when a source is in none (a new folder without an area file), and
#   when one is compiled into two areas' libraries (a unit added by hand to a
#   second area's target).
# - Older forms still work: area files that append to KORVI_RUNTIME_LINK_LIBS
#   (those libraries are linked to every area and to KorviRuntime), and
#   korvi_add_test_executable() lines placed before korvi_finalize_areas() in
#   the root (their test files then leave the areas' own test programs).
#
# KorviRuntime (an interface target) links every area; libKorviPlayer.so, the
# tools, test programs, benchmarks and fuzz targets link KorviRuntime.

set(KORVI_AREA_ROOTS Runtime PlatformDependent artifacts)

# Everything the build knows of an area is kept as global properties
# KORVI_AREA_<NAME>_<FIELD>, so area files can be read in any order.
function(korvi_add_area)
  cmake_parse_arguments(ARG "" "NAME;TESTS;UNAVAILABLE"
    "DIRS;UNITS;DEPENDS;LIBS;EXCLUDE;NO_JUMBO;NO_UNITY;TEST_DEPENDS" ${ARGN})
  list(APPEND ARG_NO_JUMBO ${ARG_NO_UNITY})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "korvi_add_area: NAME is required (${CMAKE_CURRENT_LIST_FILE})")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvi_add_area(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(p KORVI_AREA_${ARG_NAME})
  get_property(known GLOBAL PROPERTY KORVI_AREAS)
  if(NOT ARG_NAME IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY KORVI_AREAS ${ARG_NAME})
  endif()
  # The file that lists the area's folders is the one to point at in messages.
  get_property(has_file GLOBAL PROPERTY ${p}_FILE SET)
  if(NOT has_file OR DEFINED ARG_DIRS)
    set_property(GLOBAL PROPERTY ${p}_FILE ${CMAKE_CURRENT_LIST_FILE})
  endif()
  if("DIRS" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    # `DIRS` alone: an area of single units, no folder.
    set(ARG_DIRS "")
    set_property(GLOBAL APPEND PROPERTY ${p}_DIRS "")
  elseif(NOT DEFINED ARG_DIRS)
    # The folder of the calling file, relative to the root.
    file(RELATIVE_PATH ARG_DIRS ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  endif()
  foreach(dir ${ARG_DIRS})
    string(REGEX REPLACE "/+$" "" dir "${dir}")
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "korvi_add_area(${ARG_NAME}): no folder ${dir}")
    endif()
    get_property(owner GLOBAL PROPERTY KORVI_DIR_OWNER_${dir})
    if(owner AND NOT owner STREQUAL ARG_NAME)
      message(FATAL_ERROR "${dir} is claimed by areas ${owner} and ${ARG_NAME} (${CMAKE_CURRENT_LIST_FILE})")
    elseif(NOT owner)
      set_property(GLOBAL APPEND PROPERTY ${p}_DIRS ${dir})
      set_property(GLOBAL APPEND PROPERTY KORVI_CLAIMED_DIRS ${dir})
      set_property(GLOBAL PROPERTY KORVI_DIR_OWNER_${dir} ${ARG_NAME})
    endif()
  endforeach()
  foreach(unit ${ARG_UNITS})
    file(GLOB found ${CMAKE_SOURCE_DIR}/${unit}.cpp ${CMAKE_SOURCE_DIR}/${unit}.c ${CMAKE_SOURCE_DIR}/${unit}.h)
    if(NOT found)
      message(FATAL_ERROR "korvi_add_area(${ARG_NAME}): no unit ${unit} (.cpp, .c or .h)")
    endif()
    get_property(owner GLOBAL PROPERTY KORVI_UNIT_OWNER_${unit})
    if(owner AND NOT owner STREQUAL ARG_NAME)
      message(FATAL_ERROR "${unit} is claimed by areas ${owner} and ${ARG_NAME} (${CMAKE_CURRENT_LIST_FILE})")
    endif()
    set_property(GLOBAL APPEND PROPERTY KORVI_CLAIMED_UNITS ${unit})
    set_property(GLOBAL PROPERTY KORVI_UNIT_OWNER_${unit} ${ARG_NAME})
  endforeach()
  foreach(field DEPENDS LIBS EXCLUDE NO_JUMBO TEST_DEPENDS)
    if(ARG_${field})
      set_property(GLOBAL APPEND PROPERTY ${p}_${field} ${ARG_${field}})
    endif()
  endforeach()
  if(DEFINED ARG_TESTS)
    set_property(GLOBAL PROPERTY ${p}_TESTS ${ARG_TESTS})
  endif()
  if(DEFINED ARG_UNAVAILABLE)
    set_property(GLOBAL PROPERTY ${p}_UNAVAILABLE "${ARG_UNAVAILABLE}")
  endif()
endfunction()

# Turns a list of root-relative files into absolute paths.
function(korvi_absolute_paths out)
  set(result "")
  foreach(f ${ARGN})
    if(IS_ABSOLUTE ${f})
      list(APPEND result ${f})
    else()
      list(APPEND result ${CMAKE_SOURCE_DIR}/${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The area owning a root-relative path: the claimed folder that is its longest
# prefix; empty when none.
function(korvi_owner_of out path)
  # A unit claimed by name (its .h, .cpp and Tests.cpp) wins over its folder.
  string(REGEX REPLACE "\\.(cpp|c|h|hpp|inl)$" "" unit "${path}")
  string(REGEX REPLACE "Tests$" "" unit "${unit}")
  get_property(unit_owner GLOBAL PROPERTY KORVI_UNIT_OWNER_${unit})
  if(unit_owner)
    set(${out} "${unit_owner}" PARENT_SCOPE)
    return()
  endif()
  set(best "")
  set(best_len 0)
  get_property(dirs GLOBAL PROPERTY KORVI_CLAIMED_DIRS)
  foreach(dir ${dirs})
    string(LENGTH "${dir}/" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL "${dir}/" AND len GREATER best_len)
      set(best_len ${len})
      get_property(best GLOBAL PROPERTY KORVI_DIR_OWNER_${dir})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The precompiled headers engine units and test units share: standard and
# system headers that most units include, directly or through the engine's
# headers, and the test framework. Engine headers stay out, so that a unit
# that forgets an engine include still fails to compile. (A unit compiled on
# its own parses about 22,000 lines of standard headers beyond the first
# sixteen of this list, most of its parsing.)
set(KORVI_PCH_HEADERS <cstddef> <cstdint> <cstring> <cstdlib> <cstdio> <cmath> <new>
  <atomic> <algorithm> <utility> <type_traits> <limits> <vector> <string> <map> <set>
  <memory> <functional> <unordered_map> <unordered_set> <list> <array> <deque> <iterator>
  <thread> <mutex> <condition_variable> <chrono> <random> <cfloat> <climits> <pthread.h>
  "${CMAKE_SOURCE_DIR}/cmake/KorviPrecompiledSystemHeaders.h")
function(korvi_precompiled_headers)
  if(NOT KORVI_PCH)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/korvi_pch_stub.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Carries the shared precompiled headers.\n")
  add_library(KorviPrecompiled STATIC ${stub})
  korvi_engine_options(KorviPrecompiled)
  # (CMake guards the header with __cplusplus: C units see none of it.)
  target_precompile_headers(KorviPrecompiled PRIVATE ${KORVI_PCH_HEADERS})
  if(KORVI_BUILD_TESTS)
    # A program, so that its header is made with the test programs' settings
    # (position-independent executable code).
    set(main_stub ${CMAKE_BINARY_DIR}/korvi_pch_main.cpp)
    file(CONFIGURE OUTPUT ${main_stub} CONTENT "// Carries the test programs' precompiled headers.\nint main() { return 0; }\n")
    add_executable(KorviTestPrecompiled ${main_stub})
    korvi_engine_options(KorviTestPrecompiled TEST)
    target_compile_options(KorviTestPrecompiled PRIVATE ${KORVI_TEST_COMPILE_OPTIONS})
    # The test programs link every area and take its usage requirements (an
    # outside library's -D_REENTRANT, say); so does the header they share.
    target_link_libraries(KorviTestPrecompiled PRIVATE GTest::gtest KorviRuntime)
    target_precompile_headers(KorviTestPrecompiled PRIVATE ${KORVI_PCH_HEADERS} <gtest/gtest.h>)
  endif()
endfunction()

# Compile options of every engine library and test program
# (korvi_engine_options(<target> [TEST])).
function(korvi_engine_options target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  # Outside libraries (SDL's pkg-config flags) define _REENTRANT for the
  # areas that use them; GCC takes a precompiled header only where every
  # macro it saw is defined alike, so every engine unit and the headers'
  # carriers define it. It changes nothing in C++ on this C library (the
  # compiler's _GNU_SOURCE already selects more than it asks for).
  target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:_REENTRANT>)
  if(KORVI_BUILD_FUZZ AND "${ARGN}" STREQUAL "TEST")
    # No fuzz target links test code, so its coverage would only be a third
    # more compile time for the test programs; they take the run-time checks
    # of the build and nothing more.
    if(NOT KORVI_SANITIZE)
      target_compile_options(${target} PRIVATE -fsanitize=address)
    endif()
  elseif(KORVI_BUILD_FUZZ)
    # Coverage for the fuzz targets, which link libFuzzer's main; ASan comes
    # with it unless the whole build is a sanitizer build already.
    if(KORVI_SANITIZE)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    else()
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address)
    endif()
  endif()
endfunction()

# korvi_jumbo_units(<target>): the target's units compiled in jumbo units.
function(korvi_jumbo_units target)
  set(jumbo ${KORVI_JUMBO})
  if("${ARGN}" STREQUAL "TEST")
    set(jumbo ${KORVI_JUMBO_TESTS})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${jumbo}
    UNITY_BUILD_BATCH_SIZE ${KORVI_JUMBO_BATCH_SIZE})
endfunction()

# korvi_shared_pch(<target> [TEST]): the engine's shared precompiled header
# (with TEST, the test programs' one).
function(korvi_shared_pch target)
  if(KORVI_PCH)
    # An area whose outside library brings other compile flags of its own
    # cannot use the shared header: GCC then compiles it without, which is
    # right and needs no warning.
    set_target_properties(${target} PROPERTIES PCH_WARN_INVALID OFF)
    if("${ARGN}" STREQUAL "TEST")
      target_precompile_headers(${target} REUSE_FROM KorviTestPrecompiled)
    else()
      target_precompile_headers(${target} REUSE_FROM KorviPrecompiled)
    endif()
  endif()
endfunction()

# korvi_engine_target(<target> [TEST]): options, jumbo units and precompiled
# headers of an engine library (or, with TEST, a test program).
function(korvi_engine_target target)
  korvi_engine_options(${target} ${ARGN})
  korvi_jumbo_units(${target} ${ARGN})
  korvi_shared_pch(${target} ${ARGN})
endfunction()

# A unit with options of its own (say -fexceptions) cannot use the shared
# precompiled header, which was made without them.
function(korvi_skip_pch_for_own_options)
  foreach(src ${ARGN})
    get_source_file_property(options ${src} COMPILE_OPTIONS)
    get_source_file_property(flags ${src} COMPILE_FLAGS)
    if(options OR flags)
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Makes the library, test program and layering record of every declared area,
# the catch-all area for unclaimed folders, and KorviRuntime.
function(korvi_finalize_areas)
  # Every source below the area roots, assigned to its owner.
  set(patterns "")
  foreach(root ${KORVI_AREA_ROOTS})
    list(APPEND patterns ${CMAKE_SOURCE_DIR}/${root}/*.cpp ${CMAKE_SOURCE_DIR}/${root}/*.c)
  endforeach()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${patterns})
  list(SORT all_sources)
  # The player library's own unit is not part of any area.
  list(FILTER all_sources EXCLUDE REGEX "(^|/)PlayerLibrary\\.cpp$")
  get_property(areas GLOBAL PROPERTY KORVI_AREAS)
  # Test sources that an older korvi_add_test_executable() line already took.
  get_property(claimed_tests GLOBAL PROPERTY KORVI_CLAIMED_TESTS)
  set(unassigned "")
  foreach(src ${all_sources})
    korvi_owner_of(owner ${src})
    if(NOT owner)
      list(APPEND unassigned ${src})
      continue()
    endif()
    if(src IN_LIST claimed_tests)
      continue()
    elseif(src MATCHES "Tests\\.cpp$")
      set_property(GLOBAL APPEND PROPERTY KORVI_AREA_${owner}_TEST_SOURCES ${src})
    else()
      set_property(GLOBAL APPEND PROPERTY KORVI_AREA_${owner}_SOURCES ${src})
    endif()
  endforeach()
  # Every source belongs to exactly one area's library: a folder without an
  # area file (a new subsystem's, say) is named here rather than built
  # somewhere the layering checks cannot place it.
  if(unassigned)
    set(folders "")
    foreach(src ${unassigned})
      get_filename_component(folder ${src} DIRECTORY)
      list(APPEND folders ${folder})
      set_property(GLOBAL APPEND PROPERTY KORVI_UNASSIGNED_FILES_${folder} ${src})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(report "")
    foreach(folder ${folders})
      get_property(files GLOBAL PROPERTY KORVI_UNASSIGNED_FILES_${folder})
      list(LENGTH files count)
      list(GET files 0 first)
      string(APPEND report "\n  ${folder}: ${count} source(s), e.g. ${first}")
    endforeach()
    message(FATAL_ERROR "Source files in no area (each must be built into exactly one area's library):${report}\n"
      "Give the folder an area: a <Folder>.cmake file in it with korvi_add_area(NAME <Area> DEPENDS ...), "
      "or add the folder to an existing area's DIRS, or the unit to its UNITS (cmake/KorviHelpers.cmake "
      "says how; the README's layout table lists which folder goes to which library).")
  endif()

  # Areas left out on this target, and those standing on them.
  set(skipped "")
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(area ${areas})
      if(area IN_LIST skipped)
        continue()
      endif()
      get_property(reason GLOBAL PROPERTY KORVI_AREA_${area}_UNAVAILABLE)
      get_property(deps GLOBAL PROPERTY KORVI_AREA_${area}_DEPENDS)
      foreach(dep ${deps})
        if(dep IN_LIST skipped AND NOT reason)
          set(reason "it depends on ${dep}, which is left out")
        endif()
      endforeach()
      if(reason)
        message(STATUS "Area ${area} is left out of this build: ${reason}")
        list(APPEND skipped ${area})
        set(changed TRUE)
      endif()
    endforeach()
  endwhile()

  set(built "")
  foreach(area ${areas})
    if(area IN_LIST skipped)
      continue()
    endif()
    get_property(deps GLOBAL PROPERTY KORVI_AREA_${area}_DEPENDS)
    foreach(dep ${deps})
      if(NOT dep IN_LIST areas AND NOT TARGET ${dep})
        get_property(file GLOBAL PROPERTY KORVI_AREA_${area}_FILE)
        message(FATAL_ERROR "Area ${area} (${file}) depends on ${dep}, which is neither an area nor a target")
      endif()
    endforeach()
    if(TARGET Korvi${area} OR area MATCHES "^(Player|Runtime|TestMain|Precompiled|TestPrecompiled)$")
      get_property(file GLOBAL PROPERTY KORVI_AREA_${area}_FILE)
      message(FATAL_ERROR "Area ${area} (${file}) would make the target Korvi${area}, which is taken: choose another NAME")
    endif()
    list(APPEND built ${area})
  endforeach()

  # Libraries.
  set(runtime_libs "")
  set(header_areas "")
  foreach(area ${built})
    set(p KORVI_AREA_${area})
    get_property(sources GLOBAL PROPERTY ${p}_SOURCES)
    get_property(exclude GLOBAL PROPERTY ${p}_EXCLUDE)
    if(exclude)
      list(REMOVE_ITEM sources ${exclude})
    endif()
    korvi_absolute_paths(sources ${sources})
    korvi_skip_pch_for_own_options(${sources})
    get_property(deps GLOBAL PROPERTY ${p}_DEPENDS)
    get_property(libs GLOBAL PROPERTY ${p}_LIBS)
    set(dep_targets "")
    foreach(dep ${deps})
      if(dep IN_LIST areas)
        list(APPEND dep_targets Korvi${dep})
      else()
        list(APPEND dep_targets ${dep})
      endif()
    endforeach()
    if(sources)
      add_library(Korvi${area} STATIC ${sources})
      korvi_engine_target(Korvi${area})
      target_link_libraries(Korvi${area} PUBLIC ${dep_targets} ${libs} ${KORVI_RUNTIME_LINK_LIBS}
        Threads::Threads ${CMAKE_DL_LIBS})
      get_property(no_jumbo GLOBAL PROPERTY ${p}_NO_JUMBO)
      if(no_jumbo)
        korvi_absolute_paths(no_jumbo ${no_jumbo})
        set_source_files_properties(${no_jumbo} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    else()
      # Headers only.
      add_library(Korvi${area} INTERFACE)
      target_link_libraries(Korvi${area} INTERFACE ${dep_targets} ${libs})
      list(APPEND header_areas Korvi${area})
      continue()
    endif()
    list(APPEND runtime_libs Korvi${area})
  endforeach()

  set_property(GLOBAL PROPERTY KORVI_AREA_LIBRARIES ${runtime_libs})
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvi_check_sources_in_one_area)

  add_library(KorviRuntime INTERFACE)
  # CMake orders the archives on the link line by their DEPENDS, so an area
  # that uses another without naming it may fail to link with GNU ld (lld
  # does not mind): Build.AreaLayering names the missing DEPENDS.
  target_link_libraries(KorviRuntime INTERFACE ${runtime_libs} ${header_areas}
    ${KORVI_RUNTIME_LINK_LIBS} Threads::Threads ${CMAKE_DL_LIBS})

  # Test programs.
  if(KORVI_BUILD_TESTS)
    foreach(area ${built})
      set(p KORVI_AREA_${area})
      get_property(prefix GLOBAL PROPERTY ${p}_TESTS)
      if(NOT DEFINED prefix OR prefix STREQUAL "")
        set(prefix ${area})
      endif()
      if(prefix STREQUAL "OFF")
        continue()
      endif()
      get_property(all_tests GLOBAL PROPERTY ${p}_TEST_SOURCES)
      # A test of an area that also needs an area left out stays out too.
      set(tests "")
      foreach(f ${all_tests})
        get_property(needs GLOBAL PROPERTY KORVI_TEST_NEEDS_${f})
        if(NOT needs IN_LIST skipped)
          list(APPEND tests ${f})
        endif()
      endforeach()
      get_property(test_deps GLOBAL PROPERTY ${p}_TEST_DEPENDS)
      get_property(no_jumbo GLOBAL PROPERTY ${p}_NO_JUMBO)
      korvi_test_program(Korvi${prefix}Tests ${prefix} "${tests}" "${test_deps}" "${no_jumbo}")
    endforeach()
    # Programs of test groups, without the files of areas left out.
    get_property(test_groups GLOBAL PROPERTY KORVI_TEST_GROUPS)
    foreach(name ${test_groups})
      get_property(prefix GLOBAL PROPERTY KORVI_TEST_GROUP_${name}_PREFIX)
      get_property(files GLOBAL PROPERTY KORVI_TEST_GROUP_${name}_FILES)
      set(kept "")
      foreach(f ${files})
        korvi_owner_of(owner ${f})
        get_property(needs GLOBAL PROPERTY KORVI_TEST_NEEDS_${f})
        if(NOT owner IN_LIST skipped AND NOT needs IN_LIST skipped)
          list(APPEND kept ${f})
        endif()
      endforeach()
      set(no_jumbo "")
      foreach(area ${built})
        get_property(n GLOBAL PROPERTY KORVI_AREA_${area}_NO_JUMBO)
        list(APPEND no_jumbo ${n})
      endforeach()
      korvi_test_program(${name} ${prefix} "${kept}" "" "${no_jumbo}")
    endforeach()
  endif()

  # What the layering check reads: each area's folders and the folders it may
  # include from (its own and those of everything it depends on).
  set(record "# Written by korvi_finalize_areas(); read by cmake/KorviCheckLayers.cmake.\n")
  string(APPEND record "set(KORVI_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\n")
  string(APPEND record "set(KORVI_AREA_ROOTS \"${KORVI_AREA_ROOTS}\")\n")
  string(APPEND record "set(KORVI_CHECKED_AREAS \"${built}\")\n")
  string(APPEND record "set(KORVI_SKIPPED_AREAS \"${skipped}\")\n")
  get_property(claimed GLOBAL PROPERTY KORVI_CLAIMED_DIRS)
  string(APPEND record "set(KORVI_CLAIMED_DIRS \"${claimed}\")\n")
  foreach(dir ${claimed})
    get_property(owner GLOBAL PROPERTY KORVI_DIR_OWNER_${dir})
    string(APPEND record "set(KORVI_DIR_OWNER_${dir} ${owner})\n")
  endforeach()
  get_property(units GLOBAL PROPERTY KORVI_CLAIMED_UNITS)
  foreach(unit ${units})
    get_property(owner GLOBAL PROPERTY KORVI_UNIT_OWNER_${unit})
    string(APPEND record "set(KORVI_UNIT_OWNER_${unit} ${owner})\n")
  endforeach()
  foreach(area ${built})
    get_property(dirs GLOBAL PROPERTY KORVI_AREA_${area}_DIRS)
    get_property(file GLOBAL PROPERTY KORVI_AREA_${area}_FILE)
    if(file)
      file(RELATIVE_PATH file ${CMAKE_SOURCE_DIR} ${file})
    else()
      set(file "a new area file") # the catch-all has none
    endif()
    korvi_area_closure(reach ${area})
    string(APPEND record "set(KORVI_AREA_${area}_DIRS \"${dirs}\")\n")
    string(APPEND record "set(KORVI_AREA_${area}_FILE \"${file}\")\n")
    string(APPEND record "set(KORVI_AREA_${area}_REACH \"${reach}\")\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/KorviAreas.cmake "${record}")
  # What the link-level check reads: each area's library and the areas it may use.
  set(links "# area, library, areas it may use; read by cmake/KorviCheckLinkLayers.py\n")
  foreach(area ${built})
    if(NOT Korvi${area} IN_LIST runtime_libs)
      continue()
    endif()
    korvi_area_closure(reach ${area})
    string(APPEND links "${area}\t$<TARGET_FILE:Korvi${area}>\t${reach}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/KorviAreaLinks.tsv CONTENT "${links}")
  if(KORVI_BUILD_TESTS)
    add_test(NAME Build.AreaLayering COMMAND ${CMAKE_COMMAND}
      -DKORVI_AREAS_FILE=${CMAKE_BINARY_DIR}/KorviAreas.cmake -P ${CMAKE_SOURCE_DIR}/cmake/KorviCheckLayers.cmake)
    korvi_link_layering_tests()
  endif()
endfunction()

# Build.AreaLinkLayering: every area library's undefined symbols are defined
# in the libraries of the areas it depends on, or outside the engine
# (cmake/KorviCheckLinkLayers.py). A fixture of two small libraries, the
# lower calling up into the higher, shows that it fails on such a reference
# and passes once the dependency is declared.
function(korvi_link_layering_tests)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(KORVI_CXXFILT NAMES c++filt)
  # The interpreter by its path: a target here would run under a cross
  # build's emulator, and the check runs on the build machine.
  set(check ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/KorviCheckLinkLayers.py --nm ${CMAKE_NM})
  if(KORVI_CXXFILT)
    list(APPEND check --cxxfilt ${KORVI_CXXFILT})
  endif()
  add_test(NAME Build.AreaLinkLayering COMMAND ${check} ${CMAKE_BINARY_DIR}/KorviAreaLinks.tsv)

  set(fixture ${CMAKE_SOURCE_DIR}/Testing/LinkLayeringFixture)
  add_library(KorviLinkFixtureLower STATIC ${fixture}/LowerArea.cpp)
  add_library(KorviLinkFixtureHigher STATIC ${fixture}/HigherArea.cpp)
  set(lower "LinkFixtureLower\t$<TARGET_FILE:KorviLinkFixtureLower>")
  set(higher "LinkFixtureHigher\t$<TARGET_FILE:KorviLinkFixtureHigher>\tLinkFixtureLower\n")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/KorviLinkFixtureUndeclared.tsv CONTENT "${lower}\t\n${higher}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/KorviLinkFixtureDeclared.tsv CONTENT "${lower}\tLinkFixtureHigher\n${higher}")
  add_test(NAME Build.AreaLinkLayeringCatchesAnUndeclaredReference
    COMMAND ${check} ${CMAKE_BINARY_DIR}/KorviLinkFixtureUndeclared.tsv)
  set_tests_properties(Build.AreaLinkLayeringCatchesAnUndeclaredReference PROPERTIES PASS_REGULAR_EXPRESSION
    "area LinkFixtureLower uses 1 symbol\\(s\\) of area LinkFixtureHigher, which it does not depend on: HigherAreaValue\\(\\) \\(in LowerArea\\.cpp\\.o\\).*1 reference\\(s\\) reach an area")
  add_test(NAME Build.AreaLinkLayeringFixturePassesWhenDeclared
    COMMAND ${check} ${CMAKE_BINARY_DIR}/KorviLinkFixtureDeclared.tsv)
endfunction()

# Run once every area file's later additions (generated sources) are made:
# fails when one source is compiled into two areas' libraries.
function(korvi_check_sources_in_one_area)
  get_property(libraries GLOBAL PROPERTY KORVI_AREA_LIBRARIES)
  set(report "")
  # The generated sources of each area, for the include check.
  set(generated "# Written by korvi_check_sources_in_one_area(); read by cmake/KorviCheckLayers.cmake.\n")
  foreach(library ${libraries})
    get_target_property(sources ${library} SOURCES)
    string(REGEX REPLACE "^Korvi" "" area ${library})
    set(area_generated "")
    foreach(src ${sources})
      if(src MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${src})
        set(src ${CMAKE_SOURCE_DIR}/${src})
      endif()
      string(FIND "${src}" "${CMAKE_BINARY_DIR}/" in_build)
      if(in_build EQUAL 0)
        list(APPEND area_generated ${src})
      endif()
      string(MD5 key "${src}")
      get_property(first GLOBAL PROPERTY KORVI_SOURCE_LIBRARY_${key})
      if(first AND NOT first STREQUAL library)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${src})
        string(APPEND report "\n  ${shown}: ${first} and ${library}")
      else()
        set_property(GLOBAL PROPERTY KORVI_SOURCE_LIBRARY_${key} ${library})
      endif()
    endforeach()
    if(area_generated)
      string(APPEND generated "list(APPEND KORVI_GENERATED_AREAS ${area})\n")
      string(APPEND generated "set(KORVI_GENERATED_SOURCES_${area} \"${area_generated}\")\n")
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/KorviGeneratedSources.cmake "${generated}")
  if(report)
    message(FATAL_ERROR "Source files in two areas' libraries (each must be in exactly one):${report}\n"
      "Keep each in the area that owns it (its folder's, or the one whose UNITS name it).")
  endif()
endfunction()

# The areas an area may use: itself and, transitively, what it depends on.
function(korvi_area_closure out area)
  set(result ${area})
  set(todo ${area})
  while(todo)
    list(POP_FRONT todo current)
    get_property(deps GLOBAL PROPERTY KORVI_AREA_${current}_DEPENDS)
    foreach(dep ${deps})
      get_property(areas GLOBAL PROPERTY KORVI_AREAS)
      if(dep IN_LIST areas AND NOT dep IN_LIST result)
        list(APPEND result ${dep})
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The shared test main, compiled once for every test program.
function(korvi_test_main)
  if(NOT TARGET KorviTestMain)
    add_library(KorviTestMain OBJECT ${CMAKE_SOURCE_DIR}/Testing/TestMain.cpp ${CMAKE_SOURCE_DIR}/Testing/ManagedRuntimeLocksUnderTsan.cpp)
    target_link_libraries(KorviTestMain PUBLIC KorviRuntime GTest::gtest)
    korvi_engine_options(KorviTestMain TEST)
    target_compile_options(KorviTestMain PRIVATE ${KORVI_TEST_COMPILE_OPTIONS})
    korvi_emulator_definition(KorviTestMain)
  endif()
endfunction()

# Tests that re-run themselves in a fresh process start it through the emulator.
function(korvi_emulator_definition target)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    target_compile_definitions(${target} PRIVATE KORVI_TEST_EMULATOR="${emulator}")
  endif()
endfunction()

# korvi_test_program(<name> <prefix> <tests> <extra link targets> <no-jumbo files>)
function(korvi_test_program name prefix tests deps no_jumbo)
  if(NOT tests)
    return()
  endif()
  korvi_absolute_paths(tests ${tests})
  korvi_skip_pch_for_own_options(${tests})
  korvi_test_main()
  add_executable(${name} ${tests} $<TARGET_OBJECTS:KorviTestMain>)
  target_link_libraries(${name} PRIVATE KorviRuntime GTest::gtest ${deps})
  korvi_engine_target(${name} TEST)
  target_compile_options(${name} PRIVATE ${KORVI_TEST_COMPILE_OPTIONS})
  # A position-independent test program spends most of its start-up (and a
  # test process starts for every shard, fresh-process test and death test)
  # applying its relocations: 700,000 in a sanitizer build. Linked at a fixed
  # address it needs none. (ThreadSanitizer's memory layout wants PIE.)
  if(NOT KORVI_TSAN)
    target_link_options(${name} PRIVATE -no-pie)
  else()
    # The managed runtime's library must find the program's own mutex lock
    # (Testing/ManagedRuntimeLocksUnderTsan.cpp) ahead of the sanitizer's.
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=pthread_mutex_lock)
  endif()
  korvi_emulator_definition(${name})
  if(no_jumbo)
    korvi_absolute_paths(no_jumbo ${no_jumbo})
    set_source_files_properties(${no_jumbo} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  korvi_discover_tests(${name} ${prefix})
endfunction()

# Every test program counts the threads it starts and fails when it starts
# one without being on the thread checker's list (Testing/TestThreadCount.cpp).
function(korvi_count_test_threads target)
  if(NOT TARGET KorviTestThreadCount)
    add_library(KorviTestThreadCount OBJECT ${CMAKE_SOURCE_DIR}/Testing/TestThreadCount.cpp)
    target_link_libraries(KorviTestThreadCount PUBLIC GTest::gtest ${CMAKE_DL_LIBS})
    list(JOIN KORVI_THREADED_TEST_PROGRAMS " " programs)
    target_compile_definitions(KorviTestThreadCount PRIVATE KORVI_THREADED_TEST_PROGRAMS="${programs}")
    target_compile_options(KorviTestThreadCount PRIVATE ${KORVI_TEST_COMPILE_OPTIONS})
  endif()
  get_target_property(counted ${target} KORVI_COUNTS_THREADS)
  if(NOT counted)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:KorviTestThreadCount>)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
    set_target_properties(${target} PROPERTIES KORVI_COUNTS_THREADS TRUE)
  endif()
endfunction()

# korvi_discover_tests(<target> <prefix> [ENVIRONMENT <var=value>...])
# Registers the program's tests with ctest as a few shards, each a process
# running a slice of them, and the tests of suites named "...FreshProcessTest"
# each as a process of its own (cmake/KorviTestShards.cmake says how). Test
# names are listed when ctest runs, not at build time, so a build never runs
# (or emulates) the programs it makes. A program registered a second time
# under another prefix (the same tests with another environment) keeps its
# own entries.
function(korvi_discover_tests target prefix)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  # The ThreadSanitizer build makes and runs only the programs of the areas
  # that run code on more than one thread (cmake/KorviThreadedTests.cmake).
  if(KORVI_TSAN AND NOT target IN_LIST KORVI_THREADED_TEST_PROGRAMS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  korvi_count_test_threads(${target})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}-${prefix})
  set(emulator "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set(content "")
  string(APPEND content "set(KORVI_SHARD_PROGRAM [==[$<TARGET_FILE:${target}>]==])\n")
  string(APPEND content "set(KORVI_SHARD_EMULATOR [==[${emulator}]==])\n")
  string(APPEND content "set(KORVI_SHARD_PREFIX [==[${prefix}]==])\n")
  string(APPEND content "set(KORVI_SHARD_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n")
  # (One listing per program, whatever its prefixes.)
  string(APPEND content "set(KORVI_SHARD_LIST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${target}-tests.txt]==])\n")
  string(APPEND content "set(KORVI_SHARD_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
  string(APPEND content "include([==[${CMAKE_SOURCE_DIR}/cmake/KorviTestShards.cmake]==])\n")
  file(GENERATE OUTPUT ${base}-include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}-include.cmake)
endfunction()

# korvi_add_test_executable(<name> PREFIX <prefix> DIRS <dir>... [EXCLUDE <file>...]
#                           [EXCLUDE_DIRS <dir>...])
# One test program from every *Tests.cpp of the folders (EXCLUDE names the
# unit whose test to leave out, EXCLUDE_DIRS sub-folders). For a group of
# tests that spans areas; call it before korvi_finalize_areas(): the files then
# leave the areas' own test programs. Test files of an area left out of the
# build leave the program too.
function(korvi_add_test_executable name)
  cmake_parse_arguments(ARG "" "PREFIX" "DIRS;EXCLUDE;EXCLUDE_DIRS" ${ARGN})
  set(tests "")
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/*Tests.cpp)
    list(APPEND tests ${found})
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    string(REGEX REPLACE "\\.cpp$" "Tests.cpp" ex_test ${ex})
    list(REMOVE_ITEM tests ${ex_test})
  endforeach()
  foreach(dir ${ARG_EXCLUDE_DIRS})
    list(FILTER tests EXCLUDE REGEX "^${dir}/")
  endforeach()
  string(REGEX REPLACE "\\.$" "" prefix "${ARG_PREFIX}")
  set_property(GLOBAL APPEND PROPERTY KORVI_CLAIMED_TESTS ${tests})
  set_property(GLOBAL APPEND PROPERTY KORVI_TEST_GROUPS ${name})
  set_property(GLOBAL PROPERTY KORVI_TEST_GROUP_${name}_PREFIX ${prefix})
  set_property(GLOBAL PROPERTY KORVI_TEST_GROUP_${name}_FILES ${tests})
endfunction()

# korvi_test_needs_area(<area> <test file>...)
# Test files that use an area their own does not stand on (a test that starts
# the whole engine): they leave their program where that area is left out.
function(korvi_test_needs_area area)
  foreach(f ${ARGN})
    set_property(GLOBAL PROPERTY KORVI_TEST_NEEDS_${f} ${area})
  endforeach()
endfunction()

# korvi_collect_sources(<var> DIRS <dir>... [EXCLUDE <file>...])
# Every .c/.cpp below the folders, tests left out (for tools and other
# programs outside the areas).
function(korvi_collect_sources out)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE" ${ARGN})
  set(result "")
  foreach(dir ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "Tests\\.cpp$")
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM result ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
