// The device properties, one row each: what the catalogue defines for the
// host (name, kind, values with their ids, initial value, read-only mode),
// where a new value goes in the adaptor's settings, what a set must pass, and
// how a read is answered. The catalogue (getDeviceAttributes), the wiring
// (VisionAdaptor::initDevice), the listeners and the adaptor's initial
// settings all walk this one table, so a property is one row here plus the
// field it is stored in (VisionSettings::Values).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "VisionAdaptorLink.h"
#include "VisionSettings.h"

namespace vision {

class VisionPropertyTable {
public:
    enum class Kind { Text, Enumeration };
    enum class ReadOnly { WhileRunning, Always };

    struct EnumValue {
        const char* name = nullptr;
        std::int64_t id = 0;
    };

    // What a post-set listener recorded of a new value: the text of a text
    // property, the value's id of an enumeration.
    struct Value {
        std::string text;
        std::int64_t id = 0;
    };

    using Store = void (*)(VisionSettings::Values& settings, const Value& value);
    using Accepts = bool (*)(const std::string& text);
    // Writes into `text` what a read of the property gives; false to give
    // nothing. `adaptor` is null once the adaptor has gone.
    using ReadBack = bool (*)(const VisionAdaptorLink::Adaptor* adaptor, std::string& text);

    static constexpr std::size_t MAX_ENUM_VALUES = 8;

    // A row, built field by field:
    //   Property::text("Name").initially("").readOnly(ReadOnly::WhileRunning).storedIn<&Values::name>()
    class Property {
    public:
        static constexpr Property text(const char* name) { return Property(name, Kind::Text); }
        static constexpr Property enumeration(const char* name) { return Property(name, Kind::Enumeration); }

        constexpr Property initially(const char* text) const {
            Property row = *this;
            row._initial_text = text;
            return row;
        }
        // Enumerations: the values in the order the host lists them; the
        // first is the initial one.
        template <typename Enum>
        constexpr Property value(const char* name, Enum id) const {
            Property row = *this;
            if (row._value_count == MAX_ENUM_VALUES) throw "more enumeration values than MAX_ENUM_VALUES";
            row._values[row._value_count++] = EnumValue{name, static_cast<std::int64_t>(id)};
            return row;
        }
        constexpr Property readOnly(ReadOnly mode) const {
            Property row = *this;
            row._read_only = mode;
            return row;
        }
        // The settings field a new value goes to: a text into a string, an
        // enumeration's id into its enum.
        template <auto Field>
        constexpr Property storedIn() const {
            Property row = *this;
            row._store = &storeInto<Field>;
            row._stored = true;
            return row;
        }
        // A set that `accepts` refuses is told with `refusal` (a format with
        // one "%s", the refused text) and leaves the settings as they were.
        constexpr Property accepting(Accepts accepts, const char* refusal) const {
            Property row = *this;
            row._accepts = accepts;
            row._refusal = refusal;
            row._checked = true;
            return row;
        }
        constexpr Property readBack(ReadBack readBack) const {
            Property row = *this;
            row._read_back = readBack;
            return row;
        }
        // A value that the device takes at once, so a set while it is open
        // needs no "close then reopen" warning.
        constexpr Property appliesAtOnce() const {
            Property row = *this;
            row._applies_at_once = true;
            return row;
        }

        constexpr const char* name() const { return _name; }
        constexpr Kind kind() const { return _kind; }
        constexpr const char* initialText() const { return _initial_text; }
        constexpr const EnumValue* valuesBegin() const { return _values.data(); }
        constexpr const EnumValue* valuesEnd() const { return _values.data() + _value_count; }
        constexpr std::size_t valueCount() const { return _value_count; }
        constexpr ReadOnly readOnlyMode() const { return _read_only; }
        constexpr const char* readOnlyText() const { return _read_only == ReadOnly::Always ? "always" : "whileRunning"; }
        // A property that nothing sets (a readout) gets no post-set listener.
        constexpr bool takesSets() const { return _stored; }
        constexpr bool checksSets() const { return _checked; }
        constexpr Store store() const { return _store; }
        constexpr Accepts accepts() const { return _accepts; }
        constexpr const char* refusal() const { return _refusal; }
        constexpr ReadBack readBackFunction() const { return _read_back; }
        // A set while the device is open takes effect only at the next open.
        constexpr bool needsReopen() const { return !_applies_at_once; }

    private:
        constexpr Property(const char* name, Kind kind) : _name(name), _kind(kind) {}

        template <typename T>
        struct FieldType;
        template <typename T>
        struct FieldType<T VisionSettings::Values::*> {
            using Type = T;
        };

        template <auto Field>
        static void storeInto(VisionSettings::Values& settings, const Value& value) {
            using Type = typename FieldType<decltype(Field)>::Type;
            if constexpr (std::is_same_v<Type, std::string>) {
                settings.*Field = value.text;
            } else {
                static_assert(std::is_enum_v<Type>, "an enumeration is stored in its enum");
                settings.*Field = static_cast<Type>(value.id);
            }
        }

        const char* _name;
        Kind _kind;
        const char* _initial_text = "";
        std::array<EnumValue, MAX_ENUM_VALUES> _values{};
        std::size_t _value_count = 0;
        ReadOnly _read_only = ReadOnly::WhileRunning;
        Store _store = nullptr;
        Accepts _accepts = nullptr;
        const char* _refusal = nullptr;
        ReadBack _read_back = nullptr;
        bool _applies_at_once = false;
        // Kept beside the pointers because the table's checks run as it is
        // compiled, and a sanitizing build takes no function's address for a
        // constant there.
        bool _stored = false;
        bool _checked = false;
    };

    struct Rows {
        const Property* first;
        std::size_t count;
        constexpr const Property* begin() const { return first; }
        constexpr const Property* end() const { return first + count; }
    };

    // In the order the catalogue defines them.
    static Rows all();
    // The row of `name` (exact, case-sensitive), or null.
    static const Property* find(const char* name);
    // Every stored field at its property's initial value.
    static VisionSettings::Values initialSettings();
    // A numeric IPv4 address in dotted-decimal form, as inet_pton reads it.
    static bool isValidIPv4(const std::string& address);
};

}  // namespace vision
