# What `cmake --install` places: the two programs, the cabinet library they
# load by name (in a folder of its own, found through their RUNPATH), and the
# files that make the desktop know theme packages: an application entry and
# icon, AppStream metadata, the .tsk MIME type, a thumbnailer that runs
# `tsktool preview`, the man pages and tsktool's bash completion. tskview
# installs itself from app/ when it is built. Tests, benchmarks and the static
# libraries stay out of the tree.
install(TARGETS tsktool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A library that no program links: it needs no execute bit.
install(TARGETS tskcabinet LIBRARY DESTINATION ${TSK_INSTALL_LIBDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(TSK_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data)
if(TSK_BUILD_APP)
  install(FILES ${TSK_DATA_DIR}/tskview.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TSK_DATA_DIR}/tskview.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/tskview.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  configure_file(${TSK_DATA_DIR}/tskview.metainfo.xml.in ${CMAKE_BINARY_DIR}/${TSK_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${TSK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
install(FILES ${TSK_DATA_DIR}/tskview.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${TSK_DATA_DIR}/tskview.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../docs/tsktool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TSK_DATA_DIR}/tsktool.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tsktool)
