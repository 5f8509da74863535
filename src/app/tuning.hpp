#pragma once
// Process-wide tuning, in one place. Each knob is here because a
// measurement showed what it buys (figures in the project's notes):
// - large blocks mapped directly (M_MMAP_THRESHOLD 4 MiB) and a few shared
//   heaps (M_ARENA_MAX 4): a burst of year-long answers is handed back to
//   the system instead of staying in every thread's heap;
// - a heap trim every 5 s, and one right after an answer of 8 MiB or more;
// - a 1 MiB send buffer per connection: a whole page goes out in one or two
//   wake-ups instead of a dozen.
// - kept bodies of 64 KiB to 8 MiB (32 MiB of them at most) sent from
//   files with sendfile: the station list and the map page no longer copy
//   their bytes into the socket at every request (at 32 connections, about
//   45% of the process's time went to that copy). The files are unnamed
//   ones in the temporary directory ($TMPDIR, else /tmp), whose disk page
//   cache costs sendfile a fifth less system time per gzip map page than a
//   memory file; sealed memory files where it cannot hold them.
//   Four I/O threads instead of one per core were tried and lost; eight
//   showed no gain.
// The store's pool hands each returned connection's page cache back (see
// store/db.cpp): that one is the pool's own business.
#include "http/server_options.hpp"

namespace vorlane {

// Heap settings and the periodic trim; call once, first thing in main.
void tuneProcess();

// The server's part of the tuning, over the given defaults.
ServerOptions tunedServerOptions(ServerOptions base = {});

}  // namespace vorlane
