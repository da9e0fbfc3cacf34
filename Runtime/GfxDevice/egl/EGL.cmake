# The EGL layer and the OpenGL ES device link the system's EGL (Debian
# libegl-dev, Mesa's libegl-mesa0 behind it). GLES itself is opened at run time.
if(NOT KORVI_CORE_ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVI_EGL REQUIRED IMPORTED_TARGET egl)
  list(APPEND KORVI_RUNTIME_LINK_LIBS PkgConfig::KORVI_EGL)
endif()
