# Warnings for the project's own targets. Link `tunetrail_warnings` PRIVATE;
# third-party targets (googletest, benchmark) never see these flags.
#
# -Wnon-virtual-dtor is left out on purpose: the host interfaces have protected
# non-virtual destructors, since objects are released through the host's
# reference counting and never deleted through an interface pointer.

# Off by default: a newcomer's first build with another compiler version must not stop on a
# warning that version adds (or gets wrong). The presets and CI turn it on.
option(TUNETRAIL_WERROR "Treat warnings as errors on the project's own code" OFF)

add_library(tunetrail_warnings INTERFACE)

set(tunetrail_warning_flags
  -Wall
  -Wextra
  -Wpedantic
  # A local hiding a member or a parameter is an easy slip in callback classes.
  -Wshadow
  # Counts, sizes and times mix widths and signedness; make each narrowing explicit.
  -Wconversion
  -Wsign-conversion
)
if(TUNETRAIL_WERROR)
  list(APPEND tunetrail_warning_flags -Werror)
endif()

# C and C++ only: windres must not receive compiler warning flags.
target_compile_options(tunetrail_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:${tunetrail_warning_flags}>")
