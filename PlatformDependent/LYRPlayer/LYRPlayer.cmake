# The TV platform layer links SDL 1.2 (Debian libsdl1.2-dev) and the host
# library: our own stand-in, External/Zorbex, a shared library as the real one.
if(NOT KORVI_CORE_ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVI_SDL REQUIRED IMPORTED_TARGET sdl)
  list(APPEND KORVI_RUNTIME_LINK_LIBS PkgConfig::KORVI_SDL Zorbex)
endif()
