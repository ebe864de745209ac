// Reads the JSON the command-line host writes, strictly: one value, nothing
// after it, strings as UTF-8.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace clitest {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;                              // of an array
    std::vector<std::pair<std::string, Json>> members;    // of an object, in order

    bool Has(const std::string& key) const;
    // The member, or a null value when there is none.
    const Json& operator[](const std::string& key) const;
    bool IsNull() const { return type == Type::Null; }
};

// False with the reason (and the place) when the text is no JSON.
bool ParseJson(const std::string& text, Json& value, std::string& error);

}  // namespace clitest
