// Collects the adapter's diagnostic lines ("Quorvel Ostrane: <event> k=v ...")
// from this process's debug output, the way a debug-output viewer sees them:
// a vectored handler that reads each debug output exception and passes it on.
// Each debug-output call is one message of its own: what a plug-in writes
// without a line end, or another thread writes meanwhile, is never joined to
// an adapter line.
#pragma once

#include "platform/locks.h"
#include "platform/platform.h"

#include <map>
#include <string>
#include <vector>

namespace vhost {

struct DiagnosticLine {
    std::string event;
    std::map<std::string, std::string> fields;  // values unquoted
    std::string text;                            // the line as sent, without its line end

    // The field's value, or empty.
    std::string operator[](const std::string& key) const;
};

// Parses one line; false when it is not a diagnostic line of the adapter.
bool ParseDiagnosticLine(const std::string& text, DiagnosticLine* out);

// One collector at a time per process; it collects from every thread while it lives.
class DiagnosticCollector {
public:
    DiagnosticCollector();
    ~DiagnosticCollector();
    DiagnosticCollector(const DiagnosticCollector&) = delete;
    DiagnosticCollector& operator=(const DiagnosticCollector&) = delete;

    // The lines seen since the last Take (or since construction), oldest first.
    std::vector<DiagnosticLine> Take();
    // Those of one event only; the others stay for a later Take.
    std::vector<DiagnosticLine> Take(const std::string& event);

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info);
    // One debug-output call's text; each of its lines that is the adapter's is kept.
    void Add(const char* text, size_t length);

    void* handle = nullptr;
    CriticalSection lock;
    std::vector<DiagnosticLine> lines;
};

}  // namespace vhost
