// The unit the test binaries' precompiled header is made for.
