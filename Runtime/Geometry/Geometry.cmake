# Bounds, rays, planes and intersection tests; hulls and clipping, 2D
# polygons and sprite outlines (triangulated by our tessellation layer).
korvi_add_area(NAME Geometry DEPENDS Foundation KorviTess2)
