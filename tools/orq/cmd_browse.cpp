// BROWSE: a full-screen, paged view of the current table in the controlling
// order (or natural order). At a terminal the arrow, page, Home and End keys
// move, Left and Right choose the column, Enter edits the chosen field of
// the current record (under its lock in shared use), Q or Esc leaves; the
// status line shows the record and the relative position. Without a
// terminal the records are listed page by page.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "format.h"
#include "handlers.h"
#include "orq3016.h"
#include "state.h"
#include "table.h"

namespace orq {

namespace {

const int PLAIN_PAGE = 20;

enum class Key { None, Up, Down, PageUp, PageDown, Home, End, Left, Right, Enter, Quit };

// The next key of `input` from `at`, consuming it.
Key nextKey(const std::string &input, std::size_t &at) {
    if (at >= input.size()) return Key::None;
    const char c = input[at++];
    if (c == 'q' || c == 'Q') return Key::Quit;
    if (c == '\r' || c == '\n') {
        if (c == '\r' && at < input.size() && input[at] == '\n') ++at;  // CR LF is one Enter
        return Key::Enter;
    }
    if (c != '\x1b') return Key::None;
    // An ESC with neither '[' nor 'O' behind it in the input is the Esc key itself; those two
    // characters open the sequences terminals send for arrows and paging keys.
    if (at >= input.size() || (input[at] != '[' && input[at] != 'O')) return Key::Quit;
    ++at;
    std::string code;
    // Gathers digits and semicolons up to and including the first other character, four characters
    // at most: ESC [ A gives "A" and ESC [ 5 ~ gives "5~". A code that matches nothing below
    // yields None, so an unknown key has no effect.
    while (at < input.size() && code.size() < 4) {
        const char d = input[at++];
        code += d;
        if (d != ';' && (d < '0' || d > '9')) break;
    }
    if (code == "A") return Key::Up;
    if (code == "B") return Key::Down;
    if (code == "C") return Key::Right;
    if (code == "D") return Key::Left;
    if (code == "H" || code == "1~") return Key::Home;
    if (code == "F" || code == "4~") return Key::End;
    if (code == "5~") return Key::PageUp;
    if (code == "6~") return Key::PageDown;
    return Key::None;
}

// Holds the terminal settings found on standard input and puts them back on destruction, so any
// return from cmdBrowse leaves the terminal as it was. raw() starts from the saved copy each time,
// so cooked() and raw() can alternate. When standard input is no terminal, tcgetattr fails,
// active_ stays false and both do nothing.
class RawTerminal {
public:
    RawTerminal() {
        active_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!active_) return;
        raw();
    }
    ~RawTerminal() { cooked(); }
    void cooked() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // Keys one at a time, unechoed; Enter arrives as CR.
    void raw() {
        if (!active_) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        // With VMIN 1 and VTIME 0 a read waits, without a timeout, until at least one byte is
        // there.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

private:
    termios saved_{};
    bool active_ = false;
};

// Falls back to 24 rows when the size is unknown or no more than 5. The lower bound matters
// because cmdBrowse takes three rows off: the smallest height accepted, 6, still leaves a page of
// 3 records.
int screenRows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 5) return size.ws_row;
    return 24;
}

// The record count is tested as well, so an empty table counts as ended whatever KV_EOF reports.
bool atEnd() { return KV_EOF() != 0 || KV_RECCOUNT() == 0; }

// The records of one screen from `top` on.
std::vector<uint32_t> pageFrom(uint32_t top, int rows) {
    std::vector<uint32_t> page;
    // The walk moves the engine's record pointer and leaves it past the page, so callers go to a
    // record by number before they use its fields. Near the end of the table the page holds fewer
    // than `rows` records.
    KV_GO(top);
    for (int i = 0; i < rows && !atEnd(); ++i, KV_SKIP(1)) page.push_back(KV_RECNO());
    return page;
}

