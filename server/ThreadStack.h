#pragma once
// A connection's thread keeps, for as long as it lives, every stack page its
// deepest call ever touched: the TLS handshake's key exchange, a large reply's
// write. A page that has gone quiet hands those pages back, so an idle page
// costs the few pages at the top of its stack that its event loop stands on.

namespace kestrane {

// Gives the system back the pages of the calling thread's stack below this
// call's own frame: nothing below the caller is live while it runs. They read
// as zeros if touched again. Does nothing where the thread's stack cannot be
// told.
void ReleaseUnusedStack();

}  // namespace kestrane
