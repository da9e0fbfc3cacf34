# Run by ctest, before it runs anything, for every test program (the program's
# own include file, written by korvi_discover_tests(), sets the KORVI_SHARD_*
# variables and includes this file). It registers the program's tests as a
# few processes that each run a slice of them, instead of one process per
# test: starting a sanitizer test program costs about a CPU-second, far more
# than most of its tests.
#
# - <Prefix>.Shard-<i>-of-<n>: the program with GTEST_TOTAL_SHARDS=n and
#   GTEST_SHARD_INDEX=i-1, so GoogleTest runs every n-th test. n follows the
#   cores ctest may use (CTEST_PARALLEL_LEVEL, else the cores this process may
#   run on), but a slice holds at least kKorviMinTestsPerShard tests, so a
#   small program is one process.
# - <Prefix>.<Suite>.<Test>: each test of a suite whose name ends in
#   "FreshProcessTest" runs as a process of its own (start-up and shutdown of
#   the player, tests that leave process-wide state behind). The naming rule
#   is the whole list: nothing here names a test.
#
# The test names come from `--gtest_list_tests`, kept beside the program and
# listed again only when the program is newer than the list.

set(kKorviMinTestsPerShard 25)
set(kKorviFreshProcessSuffix "FreshProcessTest")
set(kKorviShardBaseTimeout 300)
set(kKorviShardTimeoutPerTest 15)

if(NOT EXISTS "${KORVI_SHARD_PROGRAM}")
  # Not built (yet): one entry that says so when run.
  add_test("${KORVI_SHARD_PREFIX}.NotBuilt" "${KORVI_SHARD_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${KORVI_SHARD_LIST_FILE}" OR "${KORVI_SHARD_PROGRAM}" IS_NEWER_THAN "${KORVI_SHARD_LIST_FILE}")
  execute_process(
    COMMAND ${KORVI_SHARD_EMULATOR} "${KORVI_SHARD_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${KORVI_SHARD_WORKING_DIRECTORY}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listing_result)
  if(NOT listing_result EQUAL 0)
    message(WARNING "Could not list the tests of ${KORVI_SHARD_PROGRAM} (${listing_result}):\n${listing}${listing_errors}")
    add_test("${KORVI_SHARD_PREFIX}.ListingFailed" ${KORVI_SHARD_EMULATOR} "${KORVI_SHARD_PROGRAM}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${KORVI_SHARD_LIST_FILE}" "${listing}")
else()
  file(READ "${KORVI_SHARD_LIST_FILE}" listing)
endif()

# The listing: "Suite." lines, then indented test names; typed and value-
# parameterised tests carry a "# ..." comment after the name.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(shared_count 0)
set(fresh_tests "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    continue()
  endif()
  string(STRIP "${line}" name)
  if(name MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_|/DISABLED_")
    continue()
  endif()
  if(suite MATCHES "${kKorviFreshProcessSuffix}$")
    list(APPEND fresh_tests "${suite}.${name}")
  else()
    math(EXPR shared_count "${shared_count} + 1")
  endif()
endforeach()

set(cores "$ENV{CTEST_PARALLEL_LEVEL}")
if(NOT cores MATCHES "^[1-9][0-9]*$")
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nproc_result)
  if(NOT nproc_result EQUAL 0 OR NOT cores MATCHES "^[1-9][0-9]*$")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
endif()
math(EXPR shards "(${shared_count} + ${kKorviMinTestsPerShard} - 1) / ${kKorviMinTestsPerShard}")
if(shards GREATER cores)
  set(shards ${cores})
endif()
if(shards LESS 1 AND shared_count GREATER 0)
  set(shards 1)
endif()

# What a test process of this program always gets: the program's own
# environment, and only the failing tests' output (TestMain.cpp).
set(environment ${KORVI_SHARD_ENVIRONMENT} KORVI_TEST_OUTPUT=failures)
set(fresh_filter "*${kKorviFreshProcessSuffix}.*")
if(shards GREATER 0)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name "${KORVI_SHARD_PREFIX}.Shard-${number}-of-${shards}")
    add_test("${name}" ${KORVI_SHARD_EMULATOR} "${KORVI_SHARD_PROGRAM}" "--gtest_filter=-${fresh_filter}")
    # A slice may take a while under an emulator or ThreadSanitizer: its
    # limit grows with its tests (a hang inside a test ends sooner, at that
    # test's own wait limit, Testing/WaitUntil.h).
    math(EXPR timeout "${kKorviShardBaseTimeout} + ${kKorviShardTimeoutPerTest} * ${shared_count} / ${shards}")
    set_tests_properties("${name}" PROPERTIES
      WORKING_DIRECTORY "${KORVI_SHARD_WORKING_DIRECTORY}"
      TIMEOUT ${timeout}
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endif()
foreach(test IN LISTS fresh_tests)
  set(name "${KORVI_SHARD_PREFIX}.${test}")
  add_test("${name}" ${KORVI_SHARD_EMULATOR} "${KORVI_SHARD_PROGRAM}" "--gtest_filter=${test}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${KORVI_SHARD_WORKING_DIRECTORY}"
    ENVIRONMENT "${environment}"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
