# The 3D physics module: the physics manager, rigid bodies and constant
# forces over our physics kit layer (External/PhysX), and the IPhysics
# service other areas reach it through.
korvi_add_area(NAME Dynamics DEPENDS Foundation Objects Geometry KorviPhysX TESTS Dynamics TEST_DEPENDS KorviGameFolderWriter)
