# Playables: handles, the graph's nodes, the director manager that owns
# them and the component that plays a graph.
korvi_add_area(NAME Director DEPENDS Foundation Objects)
