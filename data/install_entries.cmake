# Run by `cmake --install`: writes the menu entry, the folder entry and the
# systemd user unit with the installed program's path, which is only known
# once the prefix is (`--prefix` may differ from the one configured).
set(bin "${CMAKE_INSTALL_PREFIX}/${KORVANE_BINDIR}")
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(KORVANE_BIN "${bin}")
foreach(pair "korvane.desktop.in|${KORVANE_APPDIR}/korvane.desktop"
             "korvane-server.desktop.in|${KORVANE_APPDIR}/korvane-server.desktop"
             "korvane.service.in|${KORVANE_UNITDIR}/korvane.service")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 template)
  list(GET parts 1 target)
  message(STATUS "Installing: ${dest}/${target}")
  configure_file("${KORVANE_DATA}/${template}" "${dest}/${target}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dest}/${target}")
endforeach()
