// A hidden one-record table for expressions that need no table (`? 1+1`,
// `? DATE()` with nothing open): the engine evaluates only against a work
// area. Its files live in a private temporary directory and are removed as
// soon as the table is open, so nothing is left behind, whatever happens.
//
// Invariant: the scratch table is open only while a ScratchArea lives, and
// the work area that was current before is current again afterwards.
#ifndef ORQ_SHELL_SCRATCH_H
#define ORQ_SHELL_SCRATCH_H

namespace orq {

class ScratchArea {
public:
    // Opens the scratch table unless a table is in use; `ready` tells
    // whether there is a table to evaluate against now.
    ScratchArea();
    ~ScratchArea();
    ScratchArea(const ScratchArea &) = delete;
    ScratchArea &operator=(const ScratchArea &) = delete;
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
    bool opened_ = false;
    int previous_ = 0;
};

}  // namespace orq

#endif
