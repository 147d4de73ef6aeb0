#include "HostileScript.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace hostile {

namespace {

// ---- the file format

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch == '\r') out += "\\r";
        else if (ch == '\n') out += "\\n";
        else if (ch == '\\') out += "\\\\";
        else if (ch < 0x20 || ch >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        } else out += char(ch);
    }
    return out;
}

int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                if (i + 2 >= text.size()) return false;
                const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
                if (high < 0 || low < 0) return false;
                out += char(high * 16 + low);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

bool fromHex(const std::string& hex, std::string& out) {
    out.clear();
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out += char(high * 16 + low);
    }
    return true;
}

// ---- the seed stream

std::vector<std::string> readPackets(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the seed stream " + path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> packets;
    for (std::size_t at = 0; at + 2 <= all.size();) {
        const std::size_t length = (std::size_t(std::uint8_t(all[at])) << 8) | std::uint8_t(all[at + 1]);
        if (at + 2 + length > all.size() || length < 12) throw std::runtime_error("a broken seed stream " + path);
        packets.push_back(all.substr(at + 2, length));
        at += 2 + length;
    }
    return packets;
}

void put16(std::string& packet, std::size_t at, unsigned value) {
    packet[at] = char((value >> 8) & 0xff);
    packet[at + 1] = char(value & 0xff);
}
void put32(std::string& packet, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) packet[at + std::size_t(i)] = char((value >> (24 - 8 * i)) & 0xff);
}
unsigned get16(const std::string& packet, std::size_t at) {
    return (unsigned(std::uint8_t(packet[at])) << 8) | std::uint8_t(packet[at + 1]);
}
std::uint32_t get32(const std::string& packet, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | std::uint8_t(packet[at + std::size_t(i)]);
    return value;
}

std::string interleaved(int channel, const std::string& packet) {
    std::string frame = "$";
    frame += char(channel);
    frame += char((packet.size() >> 8) & 0xff);
    frame += char(packet.size() & 0xff);
    return frame + packet;
}

constexpr int kFrameMilliseconds = 33;
constexpr const char* kSession = "5eed0f1e";

const char* const kDepthCaps =
    "video/x-raw, format=(string)GRAY16_LE, width=(int)16, height=(int)8, framerate=(fraction)30/1";

std::string base64(const std::string& text) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out = encoded;
    g_free(encoded);
    return out;
}

std::string sdpFor(const std::string& device) {
    std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=hostile\r\nt=0 0\r\na=control:*\r\na=range:npt=now-\r\n";
    if (device == "color")
        sdp += "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
               "a=fmtp:96 packetization-mode=1;profile-level-id=42c00a\r\n";
    else
        sdp += "m=application 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 X-GST/90000\r\n"
               "a=fmtp:96 caps=" + base64(kDepthCaps) + ";capsversion=0\r\n";
    return sdp + "a=control:stream=0\r\na=framerate:30\r\n";
}

std::string describeAnswer(const std::string& sdp) {
    return "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\nContent-Base: {base}/\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// ---- seeded choices, the same on every system

class Random {
public:
    explicit Random(std::uint64_t seed) : _state(seed) {}
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : std::size_t(next() % bound); }
    template <typename T>
    const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

private:
    std::uint64_t _state;
};

std::vector<std::size_t> stepsOf(const Script& script, Step::Kind kind) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < script.steps.size(); ++i)
        if (script.steps[i].kind == kind) at.push_back(i);
    return at;
}

Step* answerTo(Script& script, const std::string& method) {
    for (Step& step : script.steps)
        if (step.kind == Step::Kind::Answer && step.method == method) return &step;
    return nullptr;
}

// The header line `name` of an answer, replaced by `line` (removed when
// empty); false when the answer has no such line.
bool replaceHeader(std::string& answer, const std::string& name, const std::string& line) {
    const std::size_t at = answer.find("\r\n" + name + ":");
    if (at == std::string::npos) return false;
    const std::size_t end = answer.find("\r\n", at + 2);
    answer.replace(at + 2, end + 2 - (at + 2), line.empty() ? "" : line + "\r\n");
    return true;
}

const std::vector<std::string> kGarbage = {
    "", " ", "-1", "0", "4294967296", "18446744073709551616", "99999999999999999999999", "\x01\x02\xff",
    std::string(600, 'A'), std::string(70000, 'B'), "%s%s%n", "1;2;3;;;", "\r", "=", "a=b=c", "\xc3\x28"};

