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
endif()

set(CPACK_PACKAGE_NAME "kuv-web")
set(CPACK_PACKAGE_VENDOR "kuv_web")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Packs a folder of web content into one image for an embedded device's web server")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "kuv_web developers")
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
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
