#pragma once

// Whether a browser would hold an HTML page to a policy that lets nothing run
// and nothing load, decided from the text as a browser's parser reads it:
// the Content-Security-Policy <meta> counts only inside <head> and only for
// what comes after it, a directive given twice counts the first time, a
// source list with 'none' and anything else is not 'none', and a style the
// page needs must be one the policy allows. The report's tests use it where
// a browser is not at hand; the browser test checks the same page rendered.
//
// The tokenizer knows what the report writes and what a fault could put in
// it: tags with quoted or bare attributes, comments, the raw text of <style>
// and <script>, the escaped text of <title>, entities in attribute values.

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace report_policy {

struct Tag {
    bool end = false;
    std::string name;                                            // lower case
    std::vector<std::pair<std::string, std::string>> attributes; // names lower case, values decoded
    const std::string* Attribute(std::string_view name) const {
        for (const auto& a : attributes)
            if (a.first == name)
                return &a.second;
        return nullptr;
    }
};

struct Token {
    // RawText: what stands inside <style>, <script>, <title> or <textarea>.
    enum Kind { Text, RawText, Element, Other } kind = Other;
    Tag tag;          // Element
    std::string text; // Text and RawText
};

inline std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The character references a page can use to hide a word from a plain search.
inline std::string DecodeEntities(std::string_view text) {
    static const std::map<std::string, std::string> named = {
        {"amp", "&"},  {"lt", "<"},    {"gt", ">"},   {"quot", "\""},
        {"apos", "'"}, {"colon", ":"}, {"tab", "\t"}, {"newline", "\n"}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        std::size_t j = i + 1;
        std::string name;
        unsigned long code = 0;
        bool numeric = j < text.size() && text[j] == '#';
        if (numeric) {
            ++j;
            const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            if (hex)
                ++j;
            const std::size_t from = j;
            while (j < text.size() &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(text[j])) != 0
                        : std::isdigit(static_cast<unsigned char>(text[j])) != 0) &&
                   j - from < 8)
                code = code * (hex ? 16 : 10) +
                       unsigned(std::isdigit(static_cast<unsigned char>(text[j]))
                                    ? text[j] - '0'
                                    : std::tolower(static_cast<unsigned char>(text[j])) - 'a' + 10),
                ++j;
            numeric = j > from;
        } else {
            while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j])))
                name += text[j++];
        }
        const auto entity = named.find(Lower(name));
        if (numeric && code > 0 && code < 128) {
            out += char(code);
        } else if (!numeric && entity != named.end()) {
            out += entity->second;
        } else {
            out += text[i++];
            continue;
        }
        i = j < text.size() && text[j] == ';' ? j + 1 : j;
    }
    return out;
}

inline std::vector<Token> Tokenize(const std::string& html) {
    std::vector<Token> tokens;
    std::string text;
    const auto flushText = [&] {
        if (!text.empty())
            tokens.push_back({Token::Text, {}, DecodeEntities(text)});
        text.clear();
    };
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            text += html[i++];
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            flushText();
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string::npos ? html.size() : end + 3;
            tokens.push_back({Token::Other, {}, {}});
            continue;
        }
        if (html.compare(i, 2, "<!") == 0 || html.compare(i, 2, "<?") == 0) {
            flushText();
            const std::size_t end = html.find('>', i);
            i = end == std::string::npos ? html.size() : end + 1;
            tokens.push_back({Token::Other, {}, {}});
            continue;
        }
        const bool end = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t j = i + (end ? 2 : 1);
        if (j >= html.size() || !std::isalpha(static_cast<unsigned char>(html[j]))) {
            text += html[i++]; // a "<" that opens no tag is text
            continue;
        }
        flushText();
        Tag tag;
        tag.end = end;
        while (j < html.size() && !IsSpace(html[j]) && html[j] != '/' && html[j] != '>')
            tag.name += char(std::tolower(static_cast<unsigned char>(html[j++])));
        while (j < html.size() && html[j] != '>') {
            if (IsSpace(html[j]) || html[j] == '/') {
                ++j;
                continue;
            }
            std::string name;
            while (j < html.size() && !IsSpace(html[j]) && html[j] != '/' && html[j] != '>' &&
                   (html[j] != '=' || name.empty()))
                name += char(std::tolower(static_cast<unsigned char>(html[j++])));
            while (j < html.size() && IsSpace(html[j]))
                ++j;
            std::string value;
            if (j < html.size() && html[j] == '=') {
                ++j;
                while (j < html.size() && IsSpace(html[j]))
                    ++j;
                if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
                    const char quote = html[j++];
                    const std::size_t close = html.find(quote, j);
                    const std::size_t stop = close == std::string::npos ? html.size() : close;
                    value = html.substr(j, stop - j);
                    j = stop == html.size() ? stop : stop + 1;
                } else {
                    while (j < html.size() && !IsSpace(html[j]) && html[j] != '>')
                        value += html[j++];
                }
            }
            // A repeated attribute counts the first time, as a browser reads it.
            if (!tag.Attribute(name))
                tag.attributes.emplace_back(name, DecodeEntities(value));
        }
        i = j < html.size() ? j + 1 : j;
        const std::string name = tag.name;
        tokens.push_back({Token::Element, std::move(tag), {}});
        // What follows <style>, <script>, <title> or <textarea> is text up to
        // the matching end tag, however it looks.
        if (!end &&
            (name == "style" || name == "script" || name == "title" || name == "textarea")) {
            const std::size_t close = Lower(html).find("</" + name, i);
            const std::size_t stop = close == std::string::npos ? html.size() : close;
            const std::string inner = html.substr(i, stop - i);
            tokens.push_back(
                {Token::RawText,
                 {},
                 name == "title" || name == "textarea" ? DecodeEntities(inner) : inner});
            i = stop;
        }
    }
    flushText();
    return tokens;
}

