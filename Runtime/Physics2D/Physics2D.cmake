# 2D physics: the module, its world and settings, and 2D rigid bodies over
# our Box2D layer (External/Box2D), with the IPhysics2D service.
if(NOT TARGET KorviBox2D)
  korvi_add_area(NAME Physics2D UNAVAILABLE "no Box2D (pkg-config box2d)")
  return()
endif()
korvi_add_area(NAME Physics2D DEPENDS Foundation Objects Geometry KorviBox2D TESTS Physics2D)
