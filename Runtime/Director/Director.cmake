# Playables: the graph's nodes with their pooled ports and versioned handles,
# the controllers and frame time, the director manager that drives the graphs
# from the player loop, and the component that plays a graph (Core/).
korvi_add_area(NAME Director DIRS Runtime/Director DEPENDS Foundation Objects Input)
# The player-loop run needs the player loop, which the player's area brings.
korvi_test_needs_area(PlayerHost Runtime/Director/Core/DirectorPlayerLoopTests.cpp)
