# cpp-httplib as the target kuv_web_httplib. Debian's package splits it into a header and
# libcpp-httplib.so, which a native build links as pkg-config describes it (the header must see
# the same options the library was built with). A cross build has no such library for its
# target: it compiles the single header from the package's sources instead, from an include
# folder of the build that holds just that header.
set(KUV_WEB_HTTPLIB_SOURCE "" CACHE PATH
    "Folder with cpp-httplib's single header httplib.h, compiled in instead of linking the installed library")
add_library(kuv_web_httplib INTERFACE)
if(KUV_WEB_HTTPLIB_SOURCE)
  set(kuv_web_httplib_include ${CMAKE_BINARY_DIR}/third_party/httplib)
  configure_file(${KUV_WEB_HTTPLIB_SOURCE}/httplib.h ${kuv_web_httplib_include}/httplib.h COPYONLY)
  # SYSTEM: its warnings are not ours to fix.
  target_include_directories(kuv_web_httplib SYSTEM INTERFACE ${kuv_web_httplib_include})
  find_package(Threads REQUIRED)
  target_link_libraries(kuv_web_httplib INTERFACE Threads::Threads)
  if(WIN32)
    target_link_libraries(kuv_web_httplib INTERFACE ws2_32)
    # Compiled into kuv_web.exe: its licence goes into the zip beside it.
    if(EXISTS ${KUV_WEB_HTTPLIB_SOURCE}/LICENSE)
      install(FILES ${KUV_WEB_HTTPLIB_SOURCE}/LICENSE DESTINATION . RENAME cpp-httplib-LICENSE.txt)
    endif()
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KUV_WEB_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(kuv_web_httplib INTERFACE PkgConfig::KUV_WEB_HTTPLIB)
endif()
