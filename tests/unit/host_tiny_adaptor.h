// A tiny adaptor of the host tests' own, linked into the test program and
// handed to the host as an in-process AdaptorLibrary. It exercises the host
// the way a real adaptor does: a catalogue with adaptor data, properties of
// each kind and read-only mode, listeners and a get function attached in
// its constructor, and, when threaded, a frame loop on a thread of its own.
// Each test file gets its own copy (anonymous namespace).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaqkit.h"
#include "standin/Host.h"

namespace {
namespace tiny {

// With 8 by 4 samples the position y * kWidth + x runs from 0 to 31, so it fits the low byte that
// pixel() gives it.
constexpr int kWidth = 8;
constexpr int kHeight = 4;

// How the next adaptors behave, and what they saw and did.
struct Config {
    bool threaded = false;              // run a frame loop on an own thread
    bool restartOnSourceChange = true;  // requestStop + requestStart when the source changes while acquiring
    // When set, closeDevice() still counts the close but answers false.
    bool keepConnectionOnClose = false;
    bool foreignGetText = false;  // the get function returns text imaqmalloc did not give
};

// One call of SetListener::notify(). text is filled for STRING storage and id for INT64; otherwise
// they stay empty and 0.
struct Notification {
    std::string property;
    int storage;
    std::string text;
    std::int64_t id;
};

// The mutex covers the vectors and the two thread ids. The counters are atomic because they are
// raised without it.
struct Record {
    std::mutex mutex;
    std::vector<Notification> notifications;
    std::vector<std::int32_t> sourceIds;
    std::thread::id acquisitionThread;
    std::thread::id stopThread;
    int propertyCountSeen = -1;
    std::atomic<int> opens{0}, closes{0}, starts{0}, stops{0};
    std::atomic<int> listenersMade{0}, listenersDestroyed{0};
    std::atomic<int> reads{0};
};

inline Config& config() {
    static Config instance;
    return instance;
}

// The object is never deleted, so a listener's destructor or a detached thread can still reach it
// while the program's statics are being destroyed.
inline Record& record() {
    static Record* instance = new Record();
    return *instance;
}

// Clears field by field, because a struct holding a mutex and atomics cannot be overwritten with a
// fresh one the way Config can.
inline void resetRecord() {
    Record& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.notifications.clear();
    r.sourceIds.clear();
    r.acquisitionThread = r.stopThread = std::thread::id();
    r.propertyCountSeen = -1;
    r.opens = r.closes = r.starts = r.stops = 0;
    r.listenersMade = r.listenersDestroyed = 0;
    r.reads = 0;
}

// Pixel (x, y) of sample n: high byte the sample number, low byte the position.
inline std::uint16_t pixel(std::uint64_t sample, int x, int y) {
    // Sample 258 at (3, 2) gives (2 << 8) | 19 = 0x0213. The sample number wraps after 255, so
    // samples 2 and 258 look alike.
    return static_cast<std::uint16_t>(((sample & 0xFF) << 8) | static_cast<unsigned>(y * kWidth + x));
}

class Format : public imaqkit::IMAQInterface {
public:
    int width = kWidth;
    int height = kHeight;
};

// Base of the listeners and the get function. Comparing the two counters shows whether the objects
// handed to the host were destroyed again.
class Counted {
public:
    Counted() { ++record().listenersMade; }
    ~Counted() { ++record().listenersDestroyed; }
};

class SetListener : public imaqkit::IPropPostSetListener, Counted {
public:
    void notify(imaqkit::IPropInfo* info, void* value) override {
        Notification n{info->propertyName(), info->storageType(), "", 0};
        // For a string, value is the text itself, not a pointer to a char pointer as in
        // GetFunction::getValue().
        if (n.storage == imaqkit::storagetypes::STRING) n.text = static_cast<const char*>(value);
        if (n.storage == imaqkit::storagetypes::INT64) std::memcpy(&n.id, value, sizeof n.id);
        std::lock_guard<std::mutex> lock(record().mutex);
        record().notifications.push_back(n);
    }
    void applyValue() override {}
};

class GetFunction : public imaqkit::IPropCustomGetFcn, Counted {
public:
    void getValue(imaqkit::IPropInfo*, void* value) override {
        static char foreign[] = "not from imaqmalloc";
        // The number comes from the atomic increment itself, so two reads never share one. After
        // resetRecord() the first read is "computed 1", the next "computed 2".
        int n = ++record().reads;
        if (config().foreignGetText) {
            *static_cast<char**>(value) = foreign;
            return;
        }
        std::string text = "computed " + std::to_string(n);
        // One byte more than the text, for the terminator: "computed 1" takes 11 bytes. The block
        // is not freed here; it passes to the caller through value.
        char* block = static_cast<char*>(imaqkit::imaqmalloc(text.size() + 1));
        std::memcpy(block, text.c_str(), text.size() + 1);
        *static_cast<char**>(value) = block;
    }
};

class SourceListener : public imaqkit::IEnginePropPostSetListener, Counted {
public:
    explicit SourceListener(imaqkit::IAdaptorManager* manager) : _manager(manager) {}
    void notify(imaqkit::IEnginePropInfo*, void* value) override {
        {
            // The lock must end before applyValue(): a stop requested there can lead to
            // stopCapture(), which takes the same non-recursive mutex and would deadlock on this
            // thread.
            std::lock_guard<std::mutex> lock(record().mutex);
            record().sourceIds.push_back(*static_cast<std::int32_t*>(value));
        }
        applyValue();
    }
    void applyValue() override {
        // Reads the shared config at the time of the change, unlike the adaptor, which keeps the
        // copy from its construction.
        if (!config().restartOnSourceChange || !_manager->deviceIsAcquiring()) return;
        _manager->requestStop();
        _manager->requestStart();
    }

private:
    imaqkit::IAdaptorManager* _manager;
};

class Adaptor : public imaqkit::IAdaptor {
public:
    // formatName is kept as a pointer, so its text must outlive the adaptor. wire() runs last,
    // when the members are set.
    Adaptor(imaqkit::IEngine* engine, imaqkit::IDeviceInfo* device, const char* formatName)
        : imaqkit::IAdaptor(engine), _device(device), _formatName(formatName), _config(config()) {
        wire();
    }
    // Stops and closes while the members and this class's overrides still exist. Destroying
    // _thread while it is still joinable would end the program through std::terminate.
    ~Adaptor() override {
        getAdaptorManager()->requestStop();
        getAdaptorManager()->requestClose();
    }

