# Fails when a built binary names a path below the source folder: the build
# maps the sources' paths to the repository's own names, so no path of the
# machine that built it reaches a log, an assertion text or debug data.
#   cmake -DBINARY=<file> -DROOT=<source folder> -P KorviCheckNoSourcePath.cmake
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" root_pattern "${ROOT}")
file(STRINGS "${BINARY}" found REGEX "${root_pattern}/" LIMIT_COUNT 5)
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "${BINARY} names paths below ${ROOT}:\n  ${lines}")
endif()
