#pragma once
// The source's own check constraints of a table the run makes, in PostgreSQL's words: a check
// is carried where its condition has an exact PostgreSQL form, written by the rules that carry
// a view's expressions, over the names the table's columns get; any other is reported.

#include <string>

class pgs_table_mutator;
class udb_schema;

// Sets udb_check::destination of each check of `columns` (the table's columns after the user's
// changes, `mutator` those changes, may be null) that is carried; reports each other one
// (kind column, of the table `listed_name`), which the table is made without, unless `report` is
// false (a merge completing a table there: the run that made it reported them). A quotient has
// `quotient_decimals` decimals more than its dividend, as in the source.
void settle_source_checks(const std::wstring& listed_name, const pgs_table_mutator* mutator, udb_schema& columns,
                          bool case_sens, int quotient_decimals, bool report = true);
