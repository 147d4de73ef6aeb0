# AddressSanitizer and UndefinedBehaviorSanitizer for every target of this
# project (the test programs, the plug-in they load, the stand-in host, the
# simulated module and the tools). GStreamer and GLib stay uninstrumented:
# the sanitizer runtime in the program sees their allocations all the same.
option(VISION_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VISION_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "VISION_SANITIZE is for GCC and Clang")
  endif()
  # No recovery: an undefined-behaviour report fails the test that caused it.
  set(VISION_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VISION_SANITIZER_FLAGS})
  add_link_options(${VISION_SANITIZER_FLAGS})
  # Every program: allocations of library constructors are not leaks.
  add_library(vision_sanitizer_startup OBJECT ${PROJECT_SOURCE_DIR}/tests/sanitizers/LibraryConstructorAllocations.cpp)
  link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:vision_sanitizer_startup>")
  message(STATUS "Sanitizers: AddressSanitizer and UndefinedBehaviorSanitizer")
endif()
