# kuv_web_find_header_root(VAR HEADER PACKAGE): the folder among the host's headers that holds
# HEADER, in the cache variable VAR, for a header-only library that the build links to its own
# folder (a cross build never looks in the host's /usr/include itself); stops with the Debian
# package to install when it is missing.
function(kuv_web_find_header_root var header package)
  find_path(${var} ${header}
    PATHS /usr/include /usr/local/include
    NO_CMAKE_FIND_ROOT_PATH
    DOC "folder that holds ${header} (Debian: ${package})")
  if(NOT ${var})
    message(FATAL_ERROR "${header} not found: install ${package}")
  endif()
endfunction()
