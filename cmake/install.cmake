# `cmake --install BUILD --prefix P`: the two programs, the user guide beside them, the icon,
# the menu entry and the MIME type of setting files, so a double-click on a .qlmr file starts
# Quillmere with it.

install(TARGETS quillmere-cli RUNTIME DESTINATION bin)
if(TARGET quillmere)
  # --version says the project's version.
  target_include_directories(quillmere PRIVATE ${CMAKE_BINARY_DIR}/generated)
  # The icon is made at build time from the window's own XPM picture, so the two never differ.
  add_executable(qlmr_make_icon data/icons/make_icon.cpp src/views/icons.cpp)
  target_include_directories(qlmr_make_icon PRIVATE src)
  set(QLMR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
  add_custom_command(
    OUTPUT ${QLMR_ICON_DIR}/quillmere.png ${QLMR_ICON_DIR}/quillmere.svg
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QLMR_ICON_DIR}
    COMMAND qlmr_make_icon ${QLMR_ICON_DIR}/quillmere.png ${QLMR_ICON_DIR}/quillmere.svg
    DEPENDS qlmr_make_icon
    COMMENT "Making the icon from the window's picture")
  add_custom_target(qlmr_icons ALL DEPENDS ${QLMR_ICON_DIR}/quillmere.png ${QLMR_ICON_DIR}/quillmere.svg)

  install(TARGETS quillmere RUNTIME DESTINATION bin)
  # The help command looks beside the running program first, then here.
  install(FILES doc/doc.htm DESTINATION share/quillmere)
  configure_file(data/quillmere.metainfo.xml ${CMAKE_BINARY_DIR}/quillmere.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/quillmere.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${QLMR_ICON_DIR}/quillmere.png DESTINATION share/icons/hicolor/32x32/apps)
  install(FILES ${QLMR_ICON_DIR}/quillmere.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES data/quillmere.desktop DESTINATION share/applications)
  install(FILES data/quillmere-mime.xml DESTINATION share/mime/packages RENAME quillmere.xml)

  # Desktops read the MIME database and the desktop-file cache, not the files themselves.
  # Refresh them where desktops look (the system prefixes and ~/.local), never for a staged
  # (DESTDIR) or any other prefix, and never fail the install over it.
  install(CODE [[
    # The install script runs without the project's policies.
    cmake_policy(PUSH)
    cmake_policy(VERSION 3.16)
    get_filename_component(_qlmr_prefix "${CMAKE_INSTALL_PREFIX}" REALPATH)
    set(_qlmr_places /usr /usr/local)
    if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
      get_filename_component(_qlmr_user "$ENV{HOME}/.local" REALPATH)
      list(APPEND _qlmr_places "${_qlmr_user}")
    endif()
    set(_qlmr_share "${CMAKE_INSTALL_PREFIX}/share")
    if("$ENV{DESTDIR}" STREQUAL "" AND _qlmr_prefix IN_LIST _qlmr_places)
      find_program(_qlmr_update_mime update-mime-database)
      find_program(_qlmr_update_desktop update-desktop-database)
      find_program(_qlmr_update_icons gtk-update-icon-cache)
      if(_qlmr_update_mime)
        message(STATUS "Updating the MIME database in ${_qlmr_share}/mime")
        execute_process(COMMAND "${_qlmr_update_mime}" "${_qlmr_share}/mime" RESULT_VARIABLE _qlmr_rc)
        if(NOT _qlmr_rc EQUAL 0)
          message(WARNING "update-mime-database failed (${_qlmr_rc}); .qlmr files may not open Quillmere yet")
        endif()
      else()
        message(STATUS "update-mime-database not found; .qlmr files open Quillmere once it has run")
      endif()
      if(_qlmr_update_desktop)
        execute_process(COMMAND "${_qlmr_update_desktop}" -q "${_qlmr_share}/applications" RESULT_VARIABLE _qlmr_rc)
      endif()
      if(_qlmr_update_icons AND EXISTS "${_qlmr_share}/icons/hicolor/index.theme")
        execute_process(COMMAND "${_qlmr_update_icons}" -q -t -f "${_qlmr_share}/icons/hicolor" RESULT_VARIABLE _qlmr_rc)
      endif()
    else()
      message(STATUS "Not refreshing the desktop's caches for this prefix; to register .qlmr files "
                     "run: update-mime-database ${_qlmr_share}/mime")
    endif()
    cmake_policy(POP)
  ]])
endif()

add_test(NAME install_e2e COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/install_e2e.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_e2e PROPERTIES LABELS e2e TIMEOUT 120)
add_test(NAME package_e2e COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/package_e2e.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_e2e PROPERTIES LABELS e2e TIMEOUT 300)
