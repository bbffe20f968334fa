# Runs one fuzz target for a fixed number of runs with a fixed seed, starting from a fresh copy
# of its committed seed corpus (libFuzzer adds what it finds to the first folder it is given).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${TARGET}" "${WORK}" "${CORPUS}" -runs=${RUNS} -seed=1 -max_len=${MAX_LEN}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} found a fault (status ${status})")
endif()