// A policy as a browser keeps it: each directive's first appearance, its
// source expressions in lower case.
using Policy = std::map<std::string, std::vector<std::string>>;

inline Policy ParsePolicy(std::string_view text) {
    Policy policy;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t semicolon = std::min(text.find(';', from), text.size());
        std::vector<std::string> words;
        std::string word;
        for (std::size_t i = from; i < semicolon; ++i) {
            if (IsSpace(text[i])) {
                if (!word.empty())
                    words.push_back(Lower(word));
                word.clear();
            } else {
                word += text[i];
            }
        }
        if (!word.empty())
            words.push_back(Lower(word));
        if (!words.empty())
            policy.emplace(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
        from = semicolon + 1;
    }
    return policy;
}

// The source list that governs `directive`, through the fallbacks browsers
// apply; nullopt when nothing governs it.
inline std::optional<std::vector<std::string>> Governing(const Policy& policy,
                                                         const std::string& directive) {
    const std::map<std::string, std::vector<std::string>> fallbacks = {
        {"script-src-elem", {"script-src-elem", "script-src", "default-src"}},
        {"script-src-attr", {"script-src-attr", "script-src", "default-src"}},
        {"style-src-elem", {"style-src-elem", "style-src", "default-src"}},
        {"style-src-attr", {"style-src-attr", "style-src", "default-src"}},
        {"worker-src", {"worker-src", "child-src", "script-src", "default-src"}},
        {"frame-src", {"frame-src", "child-src", "default-src"}},
    };
    const auto chain = fallbacks.find(directive);
    const std::vector<std::string> order = chain != fallbacks.end()
                                               ? chain->second
                                               : std::vector<std::string>{directive, "default-src"};
    for (const std::string& name : order)
        if (const auto found = policy.find(name); found != policy.end())
            return found->second;
    return std::nullopt;
}

inline bool IsNone(const std::optional<std::vector<std::string>>& sources) {
    // 'none' beside any other source is ignored, and an empty list is 'none'.
    return sources && (sources->empty() || *sources == std::vector<std::string>{"'none'"});
}

