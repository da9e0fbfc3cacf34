# The TV platform layer and the player's start-up, frame and loop, on top of
# every other area. It links SDL 1.2 (Debian libsdl1.2-dev) and the host
# library: our own stand-in, External/Zorbex, a shared library as the real one.
# Debian's armhf SDL 1.2 cannot be installed beside the machine's own, so the
# armhf build leaves this area (and the player library) out.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVI_SDL IMPORTED_TARGET sdl)
# The stand-in for the TV's SDL GLES extension makes its surfaces with EGL.
pkg_check_modules(KORVI_EGL IMPORTED_TARGET egl)
set(korvi_player_units Runtime/Misc/Player Runtime/Misc/PlayerLoop)
if(NOT KORVI_SDL_FOUND OR NOT KORVI_EGL_FOUND)
  korvi_add_area(NAME PlayerHost DIRS PlatformDependent UNITS ${korvi_player_units}
    UNAVAILABLE "no SDL 1.2 or EGL for the target")
  return()
endif()
korvi_add_area(NAME PlayerHost DIRS PlatformDependent UNITS ${korvi_player_units}
  DEPENDS Foundation Objects Graphics Input Engine WebSupport WWW VR Audio
  # The gamepad client library is opened at run time (dlopen), not linked.
  LIBS PkgConfig::KORVI_SDL PkgConfig::KORVI_EGL Zorbex ${CMAKE_DL_LIBS}
  # It takes SDL's X11 window, with the X11 headers and their macros
  # (`Status`, `None`, `Bool`), which must not reach other units.
  NO_JUMBO PlatformDependent/LYRPlayer/SDLGLES.cpp
  TESTS Player)
