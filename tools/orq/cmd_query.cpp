// Filters, queries, locate and relations at the dot prompt: SET FILTER TO,
// SET QUERY TO, SET RELATION TO, LOCATE, CONTINUE, EXPLAIN, and the
// optimised path of COUNT FOR.
//
// EXPLAIN reads a condition as the optimiser combines it: .OR., .AND. and
// .NOT. over parts, each part a comparison or another logical operand. It
// asks the engine how far each part and the whole can be answered from the
// open orders (KV_QUERYTEST) and names the order whose key or FOR condition
// the part is written over.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "handlers.h"
#include "orq3016.h"
#include "scope.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

const char *verdictText(int16_t verdict) {
    switch (verdict) {
    case 2: return "fully optimised";
    case 1: return "partially optimised";
    default: return "not optimised";
    }
}

// Whether an engine call reported an error line.
struct ErrorWatch {
    unsigned before = state().errorsShown;
    bool failed() const { return state().errorsShown != before; }
};

std::string countText(long count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }

// ---- Reading a condition as parts joined by .AND., .OR. and .NOT. ----

struct Part {
    std::string text;
    int depth;
};

// Upper case and without blanks outside quotes, for comparing texts.
std::string canonical(const std::string &text) {
    std::string out;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c != ' ' && c != '\t') {
            out += char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

class Splitter {
public:
    explicit Splitter(const std::string &text) : text_(text) {}
    void split(std::vector<Part> &parts) { orExpr(parts, 0); }

private:
    // The top-level position of a logical operator from `from`, or npos.
    size_t find(size_t from, size_t to, const char *op) const {
        int nesting = 0;
        char quote = 0;
        const size_t n = strlen(op);
        for (size_t i = from; i < to; ++i) {
            char c = text_[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '\'' || c == '"') quote = c;
            else if (c == '(') ++nesting;
            else if (c == ')') --nesting;
            else if (nesting == 0 && i + n <= to && canonical(text_.substr(i, n)) == op) return i;
        }
        return std::string::npos;
    }
    static std::string strip(const std::string &s) { return trim(s); }

    void emit(std::vector<Part> &parts, size_t from, size_t to, int depth) {
        std::string piece = strip(text_.substr(from, to - from));
        // Parentheses around the whole piece.
        while (piece.size() >= 2 && piece.front() == '(' && piece.back() == ')' && balanced(piece)) {
            piece = strip(piece.substr(1, piece.size() - 2));
        }
        Splitter inner(piece);
        const size_t length = piece.size();
        for (const char *op : {".OR.", ".AND."}) {
            if (inner.find(0, length, op) != std::string::npos) {
                parts.push_back({piece, depth});
                inner.join(parts, op, depth + 1);
                return;
            }
        }
        if (canonical(piece).rfind(".NOT.", 0) == 0 || (!piece.empty() && piece[0] == '!')) {
            parts.push_back({piece, depth});
            const size_t skip = piece[0] == '!' ? 1 : 5;
            Splitter rest(strip(piece.substr(skip)));
            rest.emit(parts, 0, rest.text_.size(), depth + 1);
            return;
        }
        parts.push_back({piece, depth});
    }
    void join(std::vector<Part> &parts, const char *op, int depth) {
        size_t from = 0;
        for (;;) {
            size_t at = find(from, text_.size(), op);
            if (at == std::string::npos) {
                emit(parts, from, text_.size(), depth);
                return;
            }
            emit(parts, from, at, depth);
            from = at + strlen(op);
        }
    }
    static bool balanced(const std::string &piece) {
        int nesting = 0;
        char quote = 0;
        for (size_t i = 0; i + 1 < piece.size(); ++i) {
            char c = piece[i];
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '\'' || c == '"') quote = c;
            else if (c == '(') ++nesting;
            else if (c == ')' && --nesting == 0) return false;
        }
        return true;
    }
    void orExpr(std::vector<Part> &parts, int depth) { emit(parts, 0, text_.size(), depth); }

    std::string text_;
};

// The order a part is written over: the part's key side (the text before a
// comparison operator, or after it when the key stands on the right), or the
// part itself, against each order's key and FOR condition.
std::string orderOf(const std::string &part) {
    const std::string whole = canonical(part);
    std::vector<std::string> sides = {whole};
    for (const char *op : {"==", "<>", "!=", "<=", ">=", "=", "#", "<", ">", "$"}) {
        size_t at = whole.find(op);
        if (at == std::string::npos) continue;
        sides.push_back(whole.substr(0, at));
        sides.push_back(whole.substr(at + strlen(op)));
        break;
    }
    const int16_t saved = KV_INDEXORD();
    const int orders = static_cast<int>(KV_SYSPROP(3000, 0));
    std::string found;
    for (int n = 1; n <= orders && found.empty(); ++n) {
        KV_SETORDER(int16_t(n));
        const std::string key = canonical(engineText(KV_INDEXKEY()));
        const std::string condition = canonical(engineText(KV_INDEXCONDITION()));
        const std::string tag = engineText(KV_TAGNAME(int16_t(n)));
        for (const std::string &side : sides) {
            if (side.empty()) continue;
            if (!condition.empty() && side == condition) found = "order " + tag + " (FOR " + condition + ")";
            else if (condition.empty() && (key == side || key.rfind(side + "+", 0) == 0))
                found = "order " + tag + " (key " + key + ")";
            if (!found.empty()) break;
        }
    }
    KV_SETORDER(saved);
    return found;
}

}  // namespace

