// Reads a fuzz input front to back as little-endian fields of fixed widths,
// so that a seed can be written by hand (tests/fuzz/make_seeds.py) and every
// byte a mutation changes lands in one known field. Past the end every field
// reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : _data(data), _left(size) {}

    template <class T>
    T take() {
        unsigned char bytes[sizeof(T)] = {};
        const std::size_t n = _left < sizeof(T) ? _left : sizeof(T);
        if (n > 0) std::memcpy(bytes, _data, n);
        _data += n;
        _left -= n;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    std::uint8_t u8() { return take<std::uint8_t>(); }
    std::uint16_t u16() { return take<std::uint16_t>(); }
    std::uint32_t u32() { return take<std::uint32_t>(); }
    std::uint64_t u64() { return take<std::uint64_t>(); }
    std::int8_t i8() { return take<std::int8_t>(); }
    std::int16_t i16() { return take<std::int16_t>(); }
    std::int32_t i32() { return take<std::int32_t>(); }
    std::int64_t i64() { return take<std::int64_t>(); }

    // Up to `most` bytes as text; a zero byte ends it early.
    std::string text(std::size_t most) {
        std::string out;
        const std::size_t length = u8() % (most + 1);
        for (std::size_t i = 0; i < length && _left > 0; ++i) {
            const char c = static_cast<char>(u8());
            if (c == '\0') break;
            out.push_back(c);
        }
        return out;
    }

    bool empty() const { return _left == 0; }

private:
    const std::uint8_t* _data;
    std::size_t _left;
};
