# Included from tests/CMakeLists.txt; the path is relative to this file so it works from any includer.
tunetrail_add_test(NAME stricmp_utf8_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stricmp_utf8_test.cpp LIBS shared)
