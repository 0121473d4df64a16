// Reading one command line: keywords (case-insensitive, abbreviable to their
// first four letters), names, numbers, and expression texts that run to the
// next clause keyword. Expression texts are handed to the value module
// untouched; the lexer only finds where they end, never what they mean.
//
// Invariant: a Cursor never reads past the end of its text; every reading
// call either consumes what it returns or leaves the position unchanged.
#ifndef ORQ_SHELL_LEXER_H
#define ORQ_SHELL_LEXER_H

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orq {

std::string upper(std::string_view text);
std::string trim(std::string_view text);

// True when `word` names `keyword`: the whole keyword, or at least its first
// four letters (any case).
bool keywordMatches(std::string_view word, std::string_view keyword);

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd();
    // The next word (letters, digits, '_'), or empty text when none.
    std::string peekWord();
    std::string word();
    // Consumes the next word when it names `keyword`.
    bool keyword(std::string_view keyword);
    bool peekKeyword(std::string_view keyword);
    // Consumes `c` when it is the next non-blank character.
    bool symbol(char c);
    // A file name: a quoted text or a run of non-blank characters other than
    // '(' and ','.
    std::string fileName();
    // A whole number, optionally signed.
    std::optional<long> integer();
    // Expression text up to the next top-level stop keyword (or comma, when
    // `commaStops`), outside quotes, brackets and parentheses. Trimmed.
    std::string expression(std::initializer_list<std::string_view> stops,
                           bool commaStops = false);
    std::string rest();
    std::size_t position() const { return pos_; }

private:
    void skipBlanks();
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Splits a text into statements at ';' outside quotes and brackets.
std::vector<std::string> splitStatements(std::string_view text);
// Removes a trailing "&&" comment outside quotes; a line starting with '*'
// (or the word NOTE) is a comment as a whole and gives empty text.
std::string stripComment(std::string_view line);

}  // namespace orq

#endif
