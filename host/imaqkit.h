// The host adaptor kit, as an adaptor sees it.
#pragma once

#include "imaqkit/Adaptor.h"
#include "imaqkit/AdaptorExports.h"
#include "imaqkit/AdaptorManager.h"
#include "imaqkit/CriticalSection.h"
#include "imaqkit/DeviceInfo.h"
#include "imaqkit/Engine.h"
#include "imaqkit/FrameTypes.h"
#include "imaqkit/HostFunctions.h"
#include "imaqkit/IMAQInterface.h"
#include "imaqkit/PropertySets.h"
