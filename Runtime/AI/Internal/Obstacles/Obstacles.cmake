# The geometry of obstacle shapes (boxes and capsules): their world bounds,
# their footprints between two heights, the overlap tests that keep agents
# out of them, and the convex plane sets that carving cuts from tiles. Pure
# functions, so they belong to the navigation core beside the crowd that
# calls them; they use the engine's planes and bounds (Geometry).
korvi_add_area(NAME AI DEPENDS Geometry)
