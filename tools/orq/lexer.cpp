#include "lexer.h"

#include <cctype>

namespace orq {

namespace {

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Tracks quotes, brackets and parentheses while scanning expression text.
class Nesting {
public:
    // Feeds one character; returns true while inside a string or nested.
    void feed(char c) {
        if (quote_) {
            if (c == quote_) quote_ = 0;
            return;
        }
        if (c == '\'' || c == '"') quote_ = c;
        else if (c == '[') quote_ = ']';
        else if (c == '(') ++depth_;
        else if (c == ')' && depth_ > 0) --depth_;
    }
    bool atTop() const { return quote_ == 0 && depth_ == 0; }
    bool inString() const { return quote_ != 0; }

private:
    char quote_ = 0;
    int depth_ = 0;
};

}  // namespace

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

bool keywordMatches(std::string_view word, std::string_view keyword) {
    if (word.empty() || word.size() > keyword.size()) return false;
    if (word.size() < 4 && word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(word[i])) !=
            std::toupper(static_cast<unsigned char>(keyword[i])))
            return false;
    }
    return true;
}

void Cursor::skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
}

bool Cursor::atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
}

std::string Cursor::peekWord() {
    skipBlanks();
    std::size_t e = pos_;
    while (e < text_.size() && isWordChar(text_[e])) ++e;
    return std::string(text_.substr(pos_, e - pos_));
}

std::string Cursor::word() {
    std::string w = peekWord();
    pos_ += w.size();
    return w;
}

bool Cursor::peekKeyword(std::string_view kw) { return keywordMatches(peekWord(), kw); }

bool Cursor::keyword(std::string_view kw) {
    std::string w = peekWord();
    if (!keywordMatches(w, kw)) return false;
    pos_ += w.size();
    return true;
}

bool Cursor::symbol(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

std::string Cursor::fileName() {
    skipBlanks();
    if (pos_ >= text_.size()) return {};
    char q = text_[pos_];
    if (q == '"' || q == '\'') {
        std::size_t close = text_.find(q, pos_ + 1);
        if (close == std::string_view::npos) return {};
        std::string name(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return name;
    }
    std::size_t e = pos_;
    while (e < text_.size() && !isBlank(text_[e]) && text_[e] != '(' && text_[e] != ',') ++e;
    std::string name(text_.substr(pos_, e - pos_));
    pos_ = e;
    return name;
}

std::optional<long> Cursor::integer() {
    skipBlanks();
    std::size_t e = pos_;
    if (e < text_.size() && (text_[e] == '-' || text_[e] == '+')) ++e;
    std::size_t digits = e;
    while (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) ++e;
    if (e == digits || e - digits > 9) return std::nullopt;
    if (e < text_.size() && isWordChar(text_[e])) return std::nullopt;
    long value = std::stol(std::string(text_.substr(pos_, e - pos_)));
    pos_ = e;
    return value;
}

std::string Cursor::expression(std::initializer_list<std::string_view> stops, bool commaStops) {
    skipBlanks();
    Nesting nesting;
    std::size_t i = pos_;
    while (i < text_.size()) {
        char c = text_[i];
        if (nesting.atTop()) {
            if (commaStops && c == ',') break;
            bool wordStart = isWordChar(c) && (i == 0 || !isWordChar(text_[i - 1])) &&
                             (i == 0 || text_[i - 1] != '.');
            if (wordStart && i > pos_) {
                std::size_t e = i;
                while (e < text_.size() && isWordChar(text_[e])) ++e;
                std::string_view w = text_.substr(i, e - i);
                bool isStop = false;
                for (std::string_view s : stops) isStop = isStop || keywordMatches(w, s);
                // A stop word is a clause keyword only when blank-separated.
                if (isStop && isBlank(text_[i - 1])) break;
                i = e;
                continue;
            }
        }
        nesting.feed(c);
        ++i;
    }
    std::string out = trim(text_.substr(pos_, i - pos_));
    pos_ = i;
    return out;
}

std::string Cursor::rest() {
    skipBlanks();
    std::string out = trim(text_.substr(pos_));
    pos_ = text_.size();
    return out;
}

std::vector<std::string> splitStatements(std::string_view text) {
    std::vector<std::string> out;
    Nesting nesting;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (text[i] == ';' && !nesting.inString())) {
            std::string s = trim(text.substr(start, i - start));
            if (!s.empty()) out.push_back(s);
            start = i + 1;
            continue;
        }
        nesting.feed(text[i]);
    }
    return out;
}

std::string stripComment(std::string_view line) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '*') return {};
    Cursor c(t);
    if (upper(c.peekWord()) == "NOTE") return {};
    Nesting nesting;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (!nesting.inString() && t[i] == '&' && t[i + 1] == '&') return trim(t.substr(0, i));
        nesting.feed(t[i]);
    }
    return t;
}

}  // namespace orq
