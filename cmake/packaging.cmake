# Packages: a Debian package and a Windows zip, made by CPack from the install rules.
#   cmake --workflow --preset package           build/release/kuv-web_<version>_<arch>.deb
#   cmake --workflow --preset windows-package   build/windows-release/kuv-web-<version>-win64.zip

if(WIN32)
  # The zip holds the two programs and the README, side by side, and the guides the README links.
  install(FILES README.md CHANGELOG.md DESTINATION .)
  install(DIRECTORY docs DESTINATION .)
else()
  include(GNUInstallDirs)
  # The read-side library ships as source, with its guide for firmware engineers.
  install(FILES reader/kuv_web_reader.h reader/kuv_web_reader.c reader/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kuv-web/reader)
  # The adapter for lwIP's web server, beside it as in the source tree.
  install(FILES reader/lwip/kwr_httpd_fs.h reader/lwip/kwr_httpd_fs.c reader/lwip/kwr_httpd_fsdata.h
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kuv-web/reader/lwip)
  install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kuv-web)
  # docs/ beside the README, so that its links lead to the guides.
  install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kuv-web)

  # The manual pages, from their plain text sources in man/ (man/roff.py), gzipped as Debian
  # ships them; the changelog where Debian keeps it; the bash completion of kuv_web.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
    set(doc_files "")
    foreach(page kuv_web kuv_web_builder)
      set(out ${doc_dir}/${page}.1.gz)
      add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/man/roff.py
                ${PROJECT_SOURCE_DIR}/man/${page}.1.txt ${PROJECT_VERSION} ${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/man/roff.py ${PROJECT_SOURCE_DIR}/man/${page}.1.txt
        COMMENT "Writing the manual page of ${page}"
        VERBATIM)
      list(APPEND doc_files ${out})
      install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
    add_custom_command(
      OUTPUT ${doc_dir}/changelog.gz
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md kuv-web ${PROJECT_VERSION}
              "kuv_web developers" ${doc_dir}/changelog.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
      COMMENT "Writing the changelog in Debian's format"
      VERBATIM)
    list(APPEND doc_files ${doc_dir}/changelog.gz)
    install(FILES ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kuv-web)
    add_custom_target(manual_pages ALL DEPENDS ${doc_files})
  else()
    message(STATUS "Manual pages and the changelog skipped: python3 not found")
  endif()
  install(FILES completion/kuv_web DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # What lintian is told to accept, each with its reason (the serving firmware, a Cortex-M3
  # program for QEMU).
  install(FILES cmake/lintian/kuv-web DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
endif()

set(CPACK_PACKAGE_NAME "kuv-web")
set(CPACK_PACKAGE_VENDOR "kuv_web")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Packs a folder of web content into one image for an embedded device's web server")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "kuv_web developers")
# The package's extended description; CPack puts the summary line above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kuv_web_builder packs a folder of web content (pages, style sheets, scripts,
JPEG, PNG and GIF images) into one binary image that an embedded device's web
server serves from flash, each page's dynamic region marked for live values.
.
kuv_web, its companion, tells before flashing what the device will get:
explain (which files are left out, and why), verify, list, extract, diff, fit
(rewrites a generated site into a folder that packs whole) and serve (the
image's site in a browser, as the device will serve it).
.
The package also holds the read-side C99 library that firmware links to serve
an image, with its adapter for lwIP's web server, as source.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # kuv_web device runs the serving firmware under QEMU; everything else works without it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qemu-system-arm)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
