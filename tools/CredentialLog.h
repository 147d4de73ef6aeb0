// GStreamer's log, as the tools print it, with credentials hidden: at its
// most detailed levels GStreamer prints every RTSP request it sends, with
// its Authorization header, and a user who shares a log to show a fault
// should not share the module's password with it.
#pragma once

#include <string>
#include <vector>

namespace tools {

// What stands in the log for anything hidden.
constexpr const char* HIDDEN = "<hidden>";

// What a line must not show: the password in the clear, percent-encoded as
// in a URL, and as Basic authentication sends it (base64 of "user:password");
// empty when there is no password.
std::vector<std::string> secretFormsOf(const std::string& userName, const std::string& password);

// `line` with every Authorization header's credentials (after the scheme
// word), the password of every "scheme://user:password@" and every one of
// `secrets` replaced by HIDDEN.
std::string withCredentialsHidden(const std::string& line, const std::vector<std::string>& secrets);

// Replaces GStreamer's default log function by one that prints the same
// lines, to the same place (standard error, or the file GST_DEBUG_FILE
// names), with credentials hidden. Call once, before GStreamer is
// initialised, so that no line goes out before it; `secrets` as from
// secretFormsOf.
void hideCredentialsInGStreamerLog(std::vector<std::string> secrets);

}  // namespace tools
