# Canvas UI: the per-canvas draw records, their depth sort and batches, and
# the job chain that fills a canvas's vertex and index buffers; CanvasGroup.
korvi_add_area(NAME UI DEPENDS Foundation Objects Geometry Graphics TextRendering TESTS UI TEST_DEPENDS KorviBuildWriter)
