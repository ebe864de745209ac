/*
 * Turns JSON text into a tree of Json values by recursive descent: ParseJson clears the caller's
 * value, puts a Reader over the text, and the Reader takes one value and then insists that only
 * white space follows. Its methods share one position, which moves forward only, and one reason
 * for failure, to which the position is joined at the end. The lookups search an object's members
 * in their order and give a shared null value for a missing key, so lookups can be chained without
 * a check at each step.
 */
#include "tests/cli/json_reader.h"

#include <cstdlib>

namespace clitest {

namespace {

// Holds a reference to the text, so the text must outlive the Reader. The position is not set
// back, so one Reader serves one document.
class Reader {
public:
    explicit Reader(const std::string& text) : s(text) {}

    // The place reported is where reading stopped: for "1 2" the number ends at 1, the space is
    // skipped, and the failure reads "text after the value at 2".
    bool Document(Json& value, std::string& failure) {
        if (!Value(value, 0)) {
            failure = error + " at " + std::to_string(at);
            return false;
        }
        Space();
        if (at != s.size()) {
            failure = "text after the value at " + std::to_string(at);
            return false;
        }
        return true;
    }

private:
    void Space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
    }
    // Answers false so that callers can write `return Fail(...)`. A later call replaces the reason
    // of an earlier one.
    bool Fail(const char* why) {
        error = why;
        return false;
    }
    // compare() stops at the end of the text, so a cut "tru" is a mismatch. What follows the word
    // is left to the caller: "nullx" fails as text after the value.
    bool Word(const char* word) {
        const std::string w = word;
        if (s.compare(at, w.size(), w) != 0) return Fail("unknown word");
        at += w.size();
        return true;
    }
    // Four hex digits reach 0xFFFF at most, so three bytes are enough. 0xE9 takes the middle
    // branch and becomes C3 A9.
    static void Utf8(unsigned code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool String(std::string& out) {
        if (s[at] != '"') return Fail("no string");
        ++at;
        while (at < s.size()) {
            // Unsigned, because the bytes of UTF-8 sequences are 0x80 and above; as a signed char
            // they would be negative and be refused as control characters.
            const unsigned char c = s[at++];
            if (c == '"') return true;
            if (c < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as a string not
            // closed.
            if (at >= s.size()) break;
            const char e = s[at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (at + 4 > s.size()) return Fail("short \\u escape");
                char* end = nullptr;
                const std::string hex = s.substr(at, 4);
                const unsigned code = std::strtoul(hex.c_str(), &end, 16);
                // The conversion stops at the first character that is no hex digit, so anything
                // left over makes the escape bad.
                if (*end) return Fail("bad \\u escape");
                at += 4;
                Utf8(code, out);
                break;
            }
            default: return Fail("bad escape");
            }
        }
        return Fail("string not closed");
    }
    // The first character decides the type. The outermost value has depth 0, and the limit keeps
    // deeply nested text from using up the stack.
    bool Value(Json& v, int depth) {
        if (depth > 64) return Fail("too deep");
        Space();
        if (at >= s.size()) return Fail("no value");
        const char c = s[at];
        // A new Json is already null, so only the word needs checking; `false` below relies on the
        // default in the same way.
        if (c == 'n') return Word("null");
        if (c == 't') {
            v.type = Json::Type::Bool;
            v.boolean = true;
            return Word("true");
        }
        if (c == 'f') {
            v.type = Json::Type::Bool;
            return Word("false");
        }
        if (c == '"') {
            v.type = Json::Type::String;
            return String(v.text);
        }
        if (c == '[') {
            v.type = Json::Type::Array;
            ++at;
            Space();
            // The empty array is settled here because the loop demands a value each time round;
            // "[1,]" therefore fails at the bracket.
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back(), depth + 1)) return false;
                Space();
                if (at < s.size() && s[at] == ',') { ++at; continue; }
                if (at < s.size() && s[at] == ']') return ++at, true;
                return Fail("no , or ] in an array");
            }
        }
        if (c == '{') {
            v.type = Json::Type::Object;
            ++at;
            Space();
            if (at < s.size() && s[at] == '}') return ++at, true;
            for (;;) {
                Space();
                std::string key;
                // The reason String gave is replaced by "no key" here.
                if (at >= s.size() || !String(key)) return Fail("no key");
                Space();
                if (at >= s.size() || s[at] != ':') return Fail("no : after a key");
                ++at;
                // Members are kept in the order of the text, repeated keys included; the lookups
                // find the first of them.
                v.members.emplace_back(key, Json());
                if (!Value(v.members.back().second, depth + 1)) return false;
                Space();
                if (at < s.size() && s[at] == ',') { ++at; continue; }
                if (at < s.size() && s[at] == '}') return ++at, true;
                return Fail("no , or } in an object");
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* start = s.c_str() + at;
            char* end = nullptr;
            v.type = Json::Type::Number;
            v.number = std::strtod(start, &end);
            if (end == start) return Fail("bad number");
            at += end - start;
            return true;
        }
        return Fail("unexpected character");
    }

    const std::string& s;
    size_t at = 0;
    std::string error;
};

// Lives as long as the program, so the references operator[] hands out stay valid.
const Json kNull;

}  // namespace

// Tells a missing key from a member whose value is null, which operator[] answers alike.
bool Json::Has(const std::string& key) const {
    for (const auto& [k, v] : members)
        if (k == key) return true;
    return false;
}

const Json& Json::operator[](const std::string& key) const {
    for (const auto& [k, v] : members)
        if (k == key) return v;
    return kNull;
}

// On failure the value holds whatever was read up to that point.
bool ParseJson(const std::string& text, Json& value, std::string& error) {
    value = Json();
    return Reader(text).Document(value, error);
}

}  // namespace clitest
