# Playables: so far the handle the script API's validity checks read.
korvi_add_area(NAME Director DEPENDS Foundation)
