# `cmake --build BUILD --target package`: a Debian package of what `cmake --install` installs,
# under /usr, named quillmere_VERSION_ARCH.deb, its library dependencies computed from the
# programs themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Quillmere developers <quillmere@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a backup copy of a folder tree up to date")
# Below the summary line; CPack indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillmere lists a source folder and its backup copy side by side in one tree,
marks what is missing, newer or of another size, and copies what is missing or
newer into the backup. It never deletes anything on its own and never overwrites
a backup file that is newer than the source. quillmere-cli checks and backs up
the same pairs from scripts.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a Japanese font every text of the window is drawn as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-vlgothic | fonts-noto-cjk | fonts-ipafont-gothic, xdg-utils")
include(CPack)
