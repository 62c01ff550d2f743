# The Debian package (scripts/package): what `cmake --install` places, under
# /usr. Its dependencies are read from the binaries by dpkg-shlibdeps. The
# MIME, desktop, icon and manual databases are updated by the triggers of the
# packages that own them, so the package has no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tskview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tskview developers <tskview@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for handheld theme packages")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "tskview shows the Today and Start-menu pictures of handheld theme packages\n"
    "(.tsk cabinet archives holding GIF, JPEG, BMP or PNG pictures) as the\n"
    "handheld showed them, and saves them as JPEG, GIF, BMP or PNG.\n"
    ".\n"
    "tsktool, its command-line companion, inspects, unpacks, converts, previews\n"
    "and makes theme packages, and gives file managers thumbnails of them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TSK_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Debian asks of every package beyond the installed tree: the copyright
# notice, a changelog, compressed manual pages.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake)
set(CPACK_TSK_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data)
set(CPACK_TSK_RELEASE_DATE ${TSK_RELEASE_DATE})
include(CPack)
