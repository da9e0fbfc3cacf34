# Text rendering: the Font asset, its FreeType faces (Debian libfreetype-dev)
# with installed-font fallback, rich-text markup and the glyph atlas of
# dynamic fonts; the module that registers them.
find_package(Freetype)
if(NOT FREETYPE_FOUND)
  korvi_add_area(NAME TextRendering UNAVAILABLE "no FreeType (libfreetype-dev)")
  return()
endif()
korvi_add_area(NAME TextRendering DEPENDS Foundation Objects Geometry Graphics LIBS Freetype::Freetype
  TESTS TextRendering TEST_DEPENDS KorviBuildWriter KorviGameFolderWriter)
# Text drawn on Mesa makes its context as the player does.
korvi_test_needs_area(PlayerHost Runtime/TextRendering/TextDrawingGLESTests.cpp)
