# Writes build_info.cpp with the release, the short revision and the build
# time. The revision comes from cmake/commit.txt when git archive has filled
# it in (a source tarball has no .git), else from git. The time is
# SOURCE_DATE_EPOCH when that is set, so that two builds of one tree are
# identical; otherwise it is only renewed when the revision changes, so an
# ordinary rebuild does not recompile and relink everything.
set(COMMIT "")
file(STRINGS "${SRC}/cmake/commit.txt" ARCHIVED LIMIT_COUNT 1)
if(ARCHIVED MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  set(COMMIT "${ARCHIVED}")
else()
  execute_process(COMMAND git -C "${SRC}" rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE GIT_RESULT ERROR_QUIET)
  if(NOT GIT_RESULT EQUAL 0)
    set(COMMIT "")
  endif()
endif()
if(COMMIT STREQUAL "")
  set(COMMIT "0000000")
endif()
string(SUBSTRING "${COMMIT}" 0 7 COMMIT)

string(TIMESTAMP BUILT "%Y-%m-%dT%H:%M:%SZ" UTC)
if(EXISTS "${OUT}")
  file(READ "${OUT}" OLD)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(OLD MATCHES "kCommit = \"${COMMIT}\"" AND OLD MATCHES "kBuiltAt = \"${BUILT}\"")
      return()
    endif()
  elseif(OLD MATCHES "kCommit = \"${COMMIT}\"")
    return()
  endif()
endif()
file(WRITE "${OUT}" "// Generated at build time.
#include \"cli/core/build_info.hpp\"

namespace eqo::buildinfo {
const char* const kRelease = \"${RELEASE}\";
const char* const kCommit = \"${COMMIT}\";
const char* const kBuiltAt = \"${BUILT}\";
}  // namespace eqo::buildinfo
")
