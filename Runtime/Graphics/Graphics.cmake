# Encoded images are decoded with libpng (Debian libpng-dev).
if(NOT KORVI_CORE_ONLY)
  find_package(PNG REQUIRED)
  list(APPEND KORVI_RUNTIME_LINK_LIBS PNG::PNG)
endif()