std::string garbage(Random& random) { return random.pick(kGarbage); }

// Each mutation changes the script and says what it did.
using Mutation = std::function<std::string(Script&, Random&)>;

std::string mutateStatus(Script& script, Random& random) {
    static const std::vector<std::string> statuses = {
        "RTSP/1.0 100 Continue", "RTSP/1.0 204 No Content", "RTSP/1.0 301 Moved\r\nLocation: {base}",
        "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"\"", "RTSP/1.0 404 Not Found",
        "RTSP/1.0 454 Session Not Found", "RTSP/1.0 500 Internal Server Error", "RTSP/2.0 200 OK",
        "HTTP/1.1 200 OK", "RTSP/1.0 999 What", "RTSP/1.0 abc", "RTSP/1.0", "garbage"};
    auto answers = stepsOf(script, Step::Kind::Answer);
    Step& answer = script.steps[random.pick(answers)];
    const std::string status = random.pick(statuses);
    answer.bytes.replace(0, answer.bytes.find("\r\n"), status);
    return "the status line of the " + answer.method + " answer: " + escaped(status);
}

std::string mutateHeader(Script& script, Random& random) {
    auto answers = stepsOf(script, Step::Kind::Answer);
    Step& answer = script.steps[random.pick(answers)];
    const std::size_t end = answer.bytes.find("\r\n\r\n");
    std::vector<std::size_t> lines;
    for (std::size_t at = answer.bytes.find("\r\n"); at < end; at = answer.bytes.find("\r\n", at + 2))
        lines.push_back(at + 2);
    if (lines.empty()) return "no header line to change";
    const std::size_t line = random.pick(lines);
    const std::size_t lineEnd = answer.bytes.find("\r\n", line);
    switch (random.below(4)) {
        case 0:
            answer.bytes.erase(line, lineEnd + 2 - line);
            return "a header line of the " + answer.method + " answer removed";
        case 1:
            answer.bytes.insert(line, answer.bytes.substr(line, lineEnd + 2 - line));
            return "a header line of the " + answer.method + " answer twice";
        case 2: {
            const std::string value = garbage(random);
            answer.bytes.replace(line, lineEnd - line,
                                 answer.bytes.substr(line, answer.bytes.find(':', line) + 1 - line) + value);
            return "a header value of the " + answer.method + " answer: " + escaped(value.substr(0, 40));
        }
        default: {
            const std::string value = garbage(random);
            answer.bytes.insert(line, value + "\r\n");
            return "a line put into the " + answer.method + " answer: " + escaped(value.substr(0, 40));
        }
    }
}

std::string mutateContentLength(Script& script, Random& random) {
    Step* describe = answerTo(script, "DESCRIBE");
    if (describe == nullptr) return "no DESCRIBE answer";
    const std::size_t body = describe->bytes.find("\r\n\r\n");
    const long size = body == std::string::npos ? 0 : long(describe->bytes.size() - body - 4);
    static const std::vector<long> deltas = {-1, 1, -10, 10, 100, 4096, 1 << 20};
    std::string value;
    switch (random.below(3)) {
        case 0: value = std::to_string(size + random.pick(deltas)); break;
        case 1: value = std::to_string(std::max(0L, size / 2)); break;
        default: value = garbage(random); break;
    }
    replaceHeader(describe->bytes, "Content-Length", "Content-Length: " + value);
    return "Content-Length of the description: " + escaped(value.substr(0, 40));
}

std::string mutateCSeq(Script& script, Random& random) {
    auto answers = stepsOf(script, Step::Kind::Answer);
    Step& answer = script.steps[random.pick(answers)];
    static const std::vector<std::string> values = {"0", "1", "-1", "{cseq}{cseq}", "65536", "2147483648"};
    const std::string value = random.below(2) == 0 ? random.pick(values) : garbage(random);
    replaceHeader(answer.bytes, "CSeq", random.below(5) == 0 ? "" : "CSeq: " + value);
    return "CSeq of the " + answer.method + " answer: " + escaped(value.substr(0, 40));
}

