# The player's web support: for now the digest routines, which the OpenGL ES
# device's program cache names its files with. It stands on the foundation
# only, so the graphics area below the platform layer may use it.
korvi_add_area(NAME WebSupport DEPENDS Foundation)
