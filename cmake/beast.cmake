# Boost.Beast and Boost.Asio as the target kuv_web_beast: header only (Debian: libboost1.81-dev),
# the HTTP parser and the event loop serve is built on. A link to the host's /usr/include/boost
# is made in the build tree, so that a cross build gets just Boost's headers and never the
# host's /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/header_root.cmake)
kuv_web_find_header_root(KUV_WEB_BOOST_ROOT boost/beast.hpp libboost1.81-dev)
set(kuv_web_boost_link ${CMAKE_BINARY_DIR}/third_party/boost)
if(NOT EXISTS ${kuv_web_boost_link}/boost)
  file(MAKE_DIRECTORY ${kuv_web_boost_link})
  file(CREATE_LINK ${KUV_WEB_BOOST_ROOT}/boost ${kuv_web_boost_link}/boost SYMBOLIC)
endif()
add_library(kuv_web_beast INTERFACE)
# SYSTEM: its warnings are not ours to fix.
target_include_directories(kuv_web_beast SYSTEM INTERFACE ${kuv_web_boost_link})
# Nothing of Boost but its headers is linked; no deprecated interfaces.
target_compile_definitions(kuv_web_beast INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_NO_DEPRECATED)
find_package(Threads REQUIRED)
target_link_libraries(kuv_web_beast INTERFACE Threads::Threads)
if(WIN32)
  # Windows 7's socket interfaces and later.
  target_compile_definitions(kuv_web_beast INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(kuv_web_beast INTERFACE ws2_32 mswsock)
  # Compiled into kuv_web.exe: the licence of Beast and Asio (the Boost Software License, as
  # Debian's copyright file for Boost holds it) goes into the zip beside it.
  set(kuv_web_boost_copyright ${KUV_WEB_BOOST_ROOT}/../share/doc/libboost1.81-dev/copyright)
  if(EXISTS ${kuv_web_boost_copyright})
    file(READ ${kuv_web_boost_copyright} kuv_web_boost_text)
    string(FIND "${kuv_web_boost_text}" "License: BSL-1.0\n Boost Software License" kuv_web_bsl_at)
    if(kuv_web_bsl_at GREATER_EQUAL 0)
      string(SUBSTRING "${kuv_web_boost_text}" ${kuv_web_bsl_at} -1 kuv_web_bsl)
      string(FIND "${kuv_web_bsl}" "\n\n" kuv_web_bsl_end)
      # After the 17 bytes of "License: BSL-1.0\n", to the blank line that ends the paragraph.
      math(EXPR kuv_web_bsl_length "${kuv_web_bsl_end} - 17")
      string(SUBSTRING "${kuv_web_bsl}" 17 ${kuv_web_bsl_length} kuv_web_bsl)
      string(REGEX REPLACE "\n \\.\n" "\n\n" kuv_web_bsl "${kuv_web_bsl}")
      string(REGEX REPLACE "(^|\n) " "\\1" kuv_web_bsl "${kuv_web_bsl}")
      file(WRITE ${CMAKE_BINARY_DIR}/boost-LICENSE.txt "${kuv_web_bsl}\n")
      install(FILES ${CMAKE_BINARY_DIR}/boost-LICENSE.txt DESTINATION .)
    endif()
  endif()
endif()
