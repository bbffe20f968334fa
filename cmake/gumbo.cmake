# gumbo, an HTML5 parser, as the target kuv_web_gumbo: the tests' oracle for fit's own tokenizer
# (a native Linux build only; no program links it). KUV_WEB_HAVE_GUMBO says whether it was found.
find_package(PkgConfig)
set(KUV_WEB_HAVE_GUMBO OFF)
if(PkgConfig_FOUND)
  pkg_check_modules(KUV_WEB_GUMBO IMPORTED_TARGET gumbo)
endif()
if(KUV_WEB_GUMBO_FOUND)
  add_library(kuv_web_gumbo INTERFACE)
  target_link_libraries(kuv_web_gumbo INTERFACE PkgConfig::KUV_WEB_GUMBO)
  set(KUV_WEB_HAVE_GUMBO ON)
endif()
