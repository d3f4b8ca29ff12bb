# The optimizer core's compiled sources, relative to src/: the one list of
# them. src/Makevars includes this file; CMakeLists.txt, mk/fuzz.mk and
# tests/crossarch/check.sh read the same assignment, so a new core source is
# added here and nowhere else. Keep it a single assignment (backslash
# continuations are fine) in portable make syntax: R's make reads it too.
TRELMO_CORE_SOURCES = optimizer/minimize.cpp
