#include "tools/host/debug_lines.h"

#include "platform/diagnostics.h"

#include <cstring>

namespace vhost {

namespace {
DiagnosticCollector* collector = nullptr;
}

std::string DiagnosticLine::operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

bool ParseDiagnosticLine(const std::string& text, DiagnosticLine* out) {
    const size_t prefix = std::strlen(diag::kLinePrefix);
    if (text.compare(0, prefix, diag::kLinePrefix) != 0) return false;
    DiagnosticLine line;
    line.text = text;
    size_t i = prefix;
    while (i < text.size() && text[i] != ' ') line.event += text[i++];
    if (line.event.empty()) return false;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        std::string key;
        while (i < text.size() && text[i] != '=' && text[i] != ' ') key += text[i++];
        if (i >= text.size() || text[i] != '=') return false;
        ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '\\' && i < text.size()) {
                    value += text[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed) return false;
        } else {
            while (i < text.size() && text[i] != ' ') value += text[i++];
        }
        line.fields[key] = value;
    }
    *out = std::move(line);
    return true;
}

DiagnosticCollector::DiagnosticCollector() {
    collector = this;
    handle = AddVectoredExceptionHandler(1, &DiagnosticCollector::Handler);
}

DiagnosticCollector::~DiagnosticCollector() {
    if (handle) RemoveVectoredExceptionHandler(handle);
    collector = nullptr;
}

LONG CALLBACK DiagnosticCollector::Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 && collector) {
        const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (text) collector->Add(text, length ? length - 1 : std::strlen(text));  // the length counts the terminator
    }
    return EXCEPTION_CONTINUE_SEARCH;  // the platform's own handling goes on
}

void DiagnosticCollector::Add(const char* text, size_t length) {
    const std::string message(text, strnlen(text, length));
    std::vector<DiagnosticLine> parsed;
    for (size_t start = 0; start < message.size();) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string one = message.substr(start, end - start);
        start = end + 1;
        if (!one.empty() && one.back() == '\r') one.pop_back();
        DiagnosticLine line;
        if (ParseDiagnosticLine(one, &line)) parsed.push_back(std::move(line));
    }
    if (parsed.empty()) return;
    ScopedLock hold(&lock);
    for (auto& line : parsed) lines.push_back(std::move(line));
}

std::vector<DiagnosticLine> DiagnosticCollector::Take() {
    ScopedLock hold(&lock);
    std::vector<DiagnosticLine> taken;
    taken.swap(lines);
    return taken;
}

std::vector<DiagnosticLine> DiagnosticCollector::Take(const std::string& event) {
    ScopedLock hold(&lock);
    std::vector<DiagnosticLine> taken, kept;
    for (auto& line : lines) (line.event == event ? taken : kept).push_back(std::move(line));
    lines.swap(kept);
    return taken;
}

}  // namespace vhost
