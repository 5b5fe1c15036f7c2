# The window's English texts: po/LANG.po compiled to BUILD/locale/LANG/LC_MESSAGES/quillmere.mo
# (found beside the program in the build tree) and installed under share/locale.
find_program(QLMR_MSGFMT msgfmt)
if(NOT QLMR_MSGFMT)
  message(FATAL_ERROR "msgfmt (gettext) is needed to build the interface catalogues")
endif()
file(GLOB QLMR_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(QLMR_MO_FILES)
foreach(po ${QLMR_PO_FILES})
  get_filename_component(lang ${po} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES)
  add_custom_command(OUTPUT ${dir}/quillmere.mo
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QLMR_MSGFMT} --check -o ${dir}/quillmere.mo ${po}
    DEPENDS ${po} VERBATIM)
  list(APPEND QLMR_MO_FILES ${dir}/quillmere.mo)
  install(FILES ${dir}/quillmere.mo DESTINATION share/locale/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(qlmr_catalogs ALL DEPENDS ${QLMR_MO_FILES})
add_dependencies(quillmere qlmr_catalogs)
if(TARGET gui_tests)
  add_dependencies(gui_tests qlmr_catalogs)
endif()
