# Layers for the layer check's own test (runner/tests/CMakeLists.txt).
set(layers low high)
set(low_files low.h)
set(high_files high.h)
