// Ground shared by the fuzz targets: the engine set up once for a silent,
// trapping run over files in memory, a sample table made through the
// exported calls, and a reader that takes every value of the current record.
#ifndef ORQ_TESTS_FUZZ_FUZZ_H
#define ORQ_TESTS_FUZZ_FUZZ_H

#include <cstdint>
#include <string>
#include <vector>

#include "include/kvplatform.h"
#include "include/orq3016.h"
#include "memfs.h"

namespace fuzz {

// Once per process: memory files, no message boxes, errors trapped.
void start();
// After each input: every area closed, the trapped error cleared, the
// memory files gone.
void finish();

// The images of table SAMPLE (ID N 6, NAME C 12, DAY D, OK L, NOTE M,
// VAR V 20) with `records` records whose notes and V values are of many
// lengths, made once through the exported calls: "SAMPLE.DBF", "SAMPLE.QMO".
struct Sample {
    std::vector<uint8_t> table, memo;
};
const Sample &sample();

// Every value of every field of the current record, by every typed call.
void readRecord();

// A free that the engine's text results need when they are long blocks.
void release(char *text);

}  // namespace fuzz

#endif
