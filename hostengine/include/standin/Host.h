// The stand-in host engine as a user of an image-acquisition toolbox sees
// it: load an adaptor library, list its hardware, create acquisition objects,
// set properties, open, trigger, acquire and collect frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaqkit.h"
#include "standin/Diagnostics.h"

namespace standin {

class AdaptorLibrary;
class VideoInputImpl;

// A device format as the adaptor's catalogue made it.
struct FormatSummary {
    int id;
    std::string name;
    bool flag;                            // the flag passed with addFormat
    imaqkit::IMAQInterface* adaptorData;  // as attached; owned by the host
};

// What an acquisition object of a format delivers, as the adaptor tells it.
struct FormatGeometry {
    int width;
    int height;
    int bands;
    imaqkit::frametypes::FRAMETYPE frameType;
};

struct DeviceSummary {
    int id;
    std::string name;
    bool deviceOption;  // as set with setDeviceOption
    std::vector<FormatSummary> formats;
};

// A device property as the adaptor defined it through IPropertyBuilder.
struct PropertyDescription {
    enum class Kind { Text, Enumeration };
    std::string name;
    Kind kind;
    std::string initialValue;                                      // for an enumeration: the first value's name
    std::vector<std::pair<std::string, std::int64_t>> enumValues;  // in order of addition
    std::string readOnlyMode;                                      // "whileRunning", "always" or "" (never set)
};

struct SourceDescription {
    std::string name;
    int id;
};

enum class TriggerMode { Immediate, Manual };

// An allocator that leaves new elements default-initialised: for bytes, not
// written at all. A frame's bytes are about to be overwritten by a copy of
// the image, so zero-filling megabytes first would only cost time.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// A frame's bytes: a byte vector whose resize does not zero-fill.
using FrameBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Frame bytes compared with a plain byte vector, as tests do. (Found through
// the allocator's namespace, so they work wherever the types meet.)
bool operator==(const FrameBytes& frameBytes, const std::vector<std::uint8_t>& bytes);
bool operator==(const std::vector<std::uint8_t>& bytes, const FrameBytes& frameBytes);
bool operator!=(const FrameBytes& frameBytes, const std::vector<std::uint8_t>& bytes);
bool operator!=(const std::vector<std::uint8_t>& bytes, const FrameBytes& frameBytes);

struct Frame {
    imaqkit::frametypes::FRAMETYPE frameType;
    int width;
    int height;
    FrameBytes data;  // width * height * bytes per pixel, rows top to bottom
    double time;      // the adaptor's stampTime
};

// A loaded adaptor library: dlopen plus its five resolved exports. The
// library stays mapped for the life of the process (GStreamer cannot be
// unloaded safely). Throws std::runtime_error naming the library and the
// loader's reason when the library or an export cannot be found.
class AdaptorLibrary {
public:
    explicit AdaptorLibrary(const std::string& path);
    const std::string& path() const { return _path; }

    imaqkit::InitializeAdaptorFn initializeAdaptor = nullptr;
    imaqkit::UninitializeAdaptorFn uninitializeAdaptor = nullptr;
    imaqkit::GetAvailHWFn getAvailHW = nullptr;
    imaqkit::GetDeviceAttributesFn getDeviceAttributes = nullptr;
    imaqkit::CreateInstanceFn createInstance = nullptr;

    // An adaptor linked into the program itself (tests): the five entry
    // points are given, nothing is loaded, `name` stands for the path.
    // Throws std::invalid_argument when an entry point is null.
    AdaptorLibrary(std::string name, imaqkit::InitializeAdaptorFn initialize,
                   imaqkit::UninitializeAdaptorFn uninitialize, imaqkit::GetAvailHWFn availHW,
                   imaqkit::GetDeviceAttributesFn deviceAttributes, imaqkit::CreateInstanceFn create);

private:
    std::string _path;
};

class VideoInput;

// The host: loads the adaptor, calls initializeAdaptor, then getAvailHW.
// The destructor calls uninitializeAdaptor.
class Host {
public:
    explicit Host(const std::string& adaptorPath);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    AdaptorLibrary& library();
    std::vector<DeviceSummary> devices() const;

    // The device's properties and sources, from a getDeviceAttributes call
    // made for this question alone. For an id the catalogue does not list,
    // the call is made with a device of that id that is not listed (named
    // "Unlisted Device", no formats), so an adaptor's answer to a device it
    // does not know can be seen.
    std::vector<PropertyDescription> deviceProperties(int deviceId) const;
    std::vector<SourceDescription> deviceSources(int deviceId) const;

    // An acquisition object for a listed device (format: its first one when
    // empty): getDeviceAttributes, then createInstance. A format name the
    // device does not list is passed to the adaptor all the same (tests use
    // it). Throws std::runtime_error for an unknown device, or when
    // createInstance returns null.
    std::unique_ptr<VideoInput> createVideoInput(int deviceId, const std::string& formatName = "");

    // Size, bands and frame type of a listed device's format, learnt as a
    // host learns them: from an adaptor instance made for the format
    // (getMaxWidth, getMaxHeight, getNumberOfBands, getFrameType), deleted
    // again before this returns. Throws as createVideoInput does.
    FormatGeometry formatGeometry(int deviceId, const std::string& formatName);

    // The host's own record of a listed device, e.g. to attach other
    // adaptor data in a test (attachAdaptorData replaces and deletes the
    // record's previous data). Null for an unknown id.
    imaqkit::IDeviceInfo* deviceInfo(int deviceId);

    // A host for an already resolved adaptor (see AdaptorLibrary).
    explicit Host(const AdaptorLibrary& library);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// One acquisition object: the engine, its property sets and adaptor
// manager, and the adaptor. Control calls come from the calling (host)
// thread; an acquisition that has all its frames is stopped by a host
// thread of its own. The destructor deletes the adaptor (whose destructor
// asks for a stop and a close, which the host answers), then the property
// sets with their listeners.
//
// Defaults: immediate trigger, 10 frames per trigger, grab interval 1, and
// a region of interest that is the whole frame the adaptor reports
// (getMaxWidth x getMaxHeight) when the object is created. The adaptor's
// requestStop / requestClose / requestStart are answered at once on the
// thread that makes them; a requestStart after a requestStop goes on with
// the interrupted acquisition (counters and trigger kept), as a change of
// source while running expects. Engine properties: "SelectedSourceName"
// (listeners get a pointer to the int32 source id), "FramesPerTrigger"
// (a number or "Inf"), "TriggerMode" ("immediate" or "manual") and
// "FrameGrabInterval"; the last three cannot be set while running.
class VideoInput {
public:
    ~VideoInput();
    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;

    imaqkit::IAdaptor* adaptor();
    imaqkit::IAdaptorManager* manager();
    int deviceId() const;
    const std::string& formatName() const;

    // Device and engine properties. Values are texts; an enumeration takes
    // a value name. A set is refused, with a clear error message and
    // nothing changed, when the property is unknown, read-only in the
    // current state, or the value is not one of the enumeration's names;
    // otherwise the value is stored and post-set listeners are notified.
    bool setProperty(const std::string& name, const std::string& value);
    // The value, through a custom get function where one is attached.
    std::string getProperty(const std::string& name);
    std::vector<std::string> propertyNames() const;
    // Listeners attached to a property: counts by kind, for wiring checks.
    int postSetListenerCount(const std::string& name) const;
    int getFunctionCount(const std::string& name) const;

    // Open / close through the adaptor (openDevice / closeDevice). open on
    // an open object is a no-op that returns true. close returns the
    // adaptor's answer; the object counts as closed unless the adaptor
    // kept the connection open (false).
    bool open();
    bool close();
    bool isOpen() const;

    // start: opens when needed, resets the frame counters and calls
    // startCapture; with an immediate trigger the acquisition is pending at
    // once, with a manual one after trigger(). stop: stopCapture if running.
    bool start();
    bool trigger();
    bool stop();
    bool isRunning() const;

    void setTriggerMode(TriggerMode mode);
    void setFramesPerTrigger(int frames);     // imaqkit::FRAMES_PER_TRIGGER_UNLIMITED for no limit
    void setFrameGrabInterval(int interval);  // deliver every interval-th sample (1: all)
    void setROI(int xOffset, int yOffset, int width, int height);
    void getROI(int& xOffset, int& yOffset, int& width, int& height) const;

    // Frames delivered so far, waiting for the user.
    std::size_t framesAvailable() const;
    std::uint64_t framesAcquired() const;  // delivered since start
    std::uint64_t samplesCounted() const;  // countFrame calls since start
    std::vector<Frame> takeFrames();       // removes them
    // Hands taken frames back once the user is done with them: their storage
    // is kept (eight spares at most, the newest) for the next frames of the
    // same byte size, so a steady acquisition stops allocating. Frames
    // deliverFrame drops are kept the same way. `frames` is left empty.
    void recycleFrames(std::vector<Frame>&& frames);
    // How frames got their storage so far, and the spares kept now.
    struct FrameStorage {
        std::size_t spares = 0;       // kept for reuse, at most eight
        std::uint64_t reused = 0;     // frames made on a spare
        std::uint64_t allocated = 0;  // frames made on fresh storage
    };
    FrameStorage frameStorage() const;
    // Frames the adaptor delivered when no acquisition wanted one (not
    // running, stopping, or all frames already delivered); dropped.
    std::uint64_t framesDiscarded() const;
    // Wait until at least `count` frames are available / the acquisition has
    // stopped (by itself or by a stop); false when the time-out passed.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitUntilStopped(std::chrono::milliseconds timeout) const;

private:
    friend class Host;
    explicit VideoInput(std::unique_ptr<VideoInputImpl> impl);
    std::unique_ptr<VideoInputImpl> _impl;
};

}  // namespace standin
