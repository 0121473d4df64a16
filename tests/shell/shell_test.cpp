// Golden-output tests of the orq shell: the real binary runs scripts from
// standard input in a fresh directory, and its joined standard output and
// standard error are compared with what a person must see. A few cases run
// it on a pseudo-terminal instead, where it prompts, asks about busy locks
// and draws its progress bar.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/testenv.h"
#include "bench/customer_gen.h"

namespace {

// Shell changes to the test's directory before it calls execv, so ORQ_BIN_DIR has to be an
// absolute path; a relative one would be looked up inside the temporary directory and the child
// would end with status 127.
const std::string ORQ = std::string(ORQ_BIN_DIR) + "/orq";

// A running orq: its standard input to write, standard output and error
// joined to read.
class Shell {
public:
    // `inChild` runs in the new process just before orq is started.
    Shell(const std::string &dir, const std::vector<std::string> &args = {},
          const std::function<void()> &inChild = {}) {
        // A shell that quits early must not end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        // The child reads its commands from in[0] and writes to out[1]; the test keeps the
        // opposite ends, in[1] to send and out[0] to read. Each side has to close the ends it does
        // not use, or end of file would not be seen.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) std::abort();
        // Empties the stdio buffers before the fork, so the child's copy of them holds nothing
        // pending that could be written a second time.
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Output and error share one pipe, so messages and results arrive in the order orq
            // writes them. The expected texts rely on this, since they mix error lines with
            // listings.
            dup2(out[1], 2);
            // If the child kept the write end of its own standard input, it would still count as a
            // writer, and closing input_ in finish() would not give it end of file.
            close(in[1]);
            close(out[0]);
            // _exit leaves without running the exit handlers and static destructors copied from
            // the test process. Status 127 then comes back through finish(), so a failed start
            // shows up as a wrong exit status.
            if (chdir(dir.c_str()) != 0) _exit(127);
            // Runs after the redirection and the chdir but before execv, so what it sets must
            // survive an exec, as resource limits and ignored signals do.
            if (inChild) inChild();
            // argv[0] is the program's path, then the arguments, then the null pointer that execv
            // needs to find the end. The const_cast only fits execv's parameter type; the strings
            // outlive the call because they belong to ORQ and to args.
            std::vector<char *> argv{const_cast<char *>(ORQ.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(ORQ.c_str(), argv.data());
            // Reached only when execv fails, for example because the binary was not built.
            _exit(127);
        }
        close(in[0]);
        // The parent has to drop its copy of the write end: as long as one writer is open, read()
        // on out[0] would wait for more instead of reporting the end when orq exits.
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    // Ends a shell that finish() did not collect, such as a lock holder still waiting for input at
    // the end of a test. SIGKILL makes sure the following waitpid returns, and waitpid keeps a
    // zombie from staying behind. After finish() both input_ and pid_ are -1, so only the output
    // end is left to close.
    ~Shell() {
        if (input_ >= 0) close(input_);
        if (output_ >= 0) close(output_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // write() may take only part of the text, so the loop continues from what was accepted. An
    // error, such as EPIPE after the shell has quit, ends the sending silently, and the test then
    // fails on the output or status. Nothing reads the shell's output meanwhile, so a script sent
    // in one call should not produce more output than a pipe can buffer before the script itself
    // has been taken.
    void send(const std::string &text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(input_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads until the output holds `wanted` (or the shell ends).
    std::string readUntil(const std::string &wanted) {
        // The search covers everything seen so far, so text that has already appeared satisfies
        // the wait at once. A test that waits several times on one shell therefore needs a new
        // marker for each step, as 'held' and then 'free' in the lock tests.
        while (seen_.find(wanted) == std::string::npos && readSome()) {
        }
        // Returns the whole output since the start, not just the new part, and does so after a
        // timeout or an early end as well; callers have to check that the text they need is really
        // in it.
        return seen_;
    }
    // Closes standard input, reads everything, returns the exit status.
    int finish(std::string &output) {
        // End of file on standard input is what ends a script without QUIT. Setting input_ to -1
        // keeps the destructor from closing the same number again, which might by then belong to
        // another file.
        close(input_);
        input_ = -1;
        // The output is drained before waitpid: a shell blocked on a full pipe could not exit, and
        // waiting for it first would hang both processes.
        while (readSome()) {
        }
        output = seen_;
        int status = 0;
        waitpid(pid_, &status, 0);
        // The process has been reaped, so its number may be reused; -1 stops the destructor from
        // killing a stranger.
        pid_ = -1;
        // A shell ended by a signal yields -1, which no normal exit status can equal, so a crash
        // cannot pass for an expected failure with status 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Appends one chunk of at most 4096 bytes to seen_. It returns false at end of file, on an
    // error or when nothing arrives in time, and the loops in readUntil() and finish() treat these
    // three alike as the end.
    bool readSome() {
        // A guard against a hung shell, not a measure of speed.
        pollfd ready{output_, POLLIN, 0};
        // The limit is 60000 ms for one wait and starts anew with each chunk, so a long command
        // may run longer in total as long as it keeps writing. When the writer closes the pipe,
        // poll wakes as well, and read then returns 0.
        if (poll(&ready, 1, 60000) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // A value of -1 means there is no child left to kill or reap.
    pid_t pid_ = -1;
    // A value of -1 means the descriptor is closed; finish() sets input_ so, and the destructor
    // skips it.
    int input_ = -1, output_ = -1;
    // Grows for the life of the shell and is not cut between waits, which is why readUntil() can
    // find earlier text again.
    std::string seen_;
};

// The status is the exit code of orq, or -1 when a signal ended it.
struct Outcome {
    std::string output;
    int status;
};

// Runs one complete orq process: sends the script, closes its input and collects output and
// status. The directory is left as it is, so a second call with the same dir works on the files of
// the first, which is how tests reopen tables in a new process. With arguments such as -c the
// script is usually empty, and the shell finds its standard input already at the end.
Outcome runScript(const orqtest::TempDir &dir, const std::string &script,
                  const std::vector<std::string> &args = {}) {
    Shell shell(dir.path(), args);
    shell.send(script);
    Outcome run;
    run.status = shell.finish(run.output);
    return run;
}

// A small table every case may start from.
const std::string PEOPLE =
    "CREATE people (NAME C(10), AMOUNT N(8,2), BORN D, OK L)\n"
    "APPEND BLANK\n"
    "REPLACE NAME WITH 'Ann', AMOUNT WITH 12.5, BORN WITH {^2024-01-31}, OK WITH .T.\n"
    "APPEND BLANK\n"
    "REPLACE NAME WITH \"Bob\", AMOUNT WITH -3\n"
    "APPEND BLANK\n"
    "REPLACE NAME WITH [Cy], AMOUNT WITH 1000, BORN WITH {^1999-12-24}\n";

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in its array. The script is a std::string so that it can start with PEOPLE or
// NOTES; expected is compared after normalise(). In these tables a script that reports an error or
// a CHECK problem expects status 1, while warnings, as in
// create_warns_where_it_changes_a_definition, leave it 0.
struct Case {
    const char *name;
    std::string script;
    const char *expected;
    int status;
};

// PEOPLE must stay defined above this array, because the entries copy it while the file's globals
// are initialised in order. It leaves the table on record 3, so a case without GO starts at Cy.
// Some cases patch bytes of the table with dd: its header takes 32 bytes, 32 for each of 4 fields
// and 1 end byte, together 161; a record takes 28, so record 2 starts with its flag at 161 + 28 =
// 189. With two fields the header is 97 bytes, and the NAME of record 1 starts at 98.
const Case CASES[] = {
    {"list_shows_aligned_columns_with_header", PEOPLE + "LIST\n",
     "Record#  NAME         AMOUNT BORN     OK\n"
     "      1  Ann           12.50 01/31/24 .T.\n"
     "      2  Bob           -3.00   /  /   .F.\n"
     "      3  Cy          1000.00 12/24/99 .F.\n",
     0},
    {"keywords_are_case_insensitive_and_abbreviable", PEOPLE + "go top\nlist name next 2\ngo 2\ndisp\nGO BOTT\nDISP ok, name\n",
     "Record#  NAME\n"
     "      1  Ann\n"
     "      2  Bob\n"
     "Record#  NAME         AMOUNT BORN     OK\n"
     "      2  Bob           -3.00   /  /   .F.\n"
     "Record#  OK  NAME\n"
     "      3  .F. Cy\n",
     0},
    {"display_structure_is_the_classic_listing", PEOPLE + "DISPLAY STRUCTURE\n",
     "Structure for table : DIR/PEOPLE.DBF\n"
     "Alias               : PEOPLE\n"
     "Number of records   : 3\n"
     "Date of last update : DATE\n"
     "Field  Field Name  Type       Width    Dec\n"
     "    1  NAME        Character     10\n"
     "    2  AMOUNT      Numeric        8      2\n"
     "    3  BORN        Date           8\n"
     "    4  OK          Logical        1\n"
     "** Total **                      28\n",
     0},
    {"deleted_records_are_marked_and_hidden_by_set_deleted",
     PEOPLE + "GO 2\nDELETE\nLIST NAME\nCOUNT\nSET DELETED ON\nLIST NAME\nCOUNT\nSET DELE OFF\nGO 2\nRECALL\nCOUNT FOR OK\n",
     "Record#  NAME\n"
     "      1  Ann\n"
     "      2 *Bob\n"
     "      3  Cy\n"
     "3 records\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "      3  Cy\n"
     "2 records\n"
     "1 record\n",
     0},
    {"date_settings_change_the_picture",
     PEOPLE + "GO TOP\nSET CENTURY ON\nLIST BORN NEXT 1\nSET DATE GERMAN\nLIST BORN NEXT 1\nSET CENTURY OFF\n? BORN\n",
     "Record#  BORN\n"
     "      1  01/31/2024\n"
     "Record#  BORN\n"
     "      1  31.01.2024\n"
     "31.01.24\n",
     0},
    {"question_mark_prints_literals_and_fields",
     PEOPLE + "GO TOP\n? NAME, AMOUNT, OK, 'x', 42, .F.\n",
     "Ann           12.50 .T. x 42 .F.\n",
     0},
    {"navigation_moves_and_reports_the_end",
     PEOPLE + "GO TOP\nSKIP\n? NAME\nSKIP 5\nSKIP\nGO 9\n",
     "Bob       \n"
     "Error: End of file encountered.\n"
     "Error: Record is out of range.\n",
     1},
    {"unknown_command_and_field_are_one_line_each",
     PEOPLE + "FROB\nREPLACE NAM WITH 1\nREPLACE NAME WITH 5\nLIST NAME NEXT 1\n",
     "Error: Unknown command : FROB.\n"
     "Error 1500: Field not found : NAM.\n"
     "Error: Data type mismatch : NAME.\n"
     "Record#  NAME\n"
     "      3  Cy\n",
     1},
    {"commands_without_a_table_say_so", "LIST\nGO TOP\nAPPEND BLANK\n",
     "Error: No table in use.\n"
     "Error: No table in use.\n"
     "Error: No table in use.\n",
     1},
    {"missing_table_reports_the_engine_error", "USE nothere\nLIST\n",
     "Error 1800: File open error : nothere (no such file).\n"
     "Error: No table in use.\n",
     1},
    {"create_refuses_bad_field_lists",
     "CREATE t1 (NAME C)\nCREATE t2 (NAME X(3))\nCREATE t3 NAME C(3)\n",
     "Error: Field width expected : NAME.\n"
     "Error: Field type unknown : NAME X.\n"
     "Error: Field list expected: CREATE file (name type, ...).\n",
     1},
    {"tables_reopen_with_alias_and_select",
     PEOPLE + "CLOSE\nUSE people ALIAS p1\nUSE people ALIAS p2 NEW\nSELECT p1\n? NAME\nSELECT p9\nCLOSE ALL\n? 1\n",
     "Ann       \n"
     "Error: Alias not found : P9.\n"
     "1\n",
     1},
    {"help_explains_a_command", "HELP GO\nHELP DISP STRU\nHELP FROB\n",
     "GO n | TOP | BOTTOM\n"
     "  Moves to a record.\n"
     "DISPLAY STRUCTURE\n"
     "  Shows the fields of the current table, its record length, record count and last update.\n"
     "Error: No help for : FROB.\n",
     1},
    {"help_lists_every_form_of_a_first_keyword", "HELP COPY\nCOPY\nCOPY MEMO\n",
     "COPY MEMO field TO file [ADDITIVE]\n"
     "  Writes the memo text of the current record to a file; ADDITIVE adds it to the file's end.\n"
     "COPY BLOB field TO file\n"
     "  Writes the binary object, picture or text of a memo field of the current record to a file "
     "exactly as stored.\n"
     "COPY TO file [SDF | DELIMITED] [FOR condition]\n"
     "  Copies the records of the current table (as its filter and SET DELETED show them) to a new table, "
     "or exports them as fixed-width (SDF) or comma-delimited text.\n"
     "COPY STRUCTURE TO file [EXTENDED]\n"
     "  Creates an empty table with the current table's fields; EXTENDED writes them as the records of a "
     "structure file (FIELD_NAME, FIELD_TYPE, FIELD_LEN, FIELD_DEC).\n"
     "Error: Incomplete command : COPY. HELP COPY lists its forms.\n"
     "Error: No table in use.\n",
     1},
    {"create_takes_alias_and_new_on_either_side_of_the_fields",
     "CREATE a ALIAS first (N N(2))\nCREATE b (N N(2)) NEW ALIAS second\nSELECT first\nSELECT second\n"
     "SELECT b\nCREATE c (N N(2)) ALIAS\n",
     "Error: Alias not found : B.\n"
     "Error: Alias expected after ALIAS.\n",
     1},
    {"expressions_go_through_the_engine",
     PEOPLE + "GO TOP\n? AMOUNT * 2, UPPER(NAME), BORN + 1\n"
              "REPLACE ALL AMOUNT WITH AMOUNT + 1 FOR AMOUNT > 0\nLIST AMOUNT\n"
              "COUNT FOR AMOUNT > 100 .OR. NAME = 'Bob'\nGO 2\nREPLACE BORN WITH {^2000-02-29}\n? BORN - 1\n",
     "25 ANN        02/01/24\n"
     "2 records replaced.\n"
     "Record#    AMOUNT\n"
     "      1     13.50\n"
     "      2     -3.00\n"
     "      3   1001.00\n"
     "2 records\n"
     "02/28/00\n",
     0},
    {"bad_values_and_conditions_change_nothing",
     PEOPLE + "GO TOP\nREPLACE OK WITH AMOUNT\nREPLACE AMOUNT WITH 'x'\nREPLACE BORN WITH {^2023-02-29}\n"
              "LIST NAME FOR AMOUNT * 2\nCOUNT FOR\nREPLACE NAME\nGO TOP\nDISPLAY\n",
     "Error: Data type mismatch : OK.\n"
     "Error: Data type mismatch : AMOUNT.\n"
     "Error: Invalid date : {^2023-02-29}.\n"
     "Error: Condition is not logical : AMOUNT * 2.\n"
     "Error: Condition expected after FOR.\n"
     "Error: WITH expected after NAME.\n"
     "Record#  NAME         AMOUNT BORN     OK\n"
     "      1  Ann           12.50 01/31/24 .T.\n",
     1},
    {"memo_fields_show_their_state_and_text",
     "CREATE notes (T C(3), NOTES M)\nAPPEND BLANK\nDISPLAY\nREPLACE NOTES WITH 'hello memo'\nDISPLAY\n? NOTES\n",
     "Record#  T   NOTES\n"
     "      1      memo\n"
     "Record#  T   NOTES\n"
     "      1      Memo\n"
     "hello memo\n",
     0},
    {"epoch_decides_the_century_of_two_digit_years",
     PEOPLE + "GO TOP\nSET EPOCH TO 1950\nSET CENTURY ON\nREPLACE BORN WITH CTOD('01/02/49')\n? BORN\n"
              "REPLACE BORN WITH CTOD('01/02/50')\n? BORN\nSET EPOCH TO 50\n",
     "01/02/2049\n"
     "01/02/1950\n"
     "Error 2650: Invalid base year for set epoch (range 100 to 2999)\n",
     1},
    {"settings_refuse_what_they_do_not_know",
     "SET FROB ON\nSET DELETED MAYBE\nSET DATE KLINGON\nSET EPOCH TO\nSET\n",
     "Error: Unknown SET option : FROB.\n"
     "Error: SET DELETED needs ON or OFF.\n"
     "Error: SET DATE needs AMERICAN, ANSI, BRITISH, FRENCH, GERMAN, ITALIAN or DUTCH.\n"
     "Error: SET EPOCH TO needs a number.\n"
     "Error: SET needs an option; HELP SET lists them.\n",
     1},
    {"readonly_tables_refuse_changes",
     PEOPLE + "CLOSE\nUSE people READONLY\nREPLACE NAME WITH 'Zed'\nAPPEND BLANK\n? NAME\nCOUNT\n",
     "Error 2000: File opened for read only : people.\n"
     "Error 2000: File opened for read only : people.\n"
     "Ann       \n"
     "3 records\n",
     1},
    {"index_on_builds_orders_that_display_status_shows",
     PEOPLE + "INDEX ON NAME TAG NAME\nINDEX ON AMOUNT TAG AMT FOR OK UNIQUE DESCENDING\n"
              "INDEX ON UPPER(NAME) TAG UP OF other\nSET ORDER TO TAG name\nDISPLAY STATUS\n"
              "SET INDEX TO other\nDISPLAY STATUS\nUSE people EXCLUSIVE\nSET ORDER TO 2\nDISPLAY STATUS\n"
              "REINDEX\nSET INDEX TO\nDISPLAY STATUS\n",
     "3 records indexed, order 1 (NAME)\n"
     "3 records indexed, order 2 (AMT)\n"
     "3 records indexed, order 3 (UP)\n"
     "Table DIR/PEOPLE.DBF  alias PEOPLE, 3 records\n"
     "Orders (* controlling):\n"
     " * 1  NAME  KEY NAME  (DIR/PEOPLE.QIX)\n"
     "   2  AMT  KEY AMOUNT  FOR OK  UNIQUE  DESCENDING  (DIR/PEOPLE.QIX)\n"
     "   3  UP  KEY UPPER(NAME)  (DIR/OTHER.QIX)\n"
     "Table DIR/PEOPLE.DBF  alias PEOPLE, 3 records\n"
     "Orders (* controlling):\n"
     " * 1  UP  KEY UPPER(NAME)  (DIR/OTHER.QIX)\n"
     "Table DIR/PEOPLE.DBF  alias PEOPLE, 3 records\n"
     "Orders (* controlling):\n"
     "   1  NAME  KEY NAME  (DIR/PEOPLE.QIX)\n"
     " * 2  AMT  KEY AMOUNT  FOR OK  UNIQUE  DESCENDING  (DIR/PEOPLE.QIX)\n"
     "2 orders rebuilt\n"
     "Table DIR/PEOPLE.DBF  alias PEOPLE, 3 records\n"
     "No orders open; natural order.\n",
     0},
    {"seek_and_list_follow_the_controlling_order",
     PEOPLE + "INDEX ON NAME TAG NAME DESCENDING\nLIST NAME\nSEEK 'Bob'\n? RECNO(), FOUND()\nFIND Zed\n"
              "? EOF()\nINDEX ON AMOUNT TAG AMT\nLIST NAME, AMOUNT\nSEEK 12.5\nDISPLAY NAME\nGO 2\n"
              "REPLACE AMOUNT WITH 2000\nLIST NAME\n",
     "3 records indexed, order 1 (NAME)\n"
     "Record#  NAME\n"
     "      3  Cy\n"
     "      2  Bob\n"
     "      1  Ann\n"
     "2 .T.\n"
     "No find.\n"
     ".T.\n"
     "3 records indexed, order 2 (AMT)\n"
     "Record#  NAME         AMOUNT\n"
     "      2  Bob           -3.00\n"
     "      1  Ann           12.50\n"
     "      3  Cy          1000.00\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "      3  Cy\n"
     "      2  Bob\n",
     0},
    {"queries_report_how_far_the_orders_answer",
     PEOPLE +
         "INDEX ON NAME TAG NAME\n"
         "INDEX ON AMOUNT TAG AMT\n"
         "SET ORDER TO 0\n"
         "SET QUERY TO AMOUNT > 0\n"
         "LIST NAME\n"
         "SET QUERY TO AMOUNT > 0 .AND. OK\n"
         "SET QUERY TO YEAR(BORN) > 2000\n"
         "LIST NAME\n"
         "SET QUERY TO\n"
         "COUNT FOR NAME >= 'B'\n"
         "COUNT FOR .NOT. OK\n"
         "EXPLAIN NAME = 'A' .OR. (AMOUNT < 100 .AND. .NOT. OK)\n"
         "SET QUERY TO AMOUNT +\n"
         "SET FILTER TO AMOUNT\n",
     "3 records indexed, order 1 (NAME)\n"
     "3 records indexed, order 2 (AMT)\n"
     "Query fully optimised: 2 records.\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "      3  Cy\n"
     "Query partially optimised: 1 record.\n"
     "Query not optimised: 1 record.\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "2 records\n"
     "2 records\n"
     "The condition is partially optimised: the orders narrow it down, the rest is evaluated record by record.\n"
     "  NAME = 'A' .OR. (AMOUNT < 100 .AND. .NOT. OK)  -- partially optimised\n"
     "    NAME = 'A'  -- fully optimised, order NAME (key NAME)\n"
     "    AMOUNT < 100 .AND. .NOT. OK  -- partially optimised\n"
     "      AMOUNT < 100  -- fully optimised, order AMT (key AMOUNT)\n"
     "      .NOT. OK  -- evaluated record by record\n"
     "        OK  -- evaluated record by record\n"
     "Error 7400: XBase expression parameter invalid : \n"
     "Error 6800: XBase expression evaluation error\n"
     "Error 7800: XBase expression type must evaluate as LOGICAL (FOR conditions)\n",
     1},
    {"filters_locate_and_relations",
     PEOPLE +
         "SET FILTER TO AMOUNT > 0\n"
         "LIST NAME\n"
         "SET FILTER TO\n"
         "LOCATE FOR AMOUNT > 0\n"
         "CONTINUE\n"
         "CONTINUE\n"
         "CREATE towns NEW (NAME C(10), TOWN C(8))\n"
         "APPEND BLANK\n"
         "REPLACE NAME WITH 'Cy', TOWN WITH 'Rome'\n"
         "APPEND BLANK\n"
         "REPLACE NAME WITH 'Ann', TOWN WITH 'Oslo'\n"
         "INDEX ON NAME TAG NAME\n"
         "SELECT people\n"
         "SET RELATION TO NAME INTO towns\n"
         "LIST NAME, towns->TOWN\n"
         "SET RELATION TO NAME INTO nowhere\n"
         "SET RELATION TO\n"
         "CONTINUE\n",
     "Record#  NAME\n"
     "      1  Ann\n"
     "      3  Cy\n"
     "Record 1\n"
     "Record 3\n"
     "End of locate scope.\n"
     "2 records indexed, order 1 (NAME)\n"
     "Record#  NAME       towns->TOWN\n"
     "      1  Ann        Oslo\n"
     "      2  Bob\n"
     "      3  Cy         Rome\n"
     "Error: No table is open as NOWHERE.\n"
     "End of locate scope.\n",
     1},
    {"set_scope_limits_the_controlling_order",
     PEOPLE + "INDEX ON AMOUNT TAG AMT\nSET SCOPE TO 0, 1000\nLIST NAME\nSET SCOPE TO\nLIST NAME\n"
              "SET ORDER TO 0\nSET SCOPE TO 1\n",
     "3 records indexed, order 1 (AMT)\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "      3  Cy\n"
     "Record#  NAME\n"
     "      2  Bob\n"
     "      1  Ann\n"
     "      3  Cy\n"
     "Error: No controlling order; SET ORDER TO or INDEX ON first.\n",
     1},
    {"browse_without_a_terminal_lists_pages", PEOPLE + "INDEX ON NAME TAG NAME DESCENDING\nBROWSE NAME, AMOUNT\nBROWSE NOPE\n",
     "3 records indexed, order 1 (NAME)\n"
     "Record#  NAME         AMOUNT\n"
     "      3  Cy          1000.00\n"
     "      2  Bob           -3.00\n"
     "      1  Ann           12.50\n"
     "Error: Field not found : NOPE.\n",
     1},
    {"order_errors_are_reported",
     PEOPLE + "SET ORDER TO 1\nINDEX ON NAME\nINDEX ON NAME + TAG BAD\nINDEX ON NAME TAG N\n"
              "SET ORDER TO TAG nope\nSET ORDER TO 5\nCLOSE\nREINDEX\n",
     "Error 5700: Order select area invalid\n"
     "Error: INDEX ON needs TAG name.\n"
     "Error 7400: XBase expression parameter invalid : \n"
     "Error 6800: XBase expression evaluation error\n"
     "3 records indexed, order 1 (N)\n"
     "Error: No order is tagged NOPE.\n"
     "Error 5700: Order select area invalid\n"
     "Error: No table in use.\n",
     1},
    {"comments_and_quit_end_the_script", "* a comment\n? 'a' && trailing\nQUIT\n? 'never'\n",
     "a\n", 0},
    {"values_that_do_not_convert_are_refused_and_change_nothing",
     PEOPLE + "GO TOP\nREPLACE BORN WITH 'garbage'\nREPLACE BORN WITH '02/30/24'\nREPLACE BORN WITH '20240230'\n"
              "REPLACE BORN WITH '1/2'\nREPLACE BORN WITH '12/31/24x'\n"
              "REPLACE AMOUNT WITH 123456\nREPLACE AMOUNT WITH -99999.99\n"
              "REPLACE NAME WITH 'Zed', AMOUNT WITH 1000000\nREPLACE OK WITH 'yes'\n"
              "REPLACE BORN WITH '03/04/25', AMOUNT WITH 99999.99\nDISPLAY\nREPLACE BORN WITH ''\n? BORN\n",
     "Error: Not a date for BORN : garbage.\n"
     "Error: Not a date for BORN : 02/30/24.\n"
     "Error: Not a date for BORN : 20240230.\n"
     "Error: Not a date for BORN : 1/2.\n"
     "Error: Not a date for BORN : 12/31/24x.\n"
     "Error: Value does not fit AMOUNT N(8,2) : 123456.\n"
     "Error: Value does not fit AMOUNT N(8,2) : -99999.99.\n"
     "Error: Value does not fit AMOUNT N(8,2) : 1000000.\n"
     "Error: Data type mismatch : OK.\n"
     "Record#  NAME         AMOUNT BORN     OK\n"
     "      1  Ann        99999.99 03/04/25 .T.\n"
     "  /  /  \n",
     1},
    {"scoped_changes_say_how_many_records",
     PEOPLE + "REPLACE ALL OK WITH .T.\nDELETE FOR AMOUNT < 100\nRECALL ALL\nGO 2\nREPLACE NEXT 1 AMOUNT WITH 1\n"
              "REPLACE AMOUNT WITH 2\nDELETE FOR .F.\nGO BOTTOM\nSKIP\nDELETE\n",
     "3 records replaced.\n"
     "2 records deleted.\n"
     "3 records recalled.\n"
     "1 record replaced.\n"
     "0 records deleted.\n"
     "Error: No current record (end of file).\n",
     1},
    {"expressions_need_no_table",
     "? 1+1, LEN('abc'), UPPER('x') + 'y', DATE() = DATE(), 7 > 3\n? 1+\n? NOSUCH(1)\n? LEFT('abc', 2) + NOSUCH(1)\n"
     "? NOFIELD\nLIST\n",
     "2 3 Xy .T. .T.\n"
     "Error 7400: XBase expression parameter invalid : \n"
     "Error 6400: XBase expression contains unsupported function : NOSUCH.\n"
     "Error 6400: XBase expression contains unsupported function : NOSUCH.\n"
     "Error 7400: XBase expression parameter invalid : NOFIELD\n"
     "Error: No table in use.\n",
     1},
    {"errors_name_files_as_written",
     "USE Sub/NoSuch\nRUN printf 'no table at all, not one bit of it' > BAD.DBF\nUSE Bad.dbf\n"
     "CREATE t (A C(2))\nCLOSE\nUSE t READONLY\nAPPEND BLANK\nUSE t ALIAS 9lives\nUSE t ALIAS a.b\n"
     "USE t ALIAS toolongalias\nUSE t ALIAS _ok\n? ALIAS()\n",
     "Error 1800: File open error : Sub/NoSuch (no such file).\n"
     "Error 700: DBF database format error : Bad.dbf.\n"
     "Error 2000: File opened for read only : t.\n"
     "Error: Invalid alias : 9lives (a letter, then letters, digits or _, at most 10).\n"
     "Error: Invalid alias : a.b (a letter, then letters, digits or _, at most 10).\n"
     "Error: Invalid alias : toolongalias (a letter, then letters, digits or _, at most 10).\n"
     "_OK\n",
     1},
    {"create_warns_where_it_changes_a_definition",
     "CREATE t (LONGFIELDNAME C(5), N N(30,2), D D(10), OK L(1), NOTES M(4))\nLIST STRUCTURE\n",
     "Warning: D D(10) is created as D(8): a field of type D has that size.\n"
     "Warning: NOTES M(4) is created as M(10): a field of type M has that size.\n"
     "Warning: field name LONGFIELDNAME is cut to LONGFIELDN.\n"
     "Warning: N N(30,2) is created as N(19,2).\n"
     "Structure for table : DIR/T.DBF\n"
     "Alias               : T\n"
     "Number of records   : 0\n"
     "Date of last update : DATE\n"
     "Field  Field Name  Type       Width    Dec\n"
     "    1  LONGFIELDN  Character      5\n"
     "    2  N           Numeric       19      2\n"
     "    3  D           Date           8\n"
     "    4  OK          Logical        1\n"
     "    5  NOTES       Memo          10\n"
     "** Total **                      44\n",
     0},
    {"create_over_a_table_asks_for_safety_off_in_a_script",
     "CREATE t (A C(2), NOTES M)\nAPPEND BLANK\nREPLACE A WITH 'x', NOTES WITH 'old note'\n"
     "CREATE t (B N(3))\nUSE t\n? A, NOTES\nSET SAFETY OFF\nCREATE t (B N(3))\nCOUNT\nRUN ls\n",
     "Error: Table exists : t (SET SAFETY OFF replaces it).\n"
     "x  old note\n"
     "0 records\n"
     "T.DBF\n",
     1},
    {"empty_listings_show_their_columns_and_totals_add_up",
     "CREATE t (NAME C(4), N N(5,1), M N(3))\nLIST\nLIST NAME, N * 2\nSUM\nAVERAGE\n"
     "APPEND BLANK\nREPLACE NAME WITH 'a', N WITH 1.5, M WITH 1\nAPPEND BLANK\nREPLACE N WITH 2, M WITH 2\n"
     "SUM\nAVERAGE M, N * 2 FOR M > 0\nGO TOP\nSUM M NEXT 1\nSUM NAME\nSUM FOR NAME\nSUM 'x'\n",
     "Record#  NAME     N   M\n"
     "Record#  NAME N * 2\n"
     "0 records summed\n"
     "    N   M\n"
     "  0.0   0\n"
     "0 records averaged\n"
     "2 records summed\n"
     "    N   M\n"
     "  3.5   3\n"
     "2 records averaged\n"
     "   M N * 2\n"
     "1.50   3.5\n"
     "1 record summed\n"
     "  M\n"
     "  1\n"
     "Error: SUM needs numbers : NAME.\n"
     "Error: Condition is not logical : NAME.\n"
     "Error: SUM needs numbers : 'x'.\n",
     1},
    {"help_and_settings_checks",
     "HELP SET DATE\nHELP SET FROB\nHELP LIST STRUCTURE\nSET TIMEOUT TO -1\nSET TIMEOUT TO 40000\nSET TIMEOUT TO 0\n",
     "SET DATE [TO] AMERICAN | ANSI | BRITISH | FRENCH | GERMAN | ITALIAN | DUTCH\n"
     "  The date picture: MM/DD/YY, YY.MM.DD, DD/MM/YY, DD/MM/YY, DD.MM.YY, DD-MM-YY, DD-MM-YY.\n"
     "Error: No help for : SET FROB.\n"
     "LIST STRUCTURE\n"
     "  The same as DISPLAY STRUCTURE.\n"
     "Error: SET TIMEOUT TO needs 0 to 32767 seconds.\n"
     "Error: SET TIMEOUT TO needs 0 to 32767 seconds.\n",
     1},

    {"check_finds_a_damaged_flag_byte_and_fails",
     "SET EXCLUSIVE OFF\n" + PEOPLE + "CHECK\nCHECK MEMO\n! printf X | dd of=PEOPLE.DBF bs=1 seek=189 conv=notrunc status=none\n"
              "CHECK TABLE\nCHECK INDEX\nCHECK BOGUS\n",
     "Checked table: no problems.\n"
     "The table has no memo file to check.\n"
     "Problem 7 TABLE at 189: record 2: flag byte 0x58\n"
     "Checked table: 1 error, 0 warnings.\n"
     "Nothing to check.\n"
     "Error: CHECK takes TABLE, MEMO or INDEX, not BOGUS.\n",
     1},
    {"check_of_sound_files_succeeds", PEOPLE + "CHECK\n", "Checked table: no problems.\n", 0},
    {"check_index_finds_damage_that_reindex_repairs",
     "CREATE people (NAME C(10), AMOUNT N(8,2))\nAPPEND BLANK\nREPLACE NAME WITH 'Ann', AMOUNT WITH 12.5\n"
     "APPEND BLANK\nREPLACE NAME WITH 'Bob', AMOUNT WITH -3\nINDEX ON NAME TAG NAME\n"
     "INDEX ON AMOUNT TAG AMOUNT FOR AMOUNT > 0\nCHECK\nUSE\n"
     "! printf '\\005' | dd of=PEOPLE.QIX bs=1 seek=4097 conv=notrunc status=none\n"
     "! printf 'Abe' | dd of=PEOPLE.DBF bs=1 seek=98 conv=notrunc status=none\n"
     "USE people\nCHECK INDEX\nREINDEX\nCHECK\n",
     "2 records indexed, order 1 (NAME)\n"
     "2 records indexed, order 2 (AMOUNT)\n"
     "Checked table, index files: no problems.\n"
     "Problem 213 INDEX AMOUNT at 4096: leaf record number width 5\n"
     "Problem 219 INDEX NAME: record 1 keyed under another key\n"
     "Problem 217 INDEX AMOUNT: record 1 is not keyed\n"
     "Checked index files: 3 errors, 0 warnings.\n"
     "2 orders rebuilt\n"
     "Checked table, index files: no problems.\n",
     1},
};

// GoogleTest finds this function through the namespace of Case and uses it when it prints a
// parameter. Without it the raw bytes of the struct would be shown.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Makes output that names the directory or today's date comparable.
std::string normalise(std::string text, const orqtest::TempDir &dir) {
    // Replaces every occurrence of the directory. The loop ends because the replacement DIR does
    // not contain the path it searches for.
    for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;)
        text.replace(at, dir.path().size(), "DIR");
    const std::string dateLine = "Date of last update : ";
    std::size_t at = text.find(dateLine);
    // Only the first date line is replaced, so a case may show the structure listing once; a
    // second listing would keep today's date and fail on another day.
    if (at != std::string::npos) {
        std::size_t begin = at + dateLine.size();
        // Cuts from the end of the label to the end of that line. If no newline follows, the count
        // becomes very large and replace() limits it to the end of the text.
        text.replace(begin, text.find('\n', begin) - begin, "DATE");
    }
    return text;
}

// The fixture has no members; it exists so that one test body can be run over several arrays, here
// CASES and further down MAINT_CASES.
class ShellGolden : public ::testing::TestWithParam<Case> {};

TEST_P(ShellGolden, OutputMatches) {
    // Each case gets its own directory, because scripts create tables of the same names, and
    // CREATE refuses to replace an existing table while safety is on.
    orqtest::TempDir dir;
    const Case &c = GetParam();
    Outcome run = runScript(dir, c.script);
    EXPECT_EQ(normalise(run.output, dir), c.expected);
    // Both checks are EXPECT, so a case with wrong text still reports its status. The status
    // message carries the raw output, with the real directory in it.
    EXPECT_EQ(run.status, c.status) << run.output;
}

// The function at the end turns the case name into the last part of the test name, so a single
// case can be chosen with a filter. Without it GoogleTest would number the cases, and the numbers
// would shift whenever one is inserted.
INSTANTIATE_TEST_SUITE_P(Cases, ShellGolden, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// ---- Memo fields and the files they are stored from and written to. ----

std::string fileBytes(const std::string &path) {
    // A file that cannot be opened gives an empty string rather than an error, so a missing output
    // file shows up as a mismatch with the expected bytes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of the statement, so the bytes are in the
// file before a shell is started on it. An existing file is replaced, which the tests use to
// damage a table or cut a memo file.
void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value, longer than the longest memo text, so that no text path
// could carry it.
std::string binaryObject() {
    std::string bytes;
    // Since 7 is odd, 256 successive values of i give each byte value once. Adding i / 256 shifts
    // the next block by one: i = 0 gives 0, i = 1 gives 7, and i = 256 gives 1793 & 0xFF = 1.
    // Neighbouring blocks therefore differ, and a block that was repeated, lost or swapped with
    // its neighbour would show in the comparison.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// A 3 x 2 bitmap file of 24-bit pixels, rows padded to four bytes.
std::string bitmapFile() {
    // Writes the lowest byte first, as the bitmap format requires, whatever the byte order of the
    // machine; each cast keeps just the low eight bits.
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    std::string bits;
    // Each row has 3 pixels of 3 bytes, 9 in all, and 3 zero bytes bring it to 12, the next
    // multiple of four. Two rows make 24 bytes of pixel data.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) bits += std::string{char(x * 40), char(y * 80), char(200)};
        bits += std::string(3, '\0');
    }
    // The info header is 40 bytes and begins with its own size. Then come width 3, height 2, one
    // plane, 24 bits a pixel, no compression, the 24 bytes of pixel data, a resolution of 2835
    // pixels per metre both ways, and no palette.
    std::string info = u32(40) + u32(3) + u32(2) + u16(1) + u16(24) + u32(0) +
                       u32(static_cast<uint32_t>(bits.size())) + u32(2835) + u32(2835) + u32(0) + u32(0);
    // The file header is 14 bytes: the letters BM, the file size 14 + 40 + 24 = 78, four reserved
    // bytes and the offset of the pixels, 14 + 40 = 54. The sizes are taken from the strings, so
    // they stay right if the picture changes.
    return "BM" + u32(static_cast<uint32_t>(14 + info.size() + bits.size())) + u32(0) +
           u32(static_cast<uint32_t>(14 + info.size())) + info + bits;
}

// The files a memo case may use, and a table with a memo field.
void writeMemoFiles(const orqtest::TempDir &dir) {
    // The length counts in the expected outputs: 12 and 13 bytes with their line ends make 25, so
    // a memo that received this file twice reports LEN 50.
    writeBytes(dir.file("note.txt"), "first line\r\nsecond line\r\n");
    writeBytes(dir.file("data.bin"), binaryObject());
    writeBytes(dir.file("pic.bmp"), bitmapFile());
    writeBytes(dir.file("empty.bin"), "");
    // One character more than the 65518 that a memo text may have, to reach the refusal exactly at
    // the limit.
    writeBytes(dir.file("long.txt"), std::string(65519, 'x'));
    std::string lines;
    for (int i = 0; lines.size() < 65000; ++i) lines += "line " + std::to_string(i) + "\r\n";
    writeBytes(dir.file("lines.txt"), lines);
}

// Record 1 has an empty memo and record 2 a text of 43 characters. The final GO TOP matters,
// because many cases store into the current record and expect it to be the empty one.
const std::string NOTES =
    "CREATE notes (NAME C(5), NOTES M)\n"
    "APPEND BLANK\nREPLACE NAME WITH 'one'\n"
    "APPEND BLANK\nREPLACE NAME WITH 'two', NOTES WITH 'The quick brown fox jumps over the lazy dog'\n"
    "GO TOP\n";

// The first case makes record 1 point at the memo of record 2 by copying the ten bytes of its memo
// field. The header of this two-field table is 32 + 2 * 32 + 1 = 97 bytes, and a record is 1 + 5 +
// 10 = 16. The memo field starts 6 bytes into the record, so it lies at 103 in record 1 and at 119
// in record 2. A change to the fields of NOTES would move both offsets.
const Case MEMO_CASES[] = {
    {"check_finds_two_records_sharing_memo_blocks",
     "SET EXCLUSIVE OFF\n" + NOTES + "CHECK\n! dd if=NOTES.DBF of=NOTES.DBF bs=1 skip=119 seek=103 count=10 conv=notrunc status=none\n"
             "CHECK MEMO\n",
     "Checked table, memo file: no problems.\n"
     "Problem 110 MEMO at 512: record 1, field NOTES and record 2, field NOTES share block 8\n"
     "Checked memo file: 1 error, 0 warnings.\n",
     1},
    {"memo_marks_in_full_listings_and_text_when_named",
     NOTES + "LIST\nSET MEMOWIDTH TO 16\nLIST NAME, NOTES\nGO 2\nDISPLAY NOTES\n? NOTES\n",
     "Record#  NAME  NOTES\n"
     "      1  one   memo\n"
     "      2  two   Memo\n"
     "Record#  NAME  NOTES\n"
     "      1  one\n"
     "      2  two   The quick brown\n"
     "               fox jumps over\n"
     "               the lazy dog\n"
     "Record#  NOTES\n"
     "      2  The quick brown\n"
     "         fox jumps over\n"
     "         the lazy dog\n"
     "The quick brown fox jumps over the lazy dog\n",
     0},
    {"memo_text_goes_through_the_expression_engine",
     NOTES + "GO 2\n? LEN(NOTES), UPPER(LEFT(NOTES, 9)), 'fox' $ NOTES\n"
             "REPLACE NOTES WITH NOTES + '!'\n? RIGHT(NOTES, 5)\nCOUNT FOR 'lazy' $ NOTES\n"
             "GO 2\nREPLACE NAME WITH NOTES\n? NAME\nREPLACE NOTES WITH ''\nDISPLAY\n",
     "43 THE QUICK .T.\n"
     " dog!\n"
     "1 record\n"
     "The q\n"
     "Record#  NAME  NOTES\n"
     "      2  The q memo\n",
     0},
    {"append_memo_adds_a_text_file_and_overwrite_replaces",
     NOTES + "APPEND MEMO NOTES FROM note.txt\nAPPEND MEMO NOTES FROM note.txt\n? NOTES\n"
             "? LEN(NOTES)\nAPPE MEMO notes FROM note.txt OVERWRITE\n? NOTES\n",
     "first line\nsecond line\nfirst line\nsecond line\n"
     "50\n"
     "first line\nsecond line\n",
     0},
    {"objects_and_pictures_show_what_they_are",
     NOTES + "APPEND BLOB NOTES FROM data.bin\nGO 2\nAPPEND PICTURE NOTES FROM pic.bmp\n"
             "LIST\nLIST NOTES\nGO 2\n? NOTES\nDISPLAY STRUCTURE\nGO 1\nREPLACE NOTES WITH 'text again'\n? NOTES\n",
     "Record#  NAME  NOTES\n"
     "      1  one   Memo\n"
     "      2  two   Memo\n"
     "Record#  NOTES\n"
     "      1  [object, 70000 bytes]\n"
     "      2  [picture]\n"
     "[picture]\n"
     "Structure for table : DIR/NOTES.DBF\n"
     "Alias               : NOTES\n"
     "Number of records   : 2\n"
     "Date of last update : DATE\n"
     "Field  Field Name  Type       Width    Dec\n"
     "    1  NAME        Character      5\n"
     "    2  NOTES       Memo          10\n"
     "** Total **                      16\n"
     "text again\n",
     0},
    {"memo_commands_refuse_what_they_cannot_do",
     NOTES + "APPEND MEMO NAME FROM note.txt\nAPPEND MEMO NOPE FROM note.txt\nAPPEND MEMO NOTES note.txt\n"
             "APPEND MEMO NOTES FROM\nAPPEND MEMO NOTES FROM missing.txt\nAPPEND MEMO NOTES FROM data.bin\n"
             "APPEND MEMO NOTES FROM long.txt\nAPPEND BLOB NOTES FROM missing.bin\n"
             "APPEND BLOB NOTES FROM empty.bin\nAPPEND PICTURE NOTES FROM data.bin\n"
             "COPY BLOB NOTES TO out.bin\nCOPY MEMO NAME TO out.txt\nCOPY MEMO NOTES TO nodir/out.txt\n"
             "APPEND BLOB NOTES FROM data.bin\nAPPEND MEMO NOTES FROM long.txt OVERWRITE\n"
             "COPY MEMO NOTES TO out.txt\nREPLACE NAME WITH NOTES\n"
             "GO BOTTOM\nSKIP\nAPPEND MEMO NOTES FROM note.txt\nGO 1\n? LEN(NAME), NOTES\n",
     "Error: Not a memo field : NAME.\n"
     "Error 1500: Field not found : NOPE.\n"
     "Error: FROM file expected.\n"
     "Error: File name expected.\n"
     "Error: Cannot read missing.txt : No such file or directory.\n"
     "Error: Not a text file : data.bin (APPEND BLOB stores any file).\n"
     "Error 3700: Memo maximum length (65518) exceeded\n"
     "Error 1800: File open error : missing.bin (no such file).\n"
     "Error 2300: File seek error (zero length)\n"
     "Error: Not a bitmap file : data.bin.\n"
     "Error: Memo field is empty : NOTES.\n"
     "Error: Not a memo field : NAME.\n"
     "Error: Cannot write nodir/out.txt : No such file or directory.\n"
     "Error: Text too long for a memo (65518 characters at most) : NOTES.\n"
     "Error: NOTES holds no text; COPY BLOB writes it.\n"
     "Error: Data type mismatch : NAME.\n"
     "Error: No current record (end of file).\n"
     "5 [object, 70000 bytes]\n",
     1},
    {"memo_settings_are_checked",
     "SET MEMOWIDTH TO 9\nSET MEMOWIDTH TO 256\nSET MEMOWIDTH\nSET BLOCKSIZE TO 0\nSET BLOCKSIZE TO 16\n"
     "SET MEMOWIDTH TO 10\n",
     "Error: SET MEMOWIDTH TO needs a width from 10 to 255.\n"
     "Error: SET MEMOWIDTH TO needs a width from 10 to 255.\n"
     "Error: SET MEMOWIDTH TO needs a number.\n"
     "Error 2980: Invalid memo block size\n",
     1},
};

// A fixture of its own, since these cases need the input files that its test body writes first;
// the cases of ShellGolden start in an empty directory.
class ShellMemo : public ::testing::TestWithParam<Case> {};

TEST_P(ShellMemo, OutputMatches) {
    orqtest::TempDir dir;
    // Has to come before runScript(), because the scripts name these files relative to the
    // directory the shell starts in.
    writeMemoFiles(dir);
    const Case &c = GetParam();
    Outcome run = runScript(dir, c.script);
    EXPECT_EQ(normalise(run.output, dir), c.expected);
    EXPECT_EQ(run.status, c.status) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellMemo, ::testing::ValuesIn(MEMO_CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// What goes into a memo field comes back out byte for byte, also after the
// table was closed and opened again, and in a memo file of small blocks.
TEST(ShellMemoFiles, ContentComesBackByteForByte) {
    orqtest::TempDir dir;
    writeMemoFiles(dir);
    // The first process stores five records: a text, an object, a picture, the text file as an
    // object, and the long text. It exits before the second process starts, so what is read back
    // must come from the files and not from memory.
    Outcome stored = runScript(dir,
                               "SET BLOCKSIZE TO 16\nCREATE t (N N(2), NOTES M)\nAPPEND BLANK\n"
                               "APPEND MEMO NOTES FROM note.txt\nAPPEND BLANK\nAPPEND BLOB NOTES FROM data.bin\n"
                               "APPEND BLANK\nAPPEND PICTURE NOTES FROM pic.bmp\nAPPEND BLANK\n"
                               "APPEND BLOB NOTES FROM note.txt\nAPPEND BLANK\n"
                               "APPEND MEMO NOTES FROM lines.txt\n");
    // A stop here, since every later check reads what this script stored; success prints nothing.
    ASSERT_EQ(stored.output, "");
    std::string lines = fileBytes(dir.file("lines.txt"));
    // The memo of record 1 is written twice to note.out, the second time with ADDITIVE, and once
    // to raw.out as an object. The first file must therefore hold the text twice, and the second
    // must hold it exactly as it came from note.txt.
    Outcome copied = runScript(dir,
                               "USE t\nGO 1\nCOPY MEMO NOTES TO note.out\nCOPY BLOB NOTES TO raw.out\n"
                               "COPY MEMO NOTES TO note.out ADDITIVE\nGO 2\nCOPY BLOB NOTES TO data.out\n"
                               "GO 3\nCOPY BLOB NOTES TO pic.out\nGO 4\nCOPY BLOB NOTES TO small.out\n"
                               "GO 5\nCOPY MEMO NOTES TO lines.out\n");
    EXPECT_EQ(copied.output, "");
    EXPECT_EQ(copied.status, 0);
    std::string note = fileBytes(dir.file("note.txt"));
    EXPECT_EQ(fileBytes(dir.file("note.out")), note + note);
    EXPECT_EQ(fileBytes(dir.file("raw.out")), note);
    // Compares inside EXPECT_TRUE so that a failure prints one sentence, not two strings of 70000
    // binary bytes. The long text below is compared in the same way.
    EXPECT_TRUE(fileBytes(dir.file("data.out")) == binaryObject()) << "object changed on its way";
    EXPECT_EQ(fileBytes(dir.file("pic.out")), bitmapFile());
    EXPECT_EQ(fileBytes(dir.file("small.out")), note);
    EXPECT_TRUE(fileBytes(dir.file("lines.out")) == lines) << "long memo text changed on its way";
}

// GENERATE CUSTOMER makes row i of the shared generator as record i + 1.
TEST(ShellGenerate, RowsAreTheGeneratorsRows) {
    orqtest::TempDir dir;
    // Generates in two steps, 3 rows and then 2. The expected listing runs through rows 0 to 4
    // without a break, so the second command has to go on after the records already there instead
    // of starting again at row 0.
    Outcome run = runScript(dir,
                            "CREATE c (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)\n"
                            "GENERATE CUSTOMER 3\nGENERATE CUSTOMER 2\nSET CENTURY ON\nGO TOP\n"
                            "LIST NAME, CITY, AMOUNT, BORN, ACTIVE\n");
    std::string expected = "3 records generated.\n2 records generated.\n"
                           "Record#  NAME                           CITY                       AMOUNT BORN       ACTIVE\n";
    // Builds the expected lines from the generator itself, so the test stays right when the
    // generator's data changes, as long as the shell and this loop use the same rows.
    for (uint64_t i = 0; i < 5; ++i) {
        cg_row row;
        cg_row_make(i, &row);
        char line[160];
        // The widths repeat the listing's columns: the record number in 7 and two spaces, then
        // each field in its own width. The birth date is stored as year, month and day without
        // separators, so the parts are taken at offsets 4, 6 and 0: 20240131 becomes 01/31/2024,
        // the picture after SET CENTURY ON. An amount of 1250 cents becomes 12.50.
        std::snprintf(line, sizeof line, "%7u  %-30s %-20s %12.2f %.2s/%.2s/%.4s %s\n",
                      static_cast<unsigned>(i + 1), row.name, row.city,
                      static_cast<double>(row.amount_cents) / 100.0, row.born + 4, row.born + 6,
                      row.born, row.active ? ".T." : ".F.");
        expected += line;
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 0);
}

// The example program creates its table on the first run and opens it on
// the second.
// WATCH shows the data-aware notices as a person moves through the table,
// for a field of another area too, and ends with the closing table.
TEST(ShellWatch, NoticesFollowTheRecordAndTheClose) {
    orqtest::TempDir dir;
    // The refused WATCH NOSUCH leaves the first watch alive, which WATCH OFF then counts as one
    // removed. SKIP -1 after it must print nothing, and it brings the table back from the end to
    // record 3. That is the record the second watch reports at first, although the table of the
    // other area is selected by then.
    Outcome run = runScript(dir, PEOPLE +
        "GO 1\nWATCH NAME\nSKIP\nGO BOTTOM\nSKIP\nWATCH NOSUCH\nWATCH OFF\nSKIP -1\n"
        "CREATE other (CODE C(3)) NEW\nWATCH people->BORN\nSELECT people\nGO 2\nCLOSE\nWATCH\n");
    // The comparison is exact, so the order of the notices and their number are tested too. GO 2
    // gives (blank) because PEOPLE sets no birth date for Bob, and the bare WATCH at the end is
    // refused.
    EXPECT_EQ(run.output,
              "WATCH NAME: 1125 record 1 = Ann\n"
              "WATCH NAME: 1131 asked for pending edits\n"
              "WATCH NAME: 1125 record 2 = Bob\n"
              "WATCH NAME: 1131 asked for pending edits\n"  // GO BOTTOM flushes twice
              "WATCH NAME: 1131 asked for pending edits\n"
              "WATCH NAME: 1125 record 3 = Cy\n"
              "WATCH NAME: 1131 asked for pending edits\n"
              "WATCH NAME: 1129 end of file\n"
              "Error 1500: Field not found : NOSUCH.\n"
              "WATCH NOSUCH: 1130 registration failed (27705)\n"
              "WATCH NAME: 1131 asked for pending edits\n"
              "1 watch removed.\n"
              "WATCH PEOPLE->BORN: 1125 record 3 = 12/24/99\n"
              "WATCH PEOPLE->BORN: 1131 asked for pending edits\n"
              "WATCH PEOPLE->BORN: 1125 record 2 = (blank)\n"
              "WATCH PEOPLE->BORN: 1131 asked for pending edits\n"
              "WATCH PEOPLE->BORN: 1127 table closing\n"
              "Error: Field name expected: WATCH field or WATCH OFF.\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Examples, QuickstartCreatesThenOpens) {
    orqtest::TempDir dir;
    // popen() passes on standard output only, so errors are joined to it here. The program is run
    // from inside the temporary directory because the second run must find the table that the
    // first one left there.
    std::string command = "cd '" + dir.path() + "' && " + ORQ_BIN_DIR + "/quickstart 2>&1";
    // The loop runs the same command twice: the first run ends with 3 records and the second with
    // 6, so opening an existing table adds to it and does not create it anew.
    for (const char *count : {": 3 records", ": 6 records"}) {
        std::FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // pclose() returns the wait status, which is 0 only for a normal exit with code 0. It also
        // waits for the program to end, so the second run does not overlap the first.
        EXPECT_EQ(pclose(pipe), 0) << output;
        EXPECT_NE(output.find(count), std::string::npos) << output;
        EXPECT_NE(output.find("    3  Clara                    100.00"), std::string::npos) << output;
    }
}

TEST(ShellModes, CommandArgumentRunsStatementsInOrder) {
    orqtest::TempDir dir;
    // The semicolon inside quotes belongs to the text, while the others separate statements. The
    // error in the middle does not stop the last statement, but it still decides the exit status.
    Outcome run = runScript(dir, "", {"-c", "? 'a;b'; FROB; ? 2"});
    EXPECT_EQ(run.output, "a;b\nError: Unknown command : FROB.\n2\n");
    EXPECT_EQ(run.status, 1);
}

TEST(ShellModes, CommandArgumentLinesAreScriptLines) {
    orqtest::TempDir dir;
    // The comment ends at the newline and not at the end of the argument, so the statements of the
    // later lines run. In the last line the semicolon still separates two statements.
    Outcome run = runScript(dir, "", {"-c", "* setup\n? 1 && one\n? 2; ? 3"});
    EXPECT_EQ(run.output, "1\n2\n3\n");
    EXPECT_EQ(run.status, 0);
}

TEST(ShellModes, ScriptFileRunsAndSucceeds) {
    orqtest::TempDir dir;
    // The temporary stream closes the file at the end of the statement, so the script is complete
    // when the shell reads it.
    std::ofstream(dir.file("job.prg")) << "CREATE t (N N(3))\nAPPEND BLANK\nREPLACE N WITH 7\n? N\n";
    Outcome run = runScript(dir, "", {"job.prg"});
    EXPECT_EQ(run.output, "  7\n");
    EXPECT_EQ(run.status, 0);
}

TEST(ShellModes, MissingScriptIsAnError) {
    orqtest::TempDir dir;
    Outcome run = runScript(dir, "", {"nothere.prg"});
    // Checks only the part that the shell itself words, not the reason that follows it, and any
    // failing exit status will do.
    EXPECT_NE(run.output.find("Error: Cannot read nothere.prg"), std::string::npos) << run.output;
    EXPECT_NE(run.status, 0);
}

// Two shells on one table: a lock held by one is refused to the other
// (after the lock timeout, answering the lock prompt with cancel), and
// granted once released.
TEST(ShellLocks, SecondShellIsRefusedUntilUnlock) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE shared (N N(3))\nAPPEND BLANK\nAPPEND BLANK\n").status, 0);

    // The holder stays alive through the test, because it has to keep its lock while other shells
    // run against the same table.
    Shell holder(dir.path());
    holder.send("USE shared SHARED\nGO 1\nRLOCK\n? 'held'\n");
    // The marker is printed after RLOCK, so once it has arrived the lock is in place. Without this
    // wait the next shell could get to the record first.
    ASSERT_NE(holder.readUntil("held\n").find("Record 1 locked."), std::string::npos);

    // Record 2 is free, so its lock is granted, but the file lock is refused while the holder has
    // record 1. The shell's own lock on record 2 goes when it exits, which is why the next script
    // can change that record.
    Outcome refused = runScript(dir, "USE shared SHARED\nGO 1\nRLOCK\nRLOCK 2\nFLOCK\n");
    EXPECT_EQ(refused.output,
              "Error: Record 1 is locked by another user.\n"
              "Record 2 locked.\n"
              "Error: Table is locked by another user.\n");
    EXPECT_EQ(refused.status, 1);

    // A change to the held record is refused before it touches the record:
    // one line naming the record, and the rest of the scope still changes.
    Outcome blocked = runScript(dir, "USE shared SHARED\nGO 1\nREPLACE N WITH 5\nREPLACE ALL N WITH 6\n"
                                     "DELETE ALL\nGO 2\n? N, DELETED()\n");
    EXPECT_EQ(blocked.output,
              "Error: Record 1 is locked by another user; it is unchanged.\n"
              "1 record replaced.\n"
              "Error: Record 1 is locked by another user; it is unchanged.\n"
              "1 record deleted.\n"
              "Error: Record 1 is locked by another user; it is unchanged.\n"
              "  6 .T.\n");
    EXPECT_EQ(blocked.status, 1);
    // Reads the table in a new process: record 1 still has its blank value and no mark, so the
    // refused commands wrote nothing to it.
    EXPECT_EQ(runScript(dir, "USE shared SHARED\nLIST\n").output,
              "Record#    N\n"
              "      1\n"
              "      2 *  6\n");

    holder.send("UNLOCK\n? 'free'\n");
    // Waits until UNLOCK has run; otherwise the next FLOCK could still meet the lock and fail by
    // chance.
    holder.readUntil("free\n");
    Outcome granted = runScript(dir, "USE shared SHARED\nFLOCK\n");
    EXPECT_EQ(granted.output, "Table locked.\n");
    EXPECT_EQ(granted.status, 0);
}

// A change that only the final close writes, and that the disk refuses,
// makes the batch fail: the exit status is chosen after the close.
TEST(ShellModes, FailedWriteBackAtTheEndMakesTheBatchFail) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE c (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)\n"
                             "GENERATE CUSTOMER 500\n").status, 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("C.DBF").c_str(), &st), 0);
    // One record takes 1 + 30 + 20 + 12 + 8 + 1 = 72 bytes, so 64 bytes above the present size do
    // not leave room for even one.
    rlim_t limit = static_cast<rlim_t>(st.st_size) + 64;  // no room for 60 more records
    std::string appends;
    for (int i = 0; i < 60; ++i) appends += "APPEND BLANK\n";
    Shell shell(dir.path(), {}, [limit] {
        // A write beyond the limit normally ends the process with SIGXFSZ. While the signal is
        // ignored, write fails with an error that the shell can report. Both this setting and the
        // limit survive the exec, and as they are set in the child, the test process keeps its
        // own.
        signal(SIGXFSZ, SIG_IGN);
        rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
    });
    // The marker after the appends shows when the failure comes: it has to be printed before the
    // error, so the appends themselves succeeded and the refusal came with the close.
    shell.send("USE c\n" + appends + "? 'appended'\n");
    std::string output;
    int status = shell.finish(output);
    // The error each refused block write gives is written once, with a count.
    EXPECT_EQ(output.rfind("appended\nError 2500: File write error : c.\n(the error above came ", 0), 0u)
        << output;
    // Searches again from just after the first hit, so a second report of the same error would be
    // found.
    EXPECT_EQ(output.find("Error 2500", output.find("Error 2500") + 1), std::string::npos) << output;
    EXPECT_EQ(status, 1) << output;
}

// A batch run whose change is refused by another program's lock exits 1,
// also in the -c form; the holder's lock is untouched.
TEST(ShellLocks, RefusedChangeMakesTheBatchFail) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE people (AMOUNT N(4))\nAPPEND BLANK\nAPPEND BLANK\n").status, 0);
    Shell holder(dir.path());
    holder.send("USE people SHARED\nGO 2\nRLOCK\n? 'held'\n");
    ASSERT_NE(holder.readUntil("held\n").find("Record 2 locked."), std::string::npos);
    // Record 2 is the one the holder has locked, and the three statements come in one argument to
    // cover this way of starting the shell.
    Outcome run = runScript(dir, "", {"-c", "USE people SHARED; GO 2; REPLACE AMOUNT WITH 7"});
    EXPECT_EQ(run.output, "Error: Record 2 is locked by another user; it is unchanged.\n");
    EXPECT_EQ(run.status, 1);
    // The counterpart on the free record 1: the same change succeeds without output and with
    // status 0, so the failure before it came from the lock and not from the form of the command.
    Outcome other = runScript(dir, "", {"-c", "USE people SHARED; GO 1; REPLACE AMOUNT WITH 7"});
    EXPECT_EQ(other.output, "");
    EXPECT_EQ(other.status, 0);
}

// Under another program's file lock every record of a scope is refused, in
// one line that names the first few, and nothing is written.
TEST(ShellLocks, RecordsRefusedUnderAForeignFileLockAreNamedOnce) {
    orqtest::TempDir dir;
    // The lambda is called on the spot to build the script. Seven records are needed because the
    // refusal names at most five before it says that there are more.
    ASSERT_EQ(runScript(dir, "CREATE t (N N(3))\n" + [] {
        std::string appends;
        for (int i = 0; i < 7; ++i) appends += "APPEND BLANK\n";
        return appends;
    }()).status, 0);
    Shell holder(dir.path());
    holder.send("USE t SHARED\nFLOCK\n? 'held'\n");
    ASSERT_NE(holder.readUntil("held\n").find("Table locked."), std::string::npos);
    // The first command meets all 7 records and gets the shortened list. The second meets two
    // after GO TOP, and both are named in full.
    Outcome run = runScript(dir, "USE t SHARED\nREPLACE ALL N WITH 1\nGO TOP\nRECALL NEXT 2\n");
    EXPECT_EQ(run.output,
              "0 records replaced.\n"
              "Error: 7 records are locked by another user and unchanged: 1, 2, 3, 4, 5, and more.\n"
              "0 records recalled.\n"
              "Error: 2 records are locked by another user and unchanged: 1, 2.\n");
    EXPECT_EQ(run.status, 1);
    holder.send("UNLOCK\n? 'free'\n");
    holder.readUntil("free\n");
    // After the release all seven records add up to 0, so none of the refused replacements reached
    // the table.
    EXPECT_EQ(runScript(dir, "USE t SHARED\nSUM N\n").output, "7 records summed\n  N\n  0\n");
}

// A change in a shared table is on disk when the command ends, without a
// move; the locks it took are released, those the person held are kept.
TEST(ShellLocks, ChangesAreWrittenAtOnceAndOnlyTheirOwnLocksReleased) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE t (N N(3))\nAPPEND BLANK\nAPPEND BLANK\nAPPEND BLANK\n").status, 0);
    Shell changer(dir.path());
    // The person's own lock is on record 2, and the changes touch records 1, 2 and 3. The filter
    // RECNO() > 1 takes in the locked record as well as a free one, so the command has to release
    // the lock on record 3 that it took and leave the one on record 2.
    changer.send("USE t SHARED\nRLOCK 2\nGO 1\nREPLACE N WITH 9\nREPLACE ALL N WITH N + 1 FOR RECNO() > 1\n? 'done'\n");
    ASSERT_NE(changer.readUntil("done\n").find("2 records replaced."), std::string::npos) << changer.readUntil("");
    // A second process reads the new values while the first still has the table open, so they must
    // already be in the file. Its locks on records 1 and 3 succeed and the one on record 2 is
    // refused, which shows exactly which locks were left.
    Outcome seen = runScript(dir, "USE t SHARED\nLIST\nRLOCK 1\nRLOCK 3\nRLOCK 2\n");
    EXPECT_EQ(seen.output,
              "Record#    N\n"
              "      1    9\n"
              "      2    1\n"
              "      3    1\n"
              "Record 1 locked.\n"
              "Record 3 locked.\n"
              "Error: Record 2 is locked by another user.\n");
    // Under the person's file lock the changes take no record locks and
    // leave the file lock held.
    changer.send("UNLOCK ALL\nFLOCK\nREPLACE ALL N WITH 4\n? 'again'\n");
    ASSERT_NE(changer.readUntil("again\n").find("3 records replaced."), std::string::npos);
    // Three records of 4 add up to 12, so the changes are visible outside, and the refused FLOCK
    // shows that the first shell still has its file lock.
    Outcome after = runScript(dir, "USE t SHARED\nSUM N\nFLOCK\n");
    EXPECT_EQ(after.output,
              "3 records summed\n"
              "  N\n"
              " 12\n"
              "Error: Table is locked by another user.\n");
}

// COMMIT in an exclusive (cached) table puts the records and the header's
// count on disk while the shell still holds the table open.
TEST(ShellTables, CommitReachesTheFileOfAnExclusiveTable) {
    orqtest::TempDir dir;
    Shell shell(dir.path());
    shell.send("CREATE t (N N(3))\nAPPEND BLANK\nREPLACE N WITH 5\nAPPEND BLANK\nREPLACE N WITH 6\nCOMMIT\n? 'done'\n");
    // The exact comparison also proves that COMMIT and the changes print nothing. The shell is
    // still running when the file is read, so its closing write cannot be what put the records
    // there.
    ASSERT_EQ(shell.readUntil("done\n"), "done\n");
    std::string bytes = fileBytes(dir.file("T.DBF"));
    ASSERT_GE(bytes.size(), 12u);
    // Bytes 4 to 7 of a dBASE header hold the number of records and bytes 8 and 9 the header's
    // length, lowest byte first. The two low bytes of the count are enough for 2 records. The cast
    // to uint8_t keeps values from 128 up from turning negative where char is signed.
    uint32_t count = static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8;
    unsigned headerLength = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    EXPECT_EQ(count, 2u);
    ASSERT_GE(bytes.size(), headerLength + 8u);
    // Each record is a flag byte and three digits, 4 bytes, so two records take 8. A space marks a
    // record that is not deleted, and with the values 5 and 6 set to the right the text is three
    // spaces and 5, then three spaces and 6.
    EXPECT_EQ(bytes.substr(headerLength, 8), "   5   6");
}

// CREATE leaves its table open the way USE would: exclusively (so another
// program cannot open it) unless SET EXCLUSIVE OFF, and a file held that
// way is told apart from a missing one.
TEST(ShellTables, CreateOpensInTheModeAskedForAndBusyFilesAreNamed) {
    orqtest::TempDir dir;
    Shell owner(dir.path());
    // The first table is created while exclusive use is on and the second after it was turned off;
    // NEW keeps the first one open in its own area.
    owner.send("CREATE mine (N N(3))\nSET EXCLUSIVE OFF\nCREATE ours (N N(3)) NEW\n? 'made'\n");
    owner.readUntil("made\n");
    // The shared table opens and takes a record without a word. SET SAFETY OFF comes before the
    // last CREATE so that it gets past the question of replacing a table and meets the file that
    // is in use.
    Outcome other = runScript(dir, "USE mine\nUSE ours SHARED\nAPPEND BLANK\nUSE gone\nSET SAFETY OFF\n"
                                   "CREATE mine (B C(3))\n");
    EXPECT_EQ(other.output,
              "Error 1800: File open error : mine (in use by another program).\n"
              "Error 1800: File open error : gone (no such file).\n"
              "Error 1600: File creation error : mine (in use by another program).\n");
    EXPECT_EQ(other.status, 1);
}

TEST(ShellModes, ScriptErrorsNameTheFileAndLine) {
    orqtest::TempDir dir;
    std::ofstream(dir.file("job.prg")) << "* setup\n? 1\nFROB\n\n? 2; USE nothere\n";
    Outcome run = runScript(dir, "", {"job.prg"});
    EXPECT_EQ(run.output,
              "1\n"
              "job.prg:3: Error: Unknown command : FROB.\n"
              "2\n"
              "job.prg:5: Error 1800: File open error : nothere (no such file).\n");
    EXPECT_EQ(run.status, 1);
}

TEST(ShellModes, VersionAndDashReadsStandardInput) {
    orqtest::TempDir dir;
    Outcome version = runScript(dir, "", {"--version"});
    // Compares the beginning only, because the engine part that follows may differ between builds.
    EXPECT_EQ(version.output.rfind("orq 3.0.16 (engine ORQ ", 0), 0u) << version.output;
    EXPECT_EQ(version.status, 0);
    Outcome dash = runScript(dir, "? 'from stdin'\n", {"-"});
    EXPECT_EQ(dash.output, "from stdin\n");
    EXPECT_EQ(dash.status, 0);
}

// Expressions without a table run in a scratch table that leaves no file.
TEST(ShellModes, ExpressionsWithoutATableLeaveNoFile) {
    orqtest::TempDir dir;
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // The shell inherits the environment of the test at the fork, so temporary files that follow
    // TMPDIR go to a directory that can be examined. The variable is removed again before the
    // listing is made.
    setenv("TMPDIR", tmp.c_str(), 1);
    Outcome run = runScript(dir, "? 2 * 21\n? 'a' $ 'cat'\n");
    unsetenv("TMPDIR");
    EXPECT_EQ(run.output, "42\n.T.\n");
    // The option -A lists hidden files as well but leaves out the two directory entries, so empty
    // output means that nothing at all was left.
    std::string listing = runScript(dir, "RUN ls -A tmp\n").output;
    EXPECT_EQ(listing, "");
}

// USE warns about a table whose header disagrees with its file, and a memo
// file cut shorter than its header says; the table still opens.
TEST(ShellTables, UseWarnsAboutFilesThatDisagreeWithTheirHeaders) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE t (A C(3), NOTES M)\nAPPEND BLANK\nREPLACE NOTES WITH '" + std::string(300, 'x') + "'\n"
                             "APPEND BLANK\n").status, 0);
    // A control before the damage: the sound table opens without a warning, so the warnings
    // further down come from the changes made in between.
    ASSERT_EQ(runScript(dir, "USE t\n").output, "");
    std::string table = fileBytes(dir.file("T.DBF"));
    // A record takes 1 + 3 + 10 = 14 bytes, so 28 spaces are two more blank records, not marked as
    // deleted, while the count in the header stays at 2.
    writeBytes(dir.file("T.DBF"), table + std::string(2 * 14, ' '));  // two records of 14 bytes more
    std::string memo = fileBytes(dir.file("T.QMO"));
    // Cuts the memo file to 520 bytes, fewer than the 769 that its header accounts for.
    writeBytes(dir.file("T.QMO"), memo.substr(0, 520));
    Outcome run = runScript(dir, "USE t\n? RECCOUNT()\n");
    // RECCOUNT() returns 4, so after the warning the table is used with the records found in the
    // file and not with the header's count.
    EXPECT_EQ(run.output,
              "Warning: t: the header counts 2 records, the file holds 4 records.\n"
              "Warning: t.QMO: the memo file is 520 bytes long, its header says it holds at least 769.\n"
              "4\n");
}

// The memo commands change a shared record under its lock too: refused on a
// record another program holds, written at once on one it does not.
TEST(ShellLocks, MemoCommandsLockTheRecordTheyChange) {
    orqtest::TempDir dir;
    writeMemoFiles(dir);
    ASSERT_EQ(runScript(dir, "CREATE t (N N(2), NOTES M)\nAPPEND BLANK\nAPPEND BLANK\n").status, 0);
    Shell holder(dir.path());
    holder.send("USE t SHARED\nGO 1\nRLOCK\n? 'held'\n");
    ASSERT_NE(holder.readUntil("held\n").find("Record 1 locked."), std::string::npos);
    // Both commands on record 1 meet the holder's lock; after GO 2 the same kind of change goes
    // through without a message.
    Outcome run = runScript(dir, "USE t SHARED\nAPPEND MEMO NOTES FROM note.txt\nAPPEND BLOB NOTES FROM data.bin\n"
                                 "GO 2\nAPPEND MEMO NOTES FROM note.txt\n? 'changed'\n");
    EXPECT_EQ(run.output,
              "Error: Record 1 is locked by another user; it is unchanged.\n"
              "Error: Record 1 is locked by another user; it is unchanged.\n"
              "changed\n");
    EXPECT_EQ(run.status, 1);
    // The holder reads through the table it has had open all along. Record 2 now has the 25
    // characters of note.txt, and record 1 reports 1, the length of its memo that nobody changed.
    holder.send("GO 2\n? LEN(NOTES)\nGO 1\n? LEN(NOTES)\n? 'read'\n");
    EXPECT_NE(holder.readUntil("read\n").find("25\n1\nread\n"), std::string::npos) << holder.readUntil("read\n");
}

// ---- At a terminal: the dot prompt with line editing, and the gauge. ----

// Runs orq without arguments on a pseudo-terminal and types `keys` one line
// at a time, each once a prompt for it is on the screen (the dot prompt, or
// the lock prompt, whose text holds ". " too); a line "\x04" is Ctrl-D alone.
// `beforeLine(k)` runs just before line k (from 0) is typed. Returns
// everything the terminal showed until the shell ended.
std::string runAtTerminal(const orqtest::TempDir &dir, const std::string &keys, int &status,
                          const std::function<void(std::size_t)> &beforeLine = {}) {
    // Splits the keys at newlines; each line keeps its newline, and text after the last newline is
    // dropped. A line that is only Ctrl-D is sent without one, since a newline would count as an
    // answer of its own.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = keys.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(keys.substr(at, end - at) == "\x04" ? "\x04" : keys.substr(at, end + 1 - at));
    int master = -1;
    std::fflush(nullptr);
    // Gives the child a new session with the pseudo-terminal as its controlling terminal and as
    // its standard input, output and error, so orq behaves as it does for a person.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        setenv("HOME", dir.path().c_str(), 1);  // the history file of the test's own
        setenv("ORQ_PROGRESS_DELAY", "0", 1);   // bars whatever the machine's speed
        execl(ORQ.c_str(), ORQ.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return "forkpty failed";
    std::string seen;
    std::size_t typed = 0, prompts = 0, counted = 0;
    for (;;) {
        // Counts each place where a point and a space appear. The search then resumes at the last
        // byte seen, so a prompt split between two reads is still found: the point may end one
        // chunk and the space begin the next. A prompt already counted is not counted twice, since
        // the resumed search starts at its space.
        for (; (counted = seen.find(". ", counted)) != std::string::npos; counted += 2) ++prompts;
        counted = seen.size() > 0 ? seen.size() - 1 : 0;
        if (typed < lines.size() && prompts > typed) {
            // Runs to its end before the keys are written, so a test can change something, such as
            // releasing a lock, while the shell waits at its prompt.
            if (beforeLine) beforeLine(typed);
            if (write(master, lines[typed].data(), lines[typed].size()) < 0) break;
            ++typed;
        }
        // A guard against a hung shell, not a measure of speed.
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) break;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the shell has ended
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    // Closing the master hangs up the terminal. If the loop ended because of a timeout, this gives
    // the shell that is still running a reason to end, for which waitpid waits.
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return seen;
}

// BROWSE at a terminal: a move down and an edit of the field in place; the
// edited record takes its new place in the order.
TEST(ShellTerminal, BrowseMovesAndEditsInPlace) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, PEOPLE + "INDEX ON NAME TAG NAME\n").status, 0);
    int status = -1;
    const std::string screen =
        runAtTerminal(dir, "USE people\nSET ORDER TO 1\nBROWSE NAME\n\x1b[B\r\n'Zed'\nq\nLIST NAME\nQUIT\n", status);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("Record 1 of 3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("NAME is Bob. New value"), std::string::npos) << "down moved to Bob: " << screen;
    // Takes the last header on the screen, so the names drawn by BROWSE are not mistaken for the
    // final listing. Bob has become Zed, and in the order of names that record now comes after Cy.
    const std::size_t list = screen.rfind("Record#  NAME");
    ASSERT_NE(list, std::string::npos) << screen;
    const std::string listed = screen.substr(list);
    EXPECT_LT(listed.find("Ann"), listed.find("Cy")) << listed;
    EXPECT_LT(listed.find("Cy"), listed.find("Zed")) << listed;
}

TEST(ShellTerminal, PromptRunsCommandsAndTheGaugeDrawsProgress) {
    orqtest::TempDir dir;
    int status = -1;
    std::string screen = runAtTerminal(dir,
                                       "CREATE c (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)\n"
                                       "GENERATE CUSTOMER 20000\nCOUNT\nQUIT\n",
                                       status);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find(". "), std::string::npos) << screen;
    EXPECT_NE(screen.find("20000 records generated."), std::string::npos) << screen;
    EXPECT_NE(screen.find("20000 records"), std::string::npos) << screen;
    // The bar is redrawn in place and ends full.
    EXPECT_NE(screen.find("\r[" + std::string(40, '#') + "] 100%"), std::string::npos) << screen;
    // The first bracket and space belong to the first bar drawn, and the last match belongs to a
    // full one. If the two positions were the same, the bar would have appeared only once, at its
    // end.
    EXPECT_NE(screen.find("] "), screen.rfind("] 100%")) << "only the full bar was drawn";
}

// At a terminal: a banner, CREATE asks before replacing a table (y
// replaces it, anything else keeps it), and a long COUNT draws the bar.
TEST(ShellTerminal, BannerCreateQuestionAndProgressOfLongCommands) {
    orqtest::TempDir dir;
    int status = -1;
    // The question contains a point and a space, so it releases the answer line that follows each
    // CREATE. After n the old table with its one record must still be there, which COUNT shows;
    // after y the new fields are needed for GENERATE to have somewhere to write.
    std::string screen = runAtTerminal(dir,
                                       "CREATE t (A C(2))\nAPPEND BLANK\nCREATE t (A C(2))\nn\n"
                                       "COUNT\nCREATE t (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)\ny\n"
                                       "GENERATE CUSTOMER 300000\nCOUNT FOR AMOUNT > 500 .AND. CITY <> 'X'\nQUIT\n",
                                       status);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.rfind("orq 3.0.16 (engine ORQ ", 0), 0u) << screen;
    std::size_t asked = screen.find("t already exists. Overwrite it? (y/N) ");
    ASSERT_NE(asked, std::string::npos) << screen;
    EXPECT_NE(screen.find("Error: Table exists : t (SET SAFETY OFF replaces it).", asked), std::string::npos);
    // The terminal turns a newline into a carriage return and a newline, so the expected text has
    // both, unlike the texts read through a pipe.
    EXPECT_NE(screen.find("1 record\r\n", asked), std::string::npos) << screen;
    // Starts the search at the echo of the command, because GENERATE may have drawn a bar of its
    // own earlier on the screen.
    std::size_t counted = screen.find("COUNT FOR AMOUNT");
    ASSERT_NE(counted, std::string::npos) << screen;
    std::size_t bar = screen.find("%", counted);
    EXPECT_NE(bar, std::string::npos) << "no progress bar\n" << screen;
    EXPECT_NE(screen.find("] 100%", counted), std::string::npos) << screen.substr(counted);
}

// Ctrl-C at a terminal stops a long command, which says how far it got;
// the shell stays at its prompt.
TEST(ShellTerminal, InterruptedCommandSaysHowFarItGot) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE c (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)\n"
                             "GENERATE CUSTOMER 200000\n").status, 0);
    int master = -1;
    std::fflush(nullptr);
    // The terminal is driven here directly and not through runAtTerminal(), because Ctrl-C has to
    // be typed while a command is writing, and that function types only after a prompt.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        setenv("HOME", dir.path().c_str(), 1);
        execl(ORQ.c_str(), ORQ.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string seen;
    // Works like Shell::readUntil() but reports success: false means that the shell ended or was
    // silent for a minute. Everything read stays in seen, which the checks at the end examine as a
    // whole.
    auto readUntil = [&](const std::string &wanted) {
        while (seen.find(wanted) == std::string::npos) {
            // A guard against a hung shell, not a measure of speed.
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 60000) <= 0) return false;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const std::string start = "USE c\nLIST NAME\n";
    ASSERT_EQ(write(master, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    // Waits for record 100 before it interrupts, so the listing is certainly under way. With
    // 200000 records the end is still far off.
    ASSERT_TRUE(readUntil("    100  ")) << seen.substr(0, 2000);
    // In the usual terminal mode this byte is not input but makes the terminal send SIGINT to the
    // foreground program, as Ctrl-C does.
    ASSERT_EQ(write(master, "\x03", 1), 1);
    EXPECT_TRUE(readUntil("Error: Interrupted at record ")) << seen.substr(seen.size() > 2000 ? seen.size() - 2000 : 0);
    const std::string quit = "QUIT\n";
    ASSERT_EQ(write(master, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    // This text does not occur in the output, so the call reads until the shell has ended. Closing
    // the terminal earlier could hang up the shell before it has carried out QUIT, and its exit
    // status would no longer be 0.
    readUntil("\x04never");  // to the end of the output
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    std::size_t at = seen.find("Error: Interrupted at record ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(seen.find(" records.", at), std::string::npos) << seen.substr(at, 200);
    // Record numbers are listed in seven places with two spaces after them, so this is how the
    // last record would begin.
    EXPECT_EQ(seen.find(" 200000  "), std::string::npos) << "the listing ran to its end";
    EXPECT_EQ(seen.find("%"), std::string::npos) << "a bar drawn through the listing";
}

TEST(ShellTerminal, BatchModesDrawNoGauge) {
    orqtest::TempDir dir;
    Outcome run = runScript(dir,
                            "CREATE c (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)\n"
                            "GENERATE CUSTOMER 20000\n");
    // An exact comparison, so a single character of a bar in the piped output would fail the test.
    EXPECT_EQ(run.output, "20000 records generated.\n");
}

// The README's main job: the demo script, run from a fresh directory.
TEST(ShellDemo, DemoScriptRunsCleanly) {
    orqtest::TempDir dir;
    // The script is named by its full path from ORQ_SOURCE_DIR, while the tables it makes go to
    // the temporary directory in which the shell starts.
    Outcome run = runScript(dir, "", {std::string(ORQ_SOURCE_DIR) + "/tools/demo/demo.prg"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    // Each text has to appear somewhere, in whatever order. The newline at the front of the counts
    // keeps a longer number from matching: 12 records does not pass for 2 records.
    for (const char *line : {"100000 records generated.\n", "Number of records   : 100000\n",
                             "\n100000 records\n", "Record 42 locked.\n", "Table locked.\n",
                             "108 characters\n", "\n2 records\n", "\n99990 records\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    // Expects the generated data of record 42 in full, so a change to the rows of the generator
    // has to be followed here.
    EXPECT_NE(run.output.find("     42  ZELFOR KARL FVNHZZQRRRGJDNQUTJ        22.33\n"), std::string::npos)
        << run.output;
}

// At a terminal a busy lock the engine waits for asks: Ctrl-D gives up and
// adds nothing, ENTER retries and succeeds once the other shell has let go.
// A REPLACE of a record held elsewhere is refused at once, prompt or not.
TEST(ShellTerminal, LockPromptGivesUpOnCtrlDAndRetriesOnEnter) {
    orqtest::TempDir dir;
    ASSERT_EQ(runScript(dir, "CREATE shared (N N(3))\nAPPEND BLANK\n").status, 0);
    Shell holder(dir.path());
    holder.send("USE shared SHARED\nFLOCK\n? 'held'\n");
    ASSERT_NE(holder.readUntil("held\n").find("Table locked."), std::string::npos);

    const std::string keys =
        "SET TIMEOUT TO 1\nUSE shared SHARED\nGO 1\nREPLACE N WITH 5\nAPPEND BLANK\n"
        "\x04\n"              // 5: at the first lock prompt: give up
        "APPEND BLANK\n"      // 6
        "\n"                   // 7: at the second lock prompt: retry, the lock now free
        "REPLACE N WITH 6\nQUIT\n";
    std::string countAfterGivingUp;
    int status = -1;
    std::string screen = runAtTerminal(dir, keys, status, [&](std::size_t line) {
        if (line == 6) countAfterGivingUp = runScript(dir, "USE shared READONLY\nCOUNT\n").output;
        // The lock is released while the second prompt is waiting, and the marker confirms it
        // before ENTER is sent, so the retry cannot meet the old lock.
        if (line == 7) {
            holder.send("UNLOCK\n? 'free'\n");
            holder.readUntil("free\n");
        }
    });
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("Error: Record 1 is locked by another user; it is unchanged."), std::string::npos)
        << screen;
    std::size_t first = screen.find("Waiting for lock. Press ENTER to retry.");
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_NE(screen.find("[ENTER retries, Ctrl-D gives up]", first), std::string::npos) << screen;
    // Searches behind the first question, so the second APPEND BLANK must have asked again and not
    // just succeeded.
    EXPECT_NE(screen.find("Waiting for lock.", first + 1), std::string::npos) << "no second prompt\n" << screen;
    EXPECT_EQ(countAfterGivingUp, "1 record\n");
    // The REPLACE refused at first left record 1 blank, and the 6 typed at the end went into
    // record 2, the one added after the retry.
    EXPECT_EQ(runScript(dir, "USE shared READONLY\nLIST\n").output,
              "Record#    N\n      1\n      2    6\n")
        << screen;
}

// ---- Pack, zap, encryption and bulk copy. ----

const Case MAINT_CASES[] = {
    {"copy_to_text_and_back_with_conditions",
     PEOPLE + "COPY TO people DELIMITED\nCOPY TO fixed SDF\n! cat people.txt fixed.txt\n"
              "COPY STRUCTURE TO struc EXTENDED\nCREATE again FROM struc\nAPPEND FROM people DELIMITED\n"
              "APPEND FROM fixed SDF FOR AMOUNT > 0\nLIST NAME, AMOUNT\nCOPY TO big DELIMITED FOR AMOUNT > 100\n"
              "! cat big.txt\nCOPY TO none SDF FOR AMOUNT > 5000\n",
     "Copied to people.txt.\n"
     "Copied to fixed.txt.\n"
     "\"Ann\",12.50,20240131,T,\r\n"
     "\"Bob\",-3.00,        ,F,\r\n"
     "\"Cy\",1000.00,19991224,F,\r\n"
     "\x1a"
     "Ann          12.5020240131T\r\n"
     "Bob          -3.00         \r\n"
     "Cy         1000.0019991224 \r\n"
     "\x1a"
     "Structure extended copied to struc.\n"
     "3 records appended.\n"
     "2 records appended.\n"
     "Record#  NAME         AMOUNT\n"
     "      1  Ann           12.50\n"
     "      2  Bob           -3.00\n"
     "      3  Cy          1000.00\n"
     "      4  Ann           12.50\n"
     "      5  Cy          1000.00\n"
     "Copied to big.txt.\n"
     "\"Cy\",1000.00,19991224,F,\r\n"
     "\"Cy\",1000.00,19991224,F,\r\n"
     "\x1a"
     "No records to copy.\n",
     0},
    {"pack_zap_and_the_password",
     PEOPLE + "GO 2\nDELETE\nCOPY TO kept\nPACK\nLIST NAME\nSET PASSWORD TO 'pw'\nENCRYPT\nUSE people EXCLUSIVE\n"
              "? NAME = 'Ann'\nSET PASSWORD TO pw\n? NAME\nDECRYPT\nZAP\nCOUNT\nUSE kept\nLIST NAME\nPACK\n"
              "ENCRYPT\nAPPEND FROM nothere\n",
     "Copied to kept.\n"
     "2 records kept, 1 removed.\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "      2  Cy\n"
     "Password set.\n"
     "Table enciphered.\n"
     ".F.\n"
     "Password set.\n"
     "Ann       \n"
     "Table deciphered.\n"
     "All records removed.\n"
     "0 records\n"
     "Record#  NAME\n"
     "      1  Ann\n"
     "      2 *Bob\n"
     "      3  Cy\n"
     "2 records kept, 1 removed.\n"
     "Error: No password set (SET PASSWORD TO password).\n"
     "Error 1800: File open error : NOTHERE.DBF (no such file).\n",
     1},
};

// Runs the test body of ShellGolden over a second array. The prefix has to differ from Cases
// above, because GoogleTest builds the full test names from it.
INSTANTIATE_TEST_SUITE_P(Maint, ShellGolden, ::testing::ValuesIn(MAINT_CASES),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// BUILD FILTER and BUILD QUERY open a window; without a display they say so
// (tests/ui drives them on a virtual display).
TEST(ShellBuild, WithoutADisplayTheDialogCommandsSaySo) {
    // The shell inherits the environment of the test process, so both variables are removed here.
    // They are not put back, so tests that run later in the same process have no display either.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    orqtest::TempDir dir;
    // The last BUILD FILTER comes after CLOSE and must complain about the missing table, so that
    // check is made before the one for a display.
    Outcome run = runScript(dir, "CREATE t (A C(2))\nBUILD FILTER\nBUILD QUERY A = 'x'\nCLOSE\nBUILD FILTER\n");
    EXPECT_EQ(run.output,
              "Error: BUILD FILTER opens a window: no display is available (DISPLAY is not set).\n"
              "Error: BUILD QUERY opens a window: no display is available (DISPLAY is not set).\n"
              "Error: No table in use.\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
