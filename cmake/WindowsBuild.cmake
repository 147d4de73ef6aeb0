# The Windows build: the plug-in zentrav_vision_imaq.dll and nothing else.
# The stand-in host, the simulated module, the tools, the tests and the
# benchmark need Linux. Included from the top-level CMakeLists.txt.
#
# Two toolchains, and only one makes the deliverable:
# - MSVC (or clang-cl) on Windows: the DLL that a host loads. The kit is C++,
#   so the plug-in must share the host's C++ ABI (decorated names, vtables,
#   exceptions), and a host on Windows is built with MSVC.
# - mingw-w64, cross from Linux: a link check of the same sources against
#   import libraries made here (scripts/windows-link-check.sh); GCC's C++ ABI,
#   so no MSVC-built host can load what it makes.
if(NOT VISION_THREAD_MODEL STREQUAL "win32")
  message(FATAL_ERROR "On Windows the plug-in uses the Win32 thread model, not '${VISION_THREAD_MODEL}'")
endif()

if(MSVC)
  message(STATUS "Windows build with ${CMAKE_CXX_COMPILER_ID} (MSVC ABI): zentrav_vision_imaq.dll is the deliverable")
elseif(MINGW)
  message(STATUS "Windows build with mingw-w64: a link check of the plug-in, not the deliverable; a host built with "
                 "MSVC cannot load this DLL (GCC's C++ ABI). Build the deliverable with MSVC.")
else()
  message(WARNING "Windows build with ${CMAKE_CXX_COMPILER_ID}, which does not follow MSVC's C++ ABI: a host built "
                  "with MSVC cannot load the DLL. Build the deliverable with MSVC.")
endif()

find_package(Threads REQUIRED)

if(MINGW)
  # A host user has no MinGW runtime DLLs: the C++ runtime, libgcc and
  # winpthread go into the plug-in itself. Their debug sections come along
  # with them and stay out of the release builds.
  add_link_options(-static "$<$<OR:$<CONFIG:Release>,$<CONFIG:MinSizeRel>>:-s>")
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

# cmake --install puts the DLL into <prefix>/bin, the folder to register
# with the host.
install(TARGETS zentrav_vision_imaq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
