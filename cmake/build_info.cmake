# Writes build_info.cpp with the release, the short revision and the build
# time. The time is only renewed when the revision changes, so an ordinary
# rebuild does not recompile and relink everything.
execute_process(COMMAND git -C "${SRC}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE GIT_RESULT ERROR_QUIET)
if(NOT GIT_RESULT EQUAL 0 OR COMMIT STREQUAL "")
  set(COMMIT "0000000")
endif()
string(SUBSTRING "${COMMIT}" 0 7 COMMIT)

if(EXISTS "${OUT}")
  file(READ "${OUT}" OLD)
  if(OLD MATCHES "kCommit = \"${COMMIT}\"")
    return()
  endif()
endif()
string(TIMESTAMP BUILT "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${OUT}" "// Generated at build time.
#include \"cli/shell/build_info.hpp\"

namespace eqo::buildinfo {
const char* const kRelease = \"${RELEASE}\";
const char* const kCommit = \"${COMMIT}\";
const char* const kBuiltAt = \"${BUILT}\";
}  // namespace eqo::buildinfo
")