    int getMaxWidth() const override { return format() != nullptr ? format()->width : 1; }
    int getMaxHeight() const override { return format() != nullptr ? format()->height : 1; }
    imaqkit::frametypes::FRAMETYPE getFrameType() const override { return imaqkit::frametypes::MONO16; }
    int getNumberOfBands() const override { return 1; }
    const char* getDriverDescription() const override { return "Tiny"; }
    const char* getDriverVersion() const override { return "0"; }

    bool openDevice() override {
        ++record().opens;
        getAdaptorManager()->engine()->adaptorPropertySet()->preOpenHook();
        return true;
    }
    bool closeDevice() override {
        ++record().closes;
        return !_config.keepConnectionOnClose;
    }
    bool startCapture() override {
        if (!getAdaptorManager()->deviceIsOpen()) return false;
        ++record().starts;
        if (_config.threaded) {
            // Set before the thread starts; otherwise run() could find it false and leave at once.
            _active = true;
            _thread = std::thread(&Adaptor::run, this);
        }
        return true;
    }
    bool stopCapture() override {
        // A stop while nothing is being acquired succeeds and is not counted, nor does it change
        // stopThread.
        if (!getAdaptorManager()->deviceIsAcquiring()) return true;
        ++record().stops;
        {
            // Released before the join below, because run() needs this mutex to note its thread
            // id. Holding it while joining could block both threads.
            std::lock_guard<std::mutex> lock(record().mutex);
            record().stopThread = std::this_thread::get_id();
        }
        // The flag goes down first, since the join waits until run() sees it. Without a frame loop
        // the thread is not joinable and the join is skipped.
        _active = false;
        if (_thread.joinable()) _thread.join();
        return true;
    }

private:
    // Answers null when the format name is unknown or its adaptor data is not a Format; the size
    // getters then fall back to 1.
    const Format* format() const {
        imaqkit::IFormatRecord* record = _device->formatByName(_formatName);
        return record != nullptr ? dynamic_cast<const Format*>(record->adaptorData()) : nullptr;
    }

