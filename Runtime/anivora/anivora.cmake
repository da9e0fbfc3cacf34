# The animation core: constant records linked by offset pointers, the
# per-instance records made from them, and the free functions that sample,
# blend and pose them. It stands on the foundation (maths, memory) and the
# serialization layer's offset pointers and transfers (part of Objects).
korvi_add_area(NAME Anivora DEPENDS Foundation Objects TESTS Anivora)
