# The Windows build: the plug-in zentrav_vision_imaq.dll and nothing else.
# The stand-in host, the simulated module, the tools, the tests and the
# benchmark need Linux. Included from the top-level CMakeLists.txt.
if(NOT VISION_THREAD_MODEL STREQUAL "win32")
  message(FATAL_ERROR "On Windows the plug-in uses the Win32 thread model, not '${VISION_THREAD_MODEL}'")
endif()

find_package(Threads REQUIRED)

if(MINGW)
  # A host user has no MinGW runtime DLLs: the C++ runtime, libgcc and
  # winpthread go into the plug-in itself.
  add_link_options(-static)
endif()

# src/ links the targets PkgConfig::GST (GStreamer and GLib) and mwimaqmex
# (the host library and the kit's headers); here they are made for Windows.
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsImportLibraries.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsNativeLibraries.cmake)
endif()

add_subdirectory(host)
add_subdirectory(src)
