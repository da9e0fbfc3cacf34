# The immediate-mode GUI: per-display GUI state and control IDs, the clip
# stack, styles drawing and measuring text through the text module's
# interface, windows and native controls, the GUI manager, the developer
# console and the GUI's generated native calls. Tests: KorviIMGUITests.
korvi_add_area(NAME IMGUI DIRS Runtime/IMGUI
  UNITS artifacts/generated/Modules/IMGUI/IMGUIBindings
  DEPENDS Foundation Objects Geometry Graphics Input TextRendering TESTS OFF)
