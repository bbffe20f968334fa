# CLI11, the command-line parser the companion uses: header only. Its headers are copied from
# the host's /usr/include/CLI into the build tree, so that a cross build gets just them and never
# the host's /usr/include.
find_path(KUV_WEB_CLI11_ROOT CLI/CLI.hpp
  PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH
  DOC "folder that holds CLI/CLI.hpp (Debian: libcli11-dev)")
if(NOT KUV_WEB_CLI11_ROOT)
  message(FATAL_ERROR "CLI11 not found: install libcli11-dev")
endif()
set(kuv_web_cli11_copy ${CMAKE_BINARY_DIR}/third_party/cli11)
file(COPY ${KUV_WEB_CLI11_ROOT}/CLI DESTINATION ${kuv_web_cli11_copy})
add_library(kuv_web_cli11 INTERFACE)
# SYSTEM: its warnings are not ours to fix.
target_include_directories(kuv_web_cli11 SYSTEM INTERFACE ${kuv_web_cli11_copy})
