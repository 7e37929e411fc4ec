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
              ${PACKAGING_DIR}/copyright
        DESTINATION ${OSSIVANE_DOC_DIR})

# The manual page and the changelog go compressed without a time stamp, as Debian ships them;
# made with the program, so an install never misses them.
set(PACKAGING_GEN ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PACKAGING_DIR}/ossivane-gui.1.in ${PACKAGING_GEN}/ossivane-gui.1 @ONLY)
add_custom_command(
  OUTPUT ${PACKAGING_GEN}/ossivane-gui.1.gz ${PACKAGING_GEN}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" >\"$2\" && gzip -9nc \"$3\" >\"$4\"" sh
          ${PACKAGING_GEN}/ossivane-gui.1 ${PACKAGING_GEN}/ossivane-gui.1.gz
          ${PACKAGING_DIR}/changelog ${PACKAGING_GEN}/changelog.gz
  DEPENDS ${PACKAGING_GEN}/ossivane-gui.1 ${PACKAGING_DIR}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(ossivane_gui_docs DEPENDS ${PACKAGING_GEN}/ossivane-gui.1.gz
                                            ${PACKAGING_GEN}/changelog.gz)
add_dependencies(ossivane-gui ossivane_gui_docs)
install(FILES ${PACKAGING_GEN}/ossivane-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PACKAGING_GEN}/changelog.gz DESTINATION ${OSSIVANE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ossivane-gui)
set(CPACK_PACKAGE_VENDOR brimvatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brimvatch Monitor: live intraday stock alerts, patterns and news")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program for stock day-traders: the maker's alert, pattern and news
streams in one window, with tiers, filters, sounds and a symbol dossier.")
set(CPACK_PACKAGE_CONTACT "brimvatch <packages@brimvatch.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The same modes whatever the umask of the one who builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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
  set_tests_properties(install_staged PROPERTIES TIMEOUT 180)
  # lintian alone takes minutes on a busy machine.
  set_tests_properties(debian_package PROPERTIES TIMEOUT 900)
  # The scripts a newcomer runs: install-deps.sh waits for apt's locks, run.sh and try-local.sh
  # refuse root first.
  add_test(NAME install_deps_waits_for_apt_lock
    COMMAND ${PACKAGING_DIR}/apt_lock_test.sh ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh)
  add_test(NAME scripts_refuse_root_first
    COMMAND ${PACKAGING_DIR}/root_refusal_test.sh ${CMAKE_SOURCE_DIR}/scripts)
  set_tests_properties(scripts_refuse_root_first PROPERTIES TIMEOUT 180)
  # Every case runs the installer against the real apt: several seconds apiece on a busy machine,
  # 200 s in all beside busy loops; the test gives each of its ten runs at most 120 s.
  set_tests_properties(install_deps_waits_for_apt_lock PROPERTIES TIMEOUT 1500)
endif()
