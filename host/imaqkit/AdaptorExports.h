// The five plain exports that a host resolves in an adaptor library, and the
// types of pointers to them.
#pragma once

#include "Export.h"

namespace imaqkit {
class IAdaptor;
class IEngine;
class IDeviceInfo;
class IHardwareCatalog;
class IPropertyBuilder;
class ISourceCatalog;
}  // namespace imaqkit

IMAQKIT_ADAPTOR_EXPORT void initializeAdaptor();
IMAQKIT_ADAPTOR_EXPORT void uninitializeAdaptor();
IMAQKIT_ADAPTOR_EXPORT void getAvailHW(imaqkit::IHardwareCatalog* catalog);
IMAQKIT_ADAPTOR_EXPORT void getDeviceAttributes(const imaqkit::IDeviceInfo* device, const char* formatName,
                                                imaqkit::IPropertyBuilder* builder, imaqkit::ISourceCatalog* sources);
IMAQKIT_ADAPTOR_EXPORT imaqkit::IAdaptor* createInstance(imaqkit::IEngine* engine, imaqkit::IDeviceInfo* deviceInfo,
                                                         const char* formatName);

namespace imaqkit {
using InitializeAdaptorFn = void (*)();
using UninitializeAdaptorFn = void (*)();
using GetAvailHWFn = void (*)(IHardwareCatalog*);
using GetDeviceAttributesFn = void (*)(const IDeviceInfo*, const char*, IPropertyBuilder*, ISourceCatalog*);
using CreateInstanceFn = IAdaptor* (*)(IEngine*, IDeviceInfo*, const char*);
}  // namespace imaqkit
