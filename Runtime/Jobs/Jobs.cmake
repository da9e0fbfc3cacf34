# The job system: worker threads over the foundation's threads and allocators.
korvi_add_area(NAME Jobs DEPENDS Foundation)
