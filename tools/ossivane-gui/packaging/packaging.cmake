# Installing the program like a desktop program (cmake --install), and its Debian package
# (cpack -G DEB in the build folder).
include(GNUInstallDirs)
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(GUI_NATIVE_DIR ${CMAKE_SOURCE_DIR}/tools/ossivane-gui/native)
set(OSSIVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/ossivane-gui)

install(TARGETS ossivane-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${GUI_NATIVE_DIR}/platform/ossivane-gui.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32x32 128x128 256x256)
  install(FILES ${GUI_NATIVE_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ossivane-gui.png)
endforeach()
# The notices are collected beside the program at build time, with the program.
add_dependencies(ossivane-gui ossivane_gui_notices)
install(FILES $<TARGET_FILE_DIR:ossivane-gui>/THIRD-PARTY-NOTICES.txt ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${OSSIVANE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ossivane-gui)
set(CPACK_PACKAGE_VENDOR brimvatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brimvatch Monitor: live intraday stock alerts, patterns and news")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program for stock day-traders: the maker's alert, pattern and news streams in one window.")
set(CPACK_PACKAGE_CONTACT "brimvatch")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Run-time libraries come from the linked program itself (dpkg-shlibdeps); the keyring daemon
# holds the API key, but any Secret Service provider will do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)

if(OSSIVANE_BUILD_TESTS)
  add_test(NAME install_staged COMMAND ${PACKAGING_DIR}/check_install.sh ${CMAKE_BINARY_DIR})
  add_test(NAME debian_package COMMAND ${PACKAGING_DIR}/check_package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_staged debian_package PROPERTIES TIMEOUT 180)
endif()
