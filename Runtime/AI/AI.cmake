# The navigation core: geometry helpers and allocation hooks, the tile format,
# the tiled navmesh with its links and off-mesh connections, path search and
# spatial queries. It stands on the foundation alone (no objects), so the
# later navigation units and the tools can use it without the object model.
# Floating-point contraction is off engine-wide and the core keeps to scalar
# maths, so carved bytes and walked paths agree between x86_64 and armhf.
korvi_add_area(NAME AI DEPENDS Foundation TESTS AI)
