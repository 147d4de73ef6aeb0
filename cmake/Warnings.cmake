# Warnings for every target of this project, in each compiler's own terms.
# CI turns them into errors, so a warning cannot land unseen; a user building
# with a newer compiler than ours is not stopped by one.
option(VISION_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

if(MSVC)
  add_compile_options(/W4)
  if(VISION_WARNINGS_AS_ERRORS)
    add_compile_options(/WX)
  endif()
else()
  add_compile_options(-Wall -Wextra)
  if(VISION_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