std::string mutateSession(Script& script, Random& random) {
    static const std::vector<std::string> values = {
        "", "x", std::string(300, 's'), std::string(kSession) + ";timeout=0", std::string(kSession) + ";timeout=-5",
        std::string(kSession) + ";timeout=99999999999", "other", ";timeout=60", std::string(kSession) + ";;;"};
    Step* answer = answerTo(script, random.below(2) == 0 ? "SETUP" : "PLAY");
    if (answer == nullptr) return "no answer with a session";
    const std::string value = random.below(3) == 0 ? garbage(random) : random.pick(values);
    replaceHeader(answer->bytes, "Session", random.below(5) == 0 ? "" : "Session: " + value);
    return "Session of the " + answer->method + " answer: " + escaped(value.substr(0, 40));
}

std::string mutateSdp(Script& script, Random& random) {
    Step* describe = answerTo(script, "DESCRIBE");
    if (describe == nullptr) return "no description";
    const std::size_t body = describe->bytes.find("\r\n\r\n") + 4;
    std::string sdp = describe->bytes.substr(body);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < sdp.size();) {
        const std::size_t end = sdp.find("\r\n", at);
        lines.push_back(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? sdp.size() : end + 2;
    }
    if (lines.empty()) return "an empty description";
    const std::size_t line = random.below(lines.size());
    std::string what;
    switch (random.below(5)) {
        case 0:
            what = "removed: " + lines[line];
            lines.erase(lines.begin() + long(line));
            break;
        case 1:
            what = "twice: " + lines[line];
            lines.insert(lines.begin() + long(line), lines[line]);
            break;
        case 2: {
            static const std::vector<std::string> replacements = {
                "m=video 0 RTP/AVP 97", "m=video 99999 RTP/AVP 96", "m=application 0 RTP/SAVP 96", "m=video 0 RTP/AVP",
                "a=rtpmap:96 H264/0", "a=rtpmap:96 H264/-1", "a=rtpmap:96 X-GST/90000", "a=rtpmap:96 H265/90000",
                "a=rtpmap:96", "a=fmtp:96 sprop-parameter-sets=Z0LAKNo=,!!!!;packetization-mode=2",
                "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=AAAA,AAAA",
                "a=fmtp:96 caps=" + base64("video/x-raw,format=GRAY16_LE,width=0,height=-1") + ";capsversion=0",
                "a=fmtp:96 caps=" + base64("application/x-foo") + ";capsversion=9", "a=fmtp:96 caps=####",
                "a=control:rtsp://127.0.0.1:1/elsewhere", "a=control:", "a=framerate:0", "c=IN IP4 255.255.255.255",
                "a=range:npt=5-1", "a=rtcp-fb:96 nack pli", "b=AS:-1"};
            what = "replaced: " + lines[line];
            lines[line] = random.pick(replacements);
            break;
        }
        case 3:
            what = "garbled: " + lines[line];
            lines[line] = lines[line].substr(0, random.below(lines[line].size() + 1)) + garbage(random);
            break;
        default:
            what = "cut after line " + std::to_string(line);
            lines.resize(line + 1);
            lines.back() = lines.back().substr(0, random.below(lines.back().size() + 1));
            break;
    }
    sdp.clear();
    for (const std::string& kept : lines) sdp += kept + "\r\n";
    const std::string head = describe->bytes.substr(0, body);
    describe->bytes = head + sdp;
    replaceHeader(describe->bytes, "Content-Length", "Content-Length: " + std::to_string(sdp.size()));
    return "a line of the description " + escaped(what.substr(0, 80));
}

std::string mutateTransport(Script& script, Random& random) {
    Step* setup = answerTo(script, "SETUP");
    if (setup == nullptr) return "no SETUP answer";
    static const std::vector<std::string> values = {
        "RTP/AVP/TCP;unicast;interleaved=2-3", "RTP/AVP/TCP;unicast;interleaved=255-0",
        "RTP/AVP/TCP;unicast;interleaved=1-0", "RTP/AVP/TCP;unicast;interleaved=-1", "RTP/AVP/TCP;unicast",
        "RTP/AVP;unicast;client_port=1-2;server_port=3-4", "RTP/AVP/UDP;multicast;destination=127.0.0.1;port=0-1",
        "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=zzzz", "RTP/SAVP/TCP;interleaved=0-1", "RTP/AVP/TCP;interleaved=0"};
    const std::string value = random.below(3) == 0 ? garbage(random) : random.pick(values);
    replaceHeader(setup->bytes, "Transport", random.below(6) == 0 ? "" : "Transport: " + value);
    return "Transport of the SETUP answer: " + escaped(value.substr(0, 60));
}

