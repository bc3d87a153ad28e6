#pragma once
// After the rows of every item, the objects that need every table in place: the foreign keys
// not made beside the rows (and those the run could not make again on a table it left as it
// was), then the views, in the order they read each other, under the names the run gave their
// tables and columns.

struct run_context;

// Makes the foreign keys and the views. A stop request is asked before each: no further one is
// made once it came. What cannot be made is reported and counted; a lost server passes on.
void create_keys_and_views(run_context& run);

// When the keys lost with overwritten tables are reported: at the end of the run, at a stop
// before its keys (the source's are left to a rerun), or at the end of a run that lost its
// server (the same, as the run knows them without the server).
enum class key_losses_at { end, stop, lost };

// Reports the keys a table the run left as it was lost with a table the run overwrote (their
// DROP committed), where no run makes them again: keys the source lacks, or every one with
// --skip_idx.
void report_keys_lost_with_kept_tables(run_context& run, key_losses_at when);
