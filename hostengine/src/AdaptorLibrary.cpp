#include <dlfcn.h>

#include <stdexcept>
#include <utility>

#include "standin/Host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace standin {

namespace {

// dlopen, with what the constructors of the libraries it brings in allocate
// left untracked in a sanitized build, as at program start: GLib, loaded with
// the adaptor, makes a quark table there that it later drops by design (see
// tests/sanitizers/LibraryConstructorAllocations.cpp).
void* openLibrary(const std::string& path, int flags) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler constructorsAllocateForThemselves;
#endif
    return dlopen(path.c_str(), flags);
}

std::string loaderError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown reason";
}

template <typename Fn>
Fn resolve(void* handle, const std::string& path, const char* name) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error("adaptor library '" + path + "' has no export '" + name + "': " + loaderError());
    }
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

AdaptorLibrary::AdaptorLibrary(const std::string& path) : _path(path) {
    // RTLD_NODELETE: the adaptor's code must stay mapped while objects it
    // made (format records, listeners) are still to be destroyed, and
    // GStreamer cannot be unloaded anyway.
    void* handle = openLibrary(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        throw std::runtime_error("cannot load adaptor library '" + path + "': " + loaderError());
    }
    try {
        initializeAdaptor = resolve<imaqkit::InitializeAdaptorFn>(handle, path, "initializeAdaptor");
        uninitializeAdaptor = resolve<imaqkit::UninitializeAdaptorFn>(handle, path, "uninitializeAdaptor");
        getAvailHW = resolve<imaqkit::GetAvailHWFn>(handle, path, "getAvailHW");
        getDeviceAttributes = resolve<imaqkit::GetDeviceAttributesFn>(handle, path, "getDeviceAttributes");
        createInstance = resolve<imaqkit::CreateInstanceFn>(handle, path, "createInstance");
    } catch (...) {
        dlclose(handle);
        throw;
    }
    // The handle is dropped on purpose; with RTLD_NODELETE the library
    // stays for the life of the process.
}

AdaptorLibrary::AdaptorLibrary(std::string name, imaqkit::InitializeAdaptorFn initialize,
                               imaqkit::UninitializeAdaptorFn uninitialize, imaqkit::GetAvailHWFn availHW,
                               imaqkit::GetDeviceAttributesFn deviceAttributes, imaqkit::CreateInstanceFn create)
    : initializeAdaptor(initialize),
      uninitializeAdaptor(uninitialize),
      getAvailHW(availHW),
      getDeviceAttributes(deviceAttributes),
      createInstance(create),
      _path(std::move(name)) {
    if (!initialize || !uninitialize || !availHW || !deviceAttributes || !create) {
        throw std::invalid_argument("adaptor '" + _path + "': every entry point must be given");
    }
}

}  // namespace standin
