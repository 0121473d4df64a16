// Moving between records, changing them, and locking them.
#include <functional>
#include <vector>

#include "change.h"
#include "commands.h"
#include "handlers.h"
#include "orq3016.h"
#include "scope.h"
#include "state.h"
#include "table.h"
#include "values.h"

namespace orq {

namespace {

// These words end a value, so in REPLACE CITY WITH "X" FOR ... the expression stops before FOR and
// the scope parser finds it.
const std::initializer_list<std::string_view> SCOPE_WORDS = {"ALL", "NEXT", "REST", "RECORD", "FOR"};

// The value is kept as expression text and evaluated again for every record, so it can depend on
// the record's own fields. The field is a copy.
struct Assignment {
    Field field;
    std::string value;
};

// "field WITH value [, field WITH value ...]".
bool readAssignments(Cursor &args, std::vector<Assignment> &out) {
    const std::vector<Field> &fields = tableFields();
    do {
        std::string name = args.word();
        if (name.empty()) {
            shellError("Field name expected.");
            return false;
        }
        const Field *field = findField(fields, name);
        if (!field) {
            KV_FIELDNUM(name.c_str());  // the engine reports the unknown field
            return false;
        }
        if (!args.keyword("WITH")) {
            shellError("WITH expected after " + field->name + ".");
            return false;
        }
        std::string value = args.expression(SCOPE_WORDS, true);
        if (value.empty()) {
            shellError("Value expected after WITH.");
            return false;
        }
        out.push_back({*field, value});
    } while (args.symbol(','));
    return true;
}

// Every value is evaluated and checked before the first is written, so a
// refused value leaves the whole record as it was.
bool applyAssignments(const std::vector<Assignment> &assignments) {
    std::vector<Value> values;
    for (const Assignment &a : assignments) {
        std::optional<Value> v = evaluate(a.value);
        if (!v || !fieldAccepts(a.field, *v)) return false;
        values.push_back(*v);
    }
    for (std::size_t i = 0; i < assignments.size(); ++i)
        if (!assignField(assignments[i].field, values[i])) return false;
    return true;
}

// A change over a scope: every record under its lock, then the count and
// the records left alone.
bool changeRecords(const Scope &scope, const char *verb, const std::function<bool()> &change) {
    RecordChanges changes;
    bool walked = walkScope(scope, [&] { return changes.apply(change); });
    bool scoped = scope.named || !scope.condition.empty();
    if (!walked) {
        if (scoped && changes.changed() > 0) printLine(recordCount(changes.changed()) + " " + verb + ".");
        return false;
    }
    return changes.finish(verb, scoped);
}

// DELETE and RECALL: one record call over a scope.
bool markRecords(Cursor &args, void (*mark)(), const char *verb) {
    if (!requireTable()) return false;
    Scope scope;
    if (!parseScope(args, scope, Scope::Range::Current) || !noMoreArguments(args)) return false;
    if (scope.range == Scope::Range::Current && KV_EOF()) {
        shellError("No current record (end of file).");
        return false;
    }
    return changeRecords(scope, verb, [mark] {
        mark();
        return true;
    });
}

// Tells a refused lock from an engine error: if the error count moved since `before`, a message is
// already on screen and no second one is added. Callers must take `before` ahead of the lock call.
bool lockResult(bool locked, const std::string &what, unsigned before) {
    if (locked) {
        printLine(what + " locked.");
        return true;
    }
    if (state().errorsShown == before) shellError(what + " is locked by another user.");
    return false;
}

}  // namespace

bool cmdGo(Cursor &args) {
    if (!requireTable()) return false;
    if (args.keyword("TOP")) {
        KV_GOTOP();
    } else if (args.keyword("BOTTOM")) {
        KV_GOBOTTOM();
    } else if (std::optional<long> n = args.integer()) {
        // The record count is the upper limit, so in an empty table every number is refused here.
        if (*n < 1 || *n > KV_RECCOUNT()) {
            shellError("Record is out of range.");
            return false;
        }
        KV_GO(static_cast<uint32_t>(*n));
    } else {
        shellError("GO needs a record number, TOP or BOTTOM.");
        return false;
    }
    return noMoreArguments(args);
}

bool cmdSkip(Cursor &args) {
    if (!requireTable()) return false;
    long count = 1;
    if (!args.atEnd()) {
        std::optional<long> n = args.integer();
        if (!n) {
            shellError("SKIP needs a number.");
            return false;
        }
        count = *n;
    }
    // Going forward from the end of file is an error, but zero and negative counts pass, so SKIP
    // -1 can lead back from there.
    if (count > 0 && KV_EOF()) {
        shellError("End of file encountered.");
        return false;
    }
    KV_SKIP(static_cast<int32_t>(count));
    return noMoreArguments(args);
}

bool cmdAppendBlank(Cursor &args) {
    if (!requireTable() || !noMoreArguments(args)) return false;
    KV_APPENDBLANK();
    return true;
}

bool cmdReplace(Cursor &args) {
    if (!requireTable()) return false;
    Scope scope;
    std::vector<Assignment> assignments;
    if (!parseScope(args, scope, Scope::Range::Current) || !readAssignments(args, assignments) ||
        !parseScope(args, scope, Scope::Range::Current) || !noMoreArguments(args))
        return false;
    if (scope.range == Scope::Range::Current && KV_EOF()) {
        shellError("No current record (end of file).");
        return false;
    }
    return changeRecords(scope, "replaced", [&] { return applyAssignments(assignments); });
}

bool cmdDelete(Cursor &args) { return markRecords(args, KV_DELETE, "deleted"); }

bool cmdRecall(Cursor &args) { return markRecords(args, KV_RECALL, "recalled"); }

bool cmdRlock(Cursor &args) {
    if (!requireTable()) return false;
    // Without an argument the current record is locked; a number replaces it without moving the
    // record pointer here.
    uint32_t record = KV_RECNO();
    if (!args.atEnd()) {
        std::optional<long> n = args.integer();
        if (!n || *n < 1) {
            shellError("RLOCK needs a record number.");
            return false;
        }
        record = static_cast<uint32_t>(*n);
    }
    if (!noMoreArguments(args)) return false;
    // Taken after the arguments are checked and right before the lock, so a change can come from
    // the lock call alone.
    unsigned before = state().errorsShown;
    return lockResult(KV_RLOCK(record) != 0, "Record " + std::to_string(record), before);
}

bool cmdFlock(Cursor &args) {
    if (!requireTable() || !noMoreArguments(args)) return false;
    unsigned before = state().errorsShown;
    return lockResult(KV_FLOCK() != 0, "Table", before);
}

bool cmdUnlock(Cursor &args) {
    if (!requireTable()) return false;
    // Zero asks the engine to release all locks, which is what both UNLOCK and UNLOCK ALL pass.
    // Typed numbers below 1 are refused, so UNLOCK 0 cannot be mistaken for it.
    uint32_t record = 0;
    if (!args.keyword("ALL") && !args.atEnd()) {
        std::optional<long> n = args.integer();
        if (!n || *n < 1) {
            shellError("UNLOCK needs ALL or a record number.");
            return false;
        }
        record = static_cast<uint32_t>(*n);
    }
    if (!noMoreArguments(args)) return false;
    KV_UNLOCK(record);
    return true;
}

bool cmdCommit(Cursor &args) {
    if (!requireTable() || !noMoreArguments(args)) return false;
    KV_COMMIT();
    return true;
}

}  // namespace orq
