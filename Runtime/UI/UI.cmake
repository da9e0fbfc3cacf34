# Canvas UI: the per-canvas draw records, their depth sort and batches, and
# the job chain that fills a canvas's vertex and index buffers; CanvasGroup.
korvi_add_area(NAME UI DEPENDS Foundation Objects Geometry Graphics TextRendering TESTS UI TEST_DEPENDS KorviBuildWriter KorviGameFolderWriter)
# The drawing on Mesa makes its context as the player does and runs the player loop's canvas slots.
korvi_test_needs_area(PlayerHost Runtime/UI/CanvasDrawingGLESTests.cpp)