// A few frames, picked at random, changed by `change`.
std::string mutateFrames(Script& script, Random& random, const std::string& what,
                         const std::function<void(std::string&, Random&)>& change) {
    auto frames = stepsOf(script, Step::Kind::Frame);
    if (frames.empty()) return "no frames";
    const std::size_t count = 1 + random.below(3);
    std::string which;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = random.pick(frames);
        change(script.steps[at].bytes, random);
        which += " " + std::to_string(at);
    }
    return what + " of steps" + which;
}

void fixLength(std::string& frame) {
    if (frame.size() >= 4) put16(frame, 2, unsigned(frame.size() - 4) & 0xffff);
}

std::string mutateChannel(Script& script, Random& random) {
    return mutateFrames(script, random, "interleaved channel", [](std::string& frame, Random& r) {
        static const std::vector<int> channels = {1, 2, 3, 255, 128};
        frame[1] = char(r.pick(channels));
    });
}

std::string mutateLength(Script& script, Random& random) {
    return mutateFrames(script, random, "interleaved length", [](std::string& frame, Random& r) {
        static const std::vector<unsigned> lengths = {0, 1, 11, 12, 0xffff, 0x8000};
        const unsigned length = r.below(2) == 0 ? r.pick(lengths) : unsigned(frame.size() - 4 + r.below(9)) - 4;
        put16(frame, 2, length & 0xffff);
    });
}

std::string mutateRtpHeader(Script& script, Random& random) {
    return mutateFrames(script, random, "RTP header", [](std::string& frame, Random& r) {
        if (frame.size() < 16) return;
        switch (r.below(5)) {
            case 0: frame[4] = char(std::uint8_t(frame[4]) ^ (1u << r.below(8))); break;   // version, P, X, CC
            case 1: frame[5] = char(std::uint8_t(frame[5]) ^ (1u << r.below(8))); break;   // marker, type
            case 2: put16(frame, 6, unsigned(r.next()) & 0xffff); break;                  // sequence
            case 3: put32(frame, 8, std::uint32_t(r.next())); break;                      // time
            default: frame[4] = char(std::uint8_t(frame[4]) | 0x2f); break;               // padding, 15 CSRCs
        }
    });
}

std::string mutatePayload(Script& script, Random& random) {
    const bool colour = script.device == "color";
    return mutateFrames(script, random, "RTP payload", [colour](std::string& frame, Random& r) {
        if (frame.size() <= 16) return;
        const std::size_t payload = 16, size = frame.size() - payload;
        switch (r.below(4)) {
            case 0:  // the first payload byte: the NAL unit type, or the flags of the GStreamer payload
                frame[payload] = char(colour ? (std::uint8_t(frame[payload]) & 0xe0) | r.below(32) : r.next());
                break;
            case 1:  // the second: the fragment header, a first aggregated size, the event type
                if (size > 1) frame[payload + 1] = char(r.next());
                break;
            case 2:  // the fragment offset of the GStreamer payload, or any four bytes
                if (size >= 8) put32(frame, payload + 4, std::uint32_t(r.next()) >> (r.below(2) * 24));
                break;
            default:
                for (int i = 0; i < 4; ++i) frame[payload + r.below(size)] = char(r.next());
                break;
        }
    });
}

