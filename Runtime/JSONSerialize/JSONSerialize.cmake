# JSON transfer kinds and the JSON utility (rapidjson, header-only).
korvi_add_area(NAME JSON DIRS Runtime/JSONSerialize DEPENDS Foundation Objects Geometry Input)
