// A small JSON writer for the --json outputs: objects and arrays indented by
// two spaces, or all on one line, texts in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace cli {

class JsonWriter {
public:
    explicit JsonWriter(bool allOnOneLine = false) : oneLine(allOnOneLine) {}
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The key of the next value inside an object.
    JsonWriter& Key(const std::string& key);
    JsonWriter& String(const std::string& text);
    JsonWriter& Number(long long value);
    // With that many decimals; null when it is not finite.
    JsonWriter& Real(double value, int decimals);
    // A float in the fewest digits that give it back exactly (0.1, not 0.100000001).
    JsonWriter& Float(float value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The document, with a line end after it.
    std::string Text() const { return out + "\n"; }

private:
    void Value();  // separator and indentation before a value
    void Close(char bracket);
    std::string Break() const;  // a line end and the indentation, or nothing on one line
    struct Level {
        bool object;
        int count;
    };
    std::vector<Level> levels;
    std::string out;
    bool keyed = false;
    bool oneLine;
};

// The JSON string literal of a UTF-8 text.
std::string JsonQuote(const std::string& text);

}  // namespace cli
