// The timeline editor's requests, checked before anything is done with them:
// who may ask (the Host, the Origin and the token) and what a JSON request
// says. Pure functions of their arguments, safe on any thread; nothing here
// does I/O but randomToken, which reads the system's random source.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/editor_server.h"
#include "sync/timeline_text.h"

namespace editor {

using json = nlohmann::json;

// The largest request body and WebSocket message: an edit of every key of a
// large timeline at once fits.
inline constexpr std::size_t messageLimit = 4 << 20;
// JSON nested deeper is refused before it is parsed: the library copies,
// prints and compares values recursively.
inline constexpr std::size_t depthLimit = 32;
// The longest piece of a request a message quotes, and the longest message.
inline constexpr std::size_t quoteLimit = 64;
inline constexpr std::size_t messageQuoteLimit = 512;

// A request that is not what the protocol says: it gets an error and changes nothing.
struct BadRequest {
    std::string message;
};
// A well-formed change the timeline cannot take: the page shows why.
struct Refused {
    std::string message;
};

// ---- who may ask

// 32 hexadecimal digits from the system's random source.
std::string randomToken();
// Compares in time independent of where the first difference is.
bool sameToken(const std::string& given, const std::string& token);
// The value of a query parameter of a target ("/ws?token=..."), "" without it.
std::string queryValue(const std::string& target, const std::string& name);
std::string pathOf(const std::string& target);

// What a request's header says about who sends it.
struct Caller {
    std::string host;
    std::optional<std::string> origin;
    std::string target;
    std::string tokenHeader; // X-Editor-Token, "" without it
};
struct AccessRefusal {
    int status; // 401 or 403
    std::string message;
};
// Why the server on 127.0.0.1:port refuses the caller, if it does: a Host or
// Origin of another address, or (data: a request that reads or changes
// anything) a missing or wrong token.
std::optional<AccessRefusal> accessRefusal(const Caller& caller, int port, const std::string& token, bool data);

// ---- what a request says

// Text from a request as a message quotes it: at most quoteLimit bytes.
std::string quotedPart(const std::string& text);
// A request's JSON; BadRequest when it is not JSON or nests deeper than depthLimit.
json parseRequest(std::string_view text);
// A member of an object; BadRequest without it.
const json& member(const json& object, const char* name);
std::string stringOf(const json& value, const char* what);
// A finite number; BadRequest for anything else.
double numberOf(const json& value, const char* what);
// The changes of an "edit" request's "ops". BadRequest when malformed;
// Refused for a value no track holds (as the compiler refuses it).
std::vector<KeyEdit> editsOf(const json& ops);
// The transport key of a "transport" request's action; BadRequest for none.
Transport transportOf(const std::string& action);

// The reply to a request: its id when that is a number or a short string,
// the message cut at messageQuoteLimit bytes.
json reply(const json& request, bool ok, const std::string& message = "");
// The name a log line gives a request: its type, or "a request".
std::string requestName(const json& request);
// The message's text; bytes that are no UTF-8 (in a compiler's message about
// the file) become U+FFFD instead of an exception.
std::string textOf(const json& message);

} // namespace editor
