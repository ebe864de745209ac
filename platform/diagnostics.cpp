/*
 * Builds one diagnostic line in a fixed buffer and hands it to a sink or to the debug output. The
 * constructor writes the prefix and the event, the field methods append to them, and Emit ends the
 * line and sends it. All characters go through Put, which drops what finds no room and raises a
 * flag; a field notes the length before its first character, so Undo can take it back as a whole.
 * Result and exception codes get their names from constant tables searched in order. The sink
 * pointer is the only state that lines share.
 */
#include "platform/diagnostics.h"

#include <cstring>

namespace diag {

namespace {

// Where the lines go instead of the debug output channel, when set.
LineSink volatile lineSink = nullptr;

// Codes are held unsigned so that signed HRESULT values and DWORD exception codes compare in the
// same form.
struct Named {
    unsigned long code;
    const char* name;
};

// The # operator takes the argument as it is spelt, before macro expansion, so the row for E_FAIL
// holds its number and the text "E_FAIL". A code without a macro needs a row written by hand.
#define NAMED(code) {static_cast<unsigned long>(code), #code}

constexpr Named kResults[] = {
    NAMED(S_OK),
    NAMED(S_FALSE),
    NAMED(E_NOTIMPL),
    NAMED(E_NOINTERFACE),
    NAMED(E_POINTER),
    NAMED(E_ABORT),
    NAMED(E_FAIL),
    NAMED(E_UNEXPECTED),
    NAMED(E_ACCESSDENIED),
    NAMED(E_OUTOFMEMORY),
    NAMED(E_INVALIDARG),
    NAMED(E_HANDLE),
    NAMED(CLASS_E_NOAGGREGATION),
    NAMED(CLASS_E_CLASSNOTAVAILABLE),
    NAMED(REGDB_E_CLASSNOTREG),
    NAMED(CO_E_NOTINITIALIZED),
    NAMED(CO_E_CLASSSTRING),
    NAMED(CO_E_ERRORINDLL),
    NAMED(CO_E_DLLNOTFOUND),
    NAMED(STG_E_INVALIDFUNCTION),
    NAMED(STG_E_MEDIUMFULL),
    NAMED(VFW_E_INVALIDMEDIATYPE),
    NAMED(VFW_E_INVALIDSUBTYPE),
    NAMED(VFW_E_NEED_OWNER),
    NAMED(VFW_E_ENUM_OUT_OF_SYNC),
    NAMED(VFW_E_ALREADY_CONNECTED),
    NAMED(VFW_E_FILTER_ACTIVE),
    NAMED(VFW_E_NO_TYPES),
    NAMED(VFW_E_NO_ACCEPTABLE_TYPES),
    NAMED(VFW_E_INVALID_DIRECTION),
    NAMED(VFW_E_NOT_CONNECTED),
    NAMED(VFW_E_NO_ALLOCATOR),
    NAMED(VFW_E_RUNTIME_ERROR),
    NAMED(VFW_E_BUFFER_NOTSET),
    NAMED(VFW_E_BUFFER_OVERFLOW),
    NAMED(VFW_E_BADALIGN),
    NAMED(VFW_E_ALREADY_COMMITTED),
    NAMED(VFW_E_BUFFERS_OUTSTANDING),
    NAMED(VFW_E_NOT_COMMITTED),
    NAMED(VFW_E_SIZENOTSET),
    NAMED(VFW_E_NO_CLOCK),
    NAMED(VFW_E_NO_SINK),
    NAMED(VFW_E_NO_INTERFACE),
    NAMED(VFW_E_NOT_FOUND),
    NAMED(VFW_E_CANNOT_CONNECT),
    NAMED(VFW_E_CANNOT_RENDER),
    NAMED(VFW_E_CHANGING_FORMAT),
    NAMED(VFW_E_NOT_STOPPED),
    NAMED(VFW_E_NOT_PAUSED),
    NAMED(VFW_E_NOT_RUNNING),
    NAMED(VFW_E_WRONG_STATE),
    NAMED(VFW_E_START_TIME_AFTER_END),
    NAMED(VFW_E_INVALID_RECT),
    NAMED(VFW_E_TYPE_NOT_ACCEPTED),
    NAMED(VFW_E_SAMPLE_REJECTED),
    NAMED(VFW_E_SAMPLE_REJECTED_EOS),
    NAMED(VFW_E_DUPLICATE_NAME),
    NAMED(VFW_E_TIMEOUT),
    NAMED(VFW_E_INVALID_FILE_FORMAT),
    NAMED(VFW_E_SAMPLE_TIME_NOT_SET),
    NAMED(VFW_E_MEDIA_TIME_NOT_SET),
    NAMED(VFW_E_NO_TIME_FORMAT_SET),
    NAMED(VFW_E_NOT_IN_GRAPH),
    NAMED(VFW_E_UNSUPPORTED_AUDIO),
    NAMED(VFW_E_UNSUPPORTED_STREAM),
    NAMED(VFW_E_CIRCULAR_GRAPH),
    NAMED(VFW_E_NOT_ALLOWED_TO_SAVE),
    NAMED(VFW_E_TIME_ALREADY_PASSED),
    NAMED(VFW_E_ALREADY_CANCELLED),
    NAMED(VFW_E_CORRUPT_GRAPH_FILE),
    NAMED(VFW_E_ADVISE_ALREADY_SET),
    NAMED(VFW_E_STATE_CHANGED),
    NAMED(VFW_E_NO_MODEX_AVAILABLE),
    NAMED(VFW_E_NO_ADVISE_SET),
    NAMED(VFW_E_NO_FULLSCREEN),
    NAMED(VFW_E_IN_FULLSCREEN_MODE),
    NAMED(VFW_E_UNKNOWN_FILE_TYPE),
    NAMED(VFW_E_CANNOT_LOAD_SOURCE_FILTER),
    NAMED(VFW_E_FILE_TOO_SHORT),
    NAMED(VFW_E_INVALID_FILE_VERSION),
    NAMED(VFW_E_INVALID_CLSID),
    NAMED(VFW_E_INVALID_MEDIA_TYPE),
    NAMED(VFW_E_NO_TRANSPORT),
    NAMED(VFW_E_BAD_KEY),
    NAMED(VFW_S_NO_MORE_ITEMS),
    NAMED(VFW_S_PARTIAL_RENDER),
    NAMED(VFW_S_NO_STOP_TIME),
    NAMED(VFW_S_STATE_INTERMEDIATE),
    NAMED(VFW_S_CANT_CUE),
    NAMED(VFW_S_STREAM_OFF),
    // Errors of the system passed on as results.
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070003, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)"},
    {0x8007007E, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {0x8007007F, "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    {0x800700C1, "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
    {0x80070459, "HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)"},
    {0x80070490, "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)"},
};

// The codes of the DMO interfaces, which share their numbers with filter codes:
// an answer of a DMO is named from here first.
constexpr Named kDmoResults[] = {
    NAMED(DMO_E_INVALIDSTREAMINDEX),
    NAMED(DMO_E_INVALIDTYPE),
    NAMED(DMO_E_TYPE_NOT_SET),
    NAMED(DMO_E_NOTACCEPTING),
    NAMED(DMO_E_TYPE_NOT_ACCEPTED),
    NAMED(DMO_E_NO_MORE_ITEMS),
};

constexpr Named kExceptions[] = {
    NAMED(EXCEPTION_ACCESS_VIOLATION),
    NAMED(EXCEPTION_IN_PAGE_ERROR),
    NAMED(EXCEPTION_ILLEGAL_INSTRUCTION),
    NAMED(EXCEPTION_NONCONTINUABLE_EXCEPTION),
    NAMED(EXCEPTION_ARRAY_BOUNDS_EXCEEDED),
    NAMED(EXCEPTION_FLT_DENORMAL_OPERAND),
    NAMED(EXCEPTION_FLT_DIVIDE_BY_ZERO),
    NAMED(EXCEPTION_FLT_INEXACT_RESULT),
    NAMED(EXCEPTION_FLT_INVALID_OPERATION),
    NAMED(EXCEPTION_FLT_OVERFLOW),
    NAMED(EXCEPTION_FLT_STACK_CHECK),
    NAMED(EXCEPTION_FLT_UNDERFLOW),
    NAMED(EXCEPTION_INT_DIVIDE_BY_ZERO),
    NAMED(EXCEPTION_INT_OVERFLOW),
    NAMED(EXCEPTION_PRIV_INSTRUCTION),
    NAMED(EXCEPTION_STACK_OVERFLOW),
    NAMED(STATUS_STACK_BUFFER_OVERRUN),
    {0xE06D7363, "CPP_EXCEPTION"},  // a C++ throw of Microsoft's compiler
    {0x20474343, "GCC_EXCEPTION"},  // a C++ throw of GCC's runtime
};

#undef NAMED

// Searches from the top, so the first row wins if a code is listed twice. The answer is a string
// literal and never null, so callers can print it or keep the pointer.
template <size_t N>
const char* Lookup(const Named (&table)[N], unsigned long code) {
    for (const Named& entry : table)
        if (entry.code == code) return entry.name;
    return "unknown";
}

// The low `count` hex digits of value, upper case, into out; answers count.
int WriteHex(char* out, unsigned long value, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The highest digit comes first: with count 4 the shifts are 12, 8, 4 and 0, so 0x1A2B gives
    // "1A2B". No terminator is written.
    for (int i = 0; i < count; ++i) out[i] = kDigits[(value >> ((count - 1 - i) * 4)) & 0xF];
    return count;
}

bool NeedsQuotes(const char* value) {
    if (!*value) return true;
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // for a control character.
    for (const char* p = value; *p; ++p)
        if (*p == ' ' || *p == '"' || *p == '\\' || *p == '=' || static_cast<unsigned char>(*p) < 0x20) return true;
    return false;
}

}  // namespace

// The cast keeps the bits: E_FAIL is negative as an HRESULT and becomes 0x80004005, the form the
// table holds.
const char* ResultName(HRESULT result) { return Lookup(kResults, static_cast<unsigned long>(result)); }
const char* ExceptionName(DWORD code) { return Lookup(kExceptions, code); }
// A number can stand in both tables: 0x80040201 is DMO_E_INVALIDSTREAMINDEX here but
// VFW_E_INVALIDSUBTYPE in ResultName. The miss is recognised by the text "unknown", so that word
// must stay the same as in Lookup.
const char* DmoResultName(HRESULT result) {
    const char* name = Lookup(kDmoResults, static_cast<unsigned long>(result));
    return std::strcmp(name, "unknown") != 0 ? name : ResultName(result);
}

// The event is written without quoting or escaping, so it has to be a bare token.
Line::Line(const char* event) {
    Put(kLinePrefix);
    Put(event ? event : "");
}

// The length never passes kRoom, which is 638 for the 640-byte buffer, so Emit finds its two
// places. The flag stays up until Undo clears it, so one check after several Puts is enough.
void Line::Put(char c) {
    if (length < kRoom)
        text[length++] = c;
    else
        full = true;
}

void Line::Put(const char* s) {
    while (*s) Put(*s++);
}

void Line::Key(const char* key) {
    Put(' ');
    Put(key);
    Put('=');
}

// The digits have no terminator, so they go out one by one and not as a string.
void Line::Hex(unsigned long value) {
    char digits[8];
    WriteHex(digits, value, 8);
    Put("0x");
    for (char c : digits) Put(c);
}

// The mark must be the length from before the field's leading space; otherwise part of the field
// would stay in the line.
bool Line::Undo(int mark) {
    if (!full) return false;
    length = mark;  // a field that does not fit is left out whole
    full = false;
    return true;
}

Line& Line::Text(const char* key, const char* value) {
    if (!value) value = "";
    const int mark = length;
    Key(key);
    if (Undo(mark)) return *this;
    // A plain value that is too long for the rest of the line also goes on to the quoted form,
    // where it can be cut.
    if (!NeedsQuotes(value) && length + static_cast<int>(std::strlen(value)) <= kRoom) {
        Put(value);
        return *this;
    }
    // Quoted, and closed even when the value has to be cut: the line stays readable.
    if (length + 2 > kRoom) {
        length = mark;
        return *this;
    }
    Put('"');
    for (const char* p = value; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool escaped = c == '"' || c == '\\';
        // An escaped character is counted with its backslash, so the pair is never split. With 630
        // characters after the key, a plain value of 20 is cut to 6: the opening quote makes 631,
        // the six characters 637 and the closing quote 638.
        if (length + (escaped ? 2 : 1) + 1 > kRoom) break;  // the closing quote keeps its place
        if (escaped) Put('\\');
        Put(c < 0x20 ? '?' : *p);  // no line breaks inside a line
    }
    Put('"');
    return *this;
}

Line& Line::Number(const char* key, long long value) {
    const int mark = length;
    Key(key);
    char digits[24];
    int n = 0;
    // Subtracting in unsigned arithmetic also works for the lowest long long, whose positive
    // counterpart does not fit the signed type.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    // Digits are collected lowest first and written backwards: -120 collects 0, 2, 1 and prints
    // "-120". The loop runs at least once, so zero prints "0".
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) Put('-');
    while (n) Put(digits[--n]);
    // One check at the end covers key, sign and digits, so a number is never shown with digits
    // missing.
    Undo(mark);
    return *this;
}

Line& Line::YesNo(const char* key, bool value) { return Text(key, value ? "yes" : "no"); }

Line& Line::ClassId(const char* key, const GUID& id) {
    // Braces, four hyphens and 32 hex digits make 38 characters, plus the terminator. None of them
    // calls for quotes, so Text writes the id bare when it fits.
    char out[39];
    int n = 0;
    auto hex = [&](unsigned long value, int count) { n += WriteHex(out + n, value, count); };
    out[n++] = '{';
    hex(id.Data1, 8);
    out[n++] = '-';
    hex(id.Data2, 4);
    out[n++] = '-';
    hex(id.Data3, 4);
    out[n++] = '-';
    hex(id.Data4[0], 2);
    hex(id.Data4[1], 2);
    out[n++] = '-';
    for (int i = 2; i < 8; ++i) hex(id.Data4[i], 2);
    out[n++] = '}';
    out[n] = 0;
    return Text(key, out);
}

// Writes two fields with separate marks: without room for the code the name is not tried, but a
// code that fits stays even if the name is cut or left out.
Line& Line::Result(HRESULT result) {
    const int mark = length;
    Key(key::kCode);
    Hex(static_cast<unsigned long>(result));
    if (Undo(mark)) return *this;
    return Text(key::kAnswer, ResultName(result));
}

Line& Line::DmoResult(HRESULT result) {
    const int mark = length;
    Key("code");
    Hex(static_cast<unsigned long>(result));
    if (Undo(mark)) return *this;
    return Text("answer", DmoResultName(result));
}

Line& Line::Exception(DWORD code) {
    const int mark = length;
    Key(key::kCode);
    Hex(code);
    if (Undo(mark)) return *this;
    return Text(key::kAnswer, ExceptionName(code));
}

void Line::Emit() {
    // kRoom keeps the last two places for these.
    text[length] = '\n';
    text[length + 1] = 0;
    // The pointer is read once, so the test and the call use the same value even if another thread
    // changes the sink in between. The sink gets a pointer into this object and must copy the text
    // to keep it.
    if (LineSink sink = lineSink)
        sink(text);
    else
        OutputDebugStringA(text);
}

// Does not wait for calls under way: a thread that has already read the old sink may still call it
// after this returns, so the old function must remain callable.
void SetLineSink(LineSink sink) { lineSink = sink; }

}  // namespace diag
