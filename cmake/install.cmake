# SPDX-License-Identifier: MIT
# `cmake --install BUILD --prefix P` (and the Debian package, which installs the same way):
# the two programs, their manual pages, the bash completion of quillmere-cli, the user guide,
# the icons, the menu entry, the metainfo file and the MIME type of setting files, so a
# double-click on a .qlmr file starts Quillmere with it.
set(QLMR_APP_ID io.github.quillmere.quillmere)

install(TARGETS quillmere-cli RUNTIME DESTINATION bin)

# The manual pages, from their scdoc sources.
find_program(SCDOC scdoc REQUIRED)
set(QLMR_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(QLMR_MAN_PAGES)
foreach(page quillmere quillmere-cli)
  add_custom_command(
    OUTPUT ${QLMR_MAN_DIR}/${page}.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QLMR_MAN_DIR}
    COMMAND ${SCDOC} < ${CMAKE_SOURCE_DIR}/man/${page}.1.scd > ${QLMR_MAN_DIR}/${page}.1
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}.1.scd
    COMMENT "Manual page ${page}(1)")
  list(APPEND QLMR_MAN_PAGES ${QLMR_MAN_DIR}/${page}.1)
endforeach()
install(FILES ${QLMR_MAN_DIR}/quillmere-cli.1 DESTINATION share/man/man1)
install(FILES completion/quillmere-cli.bash DESTINATION share/bash-completion/completions
        RENAME quillmere-cli)
set(QLMR_DATA_FILES ${QLMR_MAN_PAGES})

if(TARGET quillmere)
  # --version says the project's version.
  target_include_directories(quillmere PRIVATE ${CMAKE_BINARY_DIR}/generated)

  # The hicolor icons, drawn from the one SVG at every size a desktop asks for.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(QLMR_ICON_SIZES 16 24 32 48 64 128 256)
  set(QLMR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
  foreach(size ${QLMR_ICON_SIZES})
    add_custom_command(
      OUTPUT ${QLMR_ICON_DIR}/${size}/quillmere.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QLMR_ICON_DIR}/${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${QLMR_ICON_DIR}/${size}/quillmere.png
              ${CMAKE_SOURCE_DIR}/data/icons/quillmere.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/data/icons/quillmere.svg
      COMMENT "Icon ${size}x${size}")
    list(APPEND QLMR_DATA_FILES ${QLMR_ICON_DIR}/${size}/quillmere.png)
    install(FILES ${QLMR_ICON_DIR}/${size}/quillmere.png DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES data/icons/quillmere.svg DESTINATION share/icons/hicolor/scalable/apps)
  # The same pictures inside the program, as its window's icon.
  set(QLMR_ICON_PNGS)
  string(REPLACE ";" "," QLMR_ICON_SIZE_ARG "${QLMR_ICON_SIZES}")
  foreach(size ${QLMR_ICON_SIZES})
    list(APPEND QLMR_ICON_PNGS ${QLMR_ICON_DIR}/${size}/quillmere.png)
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/generated/app_icon_data.cpp
    COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/generated/app_icon_data.cpp
            -DSIZES=${QLMR_ICON_SIZE_ARG} -DDIR=${QLMR_ICON_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/embed_icons.cmake
    DEPENDS ${QLMR_ICON_PNGS} ${CMAKE_SOURCE_DIR}/cmake/embed_icons.cmake
    COMMENT "The window's icon" VERBATIM)
  target_sources(quillmere_gui PRIVATE ${CMAKE_BINARY_DIR}/generated/app_icon_data.cpp)

  install(TARGETS quillmere RUNTIME DESTINATION bin)
  install(FILES ${QLMR_MAN_DIR}/quillmere.1 DESTINATION share/man/man1)
  # The guide is documentation, so it lives under share/doc; the help command looks beside
  # the program first, then in ../share/quillmere/, where a link points at it.
  install(FILES doc/doc.htm DESTINATION share/doc/quillmere)
  install(CODE [[
    set(_qlmr_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/quillmere")
    file(MAKE_DIRECTORY "${_qlmr_dir}")
    file(REMOVE "${_qlmr_dir}/doc.htm")
    file(CREATE_LINK ../doc/quillmere/doc.htm "${_qlmr_dir}/doc.htm" SYMBOLIC)
    message(STATUS "Installing: ${_qlmr_dir}/doc.htm -> ../doc/quillmere/doc.htm")
  ]])
  configure_file(data/${QLMR_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/${QLMR_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${QLMR_APP_ID}.metainfo.xml DESTINATION share/metainfo)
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
# What the install takes besides the programs; the Debian package builds only these and them.
add_custom_target(qlmr_data ALL DEPENDS ${QLMR_DATA_FILES})

set(QLMR_CLI_BIN $<TARGET_FILE:quillmere-cli>)
set(QLMR_GUI_BIN "$<$<TARGET_EXISTS:quillmere>:$<TARGET_FILE:quillmere>>")
qlmr_e2e(install_e2e 120 ${CMAKE_BINARY_DIR})
qlmr_e2e(man_options 60 ${CMAKE_BINARY_DIR} ${QLMR_CLI_BIN} ${QLMR_GUI_BIN})
qlmr_e2e(completion_e2e 60 ${CMAKE_SOURCE_DIR}/completion/quillmere-cli.bash ${QLMR_CLI_BIN})
# Builds the package from a copy of the tree (minutes); skips where dpkg-buildpackage is missing.
qlmr_e2e(package_e2e 1500 SKIPPABLE ${CMAKE_BINARY_DIR})
