#pragma once
// Starts libsodium once for the whole process, before anything draws random
// bytes or uses a key. Every binary calls init() at start-up (main, and the
// test and benchmark support); no other code starts libsodium on its own.

namespace kestrune::crypto {

// Safe to call again and from any thread. A libsodium that cannot start
// leaves no safe random source or key code, so the process logs it and aborts.
void init();

}  // namespace kestrune::crypto