    void wire() {
        imaqkit::IAdaptorManager* manager = getAdaptorManager();
        manager->engine()->enginePropertySet()->attachListener("SelectedSourceName", new SourceListener(manager));
        imaqkit::IAdaptorPropertySet* set = manager->engine()->adaptorPropertySet();
        int count = set->propertyCount();
        record().propertyCountSeen = count;
        std::vector<const char*> names(static_cast<std::size_t>(count));
        set->propertyNames(names.data());
        for (const char* name : names) {
            // Only device-specific properties are wired. "Computed" gets the get function and the
            // others a SetListener.
            if (!set->propertyInfo(name)->isDeviceSpecific()) continue;
            if (std::strcmp(name, "Computed") == 0) {
                set->attachGetFunction(name, new GetFunction());
            } else {
                set->attachListener(name, new SetListener());
            }
        }
    }

    void run() {
        {
            std::lock_guard<std::mutex> lock(record().mutex);
            record().acquisitionThread = std::this_thread::get_id();
        }
        std::vector<std::uint16_t> image(kWidth * kHeight);
        while (_active) {
            while (_active && getAdaptorManager()->acquisitionPending()) cycle(image);
            std::this_thread::yield();
        }
    }

    void cycle(std::vector<std::uint16_t>& image) {
        imaqkit::IAdaptorManager* manager = getAdaptorManager();
        // Runs once per cycle, before the image is drawn and whether or not the frame is wanted.
        manager->frameCycleHook();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) image[y * kWidth + x] = pixel(_sample, x, y);
        }
        if (manager->frameIsWanted()) {
            int x, y, w, h;
            manager->readRoi(x, y, w, h);
            imaqkit::IHostFrame* frame = manager->engine()->newFrame(getFrameType(), w, h);
            // The source is the full 8 by 4 image, while the frame has only the size of the
            // region. x and y say where the region starts.
            frame->fillImage(image.data(), kWidth, kHeight, x, y);
            frame->stampTime(imaqkit::getCurrentTime());
            manager->engine()->deliverFrame(frame);
        }
        // Unwanted frames are counted and numbered too, so the sample numbers in delivered frames
        // can have gaps.
        manager->countFrame();
        ++_sample;
    }

    imaqkit::IDeviceInfo* _device;
    const char* _formatName;
    // Copied at construction, so later changes to config() do not alter how this adaptor starts or
    // closes.
    const Config _config;
    std::atomic<bool> _active{false};
    std::thread _thread;
    // Not reset by startCapture(): after a restart the numbering goes on where it stopped.
    std::uint64_t _sample = 0;
};

inline void initialize() {}
inline void uninitialize() {}

inline void availHW(imaqkit::IHardwareCatalog* catalog) {
    imaqkit::IDeviceInfo* device = catalog->createDevice(1, "Tiny Device");
    device->setDeviceOption(false);
    imaqkit::IFormatRecord* format = device->createFormat(0, "MONO16");
    // This is the object that Adaptor::format() gets back through adaptorData() to learn the size.
    format->attachAdaptorData(new Format());
    device->addFormat(format, true);
    catalog->addDevice(device);
}

inline void deviceAttributes(const imaqkit::IDeviceInfo*, const char*, imaqkit::IPropertyBuilder* builder,
                             imaqkit::ISourceCatalog* sources) {
    sources->addSource("input1", 1);
    sources->addSource("input2", 2);
    imaqkit::PropertyHandle label = builder->newStringProperty("Label", "none");
    builder->registerProperty(label);
    // The values 3 and 7 are neither consecutive nor zero-based, so a list position cannot pass
    // for a value.
    imaqkit::PropertyHandle mode = builder->newEnumProperty("Mode", "Slow", 3);
    builder->appendEnumValue(mode, "Medium", 7);
    builder->setReadOnlyMode(mode, "whileRunning");
    builder->registerProperty(mode);
    imaqkit::PropertyHandle serial = builder->newStringProperty("Serial", "T-1");
    builder->setReadOnlyMode(serial, "always");
    builder->registerProperty(serial);
    // The stored text differs from the "computed N" of the get function, which shows where a value
    // that was read came from.
    builder->registerProperty(builder->newStringProperty("Computed", "stored"));
}

inline imaqkit::IAdaptor* createInstance(imaqkit::IEngine* engine, imaqkit::IDeviceInfo* device,
                                         const char* formatName) {
    return new Adaptor(engine, device, formatName);
}

inline standin::AdaptorLibrary library() {
    return standin::AdaptorLibrary("tiny", &initialize, &uninitialize, &availHW, &deviceAttributes, &createInstance);
}

}  // namespace tiny
}  // namespace
