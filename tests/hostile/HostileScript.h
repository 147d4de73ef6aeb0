// What a hostile module says, step by step: its answer to each RTSP request
// and the bytes it sends on the connection once it has answered PLAY. A
// script is made from a seed (made again from the same seed, the same
// script) or read from a file, so that whatever a run found replays exactly.
//
// File format, one step a line; '#' starts a comment line:
//   device color|depth        the stream the plug-in is to open
//   answer METHOD TEXT        the answer to the next METHOD request; TEXT is
//                             escaped (\r \n \\ \xHH); "{cseq}" becomes the
//                             request's CSeq, "{base}" the stream's URL
//   frame HEX                 bytes sent as they are (an interleaved frame:
//                             '$', channel, 16-bit length, the packet)
//   pause MS                  a wait before the next frame
//   close                     the module closes the connection
//   expect frames             the host is to acquire frames (a kept case
//                             whose stream is whole but for its fault)
//   repeat N                  the frames and pauses go out N times over; each
//                             time after the first, the RTP packets among the
//                             frames go on in sequence number and time
//   pending TEXT              a kept case that the plug-in does not pass
//                             yet, and why; its test is skipped with TEXT
// The last answer of a method answers its later requests too; a method the
// script has no answer for gets a bare "200 OK".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

struct Step {
    enum class Kind { Answer, Frame, Pause, Close };
    Kind kind;
    std::string method;  // Answer: the request's method
    std::string bytes;   // Answer: the text; Frame: the bytes
    int milliseconds = 0;
};

struct Script {
    std::string device = "color";  // "color" or "depth"
    std::vector<std::string> notes;  // what the mutations did, kept as comments
    std::vector<Step> steps;
    bool expectFrames = false;
    int repeat = 1;
    std::string pending;  // why a kept case is not passed yet; empty when it is

    std::string text() const;
    // Throws std::runtime_error naming the line it cannot read.
    static Script parse(const std::string& text);
    static Script load(const std::string& path);
    void save(const std::string& path) const;
};

// A well-behaved module's script for `device`, its packets from the seed
// stream in `seedsDir` (DEVICE.rtp: RTP packets, each after its 16-bit
// length), sent `loops` times over with sequence numbers and times going on.
Script wellBehaved(const std::string& device, const std::string& seedsDir, int loops);

// The script of `seed`: a device, then one to three mutations of the
// well-behaved script of that device.
Script generate(std::uint64_t seed, const std::string& seedsDir);

}  // namespace hostile
