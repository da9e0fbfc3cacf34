# Bounds, rays, planes and intersection tests.
korvi_add_area(NAME Geometry DEPENDS Foundation)