// The depth stream's caps travel in its first packets (flag 0x80).
std::string mutateInBandCaps(Script& script, Random& random) {
    if (script.device != "depth") return mutatePayload(script, random);
    std::vector<std::size_t> withCaps;
    for (std::size_t at : stepsOf(script, Step::Kind::Frame))
        if (script.steps[at].bytes.size() > 24 && (std::uint8_t(script.steps[at].bytes[16]) & 0x80) != 0)
            withCaps.push_back(at);
    if (withCaps.empty()) return "no in-band caps";
    std::string& frame = script.steps[random.pick(withCaps)].bytes;
    const std::size_t capsAt = 16 + 8;
    static const std::vector<std::string> texts = {
        "video/x-raw, format=(string)GRAY16_LE, width=(int)0, height=(int)8",
        "video/x-raw, format=(string)GRAY16_LE, width=(int)65536, height=(int)65536, framerate=(fraction)30/1",
        "video/x-raw, format=(string)RGB, width=(int)16, height=(int)8", "video/x-raw, format=(string)GRAY16_LE",
        "application/x-rtp", "video/x-raw(memory:GLMemory), format=(string)GRAY16_LE, width=(int)16, height=(int)8",
        "video/x-raw, format=(string)GRAY16_LE, width=(int)16, height=(int)8, stride=(int)-1", "((((", ""};
    switch (random.below(3)) {
        case 0: {  // new caps of the same length, padded or cut
            const std::size_t old = std::min(frame.size() - capsAt - 1, std::size_t(std::uint8_t(frame[capsAt])));
            std::string text = random.pick(texts);
            text.resize(old, ' ');
            frame.replace(capsAt + 1, old, text);
            return "in-band caps: " + escaped(text.substr(0, 60));
        }
        case 1:
            frame[capsAt] = char(random.next() | (random.below(2) == 0 ? 0x80 : 0));
            return "in-band caps length";
        default:
            frame[capsAt + 1 + random.below(frame.size() - capsAt - 1)] = char(random.next());
            return "a byte of the in-band caps";
    }
}

std::string mutateTruncate(Script& script, Random& random) {
    return mutateFrames(script, random, "packet cut", [](std::string& frame, Random& r) {
        static const std::vector<std::size_t> keep = {0, 1, 11, 12, 13, 14, 20};
        const std::size_t packet = r.below(2) == 0 ? r.pick(keep) : r.below(frame.size() - 4);
        frame.resize(4 + std::min(packet, frame.size() - 4));
        if (r.below(4) != 0) fixLength(frame);  // else the length still promises more
    });
}

std::string mutateOrder(Script& script, Random& random) {
    auto frames = stepsOf(script, Step::Kind::Frame);
    if (frames.size() < 2) return "too few frames";
    const std::size_t at = random.pick(frames);
    switch (random.below(4)) {
        case 0: script.steps.erase(script.steps.begin() + long(at)); return "step " + std::to_string(at) + " removed";
        case 1:
            script.steps.insert(script.steps.begin() + long(at), script.steps[at]);
            return "step " + std::to_string(at) + " twice";
        case 2:
            std::swap(script.steps[at].bytes, script.steps[random.pick(frames)].bytes);
            return "step " + std::to_string(at) + " swapped";
        default: {
            std::string empty = script.steps[at].bytes.substr(0, std::min<std::size_t>(16, script.steps[at].bytes.size()));
            fixLength(empty);
            script.steps.insert(script.steps.begin() + long(at), Step{Step::Kind::Frame, "", empty, 0});
            return "an empty packet before step " + std::to_string(at);
        }
    }
}

std::string mutateConnection(Script& script, Random& random) {
    auto frames = stepsOf(script, Step::Kind::Frame);
    if (frames.empty()) return "no frames";
    const std::size_t at = random.pick(frames);
    if (random.below(2) == 0) {
        script.steps.insert(script.steps.begin() + long(at), Step{Step::Kind::Close, "", "", 0});
        return "the module closes before step " + std::to_string(at);
    }
    const int ms = int(500 + random.below(6000));
    script.steps.insert(script.steps.begin() + long(at), Step{Step::Kind::Pause, "", "", ms});
    return "the module pauses " + std::to_string(ms) + " ms before step " + std::to_string(at);
}

}  // namespace

std::string Script::text() const {
    std::ostringstream out;
    for (const std::string& note : notes) out << "# " << note << "\n";
    out << "device " << device << "\n";
    if (expectFrames) out << "expect frames\n";
    if (!pending.empty()) out << "pending " << pending << "\n";
    if (repeat != 1) out << "repeat " << repeat << "\n";
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Kind::Answer: out << "answer " << step.method << " " << escaped(step.bytes) << "\n"; break;
            case Step::Kind::Frame: out << "frame " << hexOf(step.bytes) << "\n"; break;
            case Step::Kind::Pause: out << "pause " << step.milliseconds << "\n"; break;
            case Step::Kind::Close: out << "close\n"; break;
        }
    }
    return out.str();
}