// Every reason the page could run something, load something, or need what its
// policy forbids; empty when a browser would hold it to the policy and the
// page would show whole.
inline std::vector<std::string> Problems(const std::string& html) {
    std::vector<std::string> problems;
    const std::vector<Token> tokens = Tokenize(html);

    // Where the policy stands: inside <head>, before anything but the
    // character set.
    enum class Place { BeforeHead, InHead, AfterHead } place = Place::BeforeHead;
    const std::set<std::string> headOnly = {"meta",   "title",    "style",    "base",    "link",
                                            "script", "noscript", "template", "noframes"};
    std::optional<Policy> policy;
    bool beforePolicy = true; // nothing but <meta charset> came first
    bool inlineStyleElement = false, styleAttribute = false;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& token = tokens[k];
        if (token.kind == Token::Text) {
            const bool blank = std::all_of(token.text.begin(), token.text.end(), IsSpace);
            if (!blank && place != Place::AfterHead) {
                place = Place::AfterHead; // text ends the head
                beforePolicy = false;
            }
            continue;
        }
        if (token.kind != Token::Element)
            continue;
        const Tag& tag = token.tag;
        if (tag.end) {
            if (tag.name == "head" && place == Place::InHead)
                place = Place::AfterHead;
            continue;
        }
        if (tag.name == "html")
            continue;
        if (tag.name == "head" && place == Place::BeforeHead) {
            place = Place::InHead;
            continue;
        }
        if (place != Place::AfterHead && headOnly.count(tag.name))
            place = Place::InHead;
        else
            place = Place::AfterHead;

        const std::string* httpEquiv = tag.Attribute("http-equiv");
        const bool isPolicy =
            tag.name == "meta" && httpEquiv && Lower(*httpEquiv) == "content-security-policy";
        if (isPolicy) {
            if (place != Place::InHead)
                problems.push_back("the policy stands outside <head>, where browsers ignore it");
            else if (!beforePolicy)
                problems.push_back("the policy comes after an element it should govern");
            else if (!policy)
                policy = ParsePolicy(tag.Attribute("content") ? *tag.Attribute("content") : "");
            continue;
        }
        if (!(tag.name == "meta" && tag.Attribute("charset")))
            beforePolicy = false;

        // What could run or load, whatever the policy says.
        static const std::set<std::string> active = {
            "script", "iframe", "frame", "object", "embed",  "applet", "base",   "link",
            "img",    "form",   "audio", "video",  "source", "track",  "portal", "frameset"};
        if (active.count(tag.name))
            problems.push_back("<" + tag.name + "> element");
        if (tag.name == "meta" && httpEquiv && Lower(*httpEquiv) == "refresh")
            problems.push_back("<meta http-equiv=refresh>");
        if (tag.name == "style")
            inlineStyleElement = true;
        for (const auto& [name, value] : tag.attributes) {
            std::string squeezed;
            for (char c : value)
                if (static_cast<unsigned char>(c) > ' ')
                    squeezed += char(std::tolower(static_cast<unsigned char>(c)));
            if (name.rfind("on", 0) == 0)
                problems.push_back("event handler " + name + " on <" + tag.name + ">");
            static const std::set<std::string> fetching = {
                "src",    "href",     "xlink:href", "srcset",  "action",   "formaction",
                "data",   "poster",   "background", "ping",    "codebase", "manifest",
                "lowsrc", "longdesc", "archive",    "classid", "dynsrc"};
            if (fetching.count(name))
                problems.push_back(name + "=\"" + value + "\" on <" + tag.name + ">");
            if (squeezed.find("javascript:") != std::string::npos ||
                squeezed.find("vbscript:") != std::string::npos)
                problems.push_back("a script URL in " + name + " on <" + tag.name + ">");
            if (name == "style") {
                styleAttribute = true;
                if (squeezed.find("url(") != std::string::npos ||
                    squeezed.find("@import") != std::string::npos)
                    problems.push_back("a style attribute on <" + tag.name + "> loads something");
            }
        }
        if (tag.name == "style" && k + 1 < tokens.size() && tokens[k + 1].kind == Token::RawText) {
            const std::string css = Lower(tokens[k + 1].text);
            if (css.find("url(") != std::string::npos || css.find("@import") != std::string::npos)
                problems.push_back("the style sheet loads something");
        }
    }

    if (!policy) {
        problems.push_back("no Content-Security-Policy a browser would enforce");
        return problems;
    }
    // Nothing runs and nothing is fetched: every fetch directive, through its
    // fallbacks, is 'none' (styles may be inline, nothing more).
    const std::vector<std::string> mustBeNone = {
        "script-src-elem", "script-src-attr", "img-src",   "connect-src", "font-src",
        "media-src",       "object-src",      "frame-src", "worker-src",  "manifest-src"};
    for (const std::string& directive : mustBeNone)
        if (!IsNone(Governing(*policy, directive)))
            problems.push_back(directive + " is not 'none'");
    if (!IsNone(Governing(*policy, "default-src")))
        problems.push_back("default-src is not 'none'");
    // These two fall back to nothing: without them, anything goes.
    for (const std::string directive : {"form-action", "base-uri"})
        if (!IsNone(policy->count(directive) ? std::optional(policy->at(directive)) : std::nullopt))
            problems.push_back(directive + " is not 'none'");
    for (const std::string directive : {"style-src-elem", "style-src-attr"}) {
        const auto sources = Governing(*policy, directive);
        const bool needed = directive == "style-src-elem" ? inlineStyleElement : styleAttribute;
        const bool inlineAllowed = sources && std::find(sources->begin(), sources->end(),
                                                        "'unsafe-inline'") != sources->end();
        if (sources && !IsNone(sources) &&
            std::any_of(sources->begin(), sources->end(),
                        [](const std::string& s) { return s != "'unsafe-inline'"; }))
            problems.push_back(directive + " allows more than inline styles");
        if (needed && !inlineAllowed)
            problems.push_back("the page's inline styles are forbidden by " + directive);
    }
    return problems;
}

} // namespace report_policy
