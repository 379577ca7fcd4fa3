// The X PRIMARY selection. WebKitGTK offers whatever is selected in a page
// there, for any program's middle-click paste: unconcealed, never cleared,
// and past the number check. A note leaves only through the concealed copy,
// so the pages' selections are taken straight back out of it. What another
// program puts there is its own and is never touched. Main thread.
#pragma once

namespace platform {

// From now on, lets go of PRIMARY whenever a window of this process comes to
// own it.
void keep_pages_out_of_primary();

}  // namespace platform
