# The animation module: the binding cache that turns curve bindings into
# live targets, the merge of a controller's clips into one value layout,
# the animator's binding constants and writers, and the module's animation
# interface. It stands on the animation core (anivora), the object model
# and the transforms and renderers of the graphics area.
korvi_add_area(NAME Animation DEPENDS Foundation Objects Anivora Graphics)