int percentOf(uint32_t record) {
    KV_GO(record);
    if (KV_INDEXORD() > 0) return static_cast<int>(KV_ORDERPOSGET() * 100 + 0.5);
    const long count = KV_RECCOUNT();
    return count > 0 ? static_cast<int>(record * 100 / count) : 0;
}

// Repaints the whole screen from the record numbers in `page`, with the cursor's row in reverse
// video. `cursor` must be a valid index unless the page is empty, when the status line shows
// record 0. Reading the rows moves the record pointer, which is why the key handlers start from
// page[cursor] and not from wherever the engine stands.
void draw(const std::vector<std::string> &names, const std::vector<uint32_t> &page, std::size_t cursor,
          std::size_t column) {
    std::printf("\x1b[H\x1b[2J");
    std::fflush(stdout);
    Listing listing(makeColumns(names));
    for (std::size_t i = 0; i < page.size(); ++i) {
        KV_GO(page[i]);
        if (i == cursor) std::printf("\x1b[7m");
        listing.printRecord();
        if (i == cursor) std::printf("\x1b[0m");
    }
    const uint32_t record = page.empty() ? 0 : page[cursor];
    std::printf("Record %u of %ld (%d%%), field %s. Arrows, PgUp, PgDn, Home, End move; Enter edits; Q quits\n",
                record, static_cast<long>(KV_RECCOUNT()), page.empty() ? 0 : percentOf(record),
                names.empty() ? "" : names[column].c_str());
    std::fflush(stdout);
}

// Edits the field of the current record: the new value as xBase text.
void edit(RawTerminal &terminal, const std::string &field, uint32_t record) {
    KV_GO(record);
    // Line mode and echo are needed while fgets reads the value; raw mode returns before the
    // result is looked at, so the early returns below leave the key loop in the mode it expects.
    terminal.cooked();
    std::printf("%s is %s. New value (empty keeps it): ", field.c_str(),
                trim(fieldDisplay(*findField(tableFields(), field))).c_str());
    std::fflush(stdout);
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
    terminal.raw();
    if (!read) return;
    const std::string value = trim(line);
    if (value.empty()) return;
    const bool locked = KV_RLOCK(record) != 0;
    if (locked) {
        // The value becomes part of a REPLACE statement, so it is evaluated as an expression and
        // not stored letter for letter.
        runStatement("REPLACE " + field + " WITH " + value);
        KV_COMMIT();
        KV_UNLOCK(record);
    }
}

// Pages of PLAIN_PAGE records, each under its header.
bool plainListing(const std::vector<std::string> &names) {
    const std::vector<Column> columns = makeColumns(names);
    std::optional<Listing> listing;
    int row = 0;
    for (KV_GOTOP(); !atEnd(); KV_SKIP(1)) {
        // True at rows 0, 20, 40 and so on: a new Listing starts each page, with a blank line
        // before all but the first.
        if (row % PLAIN_PAGE == 0) {
            if (row) printLine("");
            listing.emplace(columns);
        }
        if (!listing->printRecord()) return false;
        ++row;
    }
    return true;
}

}  // namespace

