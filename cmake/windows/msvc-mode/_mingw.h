/* Put before mingw-w64's headers by scripts/msvc-abi-check.sh, which
 * compiles the plug-in as MSVC would (clang, --target=x86_64-pc-windows-msvc,
 * no __GNUC__) against mingw-w64's C headers, for want of MSVC's. Those
 * headers take a compiler that is not GCC for MSVC itself and then:
 * - define __attribute__ away, which breaks clang's own intrinsic headers
 *   that <windows.h> includes;
 * - put __declspec(nothrow), __declspec(noreturn) and the like after the
 *   declarator, where clang takes only GNU attributes.
 * Both are undone here, for the system headers' own declarations. */
#include_next <_mingw.h>

#undef __attribute__

#undef __MINGW_NOTHROW
#define __MINGW_NOTHROW __attribute__((__nothrow__))
#undef __MINGW_ATTRIB_NORETURN
#define __MINGW_ATTRIB_NORETURN __attribute__((__noreturn__))
#undef __MINGW_ATTRIB_DEPRECATED
#define __MINGW_ATTRIB_DEPRECATED __attribute__((__deprecated__))
#undef __MINGW_ATTRIB_MALLOC
#define __MINGW_ATTRIB_MALLOC __attribute__((__malloc__))
