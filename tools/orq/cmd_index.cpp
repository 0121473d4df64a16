// Index orders at the dot prompt: creating (INDEX ON), opening (SET INDEX
// TO), choosing (SET ORDER TO), rebuilding (REINDEX) and showing them
// (DISPLAY STATUS). Builds draw their progress through the shell's gauge.
#include <cstdio>
#include <string>

#include "commands.h"
#include "handlers.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"
#include "values.h"

namespace orq {

namespace {

int orderCount() { return static_cast<int>(KV_SYSPROP(3000, 0)); }

// A clause text that must not be empty.
bool needText(const std::string &text, const char *what) {
    if (!text.empty()) return true;
    shellError(std::string(what) + " expected.");
    return false;
}

// "TAG name OF file" fields of INDEX ON.
struct IndexClauses {
    // An empty text means the clause was not given; that is unambiguous because readIndexClauses
    // refuses a clause written without its text.
    std::string key, tag, file, condition;
    bool unique = false, descending = false;
};

// The key expression runs up to the first stop word; the clauses after it may come in any order,
// and a repeated one replaces the earlier value. TAG is required but can stand last, so its
// absence is judged only after the loop.
bool readIndexClauses(Cursor &args, IndexClauses &c) {
    static const std::initializer_list<std::string_view> stops = {"TAG", "OF", "FOR", "UNIQUE", "DESCENDING"};
    c.key = args.expression(stops);
    if (!needText(c.key, "Key expression")) return false;
    while (!args.atEnd()) {
        if (args.keyword("TAG")) {
            c.tag = args.word();
            if (!needText(c.tag, "Tag name")) return false;
        } else if (args.keyword("OF")) {
            c.file = args.fileName();
            if (!needText(c.file, "Index file name")) return false;
        } else if (args.keyword("FOR")) {
            c.condition = args.expression(stops);
            if (!needText(c.condition, "FOR condition")) return false;
        } else if (args.keyword("UNIQUE")) {
            c.unique = true;
        } else if (args.keyword("DESCENDING")) {
            c.descending = true;
        } else {
            shellError("Unknown INDEX clause : " + args.rest() + ".");
            return false;
        }
    }
    if (c.tag.empty()) {
        shellError("INDEX ON needs TAG name.");
        return false;
    }
    return true;
}

// Makes order n the controlling one, because the calls for key, condition and type take no order
// number. The caller must note the controlling order beforehand and set it back, as cmdStatus
// does.
std::string orderLine(int n, int current) {
    std::string line = n == current ? " * " : "   ";
    line += std::to_string(n) + "  " + engineText(KV_TAGNAME(static_cast<int16_t>(n)));
    KV_SETORDER(static_cast<int16_t>(n));
    line += "  KEY " + engineText(KV_INDEXKEY());
    const std::string condition = engineText(KV_INDEXCONDITION());
    if (!condition.empty()) line += "  FOR " + condition;
    const int type = KV_INDEXTYPE();
    if (type == 2 || type == 4) line += "  UNIQUE";
    if (KV_SYSPROP(3002, 0)) line += "  DESCENDING";
    line += "  (" + engineText(KV_INDEXNAME(static_cast<int16_t>(n))) + ")";
    return line;
}

}  // namespace

bool cmdIndexOn(Cursor &args) {
    if (!requireTable()) return false;
    IndexClauses c;
    if (!readIndexClauses(args, c)) return false;
    const unsigned before = state().errorsShown;
    // A clause that was not given goes to the engine as a null pointer, not as an empty string.
    const int16_t order =
        KV_INDEXTAG(c.file.empty() ? nullptr : c.file.c_str(), c.tag.c_str(), c.key.c_str(), c.unique ? 1 : 0,
                    c.descending ? 1 : 0, c.condition.empty() ? nullptr : c.condition.c_str());
    if (order <= 0) {
        // The shell speaks up only if the error count has not moved since before the call, so a
        // failure already reported is not reported twice.
        if (state().errorsShown == before) shellError("The order was not created.");
        return false;
    }
    const long records = KV_RECCOUNT();
    printLine(std::to_string(records) + (records == 1 ? " record" : " records") + " indexed, order " +
              std::to_string(order) + " (" + engineText(KV_TAGNAME(order)) + ")");
    return true;
}

// Closes the open indexes before reading the list, so the files named replace the old ones instead
// of joining them, and SET INDEX TO without a file leaves none open. The first file that yields an
// order supplies the controlling one.
bool setIndex(Cursor &args) {
    if (!requireTable()) return false;
    args.keyword("TO");
    KV_CLOSEINDEXES();
    int first = 0;
    while (!args.atEnd()) {
        std::string file = args.fileName();
        if (!needText(file, "Index file name")) return false;
        const std::size_t slash = file.find_last_of("/\\");
        // Only a dot in the last component counts as an extension: "idx.d/cust" becomes
        // "idx.d/cust.qix", while "cust.abc" is left alone.
        if (file.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) file += ".qix";
        const int16_t order = KV_INDEXOPEN(file.c_str());
        if (order < 0) return false;
        if (first == 0 && order > 0) first = order;
        if (!args.symbol(',')) break;
    }
    // `first` is still 0 when no file gave a positive order number, and then no order is chosen
    // here.
    if (first > 0) KV_SETORDER(static_cast<int16_t>(first));
    return true;
}

// Takes a tag name, a number or nothing; with nothing the order stays 0, which is natural order.
bool setOrder(Cursor &args) {
    if (!requireTable()) return false;
    args.keyword("TO");
    int16_t order = 0;
    if (args.keyword("TAG")) {
        const std::string tag = args.word();
        if (!needText(tag, "Tag name")) return false;
        order = KV_TAGAREA(tag.c_str());
        if (order == 0) {
            shellError("No order is tagged " + upper(tag) + ".");
            return false;
        }
    } else if (std::optional<long> n = args.integer()) {
        // The range is tested before the value is narrowed to 16 bits: 65537 would otherwise wrap
        // to 1 and quietly choose the first order. Out of range, the engine is handed -1.
        order = static_cast<int16_t>(*n < 0 || *n > 32767 ? -1 : *n);
    } else if (!args.atEnd()) {
        shellError("SET ORDER TO needs a number or TAG name.");
        return false;
    }
    // Success is judged by whether an error was shown during the call, not by a result of
    // KV_SETORDER.
    const unsigned before = state().errorsShown;
    KV_SETORDER(order);
    return state().errorsShown == before;
}

bool cmdReindex(Cursor &) {
    if (!requireTable()) return false;
    const int orders = orderCount();
    if (orders == 0) {
        shellError("No orders are open.");
        return false;
    }
    const unsigned before = state().errorsShown;
    KV_REINDEX();
    if (state().errorsShown != before) return false;
    printLine(std::to_string(orders) + (orders == 1 ? " order" : " orders") + " rebuilt");
    return true;
}

namespace {

// A seek in the controlling order; "No find." when nothing matched.
bool seekText(const std::string &text) {
    if (KV_INDEXORD() == 0) {
        shellError("No controlling order; SET ORDER TO or INDEX ON first.");
        return false;
    }
    const unsigned before = state().errorsShown;
    KV_SEEK(text.c_str());
    // Only an error makes the seek fail; a value that is not there prints its line and still
    // returns true.
    if (state().errorsShown != before) return false;
    if (!KV_FOUND()) printLine("No find.");
    return true;
}

}  // namespace

// Evaluates its argument as an expression, unlike FIND, and turns the result into text because
// KV_SEEK is given text for every kind of key.
bool cmdSeek(Cursor &args) {
    if (!requireTable()) return false;
    const std::string expression = args.rest();
    if (!needText(trim(expression), "Value to seek")) return false;
    std::optional<Value> value = evaluate(expression);
    if (!value) return false;
    std::string text;
    switch (value->kind) {
    case Kind::Numeric: {
        char number[64];
        // Seventeen significant digits are enough to bring back the same double, so the key sought
        // is the value computed: 42 gives "42" and 0.1 gives "0.10000000000000001".
        std::snprintf(number, sizeof number, "%.17g", value->number);
        text = number;
        break;
    }
    case Kind::Logical: text = value->logical ? "T" : "F"; break;
    default: text = value->text; break;
    }
    return seekText(text);
}

bool cmdFind(Cursor &args) {
    if (!requireTable()) return false;
    std::string text = trim(args.rest());
    // One matching pair of quotes is taken off after trimming, so quotes can protect blanks at the
    // ends of the text. The length test keeps a lone quote mark from counting as both opening and
    // closing.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    if (!needText(text, "Text to find")) return false;
    return seekText(text);
}

bool cmdStatus(Cursor &) {
    if (!requireTable()) return false;
    printLine("Table " + engineText(KV_BASENAME()) + "  alias " + engineText(KV_ALIAS(0)) + ", " +
              std::to_string(KV_RECCOUNT()) + " records");
    const int orders = orderCount();
    if (orders == 0) {
        printLine("No orders open; natural order.");
        return true;
    }
    // Noted before the loop because orderLine changes the controlling order for each line; setting
    // it back afterwards keeps the display from altering the shell's state, and 0 brings back
    // natural order.
    const int current = KV_INDEXORD();
    printLine("Orders (* controlling):");
    for (int n = 1; n <= orders; ++n) printLine(orderLine(n, current));
    KV_SETORDER(static_cast<int16_t>(current));
    if (current == 0) printLine("Natural order is current.");
    return true;
}

}  // namespace orq
