/*
 * Prepares the engine for fuzzing over files in memory and supplies what the targets share. A
 * target calls start() before anything else and takes the sample next, because building it empties
 * the memory files; only then does it put its own files in place. The reader discards the values
 * it gets, since the aim is to run the engine's decoding on them.
 */
#include "fuzz.h"

#include <stdlib.h>

#include <cstring>

namespace fuzz {

namespace {

// Answers each message box with cancel at once, so no run waits for a user.
int silentBox(void *, KVP_HWND, const char *, const char *, uint16_t) { return KVP_IDCANCEL; }
void silentBeep(void *, uint16_t) {}

// Makes the table in memory, keeps the images of its two files and removes the files again. Any
// failure aborts, as the targets would otherwise run on a broken sample.
Sample build() {
    const std::string table = memfs::path("SAMPLE.DBF");
    Sample s;
    if (!KV_CREATENEW(table.c_str(), "SAMPLE", 3, 6)) abort();
    char id[] = "ID", n[] = "N", name[] = "NAME", c[] = "C", day[] = "DAY", d[] = "D", ok[] = "OK", l[] = "L",
         note[] = "NOTE", m[] = "M", var[] = "VAR", v[] = "V";
    KV_CREATEFIELD(id, n, 6, 0);
    KV_CREATEFIELD(name, c, 12, 0);
    KV_CREATEFIELD(day, d, 8, 0);
    KV_CREATEFIELD(ok, l, 1, 0);
    KV_CREATEFIELD(note, m, 10, 0);
    KV_CREATEFIELD(var, v, 14, 0);
    if (KV_CREATEEXEC() != -1) abort();
    for (int r = 1; r <= 8; ++r) {
        KV_APPENDBLANK();
        const int32_t value = r * 7;
        KV_REPLACE("ID", KV_VT_INT32, &value);
        KV_REPLACE("NAME", KV_VT_CHAR, r % 2 ? "alpha" : "Beta gamma");
        KV_REPLACE("DAY", KV_VT_CHAR, r % 3 ? "20240229" : "19991231");
        KV_REPLACE("OK", KV_VT_CHAR, r % 2 ? "T" : "F");
        // The note lengths run from 13 to 325: record 5 gives 25 * 13 = 325, and record 6 gives
        // 468 % 400 = 68.
        const std::string text(static_cast<size_t>(r * r * 13 % 400), static_cast<char>('a' + r));
        if (!text.empty()) KV_REPLACE("NOTE", KV_VT_MEMO, text.c_str());
        // These texts have 5 to 40 characters, so from record 3 on they are longer than the field
        // width of 14.
        const std::string varText(static_cast<size_t>(r * 5), 'v');
        KV_REPLACE("VAR", KV_VT_CHAR, varText.c_str());
        KV_COMMIT();
    }
    // Errors are trapped instead of shown, so they must be asked for here.
    if (KV_ERRORTEST() != 0) abort();
    KV_CLOSE();
    s.table = memfs::get("SAMPLE.DBF");
    s.memo = memfs::get("SAMPLE.QMO");
    memfs::clear();
    return s;
}

}  // namespace

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    memfs::install();
    // One reference of our own keeps the driver mapped when the engine frees
    // it after the last table closed: the fuzzer keeps reading its coverage
    // counters.
    if (kvp_load_library("QQIX3016.DLL") < 32) abort();
    setenv("ORQ_WININI", memfs::path("WIN.INI").c_str(), 1);
    static const KVP_UI_HANDLER silent = {silentBox, silentBeep, nullptr};
    kvp_set_ui_handler(&silent);
    KV_SETERRORHOOK(1);
    KV_ERRORLEVEL(0);
    KV_SETSTRINGTYPE(1);
    KV_SETMEMOBLOCKSIZE(32);
    KV_SETLOCKTIMEOUT(1);
}

// Areas are closed before the error is cleared, so an error from closing does not reach the next
// input, and before the files they use disappear.
void finish() {
    KV_CLOSEALL();
    KV_ERRORTEST();
    memfs::clear();
}

const Sample &sample() {
    static const Sample s = build();
    return s;
}

// Only a text that is a memory block of its own is freed; other pointers are left alone.
void release(char *text) {
    if (text && kvp_is_block(text)) KV_MEMDEALLOC(text);
}

void readRecord() {
    KV_DELETED();
    KV_ISENCRYPTED(1);
    const int16_t fields = KV_FIELDCOUNT();
    for (int16_t f = 1; f <= fields && f <= 300; ++f) {
        const char *given = KV_FIELDNAME(static_cast<uint16_t>(f));
        if (!given) continue;
        // The name is copied because the many calls below might reuse the engine's buffer.
        const std::string name = given;
        const char *type = KV_FIELDTYPE(name.c_str());
        const char letter = type ? type[0] : 0;
        KV_FIELDWIDTH(name.c_str());
        KV_GETSTRING(name.c_str());
        KV_GETTRIMSTRING(name.c_str());
        KV_GETBYTE(name.c_str());
        KV_GETDOUBLE(name.c_str());
        KV_GETLONG(name.c_str());
        KV_GETINTEGER(name.c_str());
        KV_GETLOGICAL(name.c_str());
        KV_GETDATEJULIAN(name.c_str());
        KV_GETDATESTRING(name.c_str());
        KV_EMPTY(name.c_str());
        if (letter == 'M' || letter == 'V') {
            release(KV_GETMEMO(name.c_str(), 0));
            release(KV_GETMEMO(name.c_str(), 12));
            const int32_t length = KV_GETBLOBLENGTH(name.c_str());
            // The length comes from the input's data, so it is limited to 1 MiB before memory is
            // taken for it.
            if (length > 0 && length <= (1 << 20)) {
                std::vector<uint8_t> buffer(static_cast<size_t>(length));
                KV_GETBLOB(name.c_str(), buffer.data());
            }
        }
    }
    std::vector<char> image(static_cast<size_t>(KV_RECSIZE()) + 1);
    KV_GETRECORD(image.data());
}

}  // namespace fuzz
