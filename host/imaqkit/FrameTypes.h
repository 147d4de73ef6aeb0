#pragma once

namespace imaqkit {
namespace frametypes {

// Pixel layout of a host frame. The value encodes the layout for the host;
// adaptors pass it through unchanged.
enum FRAMETYPE : unsigned int {
    RGB24_PACKED = 0x01030000,  // 3 bytes a pixel, R G B
    MONO16 = 0x11010004,        // 2 bytes a pixel, little-endian
};

}  // namespace frametypes
}  // namespace imaqkit
