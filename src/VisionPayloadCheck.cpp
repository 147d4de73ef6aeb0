#include "VisionPayloadCheck.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <cstddef>
#include <cstdint>

#include "VisionElements.h"

namespace vision {

namespace {

using Bytes = const std::uint8_t*;

// NAL unit types of the payload header (RFC 6184, 5.2 and 5.4).
constexpr unsigned STAP_A = 24;
constexpr unsigned FU_A = 28;
constexpr unsigned NAL_TYPE_MASK = 0x1f;
constexpr std::uint8_t FU_START = 0x80;
constexpr std::uint8_t FU_END = 0x40;

// Every unit of an aggregation packet has its 16-bit size, is not empty and
// lies inside the packet; there is at least one.
bool wholeAggregationUnits(Bytes payload, std::size_t size) {
    std::size_t at = 1;
    if (at == size) return false;
    while (at < size) {
        if (size - at < 2) return false;
        const std::size_t unit = (std::size_t(payload[at]) << 8) | payload[at + 1];
        at += 2;
        if (unit == 0 || unit > size - at) return false;
        at += unit;
    }
    return true;
}

// Single NAL units (1 to 23), aggregation packets of the non-interleaved
// mode (STAP-A) and fragments (FU-A). The others belong to the interleaved
// mode (STAP-B, MTAP16, MTAP24, FU-B), which the stream never uses, or are
// undefined (0, 30, 31).
bool validH264Payload(Bytes payload, std::size_t size) {
    if (size == 0) return false;
    const unsigned type = payload[0] & NAL_TYPE_MASK;
    if (type >= 1 && type <= 23) return true;
    if (type == STAP_A) return wholeAggregationUnits(payload, size);
    if (type == FU_A) {
        // A fragment that both starts and ends its unit would be a single NAL unit.
        return size >= 2 && (payload[1] & (FU_START | FU_END)) != (FU_START | FU_END);
    }
    return false;
}

// The payload header is eight bytes: flags (caps present, caps version,
// delta unit), the event type, two zero bytes and the 32-bit offset of this
// fragment in its unit. A unit that begins with caps or an event begins
// with their length, seven bits a byte, the high bit set on every byte but
// the last.
constexpr std::size_t GST_HEADER = 8;
constexpr std::uint8_t GST_CAPS_PRESENT = 0x80;

// The in-band caps or event of a unit that this one packet holds whole
// (offset 0, marker set) end inside the packet.
bool inBandLengthFits(Bytes payload, std::size_t size) {
    std::size_t at = GST_HEADER;
    std::uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
        if (at == size || shift > 28) return false;
        const std::uint8_t byte = payload[at++];
        length |= std::uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return length <= size - at;
}

bool validGstPayload(Bytes payload, std::size_t size, bool marker) {
    if (size <= GST_HEADER) return false;
    const bool withCapsOrEvent = (payload[0] & GST_CAPS_PRESENT) != 0 || payload[1] != 0;
    const bool wholeUnit = marker && payload[4] == 0 && payload[5] == 0 && payload[6] == 0 && payload[7] == 0;
    return !(withCapsOrEvent && wholeUnit) || inBandLengthFits(payload, size);
}

}  // namespace

VisionPayloadCheck VisionPayloadCheck::forDepayloader(GstElement* depayloader) {
    if (elementIs(depayloader, Element::H264Depayloader)) return VisionPayloadCheck(Format::H264);
    if (elementIs(depayloader, Element::GstDepayloader)) return VisionPayloadCheck(Format::GstPayload);
    return VisionPayloadCheck(Format::Unchecked);
}

bool VisionPayloadCheck::accepts(GstBuffer* packet) const {
    if (_format == Format::Unchecked) return true;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp)) return false;
    const auto payload = static_cast<Bytes>(gst_rtp_buffer_get_payload(&rtp));
    const std::size_t size = gst_rtp_buffer_get_payload_len(&rtp);
    const bool valid = _format == Format::H264 ? validH264Payload(payload, size)
                                               : validGstPayload(payload, size, gst_rtp_buffer_get_marker(&rtp));
    gst_rtp_buffer_unmap(&rtp);
    return valid;
}

}  // namespace vision
