# Input, GUI events and immediate-mode GUI state.
korvi_add_area(NAME Input DIRS Runtime/Input Runtime/IMGUI DEPENDS Foundation Objects TESTS Input)
