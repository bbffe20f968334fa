# gumbo, the HTML5 parser that kuv_web fit reads pages with, as the target kuv_web_gumbo. A native
# build links Debian's libgumbo as pkg-config describes it. A cross build has no such library
# installed for its target: it links Debian's libgumbo-dev of the target's architecture, unpacked
# into a folder of its own (KUV_WEB_GUMBO_PREBUILT), or compiles the parser's plain C sources
# from its Debian source package (KUV_WEB_GUMBO_SOURCE). Where neither is there,
# KUV_WEB_HAVE_GUMBO is OFF and fit says it cannot run.
set(KUV_WEB_GUMBO_PREBUILT "" CACHE PATH
    "Debian's libgumbo-dev for the target, unpacked (usr/include/gumbo.h, usr/lib/<triplet>/libgumbo.a)")
set(KUV_WEB_GUMBO_SOURCE "" CACHE PATH
    "gumbo-parser's source tree (its src/ folder holds gumbo.h), compiled in instead of linking the installed library")
add_library(kuv_web_gumbo INTERFACE)
set(KUV_WEB_HAVE_GUMBO ON)
if(KUV_WEB_GUMBO_PREBUILT)
  file(GLOB kuv_web_gumbo_archive ${KUV_WEB_GUMBO_PREBUILT}/usr/lib/*/libgumbo.a)
  if(kuv_web_gumbo_archive AND EXISTS ${KUV_WEB_GUMBO_PREBUILT}/usr/include/gumbo.h)
    # That include folder holds gumbo's two headers and nothing of the build machine's.
    target_include_directories(kuv_web_gumbo SYSTEM INTERFACE ${KUV_WEB_GUMBO_PREBUILT}/usr/include)
    target_link_libraries(kuv_web_gumbo INTERFACE ${kuv_web_gumbo_archive})
  else()
    message(WARNING "no libgumbo.a and gumbo.h in ${KUV_WEB_GUMBO_PREBUILT}: kuv_web fit cannot run in this build")
    set(KUV_WEB_HAVE_GUMBO OFF)
  endif()
elseif(KUV_WEB_GUMBO_SOURCE)
  if(EXISTS ${KUV_WEB_GUMBO_SOURCE}/src/gumbo.h)
    file(GLOB kuv_web_gumbo_sources ${KUV_WEB_GUMBO_SOURCE}/src/*.c)
    add_library(kuv_web_gumbo_c STATIC ${kuv_web_gumbo_sources})
    # SYSTEM, and no warnings as errors: its warnings are not ours to fix.
    target_include_directories(kuv_web_gumbo_c SYSTEM PUBLIC ${KUV_WEB_GUMBO_SOURCE}/src)
    set_target_properties(kuv_web_gumbo_c PROPERTIES C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF)
    target_link_libraries(kuv_web_gumbo INTERFACE kuv_web_gumbo_c)
    if(WIN32 AND EXISTS ${KUV_WEB_GUMBO_SOURCE}/COPYING)
      install(FILES ${KUV_WEB_GUMBO_SOURCE}/COPYING DESTINATION . RENAME gumbo-parser-COPYING.txt)
    endif()
  else()
    message(WARNING "no gumbo-parser sources in ${KUV_WEB_GUMBO_SOURCE}: kuv_web fit cannot run in this build")
    set(KUV_WEB_HAVE_GUMBO OFF)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KUV_WEB_GUMBO REQUIRED IMPORTED_TARGET gumbo)
  target_link_libraries(kuv_web_gumbo INTERFACE PkgConfig::KUV_WEB_GUMBO)
endif()
