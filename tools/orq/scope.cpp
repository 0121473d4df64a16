/*
 * Reads record scopes and walks the records they name. A command first takes its items with
 * readListItems, which stops at a scope word, and then has parseScope fill a Scope from there.
 * walkScope moves to the first record, tests the condition, calls the visitor and skips on. Errors
 * on the way are noticed by comparing state().errorsShown with its value at the start.
 */
#include "scope.h"

#include <algorithm>
#include <chrono>

#include "orq3016.h"
#include "state.h"
#include "table.h"
#include "ui.h"
#include "values.h"

namespace orq {

namespace {

// Zero and negative numbers are refused like a missing one, and `count` is then left as it was;
// later code relies on it being at least 1.
bool readCount(Cursor &args, const char *clause, long &count) {
    std::optional<long> n = args.integer();
    if (!n || *n < 1) {
        shellError(std::string("Number expected after ") + clause + ".");
        return false;
    }
    count = *n;
    return true;
}

// Moves to the first record of the scope; false when there is none.
bool startScope(const Scope &scope) {
    switch (scope.range) {
    case Scope::Range::All:
        KV_GOTOP();
        break;
    case Scope::Range::Record:
        if (scope.count > KV_RECCOUNT()) {
            shellError("Record is out of range.");
            return false;
        }
        KV_GO(static_cast<uint32_t>(scope.count));
        break;
    // Current, Next and Rest begin at the record the table already stands on.
    default:
        break;
    }
    return true;
}

}  // namespace

namespace {

const std::initializer_list<std::string_view> SCOPE_WORDS = {"ALL", "NEXT", "REST", "RECORD", "FOR"};

bool atScopeWord(Cursor &args) {
    for (std::string_view w : SCOPE_WORDS)
        if (args.peekKeyword(w)) return true;
    return false;
}

}  // namespace

// With no items the list stays empty, which makeColumns takes as every field. "NAME, AMOUNT*2 FOR
// X" gives two items and leaves the cursor at FOR; a comma with nothing after it is an error.
bool readListItems(Cursor &args, std::vector<std::string> &items) {
    if (args.atEnd() || atScopeWord(args)) return true;
    do {
        std::string item = args.expression(SCOPE_WORDS, true);
        if (item.empty()) {
            shellError("Field or expression expected.");
            return false;
        }
        items.push_back(item);
    } while (args.symbol(','));
    return true;
}

// Stops at the first word that is no scope clause and leaves it for the caller. When several
// ranges are given, the last one wins.
bool parseScope(Cursor &args, Scope &scope, Scope::Range fallback) {
    while (!args.atEnd()) {
        if (args.keyword("ALL")) {
            scope.range = Scope::Range::All;
        } else if (args.keyword("REST")) {
            scope.range = Scope::Range::Rest;
        } else if (args.keyword("NEXT")) {
            scope.range = Scope::Range::Next;
            if (!readCount(args, "NEXT", scope.count)) return false;
        } else if (args.keyword("RECORD")) {
            scope.range = Scope::Range::Record;
            if (!readCount(args, "RECORD", scope.count)) return false;
        } else if (args.keyword("FOR")) {
            scope.condition = args.expression({"ALL", "REST", "NEXT", "RECORD", "FOR"});
            if (scope.condition.empty()) {
                shellError("Condition expected after FOR.");
                return false;
            }
            // Skips the line that sets `named`, because a condition alone names no range.
            continue;
        } else {
            break;
        }
        scope.named = true;
    }
    // Worked out again on each call: a first call without clauses sets the fallback, and a second
    // that finds FOR changes it to All. A named range stays.
    if (!scope.named) scope.range = scope.condition.empty() ? fallback : Scope::Range::All;
    return true;
}

namespace {

// The progress bar of a walk: shown once it has run for half a second, as
// the share of the scope's records passed so far.
class WalkProgress {
public:
    explicit WalkProgress(const Scope &scope) : start_(std::chrono::steady_clock::now()) {
        long count = KV_RECCOUNT();
        // The total is only a basis for the percentage. REST at record 40 of 100 gives 61, which
        // assumes record number order; under another order it is an estimate.
        if (scope.range == Scope::Range::Next) total_ = scope.count;
        else if (scope.range == Scope::Range::Rest) total_ = count - static_cast<long>(KV_RECNO()) + 1;
        else total_ = count;
    }
    WalkProgress(const WalkProgress &) = delete;
    WalkProgress &operator=(const WalkProgress &) = delete;
    // Runs on every way out of the walk, so a bar once shown also gets its 100 after an error or
    // an early stop.
    ~WalkProgress() {
        if (shown_) reportProgress(100);
    }
    void step(long visited) {
        // Looks at the clock only every 256 records, to keep the cost per record low.
        if ((visited & 255) != 0 || total_ <= 0) return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::milliseconds(500)) return;
        shown_ = true;
        // Capped, since the total may be too small: 512 of 2000 gives 25. The 100 is left to the
        // destructor.
        int percent = static_cast<int>(std::min(visited, total_) * 100 / total_);
        if (percent != percent_ && percent < 100) reportProgress(percent_ = percent);
    }

private:
    std::chrono::steady_clock::time_point start_;
    long total_ = 0;
    bool shown_ = false;
    int percent_ = -1;
};

}  // namespace

bool walkScope(const Scope &scope, const std::function<bool()> &visit) {
    if (!requireTable()) return false;
    unsigned before = state().errorsShown;
    if (!startScope(scope)) return false;
    // The condition's type is checked on the first record of the scope, so
    // that a blank phantom record never decides it.
    Condition condition;
    bool conditional = !scope.condition.empty();
    // Runs after startScope has moved to the first record. With no record there, the condition is
    // not prepared at all.
    if (conditional && !KV_EOF() && !condition.prepare(scope.condition)) return false;
    // The result is dropped on purpose: an interrupt from before the walk should not stop it after
    // its first record.
    takeInterrupt();
    long visited = 0;
    bool single = scope.range == Scope::Range::Current || scope.range == Scope::Range::Record;
    WalkProgress progress(scope);
    while (!KV_EOF()) {
        bool take = true;
        if (conditional) {
            std::optional<bool> holds = condition.holds();
            if (!holds) return false;
            take = *holds;
        }
        // A visitor that returns false ends the walk without making it a failure; only an error
        // line does that.
        if (take && !visit()) break;
        if (state().errorsShown != before) return false;
        // Counts records passed, not records taken, so NEXT 10 FOR c looks at ten records however
        // few match.
        ++visited;
        // Leaves before the skip, so the table stays on the last record visited: in record number
        // order, NEXT 3 from record 5 ends on 7.
        if (single || (scope.range == Scope::Range::Next && visited >= scope.count)) break;
        if (takeInterrupt()) {
            shellError("Interrupted at record " + std::to_string(KV_RECNO()) + ", after " +
                       recordCount(visited) + ".");
            return false;
        }
        progress.step(visited);
        KV_SKIP(1);
        if (state().errorsShown != before) return false;
    }
    return state().errorsShown == before;
}

}  // namespace orq