bool setFilter(Cursor &args) {
    if (!requireTable()) return false;
    args.keyword("TO");
    const std::string condition = args.rest();
    ErrorWatch watch;
    KV_SETFILTER(condition.c_str());
    if (watch.failed()) return false;
    KV_GOTOP();
    return true;
}

bool setQuery(Cursor &args) {
    if (!requireTable()) return false;
    args.keyword("TO");
    const std::string condition = args.rest();
    ErrorWatch watch;
    const int16_t verdict = condition.empty() ? 0 : KV_QUERYTEST(condition.c_str());
    if (watch.failed()) return false;
    KV_QUERY(condition.c_str());
    if (watch.failed()) return false;
    if (condition.empty()) return true;
    const long count = KV_COUNT();
    printLine(std::string("Query ") + verdictText(verdict) + ": " + countText(count) + ".");
    return true;
}

bool setRelation(Cursor &args) {
    if (!requireTable()) return false;
    args.keyword("TO");
    ErrorWatch watch;
    if (args.atEnd()) {
        KV_SETRELATION(0, nullptr);
        return !watch.failed();
    }
    const int16_t parent = KV_WORKAREA("");
    do {
        const std::string key = args.expression({"INTO"});
        if (key.empty() || !args.keyword("INTO")) {
            shellError("SET RELATION TO needs key INTO alias.");
            return false;
        }
        const std::string alias = args.word();
        const int16_t child = alias.empty() ? 0 : KV_WORKAREA(alias.c_str());
        if (child == 0) {
            shellError("No table is open as " + upper(alias) + ".");
            return false;
        }
        KV_SELECT(parent);
        KV_SETRELATION(child, key.c_str());
        if (watch.failed()) return false;
    } while (args.symbol(','));
    if (!args.atEnd()) {
        shellError("Unexpected text : " + args.rest() + ".");
        return false;
    }
    return true;
}

namespace {

bool locate(const char *condition, bool resume) {
    ErrorWatch watch;
    const int32_t found = KV_LOCATE(condition, 0, resume ? 1 : 0);
    if (watch.failed()) return false;
    if (found) printLine("Record " + std::to_string(found));
    else printLine("End of locate scope.");
    return true;
}

}  // namespace

bool cmdLocate(Cursor &args) {
    if (!requireTable()) return false;
    if (!args.keyword("FOR")) {
        shellError("LOCATE needs FOR condition.");
        return false;
    }
    const std::string condition = args.rest();
    if (condition.empty()) {
        shellError("LOCATE needs FOR condition.");
        return false;
    }
    KV_GOTOP();
    return locate(condition.c_str(), false);
}

bool cmdContinue(Cursor &args) {
    if (!requireTable()) return false;
    if (!args.atEnd()) {
        shellError("Unexpected text : " + args.rest() + ".");
        return false;
    }
    return locate("-", true);
}

bool cmdExplain(Cursor &args) {
    if (!requireTable()) return false;
    const std::string condition = args.rest();
    if (condition.empty()) {
        shellError("EXPLAIN needs a condition.");
        return false;
    }
    ErrorWatch watch;
    const int16_t verdict = KV_QUERYTEST(condition.c_str());
    if (watch.failed()) return false;
    printLine(std::string("The condition is ") + verdictText(verdict) +
              (verdict == 2   ? ": the orders alone answer it."
               : verdict == 1 ? ": the orders narrow it down, the rest is evaluated record by record."
                              : ": it is evaluated record by record."));
    std::vector<Part> parts;
    Splitter(condition).split(parts);
    if (parts.size() == 1 && verdict != 0) parts.front().text = condition;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &part = parts[i];
        const bool leaf = i + 1 == parts.size() || parts[i + 1].depth <= part.depth;
        const int16_t answer = KV_QUERYTEST(part.text.c_str());
        std::string how = answer == 0 ? "evaluated record by record" : verdictText(answer);
        if (answer != 0 && leaf) {
            const std::string order = orderOf(part.text);
            if (!order.empty()) how += ", " + order;
        }
        printLine(std::string(size_t(2 + 2 * part.depth), ' ') + part.text + "  -- " + how);
    }
    return true;
}

bool countByQuery(const std::string &condition, long &count) {
    if (condition.empty() || tableFields().empty()) return false;
    if (!engineText(KV_DBFILTER()).empty()) return false;  // a filter or query stands
    if (KV_SYSPROP(3000, 0) == 0) return false;
    ErrorWatch watch;
    if (KV_QUERYTEST(condition.c_str()) == 0 || watch.failed()) return false;
    const uint32_t saved = KV_RECNO();
    const bool atEnd = KV_EOF() != 0;
    KV_QUERY(condition.c_str());
    count = KV_COUNT();
    KV_QUERY("");
    if (atEnd) {
        KV_GOBOTTOM();
        KV_SKIP(1);
    } else {
        KV_GO(saved);
    }
    return !watch.failed();
}

}  // namespace orq
