#include "tools/host/system_message.h"

namespace vhost {

std::string SystemMessage(DWORD code) {
    // Read wide and written as UTF-8, as the command-line host writes every text.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    const int bytes = n && text ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr,
                                                      nullptr)
                                : 0;
    if (bytes > 0) {
        message.resize(bytes);
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), message.data(), bytes, nullptr, nullptr);
    }
    if (text) LocalFree(text);
    // One line, without the closing full stop: it goes inside a sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : message + " (" + number + ")";
}

}  // namespace vhost
