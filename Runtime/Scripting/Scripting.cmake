# The script-object seam the object model holds its managed wrappers through.
korvi_add_area(NAME Scripting DEPENDS Foundation TESTS OFF)
