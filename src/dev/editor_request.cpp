/*
 * Judges who sends a request and turns its JSON into checked values. accessRefusal needs only the
 * header's fields; parseRequest bounds the nesting before the parser runs. The small readers
 * (member, stringOf, numberOf) throw BadRequest on a wrong shape, so editsOf and transportOf
 * return complete results or nothing. Refused is kept for a well-formed value that no track can
 * hold. reply and textOf then build the answer, also for a request that never parsed.
 */
#include "dev/editor_request.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>

#include "sync/timeline.h"

namespace editor {

namespace {

const std::vector<std::pair<std::string, Transport>> transportNames = {
    {"pause", Transport::Pause},
    {"beat", Transport::BeatForward},
    {"-beat", Transport::BeatBack},
    {"bar", Transport::BarForward},
    {"-bar", Transport::BarBack},
    {"next-cut", Transport::NextCut},
    {"previous-cut", Transport::PreviousCut},
    {"home", Transport::Home},
    {"loop", Transport::Loop},
};

// The deepest nesting of arrays and objects in a JSON text (strings skipped),
// counted without parsing it.
std::size_t nestingDepth(std::string_view text)
{
    // For [{"a":"]"}] the result is 2, as the bracket inside the string is skipped. Malformed text
    // is counted too, since this runs before the parser.
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The check for depth above 0 keeps a stray closing bracket from wrapping the unsigned
            // count to a huge value.
            --depth;
        }
    }
    return deepest;
}

int32_t rowOf(const json& value)
{
    // The parser stores non-negative integers as unsigned, so these are compared as uint64_t; read
    // as int64_t, a value above its maximum would turn negative and could pass. 3.0 is a float to
    // the library and is refused, while -1 passes.
    bool fits = value.is_number_unsigned()
        ? value.get<uint64_t>() <= INT32_MAX
        : value.is_number_integer() && value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX;
    if (!fits)
        throw BadRequest{"a row is a whole number"};
    return int32_t(value.get<int64_t>());
}

TimelineKey keyOf(const json& value)
{
    if (!value.is_object())
        throw BadRequest{"a key is an object"};
    double number = numberOf(member(value, "value"), "a key's value");
    int code = interpolationCode(stringOf(member(value, "interpolation"), "interpolation"));
    if (code < 0)
        throw BadRequest{"interpolation is one of hold, linear, smooth, ramp"};
    // As the compiler refuses it in the file: a number, but not one a track holds.
    std::optional<float> held = trackValue(number);
    // numberOf has already refused what is not finite, so this catches numbers such as 1e39, which
    // a double holds and a float does not.
    if (!held)
        throw Refused{"value out of range: " + json(number).dump()
                      + " (values are finite in single precision, at most 3.4028235e38)"};
    return {rowOf(member(value, "row")), *held, int8_t(code)};
}

} // namespace

std::string randomToken()
{
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        // Padding to eight digits keeps the length fixed: four parts make 32, even when a part
        // starts with zeros.
        std::snprintf(part, sizeof part, "%08x", unsigned(random()));
        token += part;
    }
    return token;
}

bool sameToken(const std::string& given, const std::string& token)
{
    if (given.size() != token.size())
        return false;
    // A differing bit, once set here, stays set, and the loop has no early exit. Only a length
    // mismatch returns sooner.
    unsigned difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= unsigned(given[i] ^ token[i]);
    return difference == 0;
}

std::string queryValue(const std::string& target, const std::string& name)
{
    std::size_t query = target.find('?');
    if (query == std::string::npos)
        return "";
    std::string rest = target.substr(query + 1);
    // With "a=1&token=ab" the first pass takes 0 to 3 and the second starts at 4 and ends at 12,
    // the size; start then becomes 13 and the loop stops. The first match wins, and the value is
    // returned without percent-decoding.
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = std::min(rest.find('&', start), rest.size());
        std::string pair = rest.substr(start, end - start);
        if (pair.starts_with(name + "="))
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return "";
}

std::string pathOf(const std::string& target)
{
    return target.substr(0, target.find('?'));
}

