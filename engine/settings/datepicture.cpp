// Date pictures, the century and the epoch.
//
// A picture is made of "MM", "DD" and "YY" (century off) or "CCYY" (century
// on) joined by one separator. Codes 0 to 6 take the fixed table below;
// code 99 (reached only at registration) follows the order and separator of
// the profile's [intl] sShortDate, read afresh each time it is needed.
#include <cstring>
#include <utility>

#include "engine/engine.h"
#include "engine/settings/settings.h"

namespace {

enum { DATE_FORMAT_PROFILE = 99, EPOCH_UNSET_MEANS = 1900 };

// [code][century]
const char *const kCodePictures[7][2] = {
    {"MM/DD/YY", "MM/DD/CCYY"}, {"YY.MM.DD", "CCYY.MM.DD"},
    {"DD/MM/YY", "DD/MM/CCYY"}, {"DD/MM/YY", "DD/MM/CCYY"},
    {"DD.MM.YY", "DD.MM.CCYY"}, {"DD-MM-YY", "DD-MM-CCYY"},
    {"DD-MM-YY", "DD-MM-CCYY"},
};

// The profile's short-date setting, reduced to what a picture needs.
struct ShortDate {
    bool usable = false;      // all of M, D and Y present
    long month = 0, day = 0, year = 0;  // positions of the first letters
    int yearRun = 0;          // consecutive 'Y' from the first one
    char separator = '/';
};

// A separator that is itself a picture letter ("yyyyMMdd") would make the
// picture unreadable; such settings are joined with '/' instead.
char usableSeparator(char c) {
    return std::strchr("MDYC", c) != nullptr ? '/' : c;
}

ShortDate readShortDate() {
    char text[32];
    kvp_get_profile_string("intl", "sShortDate", "MM/DD/YY", text, sizeof text);
    text[sizeof text - 1] = '\0';
    kvp_ansi_upper(text);

    ShortDate sd;
    const char *m = std::strchr(text, 'M');
    const char *d = std::strchr(text, 'D');
    const char *y = std::strchr(text, 'Y');
    if (m == nullptr || d == nullptr || y == nullptr) return sd;
    sd.usable = true;
    sd.month = m - text;
    sd.day = d - text;
    sd.year = y - text;
    while (y[sd.yearRun] == 'Y') ++sd.yearRun;
    // Day first: the separator precedes the month; otherwise it precedes
    // the day. Either letter then has a character in front of it.
    bool dayFirst = sd.day < sd.month && sd.day < sd.year;
    sd.separator = usableSeparator(dayFirst ? m[-1] : d[-1]);
    return sd;
}

void composePicture(const ShortDate &sd, bool century, char *out) {
    struct Element { long position; const char *text; };
    Element elements[3] = {{sd.month, "MM"}, {sd.day, "DD"},
                           {sd.year, century ? "CCYY" : "YY"}};
    // Three elements: order them by position with a tiny insertion sort.
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && elements[j].position < elements[j - 1].position; --j)
            std::swap(elements[j], elements[j - 1]);
    out[0] = '\0';
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::strncat(out, &sd.separator, 1);
        std::strcat(out, elements[i].text);
    }
}

void copyCodePicture(KVTASK *task) {
    std::strcpy(task->date_picture, kCodePictures[task->date_format][task->century ? 1 : 0]);
}

// Rebuild the picture from the current code and century; the century itself
// is never changed here.
void rebuildPicture(KVTASK *task) {
    if (task->date_format >= 0 && task->date_format <= 6) {
        copyCodePicture(task);
        return;
    }
    ShortDate sd = readShortDate();
    if (!sd.usable) {
        // The profile lost a letter since registration: code 0 with the
        // two-digit picture, whatever the century.
        task->date_format = 0;
        std::strcpy(task->date_picture, kCodePictures[0][0]);
        return;
    }
    composePicture(sd, task->century != 0, task->date_picture);
}

}  // namespace

void settingsInitTask(KVTASK *task) {
    ShortDate sd = readShortDate();
    if (!sd.usable) {
        task->century = 0;
        task->date_format = 0;
        copyCodePicture(task);
        return;
    }
    task->century = sd.yearRun > 2 ? 1 : 0;
    task->date_format = DATE_FORMAT_PROFILE;
    composePicture(sd, task->century != 0, task->date_picture);
}

ENGINE_EXPORT void KV_SETCENTURY(int16_t flag) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return;
    task->century = flag != 0 ? 1 : 0;
    rebuildPicture(task);
}

ENGINE_EXPORT void KV_SETDATEFORMAT(int16_t code) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return;
    task->date_format = (code >= 1 && code <= 6) ? code : 0;
    rebuildPicture(task);
}

ENGINE_EXPORT int16_t KV_SETEPOCH(int16_t year) {
    EngineCall call;
    KVTASK *task = TASKPTR();
    if (task == nullptr) return 0;
    if (task->epoch == 0) task->epoch = EPOCH_UNSET_MEANS;
    uint16_t asUnsigned = static_cast<uint16_t>(year);
    if (asUnsigned < 100 || asUnsigned > 2999) {
        KVERROR(KVE_EPOCH, nullptr);
        return task->epoch;
    }
    int16_t previous = task->epoch;
    task->epoch = year;
    return previous;
}
