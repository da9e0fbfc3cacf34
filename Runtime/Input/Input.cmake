# Input and GUI events. The GUI style's stored form stands here too: the
# JSON transferers and script fields read it below the GUI module.
korvi_add_area(NAME Input DIRS Runtime/Input UNITS Runtime/IMGUI/GUIStyle
  DEPENDS Foundation Objects TESTS Input)
