// Date and number conversions shared by field values, memos, index keys and
// the expression engine.
//
// Dates: day numbers are Julian day numbers (proleptic Gregorian, day 1 of
// year 1 = 1,721,426); the empty date is day 0 (1e100 for an area of RDE type
// 1 or 11). Years below 1000 are empty dates. DBF dates are CCYYMMDD text.
// Numbers are always written into fields with '.'; text is parsed with the
// profile's decimal separator.
#ifndef ORQ_DRIVER_TABLE_DATENUM_H
#define ORQ_DRIVER_TABLE_DATENUM_H

#include <cstdint>

// CCYYMMDD text (8 bytes) -> day number; 0 valid, -1 invalid, -2 empty.
int16_t DATETOJULIAN(const char *text, double *dayNumber);
// Day number -> CCYYMMDD text (8 bytes, no terminator; 8 spaces when empty).
void JULIANTODATE(double dayNumber, char *text);
// Day of year, or -1 when the date is invalid.
int16_t DAYOFYEAR(int16_t year, int16_t month, int16_t day);
// Month and day of a day of year; 0 when the day of year is out of range.
int16_t MONTHDAY(int16_t year, int16_t dayOfYear, int16_t *month, int16_t *day);
// CCYYMMDD -> display text in the date picture; the result lives in a driver
// buffer of 512 characters until the next call.
const char *DATETODISPLAY(const char *date, const char *picture);
// Display text in the date picture -> CCYYMMDD (8 bytes; 8 spaces if invalid).
void DISPLAYTODATE(const char *text, const char *picture, char *date);
// Fixed-width text of a number (width <= 128, '*' fill when it cannot fit).
// NUMBERTOTEXT and INTTOTEXT write exactly the width, without a terminator.
void NUMBERTOTEXT(double value, int16_t width, int16_t decimals, char *out);
// |width| digits right-aligned; a negative width keeps leading zeros.
void INTTOTEXT(int32_t value, char *out, int16_t width);
int16_t TEXTTOINT(const char *bytes, uint16_t length);   // at most 127 bytes
int32_t TEXTTOLONG(const char *bytes, uint16_t length);  // at most 127 bytes
double TEXTTONUMBER(const char *bytes, uint16_t length); // at most 49 bytes
bool ISBLANK(const char *text, uint16_t length);
void PACKDATE(int16_t year, int16_t month, int16_t day, uint8_t *packed);
void UNPACKDATE(const uint8_t *packed, int16_t *year, int16_t *month, int16_t *day);
extern const char MONTHNAMES[13][10];

#endif
