# Each host header must stand alone: one translation unit per header that includes only it.
# Built with everything else, so a header that leans on an earlier include fails the build.
file(GLOB host_headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/host/*.h)
set(host_header_units "")
foreach(header IN LISTS host_headers)
    string(MAKE_C_IDENTIFIER ${header} unit)
    set(unit_file ${CMAKE_CURRENT_BINARY_DIR}/host_headers/${unit}.cpp)
    file(CONFIGURE OUTPUT ${unit_file} CONTENT "#include \"${header}\"\n")
    list(APPEND host_header_units ${unit_file})
endforeach()
add_library(host_headers_stand_alone OBJECT ${host_header_units})
target_include_directories(host_headers_stand_alone PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(host_headers_stand_alone PRIVATE tunetrail_warnings)
