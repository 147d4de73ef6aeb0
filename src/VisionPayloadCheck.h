// What a depayloader can be handed: the RTP packets that can be a valid
// payload of its format, judged from the packet alone.
//
// GStreamer 1.22's depayloaders trust their input further than a module on
// a network deserves. rtph264depay reads the FU-A header of a fragmentation
// unit that has none (a one-byte payload) from beyond the packet, and the
// process may die of it; it posts an error for the interleaved packet types
// (MTAP), which tears the stream down. A packet that cannot be a valid
// payload is better lost than handed on: loss is something the stream copes
// with. The check reads only the RTP header and a few payload bytes.
#pragma once

#include <gst/gst.h>

namespace vision {

class VisionPayloadCheck {
public:
    enum class Format {
        Unchecked,  // a depayloader of another format: everything passes
        H264,       // rtph264depay, RFC 6184 packetization modes 0 and 1
        GstPayload  // rtpgstdepay, GStreamer's own payload
    };

    // The check for this depayloader's format.
    static VisionPayloadCheck forDepayloader(GstElement* depayloader);
    explicit VisionPayloadCheck(Format format) : _format(format) {}

    Format format() const { return _format; }
    // False for a packet that cannot be a valid payload of the format, and
    // for a buffer that is not an RTP packet at all.
    bool accepts(GstBuffer* packet) const;

private:
    Format _format;
};

}  // namespace vision