// Settles the columns, then either lists plainly or runs the key loop. In the loop `page` holds
// the record numbers on screen, `top` the first of them and `cursor` the index of the chosen one.
// One read may bring several keys; they are all handled before a single redraw.
bool cmdBrowse(Cursor &args) {
    if (!requireTable()) return false;
    std::vector<std::string> names;
    while (!args.atEnd()) {
        std::string name = args.word();
        if (name.empty()) break;
        names.push_back(upper(name));
        args.symbol(',');
    }
    if (names.empty())
        for (const Field &f : tableFields()) names.push_back(f.name);
    // Every name is checked before anything is drawn, because edit() dereferences what findField
    // returns without testing it.
    for (const std::string &name : names)
        if (!findField(tableFields(), name)) {
            shellError("Field not found : " + name + ".");
            return false;
        }
    if (!state().interactive || !isatty(STDOUT_FILENO)) return plainListing(names);

    // Three rows are kept for what draw() prints besides records, among them the status line and
    // the line the terminal's cursor drops to after it.
    const int rows = screenRows() - 3;
    RawTerminal terminal;
    KV_GOTOP();
    // A `top` of 0 stands for no record and leaves the page empty.
    uint32_t top = atEnd() ? 0 : KV_RECNO();
    std::size_t cursor = 0, column = 0;
    std::vector<uint32_t> page = top ? pageFrom(top, rows) : std::vector<uint32_t>{};
    draw(names, page, cursor, column);
    for (;;) {
        char buffer[64];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        const std::string input(buffer, static_cast<std::size_t>(n));
        bool quit = false;
        for (std::size_t at = 0; at < input.size() && !quit;) {
            const Key key = nextKey(input, at);
            // On an empty page only Quit acts, so the cases below may use page[cursor] unchecked.
            if (page.empty() && key != Key::Quit) continue;
            switch (key) {
            case Key::Quit: quit = true; break;
            case Key::Down:
            case Key::PageDown: {
                const int steps = key == Key::Down ? 1 : rows;
                KV_GO(page[cursor]);
                KV_SKIP(steps);
                // A step past the end settles on the last record, so PageDown near the bottom
                // still moves.
                if (atEnd()) KV_GOBOTTOM();
                const uint32_t target = KV_RECNO();
                // The page size serves as "not found"; a target already on screen only moves the
                // highlight.
                std::size_t found = page.size();
                for (std::size_t i = 0; i < page.size(); ++i)
                    if (page[i] == target) found = i;
                if (found < page.size()) {
                    cursor = found;
                } else {
                    KV_GO(target);
                    // Backs up so that the target lands on the bottom row: with 21 rows and the
                    // 50th record as target, the page starts at the 30th. The cursor is then found
                    // by record number, since near the top of the table there may be fewer records
                    // to back over.
                    KV_SKIP(-(rows - 1));
                    top = KV_RECNO();
                    page = pageFrom(top, rows);
                    for (cursor = 0; cursor + 1 < page.size() && page[cursor] != target;) ++cursor;
                }
                break;
            }
            case Key::Up:
            case Key::PageUp: {
                const int steps = key == Key::Up ? 1 : rows;
                KV_GO(page[cursor]);
                KV_SKIP(-steps);
                const uint32_t target = KV_RECNO();
                std::size_t found = page.size();
                for (std::size_t i = 0; i < page.size(); ++i)
                    if (page[i] == target) found = i;
                if (found < page.size()) {
                    cursor = found;
                } else {
                    // A target above the page becomes its first row, so Up scrolls by one record
                    // and PageUp by a screen.
                    top = target;
                    page = pageFrom(top, rows);
                    cursor = 0;
                }
                break;
            }
            case Key::Home:
                KV_GOTOP();
                top = KV_RECNO();
                page = pageFrom(top, rows);
                cursor = 0;
                break;
            case Key::End:
                KV_GOBOTTOM();
                KV_SKIP(-(rows - 1));
                top = KV_RECNO();
                page = pageFrom(top, rows);
                cursor = page.empty() ? 0 : page.size() - 1;
                break;
            case Key::Left: column = column > 0 ? column - 1 : 0; break;
            case Key::Right: column = column + 1 < names.size() ? column + 1 : column; break;
            case Key::Enter:
                edit(terminal, names[column], page[cursor]);
                // The edit may have changed the key and so the record's place in the order; the
                // page is read again from the same top. The highlight keeps its row, not its
                // record, and is pulled in if the page got shorter.
                page = pageFrom(top, rows);
                if (cursor >= page.size()) cursor = page.empty() ? 0 : page.size() - 1;
                break;
            case Key::None: break;
            }
        }
        if (quit) break;
        draw(names, page, cursor, column);
    }
    terminal.cooked();
    // Drawing and paging have moved the pointer, so it is set to the highlighted record for the
    // commands that follow.
    if (!page.empty()) KV_GO(page[cursor]);
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

}  // namespace orq
