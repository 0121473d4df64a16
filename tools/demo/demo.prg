* The orq demo: a customer table of 100,000 sample records, made, listed,
* counted, changed under locks, given notes in a memo field, and cleaned up
* again. Run it from any directory: build/bin/orq tools/demo/demo.prg
* Its files go to ./demo-data.
RUN mkdir -p demo-data
SET SAFETY OFF
SET CENTURY ON

? "== Creating demo-data/customer and appending 100,000 customers"
CREATE demo-data/customer (NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L)
GENERATE CUSTOMER 100000
DISPLAY STRUCTURE

? "== The first five and the last customer"
GO TOP
LIST NEXT 5
GO BOTTOM
DISPLAY

? "== Counting"
COUNT
COUNT FOR ACTIVE
COUNT FOR CITY = "FAIRPORT"
COUNT FOR AMOUNT > 500

? "== Sharing: the table reopened shared, a record changed under its lock"
USE demo-data/customer SHARED
GO 42
RLOCK
DISPLAY NAME, AMOUNT
REPLACE AMOUNT WITH AMOUNT + 1
DISPLAY NAME, AMOUNT
UNLOCK
FLOCK
UNLOCK ALL

? "== Notes on customers: a memo field holds text of any length"
CREATE demo-data/notes (CUSTNO N(6), NOTES M) NEW
APPEND BLANK
REPLACE CUSTNO WITH 42, NOTES WITH "Called on Monday about a late delivery; promised a call back before Friday and a discount on the next order."
DISPLAY CUSTNO, NOTES
? LEN(NOTES), "characters"
COPY MEMO NOTES TO demo-data/note42.txt
APPEND BLANK
REPLACE CUSTNO WITH 43
APPEND MEMO NOTES FROM demo-data/note42.txt
APPEND BLANK
REPLACE CUSTNO WITH 44
LIST
COUNT FOR "Friday" $ NOTES
USE
SELECT customer

? "== Deleting ten customers and hiding them"
GO 42
DELETE NEXT 10
GO 41
LIST NAME NEXT 3
SET DELETED ON
COUNT
SET DELETED OFF
RECALL ALL
COUNT
CLOSE ALL
