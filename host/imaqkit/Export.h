// Visibility of the host library's functions and of an adaptor's exports.
#pragma once

#if defined(_WIN32)
#if defined(IMAQKIT_BUILDING_HOST)
#define IMAQKIT_API __declspec(dllexport)
#else
#define IMAQKIT_API __declspec(dllimport)
#endif
#define IMAQKIT_ADAPTOR_EXPORT extern "C" __declspec(dllexport)
#else
#define IMAQKIT_API __attribute__((visibility("default")))
#define IMAQKIT_ADAPTOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif
