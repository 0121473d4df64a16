// Order creation: building a tag's B-tree from the table in one pass and
// placing it in a QIX file (DBFORDERCREATE, DBFORDERLISTREBUILD; declared in
// driver/methods.h).
//
// A build reads the table file sequentially in blocks of 64,512 bytes
// (deleted records included, filters and scopes ignored), evaluates the FOR
// condition and the key of every record, sorts the (key, record number)
// items with the key sort (sort.h: equal keys keep ascending record
// numbers) and loads the sorted stream bottom-up:
//
// - a leaf is full once it holds keys and fewer than key length + 8 bytes
//   are free; the item that finds it full is promoted into the branch level
//   above (it is stored there, not in a leaf), except the very last item:
//   then the leaf's last key is promoted instead and the item opens a new
//   leaf, so no leaf is left empty;
// - a branch page is written as soon as it holds its capacity of entries,
//   and the next promoted item goes one level up;
// - pages are written once, in the order they fill, at consecutive offsets
//   from the tag's first page; the last pages written are the open levels
//   from the leaf upwards, the top one with the root flag;
// - a unique order keeps only the first item of each key; a table with no
//   (selected) record gives one empty root leaf (flags 0x03, used 6);
// - leaves use 2-byte record numbers while the table has fewer than 65,536
//   records, else 3.
//
// Placement: a new file gets its first tag header at 1,024 and pages from
// 2,048; a tag added to an open file gets its header at the end offset and
// its pages behind it; re-creating a file's only tag rewrites the file from
// 1,024; re-creating one of several keeps its header page and appends its
// pages (the old ones stay unused until a rebuild). A rebuild rewrites each
// file from 1,024, tag after tag, and cuts the file behind the last page.
// Writing a tag's file header page raises the update counter, so that other
// programs drop what they cached of the file.
//
// Progress goes to the task's gauge window as even percentages: 2..50 while
// reading the table, 52..100 while loading.
#ifndef ORQ_DRIVER_INDEX_BUILD_H
#define ORQ_DRIVER_INDEX_BUILD_H

#include <cstdint>

#include "driver/index/tag.h"

enum { BUILD_READ_BLOCK = 64512 };

// Builds `tag`'s tree from the table with pages from `firstPage` on and
// sets its root; *lastPage receives the offset of the last page written.
// 0 on success, non-zero after its error.
int ORDERBUILD(_WORKAREA_ *wa, INDEXFILE *file, TAGREC *tag, uint32_t firstPage, uint32_t *lastPage);

#endif
