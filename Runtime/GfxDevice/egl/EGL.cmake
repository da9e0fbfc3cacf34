# The EGL layer and the OpenGL ES device open the system's libEGL and
# libGLESv2 at run time (Mesa here), so the engine links neither; only their
# headers (Debian libegl-dev, libgles-dev) are needed to build.
find_path(KORVI_EGL_INCLUDE EGL/egl.h)
if(NOT KORVI_EGL_INCLUDE)
  message(FATAL_ERROR "EGL headers not found (install libegl-dev)")
endif()
