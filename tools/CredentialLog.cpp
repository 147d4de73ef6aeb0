#include "CredentialLog.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

bool isTerminator(char c) { return c == '\'' || c == '\r' || c == '\n' || c == '\\'; }

// Whatever stands between a header's name and its value, in the forms
// GStreamer prints requests: "Authorization: Basic ..." as sent, and
// "key: 'Authorization', value: 'Basic ...'" in its message dumps.
std::size_t skipToValue(const std::string& line, std::size_t at) {
    for (;;) {
        while (at < line.size() && std::strchr(" \t:'\",=", line[at]) != nullptr) ++at;
        if (line.compare(at, 5, "value") != 0) return at;
        at += 5;
    }
}

std::size_t endOfValue(const std::string& line, std::size_t at) {
    while (at < line.size() && !isTerminator(line[at])) ++at;
    return at;
}

void hideAuthorizationValues(std::string& line) {
    static const std::string name = "authorization";
    std::size_t from = 0;
    for (;;) {
        auto found = std::search(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), name.begin(), name.end(),
                                 [](char a, char b) { return g_ascii_tolower(a) == b; });
        if (found == line.end()) return;
        std::size_t at = skipToValue(line, static_cast<std::size_t>(found - line.begin()) + name.size());
        // The scheme word ("Basic", "Digest") tells what was hidden.
        std::size_t scheme = at;
        while (scheme < line.size() && g_ascii_isalpha(line[scheme])) ++scheme;
        if (scheme < line.size() && line[scheme] == ' ') at = scheme + 1;
        const std::size_t end = endOfValue(line, at);
        if (end > at) line.replace(at, end - at, HIDDEN);
        from = at + std::strlen(HIDDEN);
        if (from > line.size()) return;
    }
}

// "scheme://user:password@host": the password goes, the user stays.
void hideUrlPasswords(std::string& line) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t scheme = line.find("://", from);
        if (scheme == std::string::npos) return;
        const std::size_t start = scheme + 3;
        std::size_t end = start;
        while (end < line.size() && std::strchr("/?# \t'\"<>\r\n", line[end]) == nullptr) ++end;
        from = end;
        const std::size_t at = line.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < start) continue;
        const std::size_t colon = line.find(':', start);
        if (colon == std::string::npos || colon >= at || colon + 1 == at) continue;
        line.replace(colon + 1, at - colon - 1, HIDDEN);
        from = colon + 1 + std::strlen(HIDDEN);
    }
}

void hideSecrets(std::string& line, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
            line.replace(at, secret.size(), HIDDEN);
            at += std::strlen(HIDDEN);
        }
    }
}

void addForm(std::vector<std::string>& forms, gchar* form) {
    if (form != nullptr && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.emplace_back(form);
    g_free(form);
}

struct LogSink {
    FILE* out = stderr;
    std::vector<std::string> secrets;
};

void logWithCredentialsHidden(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function,
                              gint line, GObject* object, GstDebugMessage* message, gpointer data) {
    if (level > gst_debug_category_get_threshold(category)) return;
    const auto* sink = static_cast<const LogSink*>(data);
    gchar* text = gst_debug_log_get_line(category, level, file, function, line, object, message);
    if (text == nullptr) return;
    const std::string hidden = withCredentialsHidden(text, sink->secrets);
    g_free(text);
    std::fputs(hidden.c_str(), sink->out);
    std::fflush(sink->out);
}

FILE* logDestination() {
    const char* path = std::getenv("GST_DEBUG_FILE");
    if (path == nullptr || *path == '\0') return stderr;
    FILE* file = std::fopen(path, "w");
    return file != nullptr ? file : stderr;
}

}  // namespace

std::vector<std::string> secretFormsOf(const std::string& userName, const std::string& password) {
    std::vector<std::string> forms;
    if (password.empty()) return forms;
    // The longest first, so that no shorter form cuts a longer one apart.
    const std::string basic = userName + ":" + password;
    addForm(forms, g_base64_encode(reinterpret_cast<const guchar*>(basic.data()), basic.size()));
    addForm(forms, g_strdup(password.c_str()));
    addForm(forms, g_uri_escape_string(password.c_str(), nullptr, FALSE));
    addForm(forms, g_uri_escape_string(password.c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_USERINFO, FALSE));
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

std::string withCredentialsHidden(const std::string& line, const std::vector<std::string>& secrets) {
    std::string hidden = line;
    hideSecrets(hidden, secrets);
    hideAuthorizationValues(hidden);
    hideUrlPasswords(hidden);
    return hidden;
}

void hideCredentialsInGStreamerLog(std::vector<std::string> secrets) {
    // Lives as long as the process: GStreamer may log until its very end.
    static LogSink sink;
    sink.secrets = std::move(secrets);
    sink.out = logDestination();
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(logWithCredentialsHidden, &sink, nullptr);
}

}  // namespace tools