std::optional<AccessRefusal> accessRefusal(const Caller& caller, int port, const std::string& token, bool data)
{
    std::string suffix = ":" + std::to_string(port);
    if (caller.host != "127.0.0.1" + suffix && caller.host != "localhost" + suffix)
        return AccessRefusal{403, "Host is not this server's loopback address\n"};
    // A missing Origin passes, since browsers leave it out of some requests and other programs
    // need not send it; data requests still need the token.
    if (caller.origin && *caller.origin != "http://127.0.0.1" + suffix && *caller.origin != "http://localhost" + suffix)
        return AccessRefusal{403, "requests from other sites are refused\n"};
    if (data) {
        // A browser's WebSocket cannot set its own headers, so the query is read first and the
        // header is the fallback.
        std::string given = queryValue(caller.target, "token");
        if (given.empty())
            given = caller.tokenHeader;
        if (!sameToken(given, token))
            return AccessRefusal{401, "the editor's token is missing or wrong\n"};
    }
    return std::nullopt;
}

std::string quotedPart(const std::string& text)
{
    // The cut counts bytes and may split a UTF-8 character; textOf replaces the broken piece when
    // the message is sent.
    return text.size() <= quoteLimit ? text : text.substr(0, quoteLimit) + "...";
}

json parseRequest(std::string_view text)
{
    if (nestingDepth(text) > depthLimit)
        throw BadRequest{"JSON nested deeper than " + std::to_string(depthLimit)};
    // The false turns off the parser's exceptions: bad text yields a discarded value, tested next.
    json request = json::parse(text, nullptr, false);
    if (request.is_discarded())
        throw BadRequest{"not JSON"};
    return request;
}

const json& member(const json& object, const char* name)
{
    // find also returns end() when the value is no object, so that case is reported as missing.
    // The result refers into object, which must outlive it.
    auto found = object.find(name);
    if (found == object.end())
        throw BadRequest{std::string("missing \"") + name + "\""};
    return *found;
}

std::string stringOf(const json& value, const char* what)
{
    if (!value.is_string())
        throw BadRequest{std::string(what) + " is a string"};
    return value.get<std::string>();
}

double numberOf(const json& value, const char* what)
{
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw BadRequest{std::string(what) + " is a number"};
    return value.get<double>();
}

std::vector<KeyEdit> editsOf(const json& ops)
{
    if (!ops.is_array() || ops.empty())
        throw BadRequest{"\"ops\" is a list of changes"};
    // One bad change throws away the whole list, so a request is never half accepted.
    std::vector<KeyEdit> edits;
    for (const json& op : ops) {
        if (!op.is_object())
            throw BadRequest{"a change is an object"};
        std::string kind = stringOf(member(op, "op"), "op");
        std::string track = stringOf(member(op, "track"), "track");
        // "set" carries two rows, its own and the one inside its key; "add" has just the key's, so
        // its own is filled with 0.
        if (kind == "set")
            edits.push_back({KeyEdit::Set, track, rowOf(member(op, "row")), keyOf(member(op, "key"))});
        else if (kind == "add")
            edits.push_back({KeyEdit::Add, track, 0, keyOf(member(op, "key"))});
        else if (kind == "delete")
            edits.push_back({KeyEdit::Delete, track, rowOf(member(op, "row")), {}});
        else
            throw BadRequest{"unknown change: " + quotedPart(kind)};
    }
    return edits;
}

Transport transportOf(const std::string& action)
{
    for (const auto& [name, key] : transportNames)
        if (name == action)
            return key;
    throw BadRequest{"unknown transport action: " + quotedPart(action)};
}

json reply(const json& request, bool ok, const std::string& message)
{
    json out = {{"type", "reply"}, {"ok", ok}};
    // The request is still null when parsing failed, and the reply then goes out without an id.
    // The contains check must come first, because indexing a const object by an absent name is
    // undefined.
    if (request.is_object() && request.contains("id")) {
        const json& id = request["id"];
        if (id.is_number() || (id.is_string() && id.get_ref<const std::string&>().size() <= quoteLimit))
            out["id"] = id;
    }
    if (!message.empty())
        out["message"] = message.size() <= messageQuoteLimit ? message : message.substr(0, messageQuoteLimit) + "...";
    return out;
}

std::string requestName(const json& request)
{
    // Used while a failure is being logged, so it tests the shape instead of throwing BadRequest.
    if (request.is_object() && request.contains("type") && request["type"].is_string())
        return quotedPart(request["type"].get<std::string>());
    return "a request";
}

std::string textOf(const json& message)
{
    // The -1 puts everything on one line. The library's default handler would throw on invalid
    // UTF-8.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace editor
