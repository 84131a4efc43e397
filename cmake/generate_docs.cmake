# Writes the manual pages and the shell-completion scripts from the command
# tree of the built program:
#   cmake -DEQO=<eqo binary> -DOUT=<dir> -DINSTALLED_EQO=<installed path>
#         -P generate_docs.cmake
# gives <dir>/man/*.1, <dir>/completions/{eqo.bash,_eqo,eqo.fish}.
# The program runs in an empty configuration directory without the
# variables it reads, so the user's settings never reach the files.
set(home "${OUT}/home")
file(REMOVE_RECURSE "${OUT}/man" "${OUT}/completions" "${home}")
file(MAKE_DIRECTORY "${OUT}/completions" "${home}")
set(ENV{HOME} "${home}")
set(ENV{XDG_CONFIG_HOME} "${home}/.config")
foreach(variable EQO_MASTER_KEY EQO_BUNDLE_PASSPHRASE EQO_NO_CATCHUP EQO_WA_GATEWAY
                 WA_GATEWAY_TOKEN BROWSER)
  unset(ENV{${variable}})
endforeach()

function(run_eqo)
  cmake_parse_arguments(RUN "" "OUTPUT_FILE" "ARGS" ${ARGN})
  if(RUN_OUTPUT_FILE)
    execute_process(COMMAND "${EQO}" ${RUN_ARGS} OUTPUT_FILE "${RUN_OUTPUT_FILE}"
                    RESULT_VARIABLE result)
  else()
    execute_process(COMMAND "${EQO}" ${RUN_ARGS} RESULT_VARIABLE result)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "eqo ${RUN_ARGS}: ${result}")
  endif()
endfunction()

run_eqo(ARGS __manpages "${OUT}/man")
run_eqo(ARGS completion bash OUTPUT_FILE "${OUT}/completions/eqo.bash")
run_eqo(ARGS completion zsh OUTPUT_FILE "${OUT}/completions/_eqo")
run_eqo(ARGS completion fish OUTPUT_FILE "${OUT}/completions/eqo.fish")
# A script falls back to the program that wrote it when the word typed is
# not a command: for the installed scripts, that is the installed program,
# never the build tree.
file(REAL_PATH "${EQO}" built)
foreach(script eqo.bash _eqo eqo.fish)
  file(READ "${OUT}/completions/${script}" text)
  string(REPLACE "'${built}'" "'${INSTALLED_EQO}'" text "${text}")
  file(WRITE "${OUT}/completions/${script}" "${text}")
endforeach()
file(REMOVE_RECURSE "${home}")
