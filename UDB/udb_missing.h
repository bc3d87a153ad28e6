#pragma once
// What a lookup by name hands back for a name that is not there: a default T the caller may read
// or change, made anew at each miss and kept per thread, so no miss sees what another changed.

template <class T>
T& udb_missing()
{
    thread_local T empty;
    empty = T();
    return empty;
}
