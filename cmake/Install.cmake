# What `cmake --install` places: the two programs, the cabinet library they
# load by name (found through their RUNPATH $ORIGIN/../lib), and the files
# that make the desktop know theme packages: an application entry and icon,
# the .tsk MIME type, a thumbnailer that runs `tsktool preview`, the man page.
# tskview installs itself from app/ when it is built. Tests, benchmarks and
# the static libraries stay out of the tree.
install(TARGETS tsktool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tskcabinet LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(TSK_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data)
if(TSK_BUILD_APP)
  install(FILES ${TSK_DATA_DIR}/tskview.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TSK_DATA_DIR}/tskview.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES ${TSK_DATA_DIR}/tskview.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${TSK_DATA_DIR}/tskview.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/tsktool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
