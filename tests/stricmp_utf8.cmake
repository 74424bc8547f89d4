tunetrail_add_test(NAME stricmp_utf8_test SOURCES stricmp_utf8_test.cpp LIBS shared)
