/*
 * Appends a JSON document to one string while a stack tracks the open objects and arrays. Value
 * writes the separator and indentation before a value; Key does so for a whole pair and sets a
 * flag so that the value after it adds none. Callers must balance Begin and End and give a key
 * before each value in an object, since nothing here checks that.
 */
#include "tools/cli/json.h"

#include "platform/platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that the bytes of UTF-8 sequences count as 0x80 and up and pass through
    // unchanged instead of looking like control characters.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void JsonWriter::Value() {
    if (levels.empty()) return;
    Level& level = levels.back();
    if (level.object && keyed) {
        keyed = false;
        return;  // the key wrote the separator
    }
    // Tests the count before raising it: the first value gets no comma, the second does.
    if (level.count++) out += oneLine ? ", " : ",";
    out += Break();
}

std::string JsonWriter::Break() const { return oneLine ? "" : "\n" + std::string(2 * levels.size(), ' '); }

void JsonWriter::Close(char bracket) {
    const bool empty = levels.back().count == 0;
    // Popped before the break, so that the bracket lines up with the line that opened it; an empty
    // container closes at once, as in [].
    levels.pop_back();
    if (!empty) out += Break();
    out += bracket;
}

JsonWriter& JsonWriter::BeginObject() {
    Value();
    out += "{";
    levels.push_back({true, 0});
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Value();
    out += "[";
    levels.push_back({false, 0});
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(const std::string& key) {
    Level& level = levels.back();
    if (level.count++) out += oneLine ? ", " : ",";
    out += Break() + JsonQuote(key) + ": ";
    keyed = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& text) {
    Value();
    out += JsonQuote(text);
    return *this;
}

JsonWriter& JsonWriter::Number(long long value) {
    Value();
    out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Real(double value, int decimals) {
    // Null calls Value itself, so this test comes first or the separator would be written twice.
    if (!std::isfinite(value)) return Null();
    Value();
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    out += text;
    return *this;
}

JsonWriter& JsonWriter::Float(float value) {
    if (!std::isfinite(value)) return Null();
    Value();
    char text[32] = {};
    // Nine digits are enough for a float: 0.1f reads back at six, a third only at eight, as
    // 0.33333334.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    out += text;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Value();
    out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Value();
    out += "null";
    return *this;
}

}  // namespace cli
