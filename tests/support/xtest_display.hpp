#pragma once
// The one X connection the pretend mouse and keyboard share: the test's
// display (Xvfb), opened on first use, or null when it or its XTest
// extension is missing.

struct _XDisplay;

namespace kestrune::testing::x11 {

_XDisplay* xtest_display();

}  // namespace kestrune::testing::x11
