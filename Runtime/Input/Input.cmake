# Input, GUI events and immediate-mode GUI state.
# The GUI's generated native calls are the GUI module's and stand with it.
korvi_add_area(NAME Input DIRS Runtime/Input Runtime/IMGUI
  UNITS artifacts/generated/Modules/IMGUI/IMGUIBindings
  DEPENDS Foundation Objects TESTS Input)
