# The physics module's interface (headers only).
korvi_add_area(NAME Dynamics DEPENDS Foundation)
