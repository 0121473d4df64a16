#include "commands.h"

#include <cctype>
#include <sstream>

#include "handlers.h"
#include "lexer.h"
#include "table.h"
#include "state.h"

namespace orq {

namespace {

const std::vector<Command> BUILT_IN = {
    {"USE", "USE [file [ALIAS alias] [EXCLUSIVE | SHARED] [READONLY] [NEW]]",
     "Opens a table (exclusively unless SHARED or SET EXCLUSIVE OFF) and makes it current. Without "
     "NEW the table open in the current work area is closed first; USE alone only closes it.",
     cmdUse},
    {"CREATE", "CREATE file [ALIAS alias] [NEW] (name type[(width[,decimals])], ...)",
     "Creates a table (asking first when it exists, see SET SAFETY) and opens it as USE would. "
     "Types: C(width), N(width,decimals), F, D, L, and M (memo: a text, a picture or a binary "
     "object of any length).",
     cmdCreate},
    {"CLOSE", "CLOSE [ALL]", "Closes the current table, or every open table.", cmdClose},
    {"SELECT", "SELECT area | alias", "Makes another open work area current.", cmdSelect},
    {"DISPLAY STRUCTURE", "DISPLAY STRUCTURE",
     "Shows the fields of the current table, its record length, record count and last update.",
     cmdStructure},
    {"LIST STRUCTURE", "LIST STRUCTURE", "The same as DISPLAY STRUCTURE.", cmdStructure},
    {"LIST", "LIST [fields] [ALL | NEXT n | REST | RECORD n] [FOR condition]",
     "Lists records (all of them unless a scope is given) as columns.", cmdList},
    {"DISPLAY", "DISPLAY [fields] [ALL | NEXT n | REST | RECORD n] [FOR condition]",
     "Shows the current record, or the records of a scope.", cmdDisplay},
    {"INDEX ON", "INDEX ON key TAG name [OF file] [FOR condition] [UNIQUE] [DESCENDING]",
     "Builds an order of the current table and makes it the controlling order: in the table's "
     "production index (its name with .QIX) unless OF names another index file.",
     cmdIndexOn},
    {"SEEK", "SEEK value",
     "Moves to the first record whose key in the controlling order equals the value (a text may be "
     "the start of the key); \"No find.\" otherwise, at the end, or with SET SOFTSEEK ON at the next key.",
     cmdSeek},
    {"BROWSE", "BROWSE [field [, field ...]]",
     "Shows the table a screen at a time in the controlling order: arrows, PgUp, PgDn, Home and End "
     "move, Left and Right choose a field, Enter edits it in the current record, Q leaves. Without "
     "a terminal the records are listed page by page.",
     cmdBrowse},
    {"FIND", "FIND text", "SEEK for a text written without quotes.", cmdFind},
    {"REINDEX", "REINDEX", "Rebuilds every open order of the current table from its records.", cmdReindex},
    {"DISPLAY STATUS", "DISPLAY STATUS",
     "Shows the current table and its open orders: tag, key, FOR condition, index file.", cmdStatus},
    {"COUNT", "COUNT [ALL | NEXT n | REST] [FOR condition]",
     "Counts records; a FOR condition over all records is answered from the open orders when they can.",
     cmdCount},
    {"LOCATE", "LOCATE FOR condition", "Moves to the first record for which the condition holds.", cmdLocate},
    {"CONTINUE", "CONTINUE", "Moves to the next record for which the LOCATE condition holds.", cmdContinue},
    {"EXPLAIN", "EXPLAIN condition",
     "Shows how far the open orders answer a condition: which parts an order answers, and which "
     "are evaluated record by record.",
     cmdExplain},
    {"GO", "GO n | TOP | BOTTOM", "Moves to a record.", cmdGo},
    {"GOTO", "GOTO n | TOP | BOTTOM", "Moves to a record.", cmdGo},
    {"SKIP", "SKIP [n]", "Moves n records forward (backward when negative); 1 by default.", cmdSkip},
    {"APPEND BLANK", "APPEND BLANK", "Adds an empty record and moves to it.", cmdAppendBlank},
    {"APPEND MEMO", "APPEND MEMO field FROM file [OVERWRITE]",
     "Adds the text of a file to the end of the memo field of the current record; OVERWRITE "
     "replaces what the field held.",
     cmdAppendMemo},
    {"APPEND BLOB", "APPEND BLOB field FROM file",
     "Stores any file, byte for byte, as the binary object of a memo field of the current record.",
     cmdAppendBlob},
    {"APPEND PICTURE", "APPEND PICTURE field FROM file.bmp",
     "Stores a bitmap file as the picture of a memo field of the current record.", cmdAppendPicture},
    {"COPY MEMO", "COPY MEMO field TO file [ADDITIVE]",
     "Writes the memo text of the current record to a file; ADDITIVE adds it to the file's end.",
     cmdCopyMemo},
    {"COPY BLOB", "COPY BLOB field TO file",
     "Writes the binary object, picture or text of a memo field of the current record to a file "
     "exactly as stored.",
     cmdCopyBlob},
    {"REPLACE", "REPLACE [scope] field WITH value [, field WITH value ...] [scope] [FOR condition]",
     "Changes fields of the current record, or of every record of a scope.", cmdReplace},
    {"DELETE", "DELETE [scope] [FOR condition]", "Marks records deleted.", cmdDelete},
    {"RECALL", "RECALL [scope] [FOR condition]", "Removes the deletion mark.", cmdRecall},
    {"RLOCK", "RLOCK [n]", "Locks the current record (or record n).", cmdRlock},
    {"FLOCK", "FLOCK", "Locks the whole table.", cmdFlock},
    {"UNLOCK", "UNLOCK [ALL | n]", "Releases all locks, or the lock of record n.", cmdUnlock},
    {"COMMIT", "COMMIT", "Writes pending changes of the current table.", cmdCommit},
    {"WATCH", "WATCH field | WATCH OFF",
     "Registers a window for a field (alias->field for another area), as a data-aware control; "
     "it prints every notice it receives as records move, change and the table closes. WATCH OFF "
     "removes the watches of the current table.",
     cmdWatch},
    {"SET", "SET option ...", "Changes a setting; HELP SET lists them.", cmdSet},
    {"PACK", "PACK", "Removes the deleted records of an exclusively open table for good and compacts its memo file.",
     cmdPack},
    {"ZAP", "ZAP", "Removes every record of an exclusively open table and empties its memo file.", cmdZap},
    {"SET PASSWORD TO", "SET PASSWORD TO [password]",
     "Sets the password the current table's records and memo texts are enciphered and read with (at most 8 "
     "characters; a scrambling of the file format, not a security feature); without one, clears it.",
     cmdSetPassword},
    {"ENCRYPT", "ENCRYPT", "Enciphers every record and memo text of the current table under the password set.",
     cmdEncrypt},
    {"DECRYPT", "DECRYPT", "Deciphers the whole current table with the password set and clears the password.",
     cmdDecrypt},
    {"COPY TO", "COPY TO file [SDF | DELIMITED] [FOR condition]",
     "Copies the records of the current table (as its filter and SET DELETED show them) to a new table, or "
     "exports them as fixed-width (SDF) or comma-delimited text.",
     cmdCopyTo},
    {"APPEND FROM", "APPEND FROM file [SDF | DELIMITED] [FOR condition]",
     "Appends the records of another table (fields matched by name; deleted records never) or of a text file.",
     cmdAppendFrom},
    {"COPY STRUCTURE TO", "COPY STRUCTURE TO file [EXTENDED]",
     "Creates an empty table with the current table's fields; EXTENDED writes them as the records of a "
     "structure file (FIELD_NAME, FIELD_TYPE, FIELD_LEN, FIELD_DEC).",
     cmdCopyStructure},
    {"?", "? value [, value ...]",
     "Prints values: literals, fields, or any xBase expression the engine evaluates.", cmdPrint},
    {"GENERATE CUSTOMER", "GENERATE CUSTOMER n",
     "Appends n sample customer records (NAME, CITY, AMOUNT, BORN, ACTIVE) to the current table; "
     "the same n records every time.",
     cmdGenerate},
    {"RUN", "RUN command", "Runs an operating-system command (also written ! command).", cmdRun},
    {"!", "! command", "Runs an operating-system command.", cmdRun},
    {"HELP", "HELP [command]", "Lists the commands, or explains one.", cmdHelp},
    {"QUIT", "QUIT", "Closes all tables and leaves.", cmdQuit},
};

// Number of keywords of `name` the cursor's text matches in a row, consuming
// them; 0 (nothing consumed) unless all of them match.
int matchName(Cursor &line, const char *name) {
    std::istringstream words(name);
    std::string keyword;
    int matched = 0;
    while (words >> keyword) {
        if (!std::isalpha(static_cast<unsigned char>(keyword[0]))) {
            if (!line.symbol(keyword[0])) return 0;
        } else if (!line.keyword(keyword)) {
            return 0;
        }
        ++matched;
    }
    return matched;
}

bool runOne(std::string_view text);

std::vector<Command> &addedCommands() {
    static std::vector<Command> added;
    return added;
}

}  // namespace

CommandRow::CommandRow(const Command &command) { addedCommands().push_back(command); }

const std::vector<Command> &commandTable() {
    static const std::vector<Command> table = withAddedRows(BUILT_IN, addedCommands());
    return table;
}

const Command *findCommand(Cursor &line) {
    const Command *best = nullptr;
    int bestWords = 0;
    Cursor bestCursor = line;
    for (const Command &c : commandTable()) {
        Cursor trial = line;
        int words = matchName(trial, c.name);
        if (words > bestWords) {
            best = &c;
            bestWords = words;
            bestCursor = trial;
        }
    }
    if (best) line = bestCursor;
    return best;
}

std::vector<const Command *> commandsStartingWith(std::string_view word) {
    std::vector<const Command *> found;
    for (const Command &c : commandTable()) {
        std::string name = c.name;
        std::string first = name.substr(0, name.find(' '));
        if (std::isalpha(static_cast<unsigned char>(first[0])) && keywordMatches(word, first))
            found.push_back(&c);
    }
    return found;
}

bool noMoreArguments(Cursor &args) {
    if (args.atEnd()) return true;
    shellError("Unexpected text : " + args.rest() + ".");
    return false;
}

bool runStatement(std::string_view text) {
    bool ok = runOne(text);
    endStatement();
    return ok;
}
namespace {

bool runOne(std::string_view text) {
    forgetFields();
    Cursor line(text);
    if (line.atEnd()) return true;
    const Command *command = findCommand(line);
    if (!command) {
        std::string word = line.peekWord();
        if (!word.empty() && !commandsStartingWith(word).empty()) {
            shellError("Incomplete command : " + trim(text) + ". HELP " + upper(word) +
                       " lists its forms.");
            return false;
        }
        shellError("Unknown command : " + (word.empty() ? std::string(text) : word) + ".");
        return false;
    }
    unsigned before = state().errorsShown;
    bool ok = command->handler(line);
    if (state().errorsShown != before) return false;
    if (!ok) {
        state().failed = true;
        return false;
    }
    return true;
}

}  // namespace

}  // namespace orq
