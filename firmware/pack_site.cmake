# Packs a copy of a site with the builder in a scratch folder, so the shipped example's own out
# folder is never written: cmake -DBUILDER=... -DDATA=... -DSITE=... -P pack_site.cmake
file(REMOVE_RECURSE "${SITE}")
file(MAKE_DIRECTORY "${SITE}/out")
file(COPY "${DATA}/" DESTINATION "${SITE}/data")
# The builder waits for a key at the end; the null device answers it at once.
execute_process(COMMAND "${BUILDER}"
  WORKING_DIRECTORY "${SITE}"
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${SITE}/out/kuv_web.bin")
  message(FATAL_ERROR "packing ${DATA} failed (status ${status}):\n${output}")
endif()
