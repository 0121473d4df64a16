// The handlers of the command table, grouped by the file that holds them.
// Each has the Handler signature of commands.h.
#ifndef ORQ_SHELL_HANDLERS_H
#define ORQ_SHELL_HANDLERS_H

#include <string>

#include "lexer.h"

namespace orq {

// cmd_tables.cpp: opening, creating, closing and choosing tables.
bool cmdUse(Cursor &args);
bool cmdCreate(Cursor &args);
bool cmdClose(Cursor &args);
bool cmdSelect(Cursor &args);
bool cmdStructure(Cursor &args);

// cmd_records.cpp: moving and changing records, locks.
bool cmdGo(Cursor &args);
bool cmdSkip(Cursor &args);
bool cmdAppendBlank(Cursor &args);
bool cmdReplace(Cursor &args);
bool cmdDelete(Cursor &args);
bool cmdRecall(Cursor &args);
bool cmdRlock(Cursor &args);
bool cmdFlock(Cursor &args);
bool cmdUnlock(Cursor &args);
bool cmdCommit(Cursor &args);

// cmd_memo.cpp: memo fields and files.
bool cmdAppendMemo(Cursor &args);
bool cmdAppendBlob(Cursor &args);
bool cmdAppendPicture(Cursor &args);
bool cmdCopyMemo(Cursor &args);
bool cmdCopyBlob(Cursor &args);

// cmd_maint.cpp: pack, zap, encryption, bulk copy and structure files.
bool cmdPack(Cursor &args);
bool cmdZap(Cursor &args);
bool cmdSetPassword(Cursor &args);
bool cmdEncrypt(Cursor &args);
bool cmdDecrypt(Cursor &args);
bool cmdCopyTo(Cursor &args);
bool cmdAppendFrom(Cursor &args);
bool cmdCopyStructure(Cursor &args);
// CREATE file FROM structfile (reached from cmdCreate).
bool createFromStructure(const std::string &file, const std::string &alias, Cursor &args);

// cmd_show.cpp: showing values and records.
bool cmdPrint(Cursor &args);
bool cmdList(Cursor &args);
bool cmdDisplay(Cursor &args);
bool cmdCount(Cursor &args);

// cmd_set.cpp: the SET command and its options.
bool cmdSet(Cursor &args);

// cmd_host.cpp: data-aware windows.
bool cmdWatch(Cursor &args);

// cmd_index.cpp: index orders (SET INDEX and SET ORDER are SET options).
bool cmdIndexOn(Cursor &args);
bool cmdReindex(Cursor &args);
bool cmdStatus(Cursor &args);
bool cmdSeek(Cursor &args);
bool cmdFind(Cursor &args);

// cmd_browse.cpp: the full-screen table view.
bool cmdBrowse(Cursor &args);
bool setIndex(Cursor &args);
bool setOrder(Cursor &args);
bool setScope(Cursor &args);

// cmd_query.cpp: filters, queries, locate and relations (SET FILTER, SET
// QUERY and SET RELATION are SET options); COUNT FOR through the optimiser.
bool setFilter(Cursor &args);
bool setQuery(Cursor &args);
bool setRelation(Cursor &args);
bool cmdLocate(Cursor &args);
bool cmdContinue(Cursor &args);
bool cmdExplain(Cursor &args);
// The count of a FOR condition answered from the orders; false when no
// order helps (or a filter or query stands), leaving the count to a walk.
bool countByQuery(const std::string &condition, long &count);

// cmd_misc.cpp: the shell itself.
bool cmdHelp(Cursor &args);
bool cmdQuit(Cursor &args);
bool cmdGenerate(Cursor &args);
bool cmdRun(Cursor &args);

}  // namespace orq

#endif