Script Script::parse(const std::string& text) {
    Script script;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            script.notes.push_back(line.substr(line.find_first_not_of("# ") == std::string::npos
                                                   ? line.size()
                                                   : line.find_first_not_of("# ")));
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        bool ok = true;
        if (word == "device") {
            script.device = rest;
            ok = rest == "color" || rest == "depth";
        } else if (word == "answer") {
            const std::size_t gap = rest.find(' ');
            Step step{Step::Kind::Answer, rest.substr(0, gap), "", 0};
            ok = gap != std::string::npos && unescaped(rest.substr(gap + 1), step.bytes);
            script.steps.push_back(step);
        } else if (word == "frame") {
            Step step{Step::Kind::Frame, "", "", 0};
            ok = fromHex(rest, step.bytes);
            script.steps.push_back(step);
        } else if (word == "pause") {
            script.steps.push_back(Step{Step::Kind::Pause, "", "", std::atoi(rest.c_str())});
        } else if (word == "expect") {
            script.expectFrames = rest == "frames";
            ok = script.expectFrames;
        } else if (word == "repeat") {
            script.repeat = std::atoi(rest.c_str());
            ok = script.repeat >= 1 && script.repeat <= 1000;
        } else if (word == "pending") {
            script.pending = rest;
            ok = !rest.empty();
        } else if (word == "close") {
            script.steps.push_back(Step{Step::Kind::Close, "", "", 0});
        } else {
            ok = false;
        }
        if (!ok) throw std::runtime_error("script line " + std::to_string(number) + " cannot be read: " + line.substr(0, 80));
    }
    return script;
}

Script Script::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

void Script::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text();
    if (!out) throw std::runtime_error("cannot write " + path);
}

Script wellBehaved(const std::string& device, const std::string& seedsDir, int loops) {
    const std::vector<std::string> packets = readPackets(seedsDir + "/" + device + ".rtp");
    Script script;
    script.device = device;
    const std::string session = std::string("Session: ") + kSession;
    auto answer = [&](const char* method, const std::string& text) {
        script.steps.push_back(Step{Step::Kind::Answer, method, text, 0});
    };
    answer("OPTIONS", "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, "
                      "GET_PARAMETER, SET_PARAMETER\r\n\r\n");
    answer("DESCRIBE", describeAnswer(sdpFor(device)));
    answer("SETUP", "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + session +
                        ";timeout=60\r\n\r\n");
    const unsigned firstSequence = get16(packets.front(), 2);
    const std::uint32_t firstTime = get32(packets.front(), 4);
    answer("PLAY", "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + session + "\r\nRange: npt=now-\r\nRTP-Info: url={base}/stream=0;seq=" +
                       std::to_string(firstSequence) + ";rtptime=" + std::to_string(firstTime) + "\r\n\r\n");
    answer("GET_PARAMETER", "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + session + "\r\n\r\n");
    answer("TEARDOWN", "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n" + session + "\r\n\r\n");

    const std::uint32_t span = get32(packets.back(), 4) - firstTime + 90000 / 30;
    for (int loop = 0; loop < loops; ++loop) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            std::string packet = packets[i];
            put16(packet, 2, (get16(packet, 2) + unsigned(loop * packets.size())) & 0xffff);
            put32(packet, 4, get32(packet, 4) + std::uint32_t(loop) * span);
            script.steps.push_back(Step{Step::Kind::Frame, "", interleaved(0, packet), 0});
            const bool marker = (std::uint8_t(packet[1]) & 0x80) != 0;
            if (marker) script.steps.push_back(Step{Step::Kind::Pause, "", "", kFrameMilliseconds});
        }
    }
    return script;
}

Script generate(std::uint64_t seed, const std::string& seedsDir) {
    Random random(seed);
    const std::string device = random.below(2) == 0 ? "color" : "depth";
    Script script = wellBehaved(device, seedsDir, 8);
    static const std::vector<Mutation> mutations = {
        mutateStatus,   mutateHeader,  mutateContentLength, mutateCSeq,      mutateSession,
        mutateSdp,      mutateSdp,     mutateTransport,     mutateChannel,   mutateLength,
        mutateRtpHeader, mutatePayload, mutatePayload,      mutateInBandCaps, mutateInBandCaps,
        mutateTruncate, mutateTruncate, mutateOrder,        mutateConnection};
    script.notes.push_back("seed " + std::to_string(seed));
    const std::size_t count = 1 + random.below(3);
    for (std::size_t i = 0; i < count; ++i) script.notes.push_back(random.pick(mutations)(script, random));
    return script;
}

}  // namespace hostile
